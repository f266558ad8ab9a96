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
  // A week's first leaf is its newest: the group carries its time.
  auto tree = DateGroupedTree(std::move(*records), &ReflectHistoryRetrospectiveItemNode::HappenedAt,
                              IsoWeekText);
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
