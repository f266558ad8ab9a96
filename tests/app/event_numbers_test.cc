// The numbers and meta pages of events.db, end to end through the terminal
// program: a save never takes a number in use, whichever counter of the log
// was spoiled, and no read walks a spoiled counter number by number; a newest
// commit whose meta page does not read is looked for in the file and put
// back, so that every acknowledged capture is there and the user is told so
// once.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/console_folder.h"
#include "app/disk_faults.h"
#include "domain/ids.h"
#include "keeldb/keeldb.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::FileBytes;
using testing::PutBackInPlace;
using testing::PutBackMovedOver;

class EventNumbersTest : public testing::ConsoleFolderTest {};

const std::vector<std::string> kThree = {"alpha one", "alpha three", "alpha two"};
const std::vector<std::string> kFour = {"alpha four", "alpha one", "alpha three", "alpha two"};

// Whatever counter of the log is spoiled (its sequence, "LastSerial"), the
// next save takes a number above every number in use: no event's log copy is
// overwritten, every item reads, also after the views are rebuilt from the
// events, and a counter spoiled high makes no read walk to it.
TEST_F(EventNumbersTest, ASaveNeverTakesANumberInUse) {
  const struct {
    const char* name;
    std::function<Status(keeldb::Bucket* log)> spoil;
  } kCases[] = {
      {"sequence spoiled low", [](keeldb::Bucket* log) { return log->SetSequence(1); }},
      {"sequence spoiled high",
       [](keeldb::Bucket* log) { return log->SetSequence(uint64_t{1} << 40); }},
      {"LastSerial spoiled low",
       [](keeldb::Bucket* log) { return log->Put("LastSerial", SerialText(1)); }},
      {"LastSerial spoiled high",
       [](keeldb::Bucket* log) { return log->Put("LastSerial", SerialText(uint64_t{1} << 40)); }},
      {"LastSerial no number", [](keeldb::Bucket* log) { return log->Put("LastSerial", "x"); }},
      {"both spoiled low",
       [](keeldb::Bucket* log) -> Status {
         if (Status s = log->Put("LastSerial", SerialText(1)); !s) return s;
         return log->SetSequence(1);
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    CaptureThree();
    const auto before = LogEntries();
    ASSERT_EQ(before.size(), 3u);
    Edit([&](keeldb::Tx& tx) { return c.spoil(tx.Bucket("Log")); });

    std::string out = Run("secret\ncapture alpha four\nsearch alpha\nquit\n");
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
    EXPECT_EQ(Found(out), kFour) << out;
    const auto after = LogEntries();
    ASSERT_EQ(after.size(), 4u);
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i], before[i]);
    EXPECT_GT(after.back().first, before.back().first);
    std::set<std::string> ids;
    for (const auto& [number, id] : after) ids.insert(id);
    EXPECT_EQ(ids.size(), 4u);

    // The views made anew from the events hold every item.
    fs::remove(dir_ / "models.db");
    out = Run("secret\nsearch alpha\nnext\nquit\n");
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
    EXPECT_EQ(Found(out), kFour) << out;
    // A second save after the first one mended the counters.
    out = Run("secret\ncapture alpha five\nquit\n");
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
    EXPECT_EQ(LogEntries().size(), 5u);
  }
}

// "LastSerial" alone spoiled (every event still in the file) says nothing of
// how far the events go: the log's newest entry does. No start warns that
// events.db holds fewer changes than were saved, none makes the views again
// or brings them up (the log says when it does), the search finds every
// item, at this start and the one after, and a capture after it is found
// too.
TEST_F(EventNumbersTest, ASpoiledLastSerialCostsNoWarningAndNoRebuild) {
  const struct {
    const char* name;
    std::function<Status(keeldb::Bucket* log)> spoil;
  } kCases[] = {
      {"spoiled low", [](keeldb::Bucket* log) { return log->Put("LastSerial", SerialText(1)); }},
      {"spoiled high",
       [](keeldb::Bucket* log) { return log->Put("LastSerial", SerialText(uint64_t{1} << 40)); }},
      {"no number", [](keeldb::Bucket* log) { return log->Put("LastSerial", "x"); }},
      {"gone", [](keeldb::Bucket* log) { return log->Delete("LastSerial"); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    CaptureThree();
    Edit([&](keeldb::Tx& tx) { return c.spoil(tx.Bucket("Log")); });

    const struct {
      const char* input;
      const std::vector<std::string>* found;
    } kRuns[] = {
        {"secret\nsearch alpha\nquit\n", &kThree},
        {"secret\nsearch alpha\nquit\n", &kThree},
        {"secret\ncapture alpha four\nsearch alpha\nquit\n", &kFour},
        {"secret\nsearch alpha\nquit\n", &kFour},
    };
    int run = 0;
    for (const auto& r : kRuns) {
      SCOPED_TRACE(fmt::format("run {}", ++run));
      const size_t logged = LogFrom(0).size();
      const std::string out = Run(r.input);
      EXPECT_EQ(Found(out), *r.found) << out;
      EXPECT_EQ(out.find("warning:"), std::string::npos) << out;
      EXPECT_EQ(out.find("note:"), std::string::npos) << out;
      EXPECT_EQ(out.find("error"), std::string::npos) << out;
      const std::string log = LogFrom(logged);
      EXPECT_EQ(log.find("rebuilding read models"), std::string::npos) << log;
      EXPECT_EQ(log.find("bringing the views up"), std::string::npos) << log;
    }
    EXPECT_EQ(LogEntries().size(), 4u);
  }
}

// The meta page of the newest commit does not read: the file opens at the
// commit before it, the newest capture is looked for in the pages that
// commit does not use, found, and put back before anything is written; the
// user is told once that nothing was lost. A spoiled older meta page is
// written anew without a word.
TEST_F(EventNumbersTest, ANewestCommitWhoseMetaPageDoesNotReadIsPutBack) {
  const struct {
    const char* name;
    bool newest;
    std::function<void(std::string& page, const std::string& other)> spoil;
  } kCases[] = {
      {"newest zeroed", true,
       [](std::string& page, const std::string&) { page.assign(page.size(), '\0'); }},
      {"newest with one bit flipped", true,
       [](std::string& page, const std::string&) { page[16 + 48] ^= 0x01; }},
      {"newest torn by a write cut short", true,
       [](std::string& page, const std::string& other) {
         page.replace(16 + 32, 48, other.substr(16 + 32, 48));
       }},
      {"older zeroed", false,
       [](std::string& page, const std::string&) { page.assign(page.size(), '\0'); }},
  };
  const size_t page_size = 4096;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    CaptureThree();
    std::string bytes;
    {
      std::ifstream in(EventsPath(), std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const int newest = app::testing::NewestMetaPage(EventsPath());
    const int spoiled = c.newest ? newest : 1 - newest;
    std::string page = bytes.substr(spoiled * page_size, page_size);
    c.spoil(page, bytes.substr((1 - spoiled) * page_size, page_size));
    {
      std::fstream out(EventsPath(), std::ios::in | std::ios::out | std::ios::binary);
      out.seekp(static_cast<std::streamoff>(spoiled * page_size));
      out.write(page.data(), static_cast<std::streamsize>(page.size()));
    }

    std::string out = Run("secret\nsearch alpha\nquit\n");
    EXPECT_EQ(Found(out), kThree) << out;
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
    const size_t told = out.find("nothing was lost");
    EXPECT_EQ(told != std::string::npos, c.newest) << out;
    if (c.newest) {
      EXPECT_NE(out.find("put back"), std::string::npos) << out;
    }
    EXPECT_EQ(LogEntries().size(), 3u);

    // Told once; saves go on above the three.
    out = Run("secret\ncapture alpha four\nsearch alpha\nquit\n");
    EXPECT_EQ(out.find("nothing was lost"), std::string::npos) << out;
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
    EXPECT_EQ(Found(out), kFour) << out;
    EXPECT_EQ(LogEntries().size(), 4u);
    fs::remove(dir_ / "models.db");
    out = Run("secret\nsearch alpha\nquit\n");
    EXPECT_EQ(Found(out), kFour) << out;
  }
}

// The newest meta page of events.db zeroed, or one bit of its record
// flipped, while a session is open and three captures were acknowledged: the
// next captures take the next numbers, the user is told once that the file
// was damaged and nothing was lost, and every capture is there at the next
// start, with nothing more to tell.
TEST_F(EventNumbersTest, AMetaPageSpoiledUnderAnOpenSessionRollsNothingBack) {
  const struct {
    const char* name;
    bool flip;
  } kCases[] = {{"zeroed", false}, {"one bit flipped", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    Run("secret\nsecret\nquit\n");
    Session session(dir_);
    session.Send("secret\ncapture alpha one\ncapture alpha two\ncapture alpha three\n");
    session.WaitForCaptures(3);

    const std::string path = EventsPath();
    const int newest = app::testing::NewestMetaPage(path);
    if (c.flip) {
      const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
      const size_t at = static_cast<size_t>(newest) * page + 16 + 40;
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      file.seekg(static_cast<std::streamoff>(at));
      char byte = 0;
      file.read(&byte, 1);
      byte = static_cast<char>(byte ^ 0x20);
      file.seekp(static_cast<std::streamoff>(at));
      file.write(&byte, 1);
    } else {
      app::testing::ZeroNewestMeta(path);
    }
    session.Send("capture alpha four\ncapture alpha five\nquit\n");
    const std::string out = session.Finish();
    EXPECT_EQ(Count(out, "captured\n"), 5u) << out;
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
    const std::string told = "note: The file " + path + " was damaged while Tarnwick ran";
    EXPECT_NE(out.find(told), std::string::npos) << out;
    EXPECT_EQ(out.find(told), out.rfind(told)) << out;

    std::vector<uint64_t> numbers;
    std::set<std::string> ids;
    for (const auto& [number, id] : LogEntries()) {
      numbers.push_back(number);
      ids.insert(id);
    }
    EXPECT_EQ(numbers, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(ids.size(), 5u);
    const std::string next = Run("secret\nsearch alpha\nquit\n");
    EXPECT_EQ(Found(next), (std::vector<std::string>{"alpha five", "alpha four", "alpha one",
                                                     "alpha three", "alpha two"}));
    EXPECT_EQ(next.find("note:"), std::string::npos) << next;
    EXPECT_EQ(next.find("warning:"), std::string::npos) << next;
  }
}

// The free-list page of events.db zeroed while a session is open: the
// program keeps the free list it loaded at the start, so the next captures
// are saved (the list is written anew on another page), nothing is told,
// and every capture is there at the next start.
TEST_F(EventNumbersTest, AFreeListPageZeroedUnderAnOpenSessionCostsNoSave) {
  Run("secret\nsecret\nquit\n");
  Session session(dir_);
  session.Send("secret\ncapture alpha one\ncapture alpha two\ncapture alpha three\n");
  session.WaitForCaptures(3);
  {
    // The newest meta page names the free-list page after the page header
    // (16 bytes), four fields of 4 bytes and the root bucket's 16.
    const std::string path = EventsPath();
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    std::ifstream file(path, std::ios::binary);
    std::string meta(page, '\0');
    file.seekg(static_cast<std::streamoff>(app::testing::NewestMetaPage(path) * page));
    file.read(meta.data(), static_cast<std::streamsize>(page));
    uint64_t freelist = 0;
    std::memcpy(&freelist, meta.data() + 16 + 32, sizeof freelist);
    ASSERT_GT(freelist, 1u);
    app::testing::ZeroPage(path, freelist);
  }
  session.Send("capture alpha four\ncapture alpha five\nquit\n");
  const std::string out = session.Finish();
  EXPECT_EQ(Count(out, "captured\n"), 5u) << out;
  EXPECT_EQ(out.find("error"), std::string::npos) << out;
  EXPECT_EQ(out.find("note:"), std::string::npos) << out;
  EXPECT_EQ(LogEntries().size(), 5u);
  const std::string next = Run("secret\nsearch alpha\nquit\n");
  EXPECT_EQ(Found(next), (std::vector<std::string>{"alpha five", "alpha four", "alpha one",
                                                   "alpha three", "alpha two"}));
  EXPECT_EQ(next.find("note:"), std::string::npos) << next;
}

// A file put back while a session is open: two captures acknowledged, a
// copy of events.db (or commands.db) taken, two more captures, then the copy
// put back over the file in place (as cp does) or moved over its name. The
// next capture takes the next number, the user is told once which file was
// put back and that the two changes it lacked were written back, every
// capture is there under its own number, and the next start has nothing
// more to tell.
TEST_F(EventNumbersTest, AFilePutBackUnderAnOpenSessionKeepsEverySave) {
  const struct {
    const char* name;
    const char* file;
    bool moved_over;
    const char* told;
  } kCases[] = {
      {"events.db written over", "events.db", false,
       "note: The file events.db (your items) was put back from an older copy while Tarnwick "
       "ran: it lacked the last 2 changes Tarnwick saved. They were written back into it: "
       "nothing was lost."},
      {"events.db moved over", "events.db", true,
       "note: The file events.db (your items) was replaced by another file while Tarnwick ran: "
       "it lacked 2 changes Tarnwick saved. They were written into it: nothing was lost."},
      {"commands.db written over", "commands.db", false,
       "note: The file commands.db (the log of past commands) was put back from an older copy "
       "while Tarnwick ran: it lacked the last 2 changes Tarnwick saved. They were written back "
       "into it: nothing was lost."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    Run("secret\nsecret\nquit\n");
    Session session(dir_);
    session.Send("secret\ncapture alpha one\ncapture alpha two\n");
    session.WaitForCaptures(2);
    const std::string path = (dir_ / c.file).string();
    std::string older;
    {
      std::ifstream file(path, std::ios::binary);
      older.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    session.Send("capture alpha three\ncapture alpha four\n");
    session.WaitForCaptures(4);
    if (c.moved_over) {
      const std::string copy = path + ".copy";
      std::ofstream(copy, std::ios::binary | std::ios::trunc) << older;
      ASSERT_EQ(::rename(copy.c_str(), path.c_str()), 0);
    } else {
      // As cp does: the same file, emptied and written again.
      std::ofstream(path, std::ios::binary | std::ios::trunc) << older;
    }
    session.Send("capture alpha five\nquit\n");
    const std::string out = session.Finish();
    EXPECT_EQ(Count(out, "captured\n"), 5u) << out;
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
    EXPECT_NE(out.find(c.told), std::string::npos) << out;
    EXPECT_EQ(out.find("note:"), out.rfind("note:")) << out;

    std::vector<uint64_t> numbers;
    std::set<std::string> ids;
    for (const auto& [number, id] : LogEntries()) {
      numbers.push_back(number);
      ids.insert(id);
    }
    EXPECT_EQ(numbers, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(ids.size(), 5u);
    if (std::string(c.file) == "commands.db") {
      // Every command logged once, each under its own number.
      auto db = keeldb::Open(path, 0600);
      ASSERT_TRUE(db) << db.error().Message();
      std::vector<uint64_t> logged;
      std::set<std::string> commands;
      ASSERT_TRUE((*db)->View([&](keeldb::Tx& tx) -> Status {
        if (Status s = tx.Bucket("Log")->ForEach([&](std::string_view key, std::string_view id) {
              if (key.size() == 11) {
                logged.push_back(*Base64ToUint64(key));
                commands.insert(std::string(id));
              }
              return Ok();
            });
            !s) {
          return s;
        }
        return tx.Bucket("Commands")->ForEach([&](std::string_view key, std::string_view) {
          EXPECT_TRUE(commands.contains(std::string(key))) << key;
          return Ok();
        });
      }));
      EXPECT_EQ(logged, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
      EXPECT_EQ(commands.size(), 5u);
    }
    const std::string next = Run("secret\nsearch alpha\nquit\n");
    EXPECT_EQ(Found(next), (std::vector<std::string>{"alpha five", "alpha four", "alpha one",
                                                     "alpha three", "alpha two"}));
    EXPECT_EQ(next.find("note:"), std::string::npos) << next;
    EXPECT_EQ(next.find("warning:"), std::string::npos) << next;
    EXPECT_EQ(next.find("error"), std::string::npos) << next;
  }
}

// events.db put back from an older copy while Tarnwick was closed: the views
// hold events it lacks. The start counts them against the views and the
// command log and names them with their items; the views are made again from
// what the file holds; saves wait for the user's choice, told at every
// start; going on without them keeps their numbers taken, so that the next
// save takes a number above every one the views held and no number names
// two events.
TEST_F(EventNumbersTest, AnOlderEventsFileAtTheStartIsToldAndNoNumberIsTakenTwice) {
  Run("secret\nsecret\ncapture alpha one\ncapture alpha two\nquit\n");
  const std::string older = FileBytes(EventsPath());
  Run("secret\ncapture alpha three\ncapture alpha four\nquit\n");
  const auto before = LogEntries();
  ASSERT_EQ(before.size(), 4u);
  PutBackInPlace(EventsPath(), older);

  const std::string named = "2 changes Tarnwick saved are not in " + EventsPath() +
                            ": \"alpha three\", \"alpha four\".";
  std::string out = Run("secret\ncapture alpha five\nsearch alpha\nquit\n");
  EXPECT_NE(out.find("warning: " + named), std::string::npos) << out;
  EXPECT_NE(out.find("error: " + named), std::string::npos) << out;
  EXPECT_EQ(Found(out), (std::vector<std::string>{"alpha one", "alpha two"})) << out;
  // Told at every start until the user chooses.
  out = Run("secret\nsearch alpha\nquit\n");
  EXPECT_NE(out.find("warning: " + named), std::string::npos) << out;
  out = Run("secret\ndrop-unreadable\nyes\nyes\ncapture alpha five\nsearch alpha\nquit\n");
  EXPECT_EQ(Found(out), (std::vector<std::string>{"alpha five", "alpha one", "alpha two"})) << out;
  const auto after = LogEntries();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(after[2].first, 5u);
  out = Run("secret\nsearch alpha\nquit\n");
  EXPECT_EQ(out.find("warning"), std::string::npos) << out;
  EXPECT_EQ(Found(out), (std::vector<std::string>{"alpha five", "alpha one", "alpha two"}));
}

}  // namespace
}  // namespace tarnwick
