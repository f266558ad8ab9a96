// Guards shared by the organize tree queries, and the two-group tree that
// the archive and waiting-for queries build.
//
// A tree result keeps groups and leaves in one map and the screens walk it
// from the root down through `ChildIds`. A leaf stored under the empty
// identifier (the root's) or under the identifier of a fixed group would
// take that node's place in the map, and the group would list itself, so a
// walk from the root would never end. The queries leave such leaves out of
// the tree; no event written by this system produces them, only a damaged or
// foreign record can.
#ifndef TARNWICK_VIEWS_ORGANIZE_TREE_GUARD_H_
#define TARNWICK_VIEWS_ORGANIZE_TREE_GUARD_H_

#include <string_view>
#include <utility>
#include <vector>

#include "views/tree.h"

namespace tarnwick::views {

// Whether `id` is the root's identifier or that of any fixed group, so that
// a leaf under it cannot be placed in a tree.
inline bool IsReservedNodeId(std::string_view id) {
  if (id == kRootId) return true;
  for (const FixedGroup& group : kFixedGroups) {
    if (group.Id == id) return true;
  }
  return false;
}

// The tree of an organize bucket whose leaves are either not yet organized
// or organized: the root lists `unorganized` and then `organized`, and each
// leaf goes into the first while its `OrganizedAt` is zero, else into the
// second. Leaves under a reserved identifier are left out.
template <typename Node>
Tree<Node> OrganizedAtTree(std::vector<Node> leaves, const FixedGroup& unorganized,
                           const FixedGroup& organized) {
  TreeBuilder<Node> tree(RootNode<Node>());
  Node& first = tree.AddGroup(GroupNode<Node>(unorganized));
  Node& second = tree.AddGroup(GroupNode<Node>(organized));
  for (auto& leaf : leaves) {
    if (IsReservedNodeId(leaf.Id)) continue;
    Node& group = leaf.OrganizedAt.IsZero() ? first : second;
    tree.AddLeaf(std::move(leaf), group);
  }
  return std::move(tree).Build();
}

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_ORGANIZE_TREE_GUARD_H_
