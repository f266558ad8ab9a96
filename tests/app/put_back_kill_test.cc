// events.db put back older under the open program, and the program killed
// at any of the first writes of putting this run's saves back into it: the
// saves were only in memory, so they are gone, and the next start counts
// them with the command log as a witness, names them, refuses saves until
// the user chooses, and draws no number a witness names as taken.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/cheap_keys.h"
#include "app/core.h"
#include "app/disk_faults.h"
#include "domain/commands.h"
#include "domain/ids.h"
#include "support/assert_ok.h"
#include "support/files.h"

namespace tarnwick::app::testing {
namespace {

using tarnwick::testing::ReadFile;
using tarnwick::testing::TempDir;

std::unique_ptr<Core> OpenCore(const std::string& dir, keeldb::FileOpener opener = {}) {
  auto core = Core::Open({.directory = dir,
                          .argon2 = kCheapKeys,
                          .rebuild_search_on_unlock = false,
                          .opener = std::move(opener)});
  EXPECT_TRUE(core) << core.error().Message();
  return core ? std::move(*core) : nullptr;
}

Status Capture(Core& core, const std::string& outcome) {
  CaptureItem c{NewBaseCommand()};
  c.Id = NewId(), c.Outcome = outcome;
  c.CapturedAt = Time::Now();
  return core.bus().Send(CallContext(), c);
}

// The stored events' numbers and outcomes.
std::vector<std::pair<uint64_t, std::string>> Stored(Core& core) {
  std::vector<std::pair<uint64_t, std::string>> out;
  Status s = core.events().ForEachStoredEvent(
      [&](std::string_view, const EventPtr& e, uint64_t number, uint64_t) -> Status {
        out.emplace_back(number, e->ToJson().value("Outcome", std::string()));
        return Ok();
      });
  EXPECT_TRUE(s) << s.error().Message();
  return out;
}

TEST(PutBackKillTest, AKillDuringTheWriteBackIsCountedAtTheNextStart) {
  int counted = 0;
  for (int n = 1; n <= 4; ++n) {
    for (const bool after : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "write " << n << (after ? ", after" : ", before"));
      TempDir dir;
      {
        auto core = OpenCore(dir.path());
        ASSERT_NE(core, nullptr);
        TARNWICK_ASSERT_OK(core->CreatePassword(crypto::AsBytes("pw")));
        TARNWICK_ASSERT_OK(Capture(*core, "one"));
        TARNWICK_ASSERT_OK(Capture(*core, "two"));
        TARNWICK_ASSERT_OK(core->Close());
      }
      const std::string older = ReadFile(dir.File("events.db"));
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        FaultyDisk disk;
        auto core = OpenCore(dir.path(), disk.Opener());
        if (core == nullptr || !core->Unlock(crypto::AsBytes("pw"))) ::_exit(3);
        for (const char* outcome : {"three", "four", "five"}) {
          if (!Capture(*core, outcome)) ::_exit(4);
        }
        std::ofstream(dir.File("events.db"), std::ios::binary | std::ios::trunc) << older;
        disk.KillAtWrite(n, after);
        // The save finds the file put back and writes this run's saves back
        // into it first.
        (void)Capture(*core, "six");
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

      auto core = OpenCore(dir.path());
      ASSERT_NE(core, nullptr);
      TARNWICK_ASSERT_OK(core->Unlock(crypto::AsBytes("pw")));
      const std::vector<std::pair<uint64_t, std::string>> stored = Stored(*core);
      std::set<std::string> named;
      size_t changes = 0;
      for (const FileFinding::Item& item : core->health().GoneItems()) {
        named.insert(item.name);
        changes += item.Count();
      }
      if (stored.size() == 5) {
        // The write-back's commit reached the disk before the kill.
        EXPECT_TRUE(named.empty());
      } else {
        ++counted;
        ASSERT_EQ(stored.size(), 2u);
        // Three told as three, by their items.
        EXPECT_EQ(changes, 3u);
        EXPECT_EQ(named, (std::set<std::string>{"three", "four", "five"}));
        EXPECT_FALSE(Capture(*core, "refused"));
        TARNWICK_ASSERT_OK(core->GoOnWithoutUnreadable());
      }
      TARNWICK_ASSERT_OK(Capture(*core, "seven"));
      // No number a witness named is drawn again.
      EXPECT_EQ(Stored(*core).back().first, 6u);
      TARNWICK_ASSERT_OK(core->Close());
    }
  }
  // The first writes never make the write-back whole.
  EXPECT_GE(counted, 4);
}

}  // namespace
}  // namespace tarnwick::app::testing
