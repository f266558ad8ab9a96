// Missing and damaged data files: the core names what is missing or
// damaged, rebuilds what it can from the stored events, and never makes a
// new file over one that held data.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "app/core.h"
#include "base/error.h"
#include "domain/commands.h"
#include "domain/ids.h"
#include "support/assert_ok.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace tarnwick::app::testing {
namespace {

using tarnwick::testing::LogCapture;
using tarnwick::testing::ReadFile;
using tarnwick::testing::TempDir;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

constexpr crypto::Argon2Params kCheapKeys{.iterations = 1, .memory_kib = 64, .threads = 1};
constexpr char kKeyMissing[] = "the key file data.key is missing: restore it from a backup";

crypto::ByteView Password(std::string_view text) { return crypto::AsBytes(text); }

// How a file is lost.
enum class Loss { kDeleted, kEmptied };
constexpr Loss kLosses[] = {Loss::kDeleted, Loss::kEmptied};

const char* Name(Loss loss) { return loss == Loss::kDeleted ? "deleted" : "emptied"; }

class DataFilesTest : public ::testing::Test {
 protected:
  // Starts again on a new, empty data folder.
  void NewFolder() { dir_ = std::make_unique<TempDir>(); }

  std::string File(std::string_view name) const { return dir_->File(name); }

  Result<std::unique_ptr<Core>> TryOpen() {
    return Core::Open({.directory = dir_->path(), .argon2 = kCheapKeys});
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

  void Lose(std::string_view name, Loss loss) {
    const std::string path = File(name);
    if (loss == Loss::kDeleted) {
      ASSERT_EQ(::unlink(path.c_str()), 0) << path;
    } else {
      ASSERT_EQ(::truncate(path.c_str(), 0), 0) << path;
    }
  }

  std::unique_ptr<TempDir> dir_ = std::make_unique<TempDir>();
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
// view half-written and the views still missing, for the next try.
TEST_F(DataFilesTest, AStoppedRebuildOfMissingViewsLeavesThemForTheNextTry) {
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
      EXPECT_TRUE(log.Has("the sync settings start from their defaults")) << log.All();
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

}  // namespace
}  // namespace tarnwick::app::testing
