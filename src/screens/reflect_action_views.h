// The action views of the reflect tab:
//
//   "daily-actions"   the next actions grouped by context, with an
//                     expand/collapse button and "All clear" when no action
//                     has a context; the detail of one action.
//   "weekly-actions"  the actions finished or archived since the last weekly
//                     review, newest first; a read-only detail.
//
// Both hold the tab's back stack: Load makes it current, OpenItem pushes the
// detail back action onto it and the detail back action pops it.
#ifndef TARNWICK_SCREENS_REFLECT_ACTION_VIEWS_H_
#define TARNWICK_SCREENS_REFLECT_ACTION_VIEWS_H_

#include "screens/reflect_view.h"

namespace tarnwick::screens {

ReflectViewFrame* NewDailyActionsView(const ReflectHost& host);
ReflectViewFrame* NewWeeklyActionsView(const ReflectHost& host);

}  // namespace tarnwick::screens

#endif  // TARNWICK_SCREENS_REFLECT_ACTION_VIEWS_H_
