/*
 * Keeps the reflect waiting-for list, one row per delegated item with its outcome, contact and the
 * time of the last decision. The three delegate events rewrite the row from the event alone;
 * engage decisions and reclassifying into any other kind delete it.
 */
#include "views/weekly_list_views.h"

#include <utility>

namespace tarnwick::views {
namespace {

// Reclassifications that move a waiting-for item into another bucket.
using LeaveReclassifyEvents =
    EventTypes<TrashItemReclassified, MaybeItemReclassified, ArchiveItemReclassified,
               FinishItemReclassified, CalendarItemReclassified, EngageItemReclassified>;

}  // namespace

ReflectDelegateItemListView::ReflectDelegateItemListView(std::shared_ptr<store::Database> db)
    : BucketView("ReflectDelegateItemListView", std::string(kReflectDelegateItemListBucket),
                 std::move(db)) {
  On<DelegateItemClarified>([this](const DelegateItemClarified& e) {
    // A fresh put leaves Contact empty, so a clarified or reclassified item shows no contact until
    // it is organized again.
    return Put(e.Id, ReflectDelegateItemListData{
                         .Id = e.Id, .Outcome = e.Outcome, .ModifiedAt = e.ClarifiedAt});
  });
  On<DelegateItemReclassified>([this](const DelegateItemReclassified& e) {
    return Put(e.Id, ReflectDelegateItemListData{
                         .Id = e.Id, .Outcome = e.Outcome, .ModifiedAt = e.ReclassifiedAt});
  });
  On<DelegateItemOrganized>([this](const DelegateItemOrganized& e) {
    return Put(
        e.Id,
        ReflectDelegateItemListData{
            .Id = e.Id, .Outcome = e.Outcome, .Contact = e.Contact, .ModifiedAt = e.OrganizedAt});
  });
  DeleteOn(EngageEvents{});
  // Leaves out DelegateItemReclassified, whose action above would otherwise be registered twice
  // and abort.
  DeleteOn(LeaveReclassifyEvents{});
}

}  // namespace tarnwick::views
