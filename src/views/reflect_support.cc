/*
 * Turns times into month and ISO-week group texts, and rebuilds an item's earlier state by
 * replaying its stored events.
 */
#include "views/reflect_support.h"

#include <fmt/format.h>

#include "domain/context.h"

namespace tarnwick::views {

// Both fields are zero-padded: year 2025 and month 3 give "2025-03".
std::string MonthText(int year, int month) { return fmt::format("{:04d}-{:02d}", year, month); }

// The week is padded but the year is not: 2021 and 9 give "2021-W09".
std::string IsoWeekText(int year, int week) { return fmt::format("{}-W{:02d}", year, week); }

std::string MonthText(const Time& t) {
  Time::Civil c = t.ToCivil();
  return MonthText(c.year, c.month);
}

std::string IsoWeekText(const Time& t) {
  // The ISO year can differ from the calendar year in the days around New Year.
  auto [year, week] = t.IsoWeek();
  return IsoWeekText(year, week);
}

Result<std::shared_ptr<Item>> RebuildItemBefore(EventStore& store, std::string_view item_id,
                                                const Event& event) {
  const std::string& id = event.EventId();
  auto history = store.GetEventsForAggregate(CallContext(), item_id);
  if (!history) return std::unexpected(history.error());
  auto item = std::make_shared<Item>();
  for (const EventPtr& stored : *history) {
    if (stored == nullptr) continue;
    // A replay of stored history: stop where the handled event was stored.
    if (!id.empty() && stored->EventId() == id) break;
    // Applied with record false, so replayed events are not kept as new changes.
    item->ApplyChange(stored, /*record=*/false);
  }
  return item;
}

}  // namespace tarnwick::views
