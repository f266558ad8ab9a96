// Helpers shared by the organize read-model tests: a fixture that captures
// items and finds the organize trees an item is in (walked as in
// tree_walk.h).
#ifndef TARNWICK_TESTS_VIEWS_ORGANIZE_SUPPORT_H_
#define TARNWICK_TESTS_VIEWS_ORGANIZE_SUPPORT_H_

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "harness.h"
#include "tree_walk.h"

namespace tarnwick::views::testing {

// The child list of a node, empty when the node is missing or has none.
template <typename Node>
std::vector<std::string> ChildrenOf(const Tree<Node>& tree, std::string_view id) {
  auto it = tree.find(id);
  if (it == tree.end() || !it->second.ChildIds) return {};
  return *it->second.ChildIds;
}

class OrganizeTest : public ScenarioTest {
 protected:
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
