#include <utility>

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

Result<std::vector<ReflectWeeklyActionItemNode>> ReadModel::GetReflectWeeklyActionsList(
    Time since) const {
  auto records = ListRecords<ReflectWeeklyActionItemNode>(kReflectWeeklyActionItemTreeBucket);
  if (!records) return std::unexpected(records.error());
  std::erase_if(*records, [&since](const ReflectWeeklyActionItemNode& r) {
    return r.FinishedAt.Before(since);
  });
  SortByKey(
      *records, [](const ReflectWeeklyActionItemNode& r) { return r.FinishedAt; }, InstantGreater);
  return std::move(*records);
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
    if (leaf.Context.empty()) {
      tree.AddLeaf(std::move(leaf), unassigned);
    } else if (!leaves.CanNameGroup(leaf.Context)) {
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
