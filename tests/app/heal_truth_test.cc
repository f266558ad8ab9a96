// What the user is told after a heal of events.db: "nothing was lost" only
// where every change was kept, changes that are gone named (or said to be
// uncountable), a refusal that only the user's choice or a file put back
// lifts, and a full disk told as a full disk with the room the heal needs.
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

constexpr size_t kHealPage = 4096;

class HealTruthTest : public ::testing::Test {
 protected:
  std::string File(std::string_view name) const { return dir_->File(name); }

  std::unique_ptr<Core> Open() {
    auto core =
        Core::Open({.directory = dir_->path(), .argon2 = kCheapKeys, .opener = disk_.Opener()});
    EXPECT_TRUE(core) << core.error().Message();
    if (!core) return nullptr;
    const bool has_key = (*core)->ProbeKeyFile().value_or(false);
    Status s = has_key ? (*core)->Unlock(crypto::AsBytes("pw"))
                       : (*core)->CreatePassword(crypto::AsBytes("pw"));
    EXPECT_TRUE(s) << s.error().Message();
    return std::move(*core);
  }

  static Status Capture(Core& core, const std::string& outcome) {
    CaptureItem c{NewBaseCommand()};
    c.Id = NewId(), c.Outcome = outcome;
    c.CapturedAt = Time::FromUnix(1741000000, 0, Zone::Utc());
    return core.bus().Send(CallContext(), c);
  }

  // `items` captured items in a new folder, closed again.
  void Fill(int items) {
    auto core = Open();
    ASSERT_NE(core, nullptr);
    for (int i = 0; i < items; ++i) {
      TARNWICK_ASSERT_OK(Capture(*core, fmt::format("item {} {}", i, std::string(200, 'o'))));
    }
    TARNWICK_ASSERT_OK(core->Close());
  }

  // The bytes of events.db that hold pages (the file grows ahead of them).
  size_t Used() const {
    const std::string bytes = ReadFile(File("events.db"));
    size_t pages = bytes.size() / kHealPage;
    while (pages > 0 &&
           bytes.find_first_not_of('\0', (pages - 1) * kHealPage) == std::string::npos) {
      --pages;
    }
    return pages * kHealPage;
  }

  void Cut(size_t size) { fs::resize_file(File("events.db"), size); }

  void ZeroPages(size_t first, size_t count) {
    const std::string zeros(count * kHealPage, '\0');
    const int fd = ::open(File("events.db").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, zeros.data(), zeros.size(), static_cast<off_t>(first * kHealPage)),
              static_cast<ssize_t>(zeros.size()));
    ::close(fd);
  }

  static std::string Texts(const std::vector<DataHealth::Notice>& notices) {
    std::string out;
    for (const DataHealth::Notice& n : notices) out += n.text + "\n";
    return out;
  }

  std::unique_ptr<TempDir> dir_ = std::make_unique<TempDir>();
  FaultyDisk disk_;
};

// The file cut short: the changes in the pages cut off are gone. The user is
// told so (and that the newest cannot be counted when nothing tells how
// many there were), never that nothing was lost; saves stay refused through
// a scrub and a restart, until the user goes on without them.
TEST_F(HealTruthTest, ACutTailIsToldAndStaysRefusedUntilTheUserGoesOn) {
  Fill(150);
  Cut(Used() / 10 * 7 / kHealPage * kHealPage);
  auto core = Open();
  ASSERT_NE(core, nullptr);
  ASSERT_TRUE(core->HealWaiting());
  TARNWICK_ASSERT_OK(core->HealEventStore());
  auto notices = core->health().TakeNotices();
  const std::string told = Texts(notices);
  EXPECT_THAT(told, Not(HasSubstr("nothing was lost")));
  EXPECT_THAT(told, HasSubstr("cannot be read"));
  // The count of what is gone is right, or it is said that it cannot be
  // counted.
  uint64_t kept = 0;
  TARNWICK_ASSERT_OK(core->events().ForEachStoredEvent(
      [&](std::string_view, const EventPtr&, uint64_t, uint64_t) -> Status {
        ++kept;
        return Ok();
      },
      1000, [](std::string_view, uint64_t, const Error&) {}));
  ASSERT_LT(kept, 150u);
  if (told.find("cannot be counted") == std::string::npos) {
    EXPECT_THAT(told, HasSubstr(fmt::format("{} changes whose item cannot be told", 150 - kept)));
  }
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back().kind, DataHealth::Notice::Kind::kUnreadableItems);
  EXPECT_FALSE(Capture(*core, "refused"));

  // A pass of the scrub cannot meet what is gone: it lifts nothing.
  (void)core->Scrub();
  EXPECT_FALSE(Capture(*core, "still refused"));
  TARNWICK_ASSERT_OK(core->Close());
  core = Open();
  ASSERT_NE(core, nullptr);
  EXPECT_THAT(Texts(core->health().TakeNotices()), HasSubstr("cannot be read"));
  EXPECT_FALSE(Capture(*core, "refused after a restart"));

  // Healed again (its meta pages lost this time): what the first heal found
  // gone is no more in the file, and still not "nothing was lost".
  TARNWICK_ASSERT_OK(core->Close());
  ZeroPages(0, 2);
  core = Open();
  ASSERT_NE(core, nullptr);
  ASSERT_TRUE(core->HealWaiting());
  TARNWICK_ASSERT_OK(core->HealEventStore());
  EXPECT_THAT(Texts(core->health().TakeNotices()), Not(HasSubstr("nothing was lost")));
  EXPECT_FALSE(Capture(*core, "refused after a second heal"));

  TARNWICK_ASSERT_OK(core->GoOnWithoutUnreadable());
  EXPECT_THAT(Texts(core->health().TakeNotices()),
              HasSubstr("Tarnwick goes on without the changes that could not be read, and saves "
                        "again."));
  TARNWICK_ASSERT_OK(Capture(*core, "saved again"));
  TARNWICK_ASSERT_OK(core->Close());
  core = Open();
  ASSERT_NE(core, nullptr);
  EXPECT_TRUE(core->health().TakeNotices().empty());
  TARNWICK_ASSERT_OK(Capture(*core, "saved after a restart"));
}

// A file put back that holds the changes lost lifts the refusal at the next
// start.
TEST_F(HealTruthTest, AFilePutBackThatHoldsTheLostChangesLiftsTheRefusal) {
  Fill(150);
  const std::string sound = ReadFile(File("events.db"));
  Cut(Used() / 10 * 7 / kHealPage * kHealPage);
  auto core = Open();
  ASSERT_NE(core, nullptr);
  TARNWICK_ASSERT_OK(core->HealEventStore());
  EXPECT_FALSE(Capture(*core, "refused"));
  TARNWICK_ASSERT_OK(core->Close());
  std::ofstream(File("events.db"), std::ios::binary | std::ios::trunc) << sound;
  core = Open();
  ASSERT_NE(core, nullptr);
  EXPECT_THAT(Texts(core->health().TakeNotices()), HasSubstr("reads again"));
  TARNWICK_ASSERT_OK(Capture(*core, "saved again"));
}

// Both meta pages lost, or the root page (which holds the buckets, not the
// events): every change is still found in the pages and kept, and that is
// what the user is told; saves go on, under numbers after the kept ones.
TEST_F(HealTruthTest, NothingWasLostIsToldWhereEveryChangeIsKept) {
  const struct {
    const char* name;
    int items;
    std::function<void()> damage;
  } kCases[] = {
      {"both meta pages", 60, [this] { ZeroPages(0, 2); }},
      {"the root page", 80, [this] { ZeroPage(File("events.db"), RootPage(File("events.db"))); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    dir_ = std::make_unique<TempDir>();
    Fill(c.items);
    c.damage();
    auto core = Open();
    ASSERT_NE(core, nullptr);
    ASSERT_TRUE(core->HealWaiting());
    TARNWICK_ASSERT_OK(core->HealEventStore());
    const std::string told = Texts(core->health().TakeNotices());
    EXPECT_THAT(told,
                HasSubstr("has been repaired from the copies of its events: nothing was lost."));
    EXPECT_THAT(told, Not(HasSubstr("cannot be counted")));
    TARNWICK_ASSERT_OK(Capture(*core, "saved after the heal"));
    TARNWICK_ASSERT_OK(core->Close());
    // Every capture is there after a restart, the new one with them.
    core = Open();
    ASSERT_NE(core, nullptr);
    EXPECT_FALSE(core->HealWaiting());
    uint64_t kept = 0;
    TARNWICK_ASSERT_OK(core->events().ForEachStoredEvent(
        [&](std::string_view, const EventPtr&, uint64_t, uint64_t) -> Status {
          ++kept;
          return Ok();
        },
        1000, [](std::string_view, uint64_t, const Error&) {}));
    EXPECT_EQ(kept, static_cast<uint64_t>(c.items) + 1);
    TARNWICK_ASSERT_OK(core->Close());
  }
}

// A full disk while the heal writes its files: told as a full disk, with
// about the room the heal needs, and the heal goes through once there is
// room.
TEST_F(HealTruthTest, AFullDiskDuringAHealIsToldAsAFullDisk) {
  for (const char* file : {"events.db.heal-copies", "events.db.healing"}) {
    SCOPED_TRACE(file);
    dir_ = std::make_unique<TempDir>();
    Fill(60);
    ZeroPages(0, 2);
    auto core = Open();
    ASSERT_NE(core, nullptr);
    ASSERT_TRUE(core->HealWaiting());
    disk_.Fill(file);
    Status healed = core->HealEventStore();
    ASSERT_FALSE(healed);
    const auto notices = core->health().TakeNotices();
    ASSERT_EQ(notices.size(), 1u) << Texts(notices);
    EXPECT_EQ(notices[0].kind, DataHealth::Notice::Kind::kError);
    EXPECT_THAT(notices[0].text,
                ::testing::MatchesRegex("The disk that holds .* is full: the file .*events\\.db "
                                        "could not be repaired, and nothing is saved until it "
                                        "is\\. Free at least [0-9]+ MB on that disk; Tarnwick "
                                        "tries again at its next start\\."));
    EXPECT_THAT(notices[0].text, Not(HasSubstr("could not be read")));
    EXPECT_THAT(notices[0].text, Not(HasSubstr("No space left")));
    disk_.Free();
    TARNWICK_ASSERT_OK(core->Close());
    core = Open();
    ASSERT_NE(core, nullptr);
    ASSERT_TRUE(core->HealWaiting());
    TARNWICK_ASSERT_OK(core->HealEventStore());
    EXPECT_THAT(Texts(core->health().TakeNotices()), HasSubstr("nothing was lost."));
    TARNWICK_ASSERT_OK(core->Close());
  }
}

// A heal short of memory: told in a user's words (no error text of the
// system, no backup to restore), with nothing lost and nothing of the file
// changed; saves stay refused, and the heal goes through at the next start.
TEST_F(HealTruthTest, AHealShortOfMemoryLosesNothingAndTriesAgainAtTheNextStart) {
  for (const char* file : {"events.db.heal-copies", "events.db.healing"}) {
    SCOPED_TRACE(file);
    dir_ = std::make_unique<TempDir>();
    Fill(60);
    ZeroPages(0, 2);
    const std::string damaged = ReadFile(File("events.db"));
    auto core = Open();
    ASSERT_NE(core, nullptr);
    ASSERT_TRUE(core->HealWaiting());
    disk_.Starve(file);
    Status healed = core->HealEventStore();
    ASSERT_FALSE(healed);
    const auto notices = core->health().TakeNotices();
    ASSERT_EQ(notices.size(), 1u) << Texts(notices);
    EXPECT_EQ(notices[0].kind, DataHealth::Notice::Kind::kError);
    EXPECT_THAT(notices[0].text,
                ::testing::MatchesRegex("There was not enough memory to repair the file "
                                        ".*events\\.db: nothing of it was lost, but nothing is "
                                        "saved until it is repaired\\. Close some other "
                                        "programs; Tarnwick tries again at its next start\\."));
    const Status refused = Capture(*core, "refused");
    ASSERT_FALSE(refused);
    for (const std::string& told : {notices[0].text, refused.error().Message()}) {
      EXPECT_THAT(told, Not(HasSubstr("backup")));
      EXPECT_THAT(told, Not(HasSubstr("Cannot allocate")));
    }
    EXPECT_THAT(refused.error().Message(), HasSubstr("not enough memory"));
    disk_.Free();
    TARNWICK_ASSERT_OK(core->Close());
    // Nothing of the file was changed, and the heal left no file behind.
    EXPECT_EQ(ReadFile(File("events.db")), damaged);
    for (const auto& entry : fs::directory_iterator(dir_->path())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("events.db.")) << entry.path();
    }
    core = Open();
    ASSERT_NE(core, nullptr);
    ASSERT_TRUE(core->HealWaiting());
    TARNWICK_ASSERT_OK(core->HealEventStore());
    EXPECT_THAT(Texts(core->health().TakeNotices()), HasSubstr("nothing was lost."));
    TARNWICK_ASSERT_OK(Capture(*core, "saved after the heal"));
    TARNWICK_ASSERT_OK(core->Close());
  }
}

}  // namespace
}  // namespace tarnwick::app::testing
