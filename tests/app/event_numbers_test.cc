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

}  // namespace
}  // namespace tarnwick
