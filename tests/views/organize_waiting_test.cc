// The organize waiting-for bucket: DelegateItemOrganizeTreeView,
// DelegateItemOrganizeDetailView, GetOrganizeDelegateTree and
// GetOrganizeDelegateItem.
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

// The two group ids come from the view's own node constants, so the expectations follow them.
const std::string kUnorganized(OrganizeWaitingUnorganizedNode.Id);
const std::string kArranged(OrganizeWaitingArrangedNode.Id);

class OrganizeWaitingTest : public OrganizeTest {
 protected:
  // Captures an item with the fixed description "what was agreed" and clarifies it as delegated,
  // which leaves it under Unorganized until an organize command gives it a contact.
  std::string Delegated(std::string outcome) {
    std::string id = NewItem(std::move(outcome), "what was agreed");
    EXPECT_TRUE(s().ClarifyDelegate(id));
    return id;
  }

  Tree<OrganizeDelegateItemNode> WaitingTree() {
    return Must(s().model().GetOrganizeDelegateTree());
  }
};

TEST_F(OrganizeWaitingTest, WithoutItemsTheTreeHasTheRootAndTwoEmptyGroups) {
  auto tree = WaitingTree();
  // Three nodes: the root keyed by the empty string and the two groups, with no leaves.
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree.at("").Title, "Root");
  EXPECT_TRUE(tree.at("").IsBranch);
  EXPECT_THAT(ChildrenOf(tree, ""), ElementsAre(kUnorganized, kArranged));
  EXPECT_EQ(tree.at(kUnorganized).Title, "Unorganized");
  EXPECT_EQ(tree.at(kArranged).Title, "Arranged");
  for (const std::string& group : {kUnorganized, kArranged}) {
    EXPECT_TRUE(tree.at(group).IsBranch);
    // An empty group still carries a child list, present but empty, so a screen can tell it from a
    // leaf.
    ASSERT_TRUE(tree.at(group).ChildIds.has_value());
    EXPECT_THAT(*tree.at(group).ChildIds, IsEmpty());
  }
}

TEST_F(OrganizeWaitingTest, ArrangedWithAContactAndThenReclassified) {
  std::string other = Delegated("quote for the roof");
  std::string id = Delegated("report from Ann");
  auto tree = WaitingTree();
  // Both items wait unorganized, the earlier delegated one first.
  EXPECT_THAT(ChildrenOf(tree, kUnorganized), ElementsAre(other, id));
  // An unorganized leaf holds only id and title; contact and organize time stay at their defaults
  // until it is arranged.
  EXPECT_EQ(tree.at(id), (OrganizeDelegateItemNode{.Id = id, .Title = "report from Ann"}));
  EXPECT_EQ(
      Must(s().model().GetOrganizeDelegateItem(id)),
      (OrganizeDelegateItemDetailData{
          .Id = id, .Outcome = "report from Ann", .Description = "what was agreed", .Version = 1}));

  // An hour later, so OrganizedAt is distinct from the delegation time.
  s().Advance(kHour);
  const Time arranged_at = s().Now();
  auto organize = s().Prepare<OrganizeDelegateItem>(id);
  organize.Contact = "Ann";
  // The project id reaches the detail record but not the tree node, as the expected node below
  // shows.
  organize.ProjectId = "Pabcdefghijklmnopqrstu";
  TARNWICK_ASSERT_OK(s().Send(organize));
  tree = WaitingTree();
  EXPECT_THAT(ChildrenOf(tree, kUnorganized), ElementsAre(other));
  EXPECT_THAT(ChildrenOf(tree, kArranged), ElementsAre(id));
  EXPECT_EQ(
      tree.at(id),
      (OrganizeDelegateItemNode{
          .Id = id, .Title = "report from Ann", .Contact = "Ann", .OrganizedAt = arranged_at}));
  // Version follows the item's events: 1 after clarify, 2 after this organize, 3 after the
  // reclassify below.
  EXPECT_EQ(Must(s().model().GetOrganizeDelegateItem(id)),
            (OrganizeDelegateItemDetailData{.Id = id,
                                            .Outcome = "report from Ann",
                                            .Description = "what was agreed",
                                            .ProjectId = "Pabcdefghijklmnopqrstu",
                                            .Contact = "Ann",
                                            .OrganizedAt = arranged_at,
                                            .Version = 2}));

  // Reclassified into waiting-for again: unorganized, contact gone.
  auto again = s().Prepare<ReclassifyDelegateItem>(id);
  again.ProjectId = "Pabcdefghijklmnopqrstu";
  // Reclassifying keeps the project id but clears contact and OrganizedAt, so the item falls back
  // under Unorganized.
  TARNWICK_ASSERT_OK(s().Send(again));
  tree = WaitingTree();
  EXPECT_THAT(ChildrenOf(tree, kUnorganized), ElementsAre(other, id));
  EXPECT_THAT(ChildrenOf(tree, kArranged), IsEmpty());
  EXPECT_EQ(Must(s().model().GetOrganizeDelegateItem(id)),
            (OrganizeDelegateItemDetailData{.Id = id,
                                            .Outcome = "report from Ann",
                                            .Description = "what was agreed",
                                            .ProjectId = "Pabcdefghijklmnopqrstu",
                                            .Version = 3}));

  // Reclassified as a next action: out of both buckets.
  TARNWICK_ASSERT_OK(s().OrganizeDelegate(id, "Ann"));
  // The item is arranged again first, so this reclassify has to take it out of the Arranged group
  // and not only out of Unorganized.
  TARNWICK_ASSERT_OK(s().ReclassifyEngage(id));
  tree = WaitingTree();
  EXPECT_FALSE(tree.contains(id));
  EXPECT_THAT(ChildrenOf(tree, kArranged), IsEmpty());
  // The detail record is gone as well, while the organize list now files the item under action.
  EXPECT_TRUE(s().model().GetOrganizeDelegateItem(id).error().Is(ErrDataNotFound));
  EXPECT_EQ(ListedBucket(id), "action");
}

TEST_F(OrganizeWaitingTest, FinishingOrReclassifyingElsewhereRemovesBothRecords) {
  struct Case {
    const char* step;
    std::function<Status(Scenario&, const std::string&)> run;
  };
  const Case cases[] = {
      {"finish from the weekly review",
       [](Scenario& s, const std::string& id) { return s.EngageFinish(id); }},
      {"trash", [](Scenario& s, const std::string& id) { return s.ReclassifyTrash(id); }},
      {"maybe", [](Scenario& s, const std::string& id) { return s.ReclassifyMaybe(id); }},
      {"archive", [](Scenario& s, const std::string& id) { return s.ReclassifyArchive(id); }},
      {"finish", [](Scenario& s, const std::string& id) { return s.ReclassifyFinish(id); }},
      {"calendar", [](Scenario& s, const std::string& id) { return s.ReclassifyCalendar(id); }},
      {"engage", [](Scenario& s, const std::string& id) { return s.ReclassifyEngage(id); }},
  };
  // An arranged item no case touches; it must remain the only child of Arranged after every case,
  // so a removal that cleared the whole group would fail.
  std::string stays = Delegated("stays");
  TARNWICK_ASSERT_OK(s().OrganizeDelegate(stays, "Bob"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    // Each case uses a fresh item arranged with a contact, so every removal starts from the
    // Arranged group.
    std::string id = Delegated(c.step);
    TARNWICK_ASSERT_OK(s().OrganizeDelegate(id, "Bob"));
    TARNWICK_ASSERT_OK(c.run(s(), id));
    auto tree = WaitingTree();
    EXPECT_FALSE(tree.contains(id));
    EXPECT_THAT(ChildrenOf(tree, kArranged), ElementsAre(stays));
    auto detail = s().model().GetOrganizeDelegateItem(id);
    ASSERT_FALSE(detail);
    // The not-found message carries the id, tying the failure to this case's item.
    EXPECT_EQ(detail.error().Message(), "failed to find data: " + id);
  }
}

TEST_F(OrganizeWaitingTest, ArchiveFromEngageIsRefusedAndWritesNothing) {
  std::string id = Delegated("signed lease");
  TARNWICK_ASSERT_OK(s().OrganizeDelegate(id, "landlord"));
  ArchiveItemEngaged archived;
  archived.Id = id;
  // The outcome differs from the stored one, so any write by the views would show in the checks
  // below.
  archived.Outcome = "secret";
  // Views 11 and 12 are handed the event directly and each must refuse it, naming the event type.
  for (int n : {11, 12}) {
    auto view = s().view(n);
    ASSERT_NE(view, nullptr);
    auto handled = view->Handle(archived);
    ASSERT_FALSE(handled) << view->EventHandlerName();
    EXPECT_EQ(handled.error().Message(), "unable to handle event: ArchiveItemEngaged");
  }
  // The item is still arranged with its original contact, so neither refusal left a partial write.
  EXPECT_THAT(ChildrenOf(WaitingTree(), kArranged), ElementsAre(id));
  EXPECT_EQ(Must(s().model().GetOrganizeDelegateItem(id)).Contact, "landlord");
}

TEST_F(OrganizeWaitingTest, LeavesUnderReservedIdentifiersAreLeftOut) {
  std::string id = Delegated("real item");
  for (std::string_view reserved : {std::string_view(""), OrganizeWaitingArrangedNode.Id}) {
    // An empty reserved id would give an empty key, so that record goes under "planted"; the other
    // sits under the Arranged group's own id, where it would make the group list itself.
    std::string key = reserved.empty() ? "planted" : std::string(reserved);
    // Written straight into the tree bucket without events; OrganizedAt is set so both records
    // would otherwise count as arranged.
    TARNWICK_ASSERT_OK(s().models().Put(
        kOrganizeDelegateItemTreeBucket, key,
        OrganizeDelegateItemNode{.Id = std::string(reserved), .OrganizedAt = s().Now()}));
  }
  auto tree = WaitingTree();
  TreeWalk walk = WalkTree(tree);
  EXPECT_EQ(walk.fault, "");
  // Only the real item is reachable as a leaf from the root, and the walk reports no fault.
  EXPECT_THAT(walk.leaves, ElementsAre(id));
  EXPECT_THAT(ChildrenOf(tree, kArranged), IsEmpty());
}

TEST_F(OrganizeWaitingTest, AMissingItemGivesTheNotFoundError) {
  // An id never written to the store.
  auto detail = s().model().GetOrganizeDelegateItem("Fnothing0000000000000a");
  ASSERT_FALSE(detail);
  EXPECT_TRUE(detail.error().Is(ErrDataNotFound));
  EXPECT_EQ(detail.error().Message(), "failed to find data: Fnothing0000000000000a");
}

}  // namespace
}  // namespace tarnwick::views::testing
