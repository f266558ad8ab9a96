#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "views/read_model.h"
#include "views/reflect_support.h"
#include "views/sorting.h"

namespace tarnwick::views {

Result<Tree<ReflectHistoryRetrospectiveItemNode>> ReadModel::GetReflectHistoryRetrospectiveTree(
    Time now) const {
  using Node = ReflectHistoryRetrospectiveItemNode;
  // Read in place: only the records the tree shows are copied.
  auto records = SharedRecords<Node>(kReflectHistoryRetrospectiveItemTreeBucket);
  if (!records) return std::unexpected(records.error());
  // Newest first (the order SortByKey gives the records in key order).
  std::vector<std::pair<Time, std::size_t>> order;
  order.reserve(records->size());
  for (std::size_t i = 0; i < records->size(); ++i) order.emplace_back((*records)[i].HappenedAt, i);
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return InstantGreater(a.first, b.first); });
  // Calendar items still to come, and records without a time, are left out.
  std::vector<Node> leaves;
  leaves.reserve(order.size());
  for (const auto& [happened, i] : order) {
    if (happened.IsZero() || happened.After(now)) continue;
    leaves.push_back((*records)[i]);
  }
  // A week's first leaf is its newest: the group carries its time.
  auto tree = DateGroupedTree(std::move(leaves), &Node::HappenedAt, IsoWeekText);
  // The weeks by their text, latest first.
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
