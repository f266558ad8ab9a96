/*
 * Serves the history archive: records from the archive tree bucket are grouped into months by
 * archive_order_, that grouping becomes a tree dated by ArchivedAt, and single items come from the
 * detail bucket.
 */
#include <optional>
#include <utility>

#include "views/read_model.h"

namespace tarnwick::views {

Result<ArchiveMonths> ReadModel::GetReflectHistoryArchiveMonths() const {
  auto records = SharedRecords<ReflectHistoryArchiveItemNode>(kReflectHistoryArchiveItemTreeBucket);
  if (!records) return std::unexpected(records.error());
  // The last argument is left empty here, where the retrospective passes the current time.
  return GroupByDate(*archive_order_, std::move(*records), std::nullopt);
}

Result<Tree<ReflectHistoryArchiveItemNode>> ReadModel::GetReflectHistoryArchiveTree() const {
  auto months = GetReflectHistoryArchiveMonths();
  if (!months) return std::unexpected(months.error());
  return DateGroupTree(*months, &ReflectHistoryArchiveItemNode::ArchivedAt);
}

Result<ReflectHistoryArchiveItemDetailData> ReadModel::GetReflectHistoryArchiveDetail(
    std::string_view id) const {
  return GetRecord<ReflectHistoryArchiveItemDetailData>(kReflectHistoryArchiveItemDetailBucket, id);
}

}  // namespace tarnwick::views
