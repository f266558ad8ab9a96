// Fills a data directory with items walked through their phases (the walks
// of driver.h) and writes the same items as a task list that the peer task
// manager imports, so that both command lines run on the same data
// (bench/cli_vs_taskwarrior.sh).
//
//   bench_fill --dir DIR [--items N] [--tasks FILE]
//
// DIR gets the password "bench password" with the production key costs.
// FILE is a JSON array of tasks, one per item:
//   walk 0 (next action of a project, finished)   status completed, project
//   walk 1 (maybe, then a next action)            pending, tags "next" and
//                                                 the context
//   walk 2 (calendar entry, then waiting for)     pending, tag "waiting"
//   walk 3 (archived, engaged, archived again)    completed
// with the item's outcome as description, its description as annotation.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/core.h"
#include "app/driver.h"
#include "base/json.h"

namespace tarnwick {
namespace {

using bench::Driver;
using bench::LoadAverage;
using bench::Ms;

// One item as the peer's import reads it.
Json Task(int64_t i) {
  const std::string outcome = "item " + std::to_string(i) + " outcome with a few words";
  const std::string description = "the description of item " + std::to_string(i);
  const std::string context = "context" + std::to_string(i % 7);
  Json task = Json::object();
  task["uuid"] = fmt::format("00000000-0000-4000-8000-{:012x}", i);
  task["description"] = outcome;
  task["entry"] = "20250303T080000Z";
  task["annotations"] =
      Json::array({Json{{"entry", "20250303T080000Z"}, {"description", description}}});
  switch (i % 4) {
    case 0:
      task["status"] = "completed";
      task["end"] = "20250303T090000Z";
      task["project"] = "project" + std::to_string(i / 4 % 100);
      task["tags"] = Json::array({context});
      break;
    case 1:
      task["status"] = "pending";
      task["tags"] = Json::array({"next", context});
      break;
    case 2:
      task["status"] = "pending";
      task["tags"] = Json::array({"waiting"});
      break;
    default:
      task["status"] = "completed";
      task["end"] = "20250303T090000Z";
      break;
  }
  return task;
}

int Run(int argc, char** argv) {
  std::string dir, tasks;
  int64_t items = 10000;
  for (int i = 1; i + 1 < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--dir")
      dir = argv[++i];
    else if (arg == "--items")
      items = std::strtoll(argv[++i], nullptr, 10);
    else if (arg == "--tasks")
      tasks = argv[++i];
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: bench_fill --dir DIR [--items N] [--tasks FILE]\n");
    return 2;
  }
  std::filesystem::create_directories(dir);
  auto opened = app::Core::Open({.directory = dir, .rebuild_search_on_unlock = false});
  if (!opened) {
    std::fprintf(stderr, "open: %s\n", opened.error().Message().c_str());
    return 1;
  }
  app::Core& core = **opened;
  if (auto s = core.CreatePassword(crypto::AsBytes("bench password")); !s) {
    std::fprintf(stderr, "password: %s\n", s.error().Message().c_str());
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  (void)core.events().SetNoSync(true);
  (void)core.views_database().SetNoSync(true);
  Driver driver(core);
  auto projects = driver.MakeProjects(100);
  for (int64_t i = 0; i < items; ++i) driver.Walk(i, projects);
  (void)core.events().SetNoSync(false);
  (void)core.views_database().SetNoSync(false);
  std::printf("filled %lld items in %.1f s; load average %s; %u cores\n",
              static_cast<long long>(items), Ms(std::chrono::steady_clock::now() - start) / 1000,
              LoadAverage().c_str(), std::thread::hardware_concurrency());
  if (auto s = core.Close(); !s) {
    std::fprintf(stderr, "close: %s\n", s.error().Message().c_str());
    return 1;
  }
  if (!tasks.empty()) {
    Json list = Json::array();
    for (int64_t i = 0; i < items; ++i) list.push_back(Task(i));
    std::ofstream(tasks) << DumpJson(list) << "\n";
  }
  return 0;
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) { return tarnwick::Run(argc, argv); }
