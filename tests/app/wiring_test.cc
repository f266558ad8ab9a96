// The wiring: which handler each command reaches, and which views each event
// reaches in which order, checked against tables written out here.
#include "app/wiring.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "domain/bus.h"
#include "domain/commands.h"
#include "domain/event_constructors.h"
#include "domain/events.h"
#include "domain/ids.h"
#include "search/memory_search_engine.h"
#include "store/command_store.h"
#include "store/event_store.h"
#include "store/keel_database.h"
#include "support/files.h"
#include "views/read_model.h"

namespace tarnwick::app::testing {
namespace {

using tarnwick::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The views by number; 0 is the search-index view.
const char* const kViewNames[] = {
    "ItemSearchIndexView",
    "ItemClarifyDetailView",
    "ItemClarifyListView",
    "ItemSearchListView",
    "ItemOrganizeListView",
    "MaybeItemOrganizeListView",
    "MaybeItemOrganizeDetailView",
    "ReflectMaybeItemListView",
    "ReflectMaybeItemDetailView",
    "ArchiveItemOrganizeTreeView",
    "ArchiveItemOrganizeDetailView",
    "DelegateItemOrganizeTreeView",
    "DelegateItemOrganizeDetailView",
    "CalendarItemOrganizeTreeView",
    "CalendarItemOrganizeDetailView",
    "ProjectOrganizeTreeView",
    "ProjectOrganizeDetailView",
    "ReflectItemDetailView",
    "ReflectDailyCalendarItemListView",
    "ReflectDailyActionItemTreeView",
    "ReflectDailyActionItemDetailView",
    "ReflectWeeklyActionItemTreeView",
    "ReflectWeeklyActionItemDetailView",
    "ReflectArchiveActionItemTreeView",
    "ReflectArchiveActionItemDetailView",
    "WeeklyReviewView",
    "ReflectDelegateItemListView",
    "EngageItemOrganizeTreeView",
    "EngageItemOrganizeDetailView",
    "EngageItemTreeView",
    "EngageItemDetailView",
    "ReflectHistoryArchiveItemTreeView",
    "ReflectHistoryArchiveItemDetailView",
    "ReflectHistoryRetrospectiveItemTreeView",
    "ReflectHistoryRetrospectiveItemDetailView",
    "ProjectReflectListView",
};

// The buckets of views 1 to 35, in the order they are created.
const char* const kBuckets[] = {
    "ClarifyItemDetail",
    "ClarifyItemList",
    "SearchItemList",
    "OrganizeList",
    "OrganizeMaybeList",
    "OrganizeMaybeDetail",
    "ReflectMaybeItemList",
    "ReflectMaybeItemDetail",
    "OrganizeArchiveItemTree",
    "OrganizeArchiveItemDetail",
    "OrganizeDelegateItemTree",
    "OrganizeDelegateItemDetail",
    "OrganizeCalendarItemTree",
    "OrganizeCalendarItemDetail",
    "OrganizeProjectTree",
    "OrganizeProjectDetail",
    "ReflectItemDetail",
    "ReflectDailyCalendarItemList",
    "ReflectDailyActionItemTree",
    "ReflectDailyActionItemDetail",
    "ReflectWeeklyActionItemTree",
    "ReflectWeeklyActionItemDetail",
    "ReflectArchiveActionItemTree",
    "ReflectArchiveActionItemDetail",
    "WeeklyReview",
    "ReflectDelegateItemList",
    "OrganizeEngageItemTree",
    "OrganizeEngageItemDetail",
    "EngageItemTree",
    "EngageItemDetail",
    "ReflectHistoryArchiveItemTree",
    "ReflectHistoryArchiveItemDetail",
    "ReflectHistoryRetrospectiveItemTree",
    "ReflectHistoryRetrospectiveItemDetail",
    "ReflectProjectList",
};

// Number of the search-index view, written as S in kCallOrder so that it stands out among the
// bucket views 1 to 35; Names maps it to kViewNames[0], "ItemSearchIndexView".
constexpr int S = 0;

// Every event and the numbers of the views it reaches, in call order. The
// reclassify events reach the 21 shared views first, then their own, then
// the reflect lists the item leaves (7, 8, 18, 26) where not named already.
const std::vector<std::pair<std::string, std::vector<int>>> kCallOrder = {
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

// The commands in registration order, each followed by its event (the
// reclassify events twice).
const char* const kCommandOrder[] = {
    "CaptureItem",
    "ClarifyTrashItem",
    "ClarifyMaybeItem",
    "ClarifyArchiveItem",
    "ClarifyFinishItem",
    "ClarifyDelegateItem",
    "ClarifyCalendarItem",
    "ClarifyEngageItem",
    "ReclassifyTrashItem",
    "ReclassifyCalendarItem",
    "ReclassifyMaybeItem",
    "ReclassifyArchiveItem",
    "ReclassifyDelegateItem",
    "ReclassifyEngageItem",
    "ReclassifyFinishItem",
    "OrganizeMaybeItem",
    "OrganizeArchiveItem",
    "OrganizeDelegateItem",
    "OrganizeCalendarItem",
    "OrganizeEngageItem",
    "OrganizeProjectCreate",
    "OrganizeProjectDescribe",
    "OrganizeProjectRename",
    "OrganizeProjectLinkItem",
    "OrganizeProjectUnlinkItem",
    "ReflectProjectDeactivate",
    "ReflectMaybeItem",
    "FinishWeeklyReview",
    "EngageFinishItem",
    "EngageArchiveItem",
};
// Event names as RecordingBus::registrations records them, one entry per RegisterEventHandlers
// call. There are 30 distinct events, and the 7 reclassify events appear twice each, which gives
// the 37 entries the registration test expects.
const char* const kEventOrder[] = {
    "ItemCaptured",
    "TrashItemClarified",
    "MaybeItemClarified",
    "ArchiveItemClarified",
    "FinishItemClarified",
    "DelegateItemClarified",
    "CalendarItemClarified",
    "EngageItemClarified",
    "TrashItemReclassified",
    "TrashItemReclassified",
    "CalendarItemReclassified",
    "CalendarItemReclassified",
    "MaybeItemReclassified",
    "MaybeItemReclassified",
    "ArchiveItemReclassified",
    "ArchiveItemReclassified",
    "DelegateItemReclassified",
    "DelegateItemReclassified",
    "EngageItemReclassified",
    "EngageItemReclassified",
    "FinishItemReclassified",
    "FinishItemReclassified",
    "MaybeItemOrganized",
    "ArchiveItemOrganized",
    "DelegateItemOrganized",
    "CalendarItemOrganized",
    "EngageItemOrganized",
    "ProjectCreated",
    "ProjectDescribed",
    "ProjectRenamed",
    "ProjectItemLinked",
    "ProjectItemUnlinked",
    "ProjectDeactivated",
    "MaybeItemReflected",
    "WeeklyReviewFinished",
    "FinishItemEngaged",
    "ArchiveItemEngaged",
};

// The 22 item events of the re-index bus, in registration order.
const char* const kItemEvents[] = {
    "ItemCaptured",
    "TrashItemClarified",
    "MaybeItemClarified",
    "ArchiveItemClarified",
    "FinishItemClarified",
    "DelegateItemClarified",
    "CalendarItemClarified",
    "EngageItemClarified",
    "TrashItemReclassified",
    "CalendarItemReclassified",
    "MaybeItemReclassified",
    "ArchiveItemReclassified",
    "DelegateItemReclassified",
    "EngageItemReclassified",
    "FinishItemReclassified",
    "MaybeItemOrganized",
    "ArchiveItemOrganized",
    "DelegateItemOrganized",
    "CalendarItemOrganized",
    "EngageItemOrganized",
    "FinishItemEngaged",
    "ArchiveItemEngaged",
};

// Stands in for a view on the inner bus: notes the view's name when called
// and writes nothing.
class Recorder final : public EventHandler {
 public:
  // Keeps the real view only to report its name. `calls` points into the RecordingBus that made
  // this recorder, so that bus must outlive it.
  Recorder(std::shared_ptr<EventHandler> view, std::vector<std::string>* calls)
      : view_(std::move(view)), calls_(calls) {}
  // Forwards the view's name, so the inner MemoryBus sees the same name it would for the real
  // view.
  std::string_view EventHandlerName() const override { return view_->EventHandlerName(); }
  // Never passes the event to the view, so publishing writes nothing to any bucket. This is why
  // CreateOnlyDatabase can refuse every read and write.
  Status Handle(const Event&) override {
    // Appends in the order the inner bus calls its handlers, so `calls` ends up as the view order
    // for the published event.
    calls_->emplace_back(view_->EventHandlerName());
    // Returns success so that the inner bus goes on to the next handler. A failing handler would
    // stop the later ones and cut the recorded order short.
    return Ok();
  }

 private:
  // Used only for its name; Handle never calls it.
  std::shared_ptr<EventHandler> view_;
  // Not owned; shared by every recorder of one RecordingBus.
  std::vector<std::string>* calls_;
};

// A bus that notes every registration and hands recorders in place of the
// views to a real MemoryBus, so that publishing shows the call order.
class RecordingBus final : public Bus {
 public:
  // Commands are not recorded here; only their registration is.
  Status Send(const CallContext& ctx, const Command& command) override {
    return inner.Send(ctx, command);
  }
  // The inner bus calls the recorders registered for this event, in registration order, and they
  // fill `calls`.
  Status Publish(const Event& event) override { return inner.Publish(event); }
  void RegisterCommandHandler(const Command& prototype,
                              std::shared_ptr<CommandHandler> handler) override {
    // Appended before forwarding, so `commands` keeps registration order, one entry per call.
    commands.emplace_back(prototype.CommandName());
    inner.RegisterCommandHandler(prototype, std::move(handler));
  }
  void RegisterEventHandlers(const Event& prototype,
                             std::vector<std::shared_ptr<EventHandler>> handlers) override {
    // Copied because it serves as the key into `views` and is pushed onto `registrations`.
    std::string name(prototype.EventName());
    // One entry per call, so an event registered twice appears twice.
    registrations.push_back(name);
    std::vector<std::shared_ptr<EventHandler>> recorders;
    for (auto& handler : handlers) {
      // Keeps the real handlers rather than the recorders, so tests can compare object identity
      // and AcceptedEvents. Entries from a second registration of the same event are appended.
      // This is how FinishItemReclassified reaches 31: the 21 shared views plus its own 10.
      views[name].push_back(handler);
      // Each recorder wraps one handler and shares the single `calls` list.
      recorders.push_back(std::make_shared<Recorder>(handler, &calls));
    }
    // The recorders go in the same order as the handlers given, so the publish order matches the
    // wiring's order.
    inner.RegisterEventHandlers(prototype, std::move(recorders));
  }

  // Does the real dispatch; this bus only records around it.
  MemoryBus inner;
  std::vector<std::string> commands;       // command names, in order
  std::vector<std::string> registrations;  // event names, one per registration
  // Real handlers per event name, gathered over all registrations of that name.
  std::map<std::string, std::vector<std::shared_ptr<EventHandler>>> views;  // by event
  // Cleared by tests before each publish so that it holds only one event's calls.
  std::vector<std::string> calls;                                           // view names, as called
};

// A view database that notes Create calls and has nothing else.
class CreateOnlyDatabase final : public store::Database {
 public:
  // Records the bucket names of each call before checking `fail`. A failed call therefore still
  // shows what was asked for.
  Status Create(const std::vector<const store::Createable*>& createables) override {
    std::vector<std::string> names;
    for (const auto* c : createables) names.push_back(c->BucketName());
    creates.push_back(std::move(names));
    // Fails only after recording, with the message AFailedCreateRegistersNothing expects back from
    // CqrsSetup unchanged.
    if (fail) return Fail("disk full");
    return Ok();
  }
  // Every read and write fails. The tests that use this database publish only through
  // RecordingBus, whose recorders never call a view.
  Status Delete(std::string_view, std::string_view) override { return Fail("unused"); }
  Result<Json> GetJson(std::string_view, std::string_view) override { return Fail("unused"); }
  Result<std::vector<Json>> ListJson(std::string_view) override { return Fail("unused"); }
  Status PutJson(std::string_view, std::string_view, const Json&) override {
    return Fail("unused");
  }
  // Accepts any setting and does nothing.
  Status SetNoSync(bool) override { return Ok(); }
  Status UpdateJson(std::string_view, std::string_view, const JsonChange&) override {
    return Fail("unused");
  }

  // When true, every Create call fails with "disk full".
  bool fail = false;
  // One entry per Create call, each holding the bucket names in the order they were passed.
  std::vector<std::vector<std::string>> creates;
};

// Turns view numbers into names; for example {1, S} gives {"ItemClarifyDetailView",
// "ItemSearchIndexView"}. Numbers must lie from 0 to 35 to index kViewNames.
std::vector<std::string> Names(const std::vector<int>& numbers) {
  std::vector<std::string> names;
  for (int n : numbers) names.emplace_back(kViewNames[n]);
  return names;
}

// Each test gets a fresh database and bus. Wire passes null for the event store, the search engine
// and the command store, so only bucket creation and bus registration are exercised.
class WiringTest : public ::testing::Test {
 protected:
  Result<WiredViews> Wire() { return CqrsSetup(nullptr, db_, nullptr, bus_, nullptr); }
  std::shared_ptr<CreateOnlyDatabase> db_ = std::make_shared<CreateOnlyDatabase>();
  RecordingBus bus_;
};

// For each event, NewEventByName builds a default instance. `calls` is cleared first, so after
// publishing it lists only that event's views, which are compared in order with the table.
TEST_F(WiringTest, EachEventReachesItsViewsInOrder) {
  ASSERT_TRUE(Wire());
  std::set<std::string> listed;
  for (const auto& [event, numbers] : kCallOrder) {
    listed.insert(event);
    EventPtr prototype = NewEventByName(event);
    ASSERT_NE(prototype, nullptr) << event;
    bus_.calls.clear();
    ASSERT_TRUE(bus_.Publish(*prototype)) << event;
    EXPECT_THAT(bus_.calls, ElementsAreArray(Names(numbers))) << event;
  }
  // Every event of the system is in the table.
  for (const auto& [name, make] : EventConstructors()) {
    // Checked against EventConstructors, so an event the system can build but the table leaves out
    // fails here.
    EXPECT_TRUE(listed.contains(std::string(name))) << name;
  }
  // 30 is the number of rows in kCallOrder, so this also catches a row listed twice.
  EXPECT_EQ(listed.size(), 30u);
}

// 30 commands and 37 registrations, because each reclassify event is registered twice: once for
// the shared views and once for its own.
TEST_F(WiringTest, RegistersCommandsAndEventsInTableOrder) {
  ASSERT_TRUE(Wire());
  EXPECT_THAT(bus_.commands, ElementsAreArray(kCommandOrder));
  EXPECT_THAT(bus_.registrations, ElementsAreArray(kEventOrder));
  EXPECT_EQ(bus_.commands.size(), 30u);
  EXPECT_EQ(bus_.registrations.size(), 37u);
  // The 21 shared views come first, in a registration of their own.
  EXPECT_EQ(bus_.views["FinishItemReclassified"].size(), 31u);
}

// Exactly one Create call with the 35 buckets in kBuckets order. The search-index view 0 has no
// bucket, which is why kBuckets starts at view 1.
TEST_F(WiringTest, CreatesThe35BucketsInOneCallInTableOrder) {
  auto views = Wire();
  ASSERT_TRUE(views);
  ASSERT_EQ(db_->creates.size(), 1u);
  EXPECT_THAT(db_->creates[0], ElementsAreArray(kBuckets));
  // The views are the ones registered, by number.
  for (int n = 0; n <= kBucketViewCount; ++n) {
    // Indices 0 to kBucketViewCount each hold a view, and its name matches the table at that
    // number.
    ASSERT_NE((*views)[n], nullptr) << n;
    EXPECT_EQ((*views)[n]->EventHandlerName(), kViewNames[n]);
  }
  // Indexing past either end, at 36 or at -1, gives null rather than a view.
  EXPECT_EQ((*views)[36], nullptr);
  EXPECT_EQ((*views)[-1], nullptr);
}

// Create runs before any registration, and its failure returns early. Neither a command nor an
// event reaches the bus, and the database's error message is passed through.
TEST_F(WiringTest, AFailedCreateRegistersNothing) {
  db_->fail = true;
  auto views = Wire();
  ASSERT_FALSE(views);
  EXPECT_EQ(views.error().Message(), "disk full");
  EXPECT_THAT(bus_.commands, IsEmpty());
  EXPECT_THAT(bus_.registrations, IsEmpty());
}

// One object per view serves every event; no event reaches a view twice, a
// view that would refuse it, or misses a view that follows it.
TEST_F(WiringTest, EveryViewIsWiredForExactlyTheEventsItAccepts) {
  // The views are the objects kept in RecordingBus::views, gathered over every registration, so an
  // event registered twice is checked as one set.
  auto views = Wire();
  ASSERT_TRUE(views);
  std::map<const EventHandler*, std::set<std::string>> wired;
  for (const auto& [event, handlers] : bus_.views) {
    // Per event, across both registrations of a reclassify event; a second insert of the same
    // pointer means the event would call that view twice.
    std::set<const EventHandler*> seen;
    for (const auto& handler : handlers) {
      EXPECT_TRUE(seen.insert(handler.get()).second)
          << event << " reaches " << handler->EventHandlerName() << " twice";
      // Builds, for each view object, the set of events it is wired for.
      wired[handler.get()].insert(event);
    }
  }
  // 36 distinct objects, the 35 bucket views plus the search index. So no view is split over two
  // objects.
  EXPECT_EQ(wired.size(), 36u);
  for (int n = 0; n <= kBucketViewCount; ++n) {
    // Compares what each view says it accepts with what it is wired for. Missing or extra events
    // both fail.
    auto accepted = (*views)[n]->AcceptedEvents();
    EXPECT_EQ(std::set<std::string>(accepted.begin(), accepted.end()), wired[(*views)[n].get()])
        << kViewNames[n];
  }
}

// Only registrations are inspected: no commands, the 22 item events in order, and a single handler
// object for all of them.
TEST(SearchIndexWiring, OneViewAloneForTheItemEvents) {
  RecordingBus bus;
  auto engine = std::make_shared<search::RiffleMemorySearchEngine>(1);
  ASSERT_TRUE(CqrsSetupSearchIndex(engine, bus));
  EXPECT_THAT(bus.commands, IsEmpty());
  EXPECT_THAT(bus.registrations, ElementsAreArray(kItemEvents));
  std::set<const EventHandler*> objects;
  for (const auto& [event, handlers] : bus.views) {
    ASSERT_EQ(handlers.size(), 1u) << event;
    EXPECT_EQ(handlers[0]->EventHandlerName(), "ItemSearchIndexView");
    objects.insert(handlers[0].get());
  }
  EXPECT_EQ(objects.size(), 1u);
}

// On the re-index bus, project, reflect and weekly-review events have no handler; publishing them
// still succeeds and indexes nothing. Only the item event adds a document.
TEST(SearchIndexWiring, OtherEventsReachNothingOnTheReindexBus) {
  MemoryBus bus;
  auto engine = std::make_shared<search::RiffleMemorySearchEngine>(1);
  ASSERT_TRUE(engine->Open());
  ASSERT_TRUE(CqrsSetupSearchIndex(engine, bus));
  ProjectCreated project;
  project.Id = NewId();
  project.Name = "Garden";
  MaybeItemReflected reflected;
  reflected.Id = NewId();
  WeeklyReviewFinished review;
  for (const Event* event : std::initializer_list<const Event*>{&project, &reflected, &review}) {
    EXPECT_TRUE(bus.Publish(*event)) << event->EventName();
  }
  EXPECT_EQ(engine->DocumentCount(), 0u);
  ItemCaptured captured;
  captured.Id = NewId();
  captured.Outcome = "water the ferns";
  ASSERT_TRUE(bus.Publish(captured));
  // One document after the single captured item.
  EXPECT_EQ(engine->DocumentCount(), 1u);
}

// A view database that fails every write to one bucket.
class FailingBucketDatabase final : public store::Database {
 public:
  // Refuses only PutJson to the named bucket. Deletes and updates pass through, and unlike
  // RefusingDatabase it has no InTransaction of its own.
  FailingBucketDatabase(std::shared_ptr<store::Database> inner, std::string bucket)
      : inner_(std::move(inner)), bucket_(std::move(bucket)) {}
  Status Create(const std::vector<const store::Createable*>& c) override {
    return inner_->Create(c);
  }
  Status Delete(std::string_view b, std::string_view k) override { return inner_->Delete(b, k); }
  Result<Json> GetJson(std::string_view b, std::string_view k) override {
    return inner_->GetJson(b, k);
  }
  Result<std::vector<Json>> ListJson(std::string_view b) override { return inner_->ListJson(b); }
  Status PutJson(std::string_view b, std::string_view k, const Json& v) override {
    if (b == bucket_) return Fail("write refused");
    return inner_->PutJson(b, k, v);
  }
  Status SetNoSync(bool no_sync) override { return inner_->SetNoSync(no_sync); }
  Status UpdateJson(std::string_view b, std::string_view k, const JsonChange& change) override {
    return inner_->UpdateJson(b, k, change);
  }

 private:
  std::shared_ptr<store::Database> inner_;
  std::string bucket_;
};

// On real files: the first failing view stops the later ones and fails the
// save; what the views before it wrote stays.
TEST(WiringOnFiles, AFailingViewStopsTheLaterOnesAndTheSave) {
  // Created with the default base, unlike the memory-first directories of the transaction tests.
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  MemoryBus bus;
  auto events = store::NewKeelEventStore(dir.path(), &bus);
  ASSERT_TRUE(events);
  std::shared_ptr<store::KeelEventStore> event_store = std::move(*events);
  auto models = store::NewKeelDatabase(dir.File("models.db"));
  ASSERT_TRUE(models);
  std::shared_ptr<store::KeelDatabase> real = std::move(*models);
  auto commands = store::NewKeelCommandStore(dir.path());
  ASSERT_TRUE(commands);
  std::shared_ptr<store::KeelCommandStore> command_store = std::move(*commands);
  auto engine = std::make_shared<search::RiffleMemorySearchEngine>(1);
  ASSERT_TRUE(engine->Open());
  // ClarifyItemList is the bucket of view 2. ItemCaptured reaches views 1, 2, 3 and S in that
  // order, so view 1 writes, view 2 fails, and views 3 and S are never called.
  auto failing = std::make_shared<FailingBucketDatabase>(real, "ClarifyItemList");
  ASSERT_TRUE(CqrsSetup(event_store, failing, engine, bus, command_store));

  CaptureItem capture{NewBaseCommand()};
  capture.Id = NewId();
  capture.Outcome = "renew the passport";
  auto sent = bus.Send(CallContext(), capture);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Message(), "write refused");
  // View 1's record is still there after the failed send.
  EXPECT_TRUE(real->GetJson("ClarifyItemDetail", capture.Id));
  // View 3 never ran, so its bucket has no record for the item.
  EXPECT_TRUE(real->GetJson("SearchItemList", capture.Id).error().Is(ErrDataNotFound));
  // The search-index view S comes after the failing view, so nothing is indexed.
  EXPECT_EQ(engine->DocumentCount(), 0u);
  auto ids = event_store->GetAggregateIds(CallContext());
  ASSERT_TRUE(ids);
  // The failed save leaves no event in the store.
  EXPECT_THAT(*ids, IsEmpty());
  // The command store holds nothing pending afterwards.
  EXPECT_EQ(command_store->PendingCount(), 0u);
}

// The inner scope ends the first bus before the buckets are read. The buckets therefore exist
// straight after wiring, not after the first event.
TEST(WiringOnFiles, AllBucketsExistAtOnceAndARewiringKeepsTheirRecords) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  auto models = store::NewKeelDatabase(dir.File("models.db"));
  ASSERT_TRUE(models);
  std::shared_ptr<store::KeelDatabase> db = std::move(*models);
  {
    MemoryBus bus;
    ASSERT_TRUE(CqrsSetup(nullptr, db, nullptr, bus, nullptr));
  }
  // Every bucket exists and is empty straight after wiring.
  for (const char* bucket : kBuckets) {
    auto records = db->ListJson(bucket);
    ASSERT_TRUE(records) << bucket << ": " << records.error().Message();
    EXPECT_THAT(*records, IsEmpty()) << bucket;
  }
  // Written straight to the database, without any event, to see whether a second wiring clears it.
  ASSERT_TRUE(db->PutJson("WeeklyReview", "weekly-review", Json::object({{"Version", 3}})));
  MemoryBus bus;
  // A second CqrsSetup on the same database with a new bus calls Create again. The record written
  // above must survive it.
  ASSERT_TRUE(CqrsSetup(nullptr, db, nullptr, bus, nullptr));
  auto kept = db->GetJson("WeeklyReview", "weekly-review");
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["Version"], 3);
}

// A command type the wiring does not know.
struct UnknownCommand final : CommandOf<UnknownCommand> {
  // The name the bus reports in its error; the expected message at the end ends with it.
  static constexpr std::string_view kName = "UnknownCommand";
  using CommandOf::CommandOf;
  int64_t Unused = 0;
  // Lists the JSON fields with BaseCommand's.
  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, Unused)
};

// No handler is registered under this command's name, so Send fails with the bus's own message
// rather than reaching any store.
TEST(WiringOnFiles, ACommandWithoutHandlerFails) {
  auto db = std::make_shared<CreateOnlyDatabase>();
  MemoryBus bus;
  ASSERT_TRUE(CqrsSetup(nullptr, db, nullptr, bus, nullptr));
  auto sent = bus.Send(CallContext(), UnknownCommand{NewBaseCommand()});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Message(), "failed to find handler for command: UnknownCommand");
}

}  // namespace
}  // namespace tarnwick::app::testing
