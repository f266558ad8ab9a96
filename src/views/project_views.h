// The organize tab's projects: one small node per project for the project
// pickers and the organize project tree, and the full project record for
// the project lookups.
//
//   ProjectOrganizeTreeView   "OrganizeProjectTree"    per project its
//                                                      identifier and name;
//   ProjectOrganizeDetailView "OrganizeProjectDetail"  name, description,
//                                                      times, linked items
//                                                      and version.
//
// Both are keyed by the project's identifier and never delete: a
// deactivated project stays in every list and lookup here (the project tree
// of project_reflect_views.h is the one that knows about deactivation).
// Events they do not follow are refused with the event's description.
//
// ProjectOrganizeTreeView:   ProjectCreated, ProjectRenamed  fresh put
//                            {Id, Title = Name}.
// ProjectOrganizeDetailView: ProjectCreated       fresh put;
//                            ProjectRenamed       read and put the name;
//                            ProjectDescribed     read and put description
//                                                 and its time;
//                            ProjectItemLinked    update or create: append
//                                                 the item once;
//                            ProjectItemUnlinked  read and put: drop every
//                                                 entry of the item.
// Every detail write sets Version to the event's version. A rename or
// description for a project without a record fails with ErrDataNotFound.
//
// Queries (read_model.h): GetProjects, GetOrganizeProjectTree,
// GetProjectByName, GetProjectId, GetProjectById, GetOrganizeProject,
// GetProjectName.
#ifndef TARNWICK_VIEWS_PROJECT_VIEWS_H_
#define TARNWICK_VIEWS_PROJECT_VIEWS_H_

#include <cstdint>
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

inline constexpr std::string_view kOrganizeProjectTreeBucket = "OrganizeProjectTree";
inline constexpr std::string_view kOrganizeProjectDetailBucket = "OrganizeProjectDetail";

// One project as a leaf of the organize project tree and as an entry of
// GetProjects; also the node type of that tree's root and groups.
struct OrganizeProjectNode {
  std::string Id{};     // the project's identifier (the key); empty in the root
  std::string Title{};  // the project's current name; "Root", "Active", "Inactive"
  bool IsBranch = false;
  bool Active = false;                            // never set by the view
  Nullable<std::vector<std::string>> ChildIds{};  // null in leaves

  TARNWICK_JSON_FIELDS(Id, Title, IsBranch, Active, ChildIds)
  bool operator==(const OrganizeProjectNode&) const = default;
};

struct OrganizeProjectDetailData {
  std::string Id{};
  std::string Name{};
  std::string Description{};  // empty until described
  Time CreatedAt{};
  Time DescribedAt{};  // the zero time until described
  // Linked items in the order of linking, each once; null until the first
  // link or unlink, an array (possibly empty) from then on.
  Nullable<std::vector<std::string>> ItemIds{};
  int64_t Version = 0;  // version of the project event that last wrote it

  TARNWICK_JSON_FIELDS(Id, Name, Description, CreatedAt, DescribedAt, ItemIds, Version)
  bool operator==(const OrganizeProjectDetailData&) const = default;
};

class ProjectOrganizeTreeView final : public BucketView {
 public:
  explicit ProjectOrganizeTreeView(std::shared_ptr<store::Database> db);
};

class ProjectOrganizeDetailView final : public BucketView {
 public:
  explicit ProjectOrganizeDetailView(std::shared_ptr<store::Database> db);
};

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_PROJECT_VIEWS_H_
