// The history retrospective: ReflectHistoryRetrospectiveItemTreeView and
// ReflectHistoryRetrospectiveItemDetailView with
// GetReflectHistoryRetrospectiveTree (by ISO week, up to now) and
// GetReflectHistoryRetrospectiveDetail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

// Fixture whose RetroTree helper returns the retrospective tree up to `now`, failing the test
// through Must if the read fails.
class HistoryRetrospectiveTest : public ScenarioTest {
 protected:
  Tree<ReflectHistoryRetrospectiveItemNode> RetroTree(Time now) {
    return Must(s().model().GetReflectHistoryRetrospectiveTree(now));
  }
};

TEST_F(HistoryRetrospectiveTest, WeeksAroundTheNewYearNewestFirst) {
  struct Case {
    Time t;
    const char* week;
  };
  // ISO weeks across year ends. 31 December 2020 through 3 January 2021 belong to 2020-W53. Sunday
  // 29 December 2024 closes 2024-W52, and Monday 30 December 2024 already opens 2025-W01.
  const Case cases[] = {
      {At(2020, 12, 31), "2020-W53"},
      {At(2021, 1, 3), "2020-W53"},
      // 00:30 on Monday 4 January at +01:00 (Sunday 23:30 UTC).
      {At(2021, 1, 4, 0, 30, 60), "2021-W01"},
      {At(2024, 12, 29), "2024-W52"},
      {At(2024, 12, 30), "2025-W01"},
      {At(2025, 1, 5), "2025-W01"},
  };
  std::vector<std::string> ids;
  // ids[i] is the item finished at cases[i].t.
  for (const Case& c : cases) ids.push_back(FinishedAt(c.t));

  auto tree = RetroTree(At(2025, 6, 1));
  // Six items in four week groups under the root, newest week first.
  EXPECT_THAT(*tree.at("").ChildIds, ElementsAre("2025-W01", "2024-W52", "2021-W01", "2020-W53"));
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(cases[i].week);
    EXPECT_THAT(*tree.at(cases[i].week).ChildIds, ::testing::Contains(ids[i]));
  }
  // Latest first within a week, and the group carries its newest time.
  EXPECT_THAT(*tree.at("2025-W01").ChildIds, ElementsAre(ids[5], ids[4]));
  EXPECT_THAT(*tree.at("2020-W53").ChildIds, ElementsAre(ids[1], ids[0]));
  // A group's HappenedAt is that of its latest item: here, ids[5].
  EXPECT_EQ(tree.at("2025-W01").HappenedAt, tree.at(ids[5]).HappenedAt);
  EXPECT_EQ(tree.at("2025-W01").Title, "2025-W01");
  EXPECT_TRUE(tree.at("2025-W01").IsBranch);
  // Every finished item appears as a leaf exactly once.
  EXPECT_EQ(WalkLeaves(tree).size(), ids.size());
}

TEST_F(HistoryRetrospectiveTest, ACalendarItemIsListedOnceItsStartHasCome) {
  auto id = s().Capture("dentist", "check-up");
  TARNWICK_ASSERT_OK(id);
  TARNWICK_ASSERT_OK(s().ClarifyCalendar(*id));
  const Time tomorrow = s().Now().Add(24 * kHour);
  TARNWICK_ASSERT_OK(s().OrganizeCalendar(*id, tomorrow, tomorrow.Add(kHour), "town"));

  ReflectHistoryRetrospectiveItemNode stored;
  // The node is stored as soon as the entry is organized, even though its start lies in the
  // future.
  TARNWICK_ASSERT_OK(s().models().Get(kReflectHistoryRetrospectiveItemTreeBucket, *id, stored));
  auto today = RetroTree(s().Now());
  // Read at the current time, the item's start is still ahead, so the tree holds only the root
  // with an empty child list.
  ASSERT_EQ(today.size(), 1u);  // only future items: the root alone
  EXPECT_THAT(*today.at("").ChildIds, IsEmpty());

  // Reading at exactly the start time lists the item, so a start equal to now counts as having
  // come.
  auto then = RetroTree(tomorrow);
  EXPECT_THAT(*then.at(IsoWeekText(tomorrow)).ChildIds, ElementsAre(*id));
  auto detail = s().model().GetReflectHistoryRetrospectiveDetail(*id);
  TARNWICK_ASSERT_OK(detail);
  EXPECT_EQ(
      *detail,
      (ReflectHistoryRetrospectiveItemDetailData{
          .Id = *id, .Outcome = "dentist", .Description = "check-up", .HappenedAt = tomorrow}));
}

TEST_F(HistoryRetrospectiveTest, ReclassifyingElsewhereRemovesUntilFinishedAgain) {
  using Reclassify = Status (Scenario::*)(std::string_view);
  // Six ways out of the finished state. Each is applied to a new finished item.
  const Reclassify leaves[] = {
      &Scenario::ReclassifyTrash,    &Scenario::ReclassifyMaybe,    &Scenario::ReclassifyArchive,
      &Scenario::ReclassifyDelegate, &Scenario::ReclassifyCalendar, &Scenario::ReclassifyEngage,
  };
  for (auto leave : leaves) {
    std::string id = FinishedAt(s().Now());
    TARNWICK_ASSERT_OK((s().*leave)(id));
    EXPECT_FALSE(RetroTree(s().Now()).contains(id));
    auto detail = s().model().GetReflectHistoryRetrospectiveDetail(id);
    ASSERT_FALSE(detail);
    // Leaving removes the detail as well: the read fails with ErrDataNotFound rather than
    // returning an empty record.
    EXPECT_TRUE(detail.error().Is(ErrDataNotFound));

    // Advancing one minute makes the second finish time differ from the first, so the check below
    // proves HappenedAt was renewed.
    s().Advance(kMinute);
    TARNWICK_ASSERT_OK(s().ReclassifyFinish(id));
    auto tree = RetroTree(s().Now());
    ASSERT_TRUE(tree.contains(id));
    EXPECT_EQ(tree.at(id).HappenedAt, s().Now());
    EXPECT_TRUE(s().model().GetReflectHistoryRetrospectiveDetail(id));
  }
}

TEST_F(HistoryRetrospectiveTest, EngageDecisionsTakeTheItemAsItWasBefore) {
  auto project = s().CreateProject("garden");
  TARNWICK_ASSERT_OK(project);
  // Both finishing and archiving from engage put the item in the retrospective.
  for (bool archive : {false, true}) {
    SCOPED_TRACE(archive ? "archived" : "finished");
    auto id = s().Capture("mow the lawn", "front and back");
    TARNWICK_ASSERT_OK(id);
    TARNWICK_ASSERT_OK(s().ClarifyEngage(*id, "fetch mower"));
    auto organize = s().Prepare<OrganizeEngageItem>(*id);
    organize.ProjectId = *project;
    organize.Context = "Outside";
    TARNWICK_ASSERT_OK(s().Send(organize));
    s().Advance(kHour);
    TARNWICK_ASSERT_OK(archive ? s().EngageArchive(*id) : s().EngageFinish(*id));

    auto detail = s().model().GetReflectHistoryRetrospectiveDetail(*id);
    TARNWICK_ASSERT_OK(detail);
    // The detail keeps the action, project and context set while the item was a next action, with
    // HappenedAt at the moment of the decision.
    EXPECT_EQ(*detail, (ReflectHistoryRetrospectiveItemDetailData{.Id = *id,
                                                                  .Outcome = "mow the lawn",
                                                                  .Description = "front and back",
                                                                  .Action = "fetch mower",
                                                                  .ProjectId = *project,
                                                                  .Context = "Outside",
                                                                  .HappenedAt = s().Now()}));
    EXPECT_TRUE(RetroTree(s().Now()).contains(*id));
  }
}

TEST_F(HistoryRetrospectiveTest, DetailOfItemsDoneWithoutTheEngageTab) {
  auto project = s().CreateProject("books");
  TARNWICK_ASSERT_OK(project);
  std::string clarified = FinishedAt(s().Now(), "read novel");
  auto reclassified = s().Capture("return book", "library");
  TARNWICK_ASSERT_OK(reclassified);
  TARNWICK_ASSERT_OK(s().ClarifyMaybe(*reclassified));
  auto finish = s().Prepare<ReclassifyFinishItem>(*reclassified);
  finish.ProjectId = *project;
  TARNWICK_ASSERT_OK(s().Send(finish));

  // Finished straight after capture, the item has no project or context.
  auto a = s().model().GetReflectHistoryRetrospectiveDetail(clarified);
  TARNWICK_ASSERT_OK(a);
  EXPECT_EQ(a->ProjectId, "");
  EXPECT_EQ(a->Context, "");
  // Finished through a reclassify that carries a project, the detail shows that project and the
  // captured description, but no context.
  auto b = s().model().GetReflectHistoryRetrospectiveDetail(*reclassified);
  TARNWICK_ASSERT_OK(b);
  EXPECT_EQ(b->ProjectId, *project);
  EXPECT_EQ(b->Description, "library");
  EXPECT_EQ(b->Context, "");
}

TEST_F(HistoryRetrospectiveTest, ANodeWithoutTimeIsStoredButNotInTheTree) {
  auto id = s().Capture("undated");
  TARNWICK_ASSERT_OK(id);
  TARNWICK_ASSERT_OK(s().ClarifyCalendar(*id));
  // A calendar start of zero time.
  TARNWICK_ASSERT_OK(s().OrganizeCalendar(*id, Time()));  // no start
  ReflectHistoryRetrospectiveItemNode stored;
  TARNWICK_ASSERT_OK(s().models().Get(kReflectHistoryRetrospectiveItemTreeBucket, *id, stored));
  // The stored node keeps the zero time, yet the tree below has only its root.
  EXPECT_TRUE(stored.HappenedAt.IsZero());
  auto tree = RetroTree(s().Now());
  EXPECT_EQ(tree.size(), 1u);
  EXPECT_FALSE(tree.contains(*id));
}

TEST_F(HistoryRetrospectiveTest, ALeafNamedLikeAWeekIsKeptApart) {
  std::string real = FinishedAt(At(2025, 3, 4));
  // The planted node's id equals the week group of `real` (4 March 2025 falls in 2025-W10), and
  // its child list names itself.
  Plant(s(), kReflectHistoryRetrospectiveItemTreeBucket, "2025-W10",
        ToJson(
            ReflectHistoryRetrospectiveItemNode{.Id = "2025-W10",
                                                .HappenedAt = At(2025, 3, 5),
                                                .ChildIds = std::vector<std::string>{"2025-W10"}}));
  auto tree = RetroTree(At(2025, 4, 1));
  // The assertions require that the leaf walk finds nothing, that `real` is still in the map, and
  // that the node under "2025-W10" has no child list, so no node lists itself.
  EXPECT_THAT(WalkLeaves(tree), IsEmpty());
  EXPECT_TRUE(tree.contains(real));
  EXPECT_FALSE(tree.at("2025-W10").ChildIds.has_value());
}

}  // namespace
}  // namespace tarnwick::views::testing
