// The organize archive bucket: ArchiveItemOrganizeTreeView,
// ArchiveItemOrganizeDetailView, GetOrganizeArchiveTree and
// GetOrganizeArchiveItem.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/error.h"
#include "harness.h"
#include "organize_support.h"

namespace tarnwick::views::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Group identifiers held as std::string, so they can be compared with the child lists and used as
// keys in tree.at.
const std::string kUnarchived(OrganizeArchiveUnarchivedNode.Id);
const std::string kArchived(OrganizeArchiveArchivedNode.Id);

// ArchiveTree reads the whole tree again on every call. A tree taken before a send must therefore
// be fetched anew to see that send's effect, as each test does after each step.
class OrganizeArchiveTest : public OrganizeTest {
 protected:
  Tree<OrganizeArchiveItemNode> ArchiveTree() { return Must(s().model().GetOrganizeArchiveTree()); }
};

// An empty archive still yields three nodes: the root under the empty key, then both groups in the
// order Unarchived, Archived. Each group is a branch whose ChildIds is present but empty, which
// tells an empty group apart from a node with no child list at all.
TEST_F(OrganizeArchiveTest, WithoutItemsTheTreeHasTheRootAndTwoEmptyGroups) {
  auto tree = ArchiveTree();
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree.at("").Title, "Root");
  EXPECT_TRUE(tree.at("").IsBranch);
  EXPECT_THAT(ChildrenOf(tree, ""), ElementsAre(kUnarchived, kArchived));
  EXPECT_EQ(tree.at(kUnarchived).Title, "Unarchived");
  EXPECT_EQ(tree.at(kArchived).Title, "Archived");
  for (const std::string& group : {kUnarchived, kArchived}) {
    EXPECT_TRUE(tree.at(group).IsBranch);
    ASSERT_TRUE(tree.at(group).ChildIds.has_value());
    EXPECT_THAT(*tree.at(group).ChildIds, IsEmpty());
  }
}

// One item goes from clarified to saved, to another bucket and back. The detail's Version climbs
// from 1 to 2 with each accepted event, and the leaf moves between the two groups.
TEST_F(OrganizeArchiveTest, SavingMovesTheItemToArchivedAndMovingBackUnarchivesIt) {
  std::string waiting = NewItem("old tax papers");
  TARNWICK_ASSERT_OK(s().ClarifyArchive(waiting));
  std::string id = NewItem("lease contract", "signed copy");
  auto clarify = s().Prepare<ClarifyArchiveItem>(id);
  clarify.Action = "scan it";
  TARNWICK_ASSERT_OK(s().Send(clarify));

  auto tree = ArchiveTree();
  // Both clarified items start in Unarchived, the earlier-created one first. Nothing is in
  // Archived until an organize event arrives.
  EXPECT_THAT(ChildrenOf(tree, kUnarchived), ElementsAre(waiting, id));
  EXPECT_THAT(ChildrenOf(tree, kArchived), IsEmpty());
  EXPECT_EQ(Must(s().model().GetOrganizeArchiveItem(id)),
            (OrganizeArchiveItemDetailData{.Id = id,
                                           .Outcome = "lease contract",
                                           .Description = "signed copy",
                                           .Action = "scan it",
                                           .Version = 1}));

  // Moving the clock an hour first makes the organize time differ from the clarify time. The
  // leaf's OrganizedAt is expected to equal this captured Now, which proves the time came from the
  // organize step.
  s().Advance(kHour);
  const Time organized_at = s().Now();
  auto organize = s().Prepare<OrganizeArchiveItem>(id);
  organize.ProjectId = "Pabcdefghijklmnopqrstu";
  TARNWICK_ASSERT_OK(s().Send(organize));
  tree = ArchiveTree();
  EXPECT_THAT(ChildrenOf(tree, kUnarchived), ElementsAre(waiting));
  EXPECT_THAT(ChildrenOf(tree, kArchived), ElementsAre(id));
  // The leaf holds only Id, a Title taken from the outcome, and OrganizedAt; every other field
  // stays at its default.
  EXPECT_EQ(tree.at(id), (OrganizeArchiveItemNode{
                             .Id = id, .Title = "lease contract", .OrganizedAt = organized_at}));
  // The detail takes the project from the event and never an organize time.
  EXPECT_EQ(Must(s().model().GetOrganizeArchiveItem(id)),
            (OrganizeArchiveItemDetailData{.Id = id,
                                           .Outcome = "lease contract",
                                           .Description = "signed copy",
                                           .Action = "scan it",
                                           .ProjectId = "Pabcdefghijklmnopqrstu",
                                           .Version = 2}));

  // Reclassifying as delegate drops the leaf altogether. Reclassifying back as archive puts the
  // item in Unarchived with a zero OrganizedAt, so the earlier save is not carried over.
  TARNWICK_ASSERT_OK(s().ReclassifyDelegate(id));
  EXPECT_FALSE(ArchiveTree().contains(id));
  TARNWICK_ASSERT_OK(s().ReclassifyArchive(id));
  tree = ArchiveTree();
  EXPECT_THAT(ChildrenOf(tree, kUnarchived), ElementsAre(waiting, id));
  EXPECT_THAT(ChildrenOf(tree, kArchived), IsEmpty());
  EXPECT_TRUE(tree.at(id).OrganizedAt.IsZero());
}

// The group follows the organize time, not the event kind: an organize event sent with the zero
// Time leaves the item in Unarchived.
TEST_F(OrganizeArchiveTest, AnItemSavedWithoutATimeStaysUnarchived) {
  std::string id = NewItem("receipts");
  TARNWICK_ASSERT_OK(s().ClarifyArchive(id));
  auto organize = s().Prepare<OrganizeArchiveItem>(id);
  organize.OrganizedAt = Time();
  TARNWICK_ASSERT_OK(s().Send(organize));
  EXPECT_THAT(ChildrenOf(ArchiveTree(), kUnarchived), ElementsAre(id));
}

// An item archived from engage keeps in its archive detail the project, context and action it
// gathered there. An item clarified straight into the archive has both project and context empty.
// The engaged item's OrganizedAt stays zero, so it is listed under Unarchived.
TEST_F(OrganizeArchiveTest, ArchivedFromEngageKeepsProjectAndContext) {
  std::string clarified = NewItem("manual of the old printer");
  TARNWICK_ASSERT_OK(s().ClarifyArchive(clarified));

  std::string engaged = NewItem("call the insurer");
  TARNWICK_ASSERT_OK(s().ClarifyEngage(engaged, "dial"));
  auto organize = s().Prepare<OrganizeEngageItem>(engaged);
  organize.Context = "Calls";
  organize.ProjectId = "Pabcdefghijklmnopqrstu";
  TARNWICK_ASSERT_OK(s().Send(organize));
  TARNWICK_ASSERT_OK(s().EngageArchive(engaged));

  auto detail = Must(s().model().GetOrganizeArchiveItem(engaged));
  EXPECT_EQ(detail.ProjectId, "Pabcdefghijklmnopqrstu");
  EXPECT_EQ(detail.Context, "Calls");
  EXPECT_EQ(detail.Action, "dial");
  EXPECT_TRUE(detail.OrganizedAt.IsZero());
  // The detail's Version is expected to match the item's current version after all the engage
  // steps, rather than restart at 1.
  EXPECT_EQ(detail.Version, s().VersionOf(engaged));
  auto plain = Must(s().model().GetOrganizeArchiveItem(clarified));
  EXPECT_EQ(plain.ProjectId, "");
  EXPECT_EQ(plain.Context, "");

  auto tree = ArchiveTree();
  EXPECT_THAT(ChildrenOf(tree, kUnarchived), ElementsAre(clarified, engaged));
  EXPECT_EQ(tree.at(engaged).Context, "");  // the leaf never carries a context
}

// For each other bucket, an item that was clarified and saved into the archive loses both its tree
// leaf and its detail on reclassification. Reading the detail then fails with the not-found
// message naming the id.
TEST_F(OrganizeArchiveTest, ReclassifyingIntoAnotherBucketRemovesBothRecords) {
  struct Case {
    const char* step;
    // std::function gives the table's lambdas one common type, so they fit in one array.
    std::function<Status(Scenario&, const std::string&)> run;
  };
  const Case cases[] = {
      {"trash", [](Scenario& s, const std::string& id) { return s.ReclassifyTrash(id); }},
      {"maybe", [](Scenario& s, const std::string& id) { return s.ReclassifyMaybe(id); }},
      {"finish", [](Scenario& s, const std::string& id) { return s.ReclassifyFinish(id); }},
      {"delegate", [](Scenario& s, const std::string& id) { return s.ReclassifyDelegate(id); }},
      {"calendar", [](Scenario& s, const std::string& id) { return s.ReclassifyCalendar(id); }},
      {"engage", [](Scenario& s, const std::string& id) { return s.ReclassifyEngage(id); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    // Each case uses a fresh item. The check that Archived is empty then also shows that no
    // earlier case left a leaf behind.
    std::string id = NewItem(c.step);
    TARNWICK_ASSERT_OK(s().ClarifyArchive(id));
    TARNWICK_ASSERT_OK(s().OrganizeArchive(id));
    TARNWICK_ASSERT_OK(c.run(s(), id));
    auto tree = ArchiveTree();
    EXPECT_FALSE(tree.contains(id));
    EXPECT_THAT(ChildrenOf(tree, kArchived), IsEmpty());
    auto detail = s().model().GetOrganizeArchiveItem(id);
    ASSERT_FALSE(detail);
    EXPECT_EQ(detail.error().Message(), "failed to find data: " + id);
  }
}

// Reclassifying an item that never had archive records still succeeds. The archive tree keeps only
// its three fixed nodes, and the organize list shows the item under waiting.
TEST_F(OrganizeArchiveTest, ReclassifyingAnItemThatWasNeverArchivedSucceeds) {
  std::string id = NewItem("ask Tom for the keys");
  TARNWICK_ASSERT_OK(s().ClarifyEngage(id));
  TARNWICK_ASSERT_OK(s().ReclassifyDelegate(id));
  EXPECT_EQ(ArchiveTree().size(), 3u);
  EXPECT_EQ(ListedBucket(id), "waiting");
}

// Records are planted straight into the tree bucket: one with an empty Id and one under the
// Unarchived group's identifier. The tree leaves both out, so the walk finds no fault, the only
// leaf is the real item, and the Unarchived group does not list itself.
TEST_F(OrganizeArchiveTest, LeavesUnderReservedIdentifiersAreLeftOut) {
  std::string id = NewItem("real item");
  TARNWICK_ASSERT_OK(s().ClarifyArchive(id));
  for (std::string_view reserved : {std::string_view(""), OrganizeArchiveUnarchivedNode.Id}) {
    // An empty reserved Id is stored under the key "planted" while its Id field stays empty; the
    // group's identifier serves as both key and Id.
    std::string key = reserved.empty() ? "planted" : std::string(reserved);
    TARNWICK_ASSERT_OK(s().models().Put(kOrganizeArchiveItemTreeBucket, key,
                                        OrganizeArchiveItemNode{.Id = std::string(reserved)}));
  }
  auto tree = ArchiveTree();
  TreeWalk walk = WalkTree(tree);
  EXPECT_EQ(walk.fault, "");
  EXPECT_THAT(walk.leaves, ElementsAre(id));
  EXPECT_THAT(ChildrenOf(tree, kUnarchived), ElementsAre(id));
}

// Views 9 and 10 each refuse FinishItemEngaged with a message naming only the event type. The
// refusal leaves the clarified item's leaf and detail in place.
TEST_F(OrganizeArchiveTest, RefusesEventsOutsideItsTables) {
  std::string id = NewItem("keep this");
  TARNWICK_ASSERT_OK(s().ClarifyArchive(id));
  FinishItemEngaged finished;
  finished.Id = id;
  finished.Outcome = "secret";
  for (int n : {9, 10}) {
    auto handled = s().view(n)->Handle(finished);
    ASSERT_FALSE(handled);
    EXPECT_EQ(handled.error().Message(), "unable to handle event: FinishItemEngaged");
  }
  EXPECT_THAT(ChildrenOf(ArchiveTree(), kUnarchived), ElementsAre(id));
  TARNWICK_ASSERT_OK(s().model().GetOrganizeArchiveItem(id));
}

}  // namespace
}  // namespace tarnwick::views::testing
