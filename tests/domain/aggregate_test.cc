/*
 * Tests the Item, Project and WeeklyReview aggregates on how events change their state and when
 * events are recorded. Replaying history with LoadFromHistory applies events without recording
 * them, while command methods and the default ApplyChange both apply an event and append it to the
 * uncommitted changes, which MarkChangesAsCommitted empties. Ev builds an event of a chosen type
 * with an identifier, and Only checks for a single uncommitted change and casts it. Other tests
 * pin which fields each apply rule sets, and that an event foreign to an aggregate is logged by
 * type only, with none of its texts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "domain/events.h"
#include "domain/item.h"
#include "domain/project.h"
#include "domain/weekly_review.h"
#include "test_support.h"

namespace tarnwick {
namespace {

using testing::LogCapture;

using testing::At;

// NewBaseEvent fills the base fields; the identifier defaults to "item", so a replayed history
// shares one identifier unless a test asks otherwise.
template <typename E>
std::shared_ptr<E> Ev(std::string id = "item") {
  auto e = std::make_shared<E>(NewBaseEvent());
  e->Id = std::move(id);
  return e;
}

template <typename E>
const E& Only(const Aggregate& a) {
  // EXPECT rather than ASSERT, so a wrong count is reported and the test goes on to inspect the
  // latest change.
  EXPECT_EQ(a.GetUncommittedChanges().size(), 1u);
  // Casting to a reference throws std::bad_cast if the latest change is of another type, which
  // fails the test.
  return dynamic_cast<const E&>(*a.GetUncommittedChanges().back());
}

TEST(ItemTest, CaptureNewItemRecordsItemCaptured) {
  auto item = Item::CaptureNewItem("item-1", "Call Bob", "", At(1));
  EXPECT_EQ(item->Id(), "item-1");
  const auto& e = Only<ItemCaptured>(*item);
  EXPECT_EQ(e.Id, "item-1");
  // A freshly recorded event has version -1 until something sets it.
  EXPECT_EQ(e.Version(), -1);
  EXPECT_EQ(e.Outcome, "Call Bob");
  EXPECT_EQ(e.Description, "");
  EXPECT_EQ(e.CapturedAt, At(1));
  EXPECT_EQ(item->CapturedAt, At(1));
}

TEST(ItemTest, ReplayRecordsNothingAndRecordingAddsOne) {
  auto captured = Ev<ItemCaptured>();
  auto clarified = Ev<EngageItemClarified>();
  auto organized = std::make_shared<EngageItemOrganized>(NewEngageItemOrganizedEvent(
      "item", "Out", "Desc", "Act", At(3), "proj", "@home", "low", "10m"));
  Item item;
  // The three events are applied in order without being recorded, so the organize event's context,
  // energy and time are what remain.
  item.LoadFromHistory({captured, clarified, organized});
  EXPECT_TRUE(item.GetUncommittedChanges().empty());
  EXPECT_EQ(item.Id(), "item");
  EXPECT_EQ(item.Context, "@home");
  EXPECT_EQ(item.Energy, "low");
  EXPECT_EQ(item.Time, "10m");

  // After a replay, a command method both applies its event and records it.
  item.ClarifyTrash("o", "d", "a", At(4));
  ASSERT_EQ(item.GetUncommittedChanges().size(), 1u);
  EXPECT_EQ(item.GetUncommittedChanges()[0]->EventName(), "TrashItemClarified");
  EXPECT_EQ(dynamic_cast<const TrashItemClarified&>(*item.GetUncommittedChanges()[0]).Id, "item");

  item.MarkChangesAsCommitted();
  EXPECT_TRUE(item.GetUncommittedChanges().empty());
}

TEST(ItemTest, ApplyChangeRecordsOnlyWhenAsked) {
  // Both paths of ApplyChange: the default records, false does not, and the state changes either
  // way.
  for (bool record : {true, false}) {
    Item item;
    auto e = Ev<MaybeItemReflected>();
    e->ReviewAfter = At(9);
    if (record) {
      item.ApplyChange(e);
    } else {
      item.ApplyChange(e, false);
    }
    EXPECT_EQ(item.ReviewAfter, At(9)) << record;  // applied either way
    EXPECT_EQ(item.GetUncommittedChanges().size(), record ? 1u : 0u);
  }
}

TEST(ItemTest, RecordedEventIsTheSameObjectTheStoreStamps) {
  auto item = Item::CaptureNewItem("i", "o", "d", At(1));
  // Setting the version through the uncommitted list and reading it back shows the list hands out
  // the recorded event object itself.
  item->GetUncommittedChanges()[0]->SetVersion(0);
  EXPECT_EQ(item->GetUncommittedChanges()[0]->Version(), 0);
}

TEST(ItemTest, ApplyRulesForTimes) {
  Item item;
  // Starts from a captured item so the later events carry the identifier "item".
  item.LoadFromHistory({Ev<ItemCaptured>()});

  // ClarifyFinish sets both FinishedAt and ClarifiedAt.
  item.ClarifyFinish("o", "d", "a", At(2));
  EXPECT_EQ(item.FinishedAt, At(2));
  EXPECT_EQ(item.ClarifiedAt, At(2));

  item.ClarifyTrash("o", "d", "a", At(3));
  EXPECT_EQ(item.TrashedAt, At(3));
  EXPECT_EQ(item.ClarifiedAt, At(2));  // untouched by trash

  item.ClarifyArchive("o", "d", "a", At(4));
  EXPECT_TRUE(item.ArchivedAt.IsZero());  // clarify-archive does not set it

  item.ReclassifyTrash("o", "d", "a", At(5), "p");
  EXPECT_EQ(item.TrashedAt, At(5));
  EXPECT_EQ(item.ReclassifiedAt, At(5));
  item.ReclassifyArchive("o", "d", "a", At(6), "p");
  EXPECT_EQ(item.ArchivedAt, At(6));
  item.ReclassifyFinish("o", "d", "a", At(7), "p");
  EXPECT_EQ(item.FinishedAt, At(7));

  item.OrganizeArchive("o", "d", "a", "p", At(8));
  EXPECT_EQ(item.OrganizedAt, At(8));
  EXPECT_EQ(item.ArchivedAt, At(6));  // organize-archive does not set it

  item.EngageArchive(At(9), "x", "y", "z", "q", "c");
  EXPECT_EQ(item.ArchivedAt, At(9));
  EXPECT_EQ(item.FinishedAt, At(9));

  item.OrganizeCalendar("o", "d", "a", At(10), At(11), At(12), "p", "room");
  EXPECT_EQ(item.StartsAt, At(11));
  EXPECT_EQ(item.EndsAt, At(12));
  EXPECT_EQ(item.Location, "room");

  item.ClarifyMaybe("o", "d", "a", At(13), At(20));
  EXPECT_EQ(item.ReviewAfter, At(20));
  item.OrganizeMaybe("o", "d", "a", At(14), "p", "ctx", At(21));
  EXPECT_EQ(item.ReviewAfter, At(21));
  item.ReflectMaybe(At(22));
  EXPECT_EQ(item.ReviewAfter, At(22));

  item.OrganizeDelegate("o", "d", "a", At(15), "p", "Bob");
  EXPECT_EQ(item.Contact, "Bob");

  EXPECT_TRUE(item.DelegatedAt.IsZero());
  EXPECT_TRUE(item.ScheduledAt.IsZero());
  // Thirteen operations above, each recorded once; the replayed ItemCaptured is not counted.
  EXPECT_EQ(item.GetUncommittedChanges().size(), 13u);
}

TEST(ItemTest, ApplyRulesForTexts) {
  Item item;
  item.LoadFromHistory({Ev<ItemCaptured>()});
  // Sets ProjectId to "proj" and Context to "@work", which the later steps check.
  item.OrganizeEngage("Outcome", "Desc", "Act", At(2), "proj", "@work", "high", "1h");
  EXPECT_EQ(item.ProjectId, "proj");

  // A reclassify event with an empty project empties ProjectId.
  item.ReclassifyEngage("Outcome2", "Desc2", "Act2", At(3), "");
  EXPECT_EQ(item.ProjectId, "");
  EXPECT_EQ(item.Outcome, "Outcome2");
  EXPECT_EQ(item.Context, "@work");  // reclassify keeps the context

  // Engage-finish restates texts but does not copy them.
  item.EngageFinish(At(4), "other", "other", "other", "other", "other");
  EXPECT_EQ(item.Outcome, "Outcome2");
  EXPECT_EQ(item.Description, "Desc2");
  EXPECT_EQ(item.Action, "Act2");
  EXPECT_EQ(item.Context, "@work");
  EXPECT_EQ(item.FinishedAt, At(4));
}

TEST(ItemTest, UnknownEventIsLoggedWithoutTextsAndIgnored) {
  Item item;
  item.LoadFromHistory({Ev<ItemCaptured>("i")});
  auto foreign = std::make_shared<ProjectCreated>(NewBaseEvent());
  foreign->Id = "p";
  foreign->Name = "Secret project";
  LogCapture log;
  item.ApplyChange(foreign, false);
  ASSERT_EQ(log.Lines().size(), 1u);
  // rfind(prefix, 0) == 0 is a starts-with check: the line names the event type and then opens a
  // brace.
  EXPECT_EQ(log.Lines()[0].rfind("item aggregate cannot handle event: ProjectCreated{", 0), 0u);
  // The whole log, not just the first line, is searched, so the project name leaks nowhere.
  EXPECT_EQ(log.All().find("Secret"), std::string::npos);
  EXPECT_EQ(item.Id(), "i");
  EXPECT_TRUE(item.GetUncommittedChanges().empty());
  // Through a recording call it is still recorded.
  item.ApplyChange(foreign);
  EXPECT_EQ(item.GetUncommittedChanges().size(), 1u);
}

TEST(ItemTest, EveryOperationRecordsANewEvent) {
  Item item;
  item.ClarifyTrash("o", "d", "a", At(1));
  item.ClarifyTrash("o", "d", "a", At(1));
  const auto& changes = item.GetUncommittedChanges();
  ASSERT_EQ(changes.size(), 2u);
  // Equal arguments still give distinct events, each with its own EventId.
  EXPECT_NE(changes[0]->EventId(), changes[1]->EventId());
  // Replayed without ItemCaptured: the events carry the empty identifier.
  EXPECT_EQ(dynamic_cast<const TrashItemClarified&>(*changes[0]).Id, "");
}

TEST(ProjectTest, LinkingAndUnlinking) {
  auto p = Project::CreateNewProject("p", "Garden", At(1));
  EXPECT_TRUE(p->ItemIds.empty());
  // Unlinking from an empty list changes nothing but is still recorded; counting the creation, the
  // seven calls here give the seven changes checked below.
  p->UnlinkItem("A", At(2));  // from an empty list
  EXPECT_TRUE(p->ItemIds.empty());
  p->LinkItem("A", At(2));
  p->LinkItem("B", At(2));
  p->LinkItem("A", At(2));
  // Linking keeps duplicates in their order.
  EXPECT_EQ(p->ItemIds, (std::vector<std::string>{"A", "B", "A"}));
  // Unlinking removes every copy: {A, B, A} becomes {B}.
  p->UnlinkItem("A", At(3));
  EXPECT_EQ(p->ItemIds, std::vector<std::string>{"B"});
  p->UnlinkItem("Z", At(3));
  EXPECT_EQ(p->ItemIds, std::vector<std::string>{"B"});
  EXPECT_EQ(p->GetUncommittedChanges().size(), 7u);
}

TEST(ProjectTest, ReplaySetsFieldsAndIdentifier) {
  auto created = Ev<ProjectCreated>("p");
  created->Name = "Old";
  created->CreatedAt = At(1);
  auto renamed = Ev<ProjectRenamed>("p");
  renamed->Name = "New";
  renamed->RenamedAt = At(2);
  auto described = Ev<ProjectDescribed>("p");
  described->Description = "D";
  described->DescribedAt = At(3);
  Project p;
  p.LoadFromHistory({created, renamed, described});
  EXPECT_EQ(p.Id(), "p");
  EXPECT_EQ(p.Name, "New");
  EXPECT_EQ(p.CreatedAt, At(1));
  EXPECT_EQ(p.RenamedAt, At(2));
  EXPECT_EQ(p.DescribedAt, At(3));
  EXPECT_TRUE(p.GetUncommittedChanges().empty());

  // A history that starts with a link event still takes its identifier from it.
  auto linked = Ev<ProjectItemLinked>("q");
  linked->ItemId = "i";
  Project only_linked;
  only_linked.LoadFromHistory({linked});
  EXPECT_EQ(only_linked.Id(), "q");
  EXPECT_EQ(only_linked.ItemIds, std::vector<std::string>{"i"});
}

TEST(ProjectTest, DeactivateTwice) {
  auto p = Project::CreateNewProject("p", "Garden", At(1));
  p->Deactivate(At(2));
  // Each call records, so creation plus two deactivations make three changes, and the later time
  // wins.
  p->Deactivate(At(3));
  EXPECT_TRUE(p->Deactivated);
  EXPECT_EQ(p->DeactivatedAt, At(3));
  EXPECT_EQ(p->GetUncommittedChanges().size(), 3u);
  // A deactivated project still accepts a rename.
  p->Rename("Still works", At(4));
  EXPECT_EQ(p->Name, "Still works");
}

TEST(ProjectTest, ItemEventIsLoggedAndIgnored) {
  Project p;
  auto e = Ev<ItemCaptured>("i");
  e->Outcome = "Private";
  LogCapture log;
  p.ApplyChange(e, false);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].rfind("project aggregate cannot handle event: ItemCaptured{", 0), 0u);
  EXPECT_EQ(log.All().find("Private"), std::string::npos);
  // The ignored event is not even used to set the identifier.
  EXPECT_EQ(p.Id(), "");  // not even the identifier
}

TEST(WeeklyReviewTest, FixedIdentifierAndOneEvent) {
  auto review = WeeklyReview::CreateNewWeeklyReview(At(7));
  EXPECT_EQ(review->Id(), "weekly-review");
  // SetId is ignored; the review keeps its fixed identifier.
  review->SetId("other");
  EXPECT_EQ(review->Id(), "weekly-review");
  EXPECT_EQ(review->ReviewedAt, At(7));
  const auto& e = Only<WeeklyReviewFinished>(*review);
  EXPECT_EQ(e.Version(), -1);
  EXPECT_EQ(e.ReviewedAt, At(7));
  EXPECT_EQ(e.ToJson().size(), 1u);  // no Id field

  // A second finish records another event and moves ReviewedAt to the new time.
  review->Finish(At(14));
  EXPECT_EQ(review->ReviewedAt, At(14));
  EXPECT_EQ(review->GetUncommittedChanges().size(), 2u);
}

TEST(WeeklyReviewTest, ItemEventIsLoggedAndIgnored) {
  WeeklyReview review;
  LogCapture log;
  review.ApplyChange(Ev<MaybeItemReflected>(), false);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].rfind("review aggregate cannot handle event: MaybeItemReflected{", 0),
            0u);
  // The ignored event leaves ReviewedAt at zero.
  EXPECT_TRUE(review.ReviewedAt.IsZero());
}

}  // namespace
}  // namespace tarnwick
