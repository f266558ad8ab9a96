/*
 * Builds two archive records for each item that is finished or archived: a tree leaf in one bucket
 * and a detail record in another, both keyed by the item id. Each handler maps one event type to a
 * record through ActionLeaf or ActionDetail and stores the event's own time as ArchivedAt. The
 * tree leaf keeps Context only from the two engage events, while the detail record takes ProjectId
 * from every event except FinishItemClarified. Neither view registers a delete, so what remains is
 * what the last handled event for that id wrote.
 */
#include "views/reflect_archive_views.h"

#include <utility>

namespace tarnwick::views {
namespace {

// One leaf of the archive tree; `context` only from the engage tab.
ReflectArchiveActionItemNode ActionLeaf(const std::string& id, const std::string& outcome,
                                  std::string context, Time archived_at) {
  // IsBranch and ChildIds keep their defaults, false and null, which is the leaf shape.
  return ReflectArchiveActionItemNode{
      .Id = id, .Title = outcome, .Context = std::move(context), .ArchivedAt = archived_at};
}

// One detail record; `project_id` where the event carries one.
template <typename E>
ReflectArchiveActionItemDetailData ActionDetail(const E& e, std::string project_id, Time archived_at) {
  // Version comes from the event itself, so a record carries the version of whichever handled
  // event last wrote it; Context keeps its default.
  return ReflectArchiveActionItemDetailData{.Id = e.Id,
                                            .Outcome = e.Outcome,
                                            .Description = e.Description,
                                            .Action = e.Action,
                                            .ProjectId = std::move(project_id),
                                            .Version = e.Version(),
                                            .ArchivedAt = archived_at};
}

}  // namespace

ReflectArchiveActionItemTreeView::ReflectArchiveActionItemTreeView(
    std::shared_ptr<store::Database> db)
    : BucketView("ReflectArchiveActionItemTreeView",
                 std::string(kReflectArchiveActionItemTreeBucket), std::move(db)) {
  // The finish event names its time FinishedAt; it is stored as ArchivedAt like the others.
  On<FinishItemEngaged>([this](const FinishItemEngaged& e) {
    return Put(e.Id, ActionLeaf(e.Id, e.Outcome, e.Context, e.FinishedAt));
  });
  On<ArchiveItemEngaged>([this](const ArchiveItemEngaged& e) {
    return Put(e.Id, ActionLeaf(e.Id, e.Outcome, e.Context, e.ArchivedAt));
  });
  On<FinishItemClarified>([this](const FinishItemClarified& e) {
    // Clarify events give no context here, so the leaf's Context is empty.
    return Put(e.Id, ActionLeaf(e.Id, e.Outcome, "", e.ClarifiedAt));
  });
  // One generic lambda serves both reclassify types, so each must expose Id, Outcome and
  // ReclassifiedAt.
  OnEach<FinishItemReclassified, ArchiveItemReclassified>(
      [this](const auto& e) { return Put(e.Id, ActionLeaf(e.Id, e.Outcome, "", e.ReclassifiedAt)); });
  On<ArchiveItemOrganized>([this](const ArchiveItemOrganized& e) {
    return Put(e.Id, ActionLeaf(e.Id, e.Outcome, "", e.OrganizedAt));
  });
}

ReflectArchiveActionItemDetailView::ReflectArchiveActionItemDetailView(
    std::shared_ptr<store::Database> db)
    : BucketView("ReflectArchiveActionItemDetailView",
                 std::string(kReflectArchiveActionItemDetailBucket), std::move(db)) {
  On<FinishItemEngaged>([this](const FinishItemEngaged& e) {
    return Put(e.Id, ActionDetail(e, e.ProjectId, e.FinishedAt));
  });
  On<ArchiveItemEngaged>([this](const ArchiveItemEngaged& e) {
    return Put(e.Id, ActionDetail(e, e.ProjectId, e.ArchivedAt));
  });
  // ProjectId is passed empty for a finish clarified straight from the inbox.
  On<FinishItemClarified>(
      [this](const FinishItemClarified& e) { return Put(e.Id, ActionDetail(e, "", e.ClarifiedAt)); });
  // Unlike in the tree view, the reclassify handler takes ProjectId from the event.
  OnEach<FinishItemReclassified, ArchiveItemReclassified>(
      [this](const auto& e) { return Put(e.Id, ActionDetail(e, e.ProjectId, e.ReclassifiedAt)); });
  On<ArchiveItemOrganized>([this](const ArchiveItemOrganized& e) {
    return Put(e.Id, ActionDetail(e, e.ProjectId, e.OrganizedAt));
  });
}

}  // namespace tarnwick::views
