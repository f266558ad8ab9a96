// The wiring of the write and the read side: which handler runs each
// command, and which views each event reaches, in which order.
//
// CqrsSetup is the composition root of the core. It runs once at start-up,
// after the stores, the search engine and the bus exist:
//
//   MemoryBus bus;
//   auto events = store::NewKeelEventStore(dir, &bus);
//   ...
//   auto wired = app::CqrsSetup(events, models, search, bus, commands);
//   if (!wired) { Log(wired.error().Message()); return 1; }
//
// It makes the three repositories (item, project, weekly review) on the
// event store and one object of each view, creates the 35 view buckets in
// one Database::Create (in the order of the numbers below; existing buckets
// and their records stay), and then, for each command in turn, registers its
// handler and the views of the event that command records. The bus calls an
// event's views in registration order and the first failure stops the rest
// and fails the save, so the order below is part of the behaviour. The
// views of one event write in one view-database transaction (the bus's
// publish scope, PublishInViewTransactions), committed after the last one
// ran: a failing view leaves none of that event's records behind.
//
// The views by number (the bucket each one owns):
//
//    1 ItemClarifyDetailView            "ClarifyItemDetail"
//    2 ItemClarifyListView              "ClarifyItemList"
//    3 ItemSearchListView               "SearchItemList"
//    4 ItemOrganizeListView             "OrganizeList"
//    5 MaybeItemOrganizeListView        "OrganizeMaybeList"
//    6 MaybeItemOrganizeDetailView      "OrganizeMaybeDetail"
//    7 ReflectMaybeItemListView         "ReflectMaybeItemList"
//    8 ReflectMaybeItemDetailView       "ReflectMaybeItemDetail"
//    9 ArchiveItemOrganizeTreeView      "OrganizeArchiveItemTree"
//   10 ArchiveItemOrganizeDetailView    "OrganizeArchiveItemDetail"
//   11 DelegateItemOrganizeTreeView     "OrganizeDelegateItemTree"
//   12 DelegateItemOrganizeDetailView   "OrganizeDelegateItemDetail"
//   13 CalendarItemOrganizeTreeView     "OrganizeCalendarItemTree"
//   14 CalendarItemOrganizeDetailView   "OrganizeCalendarItemDetail"
//   15 ProjectOrganizeTreeView          "OrganizeProjectTree"
//   16 ProjectOrganizeDetailView        "OrganizeProjectDetail"
//   17 ReflectItemDetailView            "ReflectItemDetail"
//   18 ReflectDailyCalendarItemListView "ReflectDailyCalendarItemList"
//   19 ReflectDailyActionItemTreeView   "ReflectDailyActionItemTree"
//   20 ReflectDailyActionItemDetailView "ReflectDailyActionItemDetail"
//   21 ReflectWeeklyActionItemTreeView  "ReflectWeeklyActionItemTree"
//   22 ReflectWeeklyActionItemDetailView "ReflectWeeklyActionItemDetail"
//   23 ReflectArchiveActionItemTreeView "ReflectArchiveActionItemTree"
//   24 ReflectArchiveActionItemDetailView "ReflectArchiveActionItemDetail"
//   25 WeeklyReviewView                 "WeeklyReview"
//   26 ReflectDelegateItemListView      "ReflectDelegateItemList"
//   27 EngageItemOrganizeTreeView       "OrganizeEngageItemTree"
//   28 EngageItemOrganizeDetailView     "OrganizeEngageItemDetail"
//   29 EngageItemTreeView               "EngageItemTree"
//   30 EngageItemDetailView             "EngageItemDetail"
//   31 ReflectHistoryArchiveItemTreeView "ReflectHistoryArchiveItemTree"
//   32 ReflectHistoryArchiveItemDetailView "ReflectHistoryArchiveItemDetail"
//   33 ReflectHistoryRetrospectiveItemTreeView "ReflectHistoryRetrospectiveItemTree"
//   34 ReflectHistoryRetrospectiveItemDetailView "ReflectHistoryRetrospectiveItemDetail"
//   35 ProjectReflectListView           "ReflectProjectList"
//    0 ItemSearchIndexView              none: it feeds the search engine
//
// The two history detail views also hold the event store, from which they
// rebuild an item.
//
// The seven reclassify events are registered twice each: first with the
// views every reclassification reaches (the shared list of wiring.cc), then
// with the event's own. A reclassified item leaves whatever list it was on,
// so the reflect lists that hold an item by its current place (the reflect
// maybe list and detail 7 and 8, the daily calendar 18, the weekly
// waiting-for list 26) follow at the end of every reclassify event that does
// not already name them, and 7, 8 and 18 also at the end of
// ArchiveItemEngaged.
//
// CqrsSetupSearchIndex fills a fresh, private bus with one new search-index
// view for the 22 item events alone; replaying every stored item event
// through it gives the in-memory index that the unlock builds faster
// (Core::BuildSearchIndex), which tests and benchmarks compare against.
// Project and weekly-review events reach nothing there.
#ifndef TARNWICK_APP_WIRING_H_
#define TARNWICK_APP_WIRING_H_

#include <array>
#include <memory>

#include "base/error.h"
#include "domain/bus.h"
#include "domain/store_contracts.h"
#include "search/search_engine.h"
#include "store/database.h"
#include "views/view.h"

namespace tarnwick::app {

// Views with a bucket are numbered 1 to kBucketViewCount.
inline constexpr int kBucketViewCount = 35;
// The number of the search-index view.
inline constexpr int kSearchIndexView = 0;

// The views CqrsSetup made and registered, by number (see the table above).
// The bus holds them too; this is for callers that need a view itself.
struct WiredViews {
  std::array<std::shared_ptr<views::View>, kBucketViewCount + 1> by_number;

  // View number n, or null for a number outside 0..kBucketViewCount.
  std::shared_ptr<views::View> operator[](int n) const {
    if (n < 0 || n > kBucketViewCount) return nullptr;
    return by_number[static_cast<size_t>(n)];
  }
};

// Wires the core on `bus` (see the top of this file). A failed Create is
// returned unchanged and nothing is registered. Registering a command or a
// view twice is a programming error that the bus stops the program for;
// these tables never do it.
Result<WiredViews> CqrsSetup(std::shared_ptr<EventStore> event_store,
                             std::shared_ptr<store::Database> view_database,
                             std::shared_ptr<search::SearchEngine> search_engine, Bus& bus,
                             std::shared_ptr<CommandStore> command_store);

// Sets the publish scope of `bus` so that the views of each published event
// write in one transaction of `view_database` (Database::InTransaction),
// committed once after the last view: about two flushes per event instead of
// two per view write. CqrsSetup calls it; SetPublishScope({}) goes back to a
// commit per view write.
void PublishInViewTransactions(Bus& bus, std::shared_ptr<store::Database> view_database);

// Registers one new search-index view on `bus` (a fresh, empty bus) for the
// 22 item events. Never fails.
Status CqrsSetupSearchIndex(std::shared_ptr<search::SearchEngine> search_engine, Bus& bus);

}  // namespace tarnwick::app

#endif  // TARNWICK_APP_WIRING_H_
