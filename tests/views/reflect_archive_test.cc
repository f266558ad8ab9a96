// The reflect archive: ReflectArchiveActionItemTreeView and
// ReflectArchiveActionItemDetailView with GetReflectArchiveActionsTree (by ISO
// week) and GetReflectArchiveActionItem, and the calendar archive queries
// GetReflectArchiveCalendarTree (by month) and GetReflectArchiveCalendarItems.
// Also the date group texts every history tree shares.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/error.h"
#include "harness.h"
#include "reflect_test_support.h"
#include "views/reflect_support.h"

namespace tarnwick::views::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// ----- Date group texts -----------------------------------------------------

TEST(DateGroupText, WeeksAndMonthsAreTakenInTheTimesOwnZone) {
  // Each case pairs one time with the ISO week text and the month text expected for it, both read
  // in the zone the time carries.
  struct Case {
    Time t;
    const char* week;
    const char* month;
  };
  // ISO weeks start on Monday, and week 1 is the week that holds the year's first Thursday. So
  // Thursday 31 December 2020 falls in 2020-W53, and Monday 30 December 2024 already falls in
  // 2025-W01. The zero Time gives "1-W01", whose year is not zero-padded, while its month text is
  // "0001-01".
  const Case cases[] = {
      {At(2020, 12, 31), "2020-W53", "2020-12"},  // Thursday of a 53-week year
      {At(2021, 1, 3), "2020-W53", "2021-01"},    // Sunday: still the old year's week
      {At(2021, 1, 4), "2021-W01", "2021-01"},
      {At(2024, 12, 29), "2024-W52", "2024-12"},
      {At(2024, 12, 30), "2025-W01", "2024-12"},  // Monday: already the new year's week
      {At(2025, 1, 5), "2025-W01", "2025-01"},
      {At(2025, 1, 13), "2025-W03", "2025-01"},
      // 00:30 on Monday 4 January 2021 at +01:00 is Sunday 23:30 in UTC.
      {At(2021, 1, 4, 0, 30, 60), "2021-W01", "2021-01"},
      {At(2021, 1, 4, 0, 30, 60).Utc(), "2020-W53", "2021-01"},
      // 00:30 on 1 March at +01:00 is still February in UTC.
      {At(2021, 3, 1, 0, 30, 60), "2021-W09", "2021-03"},
      {At(2021, 3, 1, 0, 30, 60).Utc(), "2021-W08", "2021-02"},
      // West of UTC the local date lags behind.
      {At(2025, 1, 1, 1, 0).In(Zone::Fixed(-5 * 3600)), "2025-W01", "2024-12"},
      {Time(), "1-W01", "0001-01"},
  };
  for (const Case& c : cases) {
    // The RFC 3339 text carries the offset, so a failure tells the local time apart from its
    // .Utc() twin, which is the same instant.
    SCOPED_TRACE(c.t.Rfc3339());
    EXPECT_EQ(IsoWeekText(c.t), c.week);
    EXPECT_EQ(MonthText(c.t), c.month);
  }
}

// ----- Finished and archived actions ---------------------------------------

class ReflectArchiveTest : public ScenarioTest {
 protected:
  // Each call builds the whole ISO week tree afresh from the bucket, so a test sees the state
  // after all the commands it sent.
  Tree<ReflectArchiveActionItemNode> ActionsTree() {
    return Must(s().model().GetReflectArchiveActionsTree());
  }

  // The calendar tree depends on `now`: only entries up to the midnight that starts `now`'s local
  // day are taken.
  Tree<ReflectArchiveCalendarItemNode> CalendarTree(Time now) {
    return Must(s().model().GetReflectArchiveCalendarTree(now));
  }

  // A record of the daily calendar list, as its own view writes it.
  void PlantCalendarEntry(const std::string& id, Time starts_at) {
    // Writes straight into the daily calendar list bucket, with no command behind it. The
    // archive's calendar queries read from this same bucket.
    Plant(s(), "ReflectDailyCalendarItemList", id,
          ToJson(ReflectArchiveCalendarItemListData{
              .Id = id, .Outcome = "entry " + id, .StartsAt = starts_at}));
  }
};

TEST_F(ReflectArchiveTest, ActionsAreGroupedByIsoWeekLatestWeekFirst) {
  // The sixth argument of At is the offset in minutes: 60 gives +01:00, as the case comments in
  // DateGroupText show.
  const std::string w53_thu = FinishedAt(At(2020, 12, 31));
  const std::string w53_sun = FinishedAt(At(2021, 1, 3, 18, 0));
  // In UTC this is 23:30 on Sunday 3 January. It still lands in 2021-W01 because the week is taken
  // at the time's own +01:00 offset.
  const std::string local_monday = FinishedAt(At(2021, 1, 4, 0, 30, 60));
  const std::string w52 = FinishedAt(At(2024, 12, 29));
  const std::string monday = FinishedAt(At(2024, 12, 30));
  const std::string friday = FinishedAt(At(2025, 1, 3));

  auto tree = ActionsTree();
  // Weeks are listed latest first, so 2021-W01 comes before 2020-W53 even though both hold times
  // from the first days of January 2021.
  EXPECT_THAT(*tree.at("").ChildIds, ElementsAre("2025-W01", "2024-W52", "2021-W01", "2020-W53"));
  // Within a week the leaves are also latest first: Friday 3 January sorts before Monday 30
  // December.
  EXPECT_THAT(*tree.at("2025-W01").ChildIds, ElementsAre(friday, monday));  // latest first
  EXPECT_THAT(*tree.at("2024-W52").ChildIds, ElementsAre(w52));
  EXPECT_THAT(*tree.at("2021-W01").ChildIds, ElementsAre(local_monday));
  EXPECT_THAT(*tree.at("2020-W53").ChildIds, ElementsAre(w53_sun, w53_thu));

  const auto& group = tree.at("2025-W01");
  EXPECT_EQ(group.Title, "2025-W01");
  EXPECT_TRUE(group.IsBranch);
  // A week branch takes the ArchivedAt of its latest leaf: Friday 3 January beats Monday 30
  // December 2024.
  EXPECT_EQ(group.ArchivedAt, At(2025, 1, 3));  // the latest of its week
  // The leaf keeps the offset it was written with.
  EXPECT_TRUE(tree.at(local_monday).ArchivedAt.Equal(At(2021, 1, 4, 0, 30, 60)));
  EXPECT_EQ(tree.at(local_monday).ArchivedAt.Offset(), 3600);
  // Six FinishedAt calls give six leaves, one per call, with none dropped or merged across weeks.
  EXPECT_EQ(WalkLeaves(tree).size(), 6u);
}

// Three routes are covered: finishing from the engage tab, finishing at clarify time, and
// organizing an item in the archive bucket.
TEST_F(ReflectArchiveTest, EachWayOfFinishingOrArchivingWritesLeafAndDetail) {
  auto project = s().CreateProject("house");
  TARNWICK_ASSERT_OK(project);

  // From the engage tab: the leaf has the context, the detail the project.
  auto engaged = s().Capture("paint fence", "white");
  TARNWICK_ASSERT_OK(engaged);
  // The action text given at clarify time is what the detail later shows as Action.
  TARNWICK_ASSERT_OK(s().ClarifyEngage(*engaged, "buy paint"));
  auto organize = s().Prepare<OrganizeEngageItem>(*engaged);
  organize.ProjectId = *project;
  organize.Context = "Garden";
  TARNWICK_ASSERT_OK(s().Send(organize));
  s().Advance(kHour);
  // Taken just before EngageFinish, so the leaf's ArchivedAt is the finish time and not the
  // organize time.
  const Time finished_at = s().Now();
  TARNWICK_ASSERT_OK(s().EngageFinish(*engaged));

  // At clarify time: no project.
  s().Advance(kHour);
  const Time clarified_at = s().Now();
  // FinishedAt finishes the item at `clarified_at`. The item was never organized, so it has
  // neither project nor context.
  std::string clarified = FinishedAt(clarified_at, "sorted mail");

  // Organized in the archive.
  auto organized = s().Capture("tax papers");
  TARNWICK_ASSERT_OK(organized);
  TARNWICK_ASSERT_OK(s().ClarifyArchive(*organized));
  // The hour passes between clarify and organize, so the archive time checked below is the
  // organize time.
  s().Advance(kHour);
  auto archive = s().Prepare<OrganizeArchiveItem>(*organized);
  archive.ProjectId = *project;
  TARNWICK_ASSERT_OK(s().Send(archive));

  auto tree = ActionsTree();
  // The leaf holds the context "Garden" that was set when the item was organized. The detail below
  // instead holds the project and an empty Context.
  EXPECT_EQ(
      tree.at(*engaged),
      (ReflectArchiveActionItemNode{
          .Id = *engaged, .Title = "paint fence", .Context = "Garden", .ArchivedAt = finished_at}));
  EXPECT_EQ(tree.at(clarified).Context, "");
  // An archive item's ArchivedAt is the time it was organized, which is the current Now after the
  // last Advance.
  EXPECT_EQ(tree.at(*organized).ArchivedAt, s().Now());

  auto detail = s().model().GetReflectArchiveActionItem(*engaged);
  TARNWICK_ASSERT_OK(detail);
  EXPECT_EQ(*detail, (ReflectArchiveActionItemDetailData{.Id = *engaged,
                                                         .Outcome = "paint fence",
                                                         .Description = "white",
                                                         .Action = "buy paint",
                                                         .ProjectId = *project,
                                                         .Context = "",
                                                         .Version = 3,
                                                         .ArchivedAt = finished_at}));
  detail = s().model().GetReflectArchiveActionItem(clarified);
  TARNWICK_ASSERT_OK(detail);
  EXPECT_EQ(detail->ProjectId, "");
  EXPECT_EQ(detail->ArchivedAt, clarified_at);
  detail = s().model().GetReflectArchiveActionItem(*organized);
  TARNWICK_ASSERT_OK(detail);
  EXPECT_EQ(detail->ProjectId, *project);
  // Version 2 for the item that was only clarified and then organized in the archive.
  EXPECT_EQ(detail->Version, 2);

  // Nothing ever leaves this history.
  TARNWICK_ASSERT_OK(s().ReclassifyTrash(*organized));
  EXPECT_TRUE(ActionsTree().contains(*organized));
  EXPECT_TRUE(s().model().GetReflectArchiveActionItem(*organized));
}

TEST_F(ReflectArchiveTest, AnItemOnlyClarifiedAsArchiveIsNotHere) {
  auto id = s().Capture("old letters");
  TARNWICK_ASSERT_OK(id);
  TARNWICK_ASSERT_OK(s().ClarifyArchive(*id));
  // Clarifying as archive alone writes no detail record, so the lookup fails with ErrDataNotFound.
  auto detail = s().model().GetReflectArchiveActionItem(*id);
  ASSERT_FALSE(detail);
  EXPECT_TRUE(detail.error().Is(ErrDataNotFound));

  // Neither view follows the event.
  ArchiveItemClarified event;
  event.Id = *id;
  event.Outcome = "old letters";
  // Views 23 and 24 each reject ArchiveItemClarified with an error that names the event, so
  // nothing is written for such an item.
  for (int n : {23, 24}) {
    auto handled = s().view(n)->Handle(event);
    ASSERT_FALSE(handled);
    EXPECT_EQ(handled.error().Message(), "unable to handle event: ArchiveItemClarified");
  }
  EXPECT_FALSE(ActionsTree().contains(*id));
}

// With no records, the tree is just the root node: id "", titled "Root", a branch with an empty
// child list.
TEST_F(ReflectArchiveTest, AnEmptyArchiveIsTheRootAlone) {
  auto tree = ActionsTree();
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree.at("").Title, "Root");
  EXPECT_TRUE(tree.at("").IsBranch);
  EXPECT_THAT(*tree.at("").ChildIds, IsEmpty());
}

TEST_F(ReflectArchiveTest, ALeafNamedLikeAWeekIsKeptApart) {
  // Tuesday 4 March 2025 falls in ISO week 10.
  std::string real = FinishedAt(At(2025, 3, 4));  // in 2025-W10
  // The planted leaf's id equals the week id of `real`'s branch, so both compete for the key
  // "2025-W10".
  Plant(s(), kReflectArchiveActionItemTreeBucket, "2025-W10",
        ToJson(ReflectArchiveActionItemNode{.Id = "2025-W10", .ArchivedAt = At(2025, 3, 5)}));
  auto tree = ActionsTree();
  // The node under "2025-W10" ends up as the planted non-branch leaf, and a walk of the leaves
  // from the root finds none. `real` is still kept in the tree under its own id.
  EXPECT_THAT(WalkLeaves(tree), IsEmpty());
  EXPECT_TRUE(tree.contains(real));
  EXPECT_FALSE(tree.at("2025-W10").IsBranch);
}

// ----- Calendar entries -----------------------------------------------------

TEST_F(ReflectArchiveTest, CalendarEntriesUpToTodaysMidnightByMonth) {
  // Now is 10:00 on Monday 3 March 2025 at +01:00; midnight is 23:00 UTC
  // the day before.
  const Time now = At(2025, 3, 3, 10, 0, 60);
  // in_tree and in_list record whether the entry should appear in the month tree and in the flat
  // list respectively.
  struct Entry {
    const char* id;
    Time starts_at;
    bool in_tree;
    bool in_list;
  };
  // `now`'s midnight is 2025-03-03 00:00 +01:00. An entry at exactly midnight is kept, so the
  // bound is inclusive. "after-midnight-utc" is 00:15 local time, past the bound, so it is
  // dropped. "first-of-march-local" is 28 February in UTC but goes under 2025-03, its month at its
  // own offset. "no-start", with the zero time, shows only in the list.
  const Entry entries[] = {
      {"yesterday-evening", At(2025, 3, 2, 18, 0, 60), true, true},
      {"this-morning", At(2025, 3, 3, 9, 0, 60), false, false},
      {"at-midnight", At(2025, 3, 3, 0, 0, 60), true, true},
      {"after-midnight-utc", At(2025, 3, 2, 23, 15), false, false},  // 00:15 local
      {"first-of-march-local", At(2025, 3, 1, 0, 30, 60), true, true},
      {"february", At(2025, 2, 28, 8, 0), true, true},
      {"no-start", Time(), false, true},
  };
  for (const auto& e : entries) PlantCalendarEntry(e.id, e.starts_at);

  auto tree = CalendarTree(now);
  // Months are listed latest first.
  EXPECT_THAT(*tree.at("").ChildIds, ElementsAre("2025-03", "2025-02"));
  EXPECT_THAT(*tree.at("2025-03").ChildIds,
              ElementsAre("at-midnight", "yesterday-evening", "first-of-march-local"));
  EXPECT_THAT(*tree.at("2025-02").ChildIds, ElementsAre("february"));
  // The month branch's StartsAt is its latest entry, at-midnight, compared here as an instant.
  EXPECT_TRUE(tree.at("2025-03").StartsAt.Equal(At(2025, 3, 3, 0, 0, 60)));
  EXPECT_EQ(tree.at("february"),
            (ReflectArchiveCalendarItemNode{
                .Id = "february", .Title = "entry february", .StartsAt = At(2025, 2, 28, 8, 0)}));

  // The flat list sorts by start, latest first, with the same bound, and the zero start sorts
  // last. This is the only place an entry without a start appears.
  auto list = s().model().GetReflectArchiveCalendarItems(now);
  TARNWICK_ASSERT_OK(list);
  std::vector<std::string> listed;
  for (const auto& row : *list) listed.push_back(row.Id);
  EXPECT_THAT(listed, ElementsAre("at-midnight", "yesterday-evening", "first-of-march-local",
                                  "february", "no-start"));

  for (const auto& e : entries) {
    SCOPED_TRACE(e.id);
    EXPECT_EQ(tree.contains(e.id), e.in_tree);
    // Counting instead of testing membership also catches an entry listed twice.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), e.id), e.in_list ? 1 : 0);
  }
}

TEST_F(ReflectArchiveTest, AnEmptyCalendarIsTheRootAlone) {
  // The entry is planted and then deleted, so the bucket exists but is empty. This tests an
  // emptied bucket rather than one that was never written.
  PlantCalendarEntry("gone", At(2025, 1, 1));
  TARNWICK_ASSERT_OK(s().models().Delete("ReflectDailyCalendarItemList", "gone"));
  auto tree = CalendarTree(s().Now());
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_THAT(*tree.at("").ChildIds, IsEmpty());
  auto list = s().model().GetReflectArchiveCalendarItems(s().Now());
  TARNWICK_ASSERT_OK(list);
  EXPECT_THAT(*list, IsEmpty());
}

}  // namespace
}  // namespace tarnwick::views::testing
