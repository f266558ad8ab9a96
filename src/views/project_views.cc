/*
 * Two bucket views of the organize tab's projects; each constructor registers one handler per
 * followed project event. The tree view answers a creation or rename with a fresh put of {Id,
 * Title}, so the last event seen sets the title. The detail view writes a whole record on
 * creation, then changes only its own fields through read-and-put or update-or-create, stamping
 * the event's version each time.
 */
#include "views/project_views.h"

#include <algorithm>
#include <utility>

namespace tarnwick::views {

ProjectOrganizeTreeView::ProjectOrganizeTreeView(std::shared_ptr<store::Database> db)
    : BucketView("ProjectOrganizeTreeView", std::string(kOrganizeProjectTreeBucket), std::move(db),
                 RefusalStyle::kDescribe) {
  // A rename builds the same node as a creation, so one handler serves both and no read is needed.
  OnEach<ProjectCreated, ProjectRenamed>([this](const auto& e) {
    return Put(e.Id, OrganizeProjectNode{.Id = e.Id, .Title = e.Name});
  });
}

ProjectOrganizeDetailView::ProjectOrganizeDetailView(std::shared_ptr<store::Database> db)
    : BucketView("ProjectOrganizeDetailView", std::string(kOrganizeProjectDetailBucket),
                 std::move(db), RefusalStyle::kDescribe) {
  On<ProjectCreated>([this](const ProjectCreated& e) {
    return Put(e.Id,
               OrganizeProjectDetailData{
                   .Id = e.Id, .Name = e.Name, .CreatedAt = e.CreatedAt, .Version = e.Version()});
  });
  On<ProjectRenamed>([this](const ProjectRenamed& e) {
    return ReadAndPut<OrganizeProjectDetailData>(e.Id, [&e](OrganizeProjectDetailData& r) {
      r.Name = e.Name;
      r.Version = e.Version();
    });
  });
  On<ProjectDescribed>([this](const ProjectDescribed& e) {
    return ReadAndPut<OrganizeProjectDetailData>(e.Id, [&e](OrganizeProjectDetailData& r) {
      r.Description = e.Description;
      r.DescribedAt = e.DescribedAt;
      r.Version = e.Version();
    });
  });
  // A link for a project without a record still stores the link, in a record
  // whose Id and Name stay empty until the project is created.
  On<ProjectItemLinked>([this](const ProjectItemLinked& e) {
    return UpdateOrCreate<OrganizeProjectDetailData>(
        e.Id, [&e](OrganizeProjectDetailData& r, bool /*exists*/) {
          if (!r.ItemIds) r.ItemIds = std::vector<std::string>{};
          // A linear search keeps each item once: linking "a" twice leaves ["a"], not ["a", "a"].
          if (std::find(r.ItemIds->begin(), r.ItemIds->end(), e.ItemId) == r.ItemIds->end()) {
            r.ItemIds->push_back(e.ItemId);
          }
          r.Version = e.Version();
        });
  });
  On<ProjectItemUnlinked>([this](const ProjectItemUnlinked& e) {
    return ReadAndPut<OrganizeProjectDetailData>(e.Id, [&e](OrganizeProjectDetailData& r) {
      // value_or turns a null list into an empty one, so an unlink before any link still succeeds
      // on an existing record and leaves [].
      std::vector<std::string> kept = r.ItemIds.value_or(std::vector<std::string>{});
      std::erase(kept, e.ItemId);
      r.ItemIds = std::move(kept);  // an array from now on, even when empty
      r.Version = e.Version();
    });
  });
}

}  // namespace tarnwick::views
