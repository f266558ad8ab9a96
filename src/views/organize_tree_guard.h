// Guards shared by the organize tree queries.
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

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_ORGANIZE_TREE_GUARD_H_
