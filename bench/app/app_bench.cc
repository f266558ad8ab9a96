// The core end to end on real files with real ciphers and durable commits.
//
//   app_bench                       10,000 items, 2,000 measured commands
//   TARNWICK_BENCH_ITEMS=n          items walked through their phases first
//   TARNWICK_BENCH_SAMPLES=n        commands measured one by one
//   TARNWICK_BENCH_DIR=path         keep the data there and reuse it on the
//                                   next run (skips filling it again)
//   TMPDIR                          where the temporary data directory goes
//   TARNWICK_BENCH_SKIP_REBUILD=1   measure the commands only (for profiling)
//   TARNWICK_BENCH_VIEWS_UNFLUSHED=1  measure with the view database not
//                                   flushing (not durable; a comparison of
//                                   what one commit per event would save)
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
// and the time spent in them. Then the rebuild of the search index as an
// unlock runs it (Core::RebuildSearchIndex), three times.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/core.h"
#include "base/log.h"
#include "domain/commands.h"
#include "domain/ids.h"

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

namespace fs = std::filesystem;

constexpr char kPassword[] = "bench password";

int64_t EnvInt(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoll(v, nullptr, 10) : fallback;
}

double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(i, values.size() - 1)];
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Sends commands, keeping each aggregate's version and a clock of its own.
class Driver {
 public:
  explicit Driver(app::Core& core) : core_(core) {}

  struct Sample {
    std::string name;
    double ms;
    int64_t syncs;
    double sync_ms;
  };

  // Fills the common fields, sends, and (when measuring) records a sample.
  template <typename C>
  void Send(C command, const std::string& id) {
    command.CommandTime = now_;
    if constexpr (requires { command.OriginalVersion; }) {
      auto it = versions_.find(id);
      command.OriginalVersion = it == versions_.end() ? -1 : it->second;
    }
    const int64_t syncs = g_syncs.load();
    const int64_t sync_ns = g_sync_ns.load();
    auto start = std::chrono::steady_clock::now();
    auto sent = core_.bus().Send(CallContext(), command);
    auto took = std::chrono::steady_clock::now() - start;
    if (!sent) {
      std::fprintf(stderr, "%s failed: %s\n", std::string(command.CommandName()).c_str(),
                   sent.error().Message().c_str());
      std::exit(1);
    }
    auto [it, inserted] = versions_.try_emplace(id, 0);
    if (!inserted) ++it->second;
    if (measuring) {
      samples.push_back({std::string(command.CommandName()), Ms(took), g_syncs.load() - syncs,
                         static_cast<double>(g_sync_ns.load() - sync_ns) / 1e6});
    }
    now_ = now_.Add(kSecond);
  }

  template <typename C>
  C Make(const std::string& id) {
    C command{NewBaseCommand()};
    if constexpr (requires { command.Id; }) command.Id = id;
    return command;
  }

  void Walk(int64_t i, const std::vector<std::string>& projects) {
    const std::string id = NewId();
    const std::string outcome = "item " + std::to_string(i) + " outcome with a few words";
    const std::string description = "the description of item " + std::to_string(i);
    const std::string action = "the next step for " + std::to_string(i);
    auto capture = Make<CaptureItem>(id);
    capture.Outcome = outcome;
    capture.Description = description;
    capture.CapturedAt = now_;
    Send(capture, id);
    const std::string context = "context " + std::to_string(i % 7);
    switch (i % 4) {
      case 0: {
        auto clarify = Make<ClarifyEngageItem>(id);
        clarify.Outcome = outcome, clarify.Description = description, clarify.Action = action;
        clarify.ClarifiedAt = now_;
        Send(clarify, id);
        const std::string& project = projects[static_cast<size_t>(i / 4) % projects.size()];
        auto link = Make<OrganizeProjectLinkItem>(project);
        link.ItemId = id;
        link.LinkedAt = now_;
        Send(link, project);
        auto organize = Make<OrganizeEngageItem>(id);
        organize.Outcome = outcome, organize.Description = description, organize.Action = action;
        organize.OrganizedAt = now_;
        organize.ProjectId = project;
        organize.Context = context;
        organize.Energy = "low";
        organize.Time = "quick";
        Send(organize, id);
        auto finish = Make<EngageFinishItem>(id);
        finish.FinishedAt = now_;
        Send(finish, id);
        break;
      }
      case 1: {
        auto clarify = Make<ClarifyMaybeItem>(id);
        clarify.Outcome = outcome, clarify.Description = description;
        clarify.ClarifiedAt = now_;
        Send(clarify, id);
        auto organize = Make<OrganizeMaybeItem>(id);
        organize.Outcome = outcome, organize.Description = description;
        organize.OrganizedAt = now_;
        organize.Context = context;
        Send(organize, id);
        auto reflect = Make<ReflectMaybeItem>(id);
        reflect.ReviewAfter = now_.AddDate(0, 1, 0);
        Send(reflect, id);
        auto reclassify = Make<ReclassifyEngageItem>(id);
        reclassify.Outcome = outcome, reclassify.Description = description;
        reclassify.Action = action;
        reclassify.ReclassifiedAt = now_;
        Send(reclassify, id);
        break;
      }
      case 2: {
        auto clarify = Make<ClarifyCalendarItem>(id);
        clarify.Outcome = outcome, clarify.Description = description;
        clarify.ClarifiedAt = now_;
        Send(clarify, id);
        auto plan = Make<OrganizeCalendarItem>(id);
        plan.Outcome = outcome, plan.Description = description;
        plan.OrganizedAt = now_;
        plan.StartsAt = now_.AddDate(0, 0, static_cast<int>(i % 60) - 30);
        plan.EndsAt = plan.StartsAt.Add(kHour);
        plan.Location = "room " + std::to_string(i % 12);
        Send(plan, id);
        auto reclassify = Make<ReclassifyDelegateItem>(id);
        reclassify.Outcome = outcome, reclassify.Description = description;
        reclassify.ReclassifiedAt = now_;
        Send(reclassify, id);
        auto arrange = Make<OrganizeDelegateItem>(id);
        arrange.Outcome = outcome, arrange.Description = description;
        arrange.OrganizedAt = now_;
        arrange.Contact = "contact " + std::to_string(i % 30);
        Send(arrange, id);
        break;
      }
      default: {
        auto clarify = Make<ClarifyArchiveItem>(id);
        clarify.Outcome = outcome, clarify.Description = description;
        clarify.ClarifiedAt = now_;
        Send(clarify, id);
        auto file = Make<OrganizeArchiveItem>(id);
        file.Outcome = outcome, file.Description = description;
        file.OrganizedAt = now_;
        Send(file, id);
        auto reclassify = Make<ReclassifyEngageItem>(id);
        reclassify.Outcome = outcome, reclassify.Description = description;
        reclassify.Action = action;
        reclassify.ReclassifiedAt = now_;
        Send(reclassify, id);
        auto organize = Make<OrganizeEngageItem>(id);
        organize.Outcome = outcome, organize.Description = description, organize.Action = action;
        organize.OrganizedAt = now_;
        organize.Context = context;
        Send(organize, id);
        auto archive = Make<EngageArchiveItem>(id);
        archive.ArchivedAt = now_;
        Send(archive, id);
        break;
      }
    }
  }

  std::vector<std::string> MakeProjects(int n) {
    std::vector<std::string> ids;
    for (int p = 0; p < n; ++p) {
      std::string id = NewId();
      auto create = Make<OrganizeProjectCreate>(id);
      create.Name = "project " + std::to_string(p);
      create.CreatedAt = now_;
      Send(create, id);
      ids.push_back(id);
    }
    return ids;
  }

  // Versions of everything stored so far (for a reused directory).
  void LoadVersions() {
    auto ids = core_.events().GetAggregateIds(CallContext());
    if (!ids) return;
    for (const auto& id : *ids) {
      auto events = core_.events().GetEventsForAggregate(CallContext(), id);
      if (events && !events->empty()) versions_[id] = events->back()->Version();
    }
  }

  bool measuring = false;
  std::vector<Sample> samples;

 private:
  app::Core& core_;
  Time now_ = Time::FromDate(2025, 3, 3, 9, 0, 0, 0, Zone::Fixed(3600));
  std::unordered_map<std::string, int64_t> versions_;
};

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

  Driver driver(core);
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

  // Measured commands: new items through the same walks.
  driver.measuring = true;
  for (int64_t i = 0; static_cast<int64_t>(driver.samples.size()) < samples; ++i) {
    driver.Walk(items + i, projects);
  }
  Report("all commands", driver.samples);
  std::map<std::string, std::vector<Driver::Sample>> by_name;
  for (const auto& s : driver.samples) by_name[s.name].push_back(s);
  for (const auto& [name, list] : by_name) Report("  " + name, list);

  // The unlock's rebuild of the search index.
  if (EnvInt("TARNWICK_BENCH_SKIP_REBUILD", 0) != 0) {
    (void)core.Close();
    opened->reset();
    if (temporary) fs::remove_all(dir);
    return 0;
  }
  std::vector<double> rebuilds;
  for (int run = 0; run < 3; ++run) {
    auto start = std::chrono::steady_clock::now();
    if (auto s = core.RebuildSearchIndex(); !s) {
      std::fprintf(stderr, "rebuild: %s\n", s.error().Message().c_str());
      return 1;
    }
    rebuilds.push_back(Ms(std::chrono::steady_clock::now() - start));
  }
  // What the rebuild spends on reading alone: every aggregate's events,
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
      "search index rebuild: %.0f / %.0f / %.0f ms (median %.0f ms), %zu documents; "
      "load average %s\n",
      rebuilds[0], rebuilds[1], rebuilds[2], Percentile(rebuilds, 0.5),
      core.search().DocumentCount(), LoadAverage().c_str());

  (void)core.Close();
  opened->reset();
  if (temporary) fs::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace tarnwick

int main() { return tarnwick::Run(); }
