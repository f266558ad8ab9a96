#include <algorithm>
#include <utility>

#include "views/read_model.h"
#include "views/reflect_support.h"
#include "views/sorting.h"

namespace tarnwick::views {

Result<Tree<ReflectHistoryRetrospectiveItemNode>> ReadModel::GetReflectHistoryRetrospectiveTree(
    Time now) const {
  auto records =
      ListRecords<ReflectHistoryRetrospectiveItemNode>(kReflectHistoryRetrospectiveItemTreeBucket);
  if (!records) return std::unexpected(records.error());
  SortByKey(
      *records, [](const ReflectHistoryRetrospectiveItemNode& r) { return r.HappenedAt; },
      InstantGreater);
  // Calendar items still to come, and records without a time, are left out.
  std::erase_if(*records, [&now](const ReflectHistoryRetrospectiveItemNode& r) {
    return r.HappenedAt.IsZero() || r.HappenedAt.After(now);
  });
  GroupedLeaves<ReflectHistoryRetrospectiveItemNode> leaves(std::move(*records));
  TreeBuilder<ReflectHistoryRetrospectiveItemNode> tree(
      RootNode<ReflectHistoryRetrospectiveItemNode>());
  for (auto& leaf : leaves.leaves()) {
    std::string week = IsoWeekText(leaf.HappenedAt);
    if (!leaves.CanNameGroup(week)) {
      tree.AddLeaf(std::move(leaf));
      continue;
    }
    // A week's first leaf is its newest: the group carries its time.
    const Time happened_at = leaf.HappenedAt;
    auto& group = tree.GroupFor(week, [&happened_at](std::string_view text) {
      auto node = GroupNode<ReflectHistoryRetrospectiveItemNode>(text, text);
      node.HappenedAt = happened_at;
      return node;
    });
    tree.AddLeaf(std::move(leaf), group);
  }
  auto& weeks = *tree.Root().ChildIds;
  std::sort(weeks.begin(), weeks.end(),
            [](const auto& a, const auto& b) { return ByteLess(b, a); });
  return std::move(tree).Build();
}

Result<ReflectHistoryRetrospectiveItemDetailData> ReadModel::GetReflectHistoryRetrospectiveDetail(
    std::string_view id) const {
  return GetRecord<ReflectHistoryRetrospectiveItemDetailData>(
      kReflectHistoryRetrospectiveItemDetailBucket, id);
}

}  // namespace tarnwick::views
