// A heal of events.db stopped at any moment (the process killed at any write
// of it) leaves at events.db the old file or the healed one, never less: the
// next start finds every event, heals again where needed, and clears what
// the stopped heal left beside the file.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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
namespace fs = std::filesystem;

const size_t kPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));

std::unique_ptr<Core> OpenCore(const std::string& dir, keeldb::FileOpener opener = {}) {
  auto core = Core::Open({.directory = dir,
                          .argon2 = kCheapKeys,
                          .rebuild_search_on_unlock = false,
                          .opener = std::move(opener)});
  EXPECT_TRUE(core) << core.error().Message();
  return core ? std::move(*core) : nullptr;
}

// Every event as the store reads it, "<aggregate>:<type>@<version>".
std::vector<std::string> AllEvents(Core& core) {
  std::vector<std::string> out;
  Status s = core.events().ForEachStoredEvent(
      [&](std::string_view id, const EventPtr& e, uint64_t, uint64_t) -> Status {
        out.push_back(fmt::format("{}:{}@{}", id, e->EventName(), e->Version()));
        return Ok();
      });
  EXPECT_TRUE(s) << s.error().Message();
  return out;
}

Status Capture(Core& core) {
  CaptureItem c{NewBaseCommand()};
  c.Id = NewId(), c.Outcome = "after the heal";
  c.CapturedAt = Time::FromUnix(1742000000, 0, Zone::Utc());
  return core.bus().Send(CallContext(), c);
}

std::vector<std::string> Beside(const std::string& dir, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) out.push_back(name);
  }
  return out;
}

TEST(HealKillTest, AKillAtAnyWriteOfAHealLeavesTheOldFileOrTheHealedOne) {
  TempDir dir;
  std::vector<std::string> events;
  {
    auto core = OpenCore(dir.path());
    ASSERT_NE(core, nullptr);
    TARNWICK_ASSERT_OK(core->CreatePassword(crypto::AsBytes("pw")));
    for (int i = 0; i < 40; ++i) {
      CaptureItem c{NewBaseCommand()};
      c.Id = NewId(), c.Outcome = "item " + std::to_string(i) + std::string(200, 'o');
      c.CapturedAt = Time::FromUnix(1741000000 + i, 0, Zone::Utc());
      TARNWICK_ASSERT_OK(core->bus().Send(CallContext(), c));
    }
    events = AllEvents(*core);
    TARNWICK_ASSERT_OK(core->Close());
  }
  // A page in use zeroed, found by a scrub: the heal waits for the next run.
  const std::string sound = ReadFile(dir.File("events.db"));
  for (size_t p = 2; p * kPage < sound.size(); ++p) {
    std::string damaged = sound;
    std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(p * kPage), kPage, '\0');
    std::ofstream(dir.File("events.db"), std::ios::binary | std::ios::trunc) << damaged;
    auto core = OpenCore(dir.path());
    ASSERT_NE(core, nullptr);
    TARNWICK_ASSERT_OK(core->Unlock(crypto::AsBytes("pw")));
    if (!core->HealWaiting()) (void)core->Scrub();
    const bool found = core->HealWaiting();
    TARNWICK_ASSERT_OK(core->Close());
    if (found) break;
  }
  const std::string damaged = ReadFile(dir.File("events.db"));
  ASSERT_NE(damaged, sound) << "no page in use found";
  const std::string backup = dir.path() + ".damaged";
  fs::copy(dir.path(), backup, fs::copy_options::recursive);

  // How many writes a whole heal takes.
  int64_t writes = 0;
  {
    FaultyDisk disk;
    auto core = OpenCore(dir.path(), disk.Opener());
    ASSERT_NE(core, nullptr);
    TARNWICK_ASSERT_OK(core->Unlock(crypto::AsBytes("pw")));
    ASSERT_TRUE(core->HealWaiting());
    const int64_t before = disk.Writes();
    TARNWICK_ASSERT_OK(core->HealEventStore());
    EXPECT_EQ(AllEvents(*core), events);
    // And the first save into the healed file.
    TARNWICK_ASSERT_OK(Capture(*core));
    writes = disk.Writes() - before;
  }
  ASSERT_GT(writes, 3);

  int old_file = 0;
  int healed_file = 0;
  for (int64_t n = 1; n <= writes; ++n) {
    for (bool after : {false, true}) {
      SCOPED_TRACE(fmt::format("killed {} write {} of {}", after ? "after" : "before", n, writes));
      fs::remove_all(dir.path());
      fs::copy(backup, dir.path(), fs::copy_options::recursive);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        FaultyDisk disk;
        auto core = OpenCore(dir.path(), disk.Opener());
        if (core == nullptr || !core->Unlock(crypto::AsBytes("pw"))) ::_exit(3);
        disk.KillAtWrite(n, after);
        (void)core->HealEventStore();
        (void)Capture(*core);
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;  // the last write's "after"
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

      const bool was_old = ReadFile(dir.File("events.db")) == damaged;
      (was_old ? old_file : healed_file) += 1;
      auto core = OpenCore(dir.path());
      ASSERT_NE(core, nullptr);
      TARNWICK_ASSERT_OK(core->Unlock(crypto::AsBytes("pw")));
      // What the stopped heal left beside the file is gone.
      EXPECT_THAT(Beside(dir.path(), "events.db.healing"), ::testing::IsEmpty());
      EXPECT_THAT(Beside(dir.path(), "events.db.heal-copies"), ::testing::IsEmpty());
      if (core->HealWaiting()) TARNWICK_ASSERT_OK(core->HealEventStore());
      EXPECT_FALSE(core->health().Refusal());
      // Every event, and the capture when its commit got through.
      std::vector<std::string> now = AllEvents(*core);
      if (now.size() == events.size() + 1) now.pop_back();
      EXPECT_EQ(now, events);
      // Each damaged file kept aside is the damaged one, whole.
      for (const std::string& aside : Beside(dir.path(), "events.db.damaged-")) {
        EXPECT_EQ(ReadFile(dir.File(aside)), damaged) << aside;
      }
      TARNWICK_ASSERT_OK(core->Close());
    }
  }
  EXPECT_GT(old_file, 0);
  EXPECT_GT(healed_file, 0);
  fs::remove_all(backup);
}

// A heal stopped between the old file's second name and the rename leaves
// that name on the file in use: the next start removes it, and the file
// heals again.
TEST(HealKillTest, ASecondNameLeftOnTheFileInUseIsRemoved) {
  TempDir dir;
  {
    auto core = OpenCore(dir.path());
    ASSERT_NE(core, nullptr);
    TARNWICK_ASSERT_OK(core->CreatePassword(crypto::AsBytes("pw")));
    TARNWICK_ASSERT_OK(core->Close());
  }
  const std::string events = dir.File("events.db");
  ASSERT_EQ(::link(events.c_str(), (events + ".damaged-20261201-090000").c_str()), 0);
  std::ofstream(events + ".healing") << "a fresh file cut short";
  auto core = OpenCore(dir.path());
  ASSERT_NE(core, nullptr);
  EXPECT_THAT(Beside(dir.path(), "events.db."), ::testing::IsEmpty());
  EXPECT_TRUE(fs::exists(events));
}

}  // namespace
}  // namespace tarnwick::app::testing
