#include "views/read_model.h"
#include "views/sorting.h"

namespace tarnwick::views {

Result<ClarifyItemDetailData> ReadModel::GetClarifyItemDetail(std::string_view id) const {
  return GetRecord<ClarifyItemDetailData>(kClarifyItemDetailBucket, id);
}

Result<std::optional<ClarifyItemDetailData>> ReadModel::GetNextClarifyItemDetail() const {
  auto rows = ListRecords<ClarifyItemListData>(kClarifyItemListBucket);
  if (!rows) return std::unexpected(rows.error());
  SortByKey(
      *rows, [](const ClarifyItemListData& row) { return row.CapturedAt; }, InstantLess);
  for (const auto& row : *rows) {
    auto detail = GetClarifyItemDetail(row.Id);
    if (detail) return std::optional<ClarifyItemDetailData>(std::move(*detail));
    // The two buckets are written one after the other: a row can outlive its
    // detail for a moment, or for good when a save failed in between.
    if (detail.error().Is(ErrDataNotFound)) continue;
    return std::unexpected(detail.error());
  }
  return std::optional<ClarifyItemDetailData>();
}

}  // namespace tarnwick::views
