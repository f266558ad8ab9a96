// The core end to end on real files with real ciphers and durable commits.
//
//   app_bench                       10,000 items, 2,000 measured commands
//   TARNWICK_BENCH_ITEMS=n          items walked through their phases first
//   TARNWICK_BENCH_SAMPLES=n        commands measured one by one
//   TARNWICK_BENCH_DIR=path         keep the data there and reuse it on the
//                                   next run (skips filling it again)
//   TMPDIR                          where the temporary data directory goes
//   TARNWICK_BENCH_SKIP_REBUILD=1   measure the commands only (for profiling)
//   TARNWICK_BENCH_REBUILD_ONLY=1   on a kept directory, run the index rebuild
//                                   alone, ten times (for profiling)
//   TARNWICK_BENCH_VIEWS_UNFLUSHED=1  measure with the view database not
//                                   flushing (not durable; for comparison)
//
// Filling: each item takes one of four walks (about five events each; the
// items of the first walk are also linked to one of 100 projects):
//   0  capture, clarify as next action, organize for engagement (context,
//      project), finish from engage
//   1  capture, clarify as maybe, organize as maybe, review, reclassify as
//      next action
//   2  capture, clarify as calendar entry, plan it, reclassify as waiting
//      for, arrange it
//   3  capture, clarify as archive, file it, reclassify as next action,
//      organize it, archive it from engage
// The filling runs with the event store and view database not flushing (a
// bulk import); the measured commands run with every commit flushed, as the
// application does.
//
// Measured: new items walked the same way, each command timed alone from
// Send to its return (load, seal, every view, every commit), with the
// fdatasync calls it made (counted by wrapping fdatasync in this program)
// and the time spent in them. The views write in two ways, side by side on
// the same data, in turns of four walks (one of each kind):
//   per event  one view-database transaction per event, as the application
//              runs (app::PublishInViewTransactions);
//   per view   the bus without its publish scope: every view write commits
//              on its own (how the views wrote before, for comparison).
// Then the rebuild of the search index as an unlock runs it
// (Core::RebuildSearchIndex), three times, in turns with the replay of
// every item event that the unlock ran before, and once the rebuild of the
// read models (Core::RebuildReadModels) with its peak memory.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/core.h"
#include "app/driver.h"
#include "app/wiring.h"
#include "base/log.h"
#include "domain/commands.h"
#include "domain/ids.h"
#include "search/memory_search_engine.h"

namespace {

std::atomic<int64_t> g_syncs{0};
std::atomic<int64_t> g_sync_ns{0};

template <typename F>
F RealFunction(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Every flush of the page store goes through here.
extern "C" int fdatasync(int fd) {
  static auto real = RealFunction<int (*)(int)>("fdatasync");
  auto start = std::chrono::steady_clock::now();
  int r = real(fd);
  g_sync_ns +=
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  ++g_syncs;
  return r;
}

extern "C" int fsync(int fd) {
  static auto real = RealFunction<int (*)(int)>("fsync");
  auto start = std::chrono::steady_clock::now();
  int r = real(fd);
  g_sync_ns +=
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  ++g_syncs;
  return r;
}

namespace tarnwick {
namespace {

using bench::Driver;
using bench::EnvInt;
using bench::LoadAverage;
using bench::Ms;
using bench::Percentile;
namespace fs = std::filesystem;

constexpr char kPassword[] = "bench password";

// A "Vm...:" line of /proc/self/status, in KiB (0 when missing).
int64_t ResidentKib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key)) return std::atoll(line.c_str() + key.size());
  }
  return 0;
}

void Report(const std::string& label, const std::vector<Driver::Sample>& samples) {
  std::vector<double> ms, sync_ms;
  int64_t syncs = 0;
  for (const auto& s : samples) {
    ms.push_back(s.ms);
    sync_ms.push_back(s.sync_ms);
    syncs += s.syncs;
  }
  double total = 0, total_sync = 0;
  for (double v : ms) total += v;
  for (double v : sync_ms) total_sync += v;
  std::printf(
      "%-26s n=%5zu  median %6.2f ms  p99 %6.2f ms  max %7.2f ms  flushes %5.1f  "
      "in flushes %5.1f%%\n",
      label.c_str(), samples.size(), Percentile(ms, 0.5), Percentile(ms, 0.99),
      samples.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()),
      samples.empty() ? 0.0 : static_cast<double>(syncs) / samples.size(),
      total > 0 ? 100 * total_sync / total : 0.0);
}

int Run() {
  const int64_t items = EnvInt("TARNWICK_BENCH_ITEMS", 10000);
  const int64_t samples = EnvInt("TARNWICK_BENCH_SAMPLES", 2000);
  const char* keep = std::getenv("TARNWICK_BENCH_DIR");
  fs::path dir;
  bool temporary = keep == nullptr || *keep == '\0';
  if (temporary) {
    dir = fs::temp_directory_path() / ("tarnwick-app-bench-" + std::to_string(::getpid()));
  } else {
    dir = keep;
  }
  fs::create_directories(dir);
  const bool reuse = !temporary && fs::exists(dir / "data.key");

  // Only the core's lines about the index rebuild are shown.
  SetLogSink([](std::string_view line) {
    if (line.starts_with("finished indexing"))
      std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  });
  auto opened = app::Core::Open({.directory = dir.string()});
  if (!opened) {
    std::fprintf(stderr, "open: %s\n", opened.error().Message().c_str());
    return 1;
  }
  app::Core& core = **opened;
  const auto pw = crypto::AsBytes(kPassword);
  auto unlock_start = std::chrono::steady_clock::now();
  auto unlocked = reuse ? core.Unlock(pw) : core.CreatePassword(pw);
  auto unlock_took = std::chrono::steady_clock::now() - unlock_start;
  if (!unlocked) {
    std::fprintf(stderr, "unlock: %s\n", unlocked.error().Message().c_str());
    return 1;
  }

  if (reuse && EnvInt("TARNWICK_BENCH_REBUILD_ONLY", 0) != 0) {
    for (int run = 0; run < 10; ++run) {
      auto start = std::chrono::steady_clock::now();
      if (auto s = core.RebuildSearchIndex(); !s) return 1;
      std::printf("rebuild %.0f ms\n", Ms(std::chrono::steady_clock::now() - start));
    }
    (void)core.Close();
    return 0;
  }

  Driver driver(core);
  driver.flushes = [] { return std::make_pair(g_syncs.load(), g_sync_ns.load()); };
  std::vector<std::string> projects;
  if (reuse) {
    driver.LoadVersions();
    auto stored = core.model().GetProjects();
    if (stored) {
      for (const auto& p : *stored) projects.push_back(p.Id);
    }
    std::printf("reusing %s (unlock with its index rebuild: %.0f ms)\n", dir.c_str(),
                Ms(unlock_took));
  } else {
    auto fill_start = std::chrono::steady_clock::now();
    (void)core.events().SetNoSync(true);
    (void)core.views_database().SetNoSync(true);
    projects = driver.MakeProjects(100);
    for (int64_t i = 0; i < items; ++i) driver.Walk(i, projects);
    (void)core.events().SetNoSync(false);
    (void)core.views_database().SetNoSync(false);
    std::printf("filled %lld items in %.1f s\n", static_cast<long long>(items),
                Ms(std::chrono::steady_clock::now() - fill_start) / 1000);
  }
  if (projects.empty()) projects = driver.MakeProjects(100);

  auto events = core.events().GetEventsAfter(CallContext(), "");
  std::printf("stored events: %zu; load average %s; %u cores\n", events ? events->size() : 0,
              LoadAverage().c_str(), std::thread::hardware_concurrency());

  // For comparison only: the view database without flushes, which is not
  // durable; it shows what a command would cost if the views of one event
  // shared one commit.
  const bool views_unflushed = EnvInt("TARNWICK_BENCH_VIEWS_UNFLUSHED", 0) != 0;
  if (views_unflushed) {
    (void)core.views_database().SetNoSync(true);
    std::printf("view database NOT flushed (comparison run, not durable)\n");
  }

  // Measured commands: new items through the same walks, the two ways of
  // writing the views taking turns.
  // The views write through the core's view journal, as in the application.
  std::shared_ptr<store::Database> views_db(&core.view_journal(), [](store::Database*) {});
  struct Mode {
    const char* label;
    bool per_event;
    std::vector<Driver::Sample> samples;
  };
  Mode modes[] = {{"per view", false, {}}, {"per event", true, {}}};
  driver.measuring = true;
  for (int64_t i = 0; static_cast<int64_t>(modes[0].samples.size()) < samples ||
                      static_cast<int64_t>(modes[1].samples.size()) < samples;
       ++i) {
    Mode& mode = modes[(i / 4) % 2];
    if (mode.per_event) {
      app::PublishInViewTransactions(core.bus(), views_db);
    } else {
      core.bus().SetPublishScope({});
    }
    driver.samples.clear();
    driver.Walk(items + i, projects);
    for (auto& sample : driver.samples) mode.samples.push_back(std::move(sample));
  }
  app::PublishInViewTransactions(core.bus(), views_db);
  for (const Mode& mode : modes) {
    std::printf("\nviews committed %s:\n", mode.label);
    Report("all commands", mode.samples);
    std::map<std::string, std::vector<Driver::Sample>> by_name;
    for (const auto& s : mode.samples) by_name[s.name].push_back(s);
    for (const auto& [name, list] : by_name) Report("  " + name, list);
  }
  auto p99 = [](const std::vector<Driver::Sample>& list) {
    std::vector<double> ms;
    for (const auto& s : list) ms.push_back(s.ms);
    return Percentile(ms, 0.99);
  };
  auto flushes = [](const std::vector<Driver::Sample>& list) {
    int64_t n = 0;
    for (const auto& s : list) n += s.syncs;
    return list.empty() ? 0.0 : static_cast<double>(n) / static_cast<double>(list.size());
  };
  std::printf(
      "\nper event against per view: flushes per command %.1f vs %.1f; p99 %.2f vs %.2f ms "
      "(%.1fx lower); load average %s; %u cores\n\n",
      flushes(modes[1].samples), flushes(modes[0].samples), p99(modes[1].samples),
      p99(modes[0].samples),
      p99(modes[1].samples) > 0 ? p99(modes[0].samples) / p99(modes[1].samples) : 0.0,
      LoadAverage().c_str(), std::thread::hardware_concurrency());

  // The unlock's rebuild of the search index.
  if (EnvInt("TARNWICK_BENCH_SKIP_REBUILD", 0) != 0) {
    (void)core.Close();
    opened->reset();
    if (temporary) fs::remove_all(dir);
    return 0;
  }
  // Side by side, in turns: the replay of every item event through a
  // search-index view, as the unlock rebuilt the index before, and the
  // rebuild as it runs now (the newest indexed event of each item, opened on
  // several threads).
  auto replay_every_event = [&core]() -> size_t {
    auto engine = std::make_shared<search::RiffleMemorySearchEngine>();
    (void)engine->Open();
    MemoryBus bus;
    (void)app::CqrsSetupSearchIndex(engine, bus);
    auto ids = core.events().GetAggregateIds(CallContext());
    if (!ids) return 0;
    for (const auto& id : *ids) {
      auto list = core.events().GetEventsForAggregate(CallContext(), id);
      if (!list) return 0;
      for (const EventPtr& event : *list) {
        if (event->AggregateType() == "Item") (void)bus.Publish(*event);
      }
    }
    return engine->DocumentCount();
  };
  // The process's CPU time (all threads) beside the wall time: on a busy
  // machine the wall time says little, the CPU time still tells the cost.
  auto cpu_ms = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  };
  std::vector<double> replays, rebuilds, replay_cpu, rebuild_cpu;
  size_t replay_documents = 0;
  for (int run = 0; run < 3; ++run) {
    auto start = std::chrono::steady_clock::now();
    double cpu = cpu_ms();
    replay_documents = replay_every_event();
    replays.push_back(Ms(std::chrono::steady_clock::now() - start));
    replay_cpu.push_back(cpu_ms() - cpu);
    start = std::chrono::steady_clock::now();
    cpu = cpu_ms();
    if (auto s = core.RebuildSearchIndex(); !s) {
      std::fprintf(stderr, "rebuild: %s\n", s.error().Message().c_str());
      return 1;
    }
    rebuilds.push_back(Ms(std::chrono::steady_clock::now() - start));
    rebuild_cpu.push_back(cpu_ms() - cpu);
  }
  // What the replay spends on reading alone: every aggregate's events,
  // opened and decoded, nothing published.
  auto read_start = std::chrono::steady_clock::now();
  size_t read_events = 0;
  if (auto ids = core.events().GetAggregateIds(CallContext()); ids) {
    for (const auto& id : *ids) {
      auto list = core.events().GetEventsForAggregate(CallContext(), id);
      if (list) read_events += list->size();
    }
  }
  std::printf("reading every aggregate's events alone: %.0f ms (%zu events)\n",
              Ms(std::chrono::steady_clock::now() - read_start), read_events);
  std::printf(
      "search index, replay of every event (before): %.0f / %.0f / %.0f ms (median %.0f ms, "
      "CPU %.0f ms), %zu documents\n",
      replays[0], replays[1], replays[2], Percentile(replays, 0.5), Percentile(replay_cpu, 0.5),
      replay_documents);
  std::printf(
      "search index rebuild at unlock (now):         %.0f / %.0f / %.0f ms (median %.0f ms, "
      "CPU %.0f ms), %zu documents (target < 500 ms)\n",
      rebuilds[0], rebuilds[1], rebuilds[2], Percentile(rebuilds, 0.5),
      Percentile(rebuild_cpu, 0.5), core.search().DocumentCount());
  std::printf("load average %s; %u cores\n", LoadAverage().c_str(),
              std::thread::hardware_concurrency());

  // The rebuild of the read models (one transaction for the whole run):
  // its time and the process's peak resident memory during it.
  {
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak
    const int64_t before_kib = ResidentKib("VmRSS:");
    auto start = std::chrono::steady_clock::now();
    int64_t reports = 0;
    auto rebuilt = core.RebuildReadModels([&](const app::Core::RebuildProgress&) { ++reports; });
    const double took = Ms(std::chrono::steady_clock::now() - start);
    if (!rebuilt) {
      std::fprintf(stderr, "rebuild of the read models: %s\n", rebuilt.error().Message().c_str());
      return 1;
    }
    std::printf(
        "read models rebuild: %.0f ms, %lld events; resident memory %.0f MiB before, peak %.0f "
        "MiB during; models.db %.0f MiB; load average %s\n",
        took, static_cast<long long>(reports - 1), static_cast<double>(before_kib) / 1024,
        static_cast<double>(ResidentKib("VmHWM:")) / 1024,
        static_cast<double>(fs::file_size(dir / "models.db")) / (1 << 20), LoadAverage().c_str());
  }

  (void)core.Close();
  opened->reset();
  if (temporary) fs::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace tarnwick

int main() { return tarnwick::Run(); }
