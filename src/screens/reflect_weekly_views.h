// The views of the weekly review that act on what they show:
//
//   "weekly-waiting-items"  the items waited for, by outcome, with the
//                           person; the detail hands the item to the
//                           organize tab or finishes it (EngageFinishItem).
//   "weekly-maybe-items"    the maybe items due for review; the detail hands
//                           the item to the organize tab or puts it aside
//                           for a chosen interval (ReflectMaybeItem).
//   "weekly-projects"       the active projects with the number of their
//                           open items; the detail lists those items and
//                           deactivates a project that has none left
//                           (ReflectProjectDeactivate, also Control+D).
//
// Back stacks. The waiting-for view walks the tab's stack both ways (Escape:
// detail, rows, navigation tree). The projects view pushes its detail back
// action onto the current stack, which is the tab's while the view is
// shown, so Escape walks the same way. The maybe view pushes nothing:
// Escape in its detail goes straight back to the navigation tree and the
// detail is still open when the leaf is chosen again.
//
// A command that fails is shown in the error dialog and the view stays as
// it was: the detail stays open with the same item.
#ifndef TARNWICK_SCREENS_REFLECT_WEEKLY_VIEWS_H_
#define TARNWICK_SCREENS_REFLECT_WEEKLY_VIEWS_H_

#include "screens/reflect_view.h"

namespace tarnwick::screens {

ReflectViewFrame* NewWeeklyWaitingView(const ReflectHost& host);
ReflectViewFrame* NewWeeklyMaybeView(const ReflectHost& host);
ReflectViewFrame* NewWeeklyProjectsView(const ReflectHost& host);

}  // namespace tarnwick::screens

#endif  // TARNWICK_SCREENS_REFLECT_WEEKLY_VIEWS_H_
