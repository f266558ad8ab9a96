/*
 * Two bucket views turn the archive decisions of the event stream into records keyed by item Id: a
 * small tree leaf and a fuller detail. Each constructor registers handlers with BucketView, and
 * each handler builds a new record from that one event, so any field the event does not carry
 * falls back to its default. Both views delete on the same LeaveArchiveEvents list, which keeps
 * the two buckets holding the same item Ids.
 */
#include "views/organize_archive_views.h"

#include <utility>

namespace tarnwick::views {
namespace {

// The reclassify decisions that take an item out of the archive bucket.
using LeaveArchiveEvents =
    EventTypes<TrashItemReclassified, MaybeItemReclassified, FinishItemReclassified,
               DelegateItemReclassified, CalendarItemReclassified, EngageItemReclassified>;

}  // namespace

ArchiveItemOrganizeTreeView::ArchiveItemOrganizeTreeView(std::shared_ptr<store::Database> db)
    : BucketView("ArchiveItemOrganizeTreeView", std::string(kOrganizeArchiveItemTreeBucket),
                 std::move(db)) {
  // OnEach passes each listed event type to one generic lambda, so all three types need Id and
  // Outcome members. OrganizedAt stays zero here, which places the leaf in the first group of the
  // two-group archive tree.
  OnEach<ArchiveItemClarified, ArchiveItemReclassified, ArchiveItemEngaged>([this](const auto& e) {
    return Put(e.Id, OrganizeArchiveItemNode{.Id = e.Id, .Title = e.Outcome});
  });
  On<ArchiveItemOrganized>([this](const ArchiveItemOrganized& e) {
    return Put(e.Id, OrganizeArchiveItemNode{
                         .Id = e.Id, .Title = e.Outcome, .OrganizedAt = e.OrganizedAt});
  });
  DeleteOn(LeaveArchiveEvents{});
}

ArchiveItemOrganizeDetailView::ArchiveItemOrganizeDetailView(std::shared_ptr<store::Database> db)
    : BucketView("ArchiveItemOrganizeDetailView", std::string(kOrganizeArchiveItemDetailBucket),
                 std::move(db)) {
  On<ArchiveItemClarified>([this](const ArchiveItemClarified& e) {
    return Put(e.Id, OrganizeArchiveItemDetailData{.Id = e.Id,
                                                   .Outcome = e.Outcome,
                                                   .Description = e.Description,
                                                   .Action = e.Action,
                                                   .Version = e.Version()});
  });
  // These two events share one handler because both carry ProjectId, which ArchiveItemClarified
  // lacks; the generic lambda does not compile for a type without the fields it copies.
  OnEach<ArchiveItemReclassified, ArchiveItemOrganized>([this](const auto& e) {
    return Put(e.Id, OrganizeArchiveItemDetailData{.Id = e.Id,
                                                   .Outcome = e.Outcome,
                                                   .Description = e.Description,
                                                   .Action = e.Action,
                                                   .ProjectId = e.ProjectId,
                                                   .Version = e.Version()});
  });
  On<ArchiveItemEngaged>([this](const ArchiveItemEngaged& e) {
    return Put(e.Id, OrganizeArchiveItemDetailData{.Id = e.Id,
                                                   .Outcome = e.Outcome,
                                                   .Description = e.Description,
                                                   .Action = e.Action,
                                                   .ProjectId = e.ProjectId,
                                                   .Context = e.Context,
                                                   .Version = e.Version()});
  });
  // Here the delete list matches the tree view's. If one list changed without the other, an item
  // could keep a detail record with no leaf, or a leaf with no detail.
  DeleteOn(LeaveArchiveEvents{});
}

}  // namespace tarnwick::views
