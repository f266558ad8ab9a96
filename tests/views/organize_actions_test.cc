// The organize next-actions bucket: EngageItemOrganizeTreeView,
// EngageItemOrganizeDetailView, GetOrganizeActionsTree,
// GetOrganizeEngageItem and TimeToString.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "harness.h"
#include "organize_support.h"

namespace tarnwick::views::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// The Unassigned group's id as a std::string, for map lookups and ElementsAre.
const std::string kUnassigned(OrganizeActionsUnassignedNode.Id);

// Fixture for the next-actions tree. Its helpers make actions in two stages: clarified only, or
// clarified and then organized.
class OrganizeActionsTest : public OrganizeTest {
 protected:
  // Captures and clarifies a next action.
  std::string Clarified(std::string outcome) {
    // Every action gets the description "notes". The detail expectations below depend on this.
    std::string id = NewItem(std::move(outcome), "notes");
    EXPECT_TRUE(s().ClarifyEngage(id, "first step"));
    return id;
  }

  // A next action organized with `context`.
  std::string Organized(std::string outcome, std::string context, std::string time = "") {
    std::string id = Clarified(std::move(outcome));
    // Energy is always "low". `time` is stored as given, and the time-estimate test relies on that
    // raw text.
    auto organized = s().OrganizeEngage(id, std::move(context), "low", std::move(time));
    EXPECT_TRUE(organized) << organized.error().Message();
    return id;
  }

  Tree<OrganizeEngageItemNode> ActionsTree() { return Must(s().model().GetOrganizeActionsTree()); }
};

// Even with no actions, the tree holds exactly the root and Unassigned. Unassigned carries a
// present but empty child list, which marks it as a branch, unlike a leaf whose list is absent.
TEST_F(OrganizeActionsTest, WithoutActionsTheTreeHasTheRootAndUnassigned) {
  auto tree = ActionsTree();
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree.at("").Title, "Root");
  EXPECT_TRUE(tree.at("").IsBranch);
  EXPECT_THAT(ChildrenOf(tree, ""), ElementsAre(kUnassigned));
  EXPECT_EQ(tree.at(kUnassigned).Title, "Unassigned");
  EXPECT_TRUE(tree.at(kUnassigned).IsBranch);
  ASSERT_TRUE(tree.at(kUnassigned).ChildIds.has_value());
  EXPECT_THAT(*tree.at(kUnassigned).ChildIds, IsEmpty());
}

// Empty contexts and clarified-but-unorganized actions both go to Unassigned.
TEST_F(OrganizeActionsTest, GroupsByContextUnassignedFirstThenByteOrder) {
  std::string agendas = Organized("discuss the budget", "agendas");
  std::string calls = Organized("call the plumber", "Calls");
  std::string home = Organized("fix the shelf", "home");
  std::string none = Organized("think it over", "");
  std::string fresh = Clarified("just clarified");
  std::string more_calls = Organized("call the bank", "Calls");

  auto tree = ActionsTree();
  // Unassigned comes first. The other groups follow in byte order, so "Calls" precedes "agendas"
  // because 'C' sorts before 'a'.
  EXPECT_THAT(ChildrenOf(tree, ""), ElementsAre(kUnassigned, "Calls", "agendas", "home"));
  // Unassigned lists its leaves in creation order: the empty-context action, then the unorganized
  // one.
  EXPECT_THAT(ChildrenOf(tree, kUnassigned), ElementsAre(none, fresh));
  EXPECT_THAT(ChildrenOf(tree, "Calls"), ElementsAre(calls, more_calls));  // order of capture
  EXPECT_THAT(ChildrenOf(tree, "agendas"), ElementsAre(agendas));
  EXPECT_THAT(ChildrenOf(tree, "home"), ElementsAre(home));
  // 1 root + 4 context groups + 6 actions = 11 nodes.
  EXPECT_EQ(tree.size(), 1u + 4u + 6u);

  const OrganizeEngageItemNode& group = tree.at("Calls");
  EXPECT_EQ(group.Title, "Calls");
  EXPECT_TRUE(group.IsBranch);
  // A group carries its context only as its title. Its own Context field stays empty.
  EXPECT_EQ(group.Context, "");
  EXPECT_EQ(tree.at(calls),
            (OrganizeEngageItemNode{.Id = calls, .Title = "call the plumber", .Context = "Calls"}));
  EXPECT_EQ(tree.at(fresh), (OrganizeEngageItemNode{.Id = fresh, .Title = "just clarified"}));

  TreeWalk walk = WalkTree(tree);
  EXPECT_EQ(walk.fault, "");
  EXPECT_EQ(walk.leaves.size(), 6u);
}

TEST_F(OrganizeActionsTest, OrganizingMovesTheActionOutOfUnassigned) {
  const Time clarified_at = s().Now();
  std::string id = Clarified("water the plants");
  auto tree = ActionsTree();
  EXPECT_THAT(ChildrenOf(tree, kUnassigned), ElementsAre(id));
  // After clarification, the detail is at version 1, with ClarifiedAt set and no organize fields.
  EXPECT_EQ(Must(s().model().GetOrganizeEngageItem(id)),
            (OrganizeEngageItemDetailData{.Id = id,
                                          .Outcome = "water the plants",
                                          .Description = "notes",
                                          .Action = "first step",
                                          .ClarifiedAt = clarified_at,
                                          .Version = 1}));

  s().Advance(kHour);
  const Time organized_at = s().Now();
  // Prepare fills the command for the item, presumably its current version, and the test then sets
  // every organize field.
  auto organize = s().Prepare<OrganizeEngageItem>(id);
  organize.Context = "Home";
  organize.Energy = "low";
  organize.Time = "quick";
  organize.ProjectId = "Pabcdefghijklmnopqrstu";
  TARNWICK_ASSERT_OK(s().Send(organize));

  tree = ActionsTree();
  EXPECT_THAT(ChildrenOf(tree, ""), ElementsAre(kUnassigned, "Home"));
  EXPECT_THAT(ChildrenOf(tree, kUnassigned), IsEmpty());
  EXPECT_THAT(ChildrenOf(tree, "Home"), ElementsAre(id));
  // After organizing, the detail is at version 2, with OrganizedAt set, ClarifiedAt back to zero,
  // and the project id echoed as sent.
  EXPECT_EQ(Must(s().model().GetOrganizeEngageItem(id)),
            (OrganizeEngageItemDetailData{.Id = id,
                                          .Outcome = "water the plants",
                                          .Description = "notes",
                                          .Action = "first step",
                                          .ProjectId = "Pabcdefghijklmnopqrstu",
                                          .Context = "Home",
                                          .Energy = "low",
                                          .Time = "quick",
                                          .OrganizedAt = organized_at,
                                          .Version = 2}));  // ClarifiedAt zero
}

TEST_F(OrganizeActionsTest, ReclassifyingAnOrganizedActionEmptiesItsContext) {
  // Organized with the time estimate "2", reaching version 2.
  std::string id = Organized("sort the photos", "computer", "2");
  s().Advance(kHour);
  const Time reclassified_at = s().Now();
  auto reclassify = s().Prepare<ReclassifyEngageItem>(id);
  reclassify.ProjectId = "Pabcdefghijklmnopqrstu";
  TARNWICK_ASSERT_OK(s().Send(reclassify));

  auto tree = ActionsTree();
  EXPECT_THAT(ChildrenOf(tree, ""), ElementsAre(kUnassigned));
  EXPECT_THAT(ChildrenOf(tree, kUnassigned), ElementsAre(id));
  EXPECT_EQ(tree.at(id).Context, "");
  // Reclassifying produces version 3. Description and action are kept, while context, energy and
  // time are emptied, and ClarifiedAt becomes the reclassification time, which puts the leaf back
  // under Unassigned.
  EXPECT_EQ(Must(s().model().GetOrganizeEngageItem(id)),
            (OrganizeEngageItemDetailData{.Id = id,
                                          .Outcome = "sort the photos",
                                          .Description = "notes",
                                          .Action = "first step",
                                          .ProjectId = "Pabcdefghijklmnopqrstu",
                                          .ClarifiedAt = reclassified_at,
                                          .Version = 3}));
}

TEST_F(OrganizeActionsTest, LeavingTheBucketRemovesLeafAndDetail) {
  struct Case {
    const char* step;
    std::function<Status(Scenario&, const std::string&)> run;
  };
  // Eight ways to leave the next-actions bucket. Each runs on its own action in the shared
  // "office" context.
  const Case cases[] = {
      {"finish from engage", [](Scenario& s, const std::string& id) { return s.EngageFinish(id); }},
      {"archive from engage",
       [](Scenario& s, const std::string& id) { return s.EngageArchive(id); }},
      {"trash", [](Scenario& s, const std::string& id) { return s.ReclassifyTrash(id); }},
      {"maybe", [](Scenario& s, const std::string& id) { return s.ReclassifyMaybe(id); }},
      {"archive", [](Scenario& s, const std::string& id) { return s.ReclassifyArchive(id); }},
      {"finish", [](Scenario& s, const std::string& id) { return s.ReclassifyFinish(id); }},
      {"delegate", [](Scenario& s, const std::string& id) { return s.ReclassifyDelegate(id); }},
      {"calendar", [](Scenario& s, const std::string& id) { return s.ReclassifyCalendar(id); }},
  };
  // A sibling that stays in "office" shows that removing one leaf leaves the group and its other
  // leaves intact.
  std::string stays = Organized("stays", "office");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    std::string id = Organized(c.step, "office");
    TARNWICK_ASSERT_OK(c.run(s(), id));
    auto tree = ActionsTree();
    EXPECT_FALSE(tree.contains(id));
    EXPECT_THAT(ChildrenOf(tree, "office"), ElementsAre(stays));
    auto detail = s().model().GetOrganizeEngageItem(id);
    ASSERT_FALSE(detail);
    // The failed read names the missing id in its message.
    EXPECT_EQ(detail.error().Message(), "failed to find data: " + id);
  }
}

TEST_F(OrganizeActionsTest, TheDetailShowsTheTimeEstimateAsItsLabel) {
  struct Case {
    std::string stored;
    std::string label;
  };
  // Each stored estimate maps to a label. Named labels pass through unchanged, digits 1 to 5 map
  // in order, and four durations map to quick, short, moderate and long. Any other readable
  // duration becomes "extended". Empty, zero, unknown words, wrong case, a leading space and "6"
  // give "".
  const Case cases[] = {
      {"quick", "quick"},
      {"short", "short"},
      {"moderate", "moderate"},
      {"long", "long"},
      {"extended", "extended"},
      {"1", "quick"},
      {"2", "short"},
      {"3", "moderate"},
      {"4", "long"},
      {"5", "extended"},
      {"1 hour or more", "extended"},
      {"10 minutes", "quick"},
      {"30 minutes", "short"},
      {"45 minutes", "moderate"},
      {"1 hour", "long"},
      {"60m", "long"},
      {"5 minutes", "extended"},  // any other duration
      {"2 hours", "extended"},
      {"-10m", "extended"},
      {"", ""},
      {"0", ""},  // zero
      {"Quick", ""},
      {"soon", ""},  // unreadable
      {"6", ""},
      {" quick", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("stored \"" + c.stored + "\"");
    // The stored text goes into the outcome, so each case makes a distinct item.
    std::string id = Organized("estimate " + c.stored, "desk", c.stored);
    EXPECT_EQ(Must(s().model().GetOrganizeEngageItem(id)).Time, c.label);
    // The detail read and the free function give the same label.
    EXPECT_EQ(TimeToString(c.stored), c.label);
    // The stored record keeps its own text.
    OrganizeEngageItemDetailData stored;
    TARNWICK_ASSERT_OK(s().models().Get(kOrganizeEngageItemDetailBucket, id, stored));
    // The mapping happens only on read: the stored detail keeps the raw text.
    EXPECT_EQ(stored.Time, c.stored);
  }
}

// Groups and leaves share the map: a context equal to an action's
// identifier, or to the Unassigned group's, must not let a node list
// itself. Such a context gets a group of its own with the context as title.
TEST_F(OrganizeActionsTest, ContextsEqualToIdentifiersKeepTheTreeFinite) {
  std::string plain = Organized("plain", "errands");
  std::string target = Organized("target", "errands");
  // Its context equals the id of the action `target`.
  std::string points_at_other = Organized("points at another action", target);
  std::string points_at_self = Clarified("points at itself");
  // The context equals the action's own id.
  TARNWICK_ASSERT_OK(s().OrganizeEngage(points_at_self, points_at_self));
  std::string points_at_group = Organized("points at Unassigned", kUnassigned);
  // A context that merely starts with a prefix before target's id, kept as an ordinary group.
  std::string prefixed = Organized("literal prefix", "context:" + target);
  std::string unassigned = Clarified("no context");

  // With seven actions and five distinct contexts, the walk must end without a fault and reach
  // every action exactly once.
  auto tree = ActionsTree();
  TreeWalk walk = WalkTree(tree);
  ASSERT_EQ(walk.fault, "");
  EXPECT_THAT(walk.leaves,
              UnorderedElementsAreArray({plain, target, points_at_other, points_at_self,
                                         points_at_group, prefixed, unassigned}));
  // Every leaf is its stored record, reachable under a group whose title is
  // the leaf's context.
  std::vector<std::string> titles;
  const auto top = ChildrenOf(tree, "");
  ASSERT_FALSE(top.empty());
  // Unassigned stays first. The action whose context equals Unassigned's id goes to a separate
  // group titled with that id, not into Unassigned.
  EXPECT_EQ(top.front(), kUnassigned);
  EXPECT_THAT(ChildrenOf(tree, kUnassigned), ElementsAre(unassigned));
  for (const std::string& group_id : top) {
    const auto& group = tree.at(group_id);
    EXPECT_TRUE(group.IsBranch);
    if (group_id == kUnassigned) continue;
    titles.push_back(group.Title);
    for (const std::string& leaf_id : *group.ChildIds) {
      EXPECT_EQ(tree.at(leaf_id).Context, group.Title) << leaf_id;
      EXPECT_FALSE(tree.at(leaf_id).IsBranch);
    }
  }
  std::vector<std::string> sorted = titles;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(titles, sorted);  // byte order of the titles
  // The five groups are titled "errands", target's id, points_at_self's id, the Unassigned id, and
  // the prefixed text.
  EXPECT_EQ(titles.size(), 5u);
  EXPECT_EQ(tree.at(target).Title, "target");  // the leaf keeps its place
  // The "errands" group keeps its two actions in creation order.
  EXPECT_THAT(ChildrenOf(tree, "errands"), ElementsAre(plain, target));
  EXPECT_EQ(tree.at(kUnassigned).Title, "Unassigned");
}

TEST_F(OrganizeActionsTest, LeavesUnderReservedIdentifiersAreLeftOut) {
  std::string id = Organized("real action", "desk");
  for (std::string_view reserved : {std::string_view(""), OrganizeActionsUnassignedNode.Id}) {
    // The record whose id equals the root's is stored under the key "planted". The other is stored
    // under the Unassigned id itself.
    std::string key = reserved.empty() ? "planted" : std::string(reserved);
    TARNWICK_ASSERT_OK(s().models().Put(
        kOrganizeEngageItemTreeBucket, key,
        OrganizeEngageItemNode{.Id = std::string(reserved), .Title = "planted", .Context = ""}));
  }
  // Neither planted record shows up: the only leaf is the real action, the root keeps its title,
  // and Unassigned stays empty.
  auto tree = ActionsTree();
  TreeWalk walk = WalkTree(tree);
  EXPECT_EQ(walk.fault, "");
  EXPECT_THAT(walk.leaves, ElementsAre(id));
  EXPECT_EQ(tree.at("").Title, "Root");
  EXPECT_THAT(ChildrenOf(tree, kUnassigned), IsEmpty());
}

TEST_F(OrganizeActionsTest, RefusesEventsOutsideItsTables) {
  std::string id = Organized("keep me", "desk");
  // An event from the calendar bucket, aimed at an existing action's id with another outcome.
  CalendarItemOrganized planned;
  planned.Id = id;
  planned.Outcome = "secret";
  // Each of the two views refuses the event, and its error names the event type.
  for (int n : {27, 28}) {
    auto view = s().view(n);
    ASSERT_NE(view, nullptr);
    auto handled = view->Handle(planned);
    ASSERT_FALSE(handled);
    EXPECT_EQ(handled.error().Message(), "unable to handle event: CalendarItemOrganized");
  }
  // Neither the tree nor the detail changed: the action is still under "desk" and keeps its
  // context.
  EXPECT_THAT(ChildrenOf(ActionsTree(), "desk"), ElementsAre(id));
  EXPECT_EQ(Must(s().model().GetOrganizeEngageItem(id)).Context, "desk");
}

}  // namespace
}  // namespace tarnwick::views::testing
