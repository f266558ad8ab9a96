// The search index's build at unlock, alone, on a folder bench_fill made:
// opens and unlocks the folder without the build, then builds the index
// apart (as the window does after Return) a number of times, each from a
// mapping of events.db that holds no page yet, and prints each build's wall
// and processor time, the documents indexed and the process's memory.
//
//   index_build_bench --dir DIR [--runs 5] [--password "bench password"]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/core.h"
#include "app/driver.h"
#include "crypto/key.h"
#include "search/memory_search_engine.h"

namespace tarnwick {
namespace {

double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double StatusMib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;
  }
  return 0;
}

int Main(int argc, char** argv) {
  std::string dir;
  std::string password = "bench password";
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--password" && i + 1 < argc) {
      password = argv[++i];
    } else {
      std::fprintf(stderr, "usage: index_build_bench --dir DIR [--runs N] [--password TEXT]\n");
      return 2;
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: index_build_bench --dir DIR [--runs N] [--password TEXT]\n");
    return 2;
  }
  auto core = app::Core::Open({.directory = dir, .rebuild_search_on_unlock = false});
  if (!core) {
    std::fprintf(stderr, "%s\n", core.error().Message().c_str());
    return 1;
  }
  if (Status s = (*core)->Unlock(crypto::AsBytes(password)); !s) {
    std::fprintf(stderr, "%s\n", s.error().Message().c_str());
    return 1;
  }
  std::vector<double> walls;
  std::vector<double> cpus;
  std::printf("load average %s\n", bench::LoadAverage().c_str());
  for (int r = 0; r < runs; ++r) {
    const double cpu_before = ProcessCpuMs();
    const auto started = std::chrono::steady_clock::now();
    auto build = (*core)->BuildSearchIndex();
    const double wall = bench::Ms(std::chrono::steady_clock::now() - started);
    const double cpu = ProcessCpuMs() - cpu_before;
    if (!build) {
      std::fprintf(stderr, "%s\n", build.error().Message().c_str());
      return 1;
    }
    walls.push_back(wall);
    cpus.push_back(cpu);
    std::printf("run %d: %8.1f ms wall, %8.1f ms processor, %zu documents, %.1f MiB resident\n",
                r + 1, wall, cpu, build->engine->DocumentCount(), StatusMib("VmRSS"));
    std::fflush(stdout);
  }
  std::printf("median: %.1f ms wall, %.1f ms processor; peak resident %.1f MiB\n",
              bench::Percentile(walls, 0.5), bench::Percentile(cpus, 0.5), StatusMib("VmHWM"));
  return 0;
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) { return tarnwick::Main(argc, argv); }
