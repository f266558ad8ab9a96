#include <algorithm>
#include <cstddef>
#include <numeric>
#include <vector>

#include "views/read_model.h"
#include "views/sorting.h"

namespace tarnwick::views {

Result<ClarifyItemDetailData> ReadModel::GetClarifyItemDetail(std::string_view id) const {
  return GetRecord<ClarifyItemDetailData>(kClarifyItemDetailBucket, id);
}

Result<std::optional<ClarifyItemDetailData>> ReadModel::GetNextClarifyItemDetail() const {
  auto rows = SharedRecords<ClarifyItemListData>(kClarifyItemListBucket);
  if (!rows) return std::unexpected(rows.error());
  // The rows earliest first, taken one at a time from a heap: usually the
  // first has its detail, and the rest are never sorted.
  std::vector<std::size_t> heap(rows->size());
  std::iota(heap.begin(), heap.end(), std::size_t{0});
  const auto later = [&rows](std::size_t a, std::size_t b) {
    return InstantLess((*rows)[b].CapturedAt, (*rows)[a].CapturedAt);
  };
  std::make_heap(heap.begin(), heap.end(), later);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    const ClarifyItemListData& row = (*rows)[heap.back()];
    heap.pop_back();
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
