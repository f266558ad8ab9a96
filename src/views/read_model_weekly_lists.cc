#include <utility>

#include "views/read_model.h"
#include "views/sorting.h"

namespace tarnwick::views {

Result<std::vector<ReflectDailyCalendarItemListData>> ReadModel::GetReflectWeeklyPastCalendarItems(
    Time now, Time since) const {
  auto entries = ListRecords<ReflectDailyCalendarItemListData>(kReflectDailyCalendarItemListBucket);
  if (!entries) return entries;
  const Time midnight = now.Midnight();
  std::erase_if(*entries, [&](const ReflectDailyCalendarItemListData& entry) {
    return entry.StartsAt.Before(since) || entry.StartsAt.After(midnight);
  });
  SortByKey(
      *entries, [](const ReflectDailyCalendarItemListData& entry) { return entry.StartsAt; },
      InstantGreater);
  return entries;
}

Result<std::vector<ReflectDailyCalendarItemListData>>
ReadModel::GetReflectWeeklyUpcomingCalendarItems(Time now) const {
  return GetReflectDailyCalendarItems(now);
}

Result<std::vector<ReflectDelegateItemListData>> ReadModel::GetReflectDelegateItems(
    Time /*now*/) const {
  auto items = ListRecords<ReflectDelegateItemListData>(kReflectDelegateItemListBucket);
  if (!items) return items;
  SortByKey(*items,
            [](const ReflectDelegateItemListData& item) { return LowerCaseKey(item.Outcome); });
  return items;
}

}  // namespace tarnwick::views
