#include "views/reflect_daily_calendar_views.h"

#include <utility>

namespace tarnwick::views {

ReflectDailyCalendarItemListView::ReflectDailyCalendarItemListView(
    std::shared_ptr<store::Database> db)
    : BucketView("ReflectDailyCalendarItemListView",
                 std::string(kReflectDailyCalendarItemListBucket), std::move(db)) {
  On<CalendarItemOrganized>([this](const CalendarItemOrganized& e) {
    return Put(e.Id, ReflectDailyCalendarItemListData{
                         .Id = e.Id, .Outcome = e.Outcome, .StartsAt = e.StartsAt});
  });
  DeleteOn(EngageEvents{});
  // Any reclassification ends the entry's plan: into another bucket it is no
  // calendar entry any more, back into the calendar bucket it has no start.
  DeleteOn(ReclassifyEvents{});
}

}  // namespace tarnwick::views
