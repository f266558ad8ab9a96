// The structure checks at unlock on a filled data folder (make one with
// bench_fill --dir DIR --items N):
//
//   store_check_bench --dir DIR [--runs 5] [--password "bench password"]
//
// Prints, for events.db, models.db and commands.db, the time of the page
// store's structure check as the core runs it (DataFile::CheckStructure: a
// read transaction over the whole file, then the mapped pages released):
// the first run and the median of the runs; then the unlock's first step,
// DeriveUnlockKeys, which runs the checks of models.db and commands.db beside
// the key derivation, against the key derivation alone (each file is
// checked once per opening: the window checks them while the password is
// typed, so that the unlock waits only for what is left). The event store's
// check runs at unlock beside the search index build; a save that comes
// before it has ended waits for it. The folder is only read.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/core.h"
#include "app/driver.h"
#include "crypto/key.h"
#include "crypto/keydata.h"
#include "store/data_file.h"

namespace tarnwick {
namespace {

using bench::LoadAverage;
using bench::Ms;
using bench::Percentile;
using Clock = std::chrono::steady_clock;

int Run(int argc, char** argv) {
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
      dir.clear();
      break;
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: store_check_bench --dir DIR [--runs N] [--password TEXT]\n");
    return 2;
  }
  std::printf("load average before: %s\n", LoadAverage().c_str());
  for (const char* name : {"events.db", "models.db", "commands.db"}) {
    const std::string path = store::JoinPath(dir, name);
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
      auto file = store::DataFile::Open(path);
      if (!file) {
        std::fprintf(stderr, "%s\n", file.error().Message().c_str());
        return 1;
      }
      const auto started = Clock::now();
      Status s = (*file)->CheckStructure();
      times.push_back(Ms(Clock::now() - started));
      if (!s) {
        std::fprintf(stderr, "%s\n", s.error().Message().c_str());
        return 1;
      }
    }
    std::printf("structure check of %-11s first %8.1f ms, median %8.1f ms (%d runs)\n", name,
                times.front(), Percentile(times, 0.5), runs);
  }

  std::vector<double> derive, with_checks;
  for (int run = 0; run < runs; ++run) {
    // A core of its own each time: each file is checked once per opening.
    auto core = app::Core::Open({.directory = dir, .rebuild_search_on_unlock = false});
    if (!core) {
      std::fprintf(stderr, "%s\n", core.error().Message().c_str());
      return 1;
    }
    auto started = Clock::now();
    auto key_data = crypto::GetKeyDataFromFile(store::JoinPath(dir, crypto::kKeyFileName));
    auto content = key_data ? key_data->GetContentKey(crypto::AsBytes(password))
                            : Result<crypto::Key>(std::unexpected(key_data.error()));
    derive.push_back(Ms(Clock::now() - started));
    if (!content) {
      std::fprintf(stderr, "%s\n", content.error().Message().c_str());
      return 1;
    }
    content->Wipe();
    started = Clock::now();
    auto keys = (*core)->DeriveUnlockKeys(crypto::AsBytes(password));
    with_checks.push_back(Ms(Clock::now() - started));
    if (!keys) {
      std::fprintf(stderr, "%s\n", keys.error().Message().c_str());
      return 1;
    }
  }
  std::printf("key derivation alone              median %8.1f ms\n", Percentile(derive, 0.5));
  std::printf("DeriveUnlockKeys with the checks  median %8.1f ms\n", Percentile(with_checks, 0.5));
  std::printf("load average after: %s\n", LoadAverage().c_str());
  return 0;
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) { return tarnwick::Run(argc, argv); }
