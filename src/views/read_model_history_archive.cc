#include <utility>

#include "views/read_model.h"
#include "views/reflect_support.h"
#include "views/sorting.h"

namespace tarnwick::views {

Result<Tree<ReflectHistoryArchiveItemNode>> ReadModel::GetReflectHistoryArchiveTree() const {
  auto records = ListRecords<ReflectHistoryArchiveItemNode>(kReflectHistoryArchiveItemTreeBucket);
  if (!records) return std::unexpected(records.error());
  SortByKey(
      *records, [](const ReflectHistoryArchiveItemNode& r) { return r.ArchivedAt; },
      InstantGreater);
  std::erase_if(*records,
                [](const ReflectHistoryArchiveItemNode& r) { return r.ArchivedAt.IsZero(); });
  // Newest first: a month's first leaf is its newest, and the months are
  // listed in the order their newest leaves come.
  return DateGroupedTree(std::move(*records), &ReflectHistoryArchiveItemNode::ArchivedAt, MonthText)
      .Build();
}

Result<ReflectHistoryArchiveItemDetailData> ReadModel::GetReflectHistoryArchiveDetail(
    std::string_view id) const {
  return GetRecord<ReflectHistoryArchiveItemDetailData>(kReflectHistoryArchiveItemDetailBucket, id);
}

}  // namespace tarnwick::views
