// Helpers shared by the organize read-model tests: a fixture that captures
// items, a walk over tree results that the screens would do, and the set of
// organize trees an item can be found in.
#ifndef TARNWICK_TESTS_VIEWS_ORGANIZE_SUPPORT_H_
#define TARNWICK_TESTS_VIEWS_ORGANIZE_SUPPORT_H_

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "harness.h"

namespace tarnwick::views::testing {

// What a screen finds walking a tree from the root down through ChildIds.
struct TreeWalk {
  std::vector<std::string> leaves;  // nodes without children list, in walk order
  std::string fault;                // empty when the walk was sound
};

// Walks depth first from the root. A fault is an identifier listed but not
// in the map, or a node reached twice (a cycle, or a leaf in two groups);
// the walk stops at the first fault.
template <typename Node>
TreeWalk WalkTree(const Tree<Node>& tree) {
  TreeWalk walk;
  std::set<std::string> seen;
  std::vector<std::string> stack = {std::string(kRootId)};
  while (!stack.empty() && walk.fault.empty()) {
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
    if (!it->second.ChildIds) {
      walk.leaves.push_back(id);
      continue;
    }
    const auto& children = *it->second.ChildIds;
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      stack.push_back(*child);
    }
  }
  return walk;
}

// The child list of a node, empty when the node is missing or has none.
template <typename Node>
std::vector<std::string> ChildrenOf(const Tree<Node>& tree, std::string_view id) {
  auto it = tree.find(id);
  if (it == tree.end() || !it->second.ChildIds) return {};
  return *it->second.ChildIds;
}

class OrganizeTest : public ScenarioTest {
 protected:
  // Captures an item and returns its identifier ("" after a failure).
  std::string NewItem(std::string outcome, std::string description = "") {
    auto id = s().Capture(std::move(outcome), std::move(description));
    EXPECT_TRUE(id) << id.error().Message();
    return id.value_or("");
  }

  // Unwraps a query result, failing the test on an error.
  template <typename T>
  T Must(Result<T> result) {
    EXPECT_TRUE(result) << result.error().Message();
    return result ? std::move(*result) : T{};
  }

  // The organize buckets whose tree a screen walking from the root finds the
  // item in ("action", "maybe", "calendar", "waiting", "archive"). The
  // calendar tree is read without a reference day, so that it keeps every
  // entry.
  std::set<std::string> TreesHolding(const std::string& id) {
    std::set<std::string> found;
    auto look = [&](std::string_view bucket, const auto& tree) {
      TreeWalk walk = WalkTree(tree);
      EXPECT_EQ(walk.fault, "") << bucket;
      for (const auto& leaf : walk.leaves) {
        if (leaf == id) found.insert(std::string(bucket));
      }
    };
    look(kOrganizeBucketAction, Must(s().model().GetOrganizeActionsTree()));
    look(kOrganizeBucketMaybe, Must(s().model().GetOrganizeMaybeNodes()));
    look(kOrganizeBucketCalendar, Must(s().model().GetOrganizeCalendarTree()));
    look(kOrganizeBucketWaiting, Must(s().model().GetOrganizeDelegateTree()));
    look(kOrganizeBucketArchive, Must(s().model().GetOrganizeArchiveTree()));
    return found;
  }

  // The organize buckets whose detail query finds the item; any error but
  // ErrDataNotFound fails the test.
  std::set<std::string> DetailsHolding(const std::string& id) {
    std::set<std::string> found;
    auto look = [&](std::string_view bucket, const auto& result) {
      if (result) {
        found.insert(std::string(bucket));
      } else {
        EXPECT_TRUE(result.error().Is(ErrDataNotFound)) << result.error().Message();
      }
    };
    look(kOrganizeBucketAction, s().model().GetOrganizeEngageItem(id));
    look(kOrganizeBucketMaybe, s().model().GetOrganizeMaybeItem(id));
    look(kOrganizeBucketCalendar, s().model().GetOrganizeCalendarItem(id));
    look(kOrganizeBucketWaiting, s().model().GetOrganizeDelegateItem(id));
    look(kOrganizeBucketArchive, s().model().GetOrganizeArchiveItem(id));
    return found;
  }

  // The bucket of the item's organize list row, "" when it has none.
  std::string ListedBucket(const std::string& id) {
    auto row = s().model().GetOrganizeItem(id);
    if (!row) {
      EXPECT_TRUE(row.error().Is(ErrDataNotFound)) << row.error().Message();
      return "";
    }
    EXPECT_EQ(row->Id, id);
    return row->Bucket;
  }
};

}  // namespace tarnwick::views::testing

#endif  // TARNWICK_TESTS_VIEWS_ORGANIZE_SUPPORT_H_
