// Tree results of the read model, the fixed group nodes, and the helpers
// that build trees.
//
// A tree query returns a map from node identifier to node:
//  - the root is under the empty identifier, with an empty `Id` and the title
//    "Root" (`Title`, or `Name` in a project tree node); its `ChildIds` list
//    the top-level groups in display order;
//  - a group node has its group flag set (`IsBranch`, or `IsContext` in the
//    engage tree) and lists its members' identifiers in `ChildIds`;
//  - a leaf is the stored record itself, under its own identifier, flag
//    false and `ChildIds` null.
// The screens walk down from the root through `ChildIds`. A leaf that is no
// group's child stays in the map but cannot be reached from the root.
//
// A node type needs `Id` (text) and `ChildIds` (Nullable<vector<string>>),
// a title field `Title` or `Name`, and may have a flag `IsBranch` or
// `IsContext`; the helpers below fill whichever it has.
//
// Building a tree (the usual skeleton):
//
//   using Node = OrganizeArchiveItemNode;
//   std::vector<Node> leaves;
//   if (auto s = db.List(kBucket, leaves); !s) return std::unexpected(s.error());
//   TreeBuilder<Node> tree(RootNode<Node>());
//   auto& unarchived = tree.AddGroup(GroupNode<Node>(OrganizeArchiveUnarchivedNode));
//   auto& archived = tree.AddGroup(GroupNode<Node>(OrganizeArchiveArchivedNode));
//   for (auto& leaf : leaves) {
//     auto& group = leaf.OrganizedAt.IsZero() ? unarchived : archived;
//     tree.AddLeaf(std::move(leaf), group);
//   }
//   return std::move(tree).Build();
//
// Groups named by a text (a context, a month, an ISO week) are made on first
// sight with GroupFor(text), which lists them under the root at that moment.
// Where a query orders the root's or a group's children, SortChildIds does
// it by a key of the child nodes:
//
//   tree.SortChildIds(planned, [](const Node& n) { return n.StartsAt; }, InstantLess);
//   tree.SortChildIds(tree.Root(), [](const Node& n) { return n.Title; });  // byte order
// Groups and leaves end up in one map; should a group's identifier equal a
// leaf's, the group wins.
#ifndef TARNWICK_VIEWS_TREE_H_
#define TARNWICK_VIEWS_TREE_H_

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "views/sorting.h"

namespace tarnwick::views {

template <typename Node>
using Tree = std::map<std::string, Node, std::less<>>;

// The identifier of the root node.
inline constexpr std::string_view kRootId = "";
// The title of the root node (some trees use the empty title instead).
inline constexpr std::string_view kRootTitle = "Root";

// A group that every tree of its kind has, empty or not. The organize
// screens recognise these identifiers and show a translated title.
struct FixedGroup {
  std::string_view Id;
  std::string_view Title;
};

// Organize maybe tree (GetOrganizeMaybeNodes, GetOrganizeMaybeNode).
inline constexpr FixedGroup OrganizeMaybeUnorganizedNode{"46220650-eecc-4ab9-a2d2-7df653de9101",
                                                         "Unorganized"};
inline constexpr FixedGroup OrganizeMaybeOrganizedNode{"d2fd4818-61ea-4670-abf6-ff72c99c9e6a",
                                                       "Organized"};
// Organize actions tree (GetOrganizeActionsTree).
inline constexpr FixedGroup OrganizeActionsUnassignedNode{"cccce3af-09a4-4cfa-8891-5a755f62e4c8",
                                                          "Unassigned"};
// Reflect weekly actions tree (GetReflectWeeklyActionsTree).
inline constexpr FixedGroup ReflectWeeklyActionsUnassignedNode{
    "76d45864-87f3-11ee-a584-73503e98a417", "Unassigned"};
// Organize archive tree (GetOrganizeArchiveTree).
inline constexpr FixedGroup OrganizeArchiveUnarchivedNode{"91918913-bcac-41e9-aabf-62f82b753050",
                                                          "Unarchived"};
inline constexpr FixedGroup OrganizeArchiveArchivedNode{"35400534-6960-4bf6-9c39-cbaa64d7ea29",
                                                        "Archived"};
// Organize calendar tree (GetOrganizeCalendarTree).
inline constexpr FixedGroup OrganizeCalendarUnplannedNode{"da46ac57-766a-4b0f-8ba0-6f09e65ec6e4",
                                                          "Unplanned"};
inline constexpr FixedGroup OrganizeCalendarPlannedNode{"b855a95f-0d61-48e1-8e7b-a2d607a8a7a8",
                                                        "Planned"};
// Organize waiting-for tree (GetOrganizeDelegateTree).
inline constexpr FixedGroup OrganizeWaitingUnorganizedNode{"e8dcfcbd-bd14-48c1-b4e7-c5838ede0ff8",
                                                           "Unorganized"};
inline constexpr FixedGroup OrganizeWaitingArrangedNode{"05cbcbf4-c45b-4d59-8581-9297ac72fb14",
                                                        "Arranged"};
// Organize projects tree (GetOrganizeProjectTree).
inline constexpr FixedGroup OrganizeProjectsActiveNode{"ea8e387d-2982-4faf-93de-55a093bcde51",
                                                       "Active"};
inline constexpr FixedGroup OrganizeProjectsInactiveNode{"0087f490-9b9d-40fc-a76a-a160104759ad",
                                                         "Inactive"};
// Project tree (GetProjectTree); the same identifiers as the two above, the
// title goes into `Name`.
inline constexpr FixedGroup ProjectTreeActiveNode{"ea8e387d-2982-4faf-93de-55a093bcde51", "Active"};
inline constexpr FixedGroup ProjectTreeInactiveNode{"0087f490-9b9d-40fc-a76a-a160104759ad",
                                                    "Inactive"};

// Every fixed group, in the order of the table above.
inline constexpr FixedGroup kFixedGroups[] = {
    OrganizeMaybeUnorganizedNode,   OrganizeMaybeOrganizedNode,
    OrganizeActionsUnassignedNode,  ReflectWeeklyActionsUnassignedNode,
    OrganizeArchiveUnarchivedNode,  OrganizeArchiveArchivedNode,
    OrganizeCalendarUnplannedNode,  OrganizeCalendarPlannedNode,
    OrganizeWaitingUnorganizedNode, OrganizeWaitingArrangedNode,
    OrganizeProjectsActiveNode,     OrganizeProjectsInactiveNode,
    ProjectTreeActiveNode,          ProjectTreeInactiveNode,
};

// Sets the node's title field (`Title`, else `Name`).
template <typename Node>
void SetNodeTitle(Node& node, std::string_view title) {
  if constexpr (requires { node.Title; }) {
    node.Title = std::string(title);
  } else {
    node.Name = std::string(title);
  }
}

// Sets the node's group flag (`IsBranch` or `IsContext`), if it has one.
template <typename Node>
void SetGroupFlag(Node& node, bool is_group) {
  if constexpr (requires { node.IsBranch; }) {
    node.IsBranch = is_group;
  } else if constexpr (requires { node.IsContext; }) {
    node.IsContext = is_group;
  }
}

// A group node: `Id`, the title, the group flag set and an empty child list.
template <typename Node>
Node GroupNode(std::string_view id, std::string_view title) {
  Node node{};
  node.Id = std::string(id);
  SetNodeTitle(node, title);
  SetGroupFlag(node, true);
  node.ChildIds = std::vector<std::string>{};
  return node;
}

// A fresh copy of a fixed group as a node of the tree's type.
template <typename Node>
Node GroupNode(const FixedGroup& group) {
  return GroupNode<Node>(group.Id, group.Title);
}

// The root: empty `Id`, the title ("Root" unless the tree says otherwise),
// an empty child list, and the group flag as the tree wants it (set in
// every tree but the engage tree).
template <typename Node>
Node RootNode(std::string_view title = kRootTitle, bool is_group = true) {
  Node node = GroupNode<Node>(kRootId, title);
  SetGroupFlag(node, is_group);
  return node;
}

// Makes a stored record a plain leaf: group flag false, `ChildIds` null.
template <typename Node>
void MakeLeaf(Node& node) {
  SetGroupFlag(node, false);
  node.ChildIds.reset();
}

// Appends an identifier to a node's child list (making the list if null).
template <typename Node>
void AppendChild(Node& parent, std::string child_id) {
  if (!parent.ChildIds) parent.ChildIds = std::vector<std::string>{};
  parent.ChildIds->push_back(std::move(child_id));
}

// The number of nodes whose `IsBranch` is false: the leaves of a tree whose
// groups and root set it.
template <typename Node>
int64_t CountLeaves(const Tree<Node>& tree) {
  return std::ranges::count_if(tree, [](const auto& entry) { return !entry.second.IsBranch; });
}

// Builds one tree result; see the top of this file.
template <typename Node>
class TreeBuilder {
 public:
  explicit TreeBuilder(Node root) : root_(std::move(root)) {
    if (!root_.ChildIds) root_.ChildIds = std::vector<std::string>{};
  }

  Node& Root() { return root_; }

  // Adds a group and lists it under the root, after the groups added so far.
  // Returns the group, which stays valid until Build.
  Node& AddGroup(Node group) {
    std::string id = group.Id;
    AppendChild(root_, id);
    auto [it, inserted] = groups_.insert_or_assign(std::move(id), std::move(group));
    return it->second;
  }

  // The group under `id`, or null when there is none yet.
  Node* FindGroup(std::string_view id) {
    auto it = groups_.find(id);
    return it == groups_.end() ? nullptr : &it->second;
  }

  // The group named by a text (a context, a month, a week): made on first
  // sight with `make(id)` and listed under the root at that moment. The
  // default makes GroupNode(id, id). `id` must not be empty (the root's).
  Node& GroupFor(std::string_view id) {
    return GroupFor(id, [](std::string_view text) { return GroupNode<Node>(text, text); });
  }
  template <typename Make>
  Node& GroupFor(std::string_view id, Make make) {
    if (Node* found = FindGroup(id)) return *found;
    return AddGroup(make(id));
  }

  // Sorts the parent's ChildIds (the root's or a group's) by `key(node)` of
  // each child node under `less`; not stable. Children are looked up among
  // the groups first, then the leaves; an identifier that names neither
  // sorts as a default-made node.
  template <typename KeyFn, typename Less = std::less<>>
  void SortChildIds(Node& parent, KeyFn key, Less less = {}) {
    if (!parent.ChildIds) return;
    static const Node kMissing{};
    SortByKey(
        *parent.ChildIds,
        [&](const std::string& id) -> decltype(key(kMissing)) {
          if (const Node* group = FindGroup(id)) return key(*group);
          auto it = leaves_.find(id);
          return key(it == leaves_.end() ? kMissing : it->second);
        },
        less);
  }

  // Puts the leaf under its own identifier, in no group. The leaf is made a
  // plain leaf (group flag false, ChildIds null) whatever its stored record
  // says. A leaf without identifier would take the root's place and is left
  // out.
  void AddLeaf(Node leaf) {
    if (leaf.Id.empty()) return;
    MakeLeaf(leaf);
    std::string id = leaf.Id;
    // Records come in key order: placed after the last one in constant time.
    auto hint =
        leaves_.empty() || leaves_.rbegin()->first < id ? leaves_.end() : leaves_.lower_bound(id);
    leaves_.insert_or_assign(hint, std::move(id), std::move(leaf));
  }

  // Puts the leaf under its own identifier and appends it to `group`. A leaf
  // whose identifier names a group already made is not listed in any group:
  // the group takes that identifier in the map, and listing it would let a
  // group list itself. Since a group can then only list leaves and groups
  // made after it, a walk down from the root always ends.
  void AddLeaf(Node leaf, Node& group) {
    if (leaf.Id.empty()) return;
    if (FindGroup(leaf.Id) == nullptr && leaf.Id != root_.Id) AppendChild(group, leaf.Id);
    AddLeaf(std::move(leaf));
  }

  // The finished map: the leaves, then the groups (a group wins over a leaf
  // with the same identifier), then the root under the empty identifier.
  Tree<Node> Build() && {
    Tree<Node> tree = std::move(leaves_);
    for (auto& [id, group] : groups_) tree.insert_or_assign(id, std::move(group));
    tree.insert_or_assign(std::string(kRootId), std::move(root_));
    return tree;
  }

 private:
  Node root_;
  Tree<Node> groups_;
  Tree<Node> leaves_;
};

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_TREE_H_
