/*
 * Projects every way an item becomes archived into two buckets keyed by item id: the tree keeps
 * the outcome and archive time, and the detail keeps the texts. Each of the four archive events
 * writes a fresh record stamped with the time that event carries. Any reclassification into
 * another list deletes both records. Only the engage-archive detail reads the event store,
 * rebuilding the item to fill in its project and context.
 */
#include "views/history_archive_views.h"

#include <utility>

#include "views/reflect_support.h"

namespace tarnwick::views {
namespace {

// Reclassified into any list but the archive.
using LeaveArchiveEvents =
    EventTypes<TrashItemReclassified, CalendarItemReclassified, MaybeItemReclassified,
               DelegateItemReclassified, EngageItemReclassified, FinishItemReclassified>;

// Leaves leave IsBranch false and ChildIds null; the month groups are built at query time from
// ArchivedAt.
ReflectHistoryArchiveItemNode ArchiveLeaf(const std::string& id, const std::string& outcome,
                                   Time archived_at) {
  return ReflectHistoryArchiveItemNode{.Id = id, .Title = outcome, .ArchivedAt = archived_at};
}

// Generic over the archive events that carry Id, Outcome, Description and Action. The caller
// supplies the project because the clarify put has none. Context stays empty.
template <typename E>
ReflectHistoryArchiveItemDetailData ArchiveDetail(const E& e, std::string project_id, Time archived_at) {
  return ReflectHistoryArchiveItemDetailData{.Id = e.Id,
                                             .Outcome = e.Outcome,
                                             .Description = e.Description,
                                             .Action = e.Action,
                                             .ProjectId = std::move(project_id),
                                             .ArchivedAt = archived_at};
}

}  // namespace

ReflectHistoryArchiveItemTreeView::ReflectHistoryArchiveItemTreeView(
    std::shared_ptr<store::Database> db)
    : BucketView("ReflectHistoryArchiveItemTreeView",
                 std::string(kReflectHistoryArchiveItemTreeBucket), std::move(db)) {
  // ArchiveItemReclassified is not a leave event, so re-archiving an item overwrites its leaf, and
  // the item moves to the month of the later time.
  On<ArchiveItemClarified>([this](const ArchiveItemClarified& e) {
    return Put(e.Id, ArchiveLeaf(e.Id, e.Outcome, e.ClarifiedAt));
  });
  On<ArchiveItemReclassified>([this](const ArchiveItemReclassified& e) {
    return Put(e.Id, ArchiveLeaf(e.Id, e.Outcome, e.ReclassifiedAt));
  });
  On<ArchiveItemOrganized>([this](const ArchiveItemOrganized& e) {
    return Put(e.Id, ArchiveLeaf(e.Id, e.Outcome, e.OrganizedAt));
  });
  On<ArchiveItemEngaged>([this](const ArchiveItemEngaged& e) {
    return Put(e.Id, ArchiveLeaf(e.Id, e.Outcome, e.ArchivedAt));
  });
  DeleteOn(LeaveArchiveEvents{});
}

ReflectHistoryArchiveItemDetailView::ReflectHistoryArchiveItemDetailView(
    std::shared_ptr<store::Database> db, std::shared_ptr<EventStore> storage)
    : BucketView("ReflectHistoryArchiveItemDetailView",
                 std::string(kReflectHistoryArchiveItemDetailBucket), std::move(db)),
      storage_(std::move(storage)) {
  // The clarify put passes the empty text as the project.
  On<ArchiveItemClarified>(
      [this](const ArchiveItemClarified& e) { return Put(e.Id, ArchiveDetail(e, "", e.ClarifiedAt)); });
  On<ArchiveItemReclassified>([this](const ArchiveItemReclassified& e) {
    return Put(e.Id, ArchiveDetail(e, e.ProjectId, e.ReclassifiedAt));
  });
  On<ArchiveItemOrganized>([this](const ArchiveItemOrganized& e) {
    return Put(e.Id, ArchiveDetail(e, e.ProjectId, e.OrganizedAt));
  });
  // The explicit Status return type is needed because the lambda returns both the rebuild error
  // and the result of Put.
  On<ArchiveItemEngaged>([this](const ArchiveItemEngaged& e) -> Status {
    // If the rebuild fails, its error becomes the handler's result and no detail record is put for
    // this event.
    auto item = RebuildItemBefore(*storage_, e.Id, e);
    if (!item) return std::unexpected(item.error());
    return Put(e.Id, ReflectHistoryArchiveItemDetailData{.Id = e.Id,
                                                         .Outcome = (*item)->Outcome,
                                                         .Description = (*item)->Description,
                                                         .Action = (*item)->Action,
                                                         .ProjectId = (*item)->ProjectId,
                                                         .Context = (*item)->Context,
                                                         .ArchivedAt = e.ArchivedAt});
  });
  // ArchiveItemReclassified is absent from this set because it re-puts the record rather than
  // removing it.
  DeleteOn(LeaveArchiveEvents{});
}

}  // namespace tarnwick::views
