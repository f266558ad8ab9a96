// The calendar views of the reflect tab, all three on the same rows
// (calendar entries with their start) and the same detail (the organize
// calendar record of the entry):
//
//   leaf                      rows                                        back stack
//   "daily-calendar"          from today's midnight on, earliest first    its own
//   "weekly-past-events"      since the last weekly review up to today's  the tab's
//                             midnight (both included), newest first
//   "weekly-upcoming-events"  from today's midnight on, earliest first    its own
//
// Each view's Load makes its stack current, OpenItem pushes the detail back
// action onto it and the detail back action pops the current stack.
#ifndef TARNWICK_SCREENS_REFLECT_CALENDAR_VIEWS_H_
#define TARNWICK_SCREENS_REFLECT_CALENDAR_VIEWS_H_

#include "screens/reflect_view.h"

namespace tarnwick::screens {

ReflectViewFrame* NewDailyCalendarView(const ReflectHost& host);
ReflectViewFrame* NewWeeklyPastEventsView(const ReflectHost& host);
ReflectViewFrame* NewWeeklyUpcomingEventsView(const ReflectHost& host);

}  // namespace tarnwick::screens

#endif  // TARNWICK_SCREENS_REFLECT_CALENDAR_VIEWS_H_
