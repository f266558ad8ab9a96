#include <functional>
#include <utility>

#include "views/read_model.h"

namespace tarnwick::views {
namespace {

// The length of a list query's result, or its error.
template <typename T>
Result<int64_t> ListSize(const Result<std::vector<T>>& list) {
  if (!list) return std::unexpected(list.error());
  return static_cast<int64_t>(list->size());
}

// The number of nodes of a tree query's result that are not groups (the
// root, contexts, weeks and months are groups), or its error.
template <typename Node>
Result<int64_t> LeafCount(const Result<Tree<Node>>& tree) {
  if (!tree) return std::unexpected(tree.error());
  return CountLeaves(*tree);
}

}  // namespace

Result<ReflectStatusCounts> ReadModel::GetReflectStatusCounts(Time now, Time since) const {
  // Each row runs its query only when its turn comes, so a failure leaves
  // the rows after it unread.
  const std::pair<std::string_view, std::function<Result<int64_t>()>> rows[] = {
      {kReflectStatusDailyCalendar, [&] { return ListSize(GetReflectDailyCalendarItems(now)); }},
      {kReflectStatusDailyActions, [&] { return LeafCount(GetReflectDailyActionsTree()); }},
      {kReflectStatusWeeklyActions, [&] { return ListSize(GetReflectWeeklyActionsList(since)); }},
      {kReflectStatusWeeklyPastEvents,
       [&] { return ListSize(GetReflectWeeklyPastCalendarItems(now, since)); }},
      {kReflectStatusWeeklyUpcomingEvents,
       [&] { return ListSize(GetReflectWeeklyUpcomingCalendarItems(now)); }},
      {kReflectStatusWeeklyWaitingItems, [&] { return ListSize(GetReflectDelegateItems(now)); }},
      {kReflectStatusWeeklyProjects, [&] { return ListSize(GetReflectProjects(now)); }},
      {kReflectStatusWeeklyMaybeItems, [&] { return ListSize(GetReflectMaybeItems(now)); }},
      {kReflectStatusHistoryActions, [&] { return LeafCount(GetReflectArchiveActionsTree()); }},
      {kReflectStatusHistoryCalendar,
       [&] { return LeafCount(GetReflectArchiveCalendarTree(now)); }},
      {kReflectStatusHistoryRetrospective,
       [&] { return LeafCount(GetReflectHistoryRetrospectiveTree(now)); }},
      {kReflectStatusHistoryArchive, [&] { return LeafCount(GetReflectHistoryArchiveTree()); }},
  };
  ReflectStatusCounts counts;
  for (const auto& [key, run] : rows) {
    auto n = run();
    if (!n) return std::unexpected(n.error());
    counts[std::string(key)] = *n;
  }
  return counts;
}

}  // namespace tarnwick::views
