// Walking a tree result the way the screens do: from the root down through
// ChildIds, looking each identifier up in the map.
#ifndef TARNWICK_TESTS_VIEWS_TREE_WALK_H_
#define TARNWICK_TESTS_VIEWS_TREE_WALK_H_

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "views/tree.h"

namespace tarnwick::views::testing {

// What a screen finds walking a tree from the root.
struct TreeWalk {
  std::vector<std::string> nodes;   // every node below the root, in display order
  std::vector<std::string> leaves;  // the nodes without a child list, in the same order
  std::string fault;                // empty when the walk was sound
};

// Walks depth first from the root. A fault is an identifier listed but not
// in the map, or a node reached twice (a cycle, which on a screen is a walk
// that never ends, or a leaf in two groups); the walk stops at the first
// fault.
template <typename Node>
TreeWalk WalkTree(const Tree<Node>& tree) {
  TreeWalk walk;
  std::set<std::string> seen;
  std::vector<std::string> stack = {std::string(kRootId)};
  while (!stack.empty()) {
    std::string id = std::move(stack.back());
    stack.pop_back();
    if (!seen.insert(id).second) {
      walk.fault = "reached twice: \"" + id + "\"";
      break;
    }
    auto it = tree.find(id);
    if (it == tree.end()) {
      walk.fault = "listed but missing: \"" + id + "\"";
      break;
    }
    const bool root = id == kRootId;
    if (!root) walk.nodes.push_back(id);
    if (!it->second.ChildIds) {
      if (!root) walk.leaves.push_back(id);
      continue;
    }
    const auto& children = *it->second.ChildIds;
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      stack.push_back(*child);
    }
  }
  return walk;
}

// The leaves of a sound walk; a fault fails the test.
template <typename Node>
std::vector<std::string> WalkLeaves(const Tree<Node>& tree) {
  TreeWalk walk = WalkTree(tree);
  EXPECT_EQ(walk.fault, "");
  return walk.leaves;
}

}  // namespace tarnwick::views::testing

#endif  // TARNWICK_TESTS_VIEWS_TREE_WALK_H_
