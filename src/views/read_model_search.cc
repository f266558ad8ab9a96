#include "views/read_model.h"

namespace tarnwick::views {

Result<std::vector<SearchItemListData>> ReadModel::FindSearchItems(std::string_view query) const {
  if (!se_) return Fail("no search engine");
  auto ids = se_->Query(query);
  if (!ids) return std::unexpected(ids.error());
  // The index and the rows are written by two views one after the other, so
  // an index entry can outlive its row; such a hit is left out rather than
  // failing the whole search.
  return GetSearchItems(*ids);
}

Result<std::vector<SearchItemListData>> ReadModel::GetSearchItems(
    const std::vector<std::string>& ids) const {
  std::vector<SearchItemListData> rows;
  rows.reserve(ids.size());
  for (const auto& id : ids) {
    auto row = GetRecord<SearchItemListData>(kSearchItemListBucket, id);
    if (row) {
      rows.push_back(std::move(*row));
    } else if (!row.error().Is(ErrDataNotFound)) {
      return std::unexpected(row.error());
    }
  }
  return rows;
}

}  // namespace tarnwick::views
