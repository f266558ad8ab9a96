/*
 * Sets up the five bucket views of the reflect tab by binding event types to handlers in each
 * constructor. A handler builds a record from the event's fields and writes it with Put under the
 * event's item identifier. AcceptOn and DeleteOn name events that a view takes without writing, or
 * that remove the item's record. The views share no state: each writes only its own bucket, named
 * by the header's constants, through the database it is given. A review's tree view and detail
 * view are kept side by side, so one event usually lands in both.
 */
#include "views/reflect_action_views.h"

#include <utility>

namespace tarnwick::views {
namespace {

// Reclassifications that take an action out of the daily review (every one
// but back to a next action).
using LeaveDailyEvents =
    EventTypes<TrashItemReclassified, MaybeItemReclassified, ArchiveItemReclassified,
               FinishItemReclassified, DelegateItemReclassified, CalendarItemReclassified>;

}  // namespace

// The daily review lists next actions still to do. An item clarified as done
// at once (FinishItemClarified) is no such action and is refused: it would
// otherwise sit in the daily tree, and be counted there, for good.

ReflectItemDetailView::ReflectItemDetailView(std::shared_ptr<store::Database> db)
    : BucketView("ReflectItemDetailView", std::string(kReflectItemDetailBucket), std::move(db)) {
  // Any way of finishing an item opens it under the retrospective node, and any archiving opens it
  // under the archive node. Every event writes the same key, so the one that comes last decides
  // where the item opens.
  OnEach<FinishItemClarified, FinishItemReclassified, FinishItemEngaged, EngageItemOrganized>(
      [this](const auto& e) {
        return Put(e.Id, ReflectItemDetailData{.Id = e.Id,
                                               .View = std::string(kHistoryRetrospectiveNode)});
      });
  OnEach<ArchiveItemReclassified, ArchiveItemEngaged, ArchiveItemOrganized>([this](const auto& e) {
    return Put(e.Id, ReflectItemDetailData{.Id = e.Id, .View = std::string(kHistoryArchiveNode)});
  });
}

ReflectDailyActionItemTreeView::ReflectDailyActionItemTreeView(std::shared_ptr<store::Database> db)
    : BucketView("ReflectDailyActionItemTreeView", std::string(kReflectDailyActionItemTreeBucket),
                 std::move(db)) {
  // Organizing an action as engaged is the only event that puts a daily leaf. The leaf is plain:
  // IsBranch stays false and ChildIds stays null. Its Title is the outcome.
  On<EngageItemOrganized>([this](const EngageItemOrganized& e) {
    return Put(e.Id,
               ReflectDailyActionItemNode{.Id = e.Id, .Title = e.Outcome, .Context = e.Context});
  });
  // Back to a next action: the stored leaf, if any, keeps its context.
  AcceptOn<EngageItemReclassified>();
  // LeaveDailyEvents holds every reclassification except the one back to a next action. With
  // EngageEvents, the leaf is also dropped when the item is finished or archived from the engage
  // tab, while the detail view below rewrites its record for those same engaged events.
  DeleteOn(LeaveDailyEvents{});
  DeleteOn(EngageEvents{});
}

ReflectDailyActionItemDetailView::ReflectDailyActionItemDetailView(
    std::shared_ptr<store::Database> db)
    : BucketView("ReflectDailyActionItemDetailView",
                 std::string(kReflectDailyActionItemDetailBucket), std::move(db)) {
  // The engaged finish and archive events rewrite the detail with the new Version, even though the
  // tree leaf is gone. FinishItemClarified is not bound here, so an item done at once gets no
  // daily detail.
  OnEach<EngageItemOrganized, FinishItemEngaged, ArchiveItemEngaged>([this](const auto& e) {
    return Put(e.Id, ReflectDailyActionItemDetailData{.Id = e.Id,
                                                      .Outcome = e.Outcome,
                                                      .Description = e.Description,
                                                      .Action = e.Action,
                                                      .ProjectId = e.ProjectId,
                                                      .Context = e.Context,
                                                      .Version = e.Version()});
  });
  // As in the tree view, a move back to a next action is taken without a new write, so the detail
  // stored last stays.
  AcceptOn<EngageItemReclassified>();
  DeleteOn(LeaveDailyEvents{});
}

ReflectWeeklyActionItemTreeView::ReflectWeeklyActionItemTreeView(
    std::shared_ptr<store::Database> db)
    : BucketView("ReflectWeeklyActionItemTreeView", std::string(kReflectWeeklyActionItemTreeBucket),
                 std::move(db)) {
  // FinishedAt holds whatever time each event reports: FinishedAt, ArchivedAt, ClarifiedAt or
  // ReclassifiedAt. Only the engaged events carry a Context; the others leave it empty.
  On<FinishItemEngaged>([this](const FinishItemEngaged& e) {
    return Put(
        e.Id,
        ReflectWeeklyActionItemNode{
            .Id = e.Id, .Title = e.Outcome, .Context = e.Context, .FinishedAt = e.FinishedAt});
  });
  On<ArchiveItemEngaged>([this](const ArchiveItemEngaged& e) {
    return Put(
        e.Id,
        ReflectWeeklyActionItemNode{
            .Id = e.Id, .Title = e.Outcome, .Context = e.Context, .FinishedAt = e.ArchivedAt});
  });
  // An item clarified as done at once enters the weekly review, even though the daily review
  // refuses it.
  On<FinishItemClarified>([this](const FinishItemClarified& e) {
    return Put(e.Id, ReflectWeeklyActionItemNode{
                         .Id = e.Id, .Title = e.Outcome, .FinishedAt = e.ClarifiedAt});
  });
  OnEach<FinishItemReclassified, ArchiveItemReclassified>([this](const auto& e) {
    return Put(e.Id, ReflectWeeklyActionItemNode{
                         .Id = e.Id, .Title = e.Outcome, .FinishedAt = e.ReclassifiedAt});
  });
}

ReflectWeeklyActionItemDetailView::ReflectWeeklyActionItemDetailView(
    std::shared_ptr<store::Database> db)
    : BucketView("ReflectWeeklyActionItemDetailView",
                 std::string(kReflectWeeklyActionItemDetailBucket), std::move(db)) {
  OnEach<FinishItemEngaged, ArchiveItemEngaged>([this](const auto& e) {
    return Put(e.Id, ReflectWeeklyActionItemDetailData{.Id = e.Id,
                                                       .Outcome = e.Outcome,
                                                       .Description = e.Description,
                                                       .Action = e.Action,
                                                       .ProjectId = e.ProjectId,
                                                       .Context = e.Context,
                                                       .Version = e.Version()});
  });
  // A clarified item's detail has no ProjectId and no Context. A reclassified item's detail below
  // keeps ProjectId but has no Context. No handler here sets Time or Energy.
  On<FinishItemClarified>([this](const FinishItemClarified& e) {
    return Put(e.Id, ReflectWeeklyActionItemDetailData{.Id = e.Id,
                                                       .Outcome = e.Outcome,
                                                       .Description = e.Description,
                                                       .Action = e.Action,
                                                       .Version = e.Version()});
  });
  OnEach<FinishItemReclassified, ArchiveItemReclassified>([this](const auto& e) {
    return Put(e.Id, ReflectWeeklyActionItemDetailData{.Id = e.Id,
                                                       .Outcome = e.Outcome,
                                                       .Description = e.Description,
                                                       .Action = e.Action,
                                                       .ProjectId = e.ProjectId,
                                                       .Version = e.Version()});
  });
}

}  // namespace tarnwick::views
