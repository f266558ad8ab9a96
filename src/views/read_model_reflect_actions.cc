/*
 * Reads the reflect phase's action items: single detail records by identifier, the daily actions
 * grouped by context into a tree, and the weekly actions both as a list cut at `since` and as a
 * tree grouped by context under an Unassigned group. The weekly list's order comes from
 * weekly_actions_order_, whose entries run latest first, so the cut at `since` is a partition
 * point, not a filter.
 */
#include <algorithm>
#include <utility>
#include <vector>

#include "views/read_model.h"
#include "views/reflect_support.h"
#include "views/sorting.h"

namespace tarnwick::views {

Result<ReflectItemDetailData> ReadModel::GetReflectItem(std::string_view id) const {
  return GetRecord<ReflectItemDetailData>(kReflectItemDetailBucket, id);
}

Result<ReflectDailyActionItemDetailData> ReadModel::GetReflectDailyActionItem(
    std::string_view id) const {
  return GetRecord<ReflectDailyActionItemDetailData>(kReflectDailyActionItemDetailBucket, id);
}

Result<ReflectWeeklyActionItemDetailData> ReadModel::GetReflectWeeklyActionItem(
    std::string_view id) const {
  return GetRecord<ReflectWeeklyActionItemDetailData>(kReflectWeeklyActionItemDetailBucket, id);
}

Result<Tree<ReflectDailyActionItemNode>> ReadModel::GetReflectDailyActionsTree() const {
  auto records = ListRecords<ReflectDailyActionItemNode>(kReflectDailyActionItemTreeBucket);
  if (!records) return std::unexpected(records.error());
  // GroupedLeaves takes the records and decides, through CanNameGroup, which contexts may become a
  // group, while GroupFor supplies the group node in the tree.
  GroupedLeaves<ReflectDailyActionItemNode> leaves(std::move(*records));
  TreeBuilder<ReflectDailyActionItemNode> tree(RootNode<ReflectDailyActionItemNode>());
  for (auto& leaf : leaves.leaves()) {
    if (!leaves.CanNameGroup(leaf.Context)) {
      // No context (or one that cannot name a group): in the map only.
      tree.AddLeaf(std::move(leaf));
      continue;
    }
    ReflectDailyActionItemNode& group = tree.GroupFor(leaf.Context);
    tree.AddLeaf(std::move(leaf), group);
  }
  // Group identifiers are their titles: byte order, case-sensitive.
  std::sort(tree.Root().ChildIds->begin(), tree.Root().ChildIds->end(), ByteLess);
  return std::move(tree).Build();
}

Result<OrderedRecords<ReflectWeeklyActionItemNode>> ReadModel::GetReflectWeeklyActionsRecords(
    Time since) const {
  auto records = SharedRecords<ReflectWeeklyActionItemNode>(kReflectWeeklyActionItemTreeBucket);
  if (!records) return std::unexpected(records.error());
  // Only Order is built here; the shared records themselves are returned as read.
  OrderedRecords<ReflectWeeklyActionItemNode> list{.Records = std::move(*records)};
  weekly_actions_order_->WithEntries(
      list.Records.shared(), [&](const std::vector<RecordOrder<Time>::Entry>& entries, bool) {
        // Latest first: the records done before `since` come last.
        auto end = std::partition_point(entries.begin(), entries.end(),
                                        [&since](const auto& e) { return !e.kept.Before(since); });
        // partition_point needs every entry kept at or after `since` to come before every earlier
        // one; end minus begin is then the count kept. Example: kept times 9, 7, 3 with since 5
        // put end at the third entry, so Order gets two positions.
        list.Order.reserve(static_cast<std::size_t>(end - entries.begin()));
        for (auto it = entries.begin(); it != end; ++it) list.Order.push_back(it->at);
      });
  return list;
}

Result<std::vector<ReflectWeeklyActionItemNode>> ReadModel::GetReflectWeeklyActionsList(
    Time since) const {
  auto list = GetReflectWeeklyActionsRecords(since);
  if (!list) return std::unexpected(list.error());
  // The caller gets a vector through Copies, in the Order computed by the records query.
  return list->Copies();
}

Result<Tree<ReflectWeeklyActionItemNode>> ReadModel::GetReflectWeeklyActionsTree() const {
  auto records = ListRecords<ReflectWeeklyActionItemNode>(kReflectWeeklyActionItemTreeBucket);
  if (!records) return std::unexpected(records.error());
  GroupedLeaves<ReflectWeeklyActionItemNode> leaves(std::move(*records),
                                                    {ReflectWeeklyActionsUnassignedNode.Id});
  TreeBuilder<ReflectWeeklyActionItemNode> tree(RootNode<ReflectWeeklyActionItemNode>());
  auto& unassigned =
      tree.AddGroup(GroupNode<ReflectWeeklyActionItemNode>(ReflectWeeklyActionsUnassignedNode));
  for (auto& leaf : leaves.leaves()) {
    // An empty context goes under Unassigned, whereas in the daily tree such a leaf stays outside
    // every group.
    if (leaf.Context.empty()) {
      tree.AddLeaf(std::move(leaf), unassigned);
    } else if (!leaves.CanNameGroup(leaf.Context)) {
      // A context that cannot name a group leaves the leaf in the map only.
      tree.AddLeaf(std::move(leaf));
    } else {
      ReflectWeeklyActionItemNode& group = tree.GroupFor(leaf.Context);
      tree.AddLeaf(std::move(leaf), group);
    }
  }
  // No sorting: the contexts follow Unassigned in the order first met.
  return std::move(tree).Build();
}

}  // namespace tarnwick::views
