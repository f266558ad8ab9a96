/*
 * Serves the history retrospective: records from its tree bucket are grouped into weeks by
 * retrospective_order_ against a caller-given time, the weeks become a tree dated by HappenedAt,
 * and single items come from the detail bucket.
 */
#include <utility>

#include "views/read_model.h"

namespace tarnwick::views {

Result<RetrospectiveWeeks> ReadModel::GetReflectHistoryRetrospectiveWeeks(Time now) const {
  auto records = SharedRecords<ReflectHistoryRetrospectiveItemNode>(
      kReflectHistoryRetrospectiveItemTreeBucket);
  if (!records) return std::unexpected(records.error());
  // Calendar items still to come are left out.
  return GroupByDate(*retrospective_order_, std::move(*records), now);
}

Result<Tree<ReflectHistoryRetrospectiveItemNode>> ReadModel::GetReflectHistoryRetrospectiveTree(
    Time now) const {
  // The same now reaches the grouping, so the tree holds exactly the weeks that
  // GetReflectHistoryRetrospectiveWeeks(now) returns.
  auto weeks = GetReflectHistoryRetrospectiveWeeks(now);
  if (!weeks) return std::unexpected(weeks.error());
  return DateGroupTree(*weeks, &ReflectHistoryRetrospectiveItemNode::HappenedAt);
}

Result<ReflectHistoryRetrospectiveItemDetailData> ReadModel::GetReflectHistoryRetrospectiveDetail(
    std::string_view id) const {
  return GetRecord<ReflectHistoryRetrospectiveItemDetailData>(
      kReflectHistoryRetrospectiveItemDetailBucket, id);
}

}  // namespace tarnwick::views
