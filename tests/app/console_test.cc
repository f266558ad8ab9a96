// The terminal program end to end: a session on a new data directory, and a
// second one that unlocks it after a wrong password.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>
#include <regex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/disk_faults.h"
#include "base/error.h"
#include "domain/ids.h"
#include "keeldb/keeldb.h"

namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tarnwick-console-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs the program with `input` on its standard input; returns what it
  // printed on standard output and its exit code. Its log (standard error)
  // goes to `log` when given.
  // `limit`, when given, is run by the shell before the program (a ulimit).
  std::pair<std::string, int> Run(const std::string& input, std::string* log = nullptr,
                                  const std::string& limit = "") {
    auto in_path = dir_.string() + ".in";
    auto log_path = dir_.string() + ".log";
    std::ofstream(in_path) << input;
    std::string command = prefix_ + std::string(TARNWICK_CONSOLE) + " --dir " + dir_.string() +
                          " < " + in_path + " 2>" + (log != nullptr ? log_path : "/dev/null");
    if (!limit.empty()) command = "sh -c '" + limit + " && exec " + command + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    int status = ::pclose(pipe);
    std::filesystem::remove(in_path);
    if (log != nullptr) {
      std::ifstream in(log_path);
      log->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      std::filesystem::remove(log_path);
    }
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }

  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Zeroes the root page of the items' lists in the closed events.db at
  // `path` (the file itself, no link): a page in use that no command reads.
  static void ZeroListsRoot(const std::filesystem::path& path) {
    uint64_t root = 0;
    {
      auto db = tarnwick::keeldb::Open(path.string(), 0600);
      ASSERT_TRUE(db) << db.error().Message();
      ASSERT_TRUE((*db)->View([&](tarnwick::keeldb::Tx& tx) -> tarnwick::Status {
        root = tx.Bucket("Events")->Root();
        return tarnwick::Ok();
      }));
      ASSERT_TRUE((*db)->Close());
    }
    ASSERT_GT(root, 1u);
    const long page = ::sysconf(_SC_PAGESIZE);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(root) * page);
    const std::string zeros(static_cast<size_t>(page), '\0');
    file.write(zeros.data(), page);
  }

  // Runs `search thing` once a run, as a script does, until a run repairs
  // events.db (each run scrubs a slice after its answer); its output. Fails
  // the test when 20 runs did not.
  std::string SearchUntilRepaired() {
    int runs = 0;
    std::string out;
    for (; runs < 20 && out.find("Repairing events.db") == std::string::npos; ++runs) {
      out = Run("secret\nsearch thing\nquit\n").first;
    }
    EXPECT_LT(runs, 20);
    return out;
  }

  // The names in `dir` that start with `prefix`.
  static std::vector<std::string> Starting(const std::filesystem::path& dir,
                                           std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(prefix)) out.push_back(name);
    }
    return out;
  }

  std::filesystem::path dir_;
  // Put before the program on its command line (a time limit).
  std::string prefix_;
};

TEST_F(ConsoleTest, WalksAnItemFromCaptureToDone) {
  auto [out, code] =
      Run("secret\nsecret\n"
          "capture Call Alice about the offer\n"
          "clarify engage\n"
          "next\n"
          "context 1 calls\n"
          "engage\n"
          "done 1\n"
          "search alice\n"
          "done 7\n"
          "frobnicate\n"
          "quit\n");
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("clarified as engage"), std::string::npos) << out;
  EXPECT_NE(out.find("@calls (1)\n  1. Call Alice about the offer"), std::string::npos) << out;
  EXPECT_NE(out.find("done: Call Alice about the offer"), std::string::npos) << out;
  EXPECT_NE(out.find("[reflect] Call Alice about the offer"), std::string::npos) << out;
  EXPECT_NE(out.find("error: no row 7 in the last list"), std::string::npos) << out;
  EXPECT_NE(out.find("error: unknown command: frobnicate"), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::exists(dir_ / "data.key"));
}

TEST_F(ConsoleTest, WrongPasswordIsAskedAgain) {
  ASSERT_EQ(Run("secret\nsecret\ncapture Water the plants\nquit\n").second, 0);
  auto [out, code] = Run("wrong\nsecret\nsearch plants\nquit\n");
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("wrong password; try again"), std::string::npos) << out;
  // The search finds what was stored before.
  EXPECT_NE(out.find("[clarify] Water the plants"), std::string::npos) << out;
}

// The whole index is built only when a run searches a second time (the
// first search reads the items without it), and then follows the commands
// that come after.
TEST_F(ConsoleTest, TheIndexIsBuiltOnlyForASecondSearch) {
  std::string log;
  ASSERT_EQ(Run("secret\nsecret\ncapture Water the plants\ninbox\nquit\n", &log).second, 0);
  EXPECT_EQ(log.find("indexing all item events"), std::string::npos) << log;

  auto [once, once_code] = Run("secret\nsearch plants\nquit\n", &log);
  EXPECT_EQ(once_code, 0);
  EXPECT_NE(once.find("  [clarify] Water the plants\n> "), std::string::npos) << once;
  EXPECT_EQ(log.find("indexing all item events"), std::string::npos) << log;

  auto [out, code] = Run(
      "secret\nsearch plants\nsearch water\ncapture Plants for the balcony\nsearch plants\nquit\n",
      &log);
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("  [clarify] Water the plants\n> "), std::string::npos) << out;
  EXPECT_NE(out.find("[clarify] Plants for the balcony"), std::string::npos) << out;
  size_t first = log.find("indexing all item events");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("indexing all item events", first + 1), std::string::npos) << log;
}

// passwd asks for the new password twice, as creating one does, and refuses
// two that differ or are empty in the same words; the key file stays as it
// was and the old password opens the data.
TEST_F(ConsoleTest, PasswdRefusesAnEmptyOrMistypedNewPassword) {
  ASSERT_EQ(Run("secret\nsecret\ncapture Water the plants\nquit\n").second, 0);
  const std::string key = ReadFile(dir_ / "data.key");
  for (const char* typed : {"secret\n\n\n", "secret\nnew\nnwe\n"}) {
    auto [out, code] = Run(std::string("secret\npasswd\n") + typed + "quit\n");
    EXPECT_EQ(code, 0);
    EXPECT_NE(out.find("the passwords differ or are empty; try again"), std::string::npos) << out;
    EXPECT_EQ(out.find("password changed"), std::string::npos) << out;
    EXPECT_EQ(ReadFile(dir_ / "data.key"), key);
  }
  auto [out, code] = Run("secret\npasswd\nsecret\nnew\nnew\nquit\n");
  EXPECT_NE(out.find("password changed"), std::string::npos) << out;
  std::tie(out, code) = Run("secret\nnew\nsearch plants\nquit\n");
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("wrong password; try again"), std::string::npos) << out;
  EXPECT_NE(out.find("[clarify] Water the plants"), std::string::npos) << out;
}

// passwd with a wrong current password says the password is wrong, not
// what the cipher said, and changes nothing: the old password still opens.
TEST_F(ConsoleTest, PasswdWithAWrongCurrentPasswordSaysSo) {
  ASSERT_EQ(Run("secret\nsecret\ncapture Water the plants\nquit\n").second, 0);
  const std::string key = ReadFile(dir_ / "data.key");
  auto [out, code] = Run("secret\npasswd\nsecrte\nnew\nnew\nquit\n");
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("wrong password; the password is unchanged\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("error:"), std::string::npos) << out;
  EXPECT_EQ(out.find("authentication"), std::string::npos) << out;
  EXPECT_EQ(out.find("password changed"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(dir_ / "data.key"), key);
  std::tie(out, code) = Run("secret\nsearch plants\nquit\n");
  EXPECT_EQ(out.find("wrong password"), std::string::npos) << out;
  EXPECT_NE(out.find("[clarify] Water the plants"), std::string::npos) << out;
}

TEST_F(ConsoleTest, EndOfInputBeforeAPasswordFails) {
  auto [out, code] = Run("");
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data.key"));
}

// Stored control characters reach the terminal as escapes: a title-setting
// sequence, an 8-bit CSI and a byte that is not UTF-8, in every list.
TEST_F(ConsoleTest, StoredControlCharactersAreShownEscaped) {
  const std::string outcome =
      "Plan \x1b]0;pwned\x07 trip \xc2\x9b"
      "2J \xff end \u00e4";
  auto [out, code] = Run("secret\nsecret\ncapture " + outcome +
                         "\ninbox\nsearch trip\nclarify engage\nnext\ncontext 1 "
                         "\x1b[31mred\nengage\nquit\n");
  EXPECT_EQ(code, 0);
  // The store keeps text as UTF-8: the stray byte became U+FFFD.
  const std::string shown = "Plan \\e]0;pwned\\a trip \\u009b2J \ufffd end \u00e4";
  EXPECT_NE(out.find(shown + "  (captured "), std::string::npos) << out;
  EXPECT_NE(out.find("] " + shown + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("1. " + shown + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("@\\e[31mred (1)"), std::string::npos) << out;
  for (char c : {'\x1b', '\x07'}) EXPECT_EQ(out.find(c), std::string::npos) << out;
  EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos) << out;
  EXPECT_EQ(out.find('\xff'), std::string::npos) << out;
}

// A damaged models.db is set aside and rebuilt, and the log says so; a
// damaged events.db refuses every command with its name, while what the
// views hold is still shown.
TEST_F(ConsoleTest, DamagedFilesAreNamedAndTheViewsStillShow) {
  ASSERT_EQ(Run("secret\nsecret\ncapture Water the plants\nquit\n").second, 0);
  const std::string garbage(16384, 'Z');
  std::ofstream(dir_ / "models.db", std::ios::trunc) << garbage;
  std::string log;
  auto [out, code] = Run("secret\ninbox\nquit\n", &log);
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("Water the plants  (captured"), std::string::npos) << out;
  EXPECT_NE(log.find((dir_ / "models.db").string() + " is damaged (failed to open "),
            std::string::npos)
      << log;

  // Nothing in it opens: it cannot be repaired, and every command that
  // writes is refused naming it and what to do, once the user was told.
  std::ofstream(dir_ / "events.db", std::ios::trunc) << garbage;
  std::tie(out, code) = Run("secret\ncapture Buy milk\ninbox\nquit\n");
  EXPECT_EQ(code, 0);
  const std::string events = (dir_ / "events.db").string();
  const std::string not_repaired = "The file " + events + " is damaged and could not be repaired: ";
  EXPECT_NE(out.find("Repairing events.db from the copies of its events... failed.\nwarning: " +
                     not_repaired),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("error: " + not_repaired), std::string::npos) << out;
  EXPECT_NE(
      out.find("Close Tarnwick, put events.db back from a backup and start Tarnwick again.\n"),
      std::string::npos)
      << out;
  EXPECT_EQ(out.find("Repairing", out.find("Repairing") + 1), std::string::npos) << out;
  EXPECT_EQ(out.find("captured\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Water the plants  (captured"), std::string::npos) << out;
}

// A data file put back one save older: with models.db the later capture
// still shows in the inbox and the search (the views catch up with the
// events), with events.db the views are rebuilt and show no more than the
// events hold.
TEST_F(ConsoleTest, AFilePutBackOlderShowsWhatTheEventsHold) {
  const struct {
    const char* file;
    bool ferry_shown;
  } kCases[] = {{"models.db", true}, {"events.db", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    std::filesystem::remove_all(dir_);
    // The inbox shows the earliest capture waiting: the first is clarified.
    ASSERT_EQ(Run("secret\nsecret\ncapture Water the plants\nclarify engage\nquit\n").second, 0);
    const std::filesystem::path older = dir_.string() + ".older";
    std::filesystem::copy_file(dir_ / c.file, older,
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(Run("secret\ncapture Book the ferry\nquit\n").second, 0);
    std::filesystem::copy_file(older, dir_ / c.file,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(older);

    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run == 0 ? "the run after" : "the run after that");
      auto [out, code] = Run("secret\ninbox\nsearch ferry OR plants\nquit\n");
      EXPECT_EQ(code, 0);
      EXPECT_NE(out.find("] Water the plants"), std::string::npos) << out;
      EXPECT_EQ(out.find("Book the ferry  (captured") != std::string::npos, c.ferry_shown) << out;
      EXPECT_EQ(out.find("the inbox is empty") != std::string::npos, !c.ferry_shown) << out;
      EXPECT_EQ(out.find("[clarify] Book the ferry") != std::string::npos, c.ferry_shown) << out;
    }
  }
}

// The data folder moved away while the program runs: the next capture is
// refused, naming the folder, and nothing lands in the moved files.
TEST_F(ConsoleTest, AFolderMovedAwayAcknowledgesNothingMore) {
  ASSERT_EQ(Run("secret\nsecret\nquit\n").second, 0);
  const std::string out_path = dir_.string() + ".out";
  const std::filesystem::path away = dir_.string() + ".away";
  const std::string command =
      std::string(TARNWICK_CONSOLE) + " --dir " + dir_.string() + " > " + out_path + " 2>/dev/null";
  FILE* in = ::popen(command.c_str(), "w");
  ASSERT_NE(in, nullptr);
  std::fputs("secret\ncapture first\n", in);
  std::fflush(in);
  auto output = [&] {
    std::ifstream file(out_path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  };
  // Waits for the first capture, however long the machine takes.
  for (int waited = 0; output().find("captured\n") == std::string::npos && waited < 60000;
       waited += 20) {
    ::usleep(20000);
  }
  std::filesystem::rename(dir_, away);
  std::fputs("capture second\nquit\n", in);
  EXPECT_EQ(::pclose(in), 0);
  const std::string out = output();
  std::filesystem::remove(out_path);
  EXPECT_NE(out.find("captured\n"), std::string::npos) << out;
  EXPECT_NE(out.find("error: the data folder " + dir_.string() +
                     " was moved, deleted or replaced while Tarnwick ran ("),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("captured\n"), out.rfind("captured\n")) << out;
  std::filesystem::remove_all(away);
}

// Both copies of a change of an item spoiled: the terminal program names the
// item in words that count it, with a capital and a full stop, says how to
// go on without it, asks twice before it writes events.db without it, and
// then saves again.
TEST_F(ConsoleTest, AnItemThatCannotBeReadIsCountedInWordsAndLeftOutOnRequest) {
  ASSERT_EQ(Run("secret\nsecret\ncapture Book the ferry\nclarify engage\ncapture Call the "
                "plumber\nquit\n")
                .second,
            0);
  // The clarification; the capture still reads and names the item.
  tarnwick::app::testing::SpoilBothCopies((dir_ / "events.db").string(), 2);
  const std::string events = (dir_ / "events.db").string();
  auto [out, code] =
      Run("secret\nsearch ferry OR plumber\ndrop-unreadable\nyes\nyes\ncapture Buy milk\nquit\n");
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("warning: One item in " + events +
                     " cannot be read: \"Book the ferry\". Nothing is saved until you either "
                     "restore events.db from a backup (close Tarnwick, put the file back, start "
                     "Tarnwick again) or go on without this item.\nnote: Type drop-unreadable to "
                     "go on without this item.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Go on without this item? The rest is kept, and the damaged file is kept "
                     "aside. (yes/no): It cannot be brought back by Tarnwick afterwards; are you "
                     "sure? (yes/no): Writing events.db without this item... done.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("note: Tarnwick goes on without the item that could not be read, and saves "
                     "again. The damaged file is kept as " +
                     events + ".damaged-"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("captured\n"), std::string::npos) << out;
  // Nothing is left to go on without.
  std::tie(out, code) = Run("secret\ndrop-unreadable\nquit\n");
  EXPECT_NE(out.find("Every item can be read: there is nothing to go on without.\n"),
            std::string::npos)
      << out;
}

// A zeroed page of events.db that no command reads: the terminal program
// finds it by itself, a slice of its scrub at a time, heals it before it
// answers, says so, and loses no item.
TEST_F(ConsoleTest, AZeroedPageIsFoundAndHealedByTheTerminalProgramAlone) {
  std::string input = "secret\nsecret\n";
  for (int i = 0; i < 40; ++i) input += "capture thing number " + std::to_string(i) + "\n";
  ASSERT_EQ(Run(input + "quit\n").second, 0);
  // The root page of the lists' tree: a zeroed page in use.
  ZeroListsRoot(dir_ / "events.db");
  if (HasFatalFailure()) return;
  // The first session scrubbed everything already: the next pass is due
  // tomorrow, or now without the record of the last one.
  std::filesystem::remove(dir_ / "scrub.state");
  std::string out = SearchUntilRepaired();
  EXPECT_NE(out.find("Repairing events.db from the copies of its events... done.\nnote: The file " +
                     (dir_ / "events.db").string() +
                     " was damaged and has been repaired from the copies of its events: nothing "
                     "was lost. The damaged file is kept as "),
            std::string::npos)
      << out;
  out = Run("secret\ncapture after the heal\nsearch thing\nquit\n").first;
  EXPECT_NE(out.find("captured\n"), std::string::npos) << out;
  int found = 0;
  for (size_t at = out.find("] thing number "); at != std::string::npos;
       at = out.find("] thing number ", at + 1)) {
    ++found;
  }
  EXPECT_EQ(found, 40) << out;
}

// Whatever is at the name of a file the program opens in the data folder (a
// named pipe, a link that leads nowhere), no run waits on it: each ends,
// says what is there and what to do, or sets it aside and goes on.
TEST_F(ConsoleTest, NothingAtAFilesNameHangsTheProgram) {
  namespace fs = std::filesystem;
  auto fifo = [](std::string_view name) {
    return [name](const fs::path& dir) {
      fs::remove(dir / name);
      ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
    };
  };
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    int code;
    std::string said;       // in what it printed or logged
    const char* set_aside;  // a name set aside in the folder, or ""
  } kCases[] = {
      {"a pipe at scrub.state.new", fifo("scrub.state.new"), 0, "Water the plants  (captured",
       "scrub.state.new.damaged-"},
      {"a pipe at scrub.state", fifo("scrub.state"), 0, "Water the plants  (captured",
       "scrub.state.damaged-"},
      {"a pipe at models.db", fifo("models.db"), 0,
       "models.db is damaged (failed to open " + (dir_ / "models.db").string() +
           ": it is a named pipe (FIFO), not a regular file)",
       "models.db.damaged-"},
      {"a pipe at commands.db", fifo("commands.db"), 0, "Water the plants  (captured",
       "commands.db.damaged-"},
      {"a pipe at events.db", fifo("events.db"), 0,
       "warning: The file " + (dir_ / "events.db").string() +
           " is a named pipe (FIFO), not a regular file: nothing is saved until the file is "
           "back. Close Tarnwick, move what is there out of the folder, put events.db back from a "
           "backup and start Tarnwick again.",
       ""},
      {"a pipe at data.key", fifo("data.key"), 1,
       "failed to open key file: " + (dir_ / "data.key").string() +
           " is a named pipe (FIFO), not a regular file: move it out of the folder and put the "
           "key file itself in its place",
       ""},
      {"events.db a link that leads nowhere",
       [](const fs::path& dir) {
         fs::remove(dir / "events.db");
         fs::create_symlink(dir / "away" / "events.db", dir / "events.db");
       },
       1,
       (dir_ / "events.db").string() + " leads to " + (dir_ / "away" / "events.db").string() +
           ", where no file is: connect the disk that holds it, or put the file back there",
       ""},
  };
  prefix_ = "timeout -s KILL 120 ";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    ASSERT_EQ(Run("secret\nsecret\ncapture Water the plants\nquit\n").second, 0);
    // A pass of the scrub starts, and writes its record.
    fs::remove(dir_ / "scrub.state");
    c.make(dir_);
    std::string log;
    auto [out, code] = Run("secret\ninbox\ncapture Buy milk\nquit\n", &log);
    EXPECT_EQ(code, c.code) << out << log;
    EXPECT_NE((out + log).find(c.said), std::string::npos) << out << log;
    if (*c.set_aside != '\0') {
      EXPECT_EQ(Starting(dir_, c.set_aside).size(), 1u) << log;
    }
  }
}

// The root page of events.db lost (it holds the buckets, not the events):
// the next start heals the file, says that nothing was lost, and saves go
// on.
TEST_F(ConsoleTest, ALostRootPageCostsNothingAndSavesGoOn) {
  std::string input = "secret\nsecret\n";
  for (int i = 0; i < 80; ++i) input += "capture thing number " + std::to_string(i) + "\n";
  ASSERT_EQ(Run(input + "quit\n").second, 0);
  {
    // The newest meta page names the root, after the page header (16
    // bytes) and four fields of 4 bytes; the commit's number is at 48.
    const std::string path = (dir_ / "events.db").string();
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::string bytes = ReadFile(path);
    ASSERT_GE(bytes.size(), static_cast<size_t>(2 * page));
    auto field = [&](int meta, size_t at) {
      uint64_t v = 0;
      std::memcpy(&v, bytes.data() + meta * page + 16 + at, sizeof v);
      return v;
    };
    const uint64_t root = field(field(1, 48) > field(0, 48) ? 1 : 0, 16);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(root) * page);
    const std::string zeros(static_cast<size_t>(page), '\0');
    file.write(zeros.data(), page);
  }
  std::string out = Run("secret\ncapture after the heal\nquit\n").first;
  EXPECT_NE(out.find("Repairing events.db from the copies of its events... done.\nnote: The file " +
                     (dir_ / "events.db").string() +
                     " was damaged and has been repaired from the copies of its events: nothing "
                     "was lost."),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("cannot be counted"), std::string::npos) << out;
  EXPECT_NE(out.find("captured\n"), std::string::npos) << out;
  out = Run("secret\nsearch thing\nquit\n").first;
  int found = 0;
  for (size_t at = out.find("] thing number "); at != std::string::npos;
       at = out.find("] thing number ", at + 1)) {
    ++found;
  }
  EXPECT_EQ(found, 80) << out;
}

// Both meta pages of events.db and the root page zeroed, at 300 items: the
// file alone cannot tell how far its events went (its counters were in
// those pages), but every event is found, the views' record of the newest
// event they hold is the newest found, and the command log's newest command
// is among them. The heal counts with those witnesses, says nothing was
// lost, and saves go on.
TEST_F(ConsoleTest, BothMetaPagesAndTheRootZeroedLoseNothingTheWitnessesCount) {
  std::string input = "secret\nsecret\n";
  for (int i = 0; i < 300; ++i) input += "capture thing number " + std::to_string(i) + "\n";
  ASSERT_EQ(Run(input + "quit\n").second, 0);
  const std::string path = (dir_ / "events.db").string();
  const size_t root = tarnwick::app::testing::RootPage(path);
  for (size_t page : {size_t{0}, size_t{1}, root}) {
    tarnwick::app::testing::ZeroPage(path, page);
  }
  std::string out = Run("secret\ncapture after the heal\nquit\n").first;
  EXPECT_NE(out.find("note: The file " + path +
                     " was damaged and has been repaired from the copies of its events: nothing "
                     "was lost."),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("cannot be counted"), std::string::npos) << out;
  EXPECT_EQ(out.find("warning:"), std::string::npos) << out;
  EXPECT_NE(out.find("captured\n"), std::string::npos) << out;
  out = Run("secret\nsearch heal\nquit\n").first;
  EXPECT_NE(out.find("] after the heal"), std::string::npos) << out;
  // Every capture is in the healed file, each once, numbered 1 to 301.
  auto db = tarnwick::keeldb::Open(path, 0600);
  ASSERT_TRUE(db) << db.error().Message();
  std::vector<uint64_t> numbers;
  ASSERT_TRUE((*db)->View([&](tarnwick::keeldb::Tx& tx) -> tarnwick::Status {
    return tx.Bucket("Log")->ForEach([&](std::string_view key, std::string_view) {
      if (key.size() == 11) numbers.push_back(*tarnwick::Base64ToUint64(key));
      return tarnwick::Ok();
    });
  }));
  std::vector<uint64_t> expected(301);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(numbers, expected);
}

// events.db kept on another disk behind a link, and folders and a pipe at
// the names the heal's files once had: a zeroed page is healed all the same
// by the terminal program, the file the link leads to is replaced where it
// is, the damaged one kept beside it, and the link stays.
TEST_F(ConsoleTest, AHealGoesPastWhatIsAtItsNamesAndKeepsALinkedEventsDb) {
  namespace fs = std::filesystem;
  std::string input = "secret\nsecret\n";
  for (int i = 0; i < 40; ++i) input += "capture thing number " + std::to_string(i) + "\n";
  ASSERT_EQ(Run(input + "quit\n").second, 0);
  const fs::path disk = dir_.string() + ".disk";
  fs::remove_all(disk);
  fs::create_directory(disk);
  fs::rename(dir_ / "events.db", disk / "events.db");
  fs::create_symlink(disk / "events.db", dir_ / "events.db");
  for (const fs::path& folder : {dir_, disk}) {
    fs::create_directory(folder / "events.db.healing");
    fs::create_directory(folder / "events.db.heal-copies");
    ASSERT_EQ(::mkfifo((folder / "events.db.healed").c_str(), 0600), 0);
  }
  ZeroListsRoot(disk / "events.db");
  fs::remove(dir_ / "scrub.state");
  prefix_ = "timeout -s KILL 300 ";
  std::string out = SearchUntilRepaired();
  EXPECT_NE(out.find("Repairing events.db from the copies of its events... done.\nnote: The file " +
                     (dir_ / "events.db").string() +
                     " was damaged and has been repaired from the copies of its events: nothing "
                     "was lost. The damaged file is kept as " +
                     (disk / "events.db.damaged-").string()),
            std::string::npos)
      << out;
  EXPECT_TRUE(fs::is_symlink(dir_ / "events.db"));
  EXPECT_EQ(fs::read_symlink(dir_ / "events.db"), disk / "events.db");
  EXPECT_TRUE(Starting(dir_, "events.db.damaged-").empty());
  EXPECT_EQ(Starting(disk, "events.db.damaged-").size(), 1u);
  for (const fs::path& folder : {dir_, disk}) {
    EXPECT_TRUE(fs::is_directory(folder / "events.db.healing"));
    EXPECT_TRUE(fs::is_directory(folder / "events.db.heal-copies"));
    EXPECT_TRUE(fs::is_fifo(folder / "events.db.healed"));
    EXPECT_EQ(Starting(folder, "events.db.heal").size(), 3u);
  }
  out = Run("secret\ncapture after the heal\nsearch thing\nquit\n").first;
  EXPECT_NE(out.find("captured\n"), std::string::npos) << out;
  int found = 0;
  for (size_t at = out.find("] thing number "); at != std::string::npos;
       at = out.find("] thing number ", at + 1)) {
    ++found;
  }
  EXPECT_EQ(found, 40) << out;
  fs::remove_all(disk);
}

// A key file that is a link is not read through the link: the run ends
// saying so and what to do; done, the next run opens.
TEST_F(ConsoleTest, AKeyFileThatIsALinkIsNamedWithWhatToDo) {
  namespace fs = std::filesystem;
  ASSERT_EQ(Run("secret\nsecret\ncapture Water the plants\nquit\n").second, 0);
  const fs::path elsewhere = dir_.string() + ".key";
  fs::rename(dir_ / "data.key", elsewhere);
  fs::create_symlink(elsewhere, dir_ / "data.key");
  std::string log;
  auto [out, code] = Run("secret\ninbox\nquit\n", &log);
  EXPECT_EQ(code, 1);
  EXPECT_NE(log.find("failed to open key file: " + (dir_ / "data.key").string() +
                     " is a symbolic link, not a regular file: move it out of the folder and put "
                     "the key file itself in its place"),
            std::string::npos)
      << log;
  fs::remove(dir_ / "data.key");
  fs::copy_file(elsewhere, dir_ / "data.key");
  std::tie(out, code) = Run("secret\ninbox\nquit\n");
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("Water the plants  (captured"), std::string::npos) << out;
  fs::remove(elsewhere);
}

// Run from a script, each run scrubs a slice after its last answer, also a
// run that only starts and quits: a day's pass gets through the files in a
// few runs, and the next run of the day reads nothing. Each slice is given
// at most 10 ms, and at most a sixteenth of the run until its answer (which
// is shorter than the whole run as the test times it).
TEST_F(ConsoleTest, RunsFromAScriptScrubAfterTheirAnswer) {
  std::string input = "secret\nsecret\n";
  for (int i = 0; i < 300; ++i) input += "capture thing number " + std::to_string(i) + "\n";
  ASSERT_EQ(Run(input + "quit\n").second, 0);
  std::filesystem::remove(dir_ / "scrub.state");  // the next pass is due
  int runs = 0;
  std::string log;
  bool whole = false;
  for (; runs < 50 && !whole; ++runs) {
    const auto began = std::chrono::steady_clock::now();
    auto [out, code] = Run("secret\nquit\n", &log);
    const std::chrono::duration<double, std::milli> run = std::chrono::steady_clock::now() - began;
    ASSERT_EQ(code, 0) << log;
    // "... records after the answer in <took> ms of <budget> ms".
    static const std::regex kSlice(" records after the answer in [0-9.]+ ms of ([0-9.]+) ms");
    std::smatch slice;
    ASSERT_TRUE(std::regex_search(log, slice, kSlice)) << log;
    const double budget = std::stod(slice[1]);
    EXPECT_LE(budget, 10.0) << log;
    // Written to a tenth of a millisecond.
    EXPECT_LE(budget, run.count() / 16 + 0.05) << log;
    whole = log.find("scrubbed the data files: a whole pass took") != std::string::npos;
  }
  EXPECT_TRUE(whole) << "not within " << runs << " runs";
  auto [out, code] = Run("secret\nstatus\nquit\n", &log);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(log.find("after the answer"), std::string::npos) << log;
}

// Under a limit on the address space (ulimit -v, 512 MiB) no command ends
// the program: a search that has fewer threads or less memory than it would
// use answers as it does without the limit or says why it could not, and
// every capture acknowledged is kept.
TEST_F(ConsoleTest, CommandsUnderA512MiBAddressSpaceLimit) {
  std::string input = "secret\nsecret\n";
  for (int i = 0; i < 300; ++i) input += "capture thing number " + std::to_string(i) + "\n";
  ASSERT_EQ(Run(input + "quit\n").second, 0);
  auto count = [](const std::string& out, const std::string& what) {
    int n = 0;
    for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
    return n;
  };
  // Once to index the whole, once to read the items without the index.
  const std::string searches = "search thing\nsearch number\n";
  const auto [unlimited, unlimited_code] = Run("secret\n" + searches + "quit\n");
  ASSERT_EQ(unlimited_code, 0);
  const int hits = count(unlimited, "] thing number ");
  ASSERT_GT(hits, 0);
  int saved = 0;
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    std::string log;
    auto [out, code] = Run("secret\nstatus\n" + searches + "capture limited note\nnext\nquit\n",
                           &log, "ulimit -v 524288");
    EXPECT_EQ(code, 0) << out << log;
    EXPECT_EQ(log.find("terminate called"), std::string::npos) << log;
    saved += count(out, "> captured\n");
    EXPECT_TRUE(count(out, "] thing number ") == hits || out.find("error: ") != std::string::npos)
        << out;
  }
  EXPECT_GT(saved, 0);
  auto [out, code] = Run("secret\nsearch limited\nquit\n");
  EXPECT_EQ(count(out, "] limited note"), saved) << out;
}

// Under an address-space limit the data files are mapped as they grow: the
// program starts, saves and reads.
TEST_F(ConsoleTest, StartsAndSavesUnderAnAddressSpaceLimit) {
  auto [out, code] =
      Run("secret\nsecret\ncapture Under a limit\ninbox\nquit\n", nullptr, "ulimit -v 2097152");
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("Under a limit  (captured"), std::string::npos) << out;
  std::tie(out, code) = Run("secret\ninbox\nquit\n", nullptr, "ulimit -v 2097152");
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("Under a limit  (captured"), std::string::npos) << out;
}

}  // namespace
