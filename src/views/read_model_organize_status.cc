#include "views/organize_tree_guard.h"
#include "views/read_model.h"
#include "views/record_counts.h"

namespace tarnwick::views {
namespace {

// Whether a project record becomes a leaf of the project tree (the rule of
// GetProjectTree): an identifier, and not one of the tree's two groups'.
bool IsProjectTreeLeafId(std::string_view id) {
  return !id.empty() && id != ProjectTreeActiveNode.Id && id != ProjectTreeInactiveNode.Id;
}

}  // namespace

// Each row counts the records its bucket tree would list in its two groups,
// by the rules of the tree query (see the queries' files), without building
// the tree: a leaf is listed in its group for every record that carries it,
// while the map of a tree holds each identifier once.
Result<OrganizeBucketStatusMap> ReadModel::GetOrganizeBucketStatusMap() const {
  const Time now = Now();
  OrganizeBucketStatusMap statuses;

  // GetOrganizeCalendarTree({now}): Unplanned without a start; Planned from
  // today's midnight on.
  auto calendar = SharedRecords<OrganizeCalendarItemNode>(kOrganizeCalendarItemTreeBucket);
  if (!calendar) return std::unexpected(calendar.error());
  const Time cutoff = now.Midnight();
  statuses[std::string(kOrganizeBucketCalendar)] = {
      .Pending = CountIf(*calendar,
                         [](const OrganizeCalendarItemNode& leaf) {
                           return !IsReservedNodeId(leaf.Id) && leaf.StartsAt.IsZero();
                         }),
      .Ready = CountIf(*calendar, [&cutoff](const OrganizeCalendarItemNode& leaf) {
        return !IsReservedNodeId(leaf.Id) && !leaf.StartsAt.IsZero() &&
               !leaf.StartsAt.Before(cutoff);
      })};

  // GetOrganizeActionsTree(): Unassigned lists the actions without a
  // context; the others are every leaf of the map but those. Context groups
  // never take an action's identifier.
  auto actions = SharedRecords<OrganizeEngageItemNode>(kOrganizeEngageItemTreeBucket);
  if (!actions) return std::unexpected(actions.error());
  const int64_t unassigned = CountIf(*actions, [](const OrganizeEngageItemNode& leaf) {
    return !IsReservedNodeId(leaf.Id) && leaf.Context.empty();
  });
  const int64_t leaves = CountDistinctIds(
      *actions, [](const OrganizeEngageItemNode& leaf) { return !IsReservedNodeId(leaf.Id); });
  statuses[std::string(kOrganizeBucketAction)] = {.Pending = unassigned,
                                                  .Ready = leaves - unassigned};

  // GetOrganizeDelegateTree(): Unorganized, then Arranged.
  auto waiting = SharedRecords<OrganizeDelegateItemNode>(kOrganizeDelegateItemTreeBucket);
  if (!waiting) return std::unexpected(waiting.error());
  statuses[std::string(kOrganizeBucketWaiting)] = {
      .Pending = CountIf(*waiting,
                         [](const OrganizeDelegateItemNode& leaf) {
                           return !IsReservedNodeId(leaf.Id) && leaf.OrganizedAt.IsZero();
                         }),
      .Ready = CountIf(*waiting, [](const OrganizeDelegateItemNode& leaf) {
        return !IsReservedNodeId(leaf.Id) && !leaf.OrganizedAt.IsZero();
      })};

  // GetProjectTree(): Active, then Inactive (deactivated).
  auto projects = SharedRecords<ProjectTreeNode>(kReflectProjectListBucket);
  if (!projects) return std::unexpected(projects.error());
  statuses[std::string(kOrganizeBucketProject)] = {
      .Pending = CountIf(*projects,
                         [](const ProjectTreeNode& project) {
                           return IsProjectTreeLeafId(project.Id) && !project.Deactivated;
                         }),
      .Ready = CountIf(*projects, [](const ProjectTreeNode& project) {
        return IsProjectTreeLeafId(project.Id) && project.Deactivated;
      })};

  // GetOrganizeArchiveTree(): Unarchived, then Archived.
  auto archive = SharedRecords<OrganizeArchiveItemNode>(kOrganizeArchiveItemTreeBucket);
  if (!archive) return std::unexpected(archive.error());
  statuses[std::string(kOrganizeBucketArchive)] = {
      .Pending = CountIf(*archive,
                         [](const OrganizeArchiveItemNode& leaf) {
                           return !IsReservedNodeId(leaf.Id) && leaf.OrganizedAt.IsZero();
                         }),
      .Ready = CountIf(*archive, [](const OrganizeArchiveItemNode& leaf) {
        return !IsReservedNodeId(leaf.Id) && !leaf.OrganizedAt.IsZero();
      })};

  // GetOrganizeMaybeNodes(): Unorganized, then Organized.
  auto maybe = SharedRecords<OrganizeMaybeNode>(kOrganizeMaybeListBucket);
  if (!maybe) return std::unexpected(maybe.error());
  statuses[std::string(kOrganizeBucketMaybe)] = {
      .Pending = CountIf(*maybe,
                         [](const OrganizeMaybeNode& leaf) {
                           return !IsReservedNodeId(leaf.Id) && !leaf.IsOrganized;
                         }),
      .Ready = CountIf(*maybe, [](const OrganizeMaybeNode& leaf) {
        return !IsReservedNodeId(leaf.Id) && leaf.IsOrganized;
      })};

  return statuses;
}

}  // namespace tarnwick::views
