// The scrub of the data files on a filled data folder (make one with
// bench_fill --dir DIR --items N):
//
//   scrub_bench --dir DIR [--runs 3] [--password "bench password"]
//               [--unlocks N] [--stop-after-ms MS] [--saves N]
//
// Whole passes (default): each run opens the folder anew, unlocks it
// (without the search index) and runs Core::Scrub, one whole pass from the
// start, on this thread: every page of events.db, models.db, commands.db and
// settings.db and every record they hold (both copies of every event).
// Prints the wall and processor time of the run with the median wall time,
// what it read, and the process's memory: the most private (anonymous)
// memory seen while it ran, sampled every 20 ms, and the peak resident
// memory (targets at 100,000 items: under 300 and under 600 MiB).
//
// --unlocks N: a day of N unlocks 24/N hours apart (the scrub's clock moves
// on; nothing else does), each letting the paced scrub (ContinueScrub) run
// until it has nothing left to do today, as the window does when left
// open. Prints the processor time of each unlock and of the day, in whole
// passes (target: at most 1.2 with ten unlocks).
//
// --stop-after-ms MS: a pass on a thread of its own, stopped after MS
// milliseconds, as a Lock or Quit stops it; prints how long the stop took
// (target: under 50 ms), --runs times.
//
// --saves N: while a whole pass runs, up to N captures are saved on another
// thread, one every 20 ms; prints how much events.db grew (a scrub that held
// a read transaction over the whole file kept every page the saves freed
// from reuse).
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/core.h"
#include "app/driver.h"
#include "crypto/key.h"
#include "domain/commands.h"
#include "domain/ids.h"

namespace tarnwick {
namespace {

using bench::LoadAverage;
using bench::Ms;

// A "Name: value kB" field of a /proc file, in MiB.
double ProcField(const char* path, const std::string& name) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::atof(line.c_str() + name.size() + 1) / 1024.0;
  }
  return 0;
}

double CpuMs(std::chrono::nanoseconds d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

struct Run {
  app::Core::ScrubOutcome outcome;
  double wall_ms = 0;
  double private_mib = 0;  // the most seen while it ran
  double peak_mib = 0;     // the process's peak resident memory after it
};

struct Options {
  std::string dir;
  std::string password = "bench password";
  int runs = 3;
  int unlocks = 0;
  int stop_after_ms = 0;
  int saves = 0;
};

Result<std::unique_ptr<app::Core>> OpenUnlocked(const Options& o,
                                                std::function<Time()> clock = {}) {
  auto core = app::Core::Open(
      {.directory = o.dir, .rebuild_search_on_unlock = false, .scrub_clock = std::move(clock)});
  if (!core) return std::unexpected(core.error());
  if (Status s = (*core)->Unlock(crypto::AsBytes(o.password)); !s)
    return std::unexpected(s.error());
  return core;
}

int WholePasses(const Options& o) {
  std::vector<Run> done;
  for (int r = 0; r < o.runs; ++r) {
    auto core = OpenUnlocked(o);
    if (!core) {
      std::fprintf(stderr, "%s\n", core.error().Message().c_str());
      return 1;
    }
    Run run;
    std::atomic<bool> running{true};
    std::thread sampler([&] {
      while (running.load()) {
        run.private_mib =
            std::max(run.private_mib, ProcField("/proc/self/smaps_rollup", "Anonymous"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    // Captures saved beside the pass.
    std::atomic<bool> saving{o.saves > 0};
    const uint64_t size_before = FileSize(o.dir + "/events.db");
    std::thread saver([&] {
      for (int i = 0; i < o.saves && saving.load(); ++i) {
        CaptureItem c{NewBaseCommand()};
        c.Id = NewId();
        c.Outcome = fmt::format("saved beside the scrub {}", i);
        c.CapturedAt = Time::Now();
        if (Status s = (*core)->bus().Send(CallContext(), c); !s) {
          std::fprintf(stderr, "save: %s\n", s.error().Message().c_str());
          break;
        }
        // One every 20 ms, through the pass.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    const auto started = std::chrono::steady_clock::now();
    run.outcome = (*core)->Scrub();
    run.wall_ms = Ms(std::chrono::steady_clock::now() - started);
    saving = false;
    saver.join();
    running = false;
    sampler.join();
    run.peak_mib = ProcField("/proc/self/status", "VmHWM");
    if (o.saves > 0) {
      std::printf("run %d: %d saves beside the pass; events.db grew by %.1f MiB\n", r + 1, o.saves,
                  static_cast<double>(FileSize(o.dir + "/events.db") - size_before) / (1 << 20));
    }
    (void)(*core)->Close();
    done.push_back(run);
  }
  std::sort(done.begin(), done.end(),
            [](const Run& a, const Run& b) { return a.wall_ms < b.wall_ms; });
  const Run& median = done[done.size() / 2];
  std::printf("a whole pass, the run with the median time of %d:\n", o.runs);
  std::printf(
      "  %.1f ms, %.1f ms of processor time; %llu page slots, %llu event copies and "
      "records read\n",
      median.wall_ms, CpuMs(median.outcome.cpu),
      static_cast<unsigned long long>(median.outcome.pages),
      static_cast<unsigned long long>(median.outcome.records));
  std::printf(
      "memory: private at most %.1f MiB while it ran, peak resident %.1f MiB "
      "(targets at 100,000 items: under 300 and under 600)\n",
      median.private_mib, median.peak_mib);
  return 0;
}

int Day(const Options& o) {
  // The clock starts a day after now, so that a pass is due at the first
  // unlock whatever an earlier run of the bench left.
  Time now = Time::Now().Add(25 * kHour);
  const Duration apart = 24 * kHour / o.unlocks;
  double day_cpu = 0;
  double pass_cpu = 0;
  for (int u = 0; u < o.unlocks; ++u) {
    auto core = OpenUnlocked(o, [&now] { return now; });
    if (!core) {
      std::fprintf(stderr, "%s\n", core.error().Message().c_str());
      return 1;
    }
    double cpu = 0;
    while (true) {
      app::Core::ScrubOutcome outcome = (*core)->ContinueScrub([] { return true; });
      cpu += CpuMs(outcome.cpu);
      if (outcome.pass_done || outcome.idle) break;
    }
    const app::ScrubProgress progress = (*core)->health().Progress();
    if (u == 0) pass_cpu = static_cast<double>(progress.cpu_ns) / 1e6;
    std::printf("unlock %d: the scrub took %.1f ms of processor time\n", u + 1, cpu);
    day_cpu += cpu;
    (void)(*core)->Close();
    now = now.Add(apart);
  }
  std::printf(
      "a day of %d unlocks: %.1f ms of processor time, %.2f whole passes (target: at most "
      "1.2)\n",
      o.unlocks, day_cpu, pass_cpu > 0 ? day_cpu / pass_cpu : 0.0);
  return 0;
}

int Stops(const Options& o) {
  std::vector<double> took;
  for (int r = 0; r < o.runs; ++r) {
    auto core = OpenUnlocked(o);
    if (!core) {
      std::fprintf(stderr, "%s\n", core.error().Message().c_str());
      return 1;
    }
    std::stop_source stop;
    std::chrono::steady_clock::time_point stopped_at;
    std::thread pass([&] { (void)(*core)->Scrub(stop.get_token()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(o.stop_after_ms));
    stopped_at = std::chrono::steady_clock::now();
    stop.request_stop();
    pass.join();
    took.push_back(Ms(std::chrono::steady_clock::now() - stopped_at));
    (void)(*core)->Close();
  }
  std::sort(took.begin(), took.end());
  std::printf(
      "a pass stopped after %d ms: the stop took %.1f ms at the median, %.1f at most "
      "(target: under 50)\n",
      o.stop_after_ms, took[took.size() / 2], took.back());
  return 0;
}

int Main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto number = [&](int& out) {
      if (i + 1 < argc) out = std::max(1, std::atoi(argv[++i]));
    };
    if (arg == "--dir" && i + 1 < argc) {
      o.dir = argv[++i];
    } else if (arg == "--runs") {
      number(o.runs);
    } else if (arg == "--password" && i + 1 < argc) {
      o.password = argv[++i];
    } else if (arg == "--unlocks") {
      number(o.unlocks);
    } else if (arg == "--stop-after-ms") {
      number(o.stop_after_ms);
    } else if (arg == "--saves") {
      number(o.saves);
    } else {
      o.dir.clear();
      break;
    }
  }
  if (o.dir.empty()) {
    std::fprintf(stderr,
                 "usage: scrub_bench --dir DIR [--runs N] [--password TEXT] [--unlocks N] "
                 "[--stop-after-ms MS] [--saves N]\n");
    return 2;
  }
  std::printf("load average before: %s\n", LoadAverage().c_str());
  int rc = o.unlocks > 0 ? Day(o) : o.stop_after_ms > 0 ? Stops(o) : WholePasses(o);
  std::printf("load average after: %s\n", LoadAverage().c_str());
  return rc;
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) { return tarnwick::Main(argc, argv); }
