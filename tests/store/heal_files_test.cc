// The files of a heal of events.db: nothing at a name stands in a heal's
// way, a heal of a linked events.db replaces the file the link leads to on
// its own disk, and a heal stopped anywhere is finished or undone by the
// next start.
#include "store/heal_files.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "store/event_store.h"
#include "support/assert_ok.h"
#include "test_util.h"

namespace tarnwick::store {
namespace {

using testing::Captured;
using testing::Chacha;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RandomKeySet;
using testing::ReadFile;
using ::testing::StartsWith;
using testing::TempDir;
namespace fs = std::filesystem;

// The names in `dir` other than those in `except`, sorted.
std::vector<std::string> Names(const std::string& dir, std::vector<std::string> except = {}) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (std::find(except.begin(), except.end(), name) == except.end()) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> Starting(const std::string& dir, std::string_view prefix) {
  std::vector<std::string> out;
  for (const std::string& name : Names(dir)) {
    if (name.starts_with(prefix)) out.push_back(name);
  }
  return out;
}

// A store with a few events in the folder `dir`, closed again; returns the
// events' outcomes.
std::vector<std::string> FillStore(const std::string& dir, std::shared_ptr<crypto::KeySet> keys) {
  auto store = NewKeelEventStore(dir, nullptr);
  EXPECT_TRUE(store) << store.error().Message();
  if (!store) return {};
  (*store)->SetCipher(Chacha(keys));
  std::vector<std::string> outcomes;
  for (int i = 0; i < 30; ++i) {
    const std::string id = "item-" + std::to_string(i);
    outcomes.push_back(id + std::string(100, 'o'));
    EXPECT_TRUE((*store)->SaveEvents(CallContext(), id, {Captured(id, outcomes.back())}, -1));
  }
  EXPECT_TRUE((*store)->Close());
  return outcomes;
}

std::vector<std::string> Outcomes(KeelEventStore& store) {
  std::vector<std::string> out;
  Status s = store.ForEachStoredEvent(
      [&](std::string_view, const EventPtr& e, uint64_t, uint64_t) -> Status {
        out.push_back(e->ToJson().at("Outcome").get<std::string>());
        return Ok();
      });
  EXPECT_TRUE(s) << s.error().Message();
  return out;
}

// Things that are no heal's files, at the names a heal's files had in
// older builds and at names like those they have now: a heal writes
// beside them, and leaves them as they are.
TEST(HealFilesTest, NothingAtItsNamesStandsInAHealsWay) {
  TempDir dir;
  auto keys = RandomKeySet();
  const std::vector<std::string> outcomes = FillStore(dir.path(), keys);
  const std::string events = dir.File("events.db");
  fs::create_directory(events + ".healing");
  fs::create_directory(events + ".heal-copies");
  ASSERT_EQ(::mkfifo((events + ".healed").c_str(), 0600), 0);
  fs::create_directory(events + ".healing-1");
  fs::create_symlink(dir.File("nowhere"), events + ".heal-copies-2");
  const std::vector<std::string> before = Names(dir.path());

  auto store = NewKeelEventStore(dir.path(), nullptr);
  ASSERT_TRUE(store) << store.error().Message();
  (*store)->SetCipher(Chacha(keys));
  auto healed = (*store)->Heal({});
  ASSERT_TRUE(healed) << healed.error().Message();
  EXPECT_TRUE(healed->replaced);
  EXPECT_EQ(Outcomes(**store), outcomes);
  TARNWICK_ASSERT_OK((*store)->SaveEvents(CallContext(), "after", {Captured("after", "x")}, -1));
  // Only the damaged file kept aside is new.
  std::vector<std::string> expected = before;
  expected.push_back(fs::path(healed->aside).filename().string());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(dir.path()), expected);
  EXPECT_TRUE(fs::is_directory(events + ".healing"));
  EXPECT_TRUE(fs::is_fifo(events + ".healed"));
  EXPECT_FALSE(fs::exists(dir.File("nowhere")));
}

// events.db kept on another disk, a link in the data folder: the heal
// writes beside the file the link leads to, replaces it there and keeps
// the damaged one beside it; the link stays and leads to the healed file.
TEST(HealFilesTest, AHealOfALinkedEventStoreReplacesTheFileWhereItIs) {
  TempDir data;
  TempDir disk;
  auto keys = RandomKeySet();
  const std::vector<std::string> outcomes = FillStore(disk.path(), keys);
  const std::string target = disk.File("events.db");
  fs::create_symlink(target, data.File("events.db"));

  auto store = NewKeelEventStore(data.path(), nullptr);
  ASSERT_TRUE(store) << store.error().Message();
  (*store)->SetCipher(Chacha(keys));
  struct stat old_file {};
  ASSERT_EQ(::stat(target.c_str(), &old_file), 0);
  auto healed = (*store)->Heal({});
  ASSERT_TRUE(healed) << healed.error().Message();
  EXPECT_TRUE(healed->replaced);
  EXPECT_EQ(fs::path(healed->aside).parent_path(), fs::path(disk.path()));
  EXPECT_THAT(fs::path(healed->aside).filename().string(), StartsWith("events.db.damaged-"));
  struct stat aside {};
  ASSERT_EQ(::stat(healed->aside.c_str(), &aside), 0);
  EXPECT_EQ(aside.st_ino, old_file.st_ino);

  ASSERT_TRUE(fs::is_symlink(data.File("events.db")));
  EXPECT_EQ(fs::read_symlink(data.File("events.db")), fs::path(target));
  EXPECT_THAT(Names(data.path()), ElementsAre("events.db"));
  EXPECT_EQ(Names(disk.path()),
            (std::vector<std::string>{"events.db", fs::path(healed->aside).filename().string()}));
  EXPECT_EQ(Outcomes(**store), outcomes);
  TARNWICK_ASSERT_OK((*store)->CheckInPlace());
  TARNWICK_ASSERT_OK((*store)->SaveEvents(CallContext(), "after", {Captured("after", "x")}, -1));
  TARNWICK_ASSERT_OK((*store)->Close());
  store->reset();

  // The next start finds the healed file through the link.
  TARNWICK_ASSERT_OK(FinishStoppedHeal(data.File("events.db")));
  auto again = NewKeelEventStore(data.path(), nullptr);
  ASSERT_TRUE(again) << again.error().Message();
  (*again)->SetCipher(Chacha(keys));
  EXPECT_EQ(Outcomes(**again).size(), outcomes.size() + 1);
}

// What a heal stopped at each point leaves, and what the next start makes
// of it, with events.db in the data folder and as a link to another disk.
TEST(HealFilesTest, AStoppedHealIsFinishedOrUndoneAtTheNextStart) {
  const std::string kOld = "the old file";
  const std::string kHealed = "the healed file";
  enum class Stopped {
    kWriting,          // the fresh file not whole yet
    kNamed,            // named healed, the old file not yet touched
    kLinked,           // the old file linked under its damaged name
    kMovedAside,       // without hard links: the old file renamed aside
    kOlderBuildFresh,  // an older build's fixed name, the file in place
    kOlderBuildGone,   // an older build's fixed name, nothing in place
  };
  const struct {
    const char* name;
    Stopped stopped;
    std::string in_place;  // what events.db holds afterwards ("" for nothing)
    bool aside_kept;
  } kCases[] = {
      {"writing", Stopped::kWriting, kOld, false},
      {"named healed", Stopped::kNamed, kOld, false},
      {"between the link and the rename", Stopped::kLinked, kHealed, true},
      {"between the renames without links", Stopped::kMovedAside, kHealed, true},
      {"an older build's file beside the file", Stopped::kOlderBuildFresh, kOld, false},
      {"an older build's file and nothing in place", Stopped::kOlderBuildGone, "", false},
  };
  for (bool linked : {false, true}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(fmt::format("{}{}", c.name, linked ? ", events.db a link" : ""));
      TempDir data;
      TempDir disk;
      const std::string& folder = linked ? disk.path() : data.path();
      const std::string file = folder + "/events.db";
      if (linked) fs::create_symlink(file, data.File("events.db"));
      std::ofstream(file) << kOld;
      const std::string aside = file + ".damaged-20260101-120000";
      // Not the heal's: a folder with a heal file's name.
      fs::create_directory(file + ".healing-77");
      switch (c.stopped) {
        case Stopped::kWriting:
          std::ofstream(file + ".heal-copies-12") << "copies";
          std::ofstream(file + ".healing-12") << "half a file";
          break;
        case Stopped::kNamed:
          std::ofstream(file + ".healed-12") << kHealed;
          break;
        case Stopped::kLinked:
          std::ofstream(file + ".healed-12") << kHealed;
          ASSERT_EQ(::link(file.c_str(), aside.c_str()), 0);
          break;
        case Stopped::kMovedAside:
          std::ofstream(file + ".healed-12") << kHealed;
          fs::rename(file, aside);
          break;
        case Stopped::kOlderBuildFresh:
          std::ofstream(file + ".healing") << kHealed;
          std::ofstream(file + ".heal-copies") << "copies";
          break;
        case Stopped::kOlderBuildGone:
          std::ofstream(file + ".healing") << kHealed;
          fs::rename(file, aside);
          break;
      }
      TARNWICK_ASSERT_OK(FinishStoppedHeal(data.File("events.db")));
      EXPECT_EQ(ReadFile(file), c.in_place);
      if (linked) {
        EXPECT_TRUE(fs::is_symlink(data.File("events.db")));
      }
      // The heal's own files are gone; what is not the heal's stays.
      std::vector<std::string> left = {"events.db.healing-77"};
      if (c.stopped == Stopped::kOlderBuildGone) left.insert(left.begin(), "events.db.healing");
      EXPECT_EQ(Starting(folder, "events.db.heal"), left);
      const bool has_aside = c.stopped == Stopped::kLinked || c.stopped == Stopped::kMovedAside ||
                             c.stopped == Stopped::kOlderBuildGone;
      EXPECT_EQ(fs::exists(aside), has_aside);
      if (c.aside_kept) {
        EXPECT_EQ(ReadFile(aside), kOld);
      }
    }
  }
}

// A heal running in another program holds its folder's lock: a start
// leaves everything beside the file as it is, even with nothing in place.
TEST(HealFilesTest, AStartLeavesAHealThatRunsElsewhereAlone) {
  TempDir dir;
  const std::string file = dir.File("events.db");
  std::ofstream(file + ".healing-5") << "being written";
  std::ofstream(file + ".healed-6") << "about to be put in place";
  const std::vector<std::string> before = Names(dir.path());
  // The other program: a descriptor of its own, as flock(2) locks are
  // taken per open file.
  const int other = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  TARNWICK_ASSERT_OK(FinishStoppedHeal(file));
  EXPECT_EQ(Names(dir.path()), before);
  ::close(other);
  TARNWICK_ASSERT_OK(FinishStoppedHeal(file));
  EXPECT_THAT(Names(dir.path()), ElementsAre("events.db"));
  EXPECT_EQ(ReadFile(file), "about to be put in place");
}

// Each heal file has a name nothing else has, made as a new regular file.
TEST(HealFilesTest, EveryHealFileIsNewAndNamedApart) {
  TempDir dir;
  const std::string file = dir.File("events.db");
  auto a = MakeHealFile(file, kHealingFile);
  auto b = MakeHealFile(file, kHealingFile);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_THAT(*a, ::testing::MatchesRegex(file + "\\.healing-[0-9]+"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(*a)));
  EXPECT_EQ(fs::file_size(*a), 0u);
  auto named = NameHealed(*a, file, {});
  ASSERT_TRUE(named) << named.error().Message();
  EXPECT_EQ(*named, file + ".healed-" + a->substr(a->rfind('-') + 1));
  EXPECT_FALSE(fs::exists(*a));
  EXPECT_TRUE(fs::exists(*named));

  // A folder that cannot take files: the error names the file healed.
  auto nowhere = MakeHealFile(dir.File("gone/events.db"), kHealCopiesFile);
  ASSERT_FALSE(nowhere);
  EXPECT_THAT(nowhere.error().Message(),
              StartsWith("failed to make a temporary file beside " + dir.File("gone/events.db")));
  EXPECT_THAT(Starting(dir.path(), "gone"), IsEmpty());
}

}  // namespace
}  // namespace tarnwick::store
