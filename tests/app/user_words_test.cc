// Every message that damage to a data file, or a full disk, brings to a user
// of the terminal program: a table of the cases (which file, how it was
// damaged, what the user did) with the words the user gets, a test that the
// words say nothing of pages, buckets or ciphers, start with a capital, end
// with a full stop and name a file and what to do where something keeps
// Tarnwick from saving, and runs of the program that get exactly these
// words and no others.
//
// The full disk is met through the core with a disk that refuses writes
// (the program prints what DataHealth::ForUser and the notices give, as it
// does for every other case).
#include "app/user_words.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/cheap_keys.h"
#include "app/core.h"
#include "app/disk_faults.h"
#include "app/user_words_check.h"
#include "crypto/cipher.h"
#include "crypto/keydata.h"
#include "domain/commands.h"
#include "domain/ids.h"
#include "keeldb/keeldb.h"
#include "search/query_string.h"
#include "store/data_file.h"
#include "support/files.h"

namespace tarnwick::app::testing {
namespace {

namespace fs = std::filesystem;
using tarnwick::testing::TempDir;

// How a file is damaged, the ways the other tests damage them.
enum class Damage {
  kGarbage,     // bytes that are no page-store file
  kFolder,      // a folder in the file's place
  kZeroedPage,  // a page in use zeroed (one the structure check finds)
  kBadRecord,   // one stored value changed: it no longer opens
  kBothCopies,  // both copies of one event spoiled (events.db)
  kNewestMeta,  // the meta page of the newest commit zeroed
  kCut,         // the file cut to half its size
  kPipe,        // a named pipe in the file's place
};

// A message the user gets: the program's prefix ("error: ", "warning: ",
// "note: ", "could not unlock: ") and the text, where "{dir}" stands for the
// data folder, "{aside}" for a set-aside file's name and "{n}" for a number.
struct Told {
  const char* prefix;
  const char* text;
  // Whether something keeps Tarnwick from saving or starting meanwhile: the
  // message names a file and what to do.
  bool refuses = false;
};

// One case: a file damaged in one way, then what the user runs. `told` is
// every message of the data files the user may get, in any run of the case;
// the first of them the user always gets.
struct Case {
  const char* name;
  const char* file;
  Damage damage;
  const char* commands;  // after the password; "quit" is added
  std::vector<Told> told;
};

// The commands of a run: a read of each kind, a save, a search, and the
// scrub that runs beside them.
constexpr char kWork[] = "inbox\nnext\nstatus\ncapture after the damage\nsearch plumber\n";

constexpr char kRepaired[] =
    "The file {dir}/events.db was damaged and has been repaired from the copies of its events: "
    "nothing was lost. The damaged file is kept as {aside}.";
constexpr char kNotRepaired[] =
    "The file {dir}/events.db is damaged and could not be repaired: nothing is saved until it is. "
    "Close Tarnwick, put events.db back from a backup and start Tarnwick again.";
constexpr char kNotRepairedNotice[] =
    "The file {dir}/events.db is damaged and could not be repaired: nothing is saved until it is. "
    "Tarnwick tries again at its next start; or close Tarnwick, put events.db back from a backup "
    "and start Tarnwick again.";
constexpr char kEventsPipe[] =
    "The file {dir}/events.db is a named pipe (FIFO), not a regular file: nothing "
    "is saved until the file is back. Close Tarnwick, move what is there out of the folder, put "
    "events.db back from a backup and start Tarnwick again.";
constexpr char kViewsAside[] =
    "The file models.db (the lists Tarnwick shows) was damaged: the lists are rebuilt from your "
    "items. Nothing of your items was lost. The damaged file is kept as {aside}.";
constexpr char kCommandsAside[] =
    "The file commands.db (the log of past commands) was damaged: a new log of commands is "
    "started. Nothing of your items was lost. The damaged file is kept as {aside}.";
constexpr char kSettingsAside[] =
    "The file settings.db (the sync settings) was damaged: the sync settings start again from "
    "their defaults. Nothing of your items was lost. The damaged file is kept as {aside}.";
constexpr char kUnreadable[] =
    "One item in {dir}/events.db cannot be read: \"book the ferry\". Nothing is saved until you "
    "either restore events.db from a backup (close Tarnwick, put the file back, start Tarnwick "
    "again) or go on without this item.";
constexpr char kDropUnreadable[] = "Type drop-unreadable to go on without this item.";
constexpr char kLastChangeBack[] =
    "A damaged part of {dir}/events.db hid the last change saved; it was found in the file and "
    "put back: nothing was lost.";
constexpr char kLastChangesBack[] =
    "A damaged part of {dir}/events.db hid the last {n} changes saved; they were found in the "
    "file and put back: nothing was lost.";
constexpr char kKeyDoesNotRead[] =
    "The key file data.key (the key to your data) in {dir} does not read. Close Tarnwick, put "
    "data.key back from a backup and start Tarnwick again.";
constexpr char kKeyIsAFolder[] =
    "The key file data.key (the key to your data) in {dir} is a folder, not a regular file. Move "
    "it out of the folder, put the key file itself in its place and start Tarnwick again.";
constexpr char kEventsFolder[] =
    "The file {dir}/events.db is a folder, not a regular file: nothing is saved "
    "until the file is back. Close Tarnwick, move what is there out of the folder, put events.db "
    "back from a backup and start Tarnwick again.";

// The table: every case of damage the terminal program meets, and what the
// user is told.
// clang-format off
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"events.db: garbage", "events.db", Damage::kGarbage, kWork,
       {{"warning: ", kNotRepairedNotice, true}, {"error: ", kNotRepaired, true}}},
      {"events.db: a folder", "events.db", Damage::kFolder, kWork,
       {{"warning: ", kEventsFolder, true}, {"error: ", kEventsFolder, true}}},
      {"events.db: a named pipe", "events.db", Damage::kPipe, kWork,
       {{"warning: ", kEventsPipe, true}, {"error: ", kEventsPipe, true}}},
      {"events.db: cut to half", "events.db", Damage::kCut, kWork,
       {{"note: ", kRepaired}}},
      {"events.db: a zeroed page", "events.db", Damage::kZeroedPage, kWork,
       {{"note: ", kRepaired}}},
      {"events.db: one copy of an event spoiled", "events.db", Damage::kBadRecord, kWork,
       {}},
      {"events.db: both copies of an event spoiled", "events.db", Damage::kBothCopies, kWork,
       {{"warning: ", kUnreadable, true},
        {"note: ", kDropUnreadable},
        {"error: ", kUnreadable, true}}},
      {"events.db: the newest meta zeroed", "events.db", Damage::kNewestMeta, kWork,
       {{"note: ", kLastChangeBack}, {"note: ", kLastChangesBack}}},
      {"models.db: garbage", "models.db", Damage::kGarbage, kWork,
       {{"note: ", kViewsAside}}},
      {"models.db: a folder", "models.db", Damage::kFolder, kWork,
       {{"note: ", kViewsAside}}},
      {"models.db: cut to half", "models.db", Damage::kCut, kWork,
       {{"note: ", kViewsAside}}},
      {"models.db: a zeroed page", "models.db", Damage::kZeroedPage, kWork,
       {{"note: ", kViewsAside}}},
      {"models.db: a spoiled record", "models.db", Damage::kBadRecord, kWork,
       {{"note: ", kViewsAside}}},
      {"models.db: the newest meta zeroed", "models.db", Damage::kNewestMeta, kWork,
       {{"note: ", kViewsAside}}},
      {"commands.db: garbage", "commands.db", Damage::kGarbage, kWork,
       {{"note: ", kCommandsAside}}},
      {"commands.db: a folder", "commands.db", Damage::kFolder, kWork,
       {{"note: ", kCommandsAside}}},
      {"commands.db: a zeroed page", "commands.db", Damage::kZeroedPage, kWork,
       {{"note: ", kCommandsAside}}},
      {"commands.db: a spoiled record", "commands.db", Damage::kBadRecord, kWork,
       {{"note: ", kCommandsAside}}},
      {"commands.db: the newest meta zeroed", "commands.db", Damage::kNewestMeta, kWork,
       {{"note: ", kCommandsAside}}},
      {"settings.db: garbage", "settings.db", Damage::kGarbage, kWork,
       {{"note: ", kSettingsAside}}},
      {"settings.db: a folder", "settings.db", Damage::kFolder, kWork,
       {{"note: ", kSettingsAside}}},
      {"settings.db: the newest meta zeroed", "settings.db", Damage::kNewestMeta, kWork,
       {{"note: ", kSettingsAside}}},
      {"data.key: garbage", "data.key", Damage::kGarbage, "",
       {{"error: ", kKeyDoesNotRead, true}}},
      {"data.key: cut to half", "data.key", Damage::kCut, "",
       {{"error: ", kKeyDoesNotRead, true}}},
      {"data.key: a folder", "data.key", Damage::kFolder, "",
       {{"error: ", kKeyIsAFolder, true}}},
      // scrub.state is set aside or read anew without a word: deleting it
      // is always safe.
      {"scrub.state: garbage", "scrub.state", Damage::kGarbage, kWork, {}},
      {"scrub.state: a folder", "scrub.state", Damage::kFolder, kWork, {}},
      {"scrub.state: cut to half", "scrub.state", Damage::kCut, kWork, {}},
  };
  return cases;
}
// clang-format on

// The message as a pattern: "{dir}", "{aside}" and "{n}" stand for what
// each run has there.
std::regex Pattern(const std::string& text, const std::string& dir) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 5, "{dir}") == 0) {
      for (char c : dir) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
          out += c;
        } else {
          out += std::string("\\") + c;
        }
      }
      i += 5;
    } else if (text.compare(i, 7, "{aside}") == 0) {
      out += "\\S+\\.damaged-[0-9]{8}-[0-9]{6}(-[0-9]+)?";
      i += 7;
    } else if (text.compare(i, 3, "{n}") == 0) {
      out += "[0-9]+";
      i += 3;
    } else {
      const char c = text[i++];
      if (std::isalnum(static_cast<unsigned char>(c)) || c == ' ') {
        out += c;
      } else {
        out += std::string("\\") + c;
      }
    }
  }
  return std::regex(out);
}

// What each message of the table must be, whatever the run.
void ExpectWordsForAUser(const Told& told) {
  ExpectWordsForAUser(told.text, told.refuses, Program::kTerminal);
}

TEST(UserWordsTableTest, EveryMessageIsForAUser) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    for (const Told& told : c.told) ExpectWordsForAUser(told);
  }
}

class UserWordsConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tarnwick-words-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const char* name) const { return (dir_ / name).string(); }

  // Runs the program on the folder with `input`; what it printed.
  std::string Run(const std::string& input) {
    const std::string in_path = dir_.string() + ".in";
    std::ofstream(in_path) << input;
    const std::string command = std::string(TARNWICK_CONSOLE) + " --dir " + dir_.string() + " < " +
                                in_path + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    fs::remove(in_path);
    return out;
  }

  // A new folder with a password and three items, all clarified; no scrub
  // has looked at it yet (but for `keep_scrub_state`).
  void Fill(bool keep_scrub_state) {
    fs::remove_all(dir_);
    const std::string out =
        Run("pw\npw\ncapture call the plumber\ncapture sketch the shed\ncapture book the "
            "ferry\nclarify engage call\nclarify engage draw\nclarify engage ring\nquit\n");
    ASSERT_NE(out.find("clarified as engage"), std::string::npos) << out;
    if (!keep_scrub_state) fs::remove(dir_ / "scrub.state");
  }

  void Spoil(const Case& c) {
    const std::string path = Path(c.file);
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    switch (c.damage) {
      case Damage::kGarbage:
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(4 * page, 'Z');
        break;
      case Damage::kFolder:
        fs::remove(path);
        fs::create_directory(path);
        std::ofstream(path + "/inside") << "kept";
        break;
      case Damage::kPipe:
        fs::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
      case Damage::kCut:
        fs::resize_file(path, fs::file_size(path) / 2);
        break;
      case Damage::kZeroedPage:
        ZeroAPageTheCheckFinds(path);
        break;
      case Damage::kBadRecord:
        SpoilFirstRecord(path, std::string(c.file) == "events.db"     ? "Log"
                               : std::string(c.file) == "commands.db" ? "Commands"
                                                                      : "OrganizeEngageItemTree");
        break;
      case Damage::kBothCopies:
        // The clarification of "book the ferry" (event 4 of 6 ...).
        SpoilBothCopies(path, 3);
        break;
      case Damage::kNewestMeta:
        ZeroNewestMeta(path);
        break;
    }
  }

  // The lines of `out` that tell the user something of the data files.
  static std::vector<std::string> Messages(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      // The prompts stand before what a command printed.
      for (bool more = true; more;) {
        more = false;
        for (std::string_view prompt : {"> ", "password: "}) {
          if (line.starts_with(prompt)) {
            line.erase(0, prompt.size());
            more = true;
          }
        }
      }
      for (const char* prefix : {"error: ", "warning: ", "note: ", "could not unlock: "}) {
        if (line.starts_with(prefix)) lines.push_back(line);
      }
    }
    return lines;
  }

  static std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
  }

  fs::path dir_;
};

// Every case of the table, run: the user gets the case's first message, and
// nothing of the data files that the table does not list for it. The damage
// that only the scrub meets may take a few runs (it scrubs a few
// milliseconds beside each); the program is run until it was told.
TEST_F(UserWordsConsoleTest, EachCaseTellsTheUserWhatTheTableSays) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Fill(std::string_view(c.file) == "scrub.state");
    Spoil(c);
    std::vector<std::string> got;
    auto add = [&](std::string m) {
      if (std::find(got.begin(), got.end(), m) == got.end()) got.push_back(std::move(m));
    };
    const std::string input = std::string("pw\n") + c.commands + "quit\n";
    for (int run = 0; run < 40; ++run) {
      const std::string out = Run(input);
      for (std::string& m : Messages(out)) add(std::move(m));
      if (c.told.empty() && run >= 2) break;
      if (!c.told.empty()) {
        const Told& first = c.told.front();
        const std::regex want = Pattern(std::string(first.prefix) + first.text, dir_.string());
        if (std::any_of(got.begin(), got.end(),
                        [&](const std::string& m) { return std::regex_match(m, want); })) {
          break;
        }
      }
    }
    if (!c.told.empty()) {
      const Told& first = c.told.front();
      const std::regex want = Pattern(std::string(first.prefix) + first.text, dir_.string());
      EXPECT_TRUE(std::any_of(got.begin(), got.end(),
                              [&](const std::string& m) { return std::regex_match(m, want); }))
          << "not told: " << first.prefix << first.text << "\n"
          << Joined(got);
    }
    for (const std::string& m : got) {
      const bool listed = std::any_of(c.told.begin(), c.told.end(), [&](const Told& t) {
        return std::regex_match(m, Pattern(std::string(t.prefix) + t.text, dir_.string()));
      });
      EXPECT_TRUE(listed) << "not in the table: " << m;
    }
  }
}

// The page store's, the cipher's and the system's own errors, as they reach
// the program, and the words the user gets for them in the folder "/data".
TEST(UserWordsTest, ErrorsOfTheFilesAreToldInAUsersWords) {
  const struct {
    Error error;
    const char* told;
  } kCases[] = {
      {Error::Wrap("create bucket in /data/models.db",
                   Error::Joined("assertion failed: Page expected to be: 16, but self identifies "
                                 "as 0",
                                 {keeldb::ErrCorrupted})),
       "The file models.db (the lists Tarnwick shows) in /data is damaged: nothing was saved. "
       "Tarnwick sets it aside and makes it anew (nothing of your items is lost); try again in a "
       "moment."},
      {Error::Joined("assertion failed: inline bucket non-zero page access(2): 7 != 0",
                     {keeldb::ErrCorrupted}),
       "Tarnwick could not read or write its data files in the data folder /data: nothing was "
       "saved. Try again; should this come back, close Tarnwick and start it again."},
      {Error::Wrap("failed to save to /data/events.db",
                   Error::Joined("page 28140 already freed", {keeldb::ErrCorrupted})),
       "Part of the file events.db (your items) in /data does not read: nothing was saved. Try "
       "again; should this come back, close Tarnwick, put events.db back from a backup and start "
       "Tarnwick again."},
      {Error::Wrap("failed to read /data/models.db", crypto::ErrAuthenticationFailed),
       "Tarnwick could not read or write the file models.db (the lists Tarnwick shows) in /data: "
       "nothing was saved. Try again; should this come back, close Tarnwick and start it again."},
      {Error::Wrap("failed to open /data/commands.db",
                   Error::Joined("page 3: invalid page type", {keeldb::ErrCorrupted})),
       "The file commands.db (the log of past commands) in /data is damaged: nothing was saved. "
       "Tarnwick sets it aside and makes it anew (nothing of your items is lost); try again in a "
       "moment."},
      {Error("read /data/settings.db: Input/output error"),
       "Tarnwick could not read or write the file settings.db (the sync settings) in /data: "
       "nothing was saved. Try again; should this come back, close Tarnwick and start it again."},
      {Error::Wrap("failed to read key data file", crypto::ErrInvalidKeyData),
       "The key file data.key (the key to your data) in /data does not read. Close Tarnwick, put "
       "data.key back from a backup and start Tarnwick again."},
      {Error::Wrap("commit", Error("write /data/models.db: No space left on device")),
       "The disk that holds the data folder /data is full: nothing was saved. Free some room on "
       "that disk and try again."},
      {Error("write /data/scrub.state.new: Disk quota exceeded"),
       "The disk that holds the data folder /data is full: nothing was saved. Free some room on "
       "that disk and try again."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error.Message());
    EXPECT_TRUE(IsDataFileFault(c.error));
    const std::string told = UserError(c.error, "/data").Message();
    EXPECT_EQ(told, c.told);
    ExpectWordsForAUser({"", c.told, true});
  }
}

// Errors that are not of the data files reach the user as they are, also
// where they quote what the user typed.
TEST(UserWordsTest, OtherErrorsStayAsTheyAre) {
  const Error kCases[] = {
      Error("unknown command: pager (try help)"),
      Error("no row 7 in the last list"),
      Error::Wrap("search", Error::Joined("invalid query: unknown field \"page\"",
                                          {search::ErrInvalidQuery})),
      // With its text for the window: the terminal prints its English message.
      search::ParseQueryString("\"milk").error(),
      Error("capture needs an outcome"),
      Error("the data folder /data was moved, deleted or replaced while Tarnwick ran"),
  };
  for (const Error& error : kCases) {
    SCOPED_TRACE(error.Message());
    EXPECT_FALSE(IsDataFileFault(error));
    EXPECT_EQ(UserError(error, "/data").Message(), error.Message());
    EXPECT_EQ(UserErrorText(error, "/data").English(), error.Message());
  }
}

// A full disk, met at the start, at a save and at a heal: the words the
// program prints (DataHealth::ForUser for an error, the notices) tell it as
// a full disk, naming the data folder, and the heal the room it needs.
constexpr char kFullAtSave[] =
    "The disk that holds the data folder {dir} is full: nothing was saved. Free some room on "
    "that disk and try again.";
// As told when the heal failed, and then as every save's refusal.
constexpr char kFullAtHeal[] =
    "The disk that holds {dir} is full: the file {dir}/events.db could not be repaired, and "
    "nothing is saved until it is. Free at least {n} MB on that disk; Tarnwick tries again at its "
    "next start.";
constexpr char kFullAtHealRefusal[] =
    "The disk that holds {dir} is full: the file {dir}/events.db could not be repaired, and "
    "nothing is saved until it is. Free at least {n} MB on that disk and start Tarnwick again.";

TEST(UserWordsFullDiskTest, TheWordsOfAFullDiskAreForAUser) {
  for (const char* text : {kFullAtSave, kFullAtHeal, kFullAtHealRefusal}) {
    ExpectWordsForAUser({"", text, true});
  }
}

class UserWordsFullDiskCoreTest : public ::testing::Test {
 protected:
  Result<std::unique_ptr<Core>> Open() {
    return Core::Open({.directory = dir_.path(), .argon2 = kCheapKeys, .opener = disk_.Opener()});
  }
  Status Capture(Core& core, const std::string& outcome) {
    CaptureItem c{NewBaseCommand()};
    c.Id = NewId(), c.Outcome = outcome;
    c.CapturedAt = Time::FromUnix(1741000200, 0, Zone::Utc());
    return core.bus().Send(CallContext(), c);
  }
  bool Matches(const std::string& got, const char* want) const {
    return std::regex_match(got, Pattern(want, dir_.path()));
  }

  TempDir dir_;
  FaultyDisk disk_;
};

TEST_F(UserWordsFullDiskCoreTest, AFullDiskAtTheStartIsToldAsAFullDisk) {
  disk_.Fill();
  auto core = Open();
  ASSERT_FALSE(core) << "the start wrote nothing";
  const std::string told = UserError(core.error(), dir_.path()).Message();
  EXPECT_TRUE(Matches(told, kFullAtSave)) << told << "\n" << core.error().Message();
}

TEST_F(UserWordsFullDiskCoreTest, AFullDiskAtASaveIsToldAsAFullDisk) {
  auto core = Open();
  ASSERT_TRUE(core) << core.error().Message();
  ASSERT_TRUE((*core)->CreatePassword(crypto::AsBytes(std::string_view("pw"))));
  disk_.Fill();
  Status saved = Capture(**core, "not saved");
  ASSERT_FALSE(saved);
  const std::string told = (*core)->health().ForUser(saved.error()).Message();
  EXPECT_TRUE(Matches(told, kFullAtSave)) << told << "\n" << saved.error().Message();
  disk_.Free();
  EXPECT_TRUE(Capture(**core, "saved"));
}

TEST_F(UserWordsFullDiskCoreTest, AFullDiskAtAHealIsToldWithTheRoomItNeeds) {
  {
    auto core = Open();
    ASSERT_TRUE(core) << core.error().Message();
    ASSERT_TRUE((*core)->CreatePassword(crypto::AsBytes(std::string_view("pw"))));
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(Capture(**core, fmt::format("item {}", i)));
    ASSERT_TRUE((*core)->Close());
  }
  ZeroAPageTheCheckFinds(dir_.File("events.db"));
  auto core = Open();
  ASSERT_TRUE(core) << core.error().Message();
  ASSERT_TRUE((*core)->Unlock(crypto::AsBytes(std::string_view("pw"))));
  if (!(*core)->HealWaiting()) (void)(*core)->Scrub();
  ASSERT_TRUE((*core)->HealWaiting());
  (void)(*core)->health().TakeNotices();
  disk_.Fill();
  ASSERT_FALSE((*core)->HealEventStore());
  const auto notices = (*core)->health().TakeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(Matches(notices[0].text, kFullAtHeal)) << notices[0].text;
  Status saved = Capture(**core, "not saved");
  ASSERT_FALSE(saved);
  const std::string told = (*core)->health().ForUser(saved.error()).Message();
  EXPECT_TRUE(Matches(told, kFullAtHealRefusal)) << told;
}

}  // namespace
}  // namespace tarnwick::app::testing
