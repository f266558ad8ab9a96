// The organize bucket status counts: the two numbers each row of the
// organize tab shows ("%d / %d") for its six bucket screens.
//
// The counts have no view and no bucket of their own: GetOrganizeBucketStatusMap
// (read_model.h) runs the tree query of each organize bucket and counts the
// members of the tree's two groups:
//
//   key         query                                     Pending         Ready
//   "calendar"  GetOrganizeCalendarTree(now)              Unplanned       Planned (from today's
//                                                                         midnight on)
//   "action"    GetOrganizeActionsTree()                  Unassigned      every other action
//   "waiting"   GetOrganizeDelegateTree()                 Unorganized     Arranged
//   "project"   GetProjectTree(zero time)                 Active          Inactive
//   "archive"   GetOrganizeArchiveTree()                  Unarchived      Archived
//   "maybe"     GetOrganizeMaybeNodes()                   Unorganized     Organized
#ifndef TARNWICK_VIEWS_ORGANIZE_STATUS_H_
#define TARNWICK_VIEWS_ORGANIZE_STATUS_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/json.h"
#include "views/organize_list_views.h"

namespace tarnwick::views {

// The key of the projects row; the other five rows use the organize bucket
// texts of organize_list_views.h ("calendar", "action", "waiting", "archive",
// "maybe").
inline constexpr std::string_view kOrganizeBucketProject = "project";

// The six keys, in the order they are computed.
inline constexpr std::string_view kOrganizeStatusKeys[] = {
    kOrganizeBucketCalendar, kOrganizeBucketAction,  kOrganizeBucketWaiting,
    kOrganizeBucketProject,  kOrganizeBucketArchive, kOrganizeBucketMaybe,
};

// The two numbers of one organize bucket row.
struct OrganizeBucketStatus {
  int64_t Pending = 0;  // members of the bucket tree's first group
  int64_t Ready = 0;    // members of its second group (next actions: see above)

  TARNWICK_JSON_FIELDS(Pending, Ready)
  bool operator==(const OrganizeBucketStatus&) const = default;
};

// Bucket key to its row's numbers.
using OrganizeBucketStatusMap = std::map<std::string, OrganizeBucketStatus, std::less<>>;

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_ORGANIZE_STATUS_H_
