// The history views of the reflect tab, twins over two trees:
//
//   "history-archive"        the archived items by month of archiving
//                            ("2024-03: Mar"), newest month first.
//   "history-retrospective"  what was done or took place by ISO week
//                            ("2025-W01: Dec 30 - Jan 5"), newest week
//                            first: finished items and calendar entries
//                            whose start has passed.
//
// A group row shows the number of its items, an item row its outcome and
// time. Each view has a read-only detail of one item; opening it opens the
// item's group, so the group is open when the user comes back. "All clear"
// stands in place of an empty tree. Months and weeks are those of each
// item's own time zone, as the read model groups them.
//
// Both hold the tab's back stack: Load makes it current, OpenItem pushes the
// detail back action onto it and the detail back action pops it. The tab
// opens search results of the reflect phase in these views.
#ifndef TARNWICK_SCREENS_REFLECT_HISTORY_VIEWS_H_
#define TARNWICK_SCREENS_REFLECT_HISTORY_VIEWS_H_

#include "screens/reflect_view.h"

namespace tarnwick::screens {

ReflectViewFrame* NewHistoryArchiveView(const ReflectHost& host);
ReflectViewFrame* NewHistoryRetrospectiveView(const ReflectHost& host);

}  // namespace tarnwick::screens

#endif  // TARNWICK_SCREENS_REFLECT_HISTORY_VIEWS_H_
