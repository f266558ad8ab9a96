/*
 * Collects what happened into two buckets keyed by item id: items finished in any way, items
 * archived from the engage tab, and calendar items organized with a start time. The tree keeps the
 * outcome and the time the item happened; the detail keeps the texts. Each event writes a fresh
 * record, and reclassifying into any list but done deletes both. The two engage events fill the
 * detail by rebuilding the item from the event store through PutRebuilt.
 */
#include "views/history_retrospective_views.h"

#include <utility>

#include "views/reflect_support.h"

namespace tarnwick::views {
namespace {

// Reclassified into any list but "done".
using LeaveRetrospectiveEvents =
    EventTypes<TrashItemReclassified, CalendarItemReclassified, MaybeItemReclassified,
               ArchiveItemReclassified, DelegateItemReclassified, EngageItemReclassified>;

// HappenedAt decides which ISO week the query files the leaf under. For a calendar item it is the
// start time, which may lie in the future.
ReflectHistoryRetrospectiveItemNode RetrospectiveLeaf(const std::string& id, const std::string& outcome,
                                         Time happened_at) {
  return ReflectHistoryRetrospectiveItemNode{.Id = id, .Title = outcome, .HappenedAt = happened_at};
}

// Used for events whose own payload carries the texts. The engage events go through PutRebuilt
// instead, which also fills Context.
template <typename E>
ReflectHistoryRetrospectiveItemDetailData RetrospectiveDetail(const E& e, std::string project_id,
                                                 Time happened_at) {
  return ReflectHistoryRetrospectiveItemDetailData{.Id = e.Id,
                                                   .Outcome = e.Outcome,
                                                   .Description = e.Description,
                                                   .Action = e.Action,
                                                   .ProjectId = std::move(project_id),
                                                   .HappenedAt = happened_at};
}

}  // namespace

ReflectHistoryRetrospectiveItemTreeView::ReflectHistoryRetrospectiveItemTreeView(
    std::shared_ptr<store::Database> db)
    : BucketView("ReflectHistoryRetrospectiveItemTreeView",
                 std::string(kReflectHistoryRetrospectiveItemTreeBucket), std::move(db)) {
  // FinishItemReclassified is not in the leave set, so reclassifying an already finished item as
  // done again overwrites the leaf with the new ReclassifiedAt.
  On<FinishItemClarified>([this](const FinishItemClarified& e) {
    return Put(e.Id, RetrospectiveLeaf(e.Id, e.Outcome, e.ClarifiedAt));
  });
  On<FinishItemReclassified>([this](const FinishItemReclassified& e) {
    return Put(e.Id, RetrospectiveLeaf(e.Id, e.Outcome, e.ReclassifiedAt));
  });
  On<FinishItemEngaged>([this](const FinishItemEngaged& e) {
    return Put(e.Id, RetrospectiveLeaf(e.Id, e.Outcome, e.FinishedAt));
  });
  // An item archived from the engage tab counts as having happened. Items archived by clarify,
  // reclassify or organize appear only in the archive history.
  On<ArchiveItemEngaged>([this](const ArchiveItemEngaged& e) {
    return Put(e.Id, RetrospectiveLeaf(e.Id, e.Outcome, e.ArchivedAt));
  });
  // For example, a meeting organized to start on a Monday lands in that Monday's ISO week,
  // whatever day it was organized.
  On<CalendarItemOrganized>([this](const CalendarItemOrganized& e) {
    return Put(e.Id, RetrospectiveLeaf(e.Id, e.Outcome, e.StartsAt));
  });
  DeleteOn(LeaveRetrospectiveEvents{});
}

ReflectHistoryRetrospectiveItemDetailView::ReflectHistoryRetrospectiveItemDetailView(
    std::shared_ptr<store::Database> db, std::shared_ptr<EventStore> storage)
    : BucketView("ReflectHistoryRetrospectiveItemDetailView",
                 std::string(kReflectHistoryRetrospectiveItemDetailBucket), std::move(db)),
      storage_(std::move(storage)) {
  // The clarify put passes the empty text as the project.
  On<FinishItemClarified>(
      [this](const FinishItemClarified& e) { return Put(e.Id, RetrospectiveDetail(e, "", e.ClarifiedAt)); });
  On<FinishItemReclassified>([this](const FinishItemReclassified& e) {
    return Put(e.Id, RetrospectiveDetail(e, e.ProjectId, e.ReclassifiedAt));
  });
  // Both engage events share PutRebuilt and differ only in which of their times is recorded.
  On<FinishItemEngaged>([this](const FinishItemEngaged& e) { return PutRebuilt(e, e.FinishedAt); });
  On<ArchiveItemEngaged>(
      [this](const ArchiveItemEngaged& e) { return PutRebuilt(e, e.ArchivedAt); });
  On<CalendarItemOrganized>([this](const CalendarItemOrganized& e) {
    return Put(e.Id, RetrospectiveDetail(e, e.ProjectId, e.StartsAt));
  });
  DeleteOn(LeaveRetrospectiveEvents{});
}

// Rebuilds the item from the event store up to `e`. A failed rebuild returns its error and writes
// nothing. Otherwise every text, the project and the context come from the rebuilt item, and only
// Id and the time come from the event.
template <typename E>
Status ReflectHistoryRetrospectiveItemDetailView::PutRebuilt(const E& e, Time happened_at) const {
  auto item = RebuildItemBefore(*storage_, e.Id, e);
  if (!item) return std::unexpected(item.error());
  return Put(e.Id, ReflectHistoryRetrospectiveItemDetailData{.Id = e.Id,
                                                             .Outcome = (*item)->Outcome,
                                                             .Description = (*item)->Description,
                                                             .Action = (*item)->Action,
                                                             .ProjectId = (*item)->ProjectId,
                                                             .Context = (*item)->Context,
                                                             .HappenedAt = happened_at});
}

}  // namespace tarnwick::views
