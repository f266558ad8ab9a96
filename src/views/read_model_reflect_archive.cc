/*
 * Builds the reflect phase's history views: archived actions grouped by ISO week and past calendar
 * entries grouped by month, both latest first. It also builds the flat list of calendar entries
 * that started by today's midnight. The calendar views read the daily calendar list rather than a
 * bucket of their own.
 */
#include <algorithm>
#include <utility>

#include "views/read_model.h"
#include "views/reflect_support.h"
#include "views/sorting.h"

namespace tarnwick::views {
namespace {

// The daily calendar list, which the calendar archive reads.
constexpr std::string_view kCalendarListBucket = "ReflectDailyCalendarItemList";

}  // namespace

Result<ReflectArchiveActionItemDetailData> ReadModel::GetReflectArchiveActionItem(
    std::string_view id) const {
  return GetRecord<ReflectArchiveActionItemDetailData>(kReflectArchiveActionItemDetailBucket, id);
}

Result<Tree<ReflectArchiveActionItemNode>> ReadModel::GetReflectArchiveActionsTree() const {
  auto records = ListRecords<ReflectArchiveActionItemNode>(kReflectArchiveActionItemTreeBucket);
  if (!records) return std::unexpected(records.error());
  SortByKey(
      *records, [](const ReflectArchiveActionItemNode& r) { return r.ArchivedAt; }, InstantGreater);
  // The first leaf of a week is its latest: the group carries its time.
  auto tree =
      DateGroupedTree(std::move(*records), &ReflectArchiveActionItemNode::ArchivedAt, IsoWeekText);
  // The weeks by their text, latest first.
  auto& weeks = *tree.Root().ChildIds;
  // ByteLess with its arguments swapped gives descending byte order of the week texts.
  std::sort(weeks.begin(), weeks.end(),
            [](const auto& a, const auto& b) { return ByteLess(b, a); });
  return std::move(tree).Build();
}

Result<Tree<ReflectArchiveCalendarItemNode>> ReadModel::GetReflectArchiveCalendarTree(
    Time now) const {
  auto records = ListRecords<ReflectArchiveCalendarItemListData>(kCalendarListBucket);
  if (!records) return std::unexpected(records.error());
  SortByKey(
      *records, [](const ReflectArchiveCalendarItemListData& r) { return r.StartsAt; },
      InstantGreater);
  // Midnight of `now` bounds the archive: entries starting after it are left out, and an entry
  // exactly at midnight is kept.
  const Time midnight = now.Midnight();
  std::vector<ReflectArchiveCalendarItemNode> started;
  for (auto& r : *records) {
    // Unlike the flat list below, entries with a zero start are skipped here.
    if (r.StartsAt.IsZero() || r.StartsAt.After(midnight)) continue;
    // Only the identifier, the outcome as title, and the start time are carried into the node.
    started.push_back(ReflectArchiveCalendarItemNode{
        .Id = std::move(r.Id), .Title = std::move(r.Outcome), .StartsAt = r.StartsAt});
  }
  // The months are already latest first, from the sort of the entries.
  return DateGroupedTree(std::move(started), &ReflectArchiveCalendarItemNode::StartsAt, MonthText)
      .Build();
}

Result<std::vector<ReflectArchiveCalendarItemListData>> ReadModel::GetReflectArchiveCalendarItems(
    Time now) const {
  auto records = ListRecords<ReflectArchiveCalendarItemListData>(kCalendarListBucket);
  if (!records) return std::unexpected(records.error());
  const Time midnight = now.Midnight();
  // Filtering comes before sorting, so only the kept entries are sorted, latest start first.
  std::erase_if(*records, [&midnight](const ReflectArchiveCalendarItemListData& r) {
    return r.StartsAt.After(midnight);
  });
  SortByKey(
      *records, [](const ReflectArchiveCalendarItemListData& r) { return r.StartsAt; },
      InstantGreater);
  return std::move(*records);
}

}  // namespace tarnwick::views
