// The shared parts of the read side that need no stores: dispatch and
// refusal, record JSON, tree building, sorting and the engage ranks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "domain/events.h"
#include "search/memory_search_engine.h"
#include "views/engage_views.h"
#include "views/search_views.h"
#include "views/sorting.h"
#include "views/tree.h"
#include "views/view.h"
#include "views/weekly_review_views.h"

namespace tarnwick::views {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A view without a bucket that counts what it was given.
class CountingView final : public View {
 public:
  // A test view with no bucket. Capture events and the clarify event group each bump a counter,
  // MaybeItemReflected is accepted with no action, and `style` chooses how every other event is
  // refused.
  explicit CountingView(RefusalStyle style) : View("CountingView", style) {
    On<ItemCaptured>([this](const ItemCaptured&) {
      ++captured;
      return Ok();
    });
    OnEach(ClarifyEvents{}, [this](const auto&) {
      ++clarified;
      return Ok();
    });
    // Accepted with no action of its own, so handling it still succeeds without touching either
    // counter.
    AcceptOn<MaybeItemReflected>();
  }
  int captured = 0;
  int clarified = 0;
};

// A capture whose outcome and description hold words such as "secret" and "private", so the tests
// can check that these texts never appear in an error message.
ItemCaptured SecretCapture() {
  ItemCaptured e;
  e.Id = "Fabcdefghijklmnopqrstu";
  e.Outcome = "call the secret doctor";
  e.Description = "about the private matter";
  return e;
}

TEST(ViewDispatch, RunsTheActionOfTheEventsType) {
  CountingView view(RefusalStyle::kName);
  ASSERT_TRUE(view.Handle(SecretCapture()));
  ASSERT_TRUE(view.Handle(TrashItemClarified{}));
  ASSERT_TRUE(view.Handle(EngageItemClarified{}));
  ASSERT_TRUE(view.Handle(MaybeItemReflected{}));
  EXPECT_EQ(view.captured, 1);
  EXPECT_EQ(view.clarified, 2);
  EXPECT_EQ(view.EventHandlerName(), "CountingView");
  EXPECT_TRUE(view.Accepts("FinishItemClarified"));
  EXPECT_FALSE(view.Accepts("FinishItemEngaged"));
  // Nine in all: the capture event, MaybeItemReflected, and seven from the clarify group.
  EXPECT_EQ(view.AcceptedEvents().size(), 9u);
}

// With kName the refusal is the bare event name. With kDescribe it adds a braced description that
// keeps the identifier but leaves out the project's name.
TEST(ViewDispatch, RefusesOtherEventsWithoutTheUsersTexts) {
  ProjectCreated project;
  project.Id = "Gabcdefghijklmnopqrstu";
  project.Name = "secret project name";

  CountingView by_name(RefusalStyle::kName);
  auto s = by_name.Handle(project);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "unable to handle event: ProjectCreated");

  CountingView described(RefusalStyle::kDescribe);
  s = described.Handle(project);
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().Message(), HasSubstr("unable to handle event: ProjectCreated{"));
  EXPECT_THAT(s.error().Message(), HasSubstr("Gabcdefghijklmnopqrstu"));
  EXPECT_THAT(s.error().Message(), Not(HasSubstr("secret")));
}

// Uses an in-memory engine. The view replaces the item's indexed body on each event, so only the
// newest texts match, and trashing removes the item altogether.
TEST(SearchIndexView, IndexesTheLatestBodyAndRemovesTrashedItems) {
  auto engine = std::make_shared<search::RiffleMemorySearchEngine>();
  ASSERT_TRUE(engine->Open());
  ItemSearchIndexView view(engine);
  EXPECT_EQ(view.EventHandlerName(), "ItemSearchIndexView");

  ItemCaptured captured = SecretCapture();
  // Version zero, so the query below can check that header fields are not indexed.
  captured.SetVersion(0);
  ASSERT_TRUE(view.Handle(captured));
  EXPECT_THAT(*engine->Query("doctor"), ElementsAre(captured.Id));
  // The header is not part of the document.
  EXPECT_THAT(*engine->Query("version:0"), ElementsAre());

  EngageItemOrganized organized;
  organized.Id = captured.Id;
  organized.Outcome = "call the dentist";
  organized.Context = "phone";
  ASSERT_TRUE(view.Handle(organized));
  // After the organize event the old outcome no longer matches, and the new context is found
  // through the field-prefixed query.
  EXPECT_THAT(*engine->Query("doctor"), ElementsAre());
  EXPECT_THAT(*engine->Query("Context:phone"), ElementsAre(captured.Id));

  TrashItemReclassified trashed;
  trashed.Id = captured.Id;
  ASSERT_TRUE(view.Handle(trashed));
  EXPECT_THAT(*engine->Query("dentist"), ElementsAre());

  // Events outside the index view's set are refused with a described message.
  auto refused = view.Handle(MaybeItemReflected{});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Message(), HasSubstr("unable to handle event: MaybeItemReflected{"));
}

TEST(SearchIndexView, FollowsExactlyTheTwentyTwoItemEventsButMaybeItemReflected) {
  ItemSearchIndexView view(std::make_shared<search::RiffleMemorySearchEngine>());
  // Twenty-two accepted names, of which MaybeItemReflected, the project link and the weekly review
  // finish are none.
  EXPECT_EQ(view.AcceptedEvents().size(), 22u);
  EXPECT_FALSE(view.Accepts("MaybeItemReflected"));
  EXPECT_FALSE(view.Accepts("ProjectItemLinked"));
  EXPECT_FALSE(view.Accepts("WeeklyReviewFinished"));
}

// Fields are written in declaration order, and a null child list is written as null. EnergyNum and
// TimeNum are left out, so they read back as 0.
TEST(RecordJson, KeepsFieldOrderZonesAndNullLists) {
  EngageItemNode leaf{.Id = "a", .Title = "t", .Context = "c", .Energy = "low", .Time = "quick"};
  leaf.EnergyNum = 2;
  leaf.TimeNum = 1;
  EXPECT_EQ(ToJsonText(leaf),
            R"({"Id":"a","Title":"t","IsContext":false,"Context":"c","ChildIds":null,)"
            R"("Energy":"low","Time":"quick"})");
  EngageItemNode back;
  ASSERT_TRUE(FromJsonText(ToJsonText(leaf), back));
  EXPECT_EQ(back.EnergyNum, 0);
  EXPECT_EQ(back.TimeNum, 0);
  EXPECT_FALSE(back.ChildIds.has_value());

  // An offset of +05:45 is unlikely to be the test machine's own zone.
  Time nepal = Time::FromDate(2025, 3, 7, 9, 5, 0, 500000000, Zone::Fixed(5 * 3600 + 45 * 60));
  WeeklyReviewData review{.ReviewedAt = nepal, .Version = 3};
  EXPECT_EQ(ToJsonText(review), R"({"ReviewedAt":"2025-03-07T09:05:00.5+05:45","Version":3})");
  WeeklyReviewData review_back;
  ASSERT_TRUE(FromJsonText(ToJsonText(review), review_back));
  // The round trip keeps both the instant and its original offset.
  EXPECT_TRUE(review_back.ReviewedAt.Equal(nepal));
  EXPECT_EQ(review_back.ReviewedAt.Offset(), nepal.Offset());
}

// A node with the project tree's shape: `Name` instead of `Title`.
struct NamedNode {
  std::string Id;
  std::string Name;
  // The group flag that GroupNode sets for this shape, as checked below.
  bool IsBranch = false;
  Nullable<std::vector<std::string>> ChildIds{};
};

// The map ends with eight entries: root, unassigned, leaf1, home, leaf2, leaf3, loose and clash.
// The root lists only its groups, in creation order. The loose leaf is in the map under no parent,
// and GroupFor("clash") turns the leaf of that name into an empty group.
TEST(TreeBuilder, BuildsRootFixedGroupsTextGroupsAndLooseLeaves) {
  using Node = EngageItemNode;
  TreeBuilder<Node> builder(RootNode<Node>());
  Node& fixed = builder.AddGroup(GroupNode<Node>(OrganizeActionsUnassignedNode));
  builder.AddLeaf(Node{.Id = "leaf1", .Title = "one"}, fixed);
  // GroupFor creates "home" on first use and returns that same group on the second call.
  builder.AddLeaf(Node{.Id = "leaf2", .Title = "two"}, builder.GroupFor("home"));
  builder.AddLeaf(Node{.Id = "leaf3", .Title = "three"}, builder.GroupFor("home"));
  builder.AddLeaf(Node{.Id = "loose", .Title = "loose"});
  // A group named like a leaf replaces it in the map.
  builder.AddLeaf(Node{.Id = "clash", .Title = "leaf"});
  builder.GroupFor("clash");
  Tree<Node> tree = std::move(builder).Build();

  ASSERT_EQ(tree.size(), 8u);
  const Node& root = tree.at("");
  EXPECT_EQ(root.Title, "Root");
  EXPECT_TRUE(root.IsContext);
  EXPECT_THAT(*root.ChildIds, ElementsAre("cccce3af-09a4-4cfa-8891-5a755f62e4c8", "home", "clash"));
  const Node& unassigned = tree.at(std::string(OrganizeActionsUnassignedNode.Id));
  EXPECT_EQ(unassigned.Title, "Unassigned");
  EXPECT_TRUE(unassigned.IsContext);
  EXPECT_THAT(*unassigned.ChildIds, ElementsAre("leaf1"));
  EXPECT_THAT(*tree.at("home").ChildIds, ElementsAre("leaf2", "leaf3"));
  EXPECT_EQ(tree.at("home").Title, "home");
  EXPECT_FALSE(tree.at("loose").ChildIds.has_value());
  EXPECT_TRUE(tree.at("clash").IsContext);
  EXPECT_THAT(*tree.at("clash").ChildIds, ElementsAre());

  // The shared fixed group was copied, never changed.
  EXPECT_EQ(OrganizeActionsUnassignedNode.Title, "Unassigned");

  // GroupNode fills Name rather than Title and sets IsBranch. The inactive group has the same
  // identifier in both project trees.
  NamedNode named = GroupNode<NamedNode>(ProjectTreeInactiveNode);
  EXPECT_EQ(named.Name, "Inactive");
  EXPECT_TRUE(named.IsBranch);
  EXPECT_EQ(named.Id, OrganizeProjectsInactiveNode.Id);
  // Even with an empty name, the root gets an empty child list that is not null.
  NamedNode untitled_root = RootNode<NamedNode>("");
  EXPECT_EQ(untitled_root.Name, "");
  EXPECT_TRUE(untitled_root.ChildIds.has_value());
}

// SortChildIds reorders a node's ChildIds by a key taken from the child nodes. The default
// comparison is byte order, and another comparator may be passed in.
TEST(TreeBuilder, SortsChildIdsByAKeyOfTheChildNodes) {
  using Node = EngageItemNode;
  TreeBuilder<Node> builder(RootNode<Node>());
  Node& b = builder.GroupFor("b");
  Node& a = builder.GroupFor("a");
  builder.AddLeaf(Node{.Id = "x", .Title = "Zulu"}, a);
  builder.AddLeaf(Node{.Id = "y", .Title = "alpha"}, a);
  builder.AddLeaf(Node{.Id = "z", .Title = "Mike"}, a);
  builder.AddLeaf(Node{.Id = "w", .Title = "one"}, b);
  builder.SortChildIds(builder.Root(), [](const Node& n) { return n.Title; });
  builder.SortChildIds(a, [](const Node& n) { return n.Title; });  // byte order
  EXPECT_THAT(*builder.Root().ChildIds, ElementsAre("a", "b"));
  // Byte order puts every upper-case ASCII letter before the lower-case ones.
  EXPECT_THAT(*a.ChildIds, ElementsAre("z", "x", "y"));  // Mike, Zulu, alpha
  builder.SortChildIds(
      a, [](const Node& n) { return LowerCaseKey(n.Title); }, std::greater<>());
  // Lower-cased and descending: zulu, mike, alpha.
  EXPECT_THAT(*a.ChildIds, ElementsAre("x", "z", "y"));
}

// Counts the pairs of equal identifiers across all fixed groups. There are exactly two: the active
// and inactive groups that the two project trees share.
TEST(FixedGroups, PairsOfOneTreeHaveDistinctIdentifiersAndOnlyProjectPairsShare) {
  int shared = 0;
  for (size_t i = 0; i < std::size(kFixedGroups); ++i) {
    for (size_t j = i + 1; j < std::size(kFixedGroups); ++j) {
      if (kFixedGroups[i].Id == kFixedGroups[j].Id) ++shared;
    }
  }
  EXPECT_EQ(shared, 2);  // active and inactive of the two project trees
  EXPECT_EQ(OrganizeProjectsActiveNode.Id, ProjectTreeActiveNode.Id);
  EXPECT_EQ(OrganizeProjectsInactiveNode.Id, ProjectTreeInactiveNode.Id);
}

TEST(Sorting, ByteOrderLowerCaseAndInstants) {
  EXPECT_TRUE(ByteLess("B", "a"));
  EXPECT_TRUE(ByteLess("a", "ab"));
  EXPECT_TRUE(ByteLess("z", "\xc3\xa9"));  // é after every ASCII letter
  EXPECT_TRUE(LowerLess("apple", "Banana"));
  EXPECT_FALSE(LowerLess("Home", "home"));
  EXPECT_FALSE(LowerLess("home", "Home"));
  EXPECT_EQ(LowerCaseKey("ÜBERSEE Straße"), "übersee straße");

  std::vector<std::string> contexts = {"errands", "Calls", "home", "Éclair", "alpha"};
  SortByLowerCase(contexts);
  // "Éclair" stays last because its first byte, even after lowering, is above every ASCII letter.
  EXPECT_THAT(contexts, ElementsAre("alpha", "Calls", "errands", "home", "Éclair"));

  // The same instant in two zones is equal; order goes by instant only.
  Time utc = Time::FromDate(2025, 3, 7, 12, 0, 0, 0, Zone::Utc());
  Time east = Time::FromDate(2025, 3, 7, 13, 30, 0, 0, Zone::Fixed(2 * 3600));  // 11:30 UTC
  EXPECT_TRUE(InstantLess(east, utc));
  EXPECT_FALSE(InstantLess(utc.In(Zone::Fixed(3600)), utc));
  std::vector<Time> times = {utc, east, Time{}};
  SortByKey(
      times, [](const Time& t) { return t; }, InstantLess);
  // In ascending order the zero time comes before both instants, and east (11:30 UTC) comes before
  // noon UTC.
  EXPECT_TRUE(times[0].IsZero());
  EXPECT_EQ(times[1], east);
  SortByKey(
      times, [](const Time& t) { return t; }, InstantGreater);
  // In descending order, UTC noon is the latest instant.
  EXPECT_EQ(times[0], utc);
}

// Ranks accept only exact texts from their tables. "moderate" gives both energy 3 and time 3, and
// the digits 1 to 5 give only a time rank. Any other case, spacing or unknown text, and "6", give
// 0 for both.
TEST(EngageRanks, FollowTheTablesExactly) {
  struct Case {
    const char* text;
    int energy;
    int time;
  };
  const Case cases[] = {
      {"very low", 1, 0},
      {"low", 2, 0},
      {"moderate", 3, 3},
      {"high", 4, 0},
      {"very high", 5, 0},
      {"quick", 0, 1},
      {"1", 0, 1},
      {"10 minutes", 0, 1},
      {"short", 0, 2},
      {"2", 0, 2},
      {"30 minutes", 0, 2},
      {"3", 0, 3},
      {"45 minutes", 0, 3},
      {"long", 0, 4},
      {"4", 0, 4},
      {"1 hour", 0, 4},
      {"extended", 0, 5},
      {"5", 0, 5},
      {"1 hour or more", 0, 5},
      {"", 0, 0},
      {"Low", 0, 0},
      {"two hours", 0, 0},
      {"Quick", 0, 0},
      {"very  low", 0, 0},
      {"6", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EnergyRank(c.text), c.energy) << c.text;
    EXPECT_EQ(TimeRank(c.text), c.time) << c.text;
  }
}

}  // namespace
}  // namespace tarnwick::views
