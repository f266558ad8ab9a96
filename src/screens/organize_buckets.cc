// The six bucket screens of the organize tab, one line each.
#include "screens/organize_actions.h"
#include "screens/organize_frame.h"
#include "screens/organize_item_buckets.h"
#include "screens/organize_projects.h"
#include "screens/organize_tab.h"

namespace tarnwick::screens {

// Builds the six bucket screens under their keys. Each gets the same host and back action.
// std::less<> lets a caller look up a key by string_view or literal without building a
// std::string.
std::map<std::string, OrganizeBucket*, std::less<>> MakeOrganizeBuckets(shell::ScreenHost& app,
                                                                        widgets::Action back) {
  std::map<std::string, OrganizeBucket*, std::less<>> buckets;
  // Each screen is created with new and no parent given here, so the holder of the map holds the
  // only pointers.
  buckets["calendar"] = new OrganizeCalendarBucket(app, back);
  buckets["action"] = new OrganizeActionsBucket(app, back);
  buckets["waiting"] = new OrganizeWaitingBucket(app, back);
  buckets["maybe"] = new OrganizeMaybeBucket(app, back);
  buckets["project"] = new OrganizeProjectsBucket(app, back);
  buckets["archive"] = new OrganizeArchiveBucket(app, back);
  return buckets;
}

}  // namespace tarnwick::screens
