// Throughput of the event store with the real cipher on a file-backed
// database.
//
// SaveSingleEvent/<history>/<durable>: one SaveEvents of one event, sealed
// with a ChachaCipher. History 0 saves a new aggregate each time; 10 appends
// to aggregates that already hold ten events (every save rewrites the
// aggregate's list). Durable 1 is the application's setting (every commit is
// flushed to stable storage); 0 shows the cost without the flush.
//
// ReadBackAll: what an unlock waits for: GetAggregateIds, then
// GetEventsForAggregate for every aggregate, over 50,000 stored events
// (10,000 items of five events each); each event is opened and decoded.
// GetEventsAfterAll reads the same 50,000 events through the log, as a first
// sync does.
//
// Files live in a folder of their own under the system's temporary folder
// (set TMPDIR to measure another disk), removed at exit.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "crypto/cipher.h"
#include "crypto/keyset.h"
#include "crypto/labels.h"
#include "domain/events.h"
#include "domain/ids.h"
#include "store/event_store.h"

namespace tarnwick::store {
namespace {

namespace fs = std::filesystem;

const fs::path& BenchDir() {
  static const fs::path* dir = [] {
    auto* d = new fs::path(fs::temp_directory_path() /
                           ("tarnwick-store-bench-" + std::to_string(::getpid())));
    fs::create_directories(*d);
    std::atexit([] { fs::remove_all(BenchDir()); });
    return d;
  }();
  return *dir;
}

crypto::CipherPtr EventCipher() {
  static crypto::CipherPtr cipher = [] {
    auto key = crypto::Key::Random();
    auto content = crypto::NewKeySet(std::move(*key));
    auto keys = (*content)->DeriveKeySet(crypto::AsBytes(crypto::kEventStoreKeyLabel));
    return crypto::CipherPtr(std::make_shared<crypto::ChachaCipher>(*keys));
  }();
  return cipher;
}

std::unique_ptr<KeelEventStore> OpenStore(const std::string& name) {
  fs::path dir = BenchDir() / name;
  fs::create_directories(dir);
  auto store = NewKeelEventStore(dir.string(), nullptr);
  if (!store) {
    std::fprintf(stderr, "open: %s\n", store.error().Message().c_str());
    std::abort();
  }
  (*store)->SetCipher(EventCipher());
  return std::move(*store);
}

EventPtr NewCaptured(const std::string& id) {
  auto e = std::make_shared<ItemCaptured>(NewBaseEvent());
  e->Id = id;
  e->Outcome = "Prepare the quarterly report for the board meeting";
  e->Description = "Numbers from finance, slides from last quarter, ask Ann about the forecast";
  e->CapturedAt = Time::Now();
  return e;
}

EventPtr NewOrganized(const std::string& id) {
  auto e = std::make_shared<EngageItemOrganized>(NewBaseEvent());
  e->Id = id;
  e->Outcome = "Prepare the quarterly report for the board meeting";
  e->Description = "Numbers from finance, slides from last quarter";
  e->Action = "Draft the outline";
  e->OrganizedAt = Time::Now();
  e->Context = "office";
  e->Energy = "high";
  e->Time = "1 hour";
  return e;
}

void Check(const Status& s) {
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().Message().c_str());
    std::abort();
  }
}

void SilenceLog() {
  SetLogSink([](std::string_view) {});
}

// Aggregates of `history` events each, saved without flushing.
std::vector<std::string> NewHistories(KeelEventStore& store, int history, int count) {
  Check(store.SetNoSync(true));
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) {
    ids.push_back(NewId());
    std::vector<EventPtr> events{NewCaptured(ids.back())};
    for (int j = 1; j < history; ++j) events.push_back(NewOrganized(ids.back()));
    Check(store.SaveEvents(CallContext(), ids.back(), events, -1));
  }
  return ids;
}

void BM_SaveSingleEvent(benchmark::State& state) {
  SilenceLog();
  const int history = static_cast<int>(state.range(0));
  const bool durable = state.range(1) != 0;
  auto store = OpenStore("save-" + std::to_string(history) + "-" + NewId());
  Check(store->SetNoSync(!durable));
  constexpr int kBatch = 200;
  std::vector<std::string> ids;
  size_t next = 0;
  for (auto _ : state) {
    if (history == 0) {
      std::string id = NewId();
      Check(store->SaveEvents(CallContext(), id, {NewCaptured(id)}, -1));
      continue;
    }
    // Every save appends to an aggregate that holds exactly `history`
    // events: each batch of aggregates is used once.
    if (next == ids.size()) {
      state.PauseTiming();
      ids = NewHistories(*store, history, kBatch);
      Check(store->SetNoSync(!durable));
      next = 0;
      state.ResumeTiming();
    }
    const std::string& id = ids[next++];
    Check(store->SaveEvents(CallContext(), id, {NewOrganized(id)}, history - 1));
  }
  state.SetItemsProcessed(state.iterations());
  Check(store->Close());
}
BENCHMARK(BM_SaveSingleEvent)
    ->Args({0, 1})
    ->Args({10, 1})
    ->Args({0, 0})
    ->Args({10, 0})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

constexpr int kItems = 10000;
constexpr int kEventsPerItem = 5;

KeelEventStore& ReadBackStore() {
  static KeelEventStore* store = [] {
    SilenceLog();
    auto s = OpenStore("readback");
    Check(s->SetNoSync(true));
    for (int i = 0; i < kItems; ++i) {
      std::string id = NewId();
      std::vector<EventPtr> events{NewCaptured(id)};
      for (int j = 1; j < kEventsPerItem; ++j) events.push_back(NewOrganized(id));
      Check(s->SaveEvents(CallContext(), id, events, -1));
    }
    Check(s->SetNoSync(false));
    return s.release();
  }();
  return *store;
}

void BM_ReadBackAll(benchmark::State& state) {
  KeelEventStore& store = ReadBackStore();
  size_t events = 0;
  for (auto _ : state) {
    auto ids = store.GetAggregateIds(CallContext());
    Check(ids ? Status() : std::unexpected(ids.error()));
    for (const auto& id : *ids) {
      auto loaded = store.GetEventsForAggregate(CallContext(), id);
      Check(loaded ? Status() : std::unexpected(loaded.error()));
      events += loaded->size();
    }
  }
  if (events != static_cast<size_t>(state.iterations()) * kItems * kEventsPerItem) std::abort();
  state.SetItemsProcessed(static_cast<int64_t>(events));
}
BENCHMARK(BM_ReadBackAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetEventsAfterAll(benchmark::State& state) {
  KeelEventStore& store = ReadBackStore();
  SilenceLog();
  size_t events = 0;
  for (auto _ : state) {
    auto records = store.GetEventsAfter(CallContext(), "");
    Check(records ? Status() : std::unexpected(records.error()));
    events += records->size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(events));
}
BENCHMARK(BM_GetEventsAfterAll)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarnwick::store

BENCHMARK_MAIN();
