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

#include <cstddef>
#include <string_view>
#include <utility>

#include "store/decoded_record.h"
#include "views/record_tree.h"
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
RecordTree<Node> OrganizedAtTree(store::SharedRecords<Node> records, const FixedGroup& unorganized,
                                 const FixedGroup& organized) {
  RecordTreeBuilder<Node> tree(std::move(records), RootNode<Node>());
  auto& first = tree.AddGroup(GroupNode<Node>(unorganized));
  auto& second = tree.AddGroup(GroupNode<Node>(organized));
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const Node& leaf = tree.Record(i);
    if (IsReservedNodeId(leaf.Id)) continue;
    tree.AddLeaf(i, leaf.OrganizedAt.IsZero() ? first : second);
  }
  return std::move(tree).Build();
}

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_ORGANIZE_TREE_GUARD_H_
