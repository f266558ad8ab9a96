// Tries to open one store in a folder, as a second process would, and says
// how it went: exit 0 when the store is busy (the open failed with the lock
// time-out), 1 when it opened, 2 on any other error. The error text goes to
// standard output.
//
//   store_lock_probe events|commands|models <folder>
#include <cstdio>
#include <string>
#include <string_view>

#include "keeldb/keeldb.h"
#include "store/command_store.h"
#include "store/event_store.h"
#include "store/keel_database.h"

int main(int argc, char** argv) {
  using namespace tarnwick;
  if (argc != 3) {
    std::fprintf(stderr, "usage: store_lock_probe events|commands|models <folder>\n");
    return 2;
  }
  std::string_view kind = argv[1];
  std::string folder = argv[2];
  Status s;
  if (kind == "events") {
    auto store = store::NewKeelEventStore(folder, nullptr);
    if (!store) s = std::unexpected(store.error());
  } else if (kind == "commands") {
    auto store = store::NewKeelCommandStore(folder);
    if (!store) s = std::unexpected(store.error());
  } else {
    auto db = store::NewKeelDatabase(folder + "/models.db");
    if (!db) s = std::unexpected(db.error());
  }
  if (s) return 1;
  std::printf("%s\n", s.error().Message().c_str());
  return s.error().Is(keeldb::ErrTimeout) ? 0 : 2;
}
