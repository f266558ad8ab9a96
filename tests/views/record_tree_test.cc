// The record trees the screens walk (views/record_tree.h) against the maps
// the tree queries return: walked from the root down as a screen walks
// them, both list the same nodes with the same titles and children, and
// looking an identifier up finds the same record. The buckets hold what a
// damaged or foreign file may: a newer copy of a record under another key,
// a record without identifier, one whose identifier names a group, and one
// stored as a group.
#include "views/record_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace tarnwick::views::testing {
namespace {

template <typename Node>
std::string TitleOf(const Node& node) {
  if constexpr (requires { node.Title; }) {
    return node.Title;
  } else {
    return node.Name;
  }
}

// One node as a screen shows it: identifier, title, and whether it is a
// group with which children.
struct Shown {
  std::string id{};
  std::string title{};
  bool group = false;
  std::vector<std::string> children{};
  bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& n, std::ostream* os) {
  *os << n.id << " \"" << n.title << "\"" << (n.group ? " group" : "");
  for (const std::string& child : n.children) *os << " " << child;
}

// Depth first from the root, each identifier once.
template <typename ChildrenOf, typename Describe>
std::vector<Shown> Walk(ChildrenOf children_of, Describe describe) {
  std::vector<Shown> shown;
  std::set<std::string> seen;
  std::vector<std::string> stack = {std::string(kRootId)};
  while (!stack.empty()) {
    std::string id = std::move(stack.back());
    stack.pop_back();
    if (!seen.insert(id).second) continue;
    Shown node = describe(id);
    node.children = children_of(id);
    for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) {
      stack.push_back(*child);
    }
    shown.push_back(std::move(node));
  }
  return shown;
}

template <typename Node>
void ExpectShownAlike(const RecordTree<Node>& records, const Tree<Node>& map,
                      const std::vector<std::string>& absent) {
  const std::vector<Shown> from_records =
      Walk([&](const std::string& id) { return records.ChildIds(id); },
           [&](const std::string& id) {
             const Node* node = records.Find(id);
             return node == nullptr
                        ? Shown{.id = id, .title = "(missing)"}
                        : Shown{.id = id, .title = TitleOf(*node), .group = records.IsGroup(id)};
           });
  const std::vector<Shown> from_map = Walk(
      [&](const std::string& id) {
        auto it = map.find(id);
        return it == map.end() || !it->second.ChildIds ? std::vector<std::string>{}
                                                       : *it->second.ChildIds;
      },
      [&](const std::string& id) {
        auto it = map.find(id);
        return it == map.end() ? Shown{.id = id, .title = "(missing)"}
                               : Shown{.id = id,
                                       .title = TitleOf(it->second),
                                       .group = it->second.ChildIds.has_value()};
      });
  EXPECT_EQ(from_records, from_map);
  // Every node of the map is found, also those no group lists.
  for (const auto& [id, node] : map) {
    SCOPED_TRACE(id);
    const Node* found = records.Find(id);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(TitleOf(*found), TitleOf(node));
  }
  for (const std::string& id : absent) EXPECT_EQ(records.Find(id), nullptr) << id;
  // Of two records of one identifier the one last in key order.
  const Node* a = records.Find("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(TitleOf(*a), "newer copy of first");
}

class RecordTreeTest : public ScenarioTest {
 protected:
  template <typename Node>
  void Put(std::string_view bucket, std::string_view key, const Node& node) {
    auto put = s().models().Put(bucket, key, node);
    ASSERT_TRUE(put) << put.error().Message();
  }

  // Plants the records of `make(id, title)` under the keys of the table:
  // two plain records, a newer copy of "a" under the key "zz", a record
  // without identifier, one whose identifier is `group_id`, and, unless
  // `looped` is false, one stored as a group listing itself.
  template <typename Node, typename Make>
  void PlantBucket(std::string_view bucket, std::string_view group_id, Make make,
                   bool looped = true) {
    struct Row {
      std::string key, id, title;
    };
    const Row rows[] = {{"a", "a", "first"},
                        {"b", "b", "second"},
                        {"zz", "a", "newer copy of first"},
                        {"c", "", "no identifier"},
                        {std::string(group_id), std::string(group_id), "named like a group"}};
    for (const Row& row : rows) Put(bucket, row.key, make(row.id, row.title));
    if (!looped) return;
    Node group = make("d", "stored as a group");
    SetGroupFlag(group, true);
    group.ChildIds = std::vector<std::string>{"d", "a"};
    Put(bucket, "d", group);
  }
};

TEST_F(RecordTreeTest, ScreensSeeWhatTheTreeMapsHold) {
  const Time now = s().Now();
  PlantBucket<EngageItemNode>(kEngageItemTreeBucket, "home", [](std::string id, std::string t) {
    return EngageItemNode{.Id = id, .Title = t, .Context = id == "b" ? "work" : "home"};
  });
  PlantBucket<OrganizeEngageItemNode>(
      kOrganizeEngageItemTreeBucket, "home", [](std::string id, std::string t) {
        return OrganizeEngageItemNode{.Id = id, .Title = t, .Context = id == "b" ? "" : "home"};
      });
  // The maybe map keeps its leaves as stored, group flag and children
  // included; the screen takes none of them from a leaf.
  PlantBucket<OrganizeMaybeNode>(
      kOrganizeMaybeListBucket, OrganizeMaybeOrganizedNode.Id,
      [](std::string id, std::string t) {
        return OrganizeMaybeNode{.Id = id, .Title = t, .IsOrganized = id == "b"};
      },
      /*looped=*/false);
  PlantBucket<OrganizeArchiveItemNode>(
      kOrganizeArchiveItemTreeBucket, OrganizeArchiveArchivedNode.Id,
      [now](std::string id, std::string t) {
        return OrganizeArchiveItemNode{
            .Id = id, .Title = t, .OrganizedAt = id == "b" ? now : Time()};
      });
  PlantBucket<OrganizeCalendarItemNode>(
      kOrganizeCalendarItemTreeBucket, OrganizeCalendarPlannedNode.Id,
      [now](std::string id, std::string t) {
        return OrganizeCalendarItemNode{
            .Id = id, .Title = t, .StartsAt = id == "b" ? now.Add(3600 * kSecond) : Time()};
      });
  PlantBucket<OrganizeDelegateItemNode>(
      kOrganizeDelegateItemTreeBucket, OrganizeWaitingArrangedNode.Id,
      [now](std::string id, std::string t) {
        return OrganizeDelegateItemNode{
            .Id = id, .Title = t, .OrganizedAt = id == "a" ? now : Time()};
      });
  PlantBucket<ProjectTreeNode>(kReflectProjectListBucket, ProjectTreeActiveNode.Id,
                               [](std::string id, std::string t) {
                                 ProjectTreeNode node;
                                 node.Id = id;
                                 node.Name = t;
                                 node.Deactivated = id == "b";
                                 return node;
                               });
  const std::vector<std::string> absent = {"zz", "c", "x"};
  const ReadModel& m = s().model();
  {
    SCOPED_TRACE("engage");
    ExpectShownAlike(Must(m.GetEngageRecordTree()), Must(m.GetEngageTree()), absent);
  }
  {
    SCOPED_TRACE("next actions");
    ExpectShownAlike(Must(m.GetOrganizeActionsRecordTree()), Must(m.GetOrganizeActionsTree()),
                     absent);
  }
  {
    SCOPED_TRACE("maybe");
    ExpectShownAlike(Must(m.GetOrganizeMaybeRecordTree()), Must(m.GetOrganizeMaybeNodes()), absent);
  }
  {
    SCOPED_TRACE("archive");
    ExpectShownAlike(Must(m.GetOrganizeArchiveRecordTree()), Must(m.GetOrganizeArchiveTree()),
                     absent);
  }
  {
    SCOPED_TRACE("calendar");
    const Time references[] = {now};
    ExpectShownAlike(Must(m.GetOrganizeCalendarRecordTree(references)),
                     Must(m.GetOrganizeCalendarTree({now})), absent);
  }
  {
    SCOPED_TRACE("waiting");
    ExpectShownAlike(Must(m.GetOrganizeDelegateRecordTree()), Must(m.GetOrganizeDelegateTree()),
                     absent);
  }
  {
    SCOPED_TRACE("projects");
    ExpectShownAlike(Must(m.GetProjectRecordTree()), Must(m.GetProjectTree(now)), absent);
  }
}

}  // namespace
}  // namespace tarnwick::views::testing
