/*
 * Keeps what has been found wrong with the data files and turns it into notices for the user, a
 * refusal of event writes, and a sealed record kept across runs. Index 0 of findings_ and
 * replaceable_ is the event store, whose state lives in events_; each other file only carries a
 * Replaceable damage record. Each finding method changes state under mu_, queues notices through
 * Notify, then calls Changed, which snapshots the state with StateLocked, writes the record under
 * write_mu_ (taking mu_ inside it) and calls the observer with neither lock held. Nothing is
 * written until Load hands over the cipher and merges the stored record with what this run found
 * before. RefusalTextLocked picks one message by rank: a failed heal, a waiting heal, a foreign
 * file, items all gone, unreadable items, then another version's events.
 */
#include "app/data_health.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

#include "app/health_texts.h"
#include "app/user_words.h"
#include "base/log.h"
#include "store/command_store.h"
#include "store/data_file.h"
#include "store/keel_database.h"

namespace tarnwick::app {
namespace {

namespace text = health_text;

// How many item names a message lists before "and N more".
constexpr size_t kNamesShown = 5;

// Builds the names part of a message: items marked uncounted only set a flag, items without an
// aggregate id add their Count() to an unnamed total, and the rest are named by quoted name or,
// lacking one, by aggregate id, the first kNamesShown joined by commas.
UserText ItemNames(const std::vector<FileFinding::Item>& items) {
  std::vector<std::string> names;
  size_t unknown = 0;
  bool uncounted = false;
  for (const FileFinding::Item& item : items) {
    if (item.uncounted) {
      uncounted = true;
      continue;
    }
    if (item.aggregate_id.empty()) {
      unknown += item.Count();
      continue;
    }
    names.push_back(item.name.empty() ? item.aggregate_id : fmt::format("\"{}\"", item.name));
  }
  std::string listed;
  for (size_t i = 0; i < names.size() && i < kNamesShown; ++i) {
    if (i > 0) listed += ", ";
    listed += names[i];
  }
  UserText out = UserText::Words(listed);
  // With seven named items the listed text holds the first five and more is 2, which also picks
  // the plural form.
  if (names.size() > kNamesShown) {
    const size_t more = names.size() - kNamesShown;
    out = UserText::Of(text::kNamesAndMore, {{"Names", listed}, {"Count", std::to_string(more)}},
                       static_cast<int64_t>(more));
  }
  const bool listed_any = !names.empty();
  // Changes with no item to name are told by count; when names were listed they go into that text
  // as Items, so both show.
  if (unknown > 0) {
    const TemplateValues count = {{"Count", std::to_string(unknown)}};
    out = names.empty() ? UserText::Of(text::kChanges, count, static_cast<int64_t>(unknown))
                        : UserText::Of(text::kItemsAndChanges, count, static_cast<int64_t>(unknown))
                              .With("Items", std::move(out));
  }
  // An uncounted newest change with nothing else to name gives its own text; with anything else
  // named it is appended to the rest.
  if (!uncounted) return out;
  if (!listed_any && unknown == 0) return UserText::Of(text::kNewestUncounted);
  return UserText::Of(text::kAndNewestUncounted).With("Items", std::move(out));
}

// Whether the items name events that no scrub can meet: numbers of which
// nothing was found, or changes that cannot be counted.
bool NamesWhatNoScrubMeets(const std::vector<FileFinding::Item>& items) {
  return std::any_of(items.begin(), items.end(), [](const FileFinding::Item& item) {
    return item.aggregate_id.empty() || item.gone;
  });
}

// Counts items, not changes: an item without an aggregate id adds nothing, so two named items and
// one holding five anonymous numbers give 2.
size_t ItemCount(const std::vector<FileFinding::Item>& items) {
  size_t n = 0;
  for (const FileFinding::Item& item : items) n += item.aggregate_id.empty() ? 0 : 1;
  return n;
}

const TextKey& WhatItHolds(DataHealth::File file) {
  switch (file) {
    case DataHealth::File::kEvents:
      return text::kHoldsEvents;
    case DataHealth::File::kViews:
      return text::kHoldsViews;
    case DataHealth::File::kCommands:
      return text::kHoldsCommands;
    case DataHealth::File::kSettings:
      break;
  }
  // kSettings breaks out of the switch to here, as would a value outside the enum, so every path
  // returns a key.
  return text::kHoldsSettings;
}

// " The damaged file is kept as <aside>.", or nothing without one.
UserText KeptAs(const std::string& aside) {
  if (aside.empty()) return UserText::Words("");
  return UserText::Of(text::kKeptAs, {{"Aside", aside}});
}

// events.db's folder, for messages.
std::string HealthFolderOf(const std::string& path) {
  // For "/data/events.db" gives "/data", for "/events.db" gives "/" (a slash at 0 keeps one
  // character), and for a bare "events.db" gives ".".
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

// These names are also what the stored findings are matched against in Load; a value outside the
// enum gives an empty name.
const char* DataHealth::FileName(File file) {
  switch (file) {
    case File::kEvents:
      return store::kEventStoreFileName;
    case File::kViews:
      return store::kViewDatabaseFileName;
    case File::kCommands:
      return store::kCommandStoreFileName;
    case File::kSettings:
      return "settings.db";
  }
  return "";
}

// events_path_ serves the messages and the identity check in Load; record_ takes the folder so the
// record is written through it.
DataHealth::DataHealth(std::shared_ptr<const DataFolder> folder, std::string events_path)
    : events_path_(std::move(events_path)), record_(std::move(folder)) {}

void DataHealth::Load(crypto::CipherPtr cipher) {
  // Without a cipher the record is not read, and the stored state merged below is empty.
  ScrubState state = cipher ? record_.Load(*cipher) : ScrubState{};
  bool found_before = false;  // in this run, before the record could be opened
  {
    std::lock_guard lock(mu_);
    // Judged before the stored record is merged: true only when this run itself found something,
    // which must then be written once the cipher is there.
    found_before = events_.heal_waiting || !events_.unreadable.empty() ||
                   !events_.other_type.empty() || unwritten_ ||
                   std::any_of(replaceable_.begin(), replaceable_.end(),
                               [](const Replaceable& r) { return r.damaged; });
    cipher_ = std::move(cipher);
    progress_ = state.progress;
    for (const FileFinding& f : state.files) {
      // The event store's entry is merged field by field into events_; what this run already set
      // (cause, kept_as, other_type) is kept over the stored values.
      if (f.name == store::kEventStoreFileName) {
        // A heal stopped as its file took the old one's place: done when
        // that file is at events.db now, else still waiting.
        if (!f.healed_as.empty()) {
          // Identities are "device:inode" of the file the path leads to; a path that cannot be
          // stat'ed gives an empty identity, which never equals a stored non-empty one, so the
          // heal is taken as still waiting.
          if (FileIdentityText(events_path_) == f.healed_as) {
            Logf("{} was healed before the last run stopped: the heal is not run again",
                 events_path_);
          } else {
            events_.heal_waiting = true;
            events_.pages_damaged = true;
            if (events_.cause.empty()) events_.cause = f.cause;
          }
        }
        if (f.outcome == FileFinding::Outcome::kHealWaiting) {
          events_.heal_waiting = true;
          events_.pages_damaged = events_.pages_damaged || f.pages_damaged;
          if (events_.cause.empty()) events_.cause = f.cause;
        }
        for (const FileFinding::Item& item : f.unreadable) {
          // Duplicates are matched on aggregate id and gone flag only, so two anonymous entries
          // with the same gone flag count as one.
          const bool known = std::any_of(
              events_.unreadable.begin(), events_.unreadable.end(), [&](const FileFinding::Item& i) {
                return i.aggregate_id == item.aggregate_id && i.gone == item.gone;
              });
          if (!known) events_.unreadable.push_back(item);
        }
        events_.gone_up_to = events_.gone_up_to || f.gone_up_to;
        if (events_.kept_as.empty()) events_.kept_as = f.kept_as;
        if (!f.type.empty() && events_.other_type.empty()) {
          events_.other_type = f.type;
          events_.other_aggregate = f.aggregate;
        }
        continue;
      }
      // Starts at 1 to skip the event store; a stored entry counts only when its name is that
      // file's and its outcome is kDamaged.
      for (int i = 1; i < kFileCount; ++i) {
        if (f.name != FileName(static_cast<File>(i)) ||
            f.outcome != FileFinding::Outcome::kDamaged) {
          continue;
        }
        Replaceable& r = replaceable_[i];
        // A damage found earlier in this run is kept over the stored one; told starts false so
        // TakeSetAsideWaiting hands the file out once.
        if (!r.damaged) r = Replaceable{true, false, f.cause, f.bucket, f.key};
      }
    }
    // Told once what the start looked at again has had its say
    // (TellRemembered).
    remembered_ = RefusalTextLocked().has_value() && !events_.heal_waiting;
  }
  // What this run found before the unlock is written down now; a start that
  // found nothing writes nothing.
  if (found_before) Changed(true);
}

// remembered_ is set by Load and cleared by the exchange, so the stored refusal is told at most
// once per Load; while a heal waits it is left to the heal's own words.
void DataHealth::TellRemembered() {
  std::lock_guard lock(mu_);
  if (!std::exchange(remembered_, false)) return;
  if (auto refusal = RefusalTextLocked(); refusal && !events_.heal_waiting) {
    Notify(events_.unreadable.empty() ? Notice::Kind::kError : Notice::Kind::kUnreadableItems,
           std::move(*refusal));
  }
}

// Called with mu_ held. Matches by aggregate id when one is given, else by serial among an item's
// serials; an empty id with serial 0 matches nothing.
bool DataHealth::KnownUnreadable(std::string_view aggregate_id, uint64_t serial) const {
  for (const FileFinding::Item& item : events_.unreadable) {
    // An item whose gone changes are named may still hold damage to heal.
    if (item.gone) continue;
    if (!aggregate_id.empty() && item.aggregate_id == aggregate_id) return true;
    if (aggregate_id.empty() && serial != 0 &&
        std::find(item.serials.begin(), item.serials.end(), serial) != item.serials.end()) {
      return true;
    }
  }
  return false;
}

void DataHealth::PageDamage(const Error& cause) {
  {
    std::lock_guard lock(mu_);
    // Found again or not, a pass that met it is no sound pass.
    ++findings_[0];
    // Already waiting on page damage: nothing new to log, note or write. A heal waiting only on an
    // unreadable event still gets pages_damaged set below.
    if (events_.heal_waiting && events_.pages_damaged) return;
    Logf("{} is to be repaired from the copies of its events: {}", events_path_, cause.Message());
    events_.heal_waiting = true;
    events_.pages_damaged = true;
    // The newest cause replaces the one held, unlike Load, which keeps the first.
    events_.cause = cause.Message();
  }
  // Changed takes write_mu_ and then mu_ itself, so it is called once the lock above is released.
  Changed(true);
}

void DataHealth::LostCommitRecovered(uint64_t events) {
  {
    std::lock_guard lock(mu_);
    // Notify appends to notices_, which mu_ guards, so even a notice with no state change is
    // queued under the lock.
    Notify(Notice::Kind::kInformation,
           UserText::Of(text::kLostCommitRecovered,
                        {{"Path", events_path_}, {"Count", std::to_string(events)}},
                        static_cast<int64_t>(events)));
  }
  Changed(true);
}

void DataHealth::RunSavesWrittenBack(const store::RunSavesReport& report) {
  // What else a file put back or replaced lacks is counted first.
  if (report.replaced && on_events_followed_) return on_events_followed_(report);
  WrittenBack(File::kEvents, report);
}

void DataHealth::RunCommandsWrittenBack(const store::RunSavesReport& report) {
  if (report.replaced && on_commands_followed_) return on_commands_followed_(report);
  WrittenBack(File::kCommands, report);
}

void DataHealth::CommandsFollowed(const store::RunSavesReport& report, uint64_t lacking) {
  // Nothing lacking beyond the report: the ordinary written-back words.
  if (lacking == 0) {
    WrittenBack(File::kCommands, report);
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (report.written_back > 0) {
      // Told as replaced when the file was moved over the old one or is not older than it;
      // otherwise as put back.
      const bool replaced =
          report.replaced && (report.replaced->moved_over || !report.replaced->older);
      const uint64_t n = report.written_back;
      Notify(Notice::Kind::kInformation,
             UserText::Of(replaced ? text::kReplacedWrittenBack : text::kPutBackWrittenBack,
                          {{"File", FileName(File::kCommands)}, {"Count", std::to_string(n)}},
                          static_cast<int64_t>(n))
                 .With("Holds", UserText::Of(WhatItHolds(File::kCommands))));
    }
  }
  // CommandsLack takes mu_ itself, so it runs after the block; the kept name comes from the
  // replaced file's report, if any.
  CommandsLack(lacking, report.replaced ? report.replaced->kept_as : std::string());
}

// Picks one notice for what became of this run's saves, then tells any loss apart. Example: lacked
// 3, written back 3, lost 0, with a replaced file that is older and not moved over, gives kPutBack
// with count 3; lacked 3 with nothing written back tells nothing in the first branch.
void DataHealth::WrittenBack(File file, const store::RunSavesReport& report) {
  {
    std::lock_guard lock(mu_);
    auto words = [&](const TextKey& key, uint64_t count) {
      return UserText::Of(key, {{"File", FileName(file)}, {"Count", std::to_string(count)}},
                          static_cast<int64_t>(count))
          .With("Holds", UserText::Of(WhatItHolds(file)));
    };
    const uint64_t back = report.written_back;
    // A replaced file that was set aside as not a data file, with nothing lacking, gets only the
    // set-aside words.
    if (report.replaced && !report.replaced->set_aside.empty() && report.lacked == 0) {
      Notify(Notice::Kind::kInformation,
             words(text::kReplacedNotADataFile, 0)
                 .With("Aside", UserText::Words(report.replaced->set_aside)));
    } else if (back > 0 || report.lacked == 0) {
      const TextKey* key = &text::kLacked;
      if (report.lacked == 0) {
        key = &text::kPutBackWhole;
      } else if (report.replaced) {
        key = report.replaced->moved_over || !report.replaced->older ? &text::kReplaced
                                                                     : &text::kPutBack;
      }
      // Only when every change the file lacked was written back is nothing
      // lost; the loss is told apart below.
      if (report.lost == 0) Notify(Notice::Kind::kInformation, words(*key, back));
    }
    if (report.lost > 0) {
      // Lost commands are told by count only; lost events name their items, pairing each lost
      // aggregate with the name at the same index, or none when the names run short.
      if (file == File::kCommands) {
        Notify(Notice::Kind::kError, words(text::kRunCommandsLost, report.lost));
      } else {
        std::vector<FileFinding::Item> items;
        for (size_t i = 0; i < report.lost_aggregates.size(); ++i) {
          items.push_back(
              FileFinding::Item{report.lost_aggregates[i],
                                {},
                                i < report.lost_names.size() ? report.lost_names[i] : std::string(),
                                false});
        }
        Notify(Notice::Kind::kError,
               words(text::kRunSavesLost, report.lost).With("Items", ItemNames(items)));
      }
    }
  }
  // Written with a flush and told to the observer even when only notices changed.
  Changed(true);
}

namespace {

// The words that name the changes gone (DataHealth::Gone), for the refusal.
UserText GoneText(const std::vector<FileFinding::Item>& items, bool up_to,
                  const std::string& path, const std::string& kept_as) {
  // Only gone items count: an uncounted one adds nothing but sets the flag, any other adds at
  // least 1. Gone items holding three serials and none give 4.
  size_t count = 0;
  bool uncounted = false;
  for (const FileFinding::Item& item : items) {
    if (!item.gone) continue;
    if (item.uncounted) uncounted = true;
    count += item.uncounted ? 0 : std::max<size_t>(item.Count(), 1);
  }
  std::vector<FileFinding::Item> gone;
  std::copy_if(items.begin(), items.end(), std::back_inserter(gone),
               [](const FileFinding::Item& item) { return item.gone; });
  UserText kept = kept_as.empty() ? UserText::Words("")
                                  : UserText::Of(text::kKeptReplaced, {{"Aside", kept_as}});
  // With any uncounted change or a total of 0 no number can be given, so the words say "some" and
  // name the items.
  if (uncounted || count == 0) {
    return UserText::Of(text::kGoneSome, {{"Path", path}})
        .With("Items", ItemNames(gone))
        .With("Kept", std::move(kept));
  }
  return UserText::Of(up_to ? text::kGoneUpTo : text::kGone,
                      {{"Path", path}, {"Count", std::to_string(count)}},
                      static_cast<int64_t>(count))
      .With("Items", ItemNames(gone))
      .With("Kept", std::move(kept));
}

// Whether every item named is a gone one.
bool AllGone(const std::vector<FileFinding::Item>& items) {
  // An empty list is not all gone, so having no items gives no gone text.
  return !items.empty() && std::all_of(items.begin(), items.end(),
                                       [](const FileFinding::Item& item) { return item.gone; });
}

}  // namespace

// With nothing gone this is the plain written-back report; otherwise the run's saves are told
// without the "nothing lost" words and NoteGone takes the gone changes.
void DataHealth::EventsFollowed(const store::RunSavesReport& report, const Gone& gone,
                                const std::string& kept_as) {
  if (!gone.Any()) {
    WrittenBack(File::kEvents, report);
    return;
  }
  {
    std::lock_guard lock(mu_);
    auto words = [&](const TextKey& key, uint64_t count) {
      return UserText::Of(key,
                          {{"File", FileName(File::kEvents)}, {"Count", std::to_string(count)}},
                          static_cast<int64_t>(count))
          .With("Holds", UserText::Of(WhatItHolds(File::kEvents)));
    };
    // What became of this run's saves, without a word of nothing lost.
    if (report.written_back > 0) {
      const bool replaced =
          report.replaced && (report.replaced->moved_over || !report.replaced->older);
      Notify(Notice::Kind::kInformation,
             words(replaced ? text::kReplacedWrittenBack : text::kPutBackWrittenBack,
                   report.written_back));
    } else {
      // Nothing written back: the file was put back older, told with count 0.
      Notify(Notice::Kind::kInformation, words(text::kPutBackOlder, 0));
    }
    if (report.lost > 0) {
      std::vector<FileFinding::Item> items;
      for (size_t i = 0; i < report.lost_aggregates.size(); ++i) {
        items.push_back(FileFinding::Item{
            report.lost_aggregates[i], {},
            i < report.lost_names.size() ? report.lost_names[i] : std::string(), false});
      }
      Notify(Notice::Kind::kError,
             words(text::kRunSavesLost, report.lost).With("Items", ItemNames(items)));
    }
  }
  // NoteGone takes mu_ and calls Changed itself, so it follows the block.
  NoteGone(gone, kept_as);
}

void DataHealth::EventsLack(const Gone& gone) {
  if (!gone.Any()) return;
  NoteGone(gone, "");
}

// Logged and counted as a finding each time, even when the same changes were named before and
// nothing else moves.
void DataHealth::NoteGone(const Gone& gone, const std::string& kept_as) {
  Logf("{} lacks {}{} changes Tarnwick saved{}", events_path_, gone.exact ? "" : "up to ",
       gone.count, gone.uncounted ? " (and more that cannot be counted)" : "");
  {
    std::lock_guard lock(mu_);
    ++findings_[0];
    // The same changes named again (each start that counts them): the user
    // was told, and is told again with the refusal as it stands.
    auto changes_of = [](const std::vector<FileFinding::Item>& items) {
      // The comparison is of serial numbers, change ids and an "uncounted" mark, not of aggregate
      // ids: naming serials 5 and 6 again at the next start returns below with no notice and no
      // write.
      std::set<std::string> out;
      for (const FileFinding::Item& item : items) {
        if (!item.gone) continue;
        for (uint64_t n : item.serials) out.insert(std::to_string(n));
        for (const std::string& c : item.changes) out.insert(c);
        if (item.uncounted) out.insert("uncounted");
      }
      return out;
    };
    std::vector<FileFinding::Item> named = gone.items;
    for (FileFinding::Item& item : named) item.gone = true;
    if (changes_of(named) == changes_of(events_.unreadable)) return;
    // Named again by a later count: the newest words hold.
    std::erase_if(events_.unreadable, [](const FileFinding::Item& item) { return item.gone; });
    for (FileFinding::Item item : gone.items) {
      item.gone = true;
      events_.unreadable.push_back(std::move(item));
    }
    // An exact count clears gone_up_to; a kept name is replaced only by a given one, so
    // EventsLack's empty name leaves an earlier one standing.
    events_.gone_up_to = !gone.exact;
    if (!kept_as.empty()) events_.kept_as = kept_as;
    // The refusal told is whatever RefusalTextLocked ranks first, which is a heal's text while one
    // waits.
    if (auto refusal = RefusalTextLocked()) {
      Notify(Notice::Kind::kUnreadableItems, std::move(*refusal));
    }
  }
  Changed(true);
}

std::vector<FileFinding::Item> DataHealth::GoneItems() const {
  std::lock_guard lock(mu_);
  std::vector<FileFinding::Item> out;
  std::copy_if(events_.unreadable.begin(), events_.unreadable.end(), std::back_inserter(out),
               [](const FileFinding::Item& item) { return item.gone; });
  return out;
}

// Hands serials of the first gone, counted, anonymous item to the named items, one each from the
// newest. With serials 10, 11, 12 and items A and B, A gets 12 and B gets 11, leaving 10
// anonymous.
void DataHealth::NameGone(std::vector<FileFinding::Item> items) {
  {
    std::lock_guard lock(mu_);
    auto rest = std::find_if(events_.unreadable.begin(), events_.unreadable.end(),
                             [](const FileFinding::Item& item) {
                               return item.gone && item.aggregate_id.empty() && !item.uncounted;
                             });
    // No anonymous gone numbers to hand out: the items are dropped unnamed and nothing is written.
    if (rest == events_.unreadable.end()) return;
    for (FileFinding::Item& item : items) {
      if (rest->serials.empty()) break;
      // The newest numbers: their items' changes came last.
      item.serials.push_back(rest->serials.back());
      rest->serials.pop_back();
      item.gone = true;
    }
    // Items that got no serial and brought none are dropped; an emptied anonymous item is erased
    // before the named ones are appended.
    std::erase_if(items, [](const FileFinding::Item& item) { return item.serials.empty(); });
    if (rest->serials.empty()) events_.unreadable.erase(rest);
    for (FileFinding::Item& item : items) events_.unreadable.push_back(std::move(item));
    if (auto refusal = RefusalTextLocked()) {
      Notify(Notice::Kind::kUnreadableItems, std::move(*refusal));
    }
  }
  Changed(true);
}

void DataHealth::GoneLifted(bool back) {
  {
    std::lock_guard lock(mu_);
    // Counts gone changes as GoneText does, at least one per item; with none, nothing is lifted,
    // logged or written.
    size_t count = 0;
    for (const FileFinding::Item& item : events_.unreadable) {
      if (item.gone) count += std::max<size_t>(item.Count(), 1);
    }
    if (count == 0) return;
    const size_t before = events_.unreadable.size();
    std::erase_if(events_.unreadable, [](const FileFinding::Item& item) { return item.gone; });
    events_.gone_up_to = false;
    events_.kept_as.clear();
    // Counted as a finding so a scrub pass begun before this does not lift what follows.
    ++findings_[0];
    Logf("{}: {}", events_path_,
         back ? "the changes named as gone are in it again"
              : "Tarnwick goes on without the changes named as gone");
    // back means the file holds the changes again, and "reads again" is told only once no
    // unreadable item is left; otherwise the user went on without them and is told how many.
    if (back) {
      if (events_.unreadable.empty() && before > 0) {
        Notify(Notice::Kind::kInformation,
               UserText::Of(text::kReadsAgain, {{"Path", events_path_}}));
      }
    } else {
      Notify(Notice::Kind::kInformation,
             UserText::Of(text::kWentOnWithoutGone, {{"Count", std::to_string(count)}},
                          static_cast<int64_t>(count)));
    }
  }
  Changed(true);
}

// Notes that events.db was replaced by a file this folder's key does not open, with where the old
// file and this run's saves were kept.
void DataHealth::ForeignFile(const store::FileReplaced& what, const std::string& saved_as,
                             uint64_t saved) {
  const std::string& kept_as = what.kept_as;
  {
    std::lock_guard lock(mu_);
    ++findings_[0];
    events_.foreign = true;
    events_.foreign_kept_as = kept_as;
    events_.foreign_saved_as = saved_as;
    events_.foreign_saved = saved;
    Logf("{} was replaced by a file whose changes do not open under this folder's key; nothing "
         "is written into it{}{}",
         events_path_, kept_as.empty() ? "" : "; the file Tarnwick had is kept as " + kept_as,
         saved_as.empty() ? "" : "; this run's saves are kept in " + saved_as);
    // foreign is set just above, so RefusalTextLocked gives a value: the foreign words, or a
    // heal's while one waits.
    Notify(Notice::Kind::kError, *RefusalTextLocked());
  }
  Changed(true);
}

void DataHealth::ForeignFileGone() {
  {
    std::lock_guard lock(mu_);
    // Only a file noted as foreign is cleared; otherwise the call returns without writing.
    if (!events_.foreign) return;
    events_.foreign = false;
    events_.foreign_kept_as.clear();
    events_.foreign_saved_as.clear();
    events_.foreign_saved = 0;
    Logf("{} reads under this folder's key again", events_path_);
  }
  Changed(true);
}

void DataHealth::CommandsLack(uint64_t count, const std::string& kept_as) {
  // A count of 0 tells nothing. The commands file is named as sitting beside events.db.
  if (count == 0) return;
  Logf("{} holds up to {} fewer commands than Tarnwick logged",
       store::JoinPath(HealthFolderOf(events_path_), FileName(File::kCommands)), count);
  {
    std::lock_guard lock(mu_);
    Notify(Notice::Kind::kError,
           UserText::Of(text::kCommandsGone,
                        {{"File", FileName(File::kCommands)}, {"Count", std::to_string(count)}},
                        static_cast<int64_t>(count))
               .With("Holds", UserText::Of(WhatItHolds(File::kCommands)))
               .With("Kept", kept_as.empty()
                                 ? UserText::Words("")
                                 : UserText::Of(text::kKeptReplaced, {{"Aside", kept_as}})));
  }
  Changed(true);
}

// Only a log and a notice: the record is still rewritten by Changed, which also tells the
// observer.
void DataHealth::MetaPageDamaged(std::string_view path, const Error& cause) {
  Logf("{} is damaged ({}): it is written back from what this run committed", path,
       cause.Message());
  {
    std::lock_guard lock(mu_);
    Notify(Notice::Kind::kInformation,
           UserText::Of(text::kMetaPageMended, {{"Path", std::string(path)}}));
  }
  Changed(true);
}

void DataHealth::Unreadable(std::string_view aggregate_id, uint64_t serial, const Error& cause) {
  {
    std::lock_guard lock(mu_);
    // Each event met unreadable counts as a finding, so a pass that met it is not sound even when
    // nothing new is noted.
    ++findings_[0];
    // Known since a heal that could not find a copy of it: nothing new.
    if (events_.heal_waiting || KnownUnreadable(aggregate_id, serial)) return;
    Logf("{} is to be healed from the copies of its events: an event of {} does not read: {}",
         events_path_, aggregate_id.empty() ? std::string_view("an unknown item") : aggregate_id,
         cause.Message());
    // Unlike PageDamage, pages_damaged is left as it is: the heal waits on an event that does not
    // read.
    events_.heal_waiting = true;
    events_.cause = cause.Message();
  }
  Changed(true);
}

void DataHealth::OtherVersion(std::string_view type, std::string_view aggregate_id) {
  {
    std::lock_guard lock(mu_);
    ++findings_[0];
    // Only the first other-version type is noted; later ones count as findings and are otherwise
    // dropped.
    if (!events_.other_type.empty()) return;
    Logf("{} holds events of type {} of another version of Tarnwick; it takes no more writes",
         events_path_, type);
    events_.other_type = std::string(type);
    events_.other_aggregate = std::string(aggregate_id);
    // other_type is set just above, so a refusal exists, though a higher-ranked one (a heal, a
    // foreign file, unreadable items) is the one told.
    Notify(Notice::Kind::kError, *RefusalTextLocked());
  }
  Changed(true);
}

void DataHealth::Damaged(File file, const Error& cause, std::string_view bucket,
                         std::string_view key) {
  // Event store damage goes to PageDamage; bucket and key are kept only for the other files.
  if (file == File::kEvents) return PageDamage(cause);
  {
    std::lock_guard lock(mu_);
    ++findings_[static_cast<int>(file)];
    Replaceable& r = replaceable_[static_cast<int>(file)];
    // The first damage of a file stands until SetAside or a lift clears it; told stays false so it
    // is handed out once.
    if (r.damaged) return;
    r = Replaceable{true, false, cause.Message(), std::string(bucket), std::string(key)};
  }
  Changed(true);
}

// One message only, by rank. other_version is set only when the other-version words are chosen, so
// RefusalLocked joins the matching error.
std::optional<UserText> DataHealth::RefusalTextLocked(bool* other_version) const {
  if (other_version != nullptr) *other_version = false;
  const TemplateValues path = {{"Path", events_path_}};
  // HealFailed sets heal_failure and leaves heal_waiting true, so a failed heal outranks the plain
  // repairing words.
  if (events_.heal_waiting && !events_.heal_failure.empty()) {
    return HealFailureText(Error(events_.heal_failure), events_path_, /*notice=*/false);
  }
  if (events_.heal_waiting) return UserText::Of(text::kRepairing, path);
  if (events_.foreign) {
    if (!events_.foreign_kept_as.empty()) {
      return UserText::Of(text::kForeignKept,
                          {{"Path", events_path_}, {"Aside", events_.foreign_kept_as}});
    }
    if (!events_.foreign_saved_as.empty()) {
      return UserText::Of(text::kForeignSaved,
                          {{"Path", events_path_},
                           {"Aside", events_.foreign_saved_as},
                           {"Count", std::to_string(events_.foreign_saved)}},
                          static_cast<int64_t>(events_.foreign_saved));
    }
    return UserText::Of(text::kForeign, path);
  }
  // Every item gone gets the gone wording; a mix of gone and unreadable falls to the unreadable
  // wording below, which names both.
  if (AllGone(events_.unreadable)) {
    return GoneText(events_.unreadable, events_.gone_up_to, events_path_, events_.kept_as);
  }
  if (!events_.unreadable.empty()) {
    const size_t n = ItemCount(events_.unreadable);
    UserText names = ItemNames(events_.unreadable);
    // n is 0 when only anonymous changes are unreadable: no item count, only their words.
    if (n == 0) return UserText::Of(text::kUnreadableChanges, path).With("Items", std::move(names));
    return UserText::Of(text::kUnreadable, {{"Path", events_path_}, {"Count", std::to_string(n)}},
                        static_cast<int64_t>(n))
        .With("Items", std::move(names));
  }
  if (!events_.other_type.empty()) {
    // The type stays in the log: it names nothing the user knows.
    if (other_version != nullptr) *other_version = true;
    return UserText::Of(text::kOtherVersion, path);
  }
  return std::nullopt;
}

std::optional<Error> DataHealth::RefusalLocked() const {
  bool other_version = false;
  std::optional<UserText> words = RefusalTextLocked(&other_version);
  if (!words) return std::nullopt;
  // The English words become the message, joined with a sentinel so callers can test
  // Is(ErrEventStoreDamaged) or Is(ErrOtherVersionEvents).
  return Error::Joined(words->English(), {other_version ? store::ErrOtherVersionEvents
                                                        : store::ErrEventStoreDamaged});
}

// Any refusal refuses writes, other-version events included.
Status DataHealth::WriteGate() const {
  std::lock_guard lock(mu_);
  if (auto refusal = RefusalLocked()) return Fail(*refusal);
  return Ok();
}

std::optional<Error> DataHealth::Refusal() const {
  std::lock_guard lock(mu_);
  return RefusalLocked();
}

std::optional<UserText> DataHealth::RefusalText() const {
  std::lock_guard lock(mu_);
  return RefusalTextLocked();
}

UserText DataHealth::ForUserText(const Error& error) const {
  const Error shown = ForUser(error);
  // For a refusal, its own UserText is returned only when its English equals the message ForUser
  // chose, so the two never disagree.
  if (shown.Is(store::ErrEventStoreDamaged) || shown.Is(store::ErrOtherVersionEvents)) {
    std::lock_guard lock(mu_);
    if (auto refusal = RefusalTextLocked(); refusal && refusal->English() == shown.Message()) {
      return *refusal;
    }
  }
  // The words of the data files' faults, with their keys.
  if (UserText words = UserErrorText(error, HealthFolderOf(events_path_));
      words.English() == shown.Message()) {
    return words;
  }
  // Anything else is shown as its plain message, without a key.
  return UserText::Words(shown.Message());
}

Error DataHealth::ForUser(const Error& error) const {
  // A full disk is told as such, whatever else was found.
  if (IsDiskFull(error) || (!error.Is(store::ErrEventStoreDamaged) &&
                            !error.Is(store::ErrOtherVersionEvents) && !store::IsDamage(error))) {
    return UserError(error, HealthFolderOf(events_path_));
  }
  // A damage error while a refusal stands is replaced by the refusal, so the user reads one
  // account; the original message goes to the log when it differs.
  std::lock_guard lock(mu_);
  if (auto refusal = RefusalLocked()) {
    if (refusal->Message() != error.Message()) Logf("{}", error.Message());
    return *refusal;
  }
  // Damage with nothing noted gives the ordinary user error.
  return UserError(error, HealthFolderOf(events_path_));
}

bool DataHealth::HealWaiting() const {
  std::lock_guard lock(mu_);
  return events_.heal_waiting;
}

// heal_failure is neither read by Load nor written by StateLocked, so it holds only for failures
// of this run.
bool DataHealth::HealFailedInThisRun() const {
  std::lock_guard lock(mu_);
  return events_.heal_waiting && !events_.heal_failure.empty();
}

bool DataHealth::PagesDamaged() const {
  std::lock_guard lock(mu_);
  return events_.pages_damaged;
}

std::vector<FileFinding::Item> DataHealth::UnreadableItems() const {
  std::lock_guard lock(mu_);
  return events_.unreadable;
}

std::string DataHealth::OtherVersionType() const {
  std::lock_guard lock(mu_);
  return events_.other_type;
}

std::string DataHealth::OtherVersionAggregate() const {
  std::lock_guard lock(mu_);
  return events_.other_aggregate;
}

// Marks each damaged file as told as it is taken, so each is handed out once until SetAside or a
// lift resets its record.
std::vector<DataHealth::Waiting> DataHealth::TakeSetAsideWaiting() {
  std::vector<Waiting> out;
  std::lock_guard lock(mu_);
  for (int i = 1; i < kFileCount; ++i) {
    Replaceable& r = replaceable_[i];
    if (!r.damaged || r.told) continue;
    r.told = true;
    out.push_back(Waiting{static_cast<File>(i), Error(r.cause)});
  }
  return out;
}

// The same test as TakeSetAsideWaiting, marking nothing.
bool DataHealth::SetAsideWaiting() const {
  std::lock_guard lock(mu_);
  for (int i = 1; i < kFileCount; ++i) {
    if (replaceable_[i].damaged && !replaceable_[i].told) return true;
  }
  return false;
}

// Empty strings when the file holds no damage record, as Replaceable{} leaves them.
std::pair<std::string, std::string> DataHealth::DamagedRecord(File file) const {
  std::lock_guard lock(mu_);
  const Replaceable& r = replaceable_[static_cast<int>(file)];
  return {r.bucket, r.key};
}

std::vector<FileFinding::Item> DataHealth::ItemsAfterHealLocked(
    const store::EventHealReport& report, std::vector<FileFinding::Item> items) const {
  // Numbers an earlier heal found nothing of, and changes it could not
  // count, leave no trace in the file it wrote for a later heal to find
  // again: they stay named until the user goes on without them, or a file
  // put back holds them (Core::Recheck).
  if (!report.went_on_without) {
    // Numbers the new heal names anonymously, and whether it has an uncounted change: earlier
    // anonymous entries drop those so they are not named twice.
    std::set<uint64_t> named_now;
    bool uncounted_now = false;
    for (const FileFinding::Item& item : items) {
      if (!item.aggregate_id.empty()) continue;
      if (item.uncounted) uncounted_now = true;
      if (!item.uncounted) named_now.insert(item.serials.begin(), item.serials.end());
    }
    for (FileFinding::Item before : events_.unreadable) {
      // Changes gone with a copy put back leave nothing a heal finds.
      if (before.gone) {
        items.push_back(std::move(before));
        continue;
      }
      // Earlier named items are left to the heal's own list; an earlier uncounted entry is dropped
      // when the heal reports one of its own.
      if (!before.aggregate_id.empty() || (before.uncounted && uncounted_now)) continue;
      if (!before.uncounted) {
        // Example: earlier anonymous serials 4, 5, 6 and the heal names 5: the earlier entry stays
        // with 4 and 6, and the heal's entry holds 5.
        std::erase_if(before.serials, [&](uint64_t n) { return named_now.contains(n); });
        if (before.serials.empty()) continue;
      }
      items.push_back(std::move(before));
    }
  }
  return items;
}

// "device:inode" of the file the path leads to, following a data-file link when there is one;
// empty when stat fails.
std::string DataHealth::FileIdentityText(const std::string& path) {
  const std::string file = store::FollowDataFileLink(path).value_or(path);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};
  return fmt::format("{}:{}", static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
}

// Writes the record as it should read once the heal's file is at events.db, with healed_as naming
// that file; Load compares it with the file then in place to tell whether the heal finished. An
// empty healed_as writes nothing.
Status DataHealth::HealPlacing(const store::EventHealReport& report,
                               std::vector<FileFinding::Item> items, std::string healed_as) {
  if (healed_as.empty()) return Ok();
  ScrubState state;
  crypto::CipherPtr cipher;
  {
    std::lock_guard lock(mu_);
    // placing_unreadable is what StateLocked writes while healed_as is set; the live unreadable
    // list stays until Healed or HealFailed.
    events_.placing_unreadable = ItemsAfterHealLocked(report, std::move(items));
    events_.healed_as = std::move(healed_as);
  }
  // mu_ is released before write_mu_ is taken and taken again inside it, the order Changed uses,
  // so neither waits on the other.
  std::lock_guard write(write_mu_);
  {
    std::lock_guard lock(mu_);
    state = StateLocked();
    cipher = cipher_;
  }
  // Not noted, the heal still goes through: the cost is a second heal at
  // the next start should this process stop before it is noted as done.
  if (cipher) {
    if (Status s = record_.Write(*cipher, state, /*flush=*/true); !s) {
      Logf("failed to note the heal of {} as done: {}", events_path_, s.error().Message());
    }
  }
  return Ok();
}

// Clears the waiting heal and the record of its placing, and takes the items as
// ItemsAfterHealLocked leaves them.
void DataHealth::Healed(const store::EventHealReport& report,
                        std::vector<FileFinding::Item> items) {
  {
    std::lock_guard lock(mu_);
    // Whether unreadable items were refused before, read before the list is replaced; it decides
    // the "reads again" notice.
    const bool was_refused = !events_.unreadable.empty();
    events_.heal_waiting = false;
    events_.pages_damaged = false;
    events_.cause.clear();
    events_.healed_as.clear();
    events_.placing_unreadable.clear();
    events_.unreadable = ItemsAfterHealLocked(report, std::move(items));
    // A type the heal met is noted only when none was known.
    if (report.other_version_type && events_.other_type.empty()) {
      events_.other_type = *report.other_version_type;
    }
    ++findings_[0];
    // At most one of these is told: going on without changes, a replaced file with nothing left
    // unreadable, or a refusal that has ended.
    if (report.went_on_without && report.replaced) {
      const size_t n = report.dropped.size();
      Notify(Notice::Kind::kInformation,
             n == 0 ? UserText::Of(text::kWentOnWithoutChanges).With("Kept", KeptAs(report.aside))
                    : UserText::Of(text::kWentOnWithout, {{"Count", std::to_string(n)}},
                                   static_cast<int64_t>(n))
                          .With("Kept", KeptAs(report.aside)));
    } else if (events_.unreadable.empty() && report.replaced) {
      // Said only where the heal accounted for every number up to the
      // newest (anything else is in `unreadable`).
      Notify(Notice::Kind::kInformation, UserText::Of(text::kRepaired, {{"Path", events_path_}})
                                             .With("Kept", KeptAs(report.aside)));
    } else if (events_.unreadable.empty() && was_refused) {
      Notify(Notice::Kind::kInformation, UserText::Of(text::kReadsAgain, {{"Path", events_path_}}));
    }
    // Whatever remains unreadable is told as the refusal now standing.
    if (!events_.unreadable.empty()) {
      Notify(Notice::Kind::kUnreadableItems, *RefusalTextLocked());
    }
  }
  Changed(true);
}

void DataHealth::HealFailed(const Error& cause) {
  {
    std::lock_guard lock(mu_);
    Logf("failed to repair {} from the copies of its events: {}", events_path_, cause.Message());
    // heal_waiting stays set, so the failure's words become the refusal; clearing healed_as makes
    // the record say kHealWaiting again.
    events_.heal_failure = cause.Message();
    events_.healed_as.clear();
    events_.placing_unreadable.clear();
    Notify(Notice::Kind::kError, HealFailureText(cause, events_path_, /*notice=*/true));
  }
  Changed(true);
}

void DataHealth::SetAside(File file, std::string_view aside, const TextKey& then) {
  {
    std::lock_guard lock(mu_);
    // The damage record is dropped; the finding count moves so a pass begun earlier does not lift
    // over what follows.
    replaceable_[static_cast<int>(file)] = Replaceable{};
    ++findings_[static_cast<int>(file)];
    Notify(Notice::Kind::kInformation,
           UserText::Of(text::kSetAside, {{"File", FileName(file)}, {"Aside", std::string(aside)}})
               .With("Holds", UserText::Of(WhatItHolds(file)))
               .With("Then", UserText::Of(then)));
  }
  Changed(true);
}

void DataHealth::Lift(File file, std::string_view why) {
  bool lifted = false;
  {
    std::lock_guard lock(mu_);
    // Changed is called only when something was lifted, and outside the lock.
    lifted = LiftLocked(file, why);
  }
  if (lifted) Changed(true);
}

bool DataHealth::LiftLocked(File file, std::string_view why) {
  if (file == File::kEvents) {
    // Nothing unreadable, no other type and no heal waiting: nothing to lift.
    if (events_.unreadable.empty() && events_.other_type.empty() && !events_.heal_waiting) {
      return false;
    }
    // Changes gone with a copy put back, and a file that is not this
    // folder's, are no damage that reads sound again: they have ways out of
    // their own (GoneLifted, ForeignFileGone).
    EventsFindings kept;
    std::copy_if(events_.unreadable.begin(), events_.unreadable.end(),
                 std::back_inserter(kept.unreadable),
                 [](const FileFinding::Item& item) { return item.gone; });
    kept.gone_up_to = events_.gone_up_to;
    kept.kept_as = events_.kept_as;
    kept.foreign = events_.foreign;
    kept.foreign_kept_as = events_.foreign_kept_as;
    kept.foreign_saved_as = events_.foreign_saved_as;
    kept.foreign_saved = events_.foreign_saved;
    // Only gone items are held: nothing here is cleared by a lift.
    if (kept.unreadable.size() == events_.unreadable.size() && events_.other_type.empty() &&
        !events_.heal_waiting) {
      return false;
    }
    Logf("{}: what was found before no longer holds ({}): it takes writes again", events_path_,
         why);
    // Read before the move: a refusal stood when any non-gone item or an other-version type is
    // dropped.
    const bool refused = kept.unreadable.size() != events_.unreadable.size() ||
                         !events_.other_type.empty();
    // Every field not copied into kept goes back to its default, the heal state and other_type
    // among them.
    events_ = std::move(kept);
    // "reads again" is told only when no refusal remains, for example no foreign file and no gone
    // items.
    if (refused && !RefusalTextLocked()) {
      Notify(Notice::Kind::kInformation, UserText::Of(text::kReadsAgain, {{"Path", events_path_}}));
    }
  } else {
    Replaceable& r = replaceable_[static_cast<int>(file)];
    if (!r.damaged) return false;
    Logf("{}: what was found before no longer holds ({})", FileName(file), why);
    r = Replaceable{};
  }
  // Bumped on every lift, so a pass counted before it finds the count moved.
  ++findings_[static_cast<int>(file)];
  return true;
}

uint64_t DataHealth::Findings(File file) const {
  std::lock_guard lock(mu_);
  return findings_[static_cast<int>(file)];
}

// findings_at_start comes from Findings at the start of a pass. Example: a views pass starts at 3,
// Damaged(kViews) during it moves the count to 4, and the pass lifts nothing and returns false.
bool DataHealth::PassSound(File file, uint64_t findings_at_start) {
  bool lifted = false;
  {
    // The count and the lift under one hold of the lock: a finding that
    // comes in between would otherwise be lifted with what came before.
    std::lock_guard lock(mu_);
    if (findings_[static_cast<int>(file)] != findings_at_start) return false;
    // A pass reads what the file holds: numbers of which a heal found
    // nothing are no more there for it to meet than before.
    if (file == File::kEvents && NamesWhatNoScrubMeets(events_.unreadable)) return false;
    lifted = LiftLocked(file, "a scrub of the whole file found it sound");
  }
  if (lifted) Changed(true);
  return lifted;
}

ScrubProgress DataHealth::Progress() const {
  std::lock_guard lock(mu_);
  return progress_;
}

void DataHealth::SetProgress(const ScrubProgress& progress) {
  {
    std::lock_guard lock(mu_);
    progress_ = progress;
  }
  // Progress alone: no flush and no finding, so Changed may write in place and calls the observer
  // only if an earlier unwritten finding is told as failed.
  Changed(/*flush=*/false, /*finding=*/false);
}

void DataHealth::RetryWrite() {
  {
    std::lock_guard lock(mu_);
    // Only after a failed write is there anything to retry.
    if (!unwritten_) return;
  }
  Changed(true);
}

std::vector<DataHealth::Notice> DataHealth::TakeNotices() {
  std::lock_guard lock(mu_);
  return std::exchange(notices_, {});
}

void DataHealth::OnChange(std::function<void()> observer) {
  std::lock_guard lock(mu_);
  observer_ = std::move(observer);
}

// Called with mu_ held: every notice is logged in English and queued for TakeNotices.
void DataHealth::Notify(Notice::Kind kind, UserText words) {
  std::string text = words.English();
  Log(text);
  notices_.push_back(Notice{kind, std::move(text), std::move(words)});
}

// A finding is any file not sound, any unreadable item, or a heal still being placed; a record
// holding one is written flushed.
bool DataHealth::HoldsFinding(const ScrubState& state) {
  return std::any_of(state.files.begin(), state.files.end(), [](const FileFinding& f) {
    return f.outcome != FileFinding::Outcome::kSound || !f.unreadable.empty() ||
           !f.healed_as.empty();
  });
}

// The event store's entry comes first, then one per other file in enum order, sound unless
// damaged; heal_failure is not kept.
ScrubState DataHealth::StateLocked() const {
  ScrubState state;
  state.progress = progress_;
  FileFinding events{.name = store::kEventStoreFileName, .at = Time::Now()};
  events.cause = events_.cause;
  events.unreadable = events_.unreadable;
  events.type = events_.other_type;
  events.aggregate = events_.other_aggregate;
  events.pages_damaged = events_.pages_damaged;
  events.gone_up_to = events_.gone_up_to;
  events.kept_as = events_.kept_as;
  // The outcome follows the refusal's rank: a waiting heal, unreadable items, another version,
  // else sound.
  events.outcome = events_.heal_waiting          ? FileFinding::Outcome::kHealWaiting
                   : !events_.unreadable.empty() ? FileFinding::Outcome::kUnreadable
                   : !events_.other_type.empty() ? FileFinding::Outcome::kOtherVersion
                                                 : FileFinding::Outcome::kSound;
  // A heal's file taking the old one's place: noted as that heal leaves it.
  if (!events_.healed_as.empty()) {
    events.healed_as = events_.healed_as;
    events.unreadable = events_.placing_unreadable;
    events.pages_damaged = false;
    events.outcome = !events.unreadable.empty()    ? FileFinding::Outcome::kUnreadable
                     : !events_.other_type.empty() ? FileFinding::Outcome::kOtherVersion
                                                   : FileFinding::Outcome::kSound;
  }
  state.files.push_back(std::move(events));
  for (int i = 1; i < kFileCount; ++i) {
    const Replaceable& r = replaceable_[i];
    FileFinding f{.name = FileName(static_cast<File>(i)), .at = Time::Now()};
    if (r.damaged) {
      f.outcome = FileFinding::Outcome::kDamaged;
      f.cause = r.cause;
      f.bucket = r.bucket;
      f.key = r.key;
    }
    state.files.push_back(std::move(f));
  }
  return state;
}

// finding says this change holds news for the record and the observer; progress-only changes pass
// false.
void DataHealth::Changed(bool flush, bool finding) {
  std::function<void()> observer;
  bool tell = finding;
  {
    std::lock_guard write(write_mu_);
    ScrubState state;
    crypto::CipherPtr cipher;
    bool anything_unwritten = false;
    bool holds_finding = finding;
    {
      std::lock_guard lock(mu_);
      cipher = cipher_;
      state = StateLocked();
      anything_unwritten = unwritten_;
      // A finding left unwritten by an earlier failure keeps later writes, progress ones too, off
      // the in-place path until one succeeds.
      holds_finding = finding || findings_unwritten_;
      observer = observer_;
    }
    // Sealed with the settings' key: nothing is written before the unlock,
    // and what was found meanwhile is written at it (Load).
    if (cipher) {
      // Progress alone goes into the record's slot, in place. Else the
      // record is written whole: flushed when asked, after a failed write,
      // or when it holds a finding (a rename of an unflushed file over the
      // record could leave neither after a crash).
      Result<bool> in_place = false;
      // WriteProgress returning false means it could not write in place, and the record is then
      // written whole; an error is kept as the status.
      if (!holds_finding) in_place = record_.WriteProgress(*cipher, state.progress);
      Status s = Ok();
      if (!in_place) {
        s = std::unexpected(in_place.error());
      } else if (!*in_place) {
        s = record_.Write(*cipher, state, flush || anything_unwritten || HoldsFinding(state));
      }
      std::lock_guard lock(mu_);
      // The failure flags stay set until a write succeeds; the log line and the user notice come
      // once for each run of failures.
      if (!s) {
        unwritten_ = true;
        findings_unwritten_ = findings_unwritten_ || holds_finding;
        if (!unwritten_logged_) {
          unwritten_logged_ = true;
          Logf("failed to note what was found in the data files: {}", s.error().Message());
        }
        // Where the scrub stands, unwritten, costs a few pages read again:
        // only a finding the next run would not know of is the user's news.
        if (holds_finding && !unwritten_told_) {
          unwritten_told_ = true;
          // This also makes a progress-only write call the observer, when an earlier finding is
          // still unwritten.
          tell = true;
          const std::string folder = HealthFolderOf(record_.path());
          if (IsDiskFull(s.error())) {
            Notify(Notice::Kind::kError,
                   UserText::Of(text::kNotWrittenDiskFull, {{"Folder", folder}}));
          } else if (IsDataFileFault(s.error())) {
            Notify(Notice::Kind::kError,
                   UserText::Of(text::kNotWrittenDamaged, {{"Folder", folder}}));
          } else {
            // Not of the disk (a folder moved): the reason says what to do.
            Notify(Notice::Kind::kError,
                   UserText::Of(text::kNotWritten, {{"Cause", s.error().Message()}}));
          }
        }
      } else {
        // A success after a failure is logged, and clears every flag so a later failure is told
        // again.
        if (unwritten_) Logf("{} is written again", record_.path());
        unwritten_ = false;
        findings_unwritten_ = false;
        unwritten_logged_ = false;
        unwritten_told_ = false;
      }
    }
  }
  // Called with neither lock held, so the observer may call back into DataHealth. Without a cipher
  // nothing is written, but the observer still hears of a finding.
  if (observer && tell) observer();
}

}  // namespace tarnwick::app
