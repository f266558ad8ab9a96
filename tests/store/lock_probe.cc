// Tries to open stores in a folder, as a second process would, all at once
// (one thread each), and says how it went: one line "<kind>: <error>" per
// store; exit 0 when every open failed with the lock time-out, 1 when any
// opened, 2 on any other error.
//
//   store_lock_probe <folder> events|commands|models...
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "keeldb/keeldb.h"
#include "store/command_store.h"
#include "store/event_store.h"
#include "store/keel_database.h"

namespace {

using namespace tarnwick;

Status TryOpen(std::string_view kind, const std::string& folder) {
  if (kind == "events") {
    auto store = store::NewKeelEventStore(folder, nullptr);
    if (!store) return std::unexpected(store.error());
  } else if (kind == "commands") {
    auto store = store::NewKeelCommandStore(folder);
    if (!store) return std::unexpected(store.error());
  } else {
    auto db = store::NewKeelDatabase(folder + "/models.db");
    if (!db) return std::unexpected(db.error());
  }
  return Ok();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: store_lock_probe <folder> events|commands|models...\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::vector<std::string> kinds(argv + 2, argv + argc);
  std::vector<Status> results(kinds.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < kinds.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = TryOpen(kinds[i], folder); });
  }
  for (auto& t : threads) t.join();

  int code = 0;
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (results[i]) {
      std::printf("%s: opened\n", kinds[i].c_str());
      code = 1;
      continue;
    }
    std::printf("%s: %s\n", kinds[i].c_str(), results[i].error().Message().c_str());
    if (code == 0 && !results[i].error().Is(keeldb::ErrTimeout)) code = 2;
  }
  return code;
}
