// The core's part in damaged data files and in a data folder that moved
// while the program ran (see "Damaged files" and "Moved folders" in
// core.h).
#include <fmt/format.h>
#include <malloc.h>
#include <time.h>

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "app/core.h"
#include "base/log.h"
#include "store/data_file.h"

namespace tarnwick::app {
namespace {

// What follows the setting aside of damaged views (at the unlock, with the
// progress the window shows).
constexpr char kViewsRebuilt[] = "the views are rebuilt from the events";

}  // namespace

Status Core::OpenStores(const store::DataFileOptions& files) {
  const std::string& dir = options_.directory;
  auto events = store::NewKeelEventStore(dir, &bus_, files);
  if (events) {
    events_ = std::move(*events);
  } else if (store::IsDamage(events.error())) {
    // What the views show can still be read; nothing is written.
    events_ = store::NewDamagedEventStore(dir, &bus_, events.error());
  } else {
    return std::unexpected(events.error());
  }
  // The views and the command log hold nothing that is not kept elsewhere:
  // a damaged file is set aside and a new one started.
  const std::string models_path = store::JoinPath(dir, store::kViewDatabaseFileName);
  auto models = store::NewKeelDatabase(models_path, files);
  if (!models && store::IsDamage(models.error())) {
    auto aside = store::SetAsideDamagedFile(models_path);
    if (!aside) return std::unexpected(models.error());
    NoteSetAside(models_path, models.error(), *aside, kViewsRebuilt);
    models = store::NewKeelDatabase(models_path, files);
  }
  if (!models) return std::unexpected(models.error());
  models_ = std::move(*models);
  models_->OnDamage([this](const Error& cause) { NoteDamage(Replaceable::kViews, cause); });
  if (Status s = OpenSettings(files); !s) return s;
  auto commands = store::NewKeelCommandStore(dir, files);
  if (!commands && store::IsDamage(commands.error())) {
    const std::string path = store::JoinPath(dir, store::kCommandStoreFileName);
    auto aside = store::SetAsideDamagedFile(path);
    if (!aside) return std::unexpected(commands.error());
    NoteSetAside(path, commands.error(), *aside, "a new command log is started");
    commands = store::NewKeelCommandStore(dir, files);
  }
  if (!commands) return std::unexpected(commands.error());
  commands_ = std::move(*commands);
  events_->SetCommitCheck([this] { return CheckFilesInPlace(); });
  return Ok();
}

void Core::NoteSetAside(std::string_view path, const Error& cause, std::string_view aside,
                        std::string_view then) {
  std::string note =
      fmt::format("{} is damaged ({}): kept as {}; {}", path, cause.Message(), aside, then);
  Log(note);
  set_aside_notes_.push_back(std::move(note));
}

std::vector<std::string> Core::TakeSetAsideNotes() { return std::exchange(set_aside_notes_, {}); }

bool Core::SetAsideViews(const Error& cause) {
  auto aside = models_->SetAside();
  if (!aside) {
    Log(aside.error().Message());
    return false;
  }
  const bool wired = views_[1] != nullptr;
  NoteSetAside(models_->FilePath(), cause, *aside, kViewsRebuilt);
  // The new file gets the views' buckets now (at start the wiring makes
  // them), so that the screens read empty views should the rebuild not get
  // through.
  if (wired) {
    std::vector<const store::Createable*> buckets;
    for (int n = 1; n <= kBucketViewCount; ++n) {
      buckets.push_back(dynamic_cast<const store::Createable*>(views_[n].get()));
    }
    if (Status s = models_->Create(buckets); !s) {
      Logf("failed to create the views' buckets: {}", s.error().Message());
    }
    views_missing_ = true;
  }
  // Nothing of the old file's journal is left to put back.
  journal_->Forget();
  return true;
}

void Core::NoteDamage(Replaceable file, const Error& cause) {
  // Before the first unlock no stored value opens: that is no damage.
  if (!keys_accepted_.load()) return;
  std::function<void(const Error&)> observer;
  std::string path;
  {
    std::lock_guard lock(damage_mu_);
    std::optional<Error>* slot = file == Replaceable::kViews      ? &views_damage_
                                 : file == Replaceable::kCommands ? &commands_damage_
                                                                  : &settings_damage_;
    if (*slot) return;
    *slot = cause;
    observer = damage_found_observer_;
  }
  const char* name = file == Replaceable::kViews      ? store::kViewDatabaseFileName
                     : file == Replaceable::kCommands ? store::kCommandStoreFileName
                                                      : kSettingsDatabaseFileName;
  Remember(name, FileFinding::Outcome::kDamaged, cause.Message());
  const Error told(fmt::format("{} is damaged ({})", store::JoinPath(options_.directory, name),
                               cause.Message()));
  Log(told.Message());
  if (observer) observer(told);
}

void Core::OnDamageFound(std::function<void(const Error&)> observer) {
  std::lock_guard lock(damage_mu_);
  damage_found_observer_ = std::move(observer);
}

bool Core::DamageWaiting() const {
  std::lock_guard lock(damage_mu_);
  return views_damage_ || commands_damage_ || settings_damage_;
}

void Core::SetAsideDamagedFiles() {
  std::optional<Error> views, commands, settings;
  {
    std::lock_guard lock(damage_mu_);
    views = std::exchange(views_damage_, std::nullopt);
    commands = std::exchange(commands_damage_, std::nullopt);
    settings = std::exchange(settings_damage_, std::nullopt);
  }
  if (commands) {
    auto aside = commands_->SetAside();
    if (aside) {
      NoteSetAside(commands_->Path(), *commands, *aside, "a new command log is started");
    } else {
      Log(aside.error().Message());
    }
  }
  if (settings) {
    auto aside = settings_->SetAside();
    if (aside) {
      NoteSetAside(settings_->FilePath(), *settings, *aside,
                   "the sync settings start from their defaults");
      if (Status s = settings_->Create({preferences_.get()}); !s) {
        Logf("failed to create the sync settings: {}", s.error().Message());
      } else if (Status u = preferences_->Update(); !u) {
        Logf("failed to reload sync preferences: {}", u.error().Message());
      }
    } else {
      Log(aside.error().Message());
    }
  }
  if (views) SetAsideViews(*views);
}

void Core::Remember(std::string_view name, FileFinding::Outcome outcome, std::string cause,
                    std::vector<std::string> unreadable) {
  // Sealed with the settings database's key: nothing can be kept while
  // locked (the next scrub or read finds it again).
  if (!IsUnlocked() || !scrub_record_) return;
  Result<store::DataFileState> state = Fail("unknown file");
  if (name == store::kEventStoreFileName) {
    state = events_->State();
  } else if (name == store::kViewDatabaseFileName) {
    state = models_->State();
  } else if (name == store::kCommandStoreFileName) {
    state = commands_->State();
  } else if (name == kSettingsDatabaseFileName) {
    state = settings_->State();
  }
  if (!state) {
    Logf("failed to remember what was found in {}: {}", name, state.error().Message());
    return;
  }
  FileFinding finding{.name = std::string(name),
                      .state = *state,
                      .outcome = outcome,
                      .cause = std::move(cause),
                      .unreadable = std::move(unreadable),
                      .at = Time::Now()};
  if (Status s = scrub_record_->Put(*settings_->Cipher(), std::move(finding)); !s) {
    Log(s.error().Message());
  }
}

void Core::RememberEventStore() {
  const store::KeelEventStore::Findings found = events_->CurrentFindings();
  if (found.damage) {
    Remember(store::kEventStoreFileName, FileFinding::Outcome::kDamaged, *found.damage,
             found.unreadable);
  } else if (found.other_version_type) {
    Remember(store::kEventStoreFileName, FileFinding::Outcome::kOtherVersion,
             *found.other_version_type);
  }
}

void Core::ApplyRememberedFindings() {
  if (!scrub_record_) return;
  const std::vector<FileFinding> findings = scrub_record_->Load(*settings_->Cipher());
  if (findings.empty()) return;
  auto holding = [&](std::string_view name, const Result<store::DataFileState>& state) {
    return state ? Holding(findings, name, *state) : nullptr;
  };
  if (const FileFinding* f = holding(store::kEventStoreFileName, events_->State())) {
    if (f->outcome == FileFinding::Outcome::kDamaged) {
      store::KeelEventStore::Findings restored;
      restored.damage = f->cause;
      restored.unreadable = f->unreadable;
      events_->Restore(restored);
    } else if (f->outcome == FileFinding::Outcome::kOtherVersion) {
      store::KeelEventStore::Findings restored;
      restored.other_version_type = f->cause;
      events_->Restore(restored);
    }
  }
  const struct {
    Replaceable file;
    const char* name;
    Result<store::DataFileState> state;
  } replaceable[] = {
      {Replaceable::kViews, store::kViewDatabaseFileName, models_->State()},
      {Replaceable::kCommands, store::kCommandStoreFileName, commands_->State()},
      {Replaceable::kSettings, kSettingsDatabaseFileName, settings_->State()},
  };
  for (const auto& r : replaceable) {
    const FileFinding* f = holding(r.name, r.state);
    if (f == nullptr || f->outcome != FileFinding::Outcome::kDamaged) continue;
    std::lock_guard lock(damage_mu_);
    std::optional<Error>* slot = r.file == Replaceable::kViews      ? &views_damage_
                                 : r.file == Replaceable::kCommands ? &commands_damage_
                                                                    : &settings_damage_;
    if (!*slot) *slot = Error(f->cause);
  }
}

Core::ScrubReport Core::Scrub(std::stop_token stop) {
  std::lock_guard one(scrub_mu_);
  ScrubReport report;
  if (!IsUnlocked()) return report;
  if (options_.scrub_gate) options_.scrub_gate(stop);
  auto cpu_now = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  };
  auto timed = [&](std::string name, const std::function<Status()>& scrub) {
    if (report.stopped) return;
    const auto wall = std::chrono::steady_clock::now();
    const auto cpu = cpu_now();
    Status outcome = scrub();
    ScrubbedFile file{.name = std::move(name),
                      .outcome = outcome,
                      .wall = std::chrono::steady_clock::now() - wall,
                      .cpu = cpu_now() - cpu};
    if (!outcome && outcome.error().Is(keeldb::ErrCheckStopped)) report.stopped = true;
    Logf("scrubbed {} in {:.1f} ms ({:.1f} ms of processor time): {}", file.name,
         std::chrono::duration<double, std::milli>(file.wall).count(),
         std::chrono::duration<double, std::milli>(file.cpu).count(),
         outcome ? "sound" : outcome.error().Message());
    report.files.push_back(std::move(file));
  };
  // The event store: its pages, then every copy of every event. What it
  // finds marks the store itself (and is remembered through its observer).
  timed(store::kEventStoreFileName, [&]() -> Status {
    if (Status s = events_->CheckStructure(stop); !s) return s;
    auto found = events_->Scrub(stop);
    if (!found) return std::unexpected(found.error());
    report.events = *found;
    if (auto refusal = events_->Refusal()) return Fail(*refusal);
    Remember(store::kEventStoreFileName, FileFinding::Outcome::kSound, "");
    return Ok();
  });
  // The files made again from the events: damage sets them aside.
  const struct {
    Replaceable file;
    const char* name;
    std::function<Status()> scrub;
  } replaceable[] = {
      {Replaceable::kViews, store::kViewDatabaseFileName, [&] { return models_->Scrub(stop); }},
      {Replaceable::kCommands, store::kCommandStoreFileName,
       [&] { return commands_->Scrub(stop); }},
      {Replaceable::kSettings, kSettingsDatabaseFileName, [&] { return settings_->Scrub(stop); }},
  };
  for (const auto& r : replaceable) {
    timed(r.name, [&]() -> Status {
      Status s = r.scrub();
      if (!s && store::IsDamage(s.error())) {
        NoteDamage(r.file, s.error());
      } else if (s) {
        Remember(r.name, FileFinding::Outcome::kSound, "");
      }
      return s;
    });
  }
  // What the allocator kept of the copies the walk made.
  ::malloc_trim(0);
  return report;
}

Status Core::CheckFilesInPlace() const {
  Status s = events_->CheckInPlace();
  if (s) s = models_->CheckInPlace();
  if (s) s = commands_->CheckInPlace();
  if (s && settings_) s = settings_->CheckInPlace();
  if (s) return Ok();
  return Failf(
      "the data folder {} was moved, deleted or replaced while Tarnwick ran ({}): nothing was "
      "saved; start Tarnwick again",
      options_.directory, s.error().Message());
}

}  // namespace tarnwick::app
