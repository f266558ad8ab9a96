// tarnwick-cli: the task manager at a terminal.
//
//   tarnwick-cli [--dir DIR] [--profile]
//
// Opens the data directory (DIR, else $XDG_DATA_HOME/co.tarnwick.app, else
// ~/.local/share/co.tarnwick.app), asks for the password (creating the key file on
// first use), and then reads one command per line; "help" lists them.
// Numbers in commands refer to the rows of the last list shown.
#include <fmt/format.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <typeinfo>
#include <vector>

#include "app/core.h"
#include "app/scrubber.h"
#include "app/user_words.h"
#include "base/log.h"
#include "base/text.h"
#include "base/time.h"
#include "crypto/cipher.h"
#include "crypto/key.h"
#include "domain/commands.h"
#include "domain/ids.h"

namespace tarnwick::app {
namespace {

constexpr char kHelp[] = R"(commands:
  capture <outcome>          put something on your mind into the inbox
  inbox                      show the next item to clarify
  clarify <decision> [action]
                             decide the inbox item: trash, maybe, archive,
                             finish, delegate, calendar or engage
  next                       list the next actions to organize
  context <n> <context>      give next action n a context (e.g. calls)
  engage                     list the next actions by context
  done <n>                   mark action n of the engage list as finished
  search <text>              find items (words, "phrases", field:word, ...)
  status                     counts of the organize buckets and reviews
  review                     finish the weekly review
  passwd                     change the password
  drop-unreadable            go on without the items that cannot be read
                             (asks first; the damaged file is kept)
  help, quit)";

// What creating or changing the password says to two different or empty
// new passwords.
constexpr char kPasswordsDiffer[] = "the passwords differ or are empty; try again\n";

// A stored text as the terminal may show it: control characters (C0, DEL
// and C1, whose escape sequences could set the title, move the cursor or
// hide lines) and bytes that are not UTF-8 are written as escapes, so
// "\e]0;x\a" reads "\e]0;x\a" instead of setting the window's title.
std::string Shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t n = Utf8CharAt(text, i);
    if (n == 0) {
      out += fmt::format("\\x{:02x}", byte);
      ++i;
      continue;
    }
    if (n == 1 && (byte < 0x20 || byte == 0x7F)) {
      switch (byte) {
        case '\a':
          out += "\\a";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case 0x1B:
          out += "\\e";
          break;
        default:
          out += fmt::format("\\x{:02x}", byte);
      }
    } else if (n == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      // U+0080..U+009F.
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

// Reads one line; false at the end of input.
bool ReadLine(std::string& line) { return static_cast<bool>(std::getline(std::cin, line)); }

// Asks for a password without echo when the input is a terminal.
std::optional<std::string> AskPassword(const char* prompt) {
  std::cout << prompt << std::flush;
  termios saved{};
  bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string password;
  bool ok = ReadLine(password);
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::cout << "\n";
  }
  if (!ok) return std::nullopt;
  return password;
}

std::string DefaultDirectory() {
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    base = std::string(home) + "/.local/share";
  } else {
    base = ".";
  }
  // The desktop program's folder: both programs work on the same data.
  return base + "/co.tarnwick.app";
}

// Creates the directory and its missing parents, private to the user.
bool MakeDirectories(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') {
      std::string part = path.substr(0, pos);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

// How long the calling thread has waited, runnable, for a processor since
// it began (/proc/thread-self/schedstat; none where the kernel does not
// keep it).
std::optional<Duration> ProcessorWait() {
  std::ifstream in("/proc/thread-self/schedstat");
  uint64_t ran_ns = 0;
  uint64_t waited_ns = 0;
  if (!(in >> ran_ns >> waited_ns)) return std::nullopt;
  return Duration(static_cast<int64_t>(waited_ns));
}

class Console {
 public:
  // `started`: when the program started (the one-shot scrub's share).
  Console(Core& core, std::chrono::steady_clock::time_point started)
      : core_(core), started_(started) {}

  // Runs commands until "quit" or the end of input. At a terminal the data
  // files are scrubbed on a thread of its own while the console waits for a
  // line (paused for each command, and resting once the day's pass is
  // done); from a script, a slice of at most kOneShotScrubTime (and of a
  // kOneShotScrubShare-th of the run: OneShotScrubBudget) runs after the
  // last answer, so that no
  // command waits for the scrub and every run scrubs a little.
  void Run() {
    std::cout << "tarnwick is ready; type help for the commands\n";
    told_ = Repair();
    TellRefusal();
    const bool interactive = isatty(STDIN_FILENO) != 0;
    std::optional<ScrubThread> scrub;
    if (interactive) {
      try {
        scrub.emplace(ScrubThread::Hooks{
            .scrub =
                [this](const std::function<bool()>& more) { return core_.ContinueScrub(more); },
            .until_due = [this] { return core_.UntilScrubDue(); }});
      } catch (const std::system_error& e) {
        // The commands need no scrub; the next run scrubs.
        Logf("failed to start the scrub of the data files: {}", e.what());
      }
    }
    std::string line;
    while (true) {
      std::cout << "> " << std::flush;
      if (scrub) scrub->Resume();
      if (!ReadLine(line)) break;
      std::istringstream in(line);
      std::string word;
      if (!(in >> word)) continue;
      std::string rest;
      std::getline(in >> std::ws, rest);
      if (word == "quit" || word == "exit") break;
      if (scrub) scrub->Pause();
      Status s = Guarded(word, [&] {
        Status done = Dispatch(word, rest);
        // What the command found damaged is repaired before the answer, and
        // a refused command runs once more.
        if (core_.HealWaiting() || core_.DamageWaiting() || core_.ViewsMissing()) {
          if (Repair() && !done) done = Dispatch(word, rest);
        }
        return done;
      });
      if (!s) std::cout << "error: " << Shown(core_.health().ForUser(s.error()).Message()) << "\n";
      TellNotices();
    }
    if (scrub) scrub->Stop();
    TellNotices();
    if (!interactive) {
      // The answers are out before the slice begins; what it finds is
      // repaired at the next run's start.
      std::cout << std::flush;
      const auto start = std::chrono::steady_clock::now();
      const Duration budget = OneShotScrubBudget(start - started_);
      const std::optional<Duration> waited_before = ProcessorWait();
      Core::ScrubOutcome slice;
      Status scrubbed = Guarded("scrub", [&] {
        slice = core_.ScrubSlice(start, budget);
        return Ok();
      });
      if (!scrubbed) Logf("failed to scrub the data files: {}", scrubbed.error().Message());
      if (scrubbed && !slice.idle) {
        using Ms = std::chrono::duration<double, std::milli>;
        const Ms took = std::chrono::steady_clock::now() - start;
        const std::optional<Duration> waited_after = ProcessorWait();
        for (const std::string& note : slice.notes) Log(note);
        // How much of the slice's time went to waiting for a processor (on a
        // busy machine, what it runs over is mostly that).
        std::string waited;
        if (waited_before && waited_after) {
          waited = fmt::format(", {:.1f} ms of it waiting for a processor",
                               Ms(*waited_after - *waited_before).count());
        }
        // The budget as the slice was given it.
        Logf("scrubbed {} pages and {} records after the answer in {:.1f} ms of {:.1f} ms{}",
             slice.pages, slice.records, took.count(), Ms(slice.budget).count(), waited);
      }
    }
  }

  // Says once what keeps the event store from taking commands, if anything
  // was not said already.
  void TellRefusal() {
    if (TellNotices() || told_) return;
    if (auto refusal = core_.health().Refusal()) {
      std::cout << "note: " << Shown(refusal->Message()) << "\n";
    }
  }

  // Prints what the user is to be told; whether there was anything.
  bool TellNotices() {
    bool told = false;
    for (const DataHealth::Notice& notice : core_.health().TakeNotices()) {
      std::cout << (notice.kind == DataHealth::Notice::Kind::kInformation ? "note: " : "warning: ")
                << Shown(notice.text) << "\n";
      if (notice.kind == DataHealth::Notice::Kind::kUnreadableItems) {
        std::cout << "note: Type drop-unreadable to go on without " << TheUnreadable() << ".\n";
      }
      told = true;
    }
    return told;
  }

  // How many items cannot be read, as the words for them: "this item",
  // "these items" (or "these changes" when none is known).
  std::string TheUnreadable() const {
    size_t items = 0;
    bool all_gone = true;
    for (const FileFinding::Item& item : core_.health().UnreadableItems()) {
      if (!item.aggregate_id.empty()) ++items;
      all_gone = all_gone && item.gone;
    }
    // What is gone are changes, of items that may still be there.
    if (all_gone) return "these changes";
    if (items == 0) return "these changes";
    return items == 1 ? "this item" : "these items";
  }

  // Heals events.db from the copies of its events, sets aside the other
  // files found damaged and rebuilds the views when they were among them;
  // whether anything was done.
  bool Repair() {
    bool repaired = false;
    if (core_.HealWaiting()) {
      repaired = true;
      std::cout << "Repairing events.db from the copies of its events..." << std::flush;
      Status healed = core_.HealEventStore();
      std::cout << (healed ? " done.\n" : " failed.\n");
    }
    if (core_.DamageWaiting()) {
      repaired = true;
      core_.SetAsideDamagedFiles();
    }
    if (core_.ViewsMissing()) {
      repaired = true;
      TellNotices();
      std::cout << "Rebuilding the views from the events..." << std::flush;
      Status rebuilt = core_.RestoreMissingViews({});
      std::cout << (rebuilt ? " done.\n" : " failed.\n");
      if (!rebuilt) {
        std::cout << "error: " << Shown(core_.health().ForUser(rebuilt.error()).Message()) << "\n";
      }
    }
    if (repaired) TellNotices();
    return repaired;
  }

 private:
  // Runs `fn` for the command `word`; an allocation or a thread start that
  // fails in it (a full machine, a limit on the address space) ends it with
  // an error the user is told, as any refusal is, instead of ending the
  // program: the stores commit whole or not at all, and the next command
  // runs.
  static Status Guarded(std::string_view word, const std::function<Status()>& fn) {
    try {
      return fn();
    } catch (const std::bad_alloc&) {
      return Fail(Error::Wrap(fmt::format("{} stopped", word), ErrOutOfMemory));
    } catch (const std::system_error& e) {
      return Failf("{} stopped: could not start a thread: {}", word, e.what());
    } catch (const std::exception& e) {
      Logf("{} stopped: {}: {}", word, typeid(e).name(), e.what());
      return Failf("{} stopped: {}", word, e.what());
    }
  }

  Status Dispatch(const std::string& word, const std::string& rest) {
    if (word == "help") {
      std::cout << kHelp << "\n";
      return Ok();
    }
    if (word == "capture") return Capture(rest);
    if (word == "inbox") return Inbox();
    if (word == "clarify") return Clarify(rest);
    if (word == "next") return NextActions();
    if (word == "context") return SetContext(rest);
    if (word == "engage") return Engage();
    if (word == "done") return Done(rest);
    if (word == "search") return Search(rest);
    if (word == "status") return ShowStatus();
    if (word == "review") return Review();
    if (word == "passwd") return ChangePassword();
    if (word == "drop-unreadable") return DropUnreadable();
    return Failf("unknown command: {} (try help)", word);
  }

  // Asks twice, then writes a fresh events.db without the items that cannot
  // be read; the damaged file stays beside it.
  Status DropUnreadable() {
    const std::vector<FileFinding::Item> items = core_.health().UnreadableItems();
    if (items.empty()) {
      std::cout << "Every item can be read: there is nothing to go on without.\n";
      return Ok();
    }
    if (auto refusal = core_.health().Refusal()) {
      std::cout << Shown(refusal->Message()) << "\n";
    }
    auto ask = [](const std::string& question) {
      std::cout << question << std::flush;
      std::string answer;
      return ReadLine(answer) && (answer == "yes" || answer == "y");
    };
    const std::string them = TheUnreadable();
    const bool one = them == "this item";
    // Changes gone with a copy put back are not in events.db to leave out.
    const bool gone = std::all_of(items.begin(), items.end(),
                                  [](const FileFinding::Item& item) { return item.gone; });
    const bool asked =
        gone ? ask("Go on without these changes? What events.db holds stays as it is. (yes/no): ") &&
                   ask("They are not in events.db, and Tarnwick will not ask for them again; are "
                       "you sure? (yes/no): ")
             : ask("Go on without " + them +
                   "? The rest is kept, and the damaged file is kept aside. (yes/no): ") &&
                   ask(std::string(one ? "It cannot" : "They cannot") +
                       " be brought back by Tarnwick afterwards; are you sure? (yes/no): ");
    if (!asked) {
      std::cout << "Nothing was changed.\n";
      return Ok();
    }
    std::cout << (gone ? "Going on without these changes..."
                       : "Writing events.db without " + them + "...")
              << std::flush;
    Status s = core_.GoOnWithoutUnreadable();
    std::cout << (s ? " done.\n" : " failed.\n");
    if (!s) return s;
    Repair();
    return Ok();
  }

  Status Send(const Command& command) { return core_.bus().Send(CallContext(), command); }

  Status Capture(const std::string& outcome) {
    if (outcome.empty()) return Fail("capture needs an outcome");
    CaptureItem c{NewBaseCommand()};
    c.Id = NewId();
    c.Outcome = outcome;
    c.CapturedAt = Time::Now();
    if (auto s = Send(c); !s) return s;
    std::cout << "captured\n";
    return Ok();
  }

  Status Inbox() {
    auto next = core_.model().GetNextClarifyItemDetail();
    if (!next) return std::unexpected(next.error());
    if (!*next) {
      std::cout << "the inbox is empty\n";
      return Ok();
    }
    std::cout << Shown((*next)->Outcome) << "  (captured " << (*next)->CapturedAt.Rfc3339()
              << ")\n";
    return Ok();
  }

  template <typename C>
  Status SendClarify(const views::ClarifyItemDetailData& item, const std::string& action,
                     Time C::*at) {
    C c{NewBaseCommand()};
    c.Id = item.Id;
    c.Outcome = item.Outcome;
    c.Description = item.Description;
    c.Action = action;
    c.*at = Time::Now();
    c.OriginalVersion = item.Version;
    return Send(c);
  }

  Status Clarify(const std::string& rest) {
    std::istringstream in(rest);
    std::string decision, action;
    in >> decision;
    std::getline(in >> std::ws, action);
    auto next = core_.model().GetNextClarifyItemDetail();
    if (!next) return std::unexpected(next.error());
    if (!*next) return Fail("the inbox is empty");
    const auto& item = **next;
    Status s;
    if (decision == "trash") {
      s = SendClarify(item, action, &ClarifyTrashItem::TrashedAt);
    } else if (decision == "maybe") {
      s = SendClarify(item, action, &ClarifyMaybeItem::ClarifiedAt);
    } else if (decision == "archive") {
      s = SendClarify(item, action, &ClarifyArchiveItem::ClarifiedAt);
    } else if (decision == "finish") {
      s = SendClarify(item, action, &ClarifyFinishItem::ClarifiedAt);
    } else if (decision == "delegate") {
      s = SendClarify(item, action, &ClarifyDelegateItem::ClarifiedAt);
    } else if (decision == "calendar") {
      s = SendClarify(item, action, &ClarifyCalendarItem::ClarifiedAt);
    } else if (decision == "engage") {
      s = SendClarify(item, action, &ClarifyEngageItem::ClarifiedAt);
    } else {
      return Fail(
          "clarify needs a decision: trash, maybe, archive, finish, delegate, calendar or engage");
    }
    if (!s) return s;
    std::cout << "clarified as " << decision << "\n";
    return Ok();
  }

  // Prints a tree's groups in root order and numbers its leaves; `rows_`
  // keeps the identifiers for the commands that take a number.
  template <typename Node, typename Label>
  void PrintTree(const views::Tree<Node>& tree, Label group_label) {
    rows_.clear();
    auto root = tree.find("");
    if (root == tree.end() || !root->second.ChildIds) return;
    for (const auto& group_id : *root->second.ChildIds) {
      auto group = tree.find(group_id);
      if (group == tree.end()) continue;
      const auto& members = group->second.ChildIds;
      std::cout << Shown(group_label(group->second)) << " (" << (members ? members->size() : 0)
                << ")\n";
      if (!members) continue;
      for (const auto& id : *members) {
        auto leaf = tree.find(id);
        if (leaf == tree.end()) continue;
        rows_.push_back(id);
        std::cout << "  " << rows_.size() << ". " << Shown(leaf->second.Title) << "\n";
      }
    }
  }

  Result<std::string> Row(const std::string& number) {
    char* end = nullptr;
    long n = std::strtol(number.c_str(), &end, 10);
    if (number.empty() || *end != '\0' || n < 1 || static_cast<size_t>(n) > rows_.size()) {
      return Failf("no row {} in the last list", number);
    }
    return rows_[static_cast<size_t>(n) - 1];
  }

  Status NextActions() {
    auto tree = core_.model().GetOrganizeActionsTree();
    if (!tree) return std::unexpected(tree.error());
    PrintTree(*tree, [](const views::OrganizeEngageItemNode& g) {
      return g.Id == views::OrganizeActionsUnassignedNode.Id ? std::string("without context")
                                                             : "@" + g.Title;
    });
    if (rows_.empty()) std::cout << "no next actions to organize\n";
    return Ok();
  }

  Status SetContext(const std::string& rest) {
    std::istringstream in(rest);
    std::string number, context;
    in >> number;
    std::getline(in >> std::ws, context);
    auto id = Row(number);
    if (!id) return std::unexpected(id.error());
    auto item = core_.model().GetOrganizeEngageItem(*id);
    if (!item) return std::unexpected(item.error());
    auto c = NewOrganizeEngageItemCommand(item->Id, item->Outcome, item->Description, item->Action,
                                          item->Version, Time::Now(), item->ProjectId, context,
                                          item->Energy, item->Time);
    if (auto s = Send(c); !s) return s;
    std::cout << "organized\n";
    return Ok();
  }

  Status Engage() {
    auto tree = core_.model().GetEngageTree();
    if (!tree) return std::unexpected(tree.error());
    PrintTree(*tree, [](const views::EngageItemNode& g) { return "@" + g.Title; });
    if (rows_.empty()) std::cout << "no actions with a context yet\n";
    return Ok();
  }

  Status Done(const std::string& number) {
    auto id = Row(number);
    if (!id) return std::unexpected(id.error());
    auto item = core_.model().GetEngageItem(*id);
    if (!item) return std::unexpected(item.error());
    EngageFinishItem c{NewBaseCommand()};
    c.Id = item->Id;
    c.FinishedAt = Time::Now();
    c.OriginalVersion = item->Version;
    if (auto s = Send(c); !s) return s;
    std::cout << "done: " << Shown(item->Outcome) << "\n";
    return Ok();
  }

  Status Search(const std::string& text) {
    if (text.empty()) return Fail("search needs a text");
    // Most runs of the program never search, or search once: the first
    // search reads the items without building the whole index (Core::
    // SearchOnce), a second one builds it for the searches that follow.
    if (searched_ && !core_.SearchReady()) {
      // Without room for the whole index every search reads the items.
      if (auto s = core_.RebuildSearchIndex(); !s && !s.error().Is(ErrOutOfMemory)) return s;
    }
    searched_ = true;
    auto hits = core_.SearchOnce(text);
    if (!hits) return std::unexpected(hits.error());
    if (hits->empty()) std::cout << "nothing found\n";
    for (const auto& hit : *hits)
      std::cout << "  [" << Shown(hit.Phase) << "] " << Shown(hit.Outcome) << "\n";
    return Ok();
  }

  Status ShowStatus() {
    auto buckets = core_.model().GetOrganizeBucketStatusMap();
    if (!buckets) return std::unexpected(buckets.error());
    std::cout << "organize (pending / ready):\n";
    for (const auto& [name, counts] : *buckets) {
      std::cout << "  " << name << ": " << counts.Pending << " / " << counts.Ready << "\n";
    }
    auto last = core_.model().GetLastWeeklyReview();
    if (!last) return std::unexpected(last.error());
    auto counts = core_.model().GetReflectStatusCounts(Time::Now(), last->ReviewedAt);
    if (!counts) return std::unexpected(counts.error());
    std::cout << "reflect:\n";
    for (const auto& [name, count] : *counts) std::cout << "  " << name << ": " << count << "\n";
    return Ok();
  }

  Status Review() {
    auto last = core_.model().GetLastWeeklyReview();
    if (!last) return std::unexpected(last.error());
    FinishWeeklyReview c{NewBaseCommand()};
    c.ReviewedAt = Time::Now();
    c.OriginalVersion = last->Version;
    if (auto s = Send(c); !s) return s;
    std::cout << "weekly review finished\n";
    return Ok();
  }

  // Asks for the new password twice, as creating one does: a password
  // mistyped unseen would lock the data away for good.
  Status ChangePassword() {
    auto old_password = AskPassword("current password: ");
    auto new_password = AskPassword("new password: ");
    auto repeated = AskPassword("repeat it: ");
    auto wipe = [&] {
      for (auto* password : {&old_password, &new_password, &repeated}) {
        if (*password) crypto::Wipe(**password);
      }
    };
    if (!old_password || !new_password || !repeated) {
      wipe();
      return Fail("no password given");
    }
    const bool same = *new_password == *repeated && !new_password->empty();
    KeyFileStep failed = KeyFileStep::kNone;
    Status s = same ? core_.ChangePassword(crypto::AsBytes(*old_password),
                                           crypto::AsBytes(*new_password), &failed)
                    : Ok();
    wipe();
    if (!same) {
      std::cout << kPasswordsDiffer;
      return Ok();
    }
    if (!s && failed == KeyFileStep::kCurrentPassword &&
        s.error().Is(crypto::ErrAuthenticationFailed)) {
      std::cout << "wrong password; the password is unchanged\n";
      return Ok();
    }
    if (!s) return s;
    std::cout << "password changed\n";
    return Ok();
  }

  Core& core_;
  const std::chrono::steady_clock::time_point started_;
  bool told_ = false;  // what keeps the store from writing was told at start
  std::vector<std::string> rows_;
  bool searched_ = false;
};

// Creates the key file on first use, else unlocks; asks again after a
// wrong password.
Status OpenWithPassword(Core& core) {
  auto has_key = core.ProbeKeyFile();
  if (!has_key) return std::unexpected(has_key.error());
  if (!*has_key) {
    std::cout << "welcome: choose a password to protect your data\n";
    while (true) {
      auto first = AskPassword("new password: ");
      auto second = AskPassword("repeat it: ");
      if (!first || !second) return Fail("no password given");
      bool same = *first == *second && !first->empty();
      Status s = same ? core.CreatePassword(crypto::AsBytes(*first)) : Ok();
      crypto::Wipe(*first);
      crypto::Wipe(*second);
      if (!same) {
        std::cout << kPasswordsDiffer;
        continue;
      }
      return s;
    }
  }
  while (true) {
    auto password = AskPassword("password: ");
    if (!password) return Fail("no password given");
    Status s = core.Unlock(crypto::AsBytes(*password));
    crypto::Wipe(*password);
    if (s) return s;
    if (s.error().Is(crypto::ErrAuthenticationFailed)) {
      std::cout << "wrong password; try again\n";
    } else if (IsDataFileFault(s.error())) {
      // Another password does not mend a damaged file: the run ends, saying
      // what to do.
      return s;
    } else {
      std::cout << "could not unlock: " << Shown(core.health().ForUser(s.error()).Message())
                << "\n";
    }
  }
}

// Under a limit on the address space (ulimit -v) the allocator's arenas,
// each of which reserves 64 MiB for every thread that allocates at once,
// would take room that the data files' maps and the work need: one arena
// per GiB of the limit then.
void FitAllocatorToAddressSpace() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  const auto arenas = std::clamp<rlim_t>(limit.rlim_cur >> 30, 1, 8);
  (void)::mallopt(M_ARENA_MAX, static_cast<int>(arenas));
}

int Main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  FitAllocatorToAddressSpace();
  std::string directory;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) {
      directory = argv[++i];
    } else if (arg.starts_with("--dir=")) {
      directory = arg.substr(6);
    } else if (arg == "--profile") {
      // Accepted for compatibility; it has no effect in this build.
    } else {
      std::cerr << "usage: tarnwick-cli [--dir DIR] [--profile]\n";
      return 2;
    }
  }
  if (directory.empty()) directory = DefaultDirectory();
  if (!MakeDirectories(directory)) {
    Logf("failed to create data directory: {}", directory);
    return 1;
  }
  auto core = Core::Open(CoreOptions{.directory = directory, .rebuild_search_on_unlock = false});
  if (!core) {
    Log(core.error().Message());
    std::cout << "error: " << Shown(UserError(core.error(), directory).Message()) << "\n";
    return 1;
  }
  if (Status s = OpenWithPassword(**core); !s) {
    Log(s.error().Message());
    std::cout << "error: " << Shown((*core)->health().ForUser(s.error()).Message()) << "\n";
    return 1;
  }
  Console(**core, started).Run();
  (*core)->Lock();
  if (Status s = (*core)->Close(); !s) {
    Log(s.error().Message());
    std::cout << "error: " << Shown(UserError(s.error(), directory).Message()) << "\n";
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace tarnwick::app

int main(int argc, char** argv) {
  // What a command could not get is told at the command (Console::Guarded);
  // this is for the start and the end: the stores close as the failure
  // unwinds, and nothing they committed is lost.
  try {
    return tarnwick::app::Main(argc, argv);
  } catch (const std::bad_alloc&) {
    tarnwick::Log("tarnwick-cli stopped: not enough memory");
  } catch (const std::system_error& e) {
    tarnwick::Logf("tarnwick-cli stopped: {}", e.what());
  }
  return 1;
}
