/*
 * Sets up both clarify-inbox views on BucketView by registering event handlers in their
 * constructors. ItemCaptured writes a record under the item's identifier, and
 * DeleteOn(ClarifyEvents{}) removes it on a clarify decision. The detail record carries what the
 * clarify screen shows, including the event's version; the list record keeps only the identifier
 * and capture time.
 */
#include "views/clarify_views.h"

namespace tarnwick::views {

ItemClarifyDetailView::ItemClarifyDetailView(std::shared_ptr<store::Database> db)
    : BucketView("ItemClarifyDetailView", std::string(kClarifyItemDetailBucket), std::move(db)) {
  On<ItemCaptured>([this](const ItemCaptured& e) {
    return Put(e.Id, ClarifyItemDetailData{.Id = e.Id,
                                           .Outcome = e.Outcome,
                                           .Description = e.Description,
                                           .CapturedAt = e.CapturedAt,
                                           .Version = e.Version()});
  });
  DeleteOn(ClarifyEvents{});
}

ItemClarifyListView::ItemClarifyListView(std::shared_ptr<store::Database> db)
    : BucketView("ItemClarifyListView", std::string(kClarifyItemListBucket), std::move(db)) {
  On<ItemCaptured>([this](const ItemCaptured& e) {
    return Put(e.Id, ClarifyItemListData{.Id = e.Id, .CapturedAt = e.CapturedAt});
  });
  DeleteOn(ClarifyEvents{});
}

}  // namespace tarnwick::views
