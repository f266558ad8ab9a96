// The organize list and the organize maybe bucket: ItemOrganizeListView,
// MaybeItemOrganizeListView, MaybeItemOrganizeDetailView, GetOrganizeItem,
// GetOrganizeMaybeItem, GetOrganizeMaybeNodes and GetOrganizeMaybeNode; and
// the bucket of one item across all organize views as it moves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "harness.h"
#include "organize_support.h"

namespace tarnwick::views::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

using Step = std::function<Status(Scenario&, const std::string&)>;
using Buckets = std::set<std::string>;

// The list and maybe tests need nothing beyond what OrganizeTest provides.
class OrganizeListTest : public OrganizeTest {};

// A clarify decision puts the item in at most one bucket. Trash and finish leave no organize row.
// Each other decision names its bucket in the organize list, and that bucket alone has a tree and
// detail holding the item.
TEST_F(OrganizeListTest, EachClarifyDecisionPutsTheItemInOneBucket) {
  struct Case {
    const char* decision;
    Step clarify;
    std::string bucket;  // "" for none
  };
  const Case cases[] = {
      {"trash", [](Scenario& s, const std::string& id) { return s.ClarifyTrash(id); }, ""},
      {"finish", [](Scenario& s, const std::string& id) { return s.ClarifyFinish(id); }, ""},
      {"maybe", [](Scenario& s, const std::string& id) { return s.ClarifyMaybe(id); }, "maybe"},
      {"archive", [](Scenario& s, const std::string& id) { return s.ClarifyArchive(id); },
       "archive"},
      {"delegate", [](Scenario& s, const std::string& id) { return s.ClarifyDelegate(id); },
       "waiting"},
      {"calendar", [](Scenario& s, const std::string& id) { return s.ClarifyCalendar(id); },
       "calendar"},
      {"engage", [](Scenario& s, const std::string& id) { return s.ClarifyEngage(id); }, "action"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decision);
    std::string id = NewItem(std::string("clarified as ") + c.decision);
    // Before any decision, the organize list has no row for the item, which shows up as an empty
    // bucket name.
    EXPECT_EQ(ListedBucket(id), "");  // still waiting in clarify
    TARNWICK_ASSERT_OK(c.clarify(s(), id));
    EXPECT_EQ(ListedBucket(id), c.bucket);
    Buckets expected;
    // A case with no bucket expects both the set of trees and the set of details holding the item
    // to be empty.
    if (!c.bucket.empty()) expected.insert(c.bucket);
    EXPECT_EQ(TreesHolding(id), expected);
    EXPECT_EQ(DetailsHolding(id), expected);
  }
}

// One item through every bucket: after each step the organize list names
// the bucket, and exactly that bucket's tree and detail hold the item.
TEST_F(OrganizeListTest, TheBucketFollowsTheItemAsItMoves) {
  struct Case {
    const char* step;
    Step run;
    std::string listed;  // the organize list's bucket, "" for no row
    Buckets holding;     // the trees and details that hold the item
  };
  // Computed once before the table, so the plan-the-entry lambda captures a fixed start one day
  // after the test's starting clock.
  const Time tomorrow = s().Now().AddDate(0, 0, 1);
  const Case cases[] = {
      {"clarify as next action",
       [](Scenario& s, const std::string& id) { return s.ClarifyEngage(id, "find the form"); },
       "action",
       {"action"}},
      {"organize the action",
       [](Scenario& s, const std::string& id) { return s.OrganizeEngage(id, "home"); },
       "action",
       {"action"}},
      {"reclassify as maybe",
       [](Scenario& s, const std::string& id) { return s.ReclassifyMaybe(id); },
       "maybe",
       {"maybe"}},
      {"organize the maybe",
       [](Scenario& s, const std::string& id) { return s.OrganizeMaybe(id, "someday"); },
       "maybe",
       {"maybe"}},
      {"reclassify as calendar",
       [](Scenario& s, const std::string& id) { return s.ReclassifyCalendar(id); },
       "calendar",
       {"calendar"}},
      {"plan the entry",
       [tomorrow](Scenario& s, const std::string& id) { return s.OrganizeCalendar(id, tomorrow); },
       "calendar",
       {"calendar"}},
      {"reclassify as waiting-for",
       [](Scenario& s, const std::string& id) { return s.ReclassifyDelegate(id); },
       "waiting",
       {"waiting"}},
      {"arrange with a contact",
       [](Scenario& s, const std::string& id) { return s.OrganizeDelegate(id, "Ann"); },
       "waiting",
       {"waiting"}},
      {"reclassify as archive",
       [](Scenario& s, const std::string& id) { return s.ReclassifyArchive(id); },
       "archive",
       {"archive"}},
      {"save in the archive",
       [](Scenario& s, const std::string& id) { return s.OrganizeArchive(id); },
       "archive",
       {"archive"}},
      {"reclassify as next action",
       [](Scenario& s, const std::string& id) { return s.ReclassifyEngage(id); },
       "action",
       {"action"}},
      // Archiving from the engage tab moves the action into the archive
      // bucket; the organize list follows only clarify and reclassify
      // decisions and keeps its "action" row.
      {"archive from the engage tab",
       [](Scenario& s, const std::string& id) { return s.EngageArchive(id); },
       "action",
       {"archive"}},
      {"reclassify as finished",
       [](Scenario& s, const std::string& id) { return s.ReclassifyFinish(id); },
       "",
       {}},
  };
  // All cases run on one item in table order, so each step starts from the state the previous one
  // left. Reordering the table changes what is being tested.
  std::string id = NewItem("renew the passport", "before the summer");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    // Moving the clock a minute before each step gives every event its own time.
    s().Advance(kMinute);
    TARNWICK_ASSERT_OK(c.run(s(), id));
    EXPECT_EQ(ListedBucket(id), c.listed);
    EXPECT_EQ(TreesHolding(id), c.holding);
    EXPECT_EQ(DetailsHolding(id), c.holding);
  }
}

// Trashing or finishing clears the item from every tree and detail. Only the finish from the
// engage tab keeps the organize list's "action" row.
TEST_F(OrganizeListTest, TrashingOrFinishingRemovesTheItemEverywhere) {
  struct Case {
    const char* step;
    Step run;
    std::string listed;
  };
  const Case cases[] = {
      {"reclassify as trash",
       [](Scenario& s, const std::string& id) { return s.ReclassifyTrash(id); }, ""},
      {"reclassify as finished",
       [](Scenario& s, const std::string& id) { return s.ReclassifyFinish(id); }, ""},
      // Finishing from the engage tab leaves the organize list's row.
      {"finish from the engage tab",
       [](Scenario& s, const std::string& id) { return s.EngageFinish(id); }, "action"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    std::string id = NewItem(std::string("to ") + c.step);
    // Each case starts from an action organized with a context, so there are action records to
    // remove.
    TARNWICK_ASSERT_OK(s().ClarifyEngage(id));
    TARNWICK_ASSERT_OK(s().OrganizeEngage(id, "office"));
    TARNWICK_ASSERT_OK(c.run(s(), id));
    EXPECT_EQ(ListedBucket(id), c.listed);
    EXPECT_THAT(TreesHolding(id), IsEmpty());
    EXPECT_THAT(DetailsHolding(id), IsEmpty());
  }
}

// The maybe tree's root has an empty Title, unlike the "Root" of the archive and calendar trees.
// The groups take their titles from the FixedGroup constants and start as branches with empty
// child lists.
TEST_F(OrganizeListTest, WithoutMaybeItemsTheTreeHasTheRootAndTwoEmptyGroups) {
  auto tree = Must(s().model().GetOrganizeMaybeNodes());
  ASSERT_EQ(tree.size(), 3u);
  const OrganizeMaybeNode& root = tree.at("");
  EXPECT_EQ(root.Title, "");
  EXPECT_TRUE(root.IsBranch);
  EXPECT_THAT(*root.ChildIds,
              ElementsAre(OrganizeMaybeUnorganizedNode.Id, OrganizeMaybeOrganizedNode.Id));
  for (const FixedGroup& group : {OrganizeMaybeUnorganizedNode, OrganizeMaybeOrganizedNode}) {
    const OrganizeMaybeNode& node = tree.at(std::string(group.Id));
    EXPECT_EQ(node.Title, group.Title);
    EXPECT_TRUE(node.IsBranch);
    ASSERT_TRUE(node.ChildIds.has_value());
    EXPECT_THAT(*node.ChildIds, IsEmpty());
  }
}

// The maybe detail's Version goes 1, 2, 3 across clarify, organize and reclassify. Organizing
// moves the leaf to Organized and sets IsOrganized. Reclassifying as maybe moves it back and
// rewrites the detail: outcome, description and action stay, the new project is taken, and context
// and OrganizedAt are cleared.
TEST_F(OrganizeListTest, AMaybeItemOrganizedAndThenReclassifiedIsUnorganizedAgain) {
  std::string other = NewItem("learn the cello");
  TARNWICK_ASSERT_OK(s().ClarifyMaybe(other));
  std::string id = NewItem("visit Lisbon", "in spring");
  auto clarify = s().Prepare<ClarifyMaybeItem>(id);
  clarify.Action = "look up flights";
  TARNWICK_ASSERT_OK(s().Send(clarify));

  auto tree = Must(s().model().GetOrganizeMaybeNodes());
  EXPECT_THAT(ChildrenOf(tree, OrganizeMaybeUnorganizedNode.Id), ElementsAre(other, id));
  EXPECT_THAT(ChildrenOf(tree, OrganizeMaybeOrganizedNode.Id), IsEmpty());
  // The leaf holds Id and Title; IsOrganized is false until the item is organized.
  EXPECT_EQ(tree.at(id), (OrganizeMaybeNode{.Id = id, .Title = "visit Lisbon"}));
  EXPECT_EQ(Must(s().model().GetOrganizeMaybeItem(id)),
            (OrganizeMaybeItemDetailData{.Id = id,
                                         .Outcome = "visit Lisbon",
                                         .Description = "in spring",
                                         .Action = "look up flights",
                                         .Version = 1}));

  s().Advance(kHour);
  // The detail's OrganizedAt is expected to equal this instant, taken after the hour's advance.
  const Time organized_at = s().Now();
  auto organize = s().Prepare<OrganizeMaybeItem>(id);
  organize.Context = "travel";
  organize.ProjectId = "Pabcdefghijklmnopqrstu";
  TARNWICK_ASSERT_OK(s().Send(organize));
  tree = Must(s().model().GetOrganizeMaybeNodes());
  EXPECT_THAT(ChildrenOf(tree, OrganizeMaybeUnorganizedNode.Id), ElementsAre(other));
  EXPECT_THAT(ChildrenOf(tree, OrganizeMaybeOrganizedNode.Id), ElementsAre(id));
  EXPECT_TRUE(tree.at(id).IsOrganized);
  EXPECT_EQ(Must(s().model().GetOrganizeMaybeItem(id)),
            (OrganizeMaybeItemDetailData{.Id = id,
                                         .Outcome = "visit Lisbon",
                                         .Description = "in spring",
                                         .Action = "look up flights",
                                         .ProjectId = "Pabcdefghijklmnopqrstu",
                                         .Context = "travel",
                                         .OrganizedAt = organized_at,
                                         .Version = 2}));

  s().Advance(kHour);
  auto reclassify = s().Prepare<ReclassifyMaybeItem>(id);
  reclassify.ProjectId = "Qabcdefghijklmnopqrstu";
  TARNWICK_ASSERT_OK(s().Send(reclassify));
  tree = Must(s().model().GetOrganizeMaybeNodes());
  EXPECT_THAT(ChildrenOf(tree, OrganizeMaybeUnorganizedNode.Id), ElementsAre(other, id));
  EXPECT_THAT(ChildrenOf(tree, OrganizeMaybeOrganizedNode.Id), IsEmpty());
  EXPECT_FALSE(tree.at(id).IsOrganized);
  // A fresh put: the context and the organize time are gone.
  EXPECT_EQ(Must(s().model().GetOrganizeMaybeItem(id)),
            (OrganizeMaybeItemDetailData{.Id = id,
                                         .Outcome = "visit Lisbon",
                                         .Description = "in spring",
                                         .Action = "look up flights",
                                         .ProjectId = "Qabcdefghijklmnopqrstu",
                                         .Version = 3}));
  EXPECT_EQ(ListedBucket(id), "maybe");
}

// Reflecting a maybe item raises only the detail's Version, by one. After the old Version is put
// back, the whole detail compares equal, and the tree node is unchanged.
TEST_F(OrganizeListTest, ReflectingAMaybeItemRenewsOnlyTheDetailsVersion) {
  std::string id = NewItem("write a novel");
  TARNWICK_ASSERT_OK(s().ClarifyMaybe(id));
  TARNWICK_ASSERT_OK(s().OrganizeMaybe(id, "writing"));
  auto before = Must(s().model().GetOrganizeMaybeItem(id));
  auto leaf_before = Must(s().model().GetOrganizeMaybeNode(id));

  s().Advance(kHour);
  TARNWICK_ASSERT_OK(s().ReflectMaybe(id, s().Now().AddDate(0, 1, 0)));
  auto after = Must(s().model().GetOrganizeMaybeItem(id));
  EXPECT_EQ(after.Version, before.Version + 1);
  after.Version = before.Version;
  EXPECT_EQ(after, before);
  EXPECT_EQ(Must(s().model().GetOrganizeMaybeNode(id)), leaf_before);
}

// A reflect on an item that has left the maybe bucket fails with ErrDataNotFound and the id in the
// message. The failed save does not raise the item's version, and only the action detail holds the
// item.
TEST_F(OrganizeListTest, ReflectingAnItemNoLongerInMaybeFailsTheSave) {
  std::string id = NewItem("take up sailing");
  TARNWICK_ASSERT_OK(s().ClarifyMaybe(id));
  TARNWICK_ASSERT_OK(s().ReclassifyEngage(id));
  const int64_t version = s().VersionOf(id);

  auto sent = s().ReflectMaybe(id, s().Now().AddDate(0, 1, 0));
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().Is(ErrDataNotFound));
  EXPECT_EQ(sent.error().Message(), "failed to find data: " + id);
  EXPECT_EQ(s().VersionOf(id), version);
  EXPECT_THAT(DetailsHolding(id), ElementsAre("action"));
}

// Single-node reads: the root equals OrganizeMaybeRootNode() and lists both groups, each group
// lists its children, and a leaf reads back with IsOrganized set once it has been organized.
TEST_F(OrganizeListTest, GetOrganizeMaybeNodeReadsOneNode) {
  std::string open = NewItem("build a shed");
  std::string done = NewItem("plant a hedge");
  std::string also_done = NewItem("paint the fence");
  for (const std::string& id : {open, done, also_done}) TARNWICK_ASSERT_OK(s().ClarifyMaybe(id));
  TARNWICK_ASSERT_OK(s().OrganizeMaybe(also_done, "garden"));
  // also_done is organized before done, yet the Organized group is expected to list done first.
  TARNWICK_ASSERT_OK(s().OrganizeMaybe(done, "garden"));

  auto root = Must(s().model().GetOrganizeMaybeNode(""));
  EXPECT_EQ(root, OrganizeMaybeRootNode());
  EXPECT_THAT(*root.ChildIds,
              ElementsAre(OrganizeMaybeUnorganizedNode.Id, OrganizeMaybeOrganizedNode.Id));

  auto organized = Must(s().model().GetOrganizeMaybeNode(OrganizeMaybeOrganizedNode.Id));
  EXPECT_EQ(organized.Title, "Organized");
  EXPECT_TRUE(organized.IsBranch);
  EXPECT_THAT(*organized.ChildIds, ElementsAre(done, also_done));  // key order
  auto unorganized = Must(s().model().GetOrganizeMaybeNode(OrganizeMaybeUnorganizedNode.Id));
  EXPECT_THAT(*unorganized.ChildIds, ElementsAre(open));

  EXPECT_EQ(Must(s().model().GetOrganizeMaybeNode(done)),
            (OrganizeMaybeNode{.Id = done, .Title = "plant a hedge", .IsOrganized = true}));
  // An id with no node fails with the not-found message, quoting the id verbatim.
  auto missing = s().model().GetOrganizeMaybeNode("no such item");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "failed to find data: no such item");
}

// An item still waiting in clarify has neither an organize list row nor a maybe detail, and both
// reads give the not-found message with the id.
TEST_F(OrganizeListTest, MissingRecordsGiveTheNotFoundError) {
  std::string id = NewItem("still in the inbox");
  auto row = s().model().GetOrganizeItem(id);
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().Message(), "failed to find data: " + id);
  auto detail = s().model().GetOrganizeMaybeItem(id);
  ASSERT_FALSE(detail);
  EXPECT_EQ(detail.error().Message(), "failed to find data: " + id);
}

// Records under the root's or a group's identifier cannot come from the
// views; should one be stored anyway, the tree leaves it out instead of
// letting a group list itself.
TEST_F(OrganizeListTest, LeavesUnderReservedIdentifiersAreLeftOut) {
  std::string id = NewItem("learn to juggle");
  TARNWICK_ASSERT_OK(s().ClarifyMaybe(id));
  // Three reserved identifiers are planted, each marked organized, which would otherwise place
  // them in the Organized group. That group stays empty both in the full tree and in a single-node
  // read, and the root keeps its empty title.
  for (std::string_view reserved :
       {std::string_view(""), OrganizeMaybeUnorganizedNode.Id, OrganizeMaybeOrganizedNode.Id}) {
    // The empty identifier is stored under the key "planted" while its Id field stays empty.
    std::string key = reserved.empty() ? "planted" : std::string(reserved);
    TARNWICK_ASSERT_OK(s().models().Put(
        kOrganizeMaybeListBucket, key,
        OrganizeMaybeNode{.Id = std::string(reserved), .Title = "planted", .IsOrganized = true}));
  }
  auto tree = Must(s().model().GetOrganizeMaybeNodes());
  TreeWalk walk = WalkTree(tree);
  EXPECT_EQ(walk.fault, "");
  EXPECT_THAT(walk.leaves, ElementsAre(id));
  EXPECT_EQ(tree.at("").Title, "");
  EXPECT_THAT(ChildrenOf(tree, OrganizeMaybeOrganizedNode.Id), IsEmpty());
  auto group = Must(s().model().GetOrganizeMaybeNode(OrganizeMaybeOrganizedNode.Id));
  EXPECT_THAT(*group.ChildIds, IsEmpty());
}

// Views 4 and 5 follow the event's type with a brace in their refusal, while view 6 gives only the
// type name. None of the messages contains the outcome text "secret".
TEST_F(OrganizeListTest, RefusalsNameTheEventAsEachViewSays) {
  FinishItemEngaged finished;
  finished.Id = "Fabcdefghijklmnopqrstu";
  finished.Outcome = "the secret outcome";
  struct Case {
    int view;
    std::string message_start;
  };
  const Case cases[] = {
      {4, "unable to handle event: FinishItemEngaged{"},  // described, fields by name
      {5, "unable to handle event: FinishItemEngaged{"},
      {6, "unable to handle event: FinishItemEngaged"},
  };
  for (const Case& c : cases) {
    auto view = s().view(c.view);
    ASSERT_NE(view, nullptr);
    // Each failure is labelled with the view's handler name.
    SCOPED_TRACE(view->EventHandlerName());
    auto handled = view->Handle(finished);
    ASSERT_FALSE(handled);
    EXPECT_THAT(handled.error().Message(), StartsWith(c.message_start));
    EXPECT_THAT(handled.error().Message(), Not(HasSubstr("secret")));
  }
  // View 6's message is matched in full, so nothing follows the type name.
  EXPECT_EQ(s().view(6)->Handle(finished).error().Message(),
            "unable to handle event: FinishItemEngaged");
  // The refusals write nothing: the organize list, maybe list and maybe detail buckets all list as
  // empty.
  for (std::string_view bucket :
       {kOrganizeListBucket, kOrganizeMaybeListBucket, kOrganizeMaybeDetailBucket}) {
    auto records = s().models().ListJson(bucket);
    TARNWICK_ASSERT_OK(records);
    EXPECT_THAT(*records, IsEmpty()) << bucket;
  }
}

}  // namespace
}  // namespace tarnwick::views::testing
