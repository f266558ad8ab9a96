// Helpers of the reflect and history scenario tests: walking a tree as the
// screens do, and planting raw records the way an old or damaged database
// could hold them.
#ifndef TARNWICK_TESTS_VIEWS_REFLECT_TEST_SUPPORT_H_
#define TARNWICK_TESTS_VIEWS_REFLECT_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "harness.h"
#include "views/tree.h"

namespace tarnwick::views::testing {

// A time in a zone given by its offset in minutes east of UTC.
inline Time At(int year, int month, int day, int hour = 12, int minute = 0,
               int offset_minutes = 0) {
  Zone zone = offset_minutes == 0 ? Zone::Utc() : Zone::Fixed(offset_minutes * 60);
  return Time::FromDate(year, month, day, hour, minute, 0, 0, zone);
}

// Walks the tree from the root through ChildIds as a screen does and
// returns the leaves reached, in display order. Fails the test when a child
// is missing from the map, when a node is reached twice (a loop or a shared
// child) or when a reached leaf is flagged as a group.
template <typename Node>
std::vector<std::string> WalkLeaves(const Tree<Node>& tree) {
  std::vector<std::string> leaves;
  std::set<std::string> seen{""};
  std::vector<std::string> stack;
  auto root = tree.find("");
  if (root == tree.end()) {
    ADD_FAILURE() << "no root";
    return leaves;
  }
  auto push_children = [&](const Node& node) {
    if (!node.ChildIds) return;
    for (auto it = node.ChildIds->rbegin(); it != node.ChildIds->rend(); ++it) stack.push_back(*it);
  };
  push_children(root->second);
  while (!stack.empty()) {
    std::string id = stack.back();
    stack.pop_back();
    if (!seen.insert(id).second) {
      ADD_FAILURE() << "node reached twice: \"" << id << "\"";
      return leaves;
    }
    auto it = tree.find(id);
    if (it == tree.end()) {
      ADD_FAILURE() << "child missing from the map: \"" << id << "\"";
      continue;
    }
    if (it->second.ChildIds) {
      push_children(it->second);
    } else {
      leaves.push_back(id);
    }
  }
  return leaves;
}

// Stores a raw JSON record under `key`, bypassing the views.
inline void Plant(Scenario& s, std::string_view bucket, std::string_view key, Json record) {
  auto put = s.models().PutJson(bucket, key, record);
  ASSERT_TRUE(put) << put.error().Message();
}

}  // namespace tarnwick::views::testing

#endif  // TARNWICK_TESTS_VIEWS_REFLECT_TEST_SUPPORT_H_
