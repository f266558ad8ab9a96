// A handle that asks for a large map up front (OpenOptions::InitialMapSize)
// under an address-space limit: it maps what the file needs and goes on,
// remapping as the file grows; a file that needs more than the limit allows
// is refused with an error that names it and the size asked.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "base/log.h"
#include "test_util.h"

namespace tarnwick::keeldb {
namespace {

using testing::MustOpen;
using testing::Small;
using testing::TempDir;

// The process's address space now, in bytes.
uint64_t AddressSpace() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Runs in the child of the death test: exits 0 when every expectation held,
// else prints what failed and exits 1.
[[noreturn]] void UnderLimit(const std::string& path, const std::string& big) {
  auto fail = [](const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::fflush(stderr);
    ::_exit(1);
  };
  uint64_t limit = AddressSpace() + (uint64_t{1} << 30);
  struct rlimit lim {};
  lim.rlim_cur = lim.rlim_max = limit;
  if (::setrlimit(RLIMIT_AS, &lim) != 0) fail("setrlimit failed");
  std::vector<std::string> lines;
  SetLogSink([&](std::string_view m) { lines.emplace_back(m); });

  OpenOptions o = Small();
  o.InitialMapSize = int64_t{8} << 30;
  {
    Result<std::unique_ptr<DB>> db = Open(path, 0600, o);
    if (!db) fail("open under the limit: " + db.error().Message());
    // The file grows far past its first map: mapped anew, quietly.
    for (int round = 0; round < 4; ++round) {
      Status s = (*db)->Update([&](Tx& tx) -> Status {
        auto b = tx.CreateBucketIfNotExists("b");
        if (!b) return Fail(b.error());
        for (int i = 0; i < 500; ++i) {
          if (auto s = (*b)->Put(fmt::format("{}-{:04}", round, i), std::string(1000, 'v')); !s) {
            return s;
          }
        }
        return Ok();
      });
      if (!s) fail("commit under the limit: " + s.error().Message());
    }
    std::optional<std::string> v = testing::GetValue(**db, "b", "3-0499");
    if (v != std::string(1000, 'v')) fail("value not read back");
    if (!testing::CheckTexts(**db).empty()) fail("check failed");
  }
  if (lines.size() != 1 || lines[0].find(path) == std::string::npos ||
      lines[0].find("mapped as it grows") == std::string::npos) {
    fail(fmt::format("log lines: {}", lines.size() == 1 ? lines[0] : std::to_string(lines.size())));
  }

  Result<std::unique_ptr<DB>> db = Open(big, 0600, o);
  if (db) fail("a file larger than the limit opened");
  std::string want =
      fmt::format("failed to map {} into memory (3072 MiB asked): {}", big, std::strerror(ENOMEM));
  if (db.error().Message() != want) fail("error: " + db.error().Message());
  ::_exit(0);
}

TEST(MapLimitDeathTest, MapsWhatTheFileNeedsUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit an address-space limit";
#endif
  TempDir dir;
  std::string path = dir.File("limited.db");
  std::string big = dir.File("big.db");
  for (const std::string& p : {path, big}) {
    auto db = MustOpen(p, Small());
    ASSERT_TRUE(db);
    testing::PutValue(*db, "b", "k", "v");
  }
  // Sparse: 3 GiB long, a few pages on disk.
  ASSERT_EQ(::truncate(big.c_str(), off_t{3} << 30), 0);
  EXPECT_EXIT(UnderLimit(path, big), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnwick::keeldb
