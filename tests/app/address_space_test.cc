// The core under a limit on the process's address space (ulimit -v): a read
// of every item that cannot start the threads it would use goes on with
// fewer, or on the calling thread alone, and one that cannot allocate says
// so; neither ends the program nor gives a part of the items.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "app/cheap_keys.h"
#include "app/core.h"
#include "domain/commands.h"
#include "domain/ids.h"
#include "support/assert_ok.h"
#include "support/files.h"

namespace tarnwick::app::testing {
namespace {

using tarnwick::testing::TempDir;

// The address space the process takes now, from /proc/self/status.
uint64_t AddressSpaceInUse() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) << 10;
  }
  return 0;
}

// Runs `fn` with room for `headroom` more bytes of address space than the
// process takes at the call (no thread stack fits in a few MiB), and the
// limit as it was afterwards.
void WithHeadroom(uint64_t headroom, const std::function<void()>& fn) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &before), 0);
  rlimit limited = before;
  limited.rlim_cur = AddressSpaceInUse() + headroom;
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &limited), 0);
  fn();
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &before), 0);
}

class AddressSpaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The few items would be read on one thread: the reads are told to
    // start eight, whose starts the limit lets fail.
    auto core = Core::Open({.directory = dir_.path(),
                            .argon2 = kCheapKeys,
                            .rebuild_search_on_unlock = false,
                            .search_build_threads = 8});
    ASSERT_TRUE(core) << core.error().Message();
    core_ = std::move(*core);
    TARNWICK_ASSERT_OK(core_->CreatePassword(crypto::AsBytes("pw")));
    for (int i = 0; i < kItems; ++i) {
      CaptureItem c{NewBaseCommand()};
      c.Id = NewId();
      c.Outcome = "thing number " + std::to_string(i);
      c.CapturedAt = Time::FromUnix(1741000000 + i, 0, Zone::Utc());
      TARNWICK_ASSERT_OK(core_->bus().Send(CallContext(), c));
    }
  }

  static constexpr int kItems = 60;
  TempDir dir_;
  std::unique_ptr<Core> core_;
};

TEST_F(AddressSpaceTest, EveryItemOrNotEnoughMemoryWhateverThreadsCanStart) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  const struct {
    const char* name;
    uint64_t headroom;
  } kCases[] = {
      {"no thread fits", 4 * kMiB},
      {"a few threads fit", 40 * kMiB},
      {"every thread fits", 4096 * kMiB},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<SearchIndexBuild> build = Fail("not run");
    Result<std::vector<views::SearchItemListData>> once = Fail("not run");
    // Neither installs an index: each reads every item.
    WithHeadroom(c.headroom, [&] {
      once = core_->SearchOnce("thing");
      build = core_->BuildSearchIndex();
    });
    // Asserted with the limit lifted: a failure's message takes memory.
    if (build) {
      auto found = build->engine->Query("thing");
      ASSERT_TRUE(found) << found.error().Message();
      EXPECT_EQ(found->size(), static_cast<size_t>(kItems));
    } else {
      EXPECT_TRUE(build.error().Is(ErrOutOfMemory)) << build.error().Message();
    }
    if (once) {
      EXPECT_EQ(once->size(), static_cast<size_t>(kItems));
    } else {
      EXPECT_TRUE(once.error().Is(ErrOutOfMemory)) << once.error().Message();
    }
  }
  // Nothing was lost meanwhile.
  auto once = core_->SearchOnce("number");
  ASSERT_TRUE(once) << once.error().Message();
  EXPECT_EQ(once->size(), static_cast<size_t>(kItems));
}

}  // namespace
}  // namespace tarnwick::app::testing
