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
      // Another backup, put back at rest: the count looks back through the
      // command log only as far as a command the file holds, so the two
      // gone on without, older than that, are not named again.
      const std::string later_backup = FileBytes(EventsPath());
      Run("secret\ncapture alpha nine\nquit\n");
      PutBackInPlace(EventsPath(), later_backup);
      out = Run("secret\nsearch alpha\nquit\n");
      EXPECT_NE(out.find("One change Tarnwick saved is not in " + EventsPath() +
                         ": \"alpha nine\"."),
                std::string::npos)
          << out;
    }
  }
}

// The whole folder's backup of events.db and commands.db put back together
// under the open program: the command log holds none of the earlier
// session's commands, so the numbers count what is gone and the views name
// the items they held that the file holds nothing of.
TEST_F(PutBackTest, BothFilesFromYesterdaysBackupAreNamedByTheViews) {
  Run("secret\nsecret\ncapture alpha one\ncapture alpha two\nquit\n");
  const std::string events = FileBytes(EventsPath());
  const std::string commands = FileBytes(dir_ / "commands.db");
  Run("secret\ncapture alpha three\ncapture alpha four\nquit\n");
  Session session(dir_);
  session.Send("secret\ncapture alpha five\n");
  session.WaitForCaptures(1);
  PutBackInPlace(EventsPath(), events);
  PutBackInPlace(dir_ / "commands.db", commands);
  session.Send("search alpha\nquit\n");
  std::string out = session.Finish();
  EXPECT_EQ(out.find("nothing was lost"), std::string::npos) << out;
  const std::string named = "2 changes Tarnwick saved are not in " + EventsPath() + ": ";
  out = Run("secret\nsearch alpha\nquit\n");
  const size_t at = out.find(named);
  ASSERT_NE(at, std::string::npos) << out;
  const std::string items = out.substr(at + named.size(), out.find(". ", at) - at - named.size());
  EXPECT_NE(items.find("\"alpha three\""), std::string::npos) << out;
  EXPECT_NE(items.find("\"alpha four\""), std::string::npos) << out;
  EXPECT_EQ(Found(out), (std::vector<std::string>{"alpha five", "alpha one", "alpha two"})) << out;
}

// Something that is no data file moved over events.db while Tarnwick runs:
// it is set aside, the file Tarnwick held (which only its handle still
// reached) goes back in its place, and nothing of the session is lost.
TEST_F(PutBackTest, NoDataFileMovedOverIsSetAsideAndTheHeldFileComesBack) {
  Run("secret\nsecret\ncapture alpha one\nquit\n");
  Session session(dir_);
  session.Send("secret\ncapture alpha two\n");
  session.WaitForCaptures(1);
  ASSERT_TRUE(PutBackMovedOver(EventsPath(), std::string(20000, 'Z')));
  session.Send("capture alpha three\nquit\n");
  std::string out = session.Finish();
  EXPECT_EQ(Count(out, "captured\n"), 2u) << out;
  const std::vector<std::string> aside = Beside("events.db.damaged-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(FileBytes(dir_ / aside[0]), std::string(20000, 'Z'));
  EXPECT_NE(out.find("a file that is no data file was moved over events.db (your items): it is "
                     "kept as " +
                     (dir_ / aside[0]).string() +
                     ", and the file Tarnwick had is back in its place. Nothing was lost."),
            std::string::npos)
      << out;
  EXPECT_TRUE(Beside("events.db.replaced-").empty());
  out = Run("secret\nsearch alpha\nquit\n");
  EXPECT_EQ(out.find("warning"), std::string::npos) << out;
  EXPECT_EQ(Found(out), (std::vector<std::string>{"alpha one", "alpha three", "alpha two"}));
}

// A twin of the folder (a copy kept in step by a file sync tool) that saved
// on its own has its events.db copied over the open one, with as many
// commits as this session, one more, or fewer: it is told from this
// session's own file (never taken for a damaged one), this session's saves
// are written into it under numbers the twin's events leave free, nothing is
// said lost that is not, and the lists show the twin's items with this
// folder's, as the file holds them.
TEST_F(PutBackTest, ATwinSyncedInKeepsThisSessionsSavesAndShowsItsOwn) {
  const struct {
    const char* name;
    int twin_captures;
  } kCases[] = {{"as many commits", 3}, {"one more", 4}, {"fewer", 2}};
  const fs::path twin = dir_.string() + ".twin";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::remove_all(twin);
    Run("secret\nsecret\ncapture alpha one\ncapture alpha two\nquit\n");
    fs::copy(dir_, twin, fs::copy_options::recursive);
    Session session(dir_);
    session.Send("secret\ncapture alpha three\ncapture alpha four\ncapture alpha five\n");
    session.WaitForCaptures(3);
    std::string input = "secret\n";
    for (int i = 1; i <= c.twin_captures; ++i) input += "capture beta " + std::to_string(i) + "\n";
    {
      const fs::path kept = dir_;
      dir_ = twin;
      Run(input + "quit\n");
      dir_ = kept;
    }
    PutBackInPlace(EventsPath(), FileBytes(twin / "events.db"));
    session.Send("search alpha\nquit\n");
    std::string out = session.Finish();
    EXPECT_NE(out.find("The file events.db (your items) was replaced by another file while "
                       "Tarnwick ran: it lacked 3 changes Tarnwick saved. They were written into "
                       "it: nothing was lost."),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("warning"), std::string::npos) << out;

    std::set<std::string> ids;
    std::vector<uint64_t> numbers;
    for (const auto& [number, id] : LogEntries()) {
      numbers.push_back(number);
      ids.insert(id);
    }
    const size_t all = 2 + static_cast<size_t>(c.twin_captures) + 3;
    EXPECT_EQ(ids.size(), all);
    EXPECT_EQ(numbers.size(), all);
    out = Run("secret\nsearch alpha\nsearch beta\ncapture alpha six\nquit\n");
    EXPECT_EQ(out.find("warning"), std::string::npos) << out;
    std::vector<std::string> found;
    for (size_t at = out.find("] "); at != std::string::npos; at = out.find("] ", at + 1)) {
      found.push_back(out.substr(at + 2, out.find('\n', at) - at - 2));
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected = {"alpha five", "alpha four", "alpha one", "alpha three",
                                         "alpha two"};
    for (int i = 1; i <= c.twin_captures; ++i) expected.push_back("beta " + std::to_string(i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected) << out;
    EXPECT_EQ(Count(out, "captured\n"), 1u) << out;
  }
  fs::remove_all(twin);
}

// Another folder's events.db (another password) put over the open one: it
// takes nothing of this session, saves are refused, and what this session
// had is kept where the user is told: the file Tarnwick held, written aside
// before it is let go (moved over), or this session's saves in a file of
// their own (written over in place), which the next start that finds a
// readable events.db takes back in.
TEST_F(PutBackTest, AnotherFoldersFileTakesNothingAndWhatWasSavedIsKept) {
  const struct {
    const char* name;
    bool moved_over;
  } kCases[] = {{"written over in place", false}, {"moved over", true}};
  const fs::path other = dir_.string() + ".other";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::remove_all(other);
    Run("secret\nsecret\ncapture alpha one\ncapture alpha two\nquit\n");
    const std::string ours = FileBytes(EventsPath());
    {
      const fs::path kept = dir_;
      dir_ = other;
      Run("another\nanother\ncapture gamma one\ncapture gamma two\nquit\n");
      dir_ = kept;
    }
    const std::string foreign = FileBytes(other / "events.db");
    Session session(dir_);
    session.Send("secret\ncapture alpha three\n");
    session.WaitForCaptures(1);
    if (c.moved_over) {
      ASSERT_TRUE(PutBackMovedOver(EventsPath(), foreign));
    } else {
      PutBackInPlace(EventsPath(), foreign);
    }
    session.Send("capture alpha four\nquit\n");
    std::string out = session.Finish();
    EXPECT_EQ(Count(out, "captured\n"), 1u) << out;
    EXPECT_EQ(out.find("nothing was lost"), std::string::npos) << out;
    EXPECT_NE(out.find("whose changes Tarnwick cannot read"), std::string::npos) << out;
    // Nothing of this folder went into it.
    EXPECT_EQ(FileBytes(EventsPath()), foreign);
    std::string kept;
    if (c.moved_over) {
      const std::vector<std::string> aside = Beside("events.db.replaced-");
      ASSERT_EQ(aside.size(), 1u);
      kept = (dir_ / aside[0]).string();
      EXPECT_NE(out.find("The file Tarnwick had is kept as " + kept), std::string::npos) << out;
      // The way out the words give: that file put back.
      ASSERT_EQ(::rename(kept.c_str(), EventsPath().c_str()), 0);
    } else {
      const std::vector<std::string> aside = Beside("events.db.saved-");
      ASSERT_EQ(aside.size(), 1u);
      kept = (dir_ / aside[0]).string();
      EXPECT_NE(out.find("The change Tarnwick saved while it ran is kept in " + kept),
                std::string::npos)
          << out;
      // The way out the words give: events.db put back from a backup; the
      // change kept apart goes back in at the next start.
      PutBackInPlace(EventsPath(), ours);
    }
    out = Run("secret\nsearch alpha\ncapture alpha four\nquit\n");
    EXPECT_EQ(out.find("warning"), std::string::npos) << out;
    EXPECT_EQ(Found(out), (std::vector<std::string>{"alpha one", "alpha three", "alpha two"}))
        << out;
    EXPECT_EQ(Count(out, "captured\n"), 1u) << out;
    EXPECT_TRUE(Beside("events.db.saved-").empty());
    EXPECT_EQ(LogEntries().size(), 4u);
  }
  fs::remove_all(other);
}

// commands.db put back from before an earlier session, under the open
// program (in place, moved over) and while Tarnwick is closed: this
// session's commands go back in, the earlier ones are told as not in it
// (never "nothing was lost"), the log goes on, and no number a run used is
// drawn again.
TEST_F(PutBackTest, AnOlderCommandLogIsCountedAndItsNumbersAreNotDrawnAgain) {
  // The log's numbers of the closed commands.db.
  auto logged = [&] {
    std::vector<uint64_t> out;
    auto db = keeldb::Open((dir_ / "commands.db").string(), 0600);
    EXPECT_TRUE(db) << db.error().Message();
    if (!db) return out;
    (void)(*db)->View([&](keeldb::Tx& tx) -> Status {
      return tx.Bucket("Log")->ForEach([&](std::string_view key, std::string_view) {
        if (key.size() == 11) out.push_back(*Base64ToUint64(key));
        return Ok();
      });
    });
    return out;
  };
  const struct {
    const char* name;
    int how;  // 0: in place, 1: moved over, 2: while closed
  } kCases[] = {{"in place", 0}, {"moved over", 1}, {"while closed", 2}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    const fs::path path = dir_ / "commands.db";
    Run("secret\nsecret\ncapture alpha one\ncapture alpha two\nquit\n");
    const std::string backup = FileBytes(path);
    Run("secret\ncapture alpha three\ncapture alpha four\nquit\n");
    std::string out;
    if (c.how == 2) {
      PutBackInPlace(path, backup);
      out = Run("secret\ncapture alpha five\nquit\n");
      EXPECT_NE(out.find("holds fewer commands than Tarnwick logged: up to 2 of them are not in "
                         "it"),
                std::string::npos)
          << out;
      EXPECT_EQ(logged(), (std::vector<uint64_t>{1, 2, 5}));
    } else {
      Session session(dir_);
      session.Send("secret\ncapture alpha five\n");
      session.WaitForCaptures(1);
      if (c.how == 1) {
        ASSERT_TRUE(PutBackMovedOver(path, backup));
      } else {
        PutBackInPlace(path, backup);
      }
      session.Send("capture alpha six\nquit\n");
      out = session.Finish();
      EXPECT_EQ(Count(out, "captured\n"), 2u) << out;
      EXPECT_NE(out.find("up to 2 of them are not in it"), std::string::npos) << out;
      EXPECT_EQ(logged(), (std::vector<uint64_t>{1, 2, 5, 6}));
    }
    EXPECT_EQ(out.find("nothing was lost"), std::string::npos) << out;
    // Told until a command goes on from it.
    out = Run("secret\nsearch alpha\nquit\n");
    EXPECT_EQ(out.find("warning"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace tarnwick
