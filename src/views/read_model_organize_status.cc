#include "views/read_model.h"

namespace tarnwick::views {
namespace {

// The number of members of the group `id` in the tree (0 when it is absent).
template <typename Node>
int64_t MembersOf(const Tree<Node>& tree, std::string_view id) {
  auto it = tree.find(id);
  if (it == tree.end() || !it->second.ChildIds) return 0;
  return static_cast<int64_t>(it->second.ChildIds->size());
}

// The counts of one tree with two fixed groups.
template <typename Node>
OrganizeBucketStatus GroupSizes(const Tree<Node>& tree, const FixedGroup& first,
                                const FixedGroup& second) {
  return {.Pending = MembersOf(tree, first.Id), .Ready = MembersOf(tree, second.Id)};
}

}  // namespace

Result<OrganizeBucketStatusMap> ReadModel::GetOrganizeBucketStatusMap() const {
  const Time now = Now();
  OrganizeBucketStatusMap statuses;

  auto calendar = GetOrganizeCalendarTree({now});
  if (!calendar) return std::unexpected(calendar.error());
  statuses[std::string(kOrganizeBucketCalendar)] =
      GroupSizes(*calendar, OrganizeCalendarUnplannedNode, OrganizeCalendarPlannedNode);

  auto actions = GetOrganizeActionsTree();
  if (!actions) return std::unexpected(actions.error());
  const int64_t unassigned = MembersOf(*actions, OrganizeActionsUnassignedNode.Id);
  statuses[std::string(kOrganizeBucketAction)] = {.Pending = unassigned,
                                                  .Ready = CountLeaves(*actions) - unassigned};

  auto waiting = GetOrganizeDelegateTree();
  if (!waiting) return std::unexpected(waiting.error());
  statuses[std::string(kOrganizeBucketWaiting)] =
      GroupSizes(*waiting, OrganizeWaitingUnorganizedNode, OrganizeWaitingArrangedNode);

  // Only the group sizes count here, so the per-project action counts,
  // which depend on the time, are left at the zero time.
  auto projects = GetProjectTree(Time());
  if (!projects) return std::unexpected(projects.error());
  statuses[std::string(kOrganizeBucketProject)] =
      GroupSizes(*projects, ProjectTreeActiveNode, ProjectTreeInactiveNode);

  auto archive = GetOrganizeArchiveTree();
  if (!archive) return std::unexpected(archive.error());
  statuses[std::string(kOrganizeBucketArchive)] =
      GroupSizes(*archive, OrganizeArchiveUnarchivedNode, OrganizeArchiveArchivedNode);

  auto maybe = GetOrganizeMaybeNodes();
  if (!maybe) return std::unexpected(maybe.error());
  statuses[std::string(kOrganizeBucketMaybe)] =
      GroupSizes(*maybe, OrganizeMaybeUnorganizedNode, OrganizeMaybeOrganizedNode);

  return statuses;
}

}  // namespace tarnwick::views
