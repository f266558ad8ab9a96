// The engage tab: EngageItemTreeView, EngageItemDetailView, GetEngageTree
// and GetEngageItem.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "harness.h"
#include "tree_walk.h"

namespace tarnwick::views::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Adds a helper that takes one item through capture, clarifying as a next action with the action
// "first step", and organizing with a context, energy and time. EngageTree unwraps the read
// model's tree.
class EngageTest : public ScenarioTest {
 protected:
  // Captures, clarifies and organizes one next action.
  std::string Action(std::string outcome, std::string context, std::string energy = "",
                     std::string time = "") {
    auto id = s().Capture(std::move(outcome));
    EXPECT_TRUE(id) << id.error().Message();
    // The later steps need the identifier, so a failed capture stops here.
    if (!id) return "";
    auto clarified = s().ClarifyEngage(*id, "first step");
    EXPECT_TRUE(clarified) << clarified.error().Message();
    auto organized =
        s().OrganizeEngage(*id, std::move(context), std::move(energy), std::move(time));
    EXPECT_TRUE(organized) << organized.error().Message();
    // The identifier is returned even if clarify or organize failed. Those failures have already
    // been recorded by the EXPECT_TRUE checks.
    return *id;
  }

  Tree<EngageItemNode> EngageTree() { return Must(s().model().GetEngageTree()); }
};

TEST_F(EngageTest, GroupsByContextInCaseInsensitiveOrder) {
  std::string errand = Action("buy stamps", "errands", "low", "quick");
  std::string call_a = Action("call mum", "Calls", "very high", "45 minutes");
  std::string home = Action("fix the tap", "home", "high", "two hours");
  std::string call_b = Action("call the bank", "Calls");

  Tree<EngageItemNode> tree = EngageTree();
  // Four actions in three contexts give 8 nodes: the root, 3 groups and 4 leaves.
  ASSERT_EQ(tree.size(), 8u);
  const EngageItemNode& root = tree.at("");
  EXPECT_EQ(root.Title, "Root");
  EXPECT_FALSE(root.IsContext);
  // Groups appear in the expected case-insensitive order.
  EXPECT_THAT(*root.ChildIds, ElementsAre("Calls", "errands", "home"));

  const EngageItemNode& calls = tree.at("Calls");
  EXPECT_EQ(calls.Title, "Calls");
  EXPECT_TRUE(calls.IsContext);
  // Group nodes carry no context of their own. The group's name is its identifier and title.
  EXPECT_EQ(calls.Context, "");
  EXPECT_THAT(*calls.ChildIds, ElementsAre(call_a, call_b));  // creation order
  EXPECT_THAT(*tree.at("errands").ChildIds, ElementsAre(errand));

  const EngageItemNode& leaf = tree.at(call_a);
  EXPECT_EQ(leaf.Title, "call mum");
  EXPECT_EQ(leaf.Context, "Calls");
  EXPECT_FALSE(leaf.IsContext);
  // A leaf has no child list at all, whereas the root and the groups hold one, even when it is
  // empty.
  EXPECT_FALSE(leaf.ChildIds.has_value());
  EXPECT_EQ(leaf.Energy, "very high");
  EXPECT_EQ(leaf.Time, "45 minutes");
  // The tree ranks the energy and time texts. "very high" ranks 5 and "45 minutes" ranks 3.
  EXPECT_EQ(leaf.EnergyNum, 5);
  EXPECT_EQ(leaf.TimeNum, 3);
  EXPECT_EQ(tree.at(errand).EnergyNum, 2);
  EXPECT_EQ(tree.at(errand).TimeNum, 1);
  EXPECT_EQ(tree.at(home).EnergyNum, 4);
  // "two hours" is not a known time text, so it ranks 0. An empty energy ranks 0 as well.
  EXPECT_EQ(tree.at(home).TimeNum, 0);  // a text outside the table
  EXPECT_EQ(tree.at(call_b).EnergyNum, 0);
}

TEST_F(EngageTest, ContextsDifferingInCaseAreTwoGroups) {
  Action("water plants", "Home");
  Action("hoover", "home");
  Tree<EngageItemNode> tree = EngageTree();
  // "Home" and "home" are distinct groups. Their relative order is not checked because they tie
  // when compared without case.
  EXPECT_THAT(*tree.at("").ChildIds, ::testing::UnorderedElementsAre("Home", "home"));
  EXPECT_EQ(tree.at("Home").ChildIds->size(), 1u);
  EXPECT_EQ(tree.at("home").ChildIds->size(), 1u);
}

TEST_F(EngageTest, AnActionWithoutContextIsInTheMapButInNoGroup) {
  std::string loose = Action("think", "");
  std::string placed = Action("write", "desk");
  Tree<EngageItemNode> tree = EngageTree();
  ASSERT_TRUE(tree.contains(loose));
  EXPECT_THAT(*tree.at("").ChildIds, ElementsAre("desk"));
  EXPECT_THAT(*tree.at("desk").ChildIds, ElementsAre(placed));
  // 4 nodes: the root, the "desk" group and both leaves. The leaf without a context is reachable
  // only by its identifier.
  EXPECT_EQ(tree.size(), 4u);
}

TEST_F(EngageTest, NoActionsGiveTheRootAlone) {
  Tree<EngageItemNode> tree = EngageTree();
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree.at("").Title, "Root");
  // With no actions the root still has a child list, only an empty one.
  EXPECT_THAT(*tree.at("").ChildIds, IsEmpty());
}

// Records no event writes, but a damaged or foreign file may hold: a context
// equal to an action's identifier, and a leaf stored as a group listing
// itself. The screens walk the tree from the root; the walk must end.
TEST_F(EngageTest, StrangeRecordsNeverMakeTheTreeLoop) {
  std::string calls = Action("Call Bob", "calls");
  std::string self = Action("Self", "placeholder");
  // A leaf whose context equals its own identifier, so a group built from it would contain the
  // leaf itself.
  EngageItemNode own_context{.Id = self, .Title = "Self", .Context = self};
  TARNWICK_ASSERT_OK(s().models().Put(kEngageItemTreeBucket, self, own_context));
  // A record stored as a group that lists itself and a real leaf as children.
  EngageItemNode looped{.Id = "F-looped", .Title = "Looped", .IsContext = true, .Context = "calls"};
  looped.ChildIds = std::vector<std::string>{"F-looped", calls};
  TARNWICK_ASSERT_OK(s().models().Put(kEngageItemTreeBucket, looped.Id, looped));

  auto tree = s().model().GetEngageTree();
  TARNWICK_ASSERT_OK(tree);
  TreeWalk walk = WalkTree(*tree);
  // WalkTree starts at the root. An empty fault means the walk ended without finding a cycle or
  // other fault.
  EXPECT_EQ(walk.fault, "");
  // The stored group flag and child list of a leaf are not trusted.
  ASSERT_TRUE(tree->contains("F-looped"));
  // On reading, the record is treated as a leaf: its stored IsContext flag and ChildIds are
  // ignored.
  EXPECT_FALSE(tree->at("F-looped").IsContext);
  EXPECT_FALSE(tree->at("F-looped").ChildIds.has_value());
}

TEST_F(EngageTest, TheStoredLeafHasNoRanks) {
  std::string id = Action("stored", "desk", "very low", "extended");
  auto json = s().models().GetJson(kEngageItemTreeBucket, id);
  TARNWICK_ASSERT_OK(json);
  std::vector<std::string> keys;
  for (auto it = json->begin(); it != json->end(); ++it) keys.push_back(it.key());
  // The stored leaf holds exactly these fields in this order, with no EnergyNum or TimeNum.
  EXPECT_THAT(keys,
              ElementsAre("Id", "Title", "IsContext", "Context", "ChildIds", "Energy", "Time"));
  EXPECT_TRUE((*json)["ChildIds"].is_null());
  EngageItemNode leaf;
  TARNWICK_ASSERT_OK(s().models().Get(kEngageItemTreeBucket, id, leaf));
  // Reading the raw record gives zero ranks. The ranks seen in the first test are computed by
  // GetEngageTree, not stored.
  EXPECT_EQ(leaf.EnergyNum, 0);
  EXPECT_EQ(leaf.TimeNum, 0);
}

TEST_F(EngageTest, DetailCarriesTheOrganizedTextsAndVersion) {
  auto project = s().CreateProject("garden");
  TARNWICK_ASSERT_OK(project);
  auto id = s().Capture("plant tulips", "by the gate");
  TARNWICK_ASSERT_OK(id);
  TARNWICK_ASSERT_OK(s().ClarifyEngage(*id, "buy bulbs"));
  // The clock moves before organizing, so OrganizedAt, which Prepare fills from the clock, differs
  // from the capture time.
  s().Advance(kHour);
  auto organize = s().Prepare<OrganizeEngageItem>(*id);
  organize.ProjectId = *project;
  organize.Context = "garden centre";
  TARNWICK_ASSERT_OK(s().Send(organize));

  auto detail = s().model().GetEngageItem(*id);
  TARNWICK_ASSERT_OK(detail);
  EXPECT_EQ(*detail, (EngageItemDetailData{.Id = *id,
                                           .Outcome = "plant tulips",
                                           .Description = "by the gate",
                                           .Action = "buy bulbs",
                                           .ProjectId = *project,
                                           .Context = "garden centre",
                                           .OrganizedAt = s().Now(),
                                           .Version = 2}));

  // Organizing again replaces both records whole.
  TARNWICK_ASSERT_OK(s().OrganizeEngage(*id, "shed"));
  detail = s().model().GetEngageItem(*id);
  TARNWICK_ASSERT_OK(detail);
  EXPECT_EQ(detail->Context, "shed");
  EXPECT_EQ(detail->ProjectId, "");
  // Version 3: the fourth event for this item.
  EXPECT_EQ(detail->Version, 3);
  Tree<EngageItemNode> tree = EngageTree();
  // The "garden centre" group is gone because no leaf is left in it.
  EXPECT_THAT(*tree.at("").ChildIds, ElementsAre("shed"));
}

TEST_F(EngageTest, LeavingTheEngageTabRemovesLeafAndDetail) {
  std::string reclassified = Action("reclassified", "desk");
  std::string archived = Action("archived", "desk");
  std::string finished = Action("finished", "desk");
  std::string staying = Action("staying", "desk");
  TARNWICK_ASSERT_OK(s().ReclassifyEngage(reclassified));
  TARNWICK_ASSERT_OK(s().EngageArchive(archived));
  TARNWICK_ASSERT_OK(s().EngageFinish(finished));

  Tree<EngageItemNode> tree = EngageTree();
  EXPECT_THAT(*tree.at("desk").ChildIds, ElementsAre(staying));
  // 3 nodes: the root, "desk" and the one remaining action.
  EXPECT_EQ(tree.size(), 3u);
  for (const auto& id : {reclassified, archived, finished}) {
    auto detail = s().model().GetEngageItem(id);
    ASSERT_FALSE(detail);
    EXPECT_TRUE(detail.error().Is(ErrDataNotFound));
  }

  // Organized again, the reclassified action comes back.
  TARNWICK_ASSERT_OK(s().OrganizeEngage(reclassified, "desk"));
  tree = EngageTree();
  // The re-organized action comes back ahead of `staying`, which matches creation order.
  EXPECT_THAT(*tree.at("desk").ChildIds, ElementsAre(reclassified, staying));
}

TEST_F(EngageTest, EveryReclassifyTakesTheActionOut) {
  using Reclassify = Status (Scenario::*)(std::string_view);
  // Member pointers to the seven reclassify helpers, each called on a freshly organized action.
  const Reclassify reclassifies[] = {
      &Scenario::ReclassifyTrash,  &Scenario::ReclassifyMaybe,    &Scenario::ReclassifyArchive,
      &Scenario::ReclassifyFinish, &Scenario::ReclassifyDelegate, &Scenario::ReclassifyCalendar,
      &Scenario::ReclassifyEngage,
  };
  for (auto reclassify : reclassifies) {
    std::string id = Action("moved", "desk");
    TARNWICK_ASSERT_OK((s().*reclassify)(id));
    Tree<EngageItemNode> tree = EngageTree();
    EXPECT_FALSE(tree.contains(id));
    // A failed lookup converts to false. The error kind is checked in the test above.
    EXPECT_FALSE(s().model().GetEngageItem(id));
  }
}

}  // namespace
}  // namespace tarnwick::views::testing
