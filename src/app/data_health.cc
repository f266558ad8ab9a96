#include "app/data_health.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "store/command_store.h"
#include "store/data_file.h"
#include "store/keel_database.h"

namespace tarnwick::app {
namespace {

// How many item names a message lists before "and N more".
constexpr size_t kNamesShown = 5;

std::string ItemNames(const std::vector<FileFinding::Item>& items) {
  std::vector<std::string> names;
  size_t unknown = 0;
  for (const FileFinding::Item& item : items) {
    if (item.aggregate_id.empty()) {
      unknown += item.serials.size();
      continue;
    }
    names.push_back(item.name.empty() ? item.aggregate_id : fmt::format("\"{}\"", item.name));
  }
  std::string out;
  for (size_t i = 0; i < names.size() && i < kNamesShown; ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  if (names.size() > kNamesShown) out += fmt::format(" and {} more", names.size() - kNamesShown);
  if (unknown > 0) {
    if (!out.empty()) out += "; ";
    out += unknown == 1 ? "1 change whose item cannot be told"
                        : fmt::format("{} changes whose item cannot be told", unknown);
  }
  return out;
}

size_t ItemCount(const std::vector<FileFinding::Item>& items) {
  size_t n = 0;
  for (const FileFinding::Item& item : items) n += item.aggregate_id.empty() ? 0 : 1;
  return n;
}

const char* WhatItHolds(DataHealth::File file) {
  switch (file) {
    case DataHealth::File::kViews:
      return "the lists Tarnwick shows";
    case DataHealth::File::kCommands:
      return "the log of past commands";
    case DataHealth::File::kSettings:
      return "the sync settings";
    case DataHealth::File::kEvents:
      break;
  }
  return "your items";
}

}  // namespace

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

DataHealth::DataHealth(std::shared_ptr<const DataFolder> folder, std::string events_path)
    : events_path_(std::move(events_path)), record_(std::move(folder)) {}

void DataHealth::Load(crypto::CipherPtr cipher) {
  ScrubState state = cipher ? record_.Load(*cipher) : ScrubState{};
  bool found_before = false;  // in this run, before the record could be opened
  {
    std::lock_guard lock(mu_);
    found_before = events_.heal_waiting || !events_.unreadable.empty() ||
                   !events_.other_type.empty() || unwritten_ ||
                   std::any_of(replaceable_.begin(), replaceable_.end(),
                               [](const Replaceable& r) { return r.damaged; });
    cipher_ = std::move(cipher);
    progress_ = state.progress;
    for (const FileFinding& f : state.files) {
      if (f.name == store::kEventStoreFileName) {
        if (f.outcome == FileFinding::Outcome::kHealWaiting) {
          events_.heal_waiting = true;
          events_.pages_damaged = events_.pages_damaged || f.pages_damaged;
          if (events_.cause.empty()) events_.cause = f.cause;
        }
        for (const FileFinding::Item& item : f.unreadable) {
          const bool known = std::any_of(
              events_.unreadable.begin(), events_.unreadable.end(),
              [&](const FileFinding::Item& i) { return i.aggregate_id == item.aggregate_id; });
          if (!known) events_.unreadable.push_back(item);
        }
        if (!f.type.empty() && events_.other_type.empty()) {
          events_.other_type = f.type;
          events_.other_aggregate = f.aggregate;
        }
        continue;
      }
      for (int i = 1; i < kFileCount; ++i) {
        if (f.name != FileName(static_cast<File>(i)) ||
            f.outcome != FileFinding::Outcome::kDamaged) {
          continue;
        }
        Replaceable& r = replaceable_[i];
        if (!r.damaged) r = Replaceable{true, false, f.cause, f.bucket, f.key};
      }
    }
    if (auto refusal = RefusalLocked(); refusal && !events_.heal_waiting) {
      Notify(events_.unreadable.empty() ? Notice::Kind::kError : Notice::Kind::kUnreadableItems,
             refusal->Message());
    }
  }
  // What this run found before the unlock is written down now; a start that
  // found nothing writes nothing.
  if (found_before) Changed(true);
}

bool DataHealth::KnownUnreadable(std::string_view aggregate_id, uint64_t serial) const {
  for (const FileFinding::Item& item : events_.unreadable) {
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
    if (events_.heal_waiting && events_.pages_damaged) return;
    Logf("{} is to be repaired from the copies of its events: {}", events_path_, cause.Message());
    events_.heal_waiting = true;
    events_.pages_damaged = true;
    events_.cause = cause.Message();
  }
  Changed(true);
}

void DataHealth::Unreadable(std::string_view aggregate_id, uint64_t serial, const Error& cause) {
  {
    std::lock_guard lock(mu_);
    ++findings_[0];
    // Known since a heal that could not find a copy of it: nothing new.
    if (events_.heal_waiting || KnownUnreadable(aggregate_id, serial)) return;
    Logf("{} is to be healed from the copies of its events: an event of {} does not read: {}",
         events_path_, aggregate_id.empty() ? std::string_view("an unknown item") : aggregate_id,
         cause.Message());
    events_.heal_waiting = true;
    events_.cause = cause.Message();
  }
  Changed(true);
}

void DataHealth::OtherVersion(std::string_view type, std::string_view aggregate_id) {
  {
    std::lock_guard lock(mu_);
    ++findings_[0];
    if (!events_.other_type.empty()) return;
    Logf("{} holds events of type {} of another version of Tarnwick; it takes no more writes",
         events_path_, type);
    events_.other_type = std::string(type);
    events_.other_aggregate = std::string(aggregate_id);
    Notify(Notice::Kind::kError, RefusalLocked()->Message());
  }
  Changed(true);
}

void DataHealth::Damaged(File file, const Error& cause, std::string_view bucket,
                         std::string_view key) {
  if (file == File::kEvents) return PageDamage(cause);
  {
    std::lock_guard lock(mu_);
    ++findings_[static_cast<int>(file)];
    Replaceable& r = replaceable_[static_cast<int>(file)];
    if (r.damaged) return;
    r = Replaceable{true, false, cause.Message(), std::string(bucket), std::string(key)};
  }
  Changed(true);
}

std::optional<Error> DataHealth::RefusalLocked() const {
  if (events_.heal_waiting && !events_.heal_failure.empty()) {
    return Error::Joined(
        fmt::format("{} is damaged and could not be repaired ({}): nothing is saved until it is. "
                    "Close Tarnwick, put events.db back from a backup and start Tarnwick again",
                    events_path_, events_.heal_failure),
        {store::ErrEventStoreDamaged});
  }
  if (events_.heal_waiting) {
    return Error::Joined(
        fmt::format("{} is being repaired from the copies of its events: nothing was saved; try "
                    "again in a moment",
                    events_path_),
        {store::ErrEventStoreDamaged});
  }
  if (!events_.unreadable.empty()) {
    const size_t n = ItemCount(events_.unreadable);
    const std::string what = n == 0   ? std::string("Some changes")
                             : n == 1 ? std::string("1 item")
                                      : fmt::format("{} items", n);
    return Error::Joined(
        fmt::format("{} in {} cannot be read: {}. Nothing is saved until you either restore "
                    "events.db from a backup (close Tarnwick, put the file back, start Tarnwick "
                    "again) or go on without {}",
                    what, events_path_, ItemNames(events_.unreadable),
                    n == 1 ? "that item" : "those items"),
        {store::ErrEventStoreDamaged});
  }
  if (!events_.other_type.empty()) {
    return Error::Joined(fmt::format("the event store {} holds events of type {} written by "
                                     "another version of Tarnwick: nothing is written until that "
                                     "version is used",
                                     events_path_, events_.other_type),
                         {store::ErrOtherVersionEvents});
  }
  return std::nullopt;
}

Status DataHealth::WriteGate() const {
  std::lock_guard lock(mu_);
  if (auto refusal = RefusalLocked()) return Fail(*refusal);
  return Ok();
}

std::optional<Error> DataHealth::Refusal() const {
  std::lock_guard lock(mu_);
  return RefusalLocked();
}

Error DataHealth::ForUser(const Error& error) const {
  if (!error.Is(store::ErrEventStoreDamaged) && !error.Is(store::ErrOtherVersionEvents) &&
      !store::IsDamage(error)) {
    return error;
  }
  std::lock_guard lock(mu_);
  if (auto refusal = RefusalLocked()) {
    if (refusal->Message() != error.Message()) Logf("{}", error.Message());
    return *refusal;
  }
  return error;
}

bool DataHealth::HealWaiting() const {
  std::lock_guard lock(mu_);
  return events_.heal_waiting;
}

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

bool DataHealth::SetAsideWaiting() const {
  std::lock_guard lock(mu_);
  for (int i = 1; i < kFileCount; ++i) {
    if (replaceable_[i].damaged && !replaceable_[i].told) return true;
  }
  return false;
}

std::pair<std::string, std::string> DataHealth::DamagedRecord(File file) const {
  std::lock_guard lock(mu_);
  const Replaceable& r = replaceable_[static_cast<int>(file)];
  return {r.bucket, r.key};
}

void DataHealth::Healed(const store::EventHealReport& report,
                        std::vector<FileFinding::Item> items) {
  {
    std::lock_guard lock(mu_);
    const bool was_refused = !events_.unreadable.empty();
    events_.heal_waiting = false;
    events_.pages_damaged = false;
    events_.cause.clear();
    events_.unreadable = std::move(items);
    if (report.other_version_type && events_.other_type.empty()) {
      events_.other_type = *report.other_version_type;
    }
    ++findings_[0];
    const std::string kept = report.aside.empty()
                                 ? std::string()
                                 : fmt::format(" The damaged file is kept as {}.", report.aside);
    if (!report.dropped.empty()) {
      Notify(
          Notice::Kind::kInformation,
          fmt::format("Tarnwick goes on without the {} that could not be read, and saves "
                      "again.{}",
                      report.dropped.size() == 1 ? std::string("item")
                                                 : fmt::format("{} items", report.dropped.size()),
                      kept));
    } else if (events_.unreadable.empty() && report.replaced) {
      Notify(Notice::Kind::kInformation,
             fmt::format("{} was damaged and has been repaired from the copies of its events: "
                         "nothing was lost.{}",
                         events_path_, kept));
    } else if (events_.unreadable.empty() && was_refused) {
      Notify(Notice::Kind::kInformation,
             fmt::format("Every item in {} reads again: Tarnwick saves again.", events_path_));
    }
    if (!events_.unreadable.empty()) {
      Notify(Notice::Kind::kUnreadableItems, RefusalLocked()->Message());
    }
  }
  Changed(true);
}

void DataHealth::HealFailed(const Error& cause) {
  {
    std::lock_guard lock(mu_);
    Logf("failed to repair {} from the copies of its events: {}", events_path_, cause.Message());
    events_.heal_failure = cause.Message();
    Notify(Notice::Kind::kError,
           fmt::format("{} is damaged and could not be repaired ({}): nothing is saved until it "
                       "is. Tarnwick tries again at its next start; or close Tarnwick, put "
                       "events.db back from a backup and start Tarnwick again.",
                       events_path_, cause.Message()));
  }
  Changed(true);
}

void DataHealth::SetAside(File file, std::string_view aside, std::string_view then) {
  {
    std::lock_guard lock(mu_);
    replaceable_[static_cast<int>(file)] = Replaceable{};
    ++findings_[static_cast<int>(file)];
    Notify(Notice::Kind::kInformation,
           fmt::format("{} ({}) was damaged: {}. Nothing of your items was lost. The damaged file "
                       "is kept as {}.",
                       FileName(file), WhatItHolds(file), then, aside));
  }
  Changed(true);
}

void DataHealth::Lift(File file, std::string_view why) {
  bool lifted = false;
  {
    std::lock_guard lock(mu_);
    lifted = LiftLocked(file, why);
  }
  if (lifted) Changed(true);
}

bool DataHealth::LiftLocked(File file, std::string_view why) {
  if (file == File::kEvents) {
    if (events_.unreadable.empty() && events_.other_type.empty() && !events_.heal_waiting) {
      return false;
    }
    Logf("{}: what was found before no longer holds ({}): it takes writes again", events_path_,
         why);
    const bool refused = !events_.unreadable.empty() || !events_.other_type.empty();
    events_ = EventsFindings{};
    if (refused) {
      Notify(Notice::Kind::kInformation,
             fmt::format("Every item in {} reads again: Tarnwick saves again.", events_path_));
    }
  } else {
    Replaceable& r = replaceable_[static_cast<int>(file)];
    if (!r.damaged) return false;
    Logf("{}: what was found before no longer holds ({})", FileName(file), why);
    r = Replaceable{};
  }
  ++findings_[static_cast<int>(file)];
  return true;
}

uint64_t DataHealth::Findings(File file) const {
  std::lock_guard lock(mu_);
  return findings_[static_cast<int>(file)];
}

bool DataHealth::PassSound(File file, uint64_t findings_at_start) {
  bool lifted = false;
  {
    // The count and the lift under one hold of the lock: a finding that
    // comes in between would otherwise be lifted with what came before.
    std::lock_guard lock(mu_);
    if (findings_[static_cast<int>(file)] != findings_at_start) return false;
    lifted = LiftLocked(file, "a scrub of the whole file found it sound");
  }
  if (lifted) Changed(true);
  return lifted;
}

ScrubProgress DataHealth::Progress() const {
  std::lock_guard lock(mu_);
  return progress_;
}

void DataHealth::SetProgress(const ScrubProgress& progress, bool flush) {
  {
    std::lock_guard lock(mu_);
    progress_ = progress;
  }
  Changed(flush, /*finding=*/false);
}

void DataHealth::RetryWrite() {
  {
    std::lock_guard lock(mu_);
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

void DataHealth::Notify(Notice::Kind kind, std::string text) {
  Log(text);
  notices_.push_back(Notice{kind, std::move(text)});
}

ScrubState DataHealth::StateLocked() const {
  ScrubState state;
  state.progress = progress_;
  FileFinding events{.name = store::kEventStoreFileName, .at = Time::Now()};
  events.cause = events_.cause;
  events.unreadable = events_.unreadable;
  events.type = events_.other_type;
  events.aggregate = events_.other_aggregate;
  events.pages_damaged = events_.pages_damaged;
  events.outcome = events_.heal_waiting          ? FileFinding::Outcome::kHealWaiting
                   : !events_.unreadable.empty() ? FileFinding::Outcome::kUnreadable
                   : !events_.other_type.empty() ? FileFinding::Outcome::kOtherVersion
                                                 : FileFinding::Outcome::kSound;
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

void DataHealth::Changed(bool flush, bool finding) {
  std::function<void()> observer;
  bool tell = finding;
  {
    std::lock_guard write(write_mu_);
    ScrubState state;
    crypto::CipherPtr cipher;
    bool findings_unwritten = false;
    {
      std::lock_guard lock(mu_);
      cipher = cipher_;
      state = StateLocked();
      findings_unwritten = unwritten_;
      observer = observer_;
    }
    // Sealed with the settings' key: nothing is written before the unlock,
    // and what was found meanwhile is written at it (Load).
    if (cipher) {
      Status s = record_.Write(*cipher, state, flush || findings_unwritten);
      std::lock_guard lock(mu_);
      if (!s) {
        unwritten_ = true;
        if (!unwritten_told_) {
          unwritten_told_ = true;
          tell = true;
          Notify(Notice::Kind::kError,
                 fmt::format("Tarnwick could not note what it found in the data files ({}); it "
                             "tries again.",
                             s.error().Message()));
        }
      } else {
        if (unwritten_) Logf("{} is written again", record_.path());
        unwritten_ = false;
        unwritten_told_ = false;
      }
    }
  }
  if (observer && tell) observer();
}

}  // namespace tarnwick::app
