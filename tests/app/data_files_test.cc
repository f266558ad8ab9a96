// Missing and damaged data files: the core names what is missing or
// damaged, rebuilds what it can from the stored events, and never makes a
// new file over one that held data.
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "app/cheap_keys.h"
#include "app/core.h"
#include "app/disk_faults.h"
#include "base/error.h"
#include "domain/commands.h"
#include "domain/ids.h"
#include "store/data_file.h"
#include "support/assert_ok.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace tarnwick::app::testing {
namespace {

using tarnwick::testing::LogCapture;
using tarnwick::testing::ReadFile;
using tarnwick::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

constexpr char kKeyMissing[] = "the key file data.key is missing: restore it from a backup";

crypto::ByteView Password(std::string_view text) { return crypto::AsBytes(text); }

// How a file is lost.
enum class Loss { kDeleted, kEmptied };
constexpr Loss kLosses[] = {Loss::kDeleted, Loss::kEmptied};

const char* Name(Loss loss) { return loss == Loss::kDeleted ? "deleted" : "emptied"; }

// How a file is damaged.
enum class FileDamage {
  kGarbage,     // bytes that are no page-store file
  kFolder,      // a folder in the file's place
  kZeroedPage,  // a page in use zeroed: the file opens, its structure check fails
  kBadRecord,   // one stored value changed: it fails authentication when read
  kNewestMeta,  // the meta page of the newest commit zeroed: it opens at the one before
};
constexpr FileDamage kDamages[] = {FileDamage::kGarbage, FileDamage::kFolder, FileDamage::kZeroedPage,
                               FileDamage::kBadRecord, FileDamage::kNewestMeta};

const char* Name(FileDamage damage) {
  switch (damage) {
    case FileDamage::kGarbage:
      return "garbage";
    case FileDamage::kFolder:
      return "folder";
    case FileDamage::kZeroedPage:
      return "zeroed page";
    case FileDamage::kBadRecord:
      return "record failing authentication";
    case FileDamage::kNewestMeta:
      return "newest meta page zeroed";
  }
  return "";
}

class DataFilesTest : public ::testing::Test {
 protected:
  // Starts again on a new, empty data folder.
  void NewFolder() { dir_ = std::make_unique<TempDir>(); }

  std::string File(std::string_view name) const { return dir_->File(name); }

  Result<std::unique_ptr<Core>> TryOpen() {
    return Core::Open({.directory = dir_->path(),
                       .argon2 = kCheapKeys,
                       .views_rebuild_gate = rebuild_gate_,
                       .views_rebuild_commit_events = rebuild_commit_events_});
  }

  std::unique_ptr<Core> Open() {
    auto core = TryOpen();
    EXPECT_TRUE(core) << core.error().Message();
    return core ? std::move(*core) : nullptr;
  }

  // A key file and three items, one of them clarified (four events); the
  // folder is closed again. Returns the views it left.
  std::map<std::string, std::vector<std::string>> Fill() {
    auto core = Open();
    if (core == nullptr) return {};
    EXPECT_TRUE(core->CreatePassword(Password("pw")));
    std::string id;
    for (const char* outcome : {"call the plumber", "sketch the shed", "book the ferry"}) {
      CaptureItem c{NewBaseCommand()};
      id = NewId();
      c.Id = id, c.Outcome = outcome;
      c.CapturedAt = Time::FromUnix(1741000000, 0, Zone::Utc());
      EXPECT_TRUE(core->bus().Send(CallContext(), c));
    }
    ClarifyEngageItem clarify{NewBaseCommand()};
    clarify.Id = id, clarify.Outcome = "book the ferry", clarify.Action = "call";
    clarify.ClarifiedAt = Time::FromUnix(1741000060, 0, Zone::Utc());
    clarify.OriginalVersion = 0;
    EXPECT_TRUE(core->bus().Send(CallContext(), clarify));
    auto views = Views(*core);
    EXPECT_TRUE(core->Close());
    return views;
  }

  static std::map<std::string, std::vector<std::string>> Views(Core& core) {
    std::map<std::string, std::vector<std::string>> out;
    for (int n = 1; n <= kBucketViewCount; ++n) {
      const auto* owner = dynamic_cast<const store::Createable*>(core.wired_views()[n].get());
      auto records = core.views_database().ListJson(owner->BucketName());
      EXPECT_TRUE(records) << records.error().Message();
      for (const Json& r : records.value_or(std::vector<Json>{})) {
        out[owner->BucketName()].push_back(DumpJson(r));
      }
    }
    return out;
  }

  // Damages the data file `name` of the closed folder and returns what its
  // path then holds ("" for a folder). A bad record is the first value of
  // `bucket` with one byte changed (for events.db, one letter of a body's
  // base64 text).
  std::string Spoil(std::string_view name, FileDamage damage, std::string_view bucket = "") {
    const std::string path = File(name);
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    switch (damage) {
      case FileDamage::kGarbage:
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(4 * page, 'Z');
        break;
      case FileDamage::kFolder:
        fs::remove(path);
        fs::create_directory(path);
        std::ofstream(path + "/inside") << "kept";
        return "";
      case FileDamage::kZeroedPage:
        ZeroPage(name, PageTheCheckFinds(name));
        break;
      case FileDamage::kBadRecord:
        SpoilFirstRecord(path, bucket);
        break;
      case FileDamage::kNewestMeta:
        testing::ZeroNewestMeta(path);
        break;
    }
    return ReadFile(path);
  }

  // The first page in use of the closed data file `name` whose loss the
  // file still opens with, while its structure check fails.
  size_t PageTheCheckFinds(std::string_view name) {
    const size_t found = testing::PageTheCheckFinds(File(name));
    EXPECT_NE(found, 0u) << "no page of " << name << " fails the structure check when zeroed";
    return found;
  }

  // Zeroes page `p` of the data file `name` in place (it may be open).
  void ZeroPage(std::string_view name, size_t p) { testing::ZeroPage(File(name), p); }

  // What was set aside of the data file `name`.
  std::vector<std::string> Aside(std::string_view name) const {
    std::vector<std::string> aside;
    for (const auto& entry : fs::directory_iterator(dir_->path())) {
      if (entry.path().filename().string().starts_with(std::string(name) + ".damaged-")) {
        aside.push_back(entry.path().string());
      }
    }
    return aside;
  }

  // What the path holds: the file's bytes, or "" for a folder.
  static std::string Holds(const std::string& path) {
    return fs::is_directory(path) ? std::string() : ReadFile(path);
  }

  Status Capture(Core& core, const std::string& outcome) {
    CaptureItem c{NewBaseCommand()};
    c.Id = NewId(), c.Outcome = outcome;
    c.CapturedAt = Time::FromUnix(1741000200, 0, Zone::Utc());
    return core.bus().Send(CallContext(), c);
  }

  void Lose(std::string_view name, Loss loss) {
    const std::string path = File(name);
    if (loss == Loss::kDeleted) {
      ASSERT_EQ(::unlink(path.c_str()), 0) << path;
    } else {
      ASSERT_EQ(::truncate(path.c_str(), 0), 0) << path;
    }
  }

  // Stops the rebuild of deleted views once two events are in them, then
  // rebuilds them whole.
  void StopRebuildOfMissingViews();

  std::unique_ptr<TempDir> dir_ = std::make_unique<TempDir>();
  // The options of the rebuilds of the views in the cores opened from now on.
  std::function<void(std::stop_token, uint64_t)> rebuild_gate_;
  uint64_t rebuild_commit_events_ = 0;
};

// The views come back from the stored events at the unlock, with the
// rebuild's progress reported, and stay for the next start.
TEST_F(DataFilesTest, AMissingOrEmptiedViewDatabaseIsRebuiltAtUnlock) {
  for (Loss loss : kLosses) {
    SCOPED_TRACE(Name(loss));
    NewFolder();
    const auto before = Fill();
    ASSERT_FALSE(before.empty());
    Lose("models.db", loss);

    auto core = Open();
    ASSERT_NE(core, nullptr);
    EXPECT_TRUE(core->ViewsMissing());
    std::vector<Core::RebuildProgress> reports;
    core->OnViewsRebuild([&](const Core::RebuildProgress& p) { reports.push_back(p); });
    TARNWICK_ASSERT_OK(core->Unlock(Password("pw")));
    EXPECT_FALSE(core->ViewsMissing());
    EXPECT_EQ(Views(*core), before);
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_EQ(reports.back().maximum, 4);
    EXPECT_EQ(reports.back().value, 4);
    TARNWICK_ASSERT_OK(core->Close());

    core = Open();
    ASSERT_NE(core, nullptr);
    EXPECT_FALSE(core->ViewsMissing());
  }
}

// The window rebuilds missing views apart from the unlock's other steps and
// stops the rebuild when it closes meanwhile: a stopped rebuild leaves no
// view half-written and the views still missing, for the next try, whether
// it stopped inside its first transaction or after it had committed a part.
TEST_F(DataFilesTest, AStoppedRebuildOfMissingViewsLeavesThemForTheNextTry) {
  for (uint64_t commit_events : {0, 1}) {
    SCOPED_TRACE(fmt::format("committing every {} events", commit_events));
    NewFolder();
    rebuild_commit_events_ = commit_events;
    StopRebuildOfMissingViews();
  }
}

// A rebuild commits in parts. One killed midway, whether the views were gone
// before it or whole, leaves the views marked unfinished: the next start
// takes them for missing and rebuilds them whole.
TEST_F(DataFilesTest, ARebuildKilledMidwayIsRedoneWholeAtTheNextStart) {
  for (bool views_lost : {true, false}) {
    SCOPED_TRACE(views_lost ? "views deleted" : "views whole");
    NewFolder();
    const auto before = Fill();
    ASSERT_FALSE(before.empty());
    if (views_lost) Lose("models.db", Loss::kDeleted);

    // The first two events are committed, the third is not, and the process
    // is killed before the fourth.
    rebuild_commit_events_ = 2;
    rebuild_gate_ = [](std::stop_token, uint64_t replayed) {
      if (replayed == 3) ::raise(SIGKILL);
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto core = TryOpen();
      if (!core) ::_exit(1);
      // With the views gone the unlock rebuilds them; else the call does.
      if (!(*core)->Unlock(Password("pw"))) ::_exit(2);
      (void)(*core)->RebuildReadModels();
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    rebuild_commit_events_ = 0;
    rebuild_gate_ = nullptr;

    auto core = Open();
    ASSERT_NE(core, nullptr);
    EXPECT_TRUE(core->ViewsMissing());
    TARNWICK_ASSERT_OK(core->Unlock(Password("pw")));
    EXPECT_FALSE(core->ViewsMissing());
    EXPECT_EQ(Views(*core), before);
    TARNWICK_ASSERT_OK(core->Close());

    core = Open();
    ASSERT_NE(core, nullptr);
    EXPECT_FALSE(core->ViewsMissing());
  }
}

void DataFilesTest::StopRebuildOfMissingViews() {
  const auto before = Fill();
  ASSERT_FALSE(before.empty());
  Lose("models.db", Loss::kDeleted);
  auto core = Open();
  ASSERT_NE(core, nullptr);
  auto keys = core->DeriveUnlockKeys(Password("pw"));
  ASSERT_TRUE(keys) << keys.error().Message();
  core->AcceptKeys(std::move(*keys));

  // Asked to stop once two events are in the views.
  std::stop_source stop;
  Status stopped = core->RestoreMissingViews(
      [&](const Core::RebuildProgress& p) {
        if (p.value >= 2) stop.request_stop();
      },
      stop.get_token());
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().Is(ErrViewsRebuildStopped)) << stopped.error().Message();
  EXPECT_TRUE(core->ViewsMissing());
  EXPECT_TRUE(Views(*core).empty());
  // Nor do the records that the views read back meanwhile stay in memory.
  auto next = core->model().GetNextClarifyItemDetail();
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_FALSE(next->has_value());

  TARNWICK_ASSERT_OK(core->RestoreMissingViews({}));
  core->FinishUnlock();
  EXPECT_FALSE(core->ViewsMissing());
  EXPECT_EQ(Views(*core), before);
  TARNWICK_ASSERT_OK(core->Close());
  core = Open();
  ASSERT_NE(core, nullptr);
  EXPECT_FALSE(core->ViewsMissing());
}

// The views list items whose events only events.db held: no new, empty
// event store is made in its place, and the error names it.
TEST_F(DataFilesTest, AMissingOrEmptiedEventStoreIsRefusedWhileTheViewsHoldItems) {
  for (Loss loss : kLosses) {
    SCOPED_TRACE(Name(loss));
    NewFolder();
    ASSERT_FALSE(Fill().empty());
    Lose("events.db", loss);

    auto core = TryOpen();
    ASSERT_FALSE(core);
    EXPECT_THAT(core.error().Message(), HasSubstr(File("events.db")));
    EXPECT_THAT(core.error().Message(), HasSubstr("restore it from a backup"));
    struct stat st {};
    if (loss == Loss::kDeleted) {
      EXPECT_NE(::stat(File("events.db").c_str(), &st), 0);
    } else {
      ASSERT_EQ(::stat(File("events.db").c_str(), &st), 0);
      EXPECT_EQ(st.st_size, 0);
    }
  }
  // Without any view record a new folder starts as usual.
  NewFolder();
  auto core = Open();
  ASSERT_NE(core, nullptr);
  TARNWICK_ASSERT_OK(core->CreatePassword(Password("pw")));
}

// Without the key file nothing sealed can be opened: no new key is made,
// and the old one, put back, opens everything as before.
TEST_F(DataFilesTest, AMissingKeyFileIsRefusedWhileAStoreHoldsData) {
  const auto before = Fill();
  const std::string key = ReadFile(File("data.key"));
  ASSERT_FALSE(key.empty());
  ASSERT_EQ(::unlink(File("data.key").c_str()), 0);

  auto core = Open();
  ASSERT_NE(core, nullptr);
  auto probe = core->ProbeKeyFile();
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().Message(), kKeyMissing);
  auto created = core->CreatePassword(Password("new"));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().Message(), kKeyMissing);
  EXPECT_FALSE(fs::exists(File("data.key")));
  TARNWICK_ASSERT_OK(core->Close());

  std::ofstream(File("data.key"), std::ios::binary) << key;
  core = Open();
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core->ProbeKeyFile().value_or(false), true);
  TARNWICK_ASSERT_OK(core->Unlock(Password("pw")));
  EXPECT_EQ(Views(*core), before);
}

// The sync settings alone are data too: a key file made for them is the
// only one that opens them.
TEST_F(DataFilesTest, SyncSettingsAloneKeepTheKeyFileNeeded) {
  {
    auto core = Open();
    ASSERT_NE(core, nullptr);
    TARNWICK_ASSERT_OK(core->CreatePassword(Password("pw")));
    TARNWICK_ASSERT_OK(core->sync_preferences().SetLogin("sync.example", "token"));
    TARNWICK_ASSERT_OK(core->Close());
  }
  ASSERT_EQ(::unlink(File("data.key").c_str()), 0);
  auto core = Open();
  ASSERT_NE(core, nullptr);
  auto probe = core->ProbeKeyFile();
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().Message(), kKeyMissing);
}

// One zeroed page anywhere in settings.db, which holds only the sync
// settings: the program starts every time, either with the settings as the
// file still holds them or, the file being damaged, with the defaults, the
// damaged file kept beside the new one and the log saying so.
TEST_F(DataFilesTest, ADamagedSettingsFileIsSetAsideAndTheSyncSettingsStartAgain) {
  {
    auto core = Open();
    ASSERT_NE(core, nullptr);
    TARNWICK_ASSERT_OK(core->CreatePassword(Password("pw")));
    TARNWICK_ASSERT_OK(core->sync_preferences().SetLogin("sync.example", "token"));
    TARNWICK_ASSERT_OK(core->Close());
  }
  const std::string settings = ReadFile(File("settings.db"));
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  ASSERT_GE(settings.size(), 4 * page);
  int set_aside = 0;
  for (size_t p = 0; p * page < settings.size(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p));
    for (const auto& entry : fs::directory_iterator(dir_->path())) {
      if (entry.path().filename().string().starts_with("settings.db.damaged-")) {
        fs::remove(entry.path());
      }
    }
    std::string damaged = settings;
    std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(p * page), page, '\0');
    std::ofstream(File("settings.db"), std::ios::binary | std::ios::trunc) << damaged;

    LogCapture log;
    auto core = Open();
    ASSERT_NE(core, nullptr);
    TARNWICK_ASSERT_OK(core->Unlock(Password("pw")));
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(dir_->path())) {
      if (entry.path().filename().string().starts_with("settings.db.damaged-")) {
        aside.push_back(entry.path());
      }
    }
    if (aside.empty()) {
      // A zeroed meta page (pages 0 and 1) leaves the file at the commit
      // before the last: the login wrote the token, then the server.
      EXPECT_EQ(core->sync_preferences().Token(), "token");
      if (p >= 2) {
        EXPECT_EQ(core->sync_preferences().Server(), "sync.example");
      }
    } else {
      ++set_aside;
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_EQ(ReadFile(aside[0].string()), damaged);
      EXPECT_TRUE(log.Has("is damaged")) << log.All();
      EXPECT_TRUE(log.Has("the sync settings start again from their defaults")) << log.All();
      EXPECT_EQ(core->sync_preferences().Server(), "");
      EXPECT_EQ(core->sync_preferences().Token(), "");
      // The new file takes settings as the old one did.
      TARNWICK_ASSERT_OK(core->sync_preferences().SetServer("again.example"));
    }
    TARNWICK_ASSERT_OK(core->Close());
  }
  // Zeroing the page that holds the settings is damage.
  EXPECT_GT(set_aside, 0);
}

// models.db holds only what the events make: damaged in any way it is set
// aside and the views are rebuilt from the events, at the unlock when the
// file does not open, else once a read or the scrub after the unlock finds
// the damage; the log and the notes for the window say so.
TEST_F(DataFilesTest, DamagedViewsAreSetAsideAndRebuiltFromTheEvents) {
  struct Case {
    FileDamage damage;
    // Damaged while the program waits for the password, after it opened
    // the file.
    bool while_open = false;
  };
  std::vector<Case> cases = {{FileDamage::kZeroedPage, true}};
  for (FileDamage damage : kDamages) cases.push_back({damage});
  for (const Case& c : cases) {
    const FileDamage damage = c.damage;
    SCOPED_TRACE(std::string(Name(damage)) + (c.while_open ? " while open" : ""));
    NewFolder();
    const auto before = Fill();
    ASSERT_FALSE(before.empty());
    std::string damaged;
    std::unique_ptr<Core> core;
    if (c.while_open) {
      const size_t page = PageTheCheckFinds("models.db");
      core = Open();
      ASSERT_NE(core, nullptr);
      ZeroPage("models.db", page);
      damaged = ReadFile(File("models.db"));
    } else {
      damaged = Spoil("models.db", damage, "ClarifyItemDetail");
    }

    LogCapture log;
    if (core == nullptr) core = Open();
    ASSERT_NE(core, nullptr);
    int told = 0;
    TARNWICK_ASSERT_OK(core->Unlock(Password("pw")));
    bool waiting = false;
    core->OnHealthChange([&] {
      if (core->DamageWaiting() && !waiting) ++told;
      waiting = core->DamageWaiting();
    });
    if (Aside("models.db").empty()) {
      // Found by a read, or by the scrub that the window runs after the
      // unlock; the window then sets the file aside and rebuilds the views.
      if (damage == FileDamage::kBadRecord) {
        auto read = core->views_database().ListJson("ClarifyItemDetail");
        ASSERT_FALSE(read);
        EXPECT_EQ(told, 1);
        (void)core->views_database().ListJson("ClarifyItemDetail");
      } else {
        (void)core->Scrub();
      }
      EXPECT_EQ(told, 1);  // told once
      EXPECT_TRUE(core->DamageWaiting());
      core->SetAsideDamagedFiles();
      EXPECT_FALSE(core->DamageWaiting());
      TARNWICK_ASSERT_OK(core->RestoreMissingViews({}));
    }
    const auto aside = Aside("models.db");
    ASSERT_EQ(aside.size(), 1u);
    // (A file that opened was written since, by the unlock.)
    if (damage != FileDamage::kBadRecord) {
      EXPECT_TRUE(Holds(aside[0]) == damaged);
    }
    EXPECT_EQ(Views(*core), before);
    EXPECT_FALSE(core->ViewsMissing());
    // Told as information, in words for a user; the details are logged.
    const auto notices = core->health().TakeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, DataHealth::Notice::Kind::kInformation);
    EXPECT_EQ(notices[0].text,
              "The file models.db (the lists Tarnwick shows) was damaged: the lists are rebuilt "
              "from your items. Nothing of your items was lost. The damaged file is kept as " +
                  aside[0] + ".");
    EXPECT_TRUE(log.Has(File("models.db") + " is damaged (")) << log.All();
    EXPECT_TRUE(core->health().TakeNotices().empty());
    TARNWICK_ASSERT_OK(Capture(*core, "after the damage"));
    TARNWICK_ASSERT_OK(core->Close());

    // The new file is sound and stays.
    core = Open();
    ASSERT_NE(core, nullptr);
    TARNWICK_ASSERT_OK(core->Unlock(Password("pw")));
    EXPECT_EQ(Aside("models.db").size(), 1u);
    EXPECT_TRUE(core->health().TakeNotices().empty());
    EXPECT_EQ(Views(*core)["ClarifyItemList"].size(), before.at("ClarifyItemList").size() + 1);
  }
}

// A damaged record of models.db found by a read is not forgotten when the
// program ends before it set the file aside: the next unlock of either
// program does, and rebuilds the views, once.
TEST_F(DataFilesTest, ASpoiledViewRecordFoundBeforeAnExitIsHealedAtTheNextStart) {
  const auto before = Fill();
  ASSERT_FALSE(before.empty());
  (void)Spoil("models.db", FileDamage::kBadRecord, "ClarifyItemDetail");
  {
    auto core = Open();
    ASSERT_NE(core, nullptr);
    TARNWICK_ASSERT_OK(core->Unlock(Password("pw")));
    ASSERT_FALSE(core->views_database().ListJson("ClarifyItemDetail"));
    EXPECT_TRUE(core->DamageWaiting());
    TARNWICK_ASSERT_OK(core->Close());  // before anything set it aside
  }
  EXPECT_TRUE(Aside("models.db").empty());
  EXPECT_TRUE(fs::exists(File("scrub.state")));
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start == 0 ? "next start" : "the start after");
    auto core = Open();
    ASSERT_NE(core, nullptr);
    TARNWICK_ASSERT_OK(core->Unlock(Password("pw")));
    EXPECT_EQ(Aside("models.db").size(), 1u);
    EXPECT_EQ(Views(*core), before);
    EXPECT_EQ(core->health().TakeNotices().size(), start == 0 ? 1u : 0u);
    EXPECT_FALSE(core->DamageWaiting());
    TARNWICK_ASSERT_OK(core->Close());
  }
}

// Items whose events have no copy that opens anywhere are named to the
// user, and saves wait for the user's choice; what was found is remembered,
// so the next start refuses at once, until the items read again: a backup
// put back in any way (copied over the file, with its times and modes or
// not, or renamed into place) is taken at the next start, whatever its
// inode, size or times say, and the items come back in the views.
TEST_F(DataFilesTest, UnreadableItemsAreRefusedUntilABackupIsPutBack) {
  const struct {
    const char* name;
    std::function<void(const std::string& backup, const std::string& path)> restore;
  } kRestores[] = {
      {"cp",
       [](const std::string& b, const std::string& p) {
         fs::copy_file(b, p, fs::copy_options::overwrite_existing);
       }},
      {"cp -p",
       [](const std::string& b, const std::string& p) {
         ASSERT_EQ(std::system(("cp -p " + b + " " + p).c_str()), 0);
       }},
      {"cp -a",
       [](const std::string& b, const std::string& p) {
         ASSERT_EQ(std::system(("cp -a " + b + " " + p).c_str()), 0);
       }},
      {"a copy renamed into place, its times kept (as rsync -a does)",
       [](const std::string& b, const std::string& p) {
         ASSERT_EQ(std::system(("cp -p " + b + " " + p + ".tmp").c_str()), 0);
         fs::rename(p + ".tmp", p);
       }},
  };
  for (const auto& restore : kRestores) {
    SCOPED_TRACE(restore.name);
    NewFolder();
    const auto before = Fill();
    ASSERT_FALSE(before.empty());
    const std::string backup = File("events.db.backup");
    fs::copy_file(File("events.db"), backup);
    // Both copies of the clarification of "book the ferry" (event 4); its
    // capture still reads, and names it.
    const std::string item = SpoilBothCopies(File("events.db"), 4);
    const std::string refused = fmt::format(
        "One item in {} cannot be read: \"book the ferry\". Nothing is saved until you either "
        "restore events.db from a backup (close Tarnwick, put the file back, start Tarnwick "
        "again) or go on without this item.",
        File("events.db"));
    {
      auto core = Open();
      ASSERT_NE(core, nullptr);
      TARNWICK_ASSERT_OK(core->Unlock(Password("pw")));  // its index build reads every item
      EXPECT_TRUE(core->HealWaiting());
      TARNWICK_ASSERT_OK(core->HealEventStore());
      EXPECT_FALSE(core->HealWaiting());
      auto refusal = core->health().Refusal();
      ASSERT_TRUE(refusal);
      EXPECT_EQ(refusal->Message(), refused);
      const auto notices = core->health().TakeNotices();
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_EQ(notices[0].kind, DataHealth::Notice::Kind::kUnreadableItems);
      EXPECT_EQ(notices[0].text, refused);
      Status captured = Capture(*core, "not stored");
      ASSERT_FALSE(captured);
      EXPECT_EQ(captured.error().Message(), refused);
      // The item leaves the views and the search; the rest stays.
      auto views = Views(*core);
      EXPECT_NE(views, before);
      for (const auto& [bucket, records] : views) {
        for (const std::string& r : records) EXPECT_THAT(r, ::testing::Not(HasSubstr(item)));
      }
      auto found = core->model().FindSearchItems("ferry OR shed");
      ASSERT_TRUE(found) << found.error().Message();
      ASSERT_EQ(found->size(), 1u);
      EXPECT_EQ((*found)[0].Outcome, "sketch the shed");
      TARNWICK_ASSERT_OK(core->Close());
    }
    {
      // The next start refuses at once, before anything reads the item,
      // and says so again.
      auto core = Core::Open(
          {.directory = dir_->path(), .argon2 = kCheapKeys, .rebuild_search_on_unlock = false});
      ASSERT_TRUE(core);
      TARNWICK_ASSERT_OK((*core)->Unlock(Password("pw")));
      auto refusal = (*core)->health().Refusal();
      ASSERT_TRUE(refusal);
      EXPECT_EQ(refusal->Message(), refused);
      EXPECT_EQ((*core)->health().TakeNotices().size(), 1u);
      Status captured = Capture(**core, "not stored");
      ASSERT_FALSE(captured);
      TARNWICK_ASSERT_OK((*core)->Close());
    }
    restore.restore(backup, File("events.db"));
    auto core = Open();
    ASSERT_NE(core, nullptr);
    TARNWICK_ASSERT_OK(core->Unlock(Password("pw")));
    EXPECT_FALSE(core->health().Refusal());
    EXPECT_EQ(Views(*core), before);
    TARNWICK_ASSERT_OK(Capture(*core, "stored again"));
  }
}

// The user chooses to go on without the items that cannot be read: a fresh
// events.db holds every other event, the damaged file is kept aside as it
// was, saves go on, and the views are what a rebuild gives; the choice
// holds at the next start.
TEST_F(DataFilesTest, GoingOnWithoutUnreadableItemsKeepsEverythingElse) {
  const auto before = Fill();
  ASSERT_FALSE(before.empty());
  const std::string item = SpoilBothCopies(File("events.db"), 4);
  auto core = Open();
  ASSERT_NE(core, nullptr);
  TARNWICK_ASSERT_OK(core->Unlock(Password("pw")));
  TARNWICK_ASSERT_OK(core->HealEventStore());
  ASSERT_TRUE(core->health().Refusal());
  const std::string damaged = ReadFile(File("events.db"));
  (void)core->health().TakeNotices();
  TARNWICK_ASSERT_OK(core->GoOnWithoutUnreadable());
  EXPECT_FALSE(core->health().Refusal());
  const auto notices = core->health().TakeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kind, DataHealth::Notice::Kind::kInformation);
  EXPECT_THAT(notices[0].text, StartsWith("Tarnwick goes on without the item that could not be "
                                          "read, and saves again. The damaged file is kept as "));
  const auto aside = Aside("events.db");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(ReadFile(aside[0]), damaged);
  TARNWICK_ASSERT_OK(Capture(*core, "after going on"));
  const auto views = Views(*core);
  TARNWICK_ASSERT_OK(core->Close());

  // What a rebuild gives, and the same at the next start.
  Lose("models.db", Loss::kDeleted);
  core = Open();
  ASSERT_NE(core, nullptr);
  TARNWICK_ASSERT_OK(core->Unlock(Password("pw")));
  EXPECT_EQ(Views(*core), views);
  EXPECT_FALSE(core->health().Refusal());
  for (const auto& [bucket, records] : views) {
    for (const std::string& r : records) EXPECT_THAT(r, ::testing::Not(HasSubstr(item)));
  }
  // A whole scrub finds nothing more.
  (void)core->Scrub();
  EXPECT_FALSE(core->health().Refusal());
  EXPECT_FALSE(core->HealWaiting());
  EXPECT_EQ(core->GoOnWithoutUnreadable().error().Message(),
            "every item can be read: there is nothing to go on without");
}

// The command log and the sync settings are started again when damaged; the
// damaged file is kept beside the new one.
TEST_F(DataFilesTest, ADamagedCommandLogOrSettingsFileIsSetAsideAndStartedAgain) {
  struct Case {
    const char* file;
    FileDamage damage;
    const char* holds;
  };
  const Case cases[] = {
      {"commands.db", FileDamage::kGarbage, "the log of past commands"},
      {"commands.db", FileDamage::kFolder, "the log of past commands"},
      {"commands.db", FileDamage::kZeroedPage, "the log of past commands"},
      {"commands.db", FileDamage::kBadRecord, "the log of past commands"},
      {"settings.db", FileDamage::kGarbage, "the sync settings"},
      {"settings.db", FileDamage::kFolder, "the sync settings"},
      {"settings.db", FileDamage::kZeroedPage, "the sync settings"},
      {"commands.db", FileDamage::kNewestMeta, "the log of past commands"},
      {"settings.db", FileDamage::kNewestMeta, "the sync settings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ", " + Name(c.damage));
    NewFolder();
    const auto before = Fill();
    ASSERT_FALSE(before.empty());
    const std::string damaged =
        Spoil(c.file, c.damage, c.damage == FileDamage::kBadRecord ? "Commands" : "");

    auto core = Open();
    ASSERT_NE(core, nullptr);
    TARNWICK_ASSERT_OK(core->Unlock(Password("pw")));
    if (Aside(c.file).empty()) {
      // A file that opens is found by the scrub after the unlock.
      (void)core->Scrub();
      EXPECT_TRUE(core->DamageWaiting());
      core->SetAsideDamagedFiles();
    }
    const auto aside = Aside(c.file);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(Holds(aside[0]) == damaged);
    const auto notices = core->health().TakeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, DataHealth::Notice::Kind::kInformation);
    EXPECT_THAT(notices[0].text,
                StartsWith(fmt::format("The file {} ({}) was damaged: ", c.file, c.holds)));
    EXPECT_THAT(notices[0].text, HasSubstr("The damaged file is kept as " + aside[0] + "."));
    EXPECT_EQ(Views(*core), before);
    TARNWICK_ASSERT_OK(Capture(*core, "after the damage"));
    TARNWICK_ASSERT_OK(core->sync_preferences().SetServer("again.example"));
    EXPECT_EQ(core->commands().PendingCount(), 0u);
    TARNWICK_ASSERT_OK(core->Close());
    core = Open();
    ASSERT_NE(core, nullptr);
    TARNWICK_ASSERT_OK(core->Unlock(Password("pw")));
    EXPECT_EQ(Aside(c.file).size(), 1u);
    EXPECT_TRUE(core->health().TakeNotices().empty());
    EXPECT_EQ(core->sync_preferences().Server(), "again.example");
  }
}

// models.db, commands.db or settings.db a link to a file outside the data
// folder that is no data file (a file of the user's): the link is set aside
// in the folder and a new file started there; the file outside is neither
// renamed nor written, and nothing else appears beside it.
TEST_F(DataFilesTest, ALinkOutOfTheFolderToAFileOfTheUsersIsSetAsideItself) {
  for (const char* file : {"models.db", "commands.db", "settings.db"}) {
    SCOPED_TRACE(file);
    NewFolder();
    const auto before = Fill();
    ASSERT_FALSE(before.empty());
    TempDir outside;
    const std::string theirs = outside.File("letter.txt");
    const std::string words = "Dear all, a letter that is no data file.\n";
    std::ofstream(theirs, std::ios::binary) << words;
    fs::remove(File(file));
    fs::create_symlink(theirs, File(file));

    auto core = Open();
    ASSERT_NE(core, nullptr);
    TARNWICK_ASSERT_OK(core->Unlock(Password("pw")));
    if (Aside(file).empty()) {
      (void)core->Scrub();
      core->SetAsideDamagedFiles();
    }
    const auto aside = Aside(file);
    ASSERT_EQ(aside.size(), 1u);
    ASSERT_TRUE(fs::is_symlink(aside[0]));
    EXPECT_EQ(fs::read_symlink(aside[0]), fs::path(theirs));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(File(file))));
    EXPECT_EQ(Views(*core), before);
    TARNWICK_ASSERT_OK(Capture(*core, "after the link"));
    TARNWICK_ASSERT_OK(core->Close());
    EXPECT_EQ(ReadFile(theirs), words);
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(outside.path())) {
      beside.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(beside, std::vector<std::string>{"letter.txt"});
  }
}

// events.db is the only copy of the data: every event is kept twice, so a
// lost or foreign page, or a file whose buckets no longer read, is healed by
// writing it anew from the copies found anywhere in it: nothing is lost, the
// damaged file is kept aside and saves go on. A file with nothing left that
// opens is refused, named, and never set aside or written.
TEST_F(DataFilesTest, ADamagedEventStoreIsHealedFromTheCopiesOfItsEvents) {
  for (FileDamage damage : {FileDamage::kZeroedPage, FileDamage::kGarbage, FileDamage::kFolder}) {
    SCOPED_TRACE(Name(damage));
    NewFolder();
    const auto before = Fill();
    ASSERT_FALSE(before.empty());
    const std::string damaged = Spoil("events.db", damage);
    const bool heals = damage == FileDamage::kZeroedPage;

    auto core = Open();
    ASSERT_NE(core, nullptr);
    TARNWICK_ASSERT_OK(core->Unlock(Password("pw")));
    // A zeroed page that no read meets is found by the scrub.
    if (!core->HealWaiting()) (void)core->Scrub();
    ASSERT_TRUE(core->HealWaiting());
    Status healed = core->HealEventStore();
    EXPECT_EQ(static_cast<bool>(healed), heals) << (healed ? "" : healed.error().Message());
    const auto notices = core->health().TakeNotices();
    ASSERT_EQ(notices.size(), 1u);
    if (heals) {
      EXPECT_EQ(notices[0].kind, DataHealth::Notice::Kind::kInformation);
      EXPECT_THAT(notices[0].text, HasSubstr("has been repaired from the copies of its events: "
                                             "nothing was lost."));
      EXPECT_EQ(Views(*core), before);
      TARNWICK_ASSERT_OK(Capture(*core, "after the heal"));
      const auto aside = Aside("events.db");
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_TRUE(Holds(aside[0]) == damaged);
    } else {
      EXPECT_EQ(notices[0].kind, DataHealth::Notice::Kind::kError);
      // What is there instead of the file is named.
      const std::string not_repaired =
          "The file " + File("events.db") +
          (damage == FileDamage::kFolder ? " is a folder, not a regular file: "
                                     : " is damaged and could not be repaired: ");
      EXPECT_THAT(notices[0].text, StartsWith(not_repaired));
      Status captured = Capture(*core, "not stored");
      ASSERT_FALSE(captured);
      EXPECT_THAT(captured.error().Message(), StartsWith(not_repaired));
      EXPECT_THAT(captured.error().Message(),
                  HasSubstr("put events.db back from a backup and start Tarnwick again"));
      EXPECT_EQ(Views(*core), before);
      EXPECT_TRUE(Aside("events.db").empty());
      TARNWICK_ASSERT_OK(core->Close());
      EXPECT_TRUE(Holds(File("events.db")) == damaged);
    }
  }
}

// One spoiled copy of an event is no damage: it is read from the other copy
// and rewritten, and the program goes on as if nothing had happened, also
// when the views are rebuilt from the spoiled log.
TEST_F(DataFilesTest, ASpoiledCopyOfAnEventIsHealedFromTheOther) {
  for (const char* bucket : {"Events", "Log"}) {
    SCOPED_TRACE(bucket);
    NewFolder();
    const auto before = Fill();
    ASSERT_FALSE(before.empty());
    SpoilFirstRecord(File("events.db"), bucket);
    Lose("models.db", Loss::kDeleted);
    LogCapture log;
    auto core = Open();
    ASSERT_NE(core, nullptr);
    TARNWICK_ASSERT_OK(core->Unlock(Password("pw")));  // rebuilds the views
    EXPECT_EQ(Views(*core), before);
    (void)core->Scrub();
    EXPECT_FALSE(core->health().Refusal());
    EXPECT_FALSE(core->HealWaiting());
    EXPECT_TRUE(log.Has("healed a spoiled copy of an event of aggregate")) << log.All();
    TARNWICK_ASSERT_OK(Capture(*core, "after the heal"));
    TARNWICK_ASSERT_OK(core->Close());
  }
}

// How the data folder goes away under the running program.
enum class Move { kDeleted, kMovedAway, kSwapped, kMovedBack };

// A data folder deleted, moved or swapped for a copy while the program runs:
// nothing more is acknowledged, the error names the folder, nothing lands in
// the files that moved, and the key file of a folder put in its place is
// left alone. A folder moved back works again.
TEST_F(DataFilesTest, AFolderMovedAwayAcknowledgesNothingMore) {
  struct Case {
    const char* name;
    Move move;
  };
  const Case cases[] = {{"deleted", Move::kDeleted},
                        {"moved away", Move::kMovedAway},
                        {"swapped for a copy", Move::kSwapped},
                        {"moved away and back", Move::kMovedBack}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewFolder();
    const auto before = Fill();
    const std::string dir = dir_->path();
    const std::string away = dir + ".away";
    auto core = Open();
    ASSERT_NE(core, nullptr);
    TARNWICK_ASSERT_OK(core->Unlock(Password("pw")));
    TARNWICK_ASSERT_OK(core->CheckFilesInPlace());
    switch (c.move) {
      case Move::kDeleted:
        fs::remove_all(dir);
        break;
      case Move::kMovedAway:
      case Move::kMovedBack:
        fs::rename(dir, away);
        break;
      case Move::kSwapped:
        fs::copy(dir, dir + ".copy");
        fs::rename(dir, away);
        fs::rename(dir + ".copy", dir);
        break;
    }
    const std::string key = Holds(File("data.key"));
    Status captured = Capture(*core, "not acknowledged");
    ASSERT_FALSE(captured);
    EXPECT_THAT(captured.error().Message(),
                StartsWith("the data folder " + dir +
                           " was moved, deleted or replaced while Tarnwick ran ("));
    EXPECT_THAT(captured.error().Message(),
                HasSubstr("): nothing was saved; start Tarnwick again"));
    Status changed = core->ChangePassword(Password("pw"), Password("new"));
    ASSERT_FALSE(changed);
    if (c.move == Move::kSwapped) {
      // The copy's key file opens with the password: only the check keeps
      // it as it is.
      EXPECT_THAT(changed.error().Message(), StartsWith("the data folder " + dir + " was moved"));
    }
    EXPECT_EQ(Holds(File("data.key")), key);
    if (c.move == Move::kMovedBack) {
      fs::rename(away, dir);
      TARNWICK_ASSERT_OK(Capture(*core, "acknowledged again"));
    }
    EXPECT_EQ(core->views_database().ListJson("ClarifyItemList")->size(),
              before.at("ClarifyItemList").size() + (c.move == Move::kMovedBack ? 1 : 0));
    TARNWICK_ASSERT_OK(core->Close());
    // Nothing was stored in the files that moved.
    if (c.move == Move::kMovedAway || c.move == Move::kSwapped) {
      auto moved = Core::Open({.directory = away, .argon2 = kCheapKeys});
      ASSERT_TRUE(moved) << moved.error().Message();
      TARNWICK_ASSERT_OK((*moved)->Unlock(Password("pw")));
      EXPECT_EQ(Views(**moved), before);
      EXPECT_EQ((*moved)->events().GetAggregateIds(CallContext())->size(), 3u);
    }
    fs::remove_all(away);
    fs::create_directories(dir);
  }
}

// The newest meta page of a data file spoiled while the program has it open
// (zeroed, or one bit of its record flipped): the program keeps to what it
// committed. Saves go on under the next numbers, nothing is rolled back,
// healed or set aside, the user is told once that the file was damaged and
// nothing was lost, and the next start finds every save and nothing to look
// into.
TEST_F(DataFilesTest, AMetaPageSpoiledUnderTheOpenProgramRollsNothingBack) {
  const struct {
    const char* file;
    bool flip;  // one bit of the record, else the page zeroed
  } kCases[] = {
      {"events.db", false},
      {"events.db", true},
      {"models.db", false},
      {"commands.db", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.file) + (c.flip ? " flipped" : " zeroed"));
    NewFolder();
    const auto before = Fill();  // four events
    ASSERT_FALSE(before.empty());
    auto core = Open();
    ASSERT_NE(core, nullptr);
    TARNWICK_ASSERT_OK(core->Unlock(Password("pw")));
    (void)core->health().TakeNotices();
    TARNWICK_ASSERT_OK(Capture(*core, "before the damage"));

    const std::string path = File(c.file);
    if (c.flip) {
      const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
      const size_t at = static_cast<size_t>(testing::NewestMetaPage(path)) * page + 16 + 40;
      const std::string bytes = ReadFile(path);
      const char flipped = static_cast<char>(bytes[at] ^ 0x08);
      const int fd = ::open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, &flipped, 1, static_cast<off_t>(at)), 1);
      ::close(fd);
    } else {
      testing::ZeroNewestMeta(path);
    }

    TARNWICK_ASSERT_OK(Capture(*core, "after the damage"));
    TARNWICK_ASSERT_OK(Capture(*core, "and one more"));
    auto last = core->events().GetLastSerial(CallContext());
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, SerialText(7));
    const auto notices = core->health().TakeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, DataHealth::Notice::Kind::kInformation);
    EXPECT_EQ(notices[0].text,
              "The file " + path +
                  " was damaged while Tarnwick ran: the part that says where its newest changes "
                  "are no longer matched them. Tarnwick keeps to what it saved and writes that "
                  "part again: nothing was lost.");
    EXPECT_EQ(notices[0].words.key, "health.meta-page-mended");
    EXPECT_FALSE(core->HealWaiting());
    EXPECT_FALSE(core->DamageWaiting());
    (void)core->Scrub();
    EXPECT_TRUE(core->health().TakeNotices().empty());
    const auto views = Views(*core);
    EXPECT_EQ(views.at("ClarifyItemList").size(), before.at("ClarifyItemList").size() + 3);
    TARNWICK_ASSERT_OK(core->Close());

    core = Open();
    ASSERT_NE(core, nullptr);
    TARNWICK_ASSERT_OK(core->Unlock(Password("pw")));
    EXPECT_TRUE(core->health().TakeNotices().empty());
    EXPECT_TRUE(Aside(c.file).empty());
    EXPECT_EQ(Views(*core), views);
    TARNWICK_ASSERT_OK(Capture(*core, "the next day"));
    last = core->events().GetLastSerial(CallContext());
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, SerialText(8));
    TARNWICK_ASSERT_OK(core->Close());
  }
}

}  // namespace
}  // namespace tarnwick::app::testing
