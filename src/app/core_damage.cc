// The core's part in damaged data files and in a data folder that moved
// while the program ran (see "Damaged files" and "Moved folders" in
// core.h).
#include <fmt/format.h>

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
  models_->OnDamage([this](const Error& cause) { NoteViewsDamaged(cause); });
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

void Core::CheckReplaceableStores(UnlockKeys& keys, const std::stop_token& stop) const {
  // Side by side: the unlock waits for the slower of the two.
  std::jthread commands([this, &keys, &stop] {
    if (Status s = commands_->CheckStructure(stop); !s && store::IsDamage(s.error())) {
      keys.commands_damage_ = s.error();
    }
  });
  if (Status s = models_->CheckStructure(stop); !s && store::IsDamage(s.error())) {
    keys.views_damage_ = s.error();
  }
}

void Core::SetAsideDamaged(UnlockKeys& keys) {
  if (keys.commands_damage_) {
    const Error cause = *std::exchange(keys.commands_damage_, std::nullopt);
    auto aside = commands_->SetAside();
    if (aside) {
      NoteSetAside(commands_->Path(), cause, *aside, "a new command log is started");
    } else {
      Log(aside.error().Message());
    }
  }
  std::optional<Error> views = std::exchange(keys.views_damage_, std::nullopt);
  {
    std::lock_guard lock(damage_mu_);
    if (!views) views = views_damage_;
    views_damage_.reset();
  }
  if (views) SetAsideViews(*views);
}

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

void Core::NoteViewsDamaged(const Error& cause) {
  // Before the first unlock no stored value opens: that is no damage.
  if (!keys_accepted_.load()) return;
  std::function<void(const Error&)> observer;
  {
    std::lock_guard lock(damage_mu_);
    if (views_damage_) return;
    views_damage_ = cause;
    observer = views_damaged_observer_;
  }
  const Error told = Error(fmt::format(
      "{} is damaged ({}): it is set aside and the views are rebuilt from the events at the next "
      "unlock (Lock, then unlock)",
      models_->FilePath(), cause.Message()));
  Log(told.Message());
  if (observer) observer(told);
}

void Core::OnViewsDamaged(std::function<void(const Error&)> observer) {
  std::lock_guard lock(damage_mu_);
  views_damaged_observer_ = std::move(observer);
}

Status Core::CheckEventStore(std::stop_token stop) {
  return events_->CheckStructure(std::move(stop));
}

void Core::CheckStoresAhead(std::stop_token stop) {
  // Side by side, as the unlock runs them: an unlock that comes before they
  // end waits for the slowest of them, not for their sum.
  std::jthread commands([this, stop] { (void)commands_->CheckStructure(stop); });
  std::jthread events([this, stop] { (void)events_->CheckStructure(stop); });
  (void)models_->CheckStructure(stop);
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
