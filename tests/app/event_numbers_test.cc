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

#include "app/disk_faults.h"
#include "domain/ids.h"
#include "keeldb/keeldb.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

class EventNumbersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tarnwick-numbers-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the terminal program on the folder with `input`; what it printed.
  std::string Run(const std::string& input) {
    const std::string in_path = dir_.string() + ".in";
    std::ofstream(in_path) << input;
    const std::string command = std::string(TARNWICK_CONSOLE) + " --dir " + dir_.string() + " < " +
                                in_path + " 2>>" + dir_.string() + ".log";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) out.append(buffer, n);
    const int status = ::pclose(pipe);
    fs::remove(in_path);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    return out;
  }

  // A folder with three captures, each saved and acknowledged.
  void CaptureThree() {
    const std::string out =
        Run("secret\nsecret\ncapture alpha one\ncapture alpha two\ncapture alpha three\nquit\n");
    ASSERT_EQ(out.find("error"), std::string::npos) << out;
  }

  // The outcomes a search for "alpha" lists, sorted.
  static std::vector<std::string> Found(const std::string& out) {
    std::vector<std::string> found;
    for (size_t at = out.find("] alpha "); at != std::string::npos;
         at = out.find("] alpha ", at + 1)) {
      found.push_back(out.substr(at + 2, out.find('\n', at) - at - 2));
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  std::string EventsPath() const { return (dir_ / "events.db").string(); }

  // Changes the closed events.db in one write transaction.
  void Edit(const std::function<Status(keeldb::Tx&)>& fn) {
    auto db = keeldb::Open(EventsPath(), 0600);
    ASSERT_TRUE(db) << db.error().Message();
    Status s = (*db)->Update(fn);
    ASSERT_TRUE(s) << s.error().Message();
  }

  // The log's entries of the closed events.db: number -> the event's id.
  std::vector<std::pair<uint64_t, std::string>> LogEntries() {
    std::vector<std::pair<uint64_t, std::string>> out;
    auto db = keeldb::Open(EventsPath(), 0600);
    EXPECT_TRUE(db) << db.error().Message();
    if (!db) return out;
    (void)(*db)->View([&](keeldb::Tx& tx) -> Status {
      return tx.Bucket("Log")->ForEach([&](std::string_view key, std::string_view value) {
        if (key.size() != 11) return Ok();
        const size_t at = value.find("\"Id\":\"");
        out.emplace_back(*Base64ToUint64(key), std::string(value.substr(at + 6, 22)));
        return Ok();
      });
    });
    return out;
  }

  fs::path dir_;
};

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
    const std::string out_path = dir_.string() + ".out";
    const std::string command = std::string(TARNWICK_CONSOLE) + " --dir " + dir_.string() + " > " +
                                out_path + " 2>>" + dir_.string() + ".log";
    FILE* in = ::popen(command.c_str(), "w");
    ASSERT_NE(in, nullptr);
    std::fputs("secret\ncapture alpha one\ncapture alpha two\ncapture alpha three\n", in);
    std::fflush(in);
    auto output = [&] {
      std::ifstream file(out_path);
      return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    auto captured = [&] {
      const std::string out = output();
      size_t n = 0;
      for (size_t at = out.find("captured\n"); at != std::string::npos;
           at = out.find("captured\n", at + 1)) {
        ++n;
      }
      return n;
    };
    // Waits for the three captures, however long the machine takes.
    for (int waited = 0; captured() < 3 && waited < 60000; waited += 20) ::usleep(20000);
    ASSERT_EQ(captured(), 3u) << output();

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
    std::fputs("capture alpha four\ncapture alpha five\nquit\n", in);
    EXPECT_EQ(::pclose(in), 0);
    const std::string out = output();
    fs::remove(out_path);
    size_t acknowledged = 0;
    for (size_t at = out.find("captured\n"); at != std::string::npos;
         at = out.find("captured\n", at + 1)) {
      ++acknowledged;
    }
    EXPECT_EQ(acknowledged, 5u) << out;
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

}  // namespace
}  // namespace tarnwick
