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
#include <functional>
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

std::unique_ptr<Core> OpenCore(const std::string& dir, keeldb::FileOpener opener = {},
                               store::FileNames names = {}) {
  auto core = Core::Open({.directory = dir,
                          .argon2 = kCheapKeys,
                          .rebuild_search_on_unlock = false,
                          .opener = std::move(opener),
                          .names = std::move(names)});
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

// A data folder with 40 items whose events.db has a page in use zeroed,
// found by a scrub: the heal waits for the next run. Returns the events as
// they were, and sets `damaged` to the damaged file's bytes.
std::vector<std::string> MakeHealWaiting(const std::string& dir, std::string* damaged) {
  std::vector<std::string> events;
  {
    auto core = OpenCore(dir);
    if (core == nullptr) return {};
    EXPECT_TRUE(core->CreatePassword(crypto::AsBytes("pw")));
    for (int i = 0; i < 40; ++i) {
      CaptureItem c{NewBaseCommand()};
      c.Id = NewId(), c.Outcome = "item " + std::to_string(i) + std::string(200, 'o');
      c.CapturedAt = Time::FromUnix(1741000000 + i, 0, Zone::Utc());
      EXPECT_TRUE(core->bus().Send(CallContext(), c));
    }
    events = AllEvents(*core);
    EXPECT_TRUE(core->Close());
  }
  const std::string path = dir + "/events.db";
  const std::string sound = ReadFile(path);
  for (size_t p = 2; p * kPage < sound.size(); ++p) {
    std::string bytes = sound;
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(p * kPage), kPage, '\0');
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    auto core = OpenCore(dir);
    if (core == nullptr) return {};
    EXPECT_TRUE(core->Unlock(crypto::AsBytes("pw")));
    if (!core->HealWaiting()) (void)core->Scrub();
    const bool found = core->HealWaiting();
    EXPECT_TRUE(core->Close());
    if (found) break;
  }
  *damaged = ReadFile(path);
  EXPECT_NE(*damaged, sound) << "no page in use found";
  return events;
}

TEST(HealKillTest, AKillAtAnyWriteOfAHealLeavesTheOldFileOrTheHealedOne) {
  TempDir dir;
  std::string damaged;
  const std::vector<std::string> events = MakeHealWaiting(dir.path(), &damaged);
  ASSERT_FALSE(events.empty());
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
      EXPECT_THAT(Beside(dir.path(), "events.db.healed"), ::testing::IsEmpty());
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

// A heal stopped at each step that gives a file a name (the fresh file
// named healed, the old file's second name, the healed file put in place),
// just before it or just after, on a file system with hard links and on one
// without (where the old file is renamed aside and for a moment nothing is
// at events.db): the next start finishes the heal or undoes it, never sends
// the user to a backup, and every event is there.
TEST(HealKillTest, AHealStoppedAtAnyRenameIsFinishedOrUndone) {
  TempDir dir;
  std::string damaged;
  const std::vector<std::string> events = MakeHealWaiting(dir.path(), &damaged);
  ASSERT_FALSE(events.empty());
  const std::string backup = dir.path() + ".damaged";
  fs::copy(dir.path(), backup, fs::copy_options::recursive);

  // Counts the steps that give a file a name, and stops the process at one.
  struct Steps {
    int done = 0;
    int kill_at = 0;  // 0: never
    bool after = false;
  };
  auto names_for = [](bool hard_links, std::shared_ptr<Steps> steps) {
    auto step = [steps](const std::function<int()>& op) {
      const bool kill = ++steps->done == steps->kill_at;
      if (kill && !steps->after) ::raise(SIGKILL);
      const int rc = op();
      if (kill) ::raise(SIGKILL);
      return rc;
    };
    store::FileNames names;
    names.link = [=](const char* from, const char* to) {
      return step([&] {
        if (hard_links) return ::link(from, to);
        errno = EPERM;
        return -1;
      });
    };
    names.rename = [=](const char* from, const char* to) {
      return step([&] { return ::rename(from, to); });
    };
    return names;
  };

  for (bool hard_links : {true, false}) {
    SCOPED_TRACE(hard_links ? "hard links" : "no hard links");
    auto counted = std::make_shared<Steps>();
    {
      fs::remove_all(dir.path());
      fs::copy(backup, dir.path(), fs::copy_options::recursive);
      auto core = OpenCore(dir.path(), {}, names_for(hard_links, counted));
      ASSERT_NE(core, nullptr);
      TARNWICK_ASSERT_OK(core->Unlock(crypto::AsBytes("pw")));
      counted->done = 0;
      TARNWICK_ASSERT_OK(core->HealEventStore());
      EXPECT_EQ(AllEvents(*core), events);
    }
    // Named healed; linked aside (without hard links: the link fails and the
    // old file is renamed aside); put in place.
    const int steps = counted->done;
    ASSERT_EQ(steps, hard_links ? 3 : 4);

    int finished = 0;
    int undone = 0;
    for (int n = 1; n <= steps; ++n) {
      for (bool after : {false, true}) {
        SCOPED_TRACE(fmt::format("killed {} step {} of {}", after ? "after" : "before", n, steps));
        fs::remove_all(dir.path());
        fs::copy(backup, dir.path(), fs::copy_options::recursive);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          auto kill = std::make_shared<Steps>();
          auto core = OpenCore(dir.path(), {}, names_for(hard_links, kill));
          if (core == nullptr || !core->Unlock(crypto::AsBytes("pw"))) ::_exit(3);
          *kill = Steps{.kill_at = n, .after = after};
          (void)core->HealEventStore();
          ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

        // The start opens: it neither refuses nor asks for a backup.
        auto core = OpenCore(dir.path());
        ASSERT_NE(core, nullptr);
        TARNWICK_ASSERT_OK(core->Unlock(crypto::AsBytes("pw")));
        const bool was_undone = ReadFile(dir.File("events.db")) == damaged;
        (was_undone ? undone : finished) += 1;
        EXPECT_THAT(Beside(dir.path(), "events.db.heal"), ::testing::IsEmpty());
        // A heal whose file is in place is done: it does not run again.
        EXPECT_EQ(core->HealWaiting(), was_undone);
        if (core->HealWaiting()) TARNWICK_ASSERT_OK(core->HealEventStore());
        EXPECT_FALSE(core->health().Refusal());
        EXPECT_EQ(AllEvents(*core), events);
        // The damaged file is kept whole, once.
        const std::vector<std::string> aside = Beside(dir.path(), "events.db.damaged-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(ReadFile(dir.File(aside[0])), damaged);
        TARNWICK_ASSERT_OK(core->Close());
      }
    }
    EXPECT_GT(finished, 0);
    EXPECT_GT(undone, 0);
  }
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
