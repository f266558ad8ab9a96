// The reflect status counts: how many entries each list of the reflect tab's
// navigation tree holds.
//
// The counts have no view and no bucket of their own: GetReflectStatusCounts
// (read_model.h) runs each list's query with the arguments the list itself
// uses and counts what comes back (for a tree, the nodes that are not groups):
//
//   key                       query
//   "daily-calendar"          GetReflectDailyCalendarItems(now)
//   "daily-actions"           GetReflectDailyActionsTree()           (leaves)
//   "weekly-actions"          GetReflectWeeklyActionsList(since)
//   "weekly-past-events"      GetReflectWeeklyPastCalendarItems(now, since)
//   "weekly-upcoming-events"  GetReflectWeeklyUpcomingCalendarItems(now)
//   "weekly-waiting-items"    GetReflectDelegateItems(now)
//   "weekly-projects"         GetReflectProjects(now)
//   "weekly-maybe-items"      GetReflectMaybeItems(now)
//   "history-actions"         GetReflectArchiveActionsTree()         (leaves)
//   "history-calendar"        GetReflectArchiveCalendarTree(now)     (leaves)
//   "history-retrospective"   GetReflectHistoryRetrospectiveTree(now) (leaves)
//   "history-archive"         GetReflectHistoryArchiveTree()         (leaves)
//
// `now` is the current time, `since` the ReviewedAt of the last finished
// weekly review (the zero time before the first).
#ifndef TARNWICK_VIEWS_REFLECT_STATUS_H_
#define TARNWICK_VIEWS_REFLECT_STATUS_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tarnwick::views {

inline constexpr std::string_view kReflectStatusDailyCalendar = "daily-calendar";
inline constexpr std::string_view kReflectStatusDailyActions = "daily-actions";
inline constexpr std::string_view kReflectStatusWeeklyActions = "weekly-actions";
inline constexpr std::string_view kReflectStatusWeeklyPastEvents = "weekly-past-events";
inline constexpr std::string_view kReflectStatusWeeklyUpcomingEvents = "weekly-upcoming-events";
inline constexpr std::string_view kReflectStatusWeeklyWaitingItems = "weekly-waiting-items";
inline constexpr std::string_view kReflectStatusWeeklyProjects = "weekly-projects";
inline constexpr std::string_view kReflectStatusWeeklyMaybeItems = "weekly-maybe-items";
inline constexpr std::string_view kReflectStatusHistoryActions = "history-actions";
inline constexpr std::string_view kReflectStatusHistoryCalendar = "history-calendar";
inline constexpr std::string_view kReflectStatusHistoryRetrospective = "history-retrospective";
inline constexpr std::string_view kReflectStatusHistoryArchive = "history-archive";

// The twelve keys, in the order they are computed.
inline constexpr std::string_view kReflectStatusKeys[] = {
    kReflectStatusDailyCalendar,        kReflectStatusDailyActions,
    kReflectStatusWeeklyActions,        kReflectStatusWeeklyPastEvents,
    kReflectStatusWeeklyUpcomingEvents, kReflectStatusWeeklyWaitingItems,
    kReflectStatusWeeklyProjects,       kReflectStatusWeeklyMaybeItems,
    kReflectStatusHistoryActions,       kReflectStatusHistoryCalendar,
    kReflectStatusHistoryRetrospective, kReflectStatusHistoryArchive,
};

// Navigation leaf identifier to the number of entries of its list.
using ReflectStatusCounts = std::map<std::string, int64_t, std::less<>>;

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_REFLECT_STATUS_H_
