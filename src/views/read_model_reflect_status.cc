/*
 * Counts, for each row of the reflect status, how many entries its query would show. It reads each
 * bucket's shared records and applies the same time rules with CountIf or CountDistinctIds. The
 * rows run in their listed order, and the first read that fails returns its error with no partial
 * counts. Midnight of `now` splits past from upcoming calendar entries, and `since` opens the
 * weekly windows.
 */
#include <functional>
#include <utility>

#include "views/read_model.h"
#include "views/record_counts.h"

namespace tarnwick::views {
namespace {

// Every record counts.
template <typename R>
bool AnyRecord(const R& /*record*/) {
  return true;
}

}  // namespace

// Each row counts what its query (reflect_status.h) would return, by the
// query's rules (see the queries' files), without building and sorting the
// list or the tree: for a list every record it keeps, for a tree the leaves
// of its map, one per identifier, which groups never take.
Result<ReflectStatusCounts> ReadModel::GetReflectStatusCounts(Time now, Time since) const {
  // One midnight serves all rows, so the past and upcoming calendar rows split at the same
  // instant, and an entry exactly at midnight falls in both.
  const Time midnight = now.Midnight();
  // The daily calendar from today's midnight on (GetReflectDailyCalendarItems,
  // also the upcoming events of the weekly review).
  auto upcoming = [&]() -> Result<int64_t> {
    auto entries =
        SharedRecords<ReflectDailyCalendarItemListData>(kReflectDailyCalendarItemListBucket);
    if (!entries) return std::unexpected(entries.error());
    // Zero start times are left out, matching what GetReflectDailyCalendarItems erases.
    return CountIf(*entries, [&midnight](const ReflectDailyCalendarItemListData& entry) {
      return !entry.StartsAt.IsZero() && !entry.StartsAt.Before(midnight);
    });
  };
  // Each row reads its bucket only when its turn comes, so a failure leaves
  // the rows after it unread.
  const std::pair<std::string_view, std::function<Result<int64_t>()>> rows[] = {
      {kReflectStatusDailyCalendar, upcoming},
      {kReflectStatusDailyActions,
       [&]() -> Result<int64_t> {
         auto records =
             SharedRecords<ReflectDailyActionItemNode>(kReflectDailyActionItemTreeBucket);
         if (!records) return std::unexpected(records.error());
         return CountDistinctIds(*records, AnyRecord<ReflectDailyActionItemNode>);
       }},
      {kReflectStatusWeeklyActions,
       [&]() -> Result<int64_t> {
         auto records =
             SharedRecords<ReflectWeeklyActionItemNode>(kReflectWeeklyActionItemTreeBucket);
         if (!records) return std::unexpected(records.error());
         // A record counts when its finish time is not before `since`; CountIf counts per record,
         // so duplicate identifiers each count.
         return CountIf(*records, [&since](const ReflectWeeklyActionItemNode& r) {
           return !r.FinishedAt.Before(since);
         });
       }},
      {kReflectStatusWeeklyPastEvents,
       [&]() -> Result<int64_t> {
         auto entries =
             SharedRecords<ReflectDailyCalendarItemListData>(kReflectDailyCalendarItemListBucket);
         if (!entries) return std::unexpected(entries.error());
         return CountIf(*entries, [&](const ReflectDailyCalendarItemListData& entry) {
           // Both ends are inclusive, the same window GetReflectWeeklyPastCalendarItems keeps: an
           // entry at exactly `since` or at midnight counts.
           return !entry.StartsAt.Before(since) && !entry.StartsAt.After(midnight);
         });
       }},
      {kReflectStatusWeeklyUpcomingEvents, upcoming},
      {kReflectStatusWeeklyWaitingItems,
       [&]() -> Result<int64_t> {
         auto items = SharedRecords<ReflectDelegateItemListData>(kReflectDelegateItemListBucket);
         if (!items) return std::unexpected(items.error());
         // Every waiting record counts, as the size of the shared set.
         return static_cast<int64_t>(items->size());
       }},
      {kReflectStatusWeeklyProjects,
       [&]() -> Result<int64_t> {
         // GetReflectProjects(now): the active projects that have an
         // identifier.
         auto projects = SharedRecords<ReflectProjectNode>(kReflectProjectListBucket);
         if (!projects) return std::unexpected(projects.error());
         return CountIf(*projects, [](const ReflectProjectNode& project) {
           return !project.Deactivated && !project.Id.empty();
         });
       }},
      {kReflectStatusWeeklyMaybeItems,
       [&]() -> Result<int64_t> {
         auto items = SharedRecords<ReflectMaybeItemListData>(kReflectMaybeItemListBucket);
         if (!items) return std::unexpected(items.error());
         return CountIf(*items, [&now](const ReflectMaybeItemListData& item) {
           // Same rule as GetReflectMaybeItems: an item whose review time is exactly `now` counts.
           return !item.ReviewAfter.After(now);
         });
       }},
      {kReflectStatusHistoryActions,
       [&]() -> Result<int64_t> {
         auto records =
             SharedRecords<ReflectArchiveActionItemNode>(kReflectArchiveActionItemTreeBucket);
         if (!records) return std::unexpected(records.error());
         return CountDistinctIds(*records, AnyRecord<ReflectArchiveActionItemNode>);
       }},
      {kReflectStatusHistoryCalendar,
       [&]() -> Result<int64_t> {
         // GetReflectArchiveCalendarTree(now) reads the daily calendar list.
         auto records =
             SharedRecords<ReflectArchiveCalendarItemListData>(kReflectDailyCalendarItemListBucket);
         if (!records) return std::unexpected(records.error());
         // Distinct identifiers with a nonzero start at or before midnight count, the entries
         // GetReflectArchiveCalendarTree keeps.
         return CountDistinctIds(*records,
                                 [&midnight](const ReflectArchiveCalendarItemListData& r) {
                                   return !r.StartsAt.IsZero() && !r.StartsAt.After(midnight);
                                 });
       }},
      {kReflectStatusHistoryRetrospective,
       [&]() -> Result<int64_t> {
         auto records = SharedRecords<ReflectHistoryRetrospectiveItemNode>(
             kReflectHistoryRetrospectiveItemTreeBucket);
         if (!records) return std::unexpected(records.error());
         // Retrospective items count once they have happened at or before `now`, and never when
         // their time is zero.
         return CountDistinctIds(*records, [&now](const ReflectHistoryRetrospectiveItemNode& r) {
           return !r.HappenedAt.IsZero() && !r.HappenedAt.After(now);
         });
       }},
      {kReflectStatusHistoryArchive,
       [&]() -> Result<int64_t> {
         auto records =
             SharedRecords<ReflectHistoryArchiveItemNode>(kReflectHistoryArchiveItemTreeBucket);
         if (!records) return std::unexpected(records.error());
         return CountDistinctIds(*records, [](const ReflectHistoryArchiveItemNode& r) {
           // Only archive records with a set archive time count.
           return !r.ArchivedAt.IsZero();
         });
       }},
  };
  ReflectStatusCounts counts;
  for (const auto& [key, run] : rows) {
    auto n = run();
    if (!n) return std::unexpected(n.error());
    // The shared upcoming lambda fills two keys, daily calendar and weekly upcoming events, with
    // the same number.
    counts[std::string(key)] = *n;
  }
  return counts;
}

}  // namespace tarnwick::views
