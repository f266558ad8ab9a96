/*
 * Provides the weekly review's lists: past calendar entries between `since` and today's midnight,
 * latest first, and upcoming entries taken from the daily calendar. Waiting items are kept as
 * shared records with an order of positions from waiting_order_.
 */
#include <utility>

#include "views/read_model.h"
#include "views/sorting.h"

namespace tarnwick::views {

Result<std::vector<ReflectDailyCalendarItemListData>> ReadModel::GetReflectWeeklyPastCalendarItems(
    Time now, Time since) const {
  auto entries = ListRecords<ReflectDailyCalendarItemListData>(kReflectDailyCalendarItemListBucket);
  if (!entries) return entries;
  const Time midnight = now.Midnight();
  // Both bounds are inclusive, so an entry at exactly `since` or at midnight stays.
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

Result<OrderedRecords<ReflectDelegateItemListData>> ReadModel::GetReflectDelegateRecords() const {
  auto records = SharedRecords<ReflectDelegateItemListData>(kReflectDelegateItemListBucket);
  if (!records) return std::unexpected(records.error());
  OrderedRecords<ReflectDelegateItemListData> list{.Records = std::move(*records)};
  // Positions is given the same shared records that the result carries.
  list.Order = waiting_order_->Positions(list.Records.shared());
  return list;
}

Result<std::vector<ReflectDelegateItemListData>> ReadModel::GetReflectDelegateItems(
    Time /*now*/) const {
  auto list = GetReflectDelegateRecords();
  if (!list) return std::unexpected(list.error());
  return list->Copies();
}

}  // namespace tarnwick::views
