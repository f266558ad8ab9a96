/*
 * Serves the reflect phase's someday items: the list keeps items whose review time is not after
 * `now`, and single items come by identifier from the detail bucket.
 */
#include "views/read_model.h"

namespace tarnwick::views {

Result<std::vector<ReflectMaybeItemListData>> ReadModel::GetReflectMaybeItems(Time now) const {
  auto items = ListRecords<ReflectMaybeItemListData>(kReflectMaybeItemListBucket);
  if (!items) return items;
  std::erase_if(
      *items, [&now](const ReflectMaybeItemListData& item) { return item.ReviewAfter.After(now); });
  return items;
}

Result<ReflectMaybeItemDetailData> ReadModel::GetReflectMaybeItem(std::string_view id) const {
  return GetRecord<ReflectMaybeItemDetailData>(kReflectMaybeItemDetailBucket, id);
}

}  // namespace tarnwick::views
