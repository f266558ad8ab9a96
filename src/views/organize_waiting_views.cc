/*
 * Two bucket views keep a tree leaf and a detail record for each waiting-for item Id, built from
 * the delegate clarify, reclassify and organize events. The leaf carries Contact and OrganizedAt
 * only after DelegateItemOrganized. The two-group query of organize_tree_guard.h sorts leaves by
 * that time: zero goes in the first group, any other value in the second. Each put rebuilds the
 * record from one event, so a later reclassification into waiting clears Contact and OrganizedAt.
 */
#include "views/organize_waiting_views.h"

#include <utility>

namespace tarnwick::views {
namespace {

// The events that take an item out of the waiting-for bucket.
using LeaveWaitingEvents =
    EventTypes<TrashItemReclassified, MaybeItemReclassified, ArchiveItemReclassified,
               FinishItemReclassified, CalendarItemReclassified, EngageItemReclassified,
               FinishItemEngaged>;

}  // namespace

DelegateItemOrganizeTreeView::DelegateItemOrganizeTreeView(std::shared_ptr<store::Database> db)
    : BucketView("DelegateItemOrganizeTreeView", std::string(kOrganizeDelegateItemTreeBucket),
                 std::move(db)) {
  OnEach<DelegateItemClarified, DelegateItemReclassified>([this](const auto& e) {
    return Put(e.Id, OrganizeDelegateItemNode{.Id = e.Id, .Title = e.Outcome});
  });
  // If the event's OrganizedAt is the zero time, the leaf stays in the first group even though
  // Contact is now set.
  On<DelegateItemOrganized>([this](const DelegateItemOrganized& e) {
    return Put(
        e.Id,
        OrganizeDelegateItemNode{
            .Id = e.Id, .Title = e.Outcome, .Contact = e.Contact, .OrganizedAt = e.OrganizedAt});
  });
  // Unlike the archive and calendar lists, this one also holds FinishItemEngaged, so finishing a
  // waiting item through an engage decision removes both records.
  DeleteOn(LeaveWaitingEvents{});
}

DelegateItemOrganizeDetailView::DelegateItemOrganizeDetailView(std::shared_ptr<store::Database> db)
    : BucketView("DelegateItemOrganizeDetailView", std::string(kOrganizeDelegateItemDetailBucket),
                 std::move(db)) {
  On<DelegateItemClarified>([this](const DelegateItemClarified& e) {
    return Put(e.Id, OrganizeDelegateItemDetailData{.Id = e.Id,
                                                    .Outcome = e.Outcome,
                                                    .Description = e.Description,
                                                    .Action = e.Action,
                                                    .Version = e.Version()});
  });
  On<DelegateItemReclassified>([this](const DelegateItemReclassified& e) {
    return Put(e.Id, OrganizeDelegateItemDetailData{.Id = e.Id,
                                                    .Outcome = e.Outcome,
                                                    .Description = e.Description,
                                                    .Action = e.Action,
                                                    .ProjectId = e.ProjectId,
                                                    .Version = e.Version()});
  });
  // Only this handler fills the detail's Contact and OrganizedAt; the clarify and reclassify
  // handlers above leave them empty and zero.
  On<DelegateItemOrganized>([this](const DelegateItemOrganized& e) {
    return Put(e.Id, OrganizeDelegateItemDetailData{.Id = e.Id,
                                                    .Outcome = e.Outcome,
                                                    .Description = e.Description,
                                                    .Action = e.Action,
                                                    .ProjectId = e.ProjectId,
                                                    .Contact = e.Contact,
                                                    .OrganizedAt = e.OrganizedAt,
                                                    .Version = e.Version()});
  });
  DeleteOn(LeaveWaitingEvents{});
}

}  // namespace tarnwick::views
