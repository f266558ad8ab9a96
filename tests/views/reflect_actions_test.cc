// The reflect item, daily-action and weekly-action views and their queries:
// GetReflectItem, GetReflectDailyActionsTree, GetReflectDailyActionItem,
// GetReflectWeeklyActionsList, GetReflectWeeklyActionsTree and
// GetReflectWeeklyActionItem.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "harness.h"
#include "reflect_test_support.h"

namespace tarnwick::views::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

class ReflectActionsTest : public ScenarioTest {
 protected:
  // A captured item clarified as a next action and organized with
  // `context`.
  std::string Action(std::string outcome, std::string context) {
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void;
    // on failure the empty string comes back and the caller's own checks fail in turn.
    auto id = s().Capture(std::move(outcome), "details");
    EXPECT_TRUE(id) << id.error().Message();
    if (!id) return "";
    EXPECT_TRUE(s().ClarifyEngage(*id, "first step"));
    // A failed clarify or organize is recorded but not fatal, so the identifier is still returned.
    EXPECT_TRUE(s().OrganizeEngage(*id, std::move(context)));
    return *id;
  }

  // A captured item clarified as done at once.
  std::string FinishedAtClarify(std::string outcome) {
    return FinishedAt(s().Now(), std::move(outcome));
  }

  Tree<ReflectDailyActionItemNode> DailyTree() {
    return Must(s().model().GetReflectDailyActionsTree());
  }

  Tree<ReflectWeeklyActionItemNode> WeeklyTree() {
    return Must(s().model().GetReflectWeeklyActionsTree());
  }

  // Identifiers of the weekly list in the order returned; on an error the failure is recorded and
  // value_or yields an empty list, so the caller's ElementsAre fails as well.
  std::vector<std::string> WeeklyIds(Time since) {
    auto list = s().model().GetReflectWeeklyActionsList(since);
    EXPECT_TRUE(list) << list.error().Message();
    std::vector<std::string> ids;
    for (const auto& row : list.value_or(std::vector<ReflectWeeklyActionItemNode>{})) {
      ids.push_back(row.Id);
    }
    return ids;
  }
};

// ----- GetReflectItem -------------------------------------------------------

TEST_F(ReflectActionsTest, ReflectItemNamesTheHistoryListThatOpensTheItem) {
  struct Case {
    const char* how;
    std::function<Status(Scenario&, const std::string&)> decide;
    const char* view;
  };
  const Case cases[] = {
      {"clarified as done", [](Scenario& s, const std::string& id) { return s.ClarifyFinish(id); },
       "history-retrospective"},
      {"reclassified as done",
       [](Scenario& s, const std::string& id) { return s.ReclassifyFinish(id); },
       "history-retrospective"},
      {"organized as a next action",
       [](Scenario& s, const std::string& id) { return s.OrganizeEngage(id, "desk"); },
       "history-retrospective"},
      {"finished from the engage tab",
       [](Scenario& s, const std::string& id) {
         // A failed organize is returned at once, so the finish is never sent for an item that is
         // not a next action.
         if (auto st = s.OrganizeEngage(id, "desk"); !st) return st;
         return s.EngageFinish(id);
       },
       "history-retrospective"},
      {"reclassified as archive",
       [](Scenario& s, const std::string& id) { return s.ReclassifyArchive(id); },
       "history-archive"},
      {"organized in the archive",
       [](Scenario& s, const std::string& id) { return s.OrganizeArchive(id); }, "history-archive"},
      {"archived from the engage tab",
       [](Scenario& s, const std::string& id) {
         if (auto st = s.OrganizeEngage(id, "desk"); !st) return st;
         return s.EngageArchive(id);
       },
       "history-archive"},
  };
  // Every case captures a new item in the same scenario; earlier items stay, but GetReflectItem
  // looks up only the new identifier.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    auto id = s().Capture("an item");
    TARNWICK_ASSERT_OK(id);
    TARNWICK_ASSERT_OK(s().ClarifyEngage(*id));
    TARNWICK_ASSERT_OK(c.decide(s(), *id));
    auto item = s().model().GetReflectItem(*id);
    TARNWICK_ASSERT_OK(item);
    // Only Id and View are filled in the expected record, so every other field must keep its
    // default.
    EXPECT_EQ(*item, (ReflectItemDetailData{.Id = *id, .View = c.view}));
  }
}

TEST_F(ReflectActionsTest, ReflectItemStaysAfterTheItemIsTrashed) {
  auto id = s().Capture("old papers");
  TARNWICK_ASSERT_OK(id);
  TARNWICK_ASSERT_OK(s().ClarifyArchive(*id));
  auto missing = s().model().GetReflectItem(*id);  // clarified into the archive: no record
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrDataNotFound));

  // Organizing in the archive writes the record that the trash reclassification then leaves in
  // place, still naming the archive list.
  TARNWICK_ASSERT_OK(s().OrganizeArchive(*id));
  TARNWICK_ASSERT_OK(s().ReclassifyTrash(*id));
  auto item = s().model().GetReflectItem(*id);
  TARNWICK_ASSERT_OK(item);
  EXPECT_EQ(item->View, "history-archive");
}

// ----- Daily actions --------------------------------------------------------

TEST_F(ReflectActionsTest, FinishingFromEngageLeavesTheDailyTreeButKeepsTheDetail) {
  auto project = s().CreateProject("house");
  TARNWICK_ASSERT_OK(project);
  auto id = s().Capture("fix the door", "it squeaks");
  TARNWICK_ASSERT_OK(id);
  TARNWICK_ASSERT_OK(s().ClarifyEngage(*id, "buy oil"));
  auto organize = s().Prepare<OrganizeEngageItem>(*id);
  organize.ProjectId = *project;
  organize.Context = "Home";
  organize.Energy = "low";
  organize.Time = "quick";
  TARNWICK_ASSERT_OK(s().Send(organize));

  auto tree = DailyTree();
  // The group's identifier is the Context string itself, "Home", taken as it was sent.
  EXPECT_THAT(*tree.at("").ChildIds, ElementsAre("Home"));
  EXPECT_THAT(*tree.at("Home").ChildIds, ElementsAre(*id));
  EXPECT_EQ(tree.at(*id),
            (ReflectDailyActionItemNode{.Id = *id, .Title = "fix the door", .Context = "Home"}));
  // Version 2 counts the item's events from zero: capture 0, clarify 1, organize 2. Energy and
  // Time were sent but are absent here, so the daily detail leaves them empty.
  ReflectDailyActionItemDetailData organized{.Id = *id,
                                             .Outcome = "fix the door",
                                             .Description = "it squeaks",
                                             .Action = "buy oil",
                                             .ProjectId = *project,
                                             .Context = "Home",
                                             .Version = 2};
  auto detail = s().model().GetReflectDailyActionItem(*id);
  TARNWICK_ASSERT_OK(detail);
  EXPECT_EQ(*detail, organized);

  s().Advance(kHour);
  const Time finished_at = s().Now();
  TARNWICK_ASSERT_OK(s().EngageFinish(*id));

  tree = DailyTree();
  // Only the root is left: the Home group, now empty, is dropped along with the finished action.
  EXPECT_EQ(tree.size(), 1u);
  EXPECT_THAT(*tree.at("").ChildIds, IsEmpty());
  detail = s().model().GetReflectDailyActionItem(*id);
  TARNWICK_ASSERT_OK(detail);
  organized.Version = 3;  // rewritten by the finishing event
  EXPECT_EQ(*detail, organized);

  // A default Time as `since` keeps every finished item; FinishedAt is the instant after the
  // hour's advance.
  auto weekly = s().model().GetReflectWeeklyActionsList(Time());
  TARNWICK_ASSERT_OK(weekly);
  ASSERT_EQ(weekly->size(), 1u);
  EXPECT_EQ(weekly->front(),
            (ReflectWeeklyActionItemNode{
                .Id = *id, .Title = "fix the door", .Context = "Home", .FinishedAt = finished_at}));
  auto weekly_detail = s().model().GetReflectWeeklyActionItem(*id);
  TARNWICK_ASSERT_OK(weekly_detail);
  EXPECT_EQ(*weekly_detail, (ReflectWeeklyActionItemDetailData{.Id = *id,
                                                               .Outcome = "fix the door",
                                                               .Description = "it squeaks",
                                                               .Action = "buy oil",
                                                               .ProjectId = *project,
                                                               .Context = "Home",
                                                               .Version = 3}));
}

TEST_F(ReflectActionsTest, DailyContextsInByteOrderAndLooseActionsInNoGroup) {
  std::string agenda = Action("discuss budget", "agendas");
  std::string call_a = Action("call plumber", "Calls");
  std::string call_b = Action("call school", "Calls");
  std::string loose = Action("think it over", "");

  auto tree = DailyTree();
  // Byte order, not case-free: 'C' (0x43) sorts before 'a' (0x61), so "Calls" comes before
  // "agendas".
  EXPECT_THAT(*tree.at("").ChildIds, ElementsAre("Calls", "agendas"));
  EXPECT_TRUE(tree.at("Calls").IsBranch);
  EXPECT_EQ(tree.at("Calls").Title, "Calls");
  EXPECT_THAT(*tree.at("Calls").ChildIds, ElementsAre(call_a, call_b));
  EXPECT_THAT(*tree.at("agendas").ChildIds, ElementsAre(agenda));
  ASSERT_TRUE(tree.contains(loose));  // in the map, in no group
  EXPECT_EQ(tree.at(loose).Context, "");
  // Seven entries: the root, the two context groups and all four actions, the loose one included.
  EXPECT_EQ(tree.size(), 7u);
  // The walk reaches only actions listed by a group, so the loose one is missing; the order is
  // group order, then the order of each group's children.
  EXPECT_THAT(WalkLeaves(tree), ElementsAre(call_a, call_b, agenda));
}

TEST_F(ReflectActionsTest, AnItemDoneAtClarifyTimeIsNoDailyAction) {
  std::string done = FinishedAtClarify("return the book");
  // Only the root: an item done at clarify time never enters the daily tree.
  EXPECT_EQ(DailyTree().size(), 1u);
  EXPECT_FALSE(s().model().GetReflectDailyActionItem(done));
  // The weekly review has it, without a context.
  auto weekly = s().model().GetReflectWeeklyActionsList(Time());
  TARNWICK_ASSERT_OK(weekly);
  ASSERT_EQ(weekly->size(), 1u);
  EXPECT_EQ(weekly->front().Id, done);
  EXPECT_EQ(weekly->front().Context, "");
}

TEST_F(ReflectActionsTest, ReclassifyingBackToNextActionKeepsTheOldContext) {
  std::string id = Action("water plants", "Garden");
  // Reclassifying a next action as a next action again touches neither the tree entry nor the
  // detail.
  TARNWICK_ASSERT_OK(s().ReclassifyEngage(id));
  auto tree = DailyTree();
  EXPECT_THAT(*tree.at("Garden").ChildIds, ElementsAre(id));
  auto detail = s().model().GetReflectDailyActionItem(id);
  TARNWICK_ASSERT_OK(detail);
  EXPECT_EQ(detail->Version, 2);  // not rewritten
}

TEST_F(ReflectActionsTest, EveryOtherReclassificationTakesTheActionOutOfTheDailyReview) {
  using Reclassify = Status (Scenario::*)(std::string_view);
  const Reclassify reclassifies[] = {
      &Scenario::ReclassifyTrash,  &Scenario::ReclassifyMaybe,    &Scenario::ReclassifyArchive,
      &Scenario::ReclassifyFinish, &Scenario::ReclassifyDelegate, &Scenario::ReclassifyCalendar,
  };
  for (auto reclassify : reclassifies) {
    // A new action for each reclassification, so each starts in the daily tree before it is moved
    // out.
    std::string id = Action("moved", "desk");
    TARNWICK_ASSERT_OK((s().*reclassify)(id));
    EXPECT_FALSE(DailyTree().contains(id));
    auto detail = s().model().GetReflectDailyActionItem(id);
    ASSERT_FALSE(detail);
    EXPECT_TRUE(detail.error().Is(ErrDataNotFound));
  }
  // With all six actions moved out, every context group has emptied and only the root is left.
  EXPECT_EQ(DailyTree().size(), 1u);
}

// ----- Weekly actions -------------------------------------------------------

TEST_F(ReflectActionsTest, WeeklyListKeepsWhatWasDoneSinceNewestFirst) {
  const Time t0 = s().Now();
  std::string first = FinishedAtClarify("first");
  s().Advance(kHour);
  const Time t1 = s().Now();
  std::string second = Action("second", "desk");
  TARNWICK_ASSERT_OK(s().EngageArchive(second));
  s().Advance(kHour);
  std::string third = Action("third", "desk");
  TARNWICK_ASSERT_OK(s().ReclassifyFinish(third));
  std::string open = Action("still open", "desk");

  // Newest first: third was done an hour after t1, second at t1 and first at t0. Archiving from
  // the engage tab counts as done here.
  EXPECT_THAT(WeeklyIds(Time()), ElementsAre(third, second, first));
  // `since` is inclusive: first, done exactly at t0, is still listed.
  EXPECT_THAT(WeeklyIds(t0), ElementsAre(third, second, first));  // done exactly at `since`
  EXPECT_THAT(WeeklyIds(t1), ElementsAre(third, second));
  // One nanosecond after t1 already drops second, so the comparison is exact to the nanosecond.
  EXPECT_THAT(WeeklyIds(t1.Add(kNanosecond)), ElementsAre(third));
  EXPECT_THAT(WeeklyIds(s().Now().Add(kMinute)), IsEmpty());
  // An action still open is in no weekly record, so its detail lookup fails.
  EXPECT_FALSE(s().model().GetReflectWeeklyActionItem(open));
}

TEST_F(ReflectActionsTest, WeeklyListComparesInstantsAcrossZones) {
  // 10:00 at +02:00 is 08:00 UTC: earlier than 09:00 UTC.
  s().SetNow(At(2025, 3, 3, 10, 0, 120));
  std::string early = FinishedAtClarify("early");
  s().SetNow(At(2025, 3, 3, 9, 0));
  std::string late = FinishedAtClarify("late");
  // Late, at 09:00 UTC, comes first, though early's wall clock reads the later hour.
  EXPECT_THAT(WeeklyIds(Time()), ElementsAre(late, early));
  // A `since` of 08:30 UTC drops early, which was done at 08:00 UTC.
  EXPECT_THAT(WeeklyIds(At(2025, 3, 3, 8, 30)), ElementsAre(late));
  auto list = s().model().GetReflectWeeklyActionsList(Time());
  TARNWICK_ASSERT_OK(list);
  // The last entry is early, and the Time keeps the offset it was done with rather than being
  // turned to UTC.
  EXPECT_EQ(list->back().FinishedAt.Offset(), 2 * 3600);  // kept with its offset
}

TEST_F(ReflectActionsTest, WeeklyDetailFollowsTheEventThatDidIt) {
  auto project = s().CreateProject("garden");
  TARNWICK_ASSERT_OK(project);
  std::string clarified = FinishedAtClarify("done at once");
  auto reclassified = s().Capture("done later", "notes");
  TARNWICK_ASSERT_OK(reclassified);
  TARNWICK_ASSERT_OK(s().ClarifyMaybe(*reclassified));
  auto finish = s().Prepare<ReclassifyFinishItem>(*reclassified);
  finish.ProjectId = *project;
  TARNWICK_ASSERT_OK(s().Send(finish));

  auto a = s().model().GetReflectWeeklyActionItem(clarified);
  TARNWICK_ASSERT_OK(a);
  // Version 1: the clarify that finished it was the item's second event.
  EXPECT_EQ(*a, (ReflectWeeklyActionItemDetailData{
                    .Id = clarified, .Outcome = "done at once", .Version = 1}));
  auto b = s().model().GetReflectWeeklyActionItem(*reclassified);
  TARNWICK_ASSERT_OK(b);
  // Version 2 after capture, clarify as maybe and the finishing reclassification; the ProjectId
  // sent with that reclassification is carried into the detail.
  EXPECT_EQ(*b, (ReflectWeeklyActionItemDetailData{.Id = *reclassified,
                                                   .Outcome = "done later",
                                                   .Description = "notes",
                                                   .ProjectId = *project,
                                                   .Version = 2}));
  // No event fills the time estimate or the energy.
  EXPECT_EQ(b->Time, "");
  EXPECT_EQ(b->Energy, "");
}

TEST_F(ReflectActionsTest, WeeklyTreeStartsWithTheFixedUnassignedGroup) {
  auto empty = WeeklyTree();
  // Even with nothing done, the tree holds the root and the fixed Unassigned group.
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_THAT(*empty.at("").ChildIds, ElementsAre("76d45864-87f3-11ee-a584-73503e98a417"));
  EXPECT_EQ(empty.at("").Title, "Root");
  const auto& fixed = empty.at("76d45864-87f3-11ee-a584-73503e98a417");
  EXPECT_EQ(fixed.Title, "Unassigned");
  EXPECT_TRUE(fixed.IsBranch);
  EXPECT_THAT(*fixed.ChildIds, IsEmpty());

  std::string work = Action("report", "Work");
  TARNWICK_ASSERT_OK(s().EngageFinish(work));
  // Done at clarify time with no context, so it is filed under Unassigned.
  std::string loose = FinishedAtClarify("loose end");
  std::string home = Action("dishes", "Home");
  TARNWICK_ASSERT_OK(s().EngageFinish(home));
  std::string yard = Action("rake leaves", "Yard");
  TARNWICK_ASSERT_OK(s().EngageFinish(yard));

  auto tree = WeeklyTree();
  // Contexts in the order first met, after Unassigned: neither sorted up
  // nor down.
  EXPECT_THAT(*tree.at("").ChildIds,
              ElementsAre("76d45864-87f3-11ee-a584-73503e98a417", "Work", "Home", "Yard"));
  EXPECT_THAT(*tree.at("76d45864-87f3-11ee-a584-73503e98a417").ChildIds, ElementsAre(loose));
  EXPECT_THAT(*tree.at("Home").ChildIds, ElementsAre(home));
  // Unordered, since the walk's order is not what this test checks.
  EXPECT_THAT(WalkLeaves(tree), UnorderedElementsAre(work, loose, home, yard));
}

// ----- Damaged records ------------------------------------------------------

// Records no view writes, as an old or damaged database could hold them: a
// walk from the root must still end and reach each leaf once.
TEST_F(ReflectActionsTest, TreeWalksNeverLoopOverOddRecords) {
  std::string good = Action("good", "Home");
  TARNWICK_ASSERT_OK(s().EngageFinish(good));
  std::string kept = Action("kept", "Home");
  const std::string unassigned = "76d45864-87f3-11ee-a584-73503e98a417";
  struct Planted {
    const char* what;
    std::string key;
    Json record;
  };
  // Each record is planted in both the daily and the weekly bucket under the same key.
  const Planted planted[] = {
      {"empty identifier", "k1", {{"Id", ""}, {"Title", "x"}, {"Context", "Home"}}},
      {"context naming itself", "selfish", {{"Id", "selfish"}, {"Context", "selfish"}}},
      {"context naming another leaf", "k3", {{"Id", "k3"}, {"Context", kept}}},
      {"identifier of the fixed group", "k4", {{"Id", unassigned}, {"Context", ""}}},
      {"children in a stored leaf",
       "k5",
       {{"Id", "k5"}, {"Context", "Home"}, {"IsBranch", true}, {"ChildIds", {"k5", ""}}}},
      {"the same identifier twice", "k6", {{"Id", "k5"}, {"Context", "Home"}}},
  };
  for (const auto& p : planted) {
    Plant(s(), kReflectDailyActionItemTreeBucket, p.key, p.record);
    Plant(s(), kReflectWeeklyActionItemTreeBucket, p.key, p.record);
  }

  auto daily = DailyTree();
  // Daily: good was finished and left, so kept is the only real leaf. k5 is reached once although
  // two records carry it, and its stored children are not followed. Selfish and k3 name contexts
  // that become no group, so nothing reaches them.
  EXPECT_THAT(WalkLeaves(daily), UnorderedElementsAre(kept, "k5"));
  // None of the odd contexts becomes a group beside Home: not "selfish", not kept's identifier,
  // and not the empty one.
  EXPECT_THAT(*daily.at("").ChildIds, ElementsAre("Home"));
  EXPECT_TRUE(daily.contains("selfish"));  // in the map, in no group
  EXPECT_FALSE(daily.at("selfish").IsBranch);

  // `kept` is no leaf of the weekly tree, so there its identifier may name a
  // group.
  auto weekly = WeeklyTree();
  // Weekly: kept's identifier turns into a group holding k3, so k3 is reached along with good and
  // k5.
  EXPECT_THAT(WalkLeaves(weekly), UnorderedElementsAre(good, "k5", "k3"));
  EXPECT_EQ(weekly.at("").ChildIds->front(), unassigned);
  // The record carrying the fixed group's identifier neither replaces the group nor lists itself
  // inside it; the group stays empty.
  EXPECT_THAT(*weekly.at(unassigned).ChildIds, IsEmpty());
}

}  // namespace
}  // namespace tarnwick::views::testing
