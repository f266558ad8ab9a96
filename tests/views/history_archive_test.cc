// The history archive: ReflectHistoryArchiveItemTreeView and
// ReflectHistoryArchiveItemDetailView with GetReflectHistoryArchiveTree (by
// month) and GetReflectHistoryArchiveDetail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "domain/context.h"
#include "domain/store_contracts.h"
#include "harness.h"
#include "reflect_test_support.h"
#include "views/reflect_support.h"

namespace tarnwick::views::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class HistoryArchiveTest : public ScenarioTest {
 protected:
  // An item captured, clarified as a next action and organized with a
  // context and a project, ready to be archived in any way.
  std::string Organized(std::string outcome, const std::string& project) {
    // The helper returns a value, so it uses EXPECT and gives an empty id on failure instead of
    // ASSERT.
    auto id = s().Capture(std::move(outcome), "the details");
    EXPECT_TRUE(id) << id.error().Message();
    if (!id) return "";
    EXPECT_TRUE(s().ClarifyEngage(*id, "the action"));
    // Prepare starts from the item's stored version, so only the project and context need setting.
    auto organize = s().Prepare<OrganizeEngageItem>(*id);
    organize.ProjectId = project;
    organize.Context = "Office";
    EXPECT_TRUE(s().Send(organize));
    return *id;
  }

  Tree<ReflectHistoryArchiveItemNode> ArchiveTree() {
    // Must unwraps the query result, which keeps each test to the tree itself.
    return Must(s().model().GetReflectHistoryArchiveTree());
  }
};

TEST_F(HistoryArchiveTest, EveryWayOfArchivingGivesANodeAndADetail) {
  auto project = s().CreateProject("office move");
  TARNWICK_ASSERT_OK(project);
  struct Case {
    const char* how;
    bool from_engage;  // the detail has the item's context and project
    bool with_project;
  };
  // Only the first case never goes through a project, and only the last archives from the engage
  // tab.
  const Case cases[] = {
      {"clarified as archive", false, false},
      {"reclassified as archive", false, true},
      {"organized in the archive", false, true},
      {"archived from the engage tab", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // Advancing an hour gives each case its own archive time, so the node from one case cannot
    // pass for the next.
    s().Advance(kHour);
    const Time when = s().Now();
    std::string id;
    if (std::string_view(c.how) == "clarified as archive") {
      id = ArchivedAt(when, "boxes");
    } else {
      id = Organized("boxes", *project);
      if (std::string_view(c.how) == "reclassified as archive") {
        auto reclassify = s().Prepare<ReclassifyArchiveItem>(id);
        reclassify.ProjectId = *project;
        TARNWICK_ASSERT_OK(s().Send(reclassify));
      } else if (std::string_view(c.how) == "organized in the archive") {
        // The item is moved to the archive without a project first, and the project is added by
        // the organize command that follows.
        TARNWICK_ASSERT_OK(s().ReclassifyArchive(id));
        auto organize = s().Prepare<OrganizeArchiveItem>(id);
        organize.ProjectId = *project;
        TARNWICK_ASSERT_OK(s().Send(organize));
      } else {
        TARNWICK_ASSERT_OK(s().EngageArchive(id));
      }
    }

    auto tree = ArchiveTree();
    ASSERT_TRUE(tree.contains(id));
    // The node holds the item's id, outcome and archive time, with no other field set.
    EXPECT_EQ(tree.at(id),
              (ReflectHistoryArchiveItemNode{.Id = id, .Title = "boxes", .ArchivedAt = when}));
    // The leaf is filed under the month node whose key is MonthText of its archive time.
    EXPECT_THAT(*tree.at(MonthText(when)).ChildIds, ::testing::Contains(id));

    auto detail = s().model().GetReflectHistoryArchiveDetail(id);
    TARNWICK_ASSERT_OK(detail);
    EXPECT_EQ(detail->Id, id);
    EXPECT_EQ(detail->Outcome, "boxes");
    EXPECT_EQ(detail->ArchivedAt, when);
    // With from_engage and with_project, these checks show that the project is kept in every case
    // except clarify, and the context only when archiving from engage.
    EXPECT_EQ(detail->ProjectId, c.with_project ? *project : "");
    EXPECT_EQ(detail->Context, c.from_engage ? "Office" : "");
  }
}

TEST_F(HistoryArchiveTest, MonthsNewestFirstAndItemsNewestFirst) {
  const std::string jan = ArchivedAt(At(2025, 1, 31, 20, 0));
  const std::string feb_early = ArchivedAt(At(2025, 2, 2, 8, 0));
  const std::string feb_late = ArchivedAt(At(2025, 2, 2, 9, 0));
  // 00:30 on 1 March at +01:00: March, although February in UTC.
  const std::string march_local = ArchivedAt(At(2025, 3, 1, 0, 30, 60));

  auto tree = ArchiveTree();
  EXPECT_EQ(tree.at("").Title, "Root");
  // The root lists the month keys newest first.
  EXPECT_THAT(*tree.at("").ChildIds, ElementsAre("2025-03", "2025-02", "2025-01"));
  // On the same day, 09:00 comes before 08:00.
  EXPECT_THAT(*tree.at("2025-02").ChildIds, ElementsAre(feb_late, feb_early));
  EXPECT_THAT(*tree.at("2025-03").ChildIds, ElementsAre(march_local));
  EXPECT_THAT(*tree.at("2025-01").ChildIds, ElementsAre(jan));
  const auto& february = tree.at("2025-02");
  EXPECT_EQ(february.Title, "2025-02");
  EXPECT_TRUE(february.IsBranch);
  // A month takes the archive time of its newest item, here feb_late at 09:00.
  EXPECT_EQ(february.ArchivedAt, tree.at(feb_late).ArchivedAt);  // its first child's
  EXPECT_EQ(WalkLeaves(tree).size(), 4u);
}

TEST_F(HistoryArchiveTest, LeavingTheArchiveRemovesNodeAndDetailUntilArchivedAgain) {
  using Reclassify = Status (Scenario::*)(std::string_view);
  // Every way of moving an archived item out of the archive, called through pointers to members.
  const Reclassify leaves[] = {
      &Scenario::ReclassifyTrash,    &Scenario::ReclassifyMaybe,    &Scenario::ReclassifyFinish,
      &Scenario::ReclassifyDelegate, &Scenario::ReclassifyCalendar, &Scenario::ReclassifyEngage,
  };
  for (auto leave : leaves) {
    std::string id = ArchivedAt(s().Now());
    TARNWICK_ASSERT_OK((s().*leave)(id));
    // Leaving the archive removes both the tree node and the detail record.
    EXPECT_FALSE(ArchiveTree().contains(id));
    auto detail = s().model().GetReflectHistoryArchiveDetail(id);
    ASSERT_FALSE(detail);
    EXPECT_TRUE(detail.error().Is(ErrDataNotFound));

    // The minute shows that archiving again stamps the new time and does not bring back the old
    // one.
    s().Advance(kMinute);
    TARNWICK_ASSERT_OK(s().ReclassifyArchive(id));
    auto tree = ArchiveTree();
    ASSERT_TRUE(tree.contains(id));
    EXPECT_EQ(tree.at(id).ArchivedAt, s().Now());  // the reclassification's time
    EXPECT_TRUE(s().model().GetReflectHistoryArchiveDetail(id));
  }
}

TEST_F(HistoryArchiveTest, ANodeWithoutArchiveTimeIsStoredButNotInTheTree) {
  std::string dated = ArchivedAt(s().Now());
  auto undated = s().Capture("undated");
  TARNWICK_ASSERT_OK(undated);
  TARNWICK_ASSERT_OK(s().ClarifyArchive(*undated));
  auto organize = s().Prepare<OrganizeArchiveItem>(*undated);
  // A zero OrganizedAt becomes a zero ArchivedAt on the stored node.
  organize.OrganizedAt = Time();
  TARNWICK_ASSERT_OK(s().Send(organize));

  ReflectHistoryArchiveItemNode stored;
  TARNWICK_ASSERT_OK(s().models().Get(kReflectHistoryArchiveItemTreeBucket, *undated, stored));
  EXPECT_TRUE(stored.ArchivedAt.IsZero());
  auto tree = ArchiveTree();
  EXPECT_FALSE(tree.contains(*undated));
  // Root, one month and dated make 3; the undated node gets no month, so it is left out.
  EXPECT_EQ(tree.size(), 3u);  // the root, one month, `dated`
  EXPECT_THAT(WalkLeaves(tree), ElementsAre(dated));
}

TEST_F(HistoryArchiveTest, AnEmptyArchiveIsTheRootAlone) {
  auto tree = ArchiveTree();
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_TRUE(tree.at("").IsBranch);
  // Even when empty, the root's ChildIds is set, not missing.
  ASSERT_TRUE(tree.at("").ChildIds.has_value());
  EXPECT_THAT(*tree.at("").ChildIds, IsEmpty());
}

// The detail of an item archived from the engage tab comes from the item as
// it was just before: the event store publishes before it commits.
TEST_F(HistoryArchiveTest, EngageArchiveTakesTheItemAsItWasBefore) {
  auto project = s().CreateProject("kitchen");
  TARNWICK_ASSERT_OK(project);
  std::string id = Organized("new shelves", *project);
  s().Advance(kHour);
  const Time archived_at = s().Now();
  TARNWICK_ASSERT_OK(s().EngageArchive(id));

  const ReflectHistoryArchiveItemDetailData expected{.Id = id,
                                                     .Outcome = "new shelves",
                                                     .Description = "the details",
                                                     .Action = "the action",
                                                     .ProjectId = *project,
                                                     .Context = "Office",
                                                     .ArchivedAt = archived_at};
  auto detail = s().model().GetReflectHistoryArchiveDetail(id);
  TARNWICK_ASSERT_OK(detail);
  EXPECT_EQ(*detail, expected);

  // Later the item changes. Handing the stored event to the view again (a
  // replay of the history) still gives the texts from before the archiving.
  auto rename = s().Prepare<ReclassifyArchiveItem>(id);
  // The outcome is changed after archiving.
  rename.Outcome = "other shelves";
  TARNWICK_ASSERT_OK(s().Send(rename));
  auto history = s().events().GetEventsForAggregate(CallContext(), id);
  TARNWICK_ASSERT_OK(history);
  EventPtr engaged;
  // The loop keeps the last ArchiveItemEngaged in the item's history.
  for (const auto& e : *history) {
    if (e->EventName() == "ArchiveItemEngaged") engaged = e;
  }
  ASSERT_NE(engaged, nullptr);
  // View 32 is ReflectHistoryArchiveItemDetail; handling the old event again must give the same
  // detail, not the renamed outcome.
  TARNWICK_ASSERT_OK(s().view(32)->Handle(*engaged));
  detail = s().model().GetReflectHistoryArchiveDetail(id);
  TARNWICK_ASSERT_OK(detail);
  EXPECT_EQ(*detail, expected);
}

// With sealed stores the rebuild opens the stored events with the event
// store's cipher while that store's save is still open.
class EncryptedHistoryArchiveTest : public HistoryArchiveTest {
 protected:
  ScenarioOptions Options() const override { return {.encrypted = true}; }
};

TEST_F(EncryptedHistoryArchiveTest, EngageArchiveRebuildsFromSealedEvents) {
  auto project = s().CreateProject("sealed");
  TARNWICK_ASSERT_OK(project);
  std::string id = Organized("secret plan", *project);
  TARNWICK_ASSERT_OK(s().EngageArchive(id));
  auto detail = s().model().GetReflectHistoryArchiveDetail(id);
  TARNWICK_ASSERT_OK(detail);
  EXPECT_EQ(detail->Outcome, "secret plan");
  EXPECT_EQ(detail->Context, "Office");
  EXPECT_EQ(detail->ProjectId, *project);
  // The retrospective detail is rebuilt from the same sealed events and keeps the action.
  auto retro = s().model().GetReflectHistoryRetrospectiveDetail(id);
  TARNWICK_ASSERT_OK(retro);
  EXPECT_EQ(retro->Action, "the action");
}

TEST_F(HistoryArchiveTest, AFailedRebuildWritesNothing) {
  ArchiveItemEngaged event;
  // No event for this id exists, so the view's rebuild finds no aggregate.
  event.Id = "Fnotstoredanywhere0000";
  event.Outcome = "ghost";
  event.ArchivedAt = s().Now();
  auto handled = s().view(32)->Handle(event);
  ASSERT_FALSE(handled);
  EXPECT_TRUE(handled.error().Is(ErrAggregateNotFound)) << handled.error().Message();
  // The failed handling left no detail behind.
  EXPECT_FALSE(s().model().GetReflectHistoryArchiveDetail(event.Id));
}

TEST_F(HistoryArchiveTest, ALeafNamedLikeAMonthIsKeptApart) {
  std::string real = ArchivedAt(At(2025, 3, 4));
  // One planted node takes the month key 2025-03, and the other has an empty id, like the root's
  // key.
  Plant(s(), kReflectHistoryArchiveItemTreeBucket, "2025-03",
        ToJson(ReflectHistoryArchiveItemNode{.Id = "2025-03", .ArchivedAt = At(2025, 3, 5)}));
  Plant(s(), kReflectHistoryArchiveItemTreeBucket, "nameless",
        ToJson(ReflectHistoryArchiveItemNode{.Id = "", .ArchivedAt = At(2025, 3, 6)}));
  auto tree = ArchiveTree();
  // The month key now holds a leaf and not a branch, so real hangs under no month and the walk
  // finds no leaves. real is still in the tree, and the root keeps its title.
  EXPECT_THAT(WalkLeaves(tree), IsEmpty());
  EXPECT_TRUE(tree.contains(real));
  EXPECT_FALSE(tree.at("2025-03").IsBranch);
  EXPECT_EQ(tree.at("").Title, "Root");
}

}  // namespace
}  // namespace tarnwick::views::testing
