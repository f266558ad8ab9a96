// A copy of events.db or commands.db put back under the program, or found
// older at a start: every change Tarnwick saved is counted against every
// witness (this run's saves, the views, the command log), written back,
// kept, or named; the words say "nothing was lost" only where the count
// shows it, the screens equal the stored events, and no number a witness
// names is drawn again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/console_folder.h"
#include "domain/ids.h"
#include "keeldb/keeldb.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::FileBytes;
using testing::PutBackInPlace;
using testing::PutBackMovedOver;

class PutBackTest : public testing::ConsoleFolderTest {
 protected:
  // The numbers the closed events.db keeps as dropped.
  std::set<uint64_t> Dropped() {
    std::set<uint64_t> out;
    auto db = keeldb::Open(EventsPath(), 0600);
    EXPECT_TRUE(db) << db.error().Message();
    if (!db) return out;
    (void)(*db)->View([&](keeldb::Tx& tx) -> Status {
      keeldb::Bucket* dropped = tx.Bucket("Dropped");
      if (dropped == nullptr) return Ok();
      return dropped->ForEach([&](std::string_view key, std::string_view) {
        out.insert(*Base64ToUint64(key));
        return Ok();
      });
    });
    return out;
  }
  // The files beside the data files whose names start with `prefix`.
  std::vector<std::string> Beside(std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(prefix)) out.push_back(name);
    }
    return out;
  }
};

const std::vector<std::string> kSeven = {"alpha five",  "alpha four", "alpha one", "alpha seven",
                                         "alpha six",   "alpha three", "alpha two"};
const std::vector<std::string> kFiveLeft = {"alpha five", "alpha one", "alpha seven", "alpha six",
                                            "alpha two"};

// Yesterday's backup put back under the open program: a copy of events.db
// from before an earlier session (which saved "three" and "four"), put back
// while this session has saved "five" to "seven". This session's saves go
// back into it; the earlier two are named as gone with their items, not
// "nothing was lost"; saves wait for the user's choice, at every start
// until it is made; the lists show what the file holds. Both ways out: a
// copy that holds them put back (the lists show them again), or going on
// without them (their numbers stay taken).
TEST_F(PutBackTest, YesterdaysBackupUnderTheOpenProgramNamesWhatItLacks) {
  const struct {
    const char* name;
    bool moved_over;
    bool newer_copy;  // the way out: a newer copy put back, or going on without
  } kCases[] = {
      {"in place, a newer copy put back", false, true},
      {"in place, going on without them", false, false},
      {"moved over, its kept file put back", true, true},
      {"moved over, going on without them", true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    Run("secret\nsecret\ncapture alpha one\ncapture alpha two\nquit\n");
    const std::string backup = FileBytes(EventsPath());
    Run("secret\ncapture alpha three\ncapture alpha four\nquit\n");

    Session session(dir_);
    session.Send("secret\ncapture alpha five\ncapture alpha six\ncapture alpha seven\n");
    session.WaitForCaptures(3);
    const std::string newer = FileBytes(EventsPath());
    if (c.moved_over) {
      ASSERT_TRUE(PutBackMovedOver(EventsPath(), backup));
    } else {
      PutBackInPlace(EventsPath(), backup);
    }
    session.Send("search alpha\ncapture alpha eight\nquit\n");
    std::string out = session.Finish();
    EXPECT_NE(out.find(c.moved_over
                           ? "was replaced by another file while Tarnwick ran: it lacked 3 changes "
                             "Tarnwick saved while it ran, and they were written into it."
                           : "was put back from an older copy while Tarnwick ran: it lacked the "
                             "last 3 changes Tarnwick saved while it ran, and they were written "
                             "back into it."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("2 changes Tarnwick saved are not in " + EventsPath() +
                       ": \"alpha three\", \"alpha four\"."),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("nothing was lost"), std::string::npos) << out;
    EXPECT_NE(out.find("error: 2 changes Tarnwick saved are not in"), std::string::npos) << out;
    EXPECT_EQ(Count(out, "captured\n"), 3u) << out;
    const std::vector<std::string> kept = c.moved_over ? Beside("events.db.replaced-")
                                                       : std::vector<std::string>{};
    if (c.moved_over) {
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_NE(out.find("The file Tarnwick had open is kept as " + (dir_ / kept[0]).string()),
                std::string::npos)
          << out;
    }
    std::vector<uint64_t> numbers;
    for (const auto& [number, id] : LogEntries()) numbers.push_back(number);
    EXPECT_EQ(numbers, (std::vector<uint64_t>{1, 2, 5, 6, 7}));

    // Told again at the next start; still refused; the lists as the file.
    out = Run("secret\nsearch alpha\ncapture alpha eight\nquit\n");
    EXPECT_NE(out.find("2 changes Tarnwick saved are not in"), std::string::npos) << out;
    EXPECT_EQ(Found(out), kFiveLeft) << out;
    EXPECT_EQ(Count(out, "captured\n"), 0u) << out;

    if (c.newer_copy) {
      // A copy that holds them: the file this session had.
      PutBackInPlace(EventsPath(), c.moved_over ? FileBytes(dir_ / kept[0]) : newer);
      out = Run("secret\nsearch alpha\ncapture alpha eight\nsearch alpha\nquit\n");
      EXPECT_EQ(out.find("are not in"), std::string::npos) << out;
      EXPECT_EQ(Count(out, "captured\n"), 1u) << out;
      std::vector<std::string> all = kSeven;
      all.push_back("alpha eight");
      std::sort(all.begin(), all.end());
      const std::string second = out.substr(out.rfind("captured\n"));
      EXPECT_EQ(Found(second), all) << out;
      EXPECT_EQ(LogEntries().back().first, 8u);
    } else {
      out = Run("secret\ndrop-unreadable\nyes\nyes\ncapture alpha eight\nsearch alpha\nquit\n");
      EXPECT_NE(out.find("Tarnwick goes on without the 2 changes that are not in events.db"),
                std::string::npos)
          << out;
      EXPECT_EQ(Count(out, "captured\n"), 1u) << out;
      std::vector<std::string> left = kFiveLeft;
      left.push_back("alpha eight");
      std::sort(left.begin(), left.end());
      EXPECT_EQ(Found(out), left) << out;
      // The gone numbers stay taken: the next save drew above them.
      numbers.clear();
      for (const auto& [number, id] : LogEntries()) numbers.push_back(number);
      EXPECT_EQ(numbers, (std::vector<uint64_t>{1, 2, 5, 6, 7, 8}));
      EXPECT_EQ(Dropped(), (std::set<uint64_t>{3, 4}));
      out = Run("secret\nsearch alpha\nquit\n");
      EXPECT_EQ(out.find("warning"), std::string::npos) << out;
    }
  }
}

}  // namespace
}  // namespace tarnwick
