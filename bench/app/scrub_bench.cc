// The scrub of the data files on a filled data folder (make one with
// bench_fill --dir DIR --items N), as the window runs it after an unlock:
//
//   scrub_bench --dir DIR [--runs 3] [--password "bench password"]
//
// Each run opens the folder anew, unlocks it (without the search index) and
// runs Core::Scrub on this thread: every page of events.db, models.db,
// commands.db and settings.db (the page store's structure check) and every
// record they hold (both copies of every event). Prints per file the wall
// time and the processor time of the run with the median wall time, and the
// process's memory: the most private (anonymous) memory seen while the scrub
// ran, sampled every 20 ms, and the peak resident memory. The window runs
// the scrub at the lowest priority, beside nothing the user waits for; the
// targets are the window's: private memory under 300 MiB and a peak under
// 600 MiB at 100,000 items. A sound folder is only read (the record of the
// outcome, scrub.state, is written).
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/core.h"
#include "app/driver.h"
#include "crypto/key.h"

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

struct Run {
  app::Core::ScrubReport report;
  double wall_ms = 0;
  double private_mib = 0;  // the most seen while it ran
  double peak_mib = 0;     // the process's peak resident memory after it
};

int Main(int argc, char** argv) {
  std::string dir;
  std::string password = "bench password";
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--password" && i + 1 < argc) {
      password = argv[++i];
    } else {
      dir.clear();
      break;
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: scrub_bench --dir DIR [--runs N] [--password TEXT]\n");
    return 2;
  }
  std::printf("load average before: %s\n", LoadAverage().c_str());
  std::vector<Run> done;
  for (int r = 0; r < runs; ++r) {
    auto core = app::Core::Open({.directory = dir, .rebuild_search_on_unlock = false});
    if (!core) {
      std::fprintf(stderr, "%s\n", core.error().Message().c_str());
      return 1;
    }
    if (Status s = (*core)->Unlock(crypto::AsBytes(password)); !s) {
      std::fprintf(stderr, "%s\n", s.error().Message().c_str());
      return 1;
    }
    Run run;
    std::atomic<bool> running{true};
    std::thread sampler([&] {
      while (running.load()) {
        run.private_mib = std::max(run.private_mib, ProcField("/proc/self/smaps_rollup", "Anonymous"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    const auto started = std::chrono::steady_clock::now();
    run.report = (*core)->Scrub();
    run.wall_ms = Ms(std::chrono::steady_clock::now() - started);
    running = false;
    sampler.join();
    run.peak_mib = ProcField("/proc/self/status", "VmHWM");
    for (const auto& file : run.report.files) {
      if (!file.outcome) {
        std::fprintf(stderr, "%s: %s\n", file.name.c_str(), file.outcome.error().Message().c_str());
      }
    }
    (void)(*core)->Close();
    done.push_back(std::move(run));
  }
  std::sort(done.begin(), done.end(),
            [](const Run& a, const Run& b) { return a.wall_ms < b.wall_ms; });
  const Run& median = done[done.size() / 2];
  std::printf("scrub, the run with the median time of %d:\n", runs);
  for (const auto& file : median.report.files) {
    std::printf("  %-12s %9.1f ms, %9.1f ms of processor time\n", file.name.c_str(),
                std::chrono::duration<double, std::milli>(file.wall).count(),
                std::chrono::duration<double, std::milli>(file.cpu).count());
  }
  std::printf("  all          %9.1f ms; %llu event copies read, %llu healed\n", median.wall_ms,
              static_cast<unsigned long long>(median.report.events.copies),
              static_cast<unsigned long long>(median.report.events.healed));
  std::printf("memory: private at most %.1f MiB while it ran, peak resident %.1f MiB "
              "(targets at 100,000 items: under 300 and under 600)\n",
              median.private_mib, median.peak_mib);
  std::printf("load average after: %s\n", LoadAverage().c_str());
  return 0;
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) { return tarnwick::Main(argc, argv); }
