#include "views/project_reflect_views.h"

#include <utility>

namespace tarnwick::views {
namespace {

// Item events whose item is open in its project afterwards (stored with the
// zero time) and which make a deactivated project active again.
using OpenItemEvents = EventTypes<EngageItemOrganized, MaybeItemOrganized, DelegateItemOrganized,
                                  EngageItemReclassified, MaybeItemReclassified,
                                  DelegateItemReclassified, CalendarItemReclassified>;

// Item events that close the item at the reclassify time; the project's
// Deactivated flag stays as it is.
using ClosingReclassifyEvents =
    EventTypes<TrashItemReclassified, FinishItemReclassified, ArchiveItemReclassified>;

}  // namespace

ProjectReflectListView::ProjectReflectListView(std::shared_ptr<store::Database> db)
    : BucketView("ProjectReflectListView", std::string(kReflectProjectListBucket), std::move(db),
                 RefusalStyle::kDescribe) {
  // Project events: one field change plus the version.
  auto project = [this](const auto& e, auto change) {
    return UpdateOrCreate<ReflectProjectNode>(e.Id, [&](ReflectProjectNode& r, bool) {
      change(r);
      r.Version = e.Version();
    });
  };
  On<ProjectCreated>([project](const ProjectCreated& e) {
    return project(e, [&e](ReflectProjectNode& r) {
      r.Id = e.Id;
      r.Name = e.Name;
    });
  });
  On<ProjectRenamed>([project](const ProjectRenamed& e) {
    return project(e, [&e](ReflectProjectNode& r) { r.Name = e.Name; });
  });
  On<ProjectDescribed>([project](const ProjectDescribed& e) {
    return project(e, [&e](ReflectProjectNode& r) { r.Description = e.Description; });
  });
  On<ProjectItemLinked>([project](const ProjectItemLinked& e) {
    return project(e, [](ReflectProjectNode& r) { r.Deactivated = false; });
  });
  On<ProjectItemUnlinked>([project](const ProjectItemUnlinked& e) {
    return project(e, [&e](ReflectProjectNode& r) {
      if (r.Items) r.Items->erase(e.ItemId);
    });
  });
  On<ProjectDeactivated>([project](const ProjectDeactivated& e) {
    return project(e, [](ReflectProjectNode& r) { r.Deactivated = true; });
  });

  // Item events: the item's entry in the project named by ProjectId.
  auto item = [this](const auto& e, Time at, bool reactivates) -> Status {
    if (e.ProjectId.empty()) return Ok();
    return UpdateOrCreate<ReflectProjectNode>(e.ProjectId, [&](ReflectProjectNode& r, bool) {
      if (reactivates) r.Deactivated = false;
      if (!r.Items) r.Items = ProjectItemTimes{};
      (*r.Items)[e.Id] = at;
    });
  };
  OnEach(OpenItemEvents{}, [item](const auto& e) { return item(e, Time{}, true); });
  On<CalendarItemOrganized>(
      [item](const CalendarItemOrganized& e) { return item(e, e.EndsAt, true); });
  On<ArchiveItemOrganized>(
      [item](const ArchiveItemOrganized& e) { return item(e, e.OrganizedAt, true); });
  OnEach(ClosingReclassifyEvents{},
         [item](const auto& e) { return item(e, e.ReclassifiedAt, false); });
  On<FinishItemEngaged>(
      [item](const FinishItemEngaged& e) { return item(e, e.FinishedAt, false); });
  On<ArchiveItemEngaged>(
      [item](const ArchiveItemEngaged& e) { return item(e, e.ArchivedAt, false); });
}

}  // namespace tarnwick::views
