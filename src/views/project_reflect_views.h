// Projects as the weekly review and the organize projects screen see them:
// per project its texts, whether it is deactivated, and its items with the
// time each was done or ends.
//
//   ProjectReflectListView "ReflectProjectList"  one ReflectProjectNode per
//                                                project.
//
// Every write is one update-or-create of the project's record, so events
// may arrive in any order (an item event before ProjectCreated makes a
// record whose Id is still empty).
//
// Project events (key = the event's Id; each sets Version):
//   ProjectCreated       Id and Name          ProjectRenamed       Name
//   ProjectDescribed     Description          ProjectItemLinked    Deactivated = false
//   ProjectItemUnlinked  drop the item        ProjectDeactivated   Deactivated = true
//
// Item events (key = the event's ProjectId; ignored when that is empty;
// Version stays): Items[item] = the time below, and the organize and the
// non-closing reclassify events make a deactivated project active again.
//   zero (open)          EngageItemOrganized, MaybeItemOrganized,
//                        DelegateItemOrganized, Engage/Maybe/Delegate/
//                        CalendarItemReclassified
//   EndsAt               CalendarItemOrganized
//   OrganizedAt          ArchiveItemOrganized
//   ReclassifiedAt       Trash/Finish/ArchiveItemReclassified (keep Deactivated)
//   FinishedAt           FinishItemEngaged (keeps Deactivated)
//   ArchivedAt           ArchiveItemEngaged (keeps Deactivated)
// Anything else is refused with the event's description.
//
// Queries (read_model.h): GetReflectProjects, GetReflectProject (the weekly
// review: active projects, items still open at a time), GetProjectTree,
// GetProject (the organize projects screen: counts of closed and open
// actions at a time).
#ifndef TARNWICK_VIEWS_PROJECT_REFLECT_VIEWS_H_
#define TARNWICK_VIEWS_PROJECT_REFLECT_VIEWS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "store/database.h"
#include "views/tree.h"
#include "views/view.h"

namespace tarnwick::views {

inline constexpr std::string_view kReflectProjectListBucket = "ReflectProjectList";

// Item identifier to the time the item was done or ends; the zero time
// while it is open. Written as an object with its keys in sorted order.
using ProjectItemTimes = std::map<std::string, Time>;

struct ReflectProjectNode {
  std::string Id{};  // empty while ProjectCreated has not been seen
  std::string Name{};
  std::string Description{};
  bool Deactivated = false;
  Nullable<ProjectItemTimes> Items{};  // null until the first item entry
  int64_t Version = 0;                 // of the last project event

  TARNWICK_JSON_FIELDS(Id, Name, Description, Deactivated, Items, Version)
  bool operator==(const ReflectProjectNode&) const = default;
};

// A node of the project tree: a stored record read as is (`Name` is the
// node's title) plus the tree fields and the two counts, which are never
// stored.
struct ProjectTreeNode : ReflectProjectNode {
  bool IsBranch = false;
  Nullable<std::vector<std::string>> ChildIds{};
  int64_t ClosedActions = 0;
  int64_t OpenActions = 0;

  TARNWICK_JSON_FIELDS_WITH_BASE(ReflectProjectNode, IsBranch, ChildIds, ClosedActions, OpenActions)
  bool operator==(const ProjectTreeNode&) const = default;
};

class ProjectReflectListView final : public BucketView {
 public:
  explicit ProjectReflectListView(std::shared_ptr<store::Database> db);
};

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_PROJECT_REFLECT_VIEWS_H_
