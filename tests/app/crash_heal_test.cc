// A process killed at random points of its commands, again and again on the
// same data folder. The views commit before the event store does, so a kill
// between the two leaves the views ahead of the stored events. After each
// kill the next unlock must put that back: the views then hold exactly what
// a full rebuild from the stored events makes, record for record.
//
// Half of the kills come from the parent after a random delay, the other
// half from the child itself at a random write to one of its files (the
// file seam of disk_faults.h), which lands many of them between the two
// commits. TARNWICK_HEAL_KILLS sets the number of kills (60 by default).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/core.h"
#include "app/disk_faults.h"
#include "base/error.h"
#include "domain/commands.h"
#include "domain/ids.h"
#include "domain/weekly_review.h"
#include "keeldb/keeldb.h"
#include "store/data_file.h"
#include "support/files.h"

namespace tarnwick::app::testing {
namespace {

using tarnwick::testing::TempBase;
using tarnwick::testing::TempDir;

constexpr crypto::Argon2Params kCheapKey{.iterations = 1, .memory_kib = 64, .threads = 1};
constexpr std::string_view kPassword = "pw";

// Projects the script's items are linked to; made on the first run.
const char* const kProjects[] = {"project-garden", "project-shed", "project-trip"};

// Random walks of items through the buckets, on a few projects, one command
// at a time: every command is sent as the window sends it, with the stored
// version of its aggregate.
class Script {
 public:
  Script(Core& core, uint32_t seed) : core_(core), random_(seed) {}

  // Sends the next command of a random walk; a new walk starts when one
  // ends. A failed command fails the run.
  Status Step() {
    if (walks_.size() < 4 || Pick(4) == 0) walks_.push_back(NewWalk());
    const size_t w = Pick(walks_.size());
    auto& steps = walks_[w];
    const std::function<Status()> step = std::move(steps.front());
    steps.erase(steps.begin());
    if (steps.empty()) walks_.erase(walks_.begin() + static_cast<std::ptrdiff_t>(w));
    now_ = now_.Add(kMinute);
    return step();
  }

  // Creates the projects that are not stored yet.
  Status MakeProjects() {
    for (const char* id : kProjects) {
      if (Version(id) >= 0) continue;
      if (Status s = Send<OrganizeProjectCreate>(id, [&](auto& c) { c.Name = id; }); !s) return s;
    }
    return Ok();
  }

 private:
  using Walk = std::vector<std::function<Status()>>;

  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

  int64_t Version(const std::string& id) {
    auto events = core_.events().GetEventsForAggregate(CallContext(), id);
    return events && !events->empty() ? events->back()->Version() : -1;
  }

  // A command of type C for `id` with its texts and times set, after `fill`.
  template <typename C>
  Status Send(const std::string& id, const std::function<void(C&)>& fill = {}) {
    C c{NewBaseCommand()};
    c.CommandTime = now_;
    if constexpr (requires { c.Id; }) c.Id = id;
    if constexpr (requires { c.OriginalVersion; }) c.OriginalVersion = Version(id);
    const std::string tag = id.substr(id.size() - 4);
    if constexpr (requires { c.Outcome; }) c.Outcome = "outcome " + tag;
    if constexpr (requires { c.Description; }) c.Description = "description " + tag;
    if constexpr (requires { c.Action; }) c.Action = "action " + tag;
    if constexpr (requires { c.CapturedAt; }) c.CapturedAt = now_;
    if constexpr (requires { c.ClarifiedAt; }) c.ClarifiedAt = now_;
    if constexpr (requires { c.ReclassifiedAt; }) c.ReclassifiedAt = now_;
    if constexpr (requires { c.OrganizedAt; }) c.OrganizedAt = now_;
    if constexpr (requires { c.TrashedAt; }) c.TrashedAt = now_;
    if constexpr (requires { c.FinishedAt; }) c.FinishedAt = now_;
    if constexpr (requires { c.ArchivedAt; }) c.ArchivedAt = now_;
    if constexpr (requires { c.LinkedAt; }) c.LinkedAt = now_;
    if constexpr (requires { c.DescribedAt; }) c.DescribedAt = now_;
    if constexpr (requires { c.RenamedAt; }) c.RenamedAt = now_;
    if constexpr (requires { c.DeactivatedAt; }) c.DeactivatedAt = now_;
    if constexpr (requires { c.ReviewedAt; }) c.ReviewedAt = now_;
    if constexpr (requires { c.CreatedAt; }) c.CreatedAt = now_;
    if (fill) fill(c);
    Status s = core_.bus().Send(CallContext(), c);
    if (!s) return FailWrap(std::string(C::kName), s.error());
    return s;
  }

  template <typename C>
  std::function<Status()> Step(const std::string& id, std::function<void(C&)> fill = {}) {
    return [this, id, fill = std::move(fill)] { return Send<C>(id, fill); };
  }

  Walk NewWalk() {
    const std::string id = NewId();
    const std::string project = kProjects[Pick(std::size(kProjects))];
    auto in_project = [project](auto& c) { c.ProjectId = project; };
    Walk walk{Step<CaptureItem>(id)};
    switch (Pick(8)) {
      case 0:  // a next action in a project, finished from engage
        walk.push_back(Step<ClarifyEngageItem>(id));
        walk.push_back(Step<OrganizeProjectLinkItem>(project, [id](auto& c) { c.ItemId = id; }));
        walk.push_back(Step<OrganizeEngageItem>(id, [project](auto& c) {
          c.ProjectId = project, c.Context = "Calls", c.Energy = "low", c.Time = "quick";
        }));
        walk.push_back(Step<EngageFinishItem>(id));
        break;
      case 1:  // a maybe item, reviewed, turned into a next action
        walk.push_back(Step<ClarifyMaybeItem>(id));
        walk.push_back(Step<OrganizeMaybeItem>(
            id, [project](auto& c) { c.ProjectId = project, c.Context = "Home"; }));
        walk.push_back(Step<ReflectMaybeItem>(id, [this](auto& c) { c.ReviewAfter = now_; }));
        walk.push_back(Step<ReclassifyEngageItem>(id, in_project));
        walk.push_back(Step<OrganizeEngageItem>(id, [](auto& c) { c.Context = "Home"; }));
        break;
      case 2:  // a calendar entry handed to someone
        walk.push_back(Step<ClarifyCalendarItem>(id));
        walk.push_back(Step<OrganizeCalendarItem>(id, [this, project](auto& c) {
          c.ProjectId = project, c.StartsAt = now_, c.EndsAt = now_.Add(kHour);
        }));
        walk.push_back(Step<ReclassifyDelegateItem>(id, in_project));
        walk.push_back(Step<OrganizeDelegateItem>(id, [](auto& c) { c.Contact = "Ana"; }));
        break;
      case 3:  // archived, back to engage, archived from engage
        walk.push_back(Step<ClarifyArchiveItem>(id));
        walk.push_back(Step<OrganizeArchiveItem>(id, in_project));
        walk.push_back(Step<ReclassifyEngageItem>(id));
        walk.push_back(Step<OrganizeEngageItem>(id, in_project));
        walk.push_back(Step<EngageArchiveItem>(id));
        break;
      case 4:
        walk.push_back(Step<ClarifyTrashItem>(id));
        break;
      case 5:
        walk.push_back(Step<ClarifyFinishItem>(id));
        walk.push_back(Step<ReclassifyTrashItem>(id, in_project));
        break;
      case 6:  // the project itself: described, renamed, deactivated
        walk.push_back(Step<OrganizeProjectDescribe>(project));
        walk.push_back(Step<OrganizeProjectRename>(project, [id](auto& c) { c.Name = id; }));
        walk.push_back(Step<ReflectProjectDeactivate>(project));
        break;
      default:
        walk.push_back(Step<FinishWeeklyReview>(std::string(kWeeklyReviewId)));
        break;
    }
    return walk;
  }

  Core& core_;
  std::mt19937 random_;
  Time now_ = Time::FromDate(2025, 3, 3, 9, 0, 0, 0, Zone::Utc());
  std::vector<Walk> walks_;
};

std::unique_ptr<Core> OpenCore(const std::string& dir, const FaultyDisk* disk = nullptr) {
  auto core = Core::Open({.directory = dir,
                          .argon2 = kCheapKey,
                          .rebuild_search_on_unlock = false,
                          .opener = disk != nullptr ? disk->Opener() : keeldb::FileOpener{}});
  if (!core) {
    ADD_FAILURE() << core.error().Message();
    return nullptr;
  }
  return std::move(*core);
}

// Sends commands until killed; writes one byte to `ready` once unlocked, and
// kills itself at write `kill_at` (0: waits for the parent's kill).
[[noreturn]] void RunUntilKilled(const std::string& dir, int ready, uint32_t seed, int64_t kill_at,
                                 bool kill_after) {
  FaultyDisk disk;
  auto core = OpenCore(dir, &disk);
  if (core == nullptr || !core->Unlock(crypto::AsBytes(kPassword))) _exit(2);
  Script script(*core, seed);
  if (!script.MakeProjects()) _exit(3);
  if (::write(ready, "r", 1) != 1) _exit(2);
  if (kill_at > 0) disk.KillAtWrite(kill_at, kill_after);
  for (;;) {
    if (Status s = script.Step(); !s) {
      std::fprintf(stderr, "command failed: %s\n", s.error().Message().c_str());
      _exit(4);
    }
  }
}

// Every view bucket's records in key order, by bucket name.
std::map<std::string, std::vector<std::string>> ViewRecords(Core& core) {
  std::map<std::string, std::vector<std::string>> out;
  for (int n = 1; n <= kBucketViewCount; ++n) {
    const auto* owner = dynamic_cast<const store::Createable*>(core.wired_views()[n].get());
    if (owner == nullptr) continue;
    auto records = core.views_database().ListJson(owner->BucketName());
    EXPECT_TRUE(records) << owner->BucketName() << ": " << records.error().Message();
    auto& list = out[owner->BucketName()];
    for (const Json& r : records.value_or(std::vector<Json>{})) list.push_back(DumpJson(r));
  }
  return out;
}

// The page store's own check of one data file.
std::vector<std::string> FileFaults(const std::string& path) {
  std::vector<std::string> faults;
  auto db = store::OpenDataFile(path);
  if (!db) return {db.error().Message()};
  (void)(*db)->View([&](keeldb::Tx& tx) -> Status {
    for (const Error& e : tx.Check()) faults.push_back(e.Message());
    return Ok();
  });
  (void)(*db)->Close();
  return faults;
}

int Kills() {
  if (const char* n = std::getenv("TARNWICK_HEAL_KILLS")) return std::max(1, std::atoi(n));
  return 60;
}

TEST(CrashHeal, AfterEveryKillTheViewsEqualARebuildFromTheEvents) {
  TempDir dir(TempBase::kMemoryFirst);
  {
    auto core = OpenCore(dir.path());
    ASSERT_NE(core, nullptr);
    ASSERT_TRUE(core->CreatePassword(crypto::AsBytes(kPassword)));
    ASSERT_TRUE(core->Close());
  }
  std::mt19937 random(std::random_device{}());
  const int kills = Kills();
  int healed_kills = 0;
  int64_t put_back = 0;
  for (int round = 0; round < kills; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round + 1));
    const bool self_kill = round % 2 == 1;
    const int64_t kill_at = self_kill ? std::uniform_int_distribution<int64_t>(1, 300)(random) : 0;
    const bool kill_after = std::uniform_int_distribution<int>(0, 1)(random) == 1;
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      RunUntilKilled(dir.path(), pipe_fds[1], static_cast<uint32_t>(random()), kill_at, kill_after);
    }
    ::close(pipe_fds[1]);
    char byte = 0;
    const bool started = ::read(pipe_fds[0], &byte, 1) == 1;
    ::close(pipe_fds[0]);
    if (started && !self_kill) {
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random)));
      ::kill(child, SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(started) << "the child stopped before it was ready: " << status;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child stopped on its own: " << status;

    for (const char* file : {"events.db", "models.db", "commands.db"}) {
      EXPECT_TRUE(FileFaults(dir.File(file)).empty()) << file;
    }
    auto core = OpenCore(dir.path());
    ASSERT_NE(core, nullptr);
    ASSERT_TRUE(core->Unlock(crypto::AsBytes(kPassword)));
    EXPECT_FALSE(core->view_journal().HealPending());
    const int64_t n = core->view_journal().PutBackCount();
    put_back += n;
    healed_kills += n > 0 ? 1 : 0;
    // The views' position was put back with them: it names the newest
    // stored event, so the unlock found nothing to catch up or rebuild.
    EXPECT_FALSE(core->ViewsMissing());
    auto position = core->view_journal().Position();
    ASSERT_TRUE(position) << position.error().Message();
    auto last = core->events().GetLastSerial(CallContext());
    ASSERT_TRUE(last) << last.error().Message();
    if (last->empty()) {
      EXPECT_FALSE(position->has_value());
    } else {
      ASSERT_TRUE(position->has_value());
      EXPECT_EQ(SerialText(static_cast<uint64_t>((*position)->Number)), *last);
      auto header = core->events().GetLogHeader(static_cast<uint64_t>((*position)->Number));
      ASSERT_TRUE(header && *header);
      EXPECT_EQ((*header)->Id, (*position)->EventId);
    }
    const auto healed = ViewRecords(*core);
    ASSERT_TRUE(core->RebuildReadModels());
    const auto rebuilt = ViewRecords(*core);
    for (const auto& [bucket, records] : rebuilt) {
      EXPECT_EQ(healed.at(bucket), records) << bucket;
    }
    ASSERT_TRUE(core->Close());
  }
  std::printf("kills: %d, kills whose views were put back: %d, events put back: %lld\n", kills,
              healed_kills, static_cast<long long>(put_back));
  // The self-kills land between the two commits often enough that a run
  // without any is a sign that the test no longer reaches the gap.
  EXPECT_GT(healed_kills, 0);
}

}  // namespace
}  // namespace tarnwick::app::testing
