// The core's part in damaged data files and in a data folder that moved
// while the program ran (see "Damaged files" and "Moved folders" in
// core.h).
#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <utility>

#include "app/core.h"
#include "app/health_texts.h"
#include "app/views_state.h"
#include "base/log.h"
#include "domain/ids.h"
#include "store/data_file.h"

namespace tarnwick::app {
namespace {

// What follows the setting aside of damaged files.
using health_text::kCommandsStarted;
using health_text::kViewsRebuilt;

// What the user knows an item by: the outcome its newest readable event
// gives, else nothing (its identifier stands in).
std::string NameOf(const std::vector<EventPtr>& readable) {
  for (auto it = readable.rbegin(); it != readable.rend(); ++it) {
    if (!*it) continue;
    const Json body = (*it)->ToJson();
    if (auto outcome = body.find("Outcome");
        outcome != body.end() && outcome->is_string() && !outcome->get<std::string>().empty()) {
      return outcome->get<std::string>();
    }
  }
  return {};
}

// The items a heal leaves unreadable, as DataHealth notes them.
std::vector<FileFinding::Item> HealItems(const store::EventHealReport& report) {
  std::vector<FileFinding::Item> items;
  for (const store::UnreadableEvents& u : report.unreadable) {
    items.push_back(FileFinding::Item{u.aggregate_id, u.serials, NameOf(u.readable), false});
  }
  // Newer events may be gone that nothing found counts: named from the first
  // number they would have had, so that the user is asked as for items that
  // do not read, and a file put back that holds it lifts it.
  if (report.newest_uncounted) {
    // After the numbers events found under a number held by another took.
    items.push_back(
        FileFinding::Item{"", {report.newest + 1 + report.renumbered.size()}, "", true});
  }
  return items;
}

}  // namespace

Status Core::OpenStores(const store::DataFileOptions& files) {
  const std::string& dir = options_.directory;
  auto events = store::NewKeelEventStore(dir, &bus_, files);
  if (events) {
    events_ = std::move(*events);
  } else if (store::IsDamage(events.error())) {
    // What the views show can still be read; the heal writes a sound file.
    events_ = store::NewDamagedEventStore(dir, &bus_, events.error(), files);
    health_->PageDamage(events.error());
  } else {
    return std::unexpected(events.error());
  }
  events_->SetObserver(health_.get());
  events_->SetWriteGate([health = health_.get()] { return health->WriteGate(); });
  // The views and the command log hold nothing that is not kept elsewhere:
  // a damaged file is set aside and a new one started.
  const std::string models_path = store::JoinPath(dir, store::kViewDatabaseFileName);
  auto models = store::NewKeelDatabase(models_path, files);
  if (!models && store::IsDamage(models.error())) {
    auto aside = store::SetAsideDamagedFile(models_path);
    if (!aside) return std::unexpected(models.error());
    NoteSetAside(DataHealth::File::kViews, models.error(), *aside, kViewsRebuilt);
    models = store::NewKeelDatabase(models_path, files);
  }
  if (!models) return std::unexpected(models.error());
  models_ = std::move(*models);
  models_->OnDamage([this](const Error& cause) { NoteDamage(DataHealth::File::kViews, cause); });
  if (Status s = OpenSettings(files); !s) return s;
  auto commands = store::NewKeelCommandStore(dir, files);
  if (!commands && store::IsDamage(commands.error())) {
    const std::string path = store::JoinPath(dir, store::kCommandStoreFileName);
    auto aside = store::SetAsideDamagedFile(path);
    if (!aside) return std::unexpected(commands.error());
    NoteSetAside(DataHealth::File::kCommands, commands.error(), *aside, kCommandsStarted);
    commands = store::NewKeelCommandStore(dir, files);
  }
  if (!commands) return std::unexpected(commands.error());
  commands_ = std::move(*commands);
  // A commit that meets damage goes on in a new file; the user is told.
  commands_->OnSetAside([this](const Error& cause, const std::string& aside) {
    NoteSetAside(DataHealth::File::kCommands, cause, aside, kCommandsStarted);
  });
  commands_->OnWrittenBack([health = health_.get()](const store::RunSavesReport& report) {
    health->RunCommandsWrittenBack(report);
  });
  // models.db put back or replaced while the program runs: the views it
  // holds are looked at again before the next save publishes (they may be
  // behind the events, or made from others).
  models_->OnReplaced(
      [this](const store::FileReplaced&) { views_state_.Note(ViewsState::Found::kFileReplaced); });
  events_->SetCommitCheck([this] { return CheckFilesInPlace(); });
  return Ok();
}

void Core::NoteSetAside(DataHealth::File file, const Error& cause, std::string_view aside,
                        const TextKey& then) {
  // A new log starts: that it holds fewer commands than were logged is told
  // with the setting aside.
  if (file == DataHealth::File::kCommands) commands_lack_told_ = true;
  Logf("{} is damaged ({}): kept as {}; {}",
       store::JoinPath(options_.directory, DataHealth::FileName(file)), cause.Message(), aside,
       then.other);
  health_->SetAside(file, aside, then);
}

bool Core::SetAsideViews(const Error& cause) {
  auto aside = models_->SetAside();
  if (!aside) {
    Log(aside.error().Message());
    return false;
  }
  const bool wired = views_[1] != nullptr;
  NoteSetAside(DataHealth::File::kViews, cause, *aside, kViewsRebuilt);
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
    views_state_.Note(ViewsState::Found::kGone);
  }
  // Nothing of the old file's journal is left to put back.
  journal_->Forget();
  return true;
}

void Core::NoteDamage(DataHealth::File file, const Error& cause) {
  // Before the first unlock no stored value opens: that is no damage.
  if (!keys_accepted_.load()) return;
  health_->Damaged(file, cause);
}

void Core::SetAsideDamagedFiles() {
  for (const DataHealth::Waiting& waiting : health_->TakeSetAsideWaiting()) {
    switch (waiting.file) {
      case DataHealth::File::kCommands: {
        auto aside = commands_->SetAside();
        if (aside) {
          NoteSetAside(waiting.file, waiting.cause, *aside, kCommandsStarted);
        } else {
          Log(aside.error().Message());
        }
        break;
      }
      case DataHealth::File::kSettings: {
        auto aside = settings_->SetAside();
        if (!aside) {
          Log(aside.error().Message());
          break;
        }
        NoteSetAside(waiting.file, waiting.cause, *aside, health_text::kSettingsStarted);
        if (Status s = settings_->Create({preferences_.get()}); !s) {
          Logf("failed to create the sync settings: {}", s.error().Message());
        } else if (Status u = preferences_->Update(); !u) {
          Logf("failed to reload sync preferences: {}", u.error().Message());
        }
        break;
      }
      case DataHealth::File::kViews:
        SetAsideViews(waiting.cause);
        break;
      case DataHealth::File::kEvents:
        break;
    }
  }
}

void Core::Recheck() {
  // events.db: the items named read again (a backup put back, a newer
  // version used), and it is not waiting for a heal.
  if (!health_->HealWaiting()) {
    // Changes named as gone with a copy put back: a copy that holds them
    // is at events.db now. Their numbers stay taken meanwhile.
    const std::vector<FileFinding::Item> gone = health_->GoneItems();
    for (const FileFinding::Item& item : gone) {
      for (uint64_t n : item.serials) events_->RaiseNumbers(n);
    }
    if (!gone.empty() && GoneBack(gone)) {
      health_->GoneLifted(/*back=*/true);
      // The lists were made without them.
      OweViewsRebuild();
    }
    std::vector<FileFinding::Item> items = health_->UnreadableItems();
    std::erase_if(items, [](const FileFinding::Item& item) { return item.gone; });
    const std::string other = health_->OtherVersionAggregate();
    const bool other_type = !health_->OtherVersionType().empty();
    if (!items.empty() || other_type) {
      // The event numbered n is there and reads (a read that gives none, or
      // another, does not tell that it is back).
      auto reads = [&](uint64_t n) {
        auto event = events_->GetEvent(n);
        return event && !event->empty() && event->front().Serial == SerialText(n);
      };
      bool sound = true;
      // Events from a number on that were lost, how many is not known (the
      // quickest look, so first): a file put back that holds the first of
      // them holds what was lost.
      for (const FileFinding::Item& item : items) {
        if (item.uncounted) sound = sound && !item.serials.empty() && reads(item.serials.front());
      }
      for (const FileFinding::Item& item : items) {
        if (!sound) break;
        if (item.uncounted) {
          continue;
        } else if (item.aggregate_id.empty()) {
          // Not known whose: the log copies by their numbers.
          for (uint64_t n : item.serials) sound = sound && reads(n);
        } else {
          sound = sound && events_->GetEventsForAggregate(CallContext(), item.aggregate_id);
        }
        if (!sound) break;
      }
      if (sound && other_type) {
        sound = !other.empty() && events_->GetEventsForAggregate(CallContext(), other);
      }
      if (sound) {
        health_->Lift(DataHealth::File::kEvents, "the items it named read again");
        // They left the views when they were found unreadable.
        if (!views_state_.ToRebuild()) {
          for (const FileFinding::Item& item : items) {
            if (!item.aggregate_id.empty()) (void)ReplayAggregate(item.aggregate_id);
          }
        }
      }
    }
  }
  // The replaceable files: the record named opens again.
  const struct {
    DataHealth::File file;
    store::KeelDatabase* db;
  } databases[] = {{DataHealth::File::kViews, models_.get()},
                   {DataHealth::File::kSettings, settings_.get()}};
  for (const auto& d : databases) {
    const auto [bucket, key] = health_->DamagedRecord(d.file);
    if (bucket.empty()) continue;
    if (d.db->CheckRecord(bucket, key)) health_->Lift(d.file, "the record it named opens again");
  }
}

Status Core::RunHeal(store::EventHealOptions options, const RebuildObserver& observer,
                     std::stop_token stop) {
  if (!IsUnlocked()) return Fail("locked");
  const std::vector<FileFinding::Item> before = health_->UnreadableItems();
  options.pages_damaged = options.pages_damaged || health_->PagesDamaged();
  if (observer) {
    options.progress = [&observer](uint64_t done, uint64_t total) {
      observer({static_cast<int64_t>(std::max<uint64_t>(total, 1)), static_cast<double>(done)});
    };
  }
  // Where the file cannot count its newest events, the views' record of the
  // newest they hold and the command log's newest command may.
  if (auto position = journal_->Position(); position && *position && (*position)->Number > 0) {
    store::HealWitness witness;
    witness.number = static_cast<uint64_t>((*position)->Number);
    witness.event_id = (*position)->EventId;
    witness.aggregate_id = (*position)->AggregateId;
    if (auto newest = commands_->NewestCommandId(); newest) witness.command_id = *newest;
    options.witness = std::move(witness);
  }
  // Noted as done before its file takes the old one's place.
  options.before_replace = [this](const store::EventHealReport& report, const std::string& healed) {
    return health_->HealPlacing(report, HealItems(report), DataHealth::FileIdentityText(healed));
  };
  auto report = events_->Heal(options, stop);
  if (!report) {
    if (!report.error().Is(keeldb::ErrCheckStopped)) health_->HealFailed(report.error());
    return std::unexpected(report.error());
  }
  // A file written anew is scrubbed anew, and so are the others with it.
  if (scrubber_) scrubber_->PassDueNow();
  Status s = AfterHeal(*report, before);
  ::malloc_trim(0);
  return s;
}

Status Core::HealEventStore(const RebuildObserver& observer, std::stop_token stop) {
  if (!health_->HealWaiting()) return Ok();
  return RunHeal({}, observer, std::move(stop));
}

Status Core::GoOnWithoutUnreadable(const RebuildObserver& observer, std::stop_token stop) {
  // Changes that cannot be counted are among them.
  std::vector<FileFinding::Item> items = health_->UnreadableItems();
  if (items.empty()) {
    return Fail("every item can be read: there is nothing to go on without");
  }
  // Changes gone with a copy put back are not in the file to leave out:
  // their numbers are kept as taken, and what is left of their items stays.
  std::vector<uint64_t> gone_numbers;
  for (const FileFinding::Item& item : items) {
    if (item.gone && !item.uncounted) {
      gone_numbers.insert(gone_numbers.end(), item.serials.begin(), item.serials.end());
    }
  }
  if (std::any_of(items.begin(), items.end(), [](const auto& item) { return item.gone; })) {
    if (Status s = events_->GoOnWithoutGone(gone_numbers); !s) return s;
    health_->GoneLifted(/*back=*/false);
  }
  std::erase_if(items, [](const FileFinding::Item& item) { return item.gone; });
  if (items.empty()) return Ok();
  return RunHeal({.without_unreadable = true}, observer, std::move(stop));
}

Status Core::AfterHeal(const store::EventHealReport& report,
                       const std::vector<FileFinding::Item>& before) {
  std::set<std::string> gone;  // aggregates that leave the views
  for (const store::UnreadableEvents& u : report.unreadable) {
    if (!u.aggregate_id.empty()) gone.insert(u.aggregate_id);
  }
  for (const std::string& id : report.dropped) gone.insert(id);
  health_->Healed(report, HealItems(report));

  // A file that did not open at start had no views to show: they come from
  // the healed one.
  if (auto empty = models_->Empty(); empty && *empty) {
    if (auto ids = events_->GetAggregateIds(CallContext()); ids && !ids->empty()) {
      views_state_.Note(ViewsState::Found::kGone);
    }
  }
  // Views whose position could not be told before the heal (events.db did
  // not read) are told against the healed file first: they may be behind.
  if (views_state_.TakeRecheck()) CheckViewsPosition();
  // Numbers given anew may have moved events the views hold: those that
  // were behind are rebuilt; the others hold the healed file's newest.
  if (!report.renumbered.empty()) views_state_.Note(ViewsState::Found::kRenumbered);
  if (views_state_.ToRebuild()) return Ok();
  // Items that read again come back; those that do not, or were dropped,
  // leave the views and the search.
  Status result;
  for (const FileFinding::Item& item : before) {
    // Changes gone with a copy put back left their items in the views.
    if (item.aggregate_id.empty() || item.gone || gone.contains(item.aggregate_id)) continue;
    if (Status s = ReplayAggregate(item.aggregate_id); !s && result) result = s;
  }
  for (const std::string& id : gone) {
    Status s = journal_->InOneTransaction([&] { return DeleteFromViews(id); });
    if (!s && result) result = s;
    (void)search_->Delete(id);
  }
  if (!views_state_.Behind()) NoteViewsAtNewest();
  return result;
}

Status Core::DeleteFromViews(std::string_view aggregate_id) {
  if (aggregate_id.empty()) return Ok();
  for (int n = 1; n <= kBucketViewCount; ++n) {
    const auto* owner = dynamic_cast<const store::Createable*>(views_[n].get());
    if (owner == nullptr) continue;
    if (Status d = models_->Delete(owner->BucketName(), aggregate_id);
        !d && !d.error().Is(store::ErrNoSuchBucket)) {
      return d;
    }
  }
  return Ok();
}

Core::ScrubOutcome Core::ContinueScrub(const std::function<bool()>& more) {
  std::lock_guard one(scrub_mu_);
  if (!IsUnlocked() || !scrubber_) return {};
  if (options_.scrub_gate) options_.scrub_gate({});
  ScrubOutcome outcome = scrubber_->Continue([&] { return IsUnlocked() && more(); });
  // What the allocator kept of the copies the slices made.
  if (outcome.pass_done && !outcome.idle) ::malloc_trim(0);
  return outcome;
}

Core::ScrubOutcome Core::ScrubSlice(std::chrono::steady_clock::time_point start, Duration budget) {
  std::lock_guard one(scrub_mu_);
  if (!IsUnlocked() || !scrubber_) return {};
  if (options_.scrub_gate) options_.scrub_gate({});
  return scrubber_->OneShotSlice(start, budget, [&] { return IsUnlocked(); });
}

Duration Core::UntilScrubDue() const {
  if (!scrubber_) return Duration{};
  return scrubber_->UntilNextPass();
}

Core::ScrubOutcome Core::Scrub(std::stop_token stop) {
  std::lock_guard one(scrub_mu_);
  if (!IsUnlocked() || !scrubber_) return {};
  if (options_.scrub_gate) options_.scrub_gate(stop);
  scrubber_->BeginPass();
  ScrubOutcome outcome =
      scrubber_->Continue([&] { return IsUnlocked() && !stop.stop_requested(); });
  ::malloc_trim(0);
  return outcome;
}

Status Core::CheckFilesInPlace() const {
  auto refused = [&](const Error& why) {
    return Failf(
        "the data folder {} was moved, deleted or replaced while Tarnwick ran ({}): nothing was "
        "saved; start Tarnwick again",
        options_.directory, why.Message());
  };
  if (Status same = folder_->CheckSame(""); !same) return refused(same.error());
  // In the folder opened, another file at a data file's path is a file put
  // back or replaced: it is followed, and what this run saved is written
  // into it. Inside a save, events.db cannot be followed until the save has
  // let go of it: the error (Is(keeldb::ErrFileReplaced)) makes the save
  // follow it and run again there.
  auto follow = [&](auto& file) -> Status {
    Status in_place = file.CheckInPlace();
    if (in_place || !in_place.error().Is(keeldb::ErrFileReplaced)) return in_place;
    if (Status followed = file.FollowReplacedFile(); !followed) return followed;
    return file.CheckInPlace();
  };
  for (Status s : {follow(*events_), follow(*models_), follow(*commands_),
                   settings_ ? follow(*settings_) : Ok()}) {
    if (s) continue;
    if (s.error().Is(keeldb::ErrFileReplaced)) return s;
    return refused(s.error());
  }
  return Ok();
}

}  // namespace tarnwick::app
