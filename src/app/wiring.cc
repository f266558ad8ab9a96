/*
 * Wires the program's commands and events onto the bus. MakeViews builds each view once, and its
 * place in the returned list is the number that every registration list below uses, so reordering
 * that list sends events to other views. CqrsSetup creates the buckets of the views that write to
 * the view database and makes each publish run inside one transaction of that database. It then
 * registers each command's handler on its aggregate's repository, followed by the numbered views
 * of the event that command produces. CqrsSetupSearchIndex instead registers a lone search-index
 * view for the item events.
 */
#include "app/wiring.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "domain/commands.h"
#include "domain/events.h"
#include "domain/handlers.h"
#include "domain/repository.h"
#include "views/read_model.h"

namespace tarnwick::app {
namespace {

// The search-index view, in the lists below.
constexpr int S = kSearchIndexView;

// The views every reclassify event reaches first.
const std::vector<int> kReclassifyShared = {3, S,  4,  13, 14, 27, 28, 11, 12, 5, 6,
                                            9, 10, 29, 30, 31, 32, 33, 34, 19, 20};

// The reflect lists that hold an item by its current place: the reflect
// maybe list and detail, the daily calendar and the weekly waiting-for list.
// An item moved elsewhere has to leave them.
const std::vector<int> kPlaceLists = {7, 8, 18, 26};

// `own`, followed by those of `extra` that it does not name yet.
std::vector<int> Then(std::vector<int> own, const std::vector<int>& extra) {
  // Keeps the order of `own` and appends each extra in its own order, skipping any already named.
  // For example, Then({7, 8, 35}, {7, 8, 18, 26}) gives {7, 8, 35, 18, 26}.
  for (int n : extra) {
    if (std::ranges::find(own, n) == own.end()) own.push_back(n);
  }
  return own;
}

// The views, made once each, by number.
WiredViews MakeViews(const std::shared_ptr<EventStore>& events,
                     const std::shared_ptr<store::Database>& db,
                     const std::shared_ptr<search::SearchEngine>& se) {
  using namespace views;  // NOLINT(build/namespaces): the view types
  // The comment after each entry is its index, which is the number the lists in CqrsSetup use.
  // Views 32 and 34 also read the event store, and view 0 writes to the search engine rather than
  // to `db`.
  return WiredViews{{
      std::make_shared<ItemSearchIndexView>(se),                                // 0
      std::make_shared<ItemClarifyDetailView>(db),                              // 1
      std::make_shared<ItemClarifyListView>(db),                                // 2
      std::make_shared<ItemSearchListView>(db),                                 // 3
      std::make_shared<ItemOrganizeListView>(db),                               // 4
      std::make_shared<MaybeItemOrganizeListView>(db),                          // 5
      std::make_shared<MaybeItemOrganizeDetailView>(db),                        // 6
      std::make_shared<ReflectMaybeItemListView>(db),                           // 7
      std::make_shared<ReflectMaybeItemDetailView>(db),                         // 8
      std::make_shared<ArchiveItemOrganizeTreeView>(db),                        // 9
      std::make_shared<ArchiveItemOrganizeDetailView>(db),                      // 10
      std::make_shared<DelegateItemOrganizeTreeView>(db),                       // 11
      std::make_shared<DelegateItemOrganizeDetailView>(db),                     // 12
      std::make_shared<CalendarItemOrganizeTreeView>(db),                       // 13
      std::make_shared<CalendarItemOrganizeDetailView>(db),                     // 14
      std::make_shared<ProjectOrganizeTreeView>(db),                            // 15
      std::make_shared<ProjectOrganizeDetailView>(db),                          // 16
      std::make_shared<ReflectItemDetailView>(db),                              // 17
      std::make_shared<ReflectDailyCalendarItemListView>(db),                   // 18
      std::make_shared<ReflectDailyActionItemTreeView>(db),                     // 19
      std::make_shared<ReflectDailyActionItemDetailView>(db),                   // 20
      std::make_shared<ReflectWeeklyActionItemTreeView>(db),                    // 21
      std::make_shared<ReflectWeeklyActionItemDetailView>(db),                  // 22
      std::make_shared<ReflectArchiveActionItemTreeView>(db),                   // 23
      std::make_shared<ReflectArchiveActionItemDetailView>(db),                 // 24
      std::make_shared<WeeklyReviewView>(db),                                   // 25
      std::make_shared<ReflectDelegateItemListView>(db),                        // 26
      std::make_shared<EngageItemOrganizeTreeView>(db),                         // 27
      std::make_shared<EngageItemOrganizeDetailView>(db),                       // 28
      std::make_shared<EngageItemTreeView>(db),                                 // 29
      std::make_shared<EngageItemDetailView>(db),                               // 30
      std::make_shared<ReflectHistoryArchiveItemTreeView>(db),                  // 31
      std::make_shared<ReflectHistoryArchiveItemDetailView>(db, events),        // 32
      std::make_shared<ReflectHistoryRetrospectiveItemTreeView>(db),            // 33
      std::make_shared<ReflectHistoryRetrospectiveItemDetailView>(db, events),  // 34
      std::make_shared<ProjectReflectListView>(db),                             // 35
  }};
}

// Registers handlers and views on the bus.
class Registrar {
 public:
  // `views` is held by reference, so the list must outlive the registrar. In CqrsSetup it does,
  // because the local list is declared before `r` and is returned after the last registration.
  Registrar(Bus& bus, const WiredViews& views, std::shared_ptr<CommandStore> log)
      : bus_(bus), views_(views), log_(std::move(log)) {}

  // The handler H of command C, on the repository of C's aggregate.
  template <typename C, typename H>
  void Command(const std::shared_ptr<Repository>& repository) {
    // The default-built C serves only to name the command type. Each call builds its own handler,
    // which shares the repository and the command log with the other handlers.
    bus_.RegisterCommandHandler(C{}, std::make_shared<H>(repository, log_));
  }

  // Appends the numbered views to those of event E.
  template <typename E>
  void Event(const std::vector<int>& numbers) {
    // Each call adds one batch for E, so two calls for the same event leave it with both lists,
    // the first call's views first.
    std::vector<std::shared_ptr<EventHandler>> handlers;
    handlers.reserve(numbers.size());
    // The same shared view object goes to every event that names its number, so one view keeps a
    // single state across all the events it handles.
    for (int n : numbers) handlers.push_back(views_[n]);
    bus_.RegisterEventHandlers(E{}, std::move(handlers));
  }

 private:
  Bus& bus_;
  const WiredViews& views_;
  std::shared_ptr<CommandStore> log_;
};

// Registers `handler` alone for each event type, in the order listed.
template <typename... Es>
void RegisterAlone(Bus& bus, const std::shared_ptr<EventHandler>& handler) {
  (bus.RegisterEventHandlers(Es{}, {handler}), ...);
}

}  // namespace

// The order of steps matters: the buckets are created first, then the publish scope is set, and
// only then are handlers registered. If Create fails, the function returns before the bus has been
// touched at all.
Result<WiredViews> CqrsSetup(std::shared_ptr<EventStore> event_store,
                             std::shared_ptr<store::Database> view_database,
                             std::shared_ptr<search::SearchEngine> search_engine, Bus& bus,
                             std::shared_ptr<CommandStore> command_store) {
  // All three repositories read and write the same event store. Each command handler gets the
  // repository of its own aggregate.
  auto items = std::make_shared<ItemRepository>(event_store);
  auto projects = std::make_shared<ProjectRepository>(event_store);
  auto reviews = std::make_shared<WeeklyReviewRepository>(event_store);

  WiredViews views = MakeViews(event_store, view_database, search_engine);

  // Collects the views numbered 1 through kBucketViewCount. View 0 is left out because it writes
  // to the search engine, not to the view database.
  std::vector<const store::Createable*> buckets;
  buckets.reserve(kBucketViewCount);
  for (int n = 1; n <= kBucketViewCount; ++n) {
    buckets.push_back(dynamic_cast<const store::Createable*>(views[n].get()));
  }
  if (auto s = view_database->Create(buckets); !s) return std::unexpected(s.error());

  // From here on, every publish runs its views inside one InTransaction of the view database, so
  // all the records written for one event commit together.
  PublishInViewTransactions(bus, view_database);
  Registrar r(bus, views, std::move(command_store));

  // Each command is followed by the views of the event it produces. ItemCaptured, for example,
  // reaches views 1, 2 and 3 and the search index.
  r.Command<CaptureItem, CaptureItemHandler>(items);
  r.Event<ItemCaptured>({1, 2, 3, S});
  r.Command<ClarifyTrashItem, ClarifyTrashItemHandler>(items);
  r.Event<TrashItemClarified>({1, 2, 3, S});
  r.Command<ClarifyMaybeItem, ClarifyMaybeItemHandler>(items);
  r.Event<MaybeItemClarified>({1, 2, 3, S, 4, 5, 6, 7, 8});
  r.Command<ClarifyArchiveItem, ClarifyArchiveItemHandler>(items);
  r.Event<ArchiveItemClarified>({1, 2, 3, S, 4, 9, 10, 31, 32});
  r.Command<ClarifyFinishItem, ClarifyFinishItemHandler>(items);
  r.Event<FinishItemClarified>({3, S, 1, 2, 17, 21, 22, 23, 24, 33, 34});
  r.Command<ClarifyDelegateItem, ClarifyDelegateItemHandler>(items);
  r.Event<DelegateItemClarified>({3, S, 4, 1, 2, 11, 12, 26});
  r.Command<ClarifyCalendarItem, ClarifyCalendarItemHandler>(items);
  r.Event<CalendarItemClarified>({3, S, 4, 1, 2, 13, 14});
  r.Command<ClarifyEngageItem, ClarifyEngageItemHandler>(items);
  r.Event<EngageItemClarified>({1, 2, 3, S, 4, 27, 28});

  r.Command<ReclassifyTrashItem, ReclassifyTrashItemHandler>(items);
  // Each reclassify event is registered in two steps. The first is the shared list, and the second
  // is the event's own views followed by the place lists. Neither of those second lists overlaps
  // kReclassifyShared, so no view is registered twice.
  r.Event<TrashItemReclassified>(kReclassifyShared);
  r.Event<TrashItemReclassified>(Then({35}, kPlaceLists));
  r.Command<ReclassifyCalendarItem, ReclassifyCalendarItemHandler>(items);
  r.Event<CalendarItemReclassified>(kReclassifyShared);
  r.Event<CalendarItemReclassified>(Then({35}, kPlaceLists));
  r.Command<ReclassifyMaybeItem, ReclassifyMaybeItemHandler>(items);
  r.Event<MaybeItemReclassified>(kReclassifyShared);
  // This yields {7, 8, 35, 18, 26}. Views 7 and 8 come from the event's own list, so Then adds
  // only 18 and 26.
  r.Event<MaybeItemReclassified>(Then({7, 8, 35}, kPlaceLists));
  r.Command<ReclassifyArchiveItem, ReclassifyArchiveItemHandler>(items);
  r.Event<ArchiveItemReclassified>(kReclassifyShared);
  r.Event<ArchiveItemReclassified>(Then({17, 21, 22, 23, 24, 35}, kPlaceLists));
  r.Command<ReclassifyDelegateItem, ReclassifyDelegateItemHandler>(items);
  r.Event<DelegateItemReclassified>(kReclassifyShared);
  // This yields {26, 35, 7, 8, 18}. The weekly waiting-for list, 26, is named first, so Then does
  // not repeat it.
  r.Event<DelegateItemReclassified>(Then({26, 35}, kPlaceLists));
  r.Command<ReclassifyEngageItem, ReclassifyEngageItemHandler>(items);
  r.Event<EngageItemReclassified>(kReclassifyShared);
  r.Event<EngageItemReclassified>(Then({35}, kPlaceLists));
  r.Command<ReclassifyFinishItem, ReclassifyFinishItemHandler>(items);
  r.Event<FinishItemReclassified>(kReclassifyShared);
  // This yields {17, 21, 22, 23, 24, 35, 7, 8, 18, 26}. Only 18 and 26 are added by Then.
  r.Event<FinishItemReclassified>(Then({17, 21, 22, 23, 24, 35, 7, 8}, kPlaceLists));

  r.Command<OrganizeMaybeItem, OrganizeMaybeItemHandler>(items);
  r.Event<MaybeItemOrganized>({3, S, 5, 6, 7, 8, 35});
  r.Command<OrganizeArchiveItem, OrganizeArchiveItemHandler>(items);
  r.Event<ArchiveItemOrganized>({3, S, 9, 10, 17, 23, 24, 31, 32, 35});
  r.Command<OrganizeDelegateItem, OrganizeDelegateItemHandler>(items);
  r.Event<DelegateItemOrganized>({3, S, 11, 12, 26, 35});
  r.Command<OrganizeCalendarItem, OrganizeCalendarItemHandler>(items);
  r.Event<CalendarItemOrganized>({3, S, 13, 14, 18, 33, 34, 35});
  r.Command<OrganizeEngageItem, OrganizeEngageItemHandler>(items);
  r.Event<EngageItemOrganized>({3, S, 29, 30, 28, 27, 17, 19, 20, 35});

  r.Command<OrganizeProjectCreate, OrganizeCreateProjectHandler>(projects);
  r.Event<ProjectCreated>({15, 16, 35});
  r.Command<OrganizeProjectDescribe, OrganizeDescribeProjectHandler>(projects);
  r.Event<ProjectDescribed>({16, 35});
  r.Command<OrganizeProjectRename, OrganizeRenameProjectHandler>(projects);
  r.Event<ProjectRenamed>({15, 16, 35});
  r.Command<OrganizeProjectLinkItem, OrganizeLinkProjectItemHandler>(projects);
  r.Event<ProjectItemLinked>({16, 35});
  r.Command<OrganizeProjectUnlinkItem, OrganizeUnlinkProjectItemHandler>(projects);
  r.Event<ProjectItemUnlinked>({16, 35});
  r.Command<ReflectProjectDeactivate, ReflectDeactivateProjectHandler>(projects);
  // Deactivating a project reaches only view 35, the project reflect list.
  r.Event<ProjectDeactivated>({35});

  r.Command<ReflectMaybeItem, ReflectMaybeItemHandler>(items);
  r.Event<MaybeItemReflected>({6, 7, 8});
  r.Command<FinishWeeklyReview, FinishWeeklyReviewHandler>(reviews);
  r.Event<WeeklyReviewFinished>({25});
  r.Command<EngageFinishItem, EngageFinishItemHandler>(items);
  // This list names all four place lists (7, 8, 18 and 26) outright rather than going through
  // Then.
  r.Event<FinishItemEngaged>(
      {3, S, 29, 30, 28, 27, 12, 11, 17, 18, 19, 20, 21, 22, 23, 24, 26, 33, 34, 35, 7, 8});
  r.Command<EngageArchiveItem, EngageArchiveItemHandler>(items);
  // View 26 is already named here, so Then appends only 7, 8 and 18, after 35.
  r.Event<ArchiveItemEngaged>(
      Then({3, S, 29, 30, 28, 27, 17, 19, 20, 21, 22, 9, 10, 23, 24, 26, 31, 32, 33, 34, 35},
           kPlaceLists));

  // The caller gets the same view objects the bus now holds, and can still reach them by number.
  return views;
}

// The lambda holds its own shared pointer to the database, keeping it alive for as long as the bus
// keeps the scope. It hands back InTransaction's status for each publish.
void PublishInViewTransactions(Bus& bus, std::shared_ptr<store::Database> view_database) {
  bus.SetPublishScope([db = std::move(view_database)](const std::function<Status()>& deliver) {
    return db->InTransaction(deliver);
  });
}

// Builds a new ItemSearchIndexView, separate from view 0 of MakeViews. It is registered alone for
// the same 22 item event types whose lists in CqrsSetup name S, so project, review and
// MaybeItemReflected events never reach it.
Status CqrsSetupSearchIndex(std::shared_ptr<search::SearchEngine> search_engine, Bus& bus) {
  std::shared_ptr<EventHandler> index =
      std::make_shared<views::ItemSearchIndexView>(std::move(search_engine));
  RegisterAlone<ItemCaptured, TrashItemClarified, MaybeItemClarified, ArchiveItemClarified,
                FinishItemClarified, DelegateItemClarified, CalendarItemClarified,
                EngageItemClarified, TrashItemReclassified, CalendarItemReclassified,
                MaybeItemReclassified, ArchiveItemReclassified, DelegateItemReclassified,
                EngageItemReclassified, FinishItemReclassified, MaybeItemOrganized,
                ArchiveItemOrganized, DelegateItemOrganized, CalendarItemOrganized,
                EngageItemOrganized, FinishItemEngaged, ArchiveItemEngaged>(bus, index);
  // Registration reports no status, so this function has no error to return.
  return Ok();
}

}  // namespace tarnwick::app
