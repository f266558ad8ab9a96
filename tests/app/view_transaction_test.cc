// The views of one event store their records in one view-database
// transaction: a view that fails leaves none of that event's records in any
// view, and a process killed during a command leaves "models.db" sound and
// at the state before or after the event it was storing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/wiring.h"
#include "base/error.h"
#include "domain/bus.h"
#include "domain/commands.h"
#include "domain/events.h"
#include "domain/ids.h"
#include "keeldb/keeldb.h"
#include "search/memory_search_engine.h"
#include "store/command_store.h"
#include "store/data_file.h"
#include "store/event_store.h"
#include "store/keel_database.h"
#include "support/files.h"

namespace tarnwick::app::testing {
namespace {

using tarnwick::testing::TempBase;
using tarnwick::testing::TempDir;

// A view database that hands everything, transactions included, to a real
// one, and refuses every write to the bucket named by `refused`.
class RefusingDatabase final : public store::Database {
 public:
  explicit RefusingDatabase(std::shared_ptr<store::Database> inner) : inner_(std::move(inner)) {}

  Status Create(const std::vector<const store::Createable*>& c) override {
    return inner_->Create(c);
  }
  Status Delete(std::string_view b, std::string_view k) override {
    if (b == refused) return Fail("write refused");
    return inner_->Delete(b, k);
  }
  Result<Json> GetJson(std::string_view b, std::string_view k) override {
    return inner_->GetJson(b, k);
  }
  Result<std::vector<Json>> ListJson(std::string_view b) override { return inner_->ListJson(b); }
  Status PutJson(std::string_view b, std::string_view k, const Json& v) override {
    if (b == refused) return Fail("write refused");
    return inner_->PutJson(b, k, v);
  }
  Status SetNoSync(bool no_sync) override { return inner_->SetNoSync(no_sync); }
  Status UpdateJson(std::string_view b, std::string_view k, const JsonChange& change) override {
    if (b == refused) return Fail("write refused");
    return inner_->UpdateJson(b, k, change);
  }
  Status InTransaction(const std::function<Status()>& work) override {
    return inner_->InTransaction(work);
  }

  std::string refused;

 private:
  std::shared_ptr<store::Database> inner_;
};

// The stores of one data directory, wired as the application wires them.
struct Stores {
  static std::unique_ptr<Stores> Open(const std::string& dir) {
    auto s = std::make_unique<Stores>();
    auto events = store::NewKeelEventStore(dir, &s->bus);
    if (!events) return nullptr;
    s->events = std::move(*events);
    auto models = store::NewKeelDatabase(store::JoinPath(dir, store::kViewDatabaseFileName));
    if (!models) return nullptr;
    s->models = std::move(*models);
    s->views_db = std::make_shared<RefusingDatabase>(s->models);
    auto commands = store::NewKeelCommandStore(dir);
    if (!commands) return nullptr;
    s->commands = std::move(*commands);
    s->engine = std::make_shared<search::RiffleMemorySearchEngine>(1);
    if (!s->engine->Open()) return nullptr;
    auto wired = CqrsSetup(s->events, s->views_db, s->engine, s->bus, s->commands);
    if (!wired) return nullptr;
    s->views = std::move(*wired);
    return s;
  }

  ~Stores() {
    if (models) (void)models->Close();
    if (events) (void)events->Close();
    if (commands) (void)commands->Close();
  }

  std::vector<std::string> Buckets() const {
    std::vector<std::string> names;
    for (int n = 1; n <= kBucketViewCount; ++n) {
      names.push_back(dynamic_cast<const store::Createable&>(*views[n]).BucketName());
    }
    return names;
  }

  // Every record of every view bucket, as JSON text, by bucket.
  std::map<std::string, std::vector<std::string>> Snapshot() const {
    std::map<std::string, std::vector<std::string>> all;
    for (const std::string& bucket : Buckets()) {
      auto records = models->ListJson(bucket);
      EXPECT_TRUE(records) << bucket;
      if (!records) continue;
      for (const Json& r : *records) all[bucket].push_back(DumpJson(r));
    }
    return all;
  }

  // The buckets that hold a record under `key`.
  std::set<std::string> BucketsHolding(const std::string& key) const {
    std::set<std::string> holding;
    for (const std::string& bucket : Buckets()) {
      if (models->GetJson(bucket, key)) holding.insert(bucket);
    }
    return holding;
  }

  int64_t VersionOf(const std::string& id) const {
    auto list = events->GetEventsForAggregate(CallContext(), id);
    if (!list || list->empty()) return -1;
    return list->back()->Version();
  }

  MemoryBus bus;
  std::shared_ptr<store::KeelEventStore> events;
  std::shared_ptr<store::KeelDatabase> models;
  std::shared_ptr<RefusingDatabase> views_db;
  std::shared_ptr<store::KeelCommandStore> commands;
  std::shared_ptr<search::RiffleMemorySearchEngine> engine;
  WiredViews views;
};

// The walk of an item through the engage road: captured, clarified as a
// next action, organized for engagement, finished from engage.
constexpr int kWalkSteps = 4;

Status SendStep(Stores& s, int step, const std::string& id) {
  const Time at = Time::FromDate(2025, 3, 3, 9, step, 0, 0, Zone::Utc());
  const int64_t version = s.VersionOf(id);
  switch (step) {
    case 0: {
      CaptureItem c{NewBaseCommand()};
      c.Id = id, c.Outcome = "renew the passport", c.CapturedAt = at;
      return s.bus.Send(CallContext(), c);
    }
    case 1: {
      ClarifyEngageItem c{NewBaseCommand()};
      c.Id = id, c.Outcome = "renew the passport", c.Action = "call the office";
      c.ClarifiedAt = at, c.OriginalVersion = version;
      return s.bus.Send(CallContext(), c);
    }
    case 2: {
      OrganizeEngageItem c{NewBaseCommand()};
      c.Id = id, c.Outcome = "renew the passport", c.Action = "call the office";
      c.OrganizedAt = at, c.Context = "phone", c.Energy = "low", c.Time = "quick";
      c.OriginalVersion = version;
      return s.bus.Send(CallContext(), c);
    }
    default: {
      EngageFinishItem c{NewBaseCommand()};
      c.Id = id, c.FinishedAt = at, c.OriginalVersion = version;
      return s.bus.Send(CallContext(), c);
    }
  }
}

// A view that refuses every event it gets.
class RefusingView final : public EventHandler {
 public:
  std::string_view EventHandlerName() const override { return "RefusingView"; }
  Status Handle(const Event&) override { return Fail("view refused"); }
};

struct RefusedCase {
  const char* label;
  int step;            // the walk step whose event fails
  const char* bucket;  // the bucket whose writes are refused
};

// A view that fails partway through an event (after earlier views of the
// event wrote) leaves no record of the event in any view and no event in
// the store; the same command then goes through once the fault is gone.
TEST(ViewTransaction, AFailingViewLeavesNoRecordOfTheEventInAnyView) {
  const RefusedCase cases[] = {
      {"capture, third view", 0, "SearchItemList"},
      {"clarify, last view", 1, "OrganizeEngageItemDetail"},
      {"organize, in the middle", 2, "OrganizeEngageItemDetail"},
      {"finish from engage, near the end", 3, "ReflectHistoryRetrospectiveItemTree"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir(TempBase::kMemoryFirst);
    auto s = Stores::Open(dir.path());
    ASSERT_NE(s, nullptr);
    const std::string other = NewId();
    for (int step = 0; step < kWalkSteps; ++step) ASSERT_TRUE(SendStep(*s, step, other));
    const std::string id = NewId();
    for (int step = 0; step < c.step; ++step) ASSERT_TRUE(SendStep(*s, step, id));
    const auto before = s->Snapshot();
    const int64_t version = s->VersionOf(id);

    s->views_db->refused = c.bucket;
    auto sent = SendStep(*s, c.step, id);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().Message(), "write refused");
    EXPECT_EQ(s->Snapshot(), before);
    EXPECT_EQ(s->VersionOf(id), version);

    s->views_db->refused.clear();
    ASSERT_TRUE(SendStep(*s, c.step, id));
    EXPECT_NE(s->Snapshot(), before);
    EXPECT_EQ(s->VersionOf(id), version + 1);
  }
}

TEST(ViewTransaction, AViewFailingAfterEveryOtherWroteLeavesNothing) {
  TempDir dir(TempBase::kMemoryFirst);
  auto s = Stores::Open(dir.path());
  ASSERT_NE(s, nullptr);
  s->bus.RegisterEventHandlers(ItemCaptured{}, {std::make_shared<RefusingView>()});
  const auto before = s->Snapshot();
  auto sent = SendStep(*s, 0, NewId());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Message(), "view refused");
  EXPECT_EQ(s->Snapshot(), before);
  auto ids = s->events->GetAggregateIds(CallContext());
  ASSERT_TRUE(ids);
  EXPECT_TRUE(ids->empty());
}

// The buckets holding the item after each number of walk steps (0 to
// kWalkSteps), from a walk that nothing interrupts.
std::vector<std::set<std::string>> ReferenceStates() {
  TempDir dir(TempBase::kMemoryFirst);
  auto s = Stores::Open(dir.path());
  EXPECT_NE(s, nullptr);
  if (s == nullptr) return {};
  const std::string id = NewId();
  std::vector<std::set<std::string>> states{s->BucketsHolding(id)};
  for (int step = 0; step < kWalkSteps; ++step) {
    EXPECT_TRUE(SendStep(*s, step, id));
    states.push_back(s->BucketsHolding(id));
  }
  return states;
}

// Walks new items through their steps until killed; writes one byte to
// `ready` once the stores are open. Never returns.
[[noreturn]] void WalkUntilKilled(const std::string& dir, int ready) {
  auto s = Stores::Open(dir);
  if (s == nullptr) _exit(2);
  if (::write(ready, "r", 1) != 1) _exit(2);
  for (;;) {
    const std::string id = NewId();
    for (int step = 0; step < kWalkSteps; ++step) {
      if (!SendStep(*s, step, id)) _exit(3);
    }
  }
}

// What the page store holds: whether its own check finds faults, and the
// keys of each view bucket.
struct Stored {
  std::vector<std::string> faults;
  std::map<std::string, std::set<std::string>> keys;  // by bucket
};

Stored ReadModelsFile(const std::string& dir) {
  Stored out;
  auto db = store::OpenDataFile(store::JoinPath(dir, store::kViewDatabaseFileName));
  EXPECT_TRUE(db) << db.error().Message();
  if (!db) return out;
  Status s = (*db)->View([&](keeldb::Tx& tx) -> Status {
    for (const Error& e : tx.Check()) out.faults.push_back(e.Message());
    return tx.ForEach([&](std::string_view name, keeldb::Bucket* b) -> Status {
      auto& keys = out.keys[std::string(name)];
      return b->ForEach([&](std::string_view key, std::string_view) -> Status {
        keys.insert(std::string(key));
        return Ok();
      });
    });
  });
  EXPECT_TRUE(s) << s.error().Message();
  EXPECT_TRUE((*db)->Close());
  return out;
}

// A process killed at random points of its commands, again and again on the
// same files: every time "models.db" passes the page store's check, and
// each item's records are those of the events stored for it, or of those
// and the one event that was being stored (its views commit before the
// event store does). A torn event would leave an item in a mix of buckets
// that no number of steps gives.
TEST(ViewTransaction, AKilledCommandLeavesTheViewsBeforeOrAfterItsEvent) {
  const auto states = ReferenceStates();
  ASSERT_EQ(states.size(), static_cast<size_t>(kWalkSteps + 1));
  TempDir dir(TempBase::kMemoryFirst);
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 40000);
  constexpr int kRounds = 16;
  std::set<std::string> ahead;  // items whose views are one event ahead
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      WalkUntilKilled(dir.path(), pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    char byte = 0;
    const bool started = ::read(pipe_fds[0], &byte, 1) == 1;
    ::close(pipe_fds[0]);
    if (started) std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(started) << "the child stopped before it was ready: " << status;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child stopped on its own: " << status;

    const Stored stored = ReadModelsFile(dir.path());
    EXPECT_TRUE(stored.faults.empty()) << ::testing::PrintToString(stored.faults);
    std::map<std::string, std::set<std::string>> holding;  // by item
    for (const auto& [bucket, keys] : stored.keys) {
      for (const std::string& key : keys) holding[key].insert(bucket);
    }
    auto events = store::NewKeelEventStore(dir.path(), nullptr);
    ASSERT_TRUE(events) << events.error().Message();
    auto ids = (*events)->GetAggregateIds(CallContext());
    ASSERT_TRUE(ids);
    const std::set<std::string> stored_ids(ids->begin(), ids->end());
    for (const std::string& id : stored_ids) holding.try_emplace(id);
    for (const auto& [id, buckets] : holding) {
      size_t done = 0;  // an item whose capture is not stored
      if (stored_ids.contains(id)) {
        auto list = (*events)->GetEventsForAggregate(CallContext(), id);
        ASSERT_TRUE(list) << id;
        done = list->size();
      }
      ASSERT_LE(done, static_cast<size_t>(kWalkSteps)) << id;
      if (buckets == states[done]) continue;
      if (done < static_cast<size_t>(kWalkSteps) && buckets == states[done + 1]) {
        ahead.insert(id);
        continue;
      }
      ADD_FAILURE() << "item " << id << " after " << done << " events is in "
                    << ::testing::PrintToString(buckets);
    }
    ASSERT_TRUE((*events)->Close());
    // At most the one event in flight per kill is ahead of the event store.
    EXPECT_LE(ahead.size(), static_cast<size_t>(round + 1));
  }
}

}  // namespace
}  // namespace tarnwick::app::testing
