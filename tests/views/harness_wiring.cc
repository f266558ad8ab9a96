// The application's wiring of the views, as the harness needs it: which
// views exist (by number) and which views each event reaches, in order.
//
// A later area adds a view by replacing the null of its row with
// Make<TheView>; the event table below already names every view and needs no
// change. Make<V> builds V from the view database, or from the view
// database and the event store when V takes both (the history detail views).
#include <utility>

#include "domain/event_constructors.h"
#include "harness.h"

namespace tarnwick::views::testing {
namespace {

// The search-index view, in the event table.
constexpr int S = kSearchIndexView;

template <typename V>
std::shared_ptr<View> Make(const ViewDeps& deps) {
  if constexpr (std::is_constructible_v<V, std::shared_ptr<search::SearchEngine>>) {
    return std::make_shared<V>(deps.se);
  } else if constexpr (std::is_constructible_v<V, std::shared_ptr<store::Database>,
                                               std::shared_ptr<EventStore>>) {
    return std::make_shared<V>(deps.db, deps.events);
  } else {
    return std::make_shared<V>(deps.db);
  }
}

// The views by number: 0 is the search-index view, 1 to 35 the views with a
// bucket, in the order in which their buckets are created.
const ViewFactory kViews[kViewCount + 1] = {
    // 0: no bucket (the search index)
    Make<ItemSearchIndexView>,

    // 1: "ClarifyItemDetail"
    Make<ItemClarifyDetailView>,

    // 2: "ClarifyItemList"
    Make<ItemClarifyListView>,

    // 3: "SearchItemList"
    Make<ItemSearchListView>,

    // 4: "OrganizeList"
    Make<ItemOrganizeListView>,

    // 5: "OrganizeMaybeList"
    Make<MaybeItemOrganizeListView>,

    // 6: "OrganizeMaybeDetail"
    Make<MaybeItemOrganizeDetailView>,

    // 7: "ReflectMaybeItemList"
    Make<ReflectMaybeItemListView>,

    // 8: "ReflectMaybeItemDetail"
    Make<ReflectMaybeItemDetailView>,

    // 9: "OrganizeArchiveItemTree"
    Make<ArchiveItemOrganizeTreeView>,

    // 10: "OrganizeArchiveItemDetail"
    Make<ArchiveItemOrganizeDetailView>,

    // 11: "OrganizeDelegateItemTree"
    Make<DelegateItemOrganizeTreeView>,

    // 12: "OrganizeDelegateItemDetail"
    Make<DelegateItemOrganizeDetailView>,

    // 13: "OrganizeCalendarItemTree"
    Make<CalendarItemOrganizeTreeView>,

    // 14: "OrganizeCalendarItemDetail"
    Make<CalendarItemOrganizeDetailView>,

    // 15: "OrganizeProjectTree"
    Make<ProjectOrganizeTreeView>,

    // 16: "OrganizeProjectDetail"
    Make<ProjectOrganizeDetailView>,

    // 17: "ReflectItemDetail"
    Make<ReflectItemDetailView>,

    // 18: "ReflectDailyCalendarItemList"
    Make<ReflectDailyCalendarItemListView>,

    // 19: "ReflectDailyActionItemTree"
    Make<ReflectDailyActionItemTreeView>,

    // 20: "ReflectDailyActionItemDetail"
    Make<ReflectDailyActionItemDetailView>,

    // 21: "ReflectWeeklyActionItemTree"
    Make<ReflectWeeklyActionItemTreeView>,

    // 22: "ReflectWeeklyActionItemDetail"
    Make<ReflectWeeklyActionItemDetailView>,

    // 23: "ReflectArchiveActionItemTree"
    Make<ReflectArchiveActionItemTreeView>,

    // 24: "ReflectArchiveActionItemDetail"
    Make<ReflectArchiveActionItemDetailView>,

    // 25: "WeeklyReview"
    Make<WeeklyReviewView>,

    // 26: "ReflectDelegateItemList"
    Make<ReflectDelegateItemListView>,

    // 27: "OrganizeEngageItemTree"
    Make<EngageItemOrganizeTreeView>,

    // 28: "OrganizeEngageItemDetail"
    Make<EngageItemOrganizeDetailView>,

    // 29: "EngageItemTree"
    Make<EngageItemTreeView>,

    // 30: "EngageItemDetail"
    Make<EngageItemDetailView>,

    // 31: "ReflectHistoryArchiveItemTree"
    Make<ReflectHistoryArchiveItemTreeView>,

    // 32: "ReflectHistoryArchiveItemDetail"
    Make<ReflectHistoryArchiveItemDetailView>,

    // 33: "ReflectHistoryRetrospectiveItemTree"
    Make<ReflectHistoryRetrospectiveItemTreeView>,

    // 34: "ReflectHistoryRetrospectiveItemDetail"
    Make<ReflectHistoryRetrospectiveItemDetailView>,

    // 35: "ReflectProjectList"
    Make<ProjectReflectListView>,
};

}  // namespace

const ViewFactory& ViewFactoryFor(int number) {
  static const ViewFactory kNone;
  if (number < 0 || number > kViewCount) return kNone;
  return kViews[number];
}

const std::vector<EventWiring>& EventWiringTable() {
  // Each event follows its command in the order the commands are
  // registered. The seven reclassify events first reach the same 21 views.
  // The lists that an item leaves when it moves elsewhere (reflect maybe 7
  // and 8, daily calendar 18, weekly waiting-for 26) follow at the end of
  // every reclassify event and of ArchiveItemEngaged, unless the event
  // already names them.
  static const std::vector<EventWiring> kTable = {
      {"ItemCaptured", {1, 2, 3, S}},
      {"TrashItemClarified", {1, 2, 3, S}},
      {"MaybeItemClarified", {1, 2, 3, S, 4, 5, 6, 7, 8}},
      {"ArchiveItemClarified", {1, 2, 3, S, 4, 9, 10, 31, 32}},
      {"FinishItemClarified", {3, S, 1, 2, 17, 21, 22, 23, 24, 33, 34}},
      {"DelegateItemClarified", {3, S, 4, 1, 2, 11, 12, 26}},
      {"CalendarItemClarified", {3, S, 4, 1, 2, 13, 14}},
      {"EngageItemClarified", {1, 2, 3, S, 4, 27, 28}},
      {"TrashItemReclassified", {3,  S,  4,  13, 14, 27, 28, 11, 12, 5, 6, 9,  10,
                                 29, 30, 31, 32, 33, 34, 19, 20, 35, 7, 8, 18, 26}},
      {"CalendarItemReclassified", {3,  S,  4,  13, 14, 27, 28, 11, 12, 5, 6, 9,  10,
                                    29, 30, 31, 32, 33, 34, 19, 20, 35, 7, 8, 18, 26}},
      {"MaybeItemReclassified", {3,  S,  4,  13, 14, 27, 28, 11, 12, 5, 6,  9,  10,
                                 29, 30, 31, 32, 33, 34, 19, 20, 7,  8, 35, 18, 26}},
      {"ArchiveItemReclassified", {3,  S,  4,  13, 14, 27, 28, 11, 12, 5,  6,  9, 10, 29, 30, 31,
                                   32, 33, 34, 19, 20, 17, 21, 22, 23, 24, 35, 7, 8,  18, 26}},
      {"DelegateItemReclassified", {3,  S,  4,  13, 14, 27, 28, 11, 12, 5,  6, 9, 10,
                                    29, 30, 31, 32, 33, 34, 19, 20, 26, 35, 7, 8, 18}},
      {"EngageItemReclassified", {3,  S,  4,  13, 14, 27, 28, 11, 12, 5, 6, 9,  10,
                                  29, 30, 31, 32, 33, 34, 19, 20, 35, 7, 8, 18, 26}},
      {"FinishItemReclassified", {3,  S,  4,  13, 14, 27, 28, 11, 12, 5,  6,  9, 10, 29, 30, 31,
                                  32, 33, 34, 19, 20, 17, 21, 22, 23, 24, 35, 7, 8,  18, 26}},
      {"MaybeItemOrganized", {3, S, 5, 6, 7, 8, 35}},
      {"ArchiveItemOrganized", {3, S, 9, 10, 17, 23, 24, 31, 32, 35}},
      {"DelegateItemOrganized", {3, S, 11, 12, 26, 35}},
      {"CalendarItemOrganized", {3, S, 13, 14, 18, 33, 34, 35}},
      {"EngageItemOrganized", {3, S, 29, 30, 28, 27, 17, 19, 20, 35}},
      {"ProjectCreated", {15, 16, 35}},
      {"ProjectDescribed", {16, 35}},
      {"ProjectRenamed", {15, 16, 35}},
      {"ProjectItemLinked", {16, 35}},
      {"ProjectItemUnlinked", {16, 35}},
      {"ProjectDeactivated", {35}},
      {"MaybeItemReflected", {6, 7, 8}},
      {"WeeklyReviewFinished", {25}},
      {"FinishItemEngaged",
       {3, S, 29, 30, 28, 27, 12, 11, 17, 18, 19, 20, 21, 22, 23, 24, 26, 33, 34, 35, 7, 8}},
      {"ArchiveItemEngaged",
       {3, S, 29, 30, 28, 27, 17, 19, 20, 21, 22, 9, 10, 23, 24, 26, 31, 32, 33, 34, 35, 7, 8, 18}},
  };
  return kTable;
}

Result<std::map<int, std::shared_ptr<View>>> WireViews(Bus& bus, const ViewDeps& deps) {
  std::map<int, std::shared_ptr<View>> views;
  std::vector<const store::Createable*> buckets;
  for (int n = 0; n <= kViewCount; ++n) {
    const ViewFactory& make = ViewFactoryFor(n);
    if (!make) continue;
    auto view = make(deps);
    if (auto* bucket_view = dynamic_cast<const BucketView*>(view.get())) {
      buckets.push_back(bucket_view);
    }
    views.emplace(n, std::move(view));
  }
  if (auto s = deps.db->Create(buckets); !s) return std::unexpected(s.error());

  for (const auto& row : EventWiringTable()) {
    EventPtr prototype = NewEventByName(row.event);
    if (!prototype) return Failf("unknown event in wiring: {}", row.event);
    std::vector<std::shared_ptr<EventHandler>> handlers;
    for (int n : row.views) {
      auto it = views.find(n);
      if (it != views.end()) handlers.push_back(it->second);
    }
    if (!handlers.empty()) bus.RegisterEventHandlers(*prototype, std::move(handlers));
  }
  return views;
}

}  // namespace tarnwick::views::testing
