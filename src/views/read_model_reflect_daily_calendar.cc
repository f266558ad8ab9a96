/*
 * Lists today's and later calendar entries in start order, and puts the daily tickler records
 * directly under the tree's root as leaves ordered by their tickle time.
 */
#include <utility>

#include "views/read_model.h"
#include "views/reflect_support.h"
#include "views/sorting.h"

namespace tarnwick::views {

Result<std::vector<ReflectDailyCalendarItemListData>> ReadModel::GetReflectDailyCalendarItems(
    Time now) const {
  auto entries = ListRecords<ReflectDailyCalendarItemListData>(kReflectDailyCalendarItemListBucket);
  if (!entries) return entries;
  const Time midnight = now.Midnight();
  std::erase_if(*entries, [&midnight](const ReflectDailyCalendarItemListData& entry) {
    // An entry starting exactly at midnight counts as today, and an entry with a zero start time
    // is never listed.
    return entry.StartsAt.IsZero() || entry.StartsAt.Before(midnight);
  });
  SortByKey(
      *entries, [](const ReflectDailyCalendarItemListData& entry) { return entry.StartsAt; },
      InstantLess);
  return entries;
}

Result<Tree<ReflectDailyTicklerTreeNode>> ReadModel::GetReflectDailyTicklerTree(
    Time /*now*/) const {
  auto nodes = ListRecords<ReflectDailyTicklerTreeNode>(kReflectDailyTicklerTreeBucket);
  if (!nodes) return std::unexpected(nodes.error());
  // Sorting before the leaves are added fixes the root's child order, since the tree is not sorted
  // afterwards.
  SortByKey(
      *nodes, [](const ReflectDailyTicklerTreeNode& node) { return node.TicklesAt; }, InstantLess);
  TreeBuilder<ReflectDailyTicklerTreeNode> tree(RootNode<ReflectDailyTicklerTreeNode>(""));
  for (auto& node : *nodes) {
    if (node.Id.empty()) continue;  // would replace the root
    MakeLeaf(node);
    tree.AddLeaf(std::move(node), tree.Root());
  }
  return std::move(tree).Build();
}

}  // namespace tarnwick::views
