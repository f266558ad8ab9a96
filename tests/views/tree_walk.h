// Walking a tree result the way the screens do: from the root down through
// ChildIds, looking each identifier up in the map.
#ifndef TARNWICK_TESTS_VIEWS_TREE_WALK_H_
#define TARNWICK_TESTS_VIEWS_TREE_WALK_H_

#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "views/tree.h"

namespace tarnwick::views::testing {

// The identifiers met below the root, depth first in display order. Fails
// when a child is missing from the map or a node is reached twice (which, on
// a screen, is a walk that never ends).
template <typename Node>
Result<std::vector<std::string>> WalkTree(const Tree<Node>& tree) {
  std::vector<std::string> order;
  std::set<std::string> seen{std::string(kRootId)};
  std::vector<std::string> stack{std::string(kRootId)};
  while (!stack.empty()) {
    std::string id = std::move(stack.back());
    stack.pop_back();
    auto it = tree.find(id);
    if (it == tree.end()) return Failf("child '{}' is not in the map", id);
    if (!id.empty()) order.push_back(id);
    if (!it->second.ChildIds) continue;
    const auto& children = *it->second.ChildIds;
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      if (!seen.insert(*child).second) return Failf("'{}' is reached twice", *child);
      stack.push_back(*child);
    }
  }
  return order;
}

}  // namespace tarnwick::views::testing

#endif  // TARNWICK_TESTS_VIEWS_TREE_WALK_H_
