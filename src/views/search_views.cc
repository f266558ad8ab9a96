#include "views/search_views.h"

namespace tarnwick::views {
namespace {

// The 20 item events whose body becomes the item's search document.
using IndexedEvents =
    EventTypes<ItemCaptured, MaybeItemClarified, ArchiveItemClarified, FinishItemClarified,
               DelegateItemClarified, CalendarItemClarified, EngageItemClarified,
               MaybeItemReclassified, ArchiveItemReclassified, FinishItemReclassified,
               DelegateItemReclassified, CalendarItemReclassified, EngageItemReclassified,
               MaybeItemOrganized, ArchiveItemOrganized, DelegateItemOrganized,
               CalendarItemOrganized, EngageItemOrganized, FinishItemEngaged, ArchiveItemEngaged>;

using TrashEvents = EventTypes<TrashItemClarified, TrashItemReclassified>;

template <typename... Es>
bool IsOneOf(EventTypes<Es...>, std::string_view name) {
  return ((name == Es::kName) || ...);
}

}  // namespace

ItemSearchListView::ItemSearchListView(std::shared_ptr<store::Database> db)
    : BucketView("ItemSearchListView", std::string(kSearchItemListBucket), std::move(db),
                 RefusalStyle::kDescribe) {
  auto put_in = [this](std::string_view phase) {
    return [this, phase](const auto& e) {
      return Put(e.Id,
                 SearchItemListData{.Id = e.Id, .Outcome = e.Outcome, .Phase = std::string(phase)});
    };
  };
  On<ItemCaptured>(put_in(kPhaseClarify));
  OnEach<MaybeItemClarified, ArchiveItemClarified, DelegateItemClarified, CalendarItemClarified,
         EngageItemClarified>(put_in(kPhaseOrganize));
  On<FinishItemClarified>(put_in(kPhaseReflect));
  OnEach<MaybeItemReclassified, ArchiveItemReclassified, DelegateItemReclassified,
         CalendarItemReclassified, EngageItemReclassified>(put_in(kPhaseOrganize));
  On<FinishItemReclassified>(put_in(kPhaseReflect));
  OnEach<MaybeItemOrganized, DelegateItemOrganized, CalendarItemOrganized>(put_in(kPhaseOrganize));
  On<EngageItemOrganized>(put_in(kPhaseEngage));
  // An archive item saved with a time is archived for good (reflect); one
  // saved without a time still waits in the organize archive bucket.
  On<ArchiveItemOrganized>([put_in](const ArchiveItemOrganized& e) {
    return put_in(e.OrganizedAt.IsZero() ? kPhaseOrganize : kPhaseReflect)(e);
  });
  OnEach(EngageEvents{}, put_in(kPhaseReflect));
  DeleteOn(TrashEvents{});
}

ItemSearchIndexView::ItemSearchIndexView(std::shared_ptr<search::SearchEngine> se)
    : View("ItemSearchIndexView", RefusalStyle::kDescribe), se_(std::move(se)) {
  // The document is the event's body (its fields after the header); each
  // indexing replaces the item's previous document whole.
  OnEach(IndexedEvents{}, [this](const auto& e) { return se_->Index(e.Id, e.ToJson()); });
  OnEach(TrashEvents{}, [this](const auto& e) { return se_->Delete(e.Id); });
}

bool ItemSearchIndexView::IndexesBody(std::string_view event_name) {
  return IsOneOf(IndexedEvents{}, event_name);
}

}  // namespace tarnwick::views
