#include "app/core.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <sched.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "app/health_texts.h"
#include "app/left_out_items.h"
#include "app/views_state.h"
#include "base/files.h"
#include "base/log.h"
#include "crypto/cipher.h"
#include "crypto/labels.h"
#include "domain/ids.h"
#include "search/index_batch.h"
#include "search/query_words.h"
#include "store/data_file.h"
#include "store/heal_files.h"
#include "views/search_views.h"

namespace tarnwick::app {
namespace {

// A span of time as a short text with its unit ("850.3ms", "1.2s").
std::string DurationText(Duration d) {
  const double ms = std::chrono::duration<double, std::milli>(d).count();
  if (ms < 1000) return fmt::format("{:.1f}ms", ms);
  return fmt::format("{:.1f}s", ms / 1000);
}

// Whether nothing is at `path` (a link followed), or a regular file that
// holds nothing.
bool MissingOrEmpty(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode) && st.st_size == 0;
}

// A rebuild of the views commits every kRebuildCommitEvents events (unless
// the options say otherwise): a transaction holds everything it wrote in
// memory until it ends. Its first
// commit stores the mark kViewsRebuildUnfinished and its last removes it, so
// that views a stopped or killed rebuild left half made are never taken for
// whole: they are rebuilt from the start.
constexpr uint64_t kRebuildCommitEvents = 16384;
constexpr char kViewsRebuildBucket[] = "ViewsRebuild";
constexpr char kViewsRebuildUnfinished[] = "unfinished";

// The most threads that open events for a rebuild of the search index; the
// index's shards add documents on threads of their own beside them.
constexpr size_t kMaxSearchBuildThreads = 8;
// Documents a thread of the search index's build reads before it puts them
// into the index under one taking of its lock: large enough that the
// threads seldom hand the lock to one another (each handing wakes a thread
// and moves the index's memory between processors), some 1.5 MiB a thread.
constexpr size_t kSearchBuildBatch = 1024;

// The cores this process may run on (those of its affinity mask, else all).
size_t UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<size_t>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

// Leaf pages of the item lists (some 2 items each) that make another
// thread worth starting in a read of every item: below twice as many one
// thread reads them all. Measured on one-shot searches: at 525 leaves
// (1,000 items) a second thread cost some 7% more processor time for no
// shorter run; from 1,025 leaves (2,000 items) two threads took about the
// processor time of one and 15% less wall time, and more threads more so.
constexpr uint64_t kSearchBuildLeavesPerThread = 500;

// The threads of a read of `leaves` leaf pages of item lists with `cores`
// cores to run on: one per kSearchBuildLeavesPerThread leaves, at least one
// and at most as many as the cores (or kMaxSearchBuildThreads).
size_t SearchBuildThreads(uint64_t leaves, size_t cores) {
  const uint64_t most = std::clamp<size_t>(cores, 1, kMaxSearchBuildThreads);
  return static_cast<size_t>(std::clamp<uint64_t>(leaves / kSearchBuildLeavesPerThread, 1, most));
}

// Gives the memory that the allocator holds free back to the system: the
// copies and documents of an index build are freed in many small pieces
// spread over the arenas of the threads that made them.
void ReleaseUnusedMemory() { ::malloc_trim(0); }

// What `fn` returns, or ErrOutOfMemory when an allocation in it failed:
// the memory it held is freed as the failure unwinds, and what the
// allocator keeps of it given back.
template <typename Fn>
auto OutOfMemoryAsError(std::string_view what, Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    Logf("not enough memory to {}", what);
    ReleaseUnusedMemory();
    return std::unexpected(ErrOutOfMemory);
  }
}

// Hands an item's newest indexed event to the search-index view; a refusal
// is logged and the build goes on.
void HandleSearchEvent(views::ItemSearchIndexView& view, const Event& event) {
  if (auto s = view.Handle(event); !s) {
    // Describe names the event's type, header and identifiers; the item's
    // texts show only as their lengths.
    Logf("failed to publish event: {}: {}", s.error().Message(), event.Describe());
  }
}

// The first error of two steps.
void KeepFirst(Status& first, Status next) {
  if (first && !next) first = std::move(next);
}

}  // namespace

const Error ErrSearchBuildStopped = Error::Sentinel("search index rebuild stopped");
const Error ErrOutOfMemory = Error::Sentinel("not enough memory");
const Error ErrViewsRebuildStopped = Error::Sentinel("views rebuild stopped");

Core::Core(CoreOptions options) : options_(std::move(options)) {}

Core::~Core() { (void)Close(); }

Result<std::unique_ptr<Core>> Core::Open(CoreOptions options) {
  std::unique_ptr<Core> core(new Core(std::move(options)));
  if (auto s = core->Start(); !s) return std::unexpected(s.error());
  return core;
}

Status Core::Start() {
  folder_ = std::make_shared<const DataFolder>(options_.directory);
  health_ = std::make_unique<DataHealth>(
      folder_, store::JoinPath(options_.directory, store::kEventStoreFileName));
  key_file_ = std::make_unique<KeyFile>(
      folder_, [this] { return CheckFilesInPlace(); }, options_.key_file_write_gate);
  const store::DataFileOptions files{
      .opener = options_.opener,
      .names = options_.names,
      .on_meta_damage =
          [health = health_.get()](const std::string& path, const keeldb::MetaPageDamage& damage) {
            health->MetaPageDamaged(path, damage.cause);
          },
      // Another file at a data file's path is followed only while the
      // folder is the one opened: a folder moved or swapped is refused
      // (CheckFilesInPlace).
      .folder_check = [folder = folder_] { return folder->CheckSame(""); }};
  // A heal stopped part way is finished or undone before events.db opens:
  // the healed file may be the only one there.
  if (Status s = store::FinishStoppedHeal(
          store::JoinPath(options_.directory, store::kEventStoreFileName), options_.names);
      !s) {
    return s;
  }
  if (Status s = CheckEventStoreFile(files); !s) return s;
  if (Status s = OpenStores(files); !s) return s;
  // events.db put back or replaced under the program: what else it lacks
  // is counted before the user is told.
  health_->OnEventsFollowed([this](const store::RunSavesReport& report) { EventsFollowed(report); });
  health_->OnCommandsFollowed(
      [this](const store::RunSavesReport& report) { CommandsFollowed(report); });
  scrubber_ = std::make_unique<Scrubber>(
      Scrubber::Stores{events_.get(), models_.get(), commands_.get(), settings_.get()}, *health_,
      options_.scrub_clock);
  // The stores lock their files: no other process writes "data.key" here.
  key_file_->RemoveLeftovers();
  // The index itself is made at each unlock.
  search_ = std::make_shared<search::RiffleMemorySearchEngine>();
  model_ = std::make_unique<views::ReadModel>(models_, search_, options_.clock);
  journal_ = std::make_shared<ViewJournal>(models_, events_);
  journal_->OnPutBack([this](std::string_view id) { MendSearchEntry(id); });
  journal_->OnBeforeSave([this]() -> Status {
    if (!keys_accepted_.load()) return Ok();
    // models.db put back in place since the last save is followed here,
    // before the position is judged: found by the save's own commit, the
    // views of that save would go into the older file over what it lacks.
    (void)models_->LookForReplacedFile();
    if (views_state_.TakeRecheck()) CheckViewsPosition();
    if (!views_state_.Behind()) return Ok();
    return CatchUpViews({}, {});
  });
  events_->SetSaveObserver(journal_.get());
  journal_->OnCommandNumber([commands = commands_.get()] { return commands->PendingNumber(); });
  journal_->OnAfterSave([this] { CountFollowedAfterSave(); });
  journal_->OnLogged(
      [commands = commands_.get()](std::string_view id) { return commands->Holds(id).value_or(false); });
  auto wired = CqrsSetup(events_, journal_, search_, bus_, commands_);
  // Only the views' buckets are written there: the views are damaged.
  if (!wired && store::IsDamage(wired.error()) && SetAsideViews(wired.error())) {
    wired = CqrsSetup(events_, journal_, search_, bus_, commands_);
  }
  if (!wired) return std::unexpected(wired.error());
  views_ = std::move(*wired);

  // Views that are gone (models.db deleted, emptied or set aside) while
  // events are stored come back from the events at unlock, when they can be
  // sealed.
  auto empty = models_->Empty();
  if (!empty && store::IsDamage(empty.error()) && SetAsideViews(empty.error())) {
    empty = models_->Empty();
  }
  if (!empty) return std::unexpected(empty.error());
  auto unfinished = models_->Holds(kViewsRebuildBucket, kViewsRebuildUnfinished);
  if (!unfinished) return std::unexpected(unfinished.error());
  if (*unfinished) Logf("{}: a rebuild of the views did not finish", models_->FilePath());
  if (*empty || *unfinished) {
    // Counted, not listed: the identifiers of every aggregate, and the pages
    // of events.db the walk read, would stay in memory through the rebuild.
    auto aggregates = events_->CountAggregates();
    // A damaged event store has nothing to rebuild them from until it is
    // healed.
    if (!aggregates && (!events_->IsOpen() || aggregates.error().Is(store::ErrEventStoreDamaged))) {
      return Ok();
    }
    if (!aggregates) return std::unexpected(aggregates.error());
    if (*aggregates != 0) {
      views_state_.Note(ViewsState::Found::kGone);
      Logf("{} holds no views of the {} aggregates in {}: they are rebuilt at unlock",
           models_->FilePath(), *aggregates, events_->Path());
    }
  }
  return Ok();
}

Status Core::CheckEventStoreFile(const store::DataFileOptions& files) const {
  const std::string events_path = store::JoinPath(options_.directory, store::kEventStoreFileName);
  const std::string models_path = store::JoinPath(options_.directory, store::kViewDatabaseFileName);
  // A link that leads nowhere is no missing file: its disk may be away.
  if (auto file = store::FollowDataFileLink(events_path); !file) {
    return FailWrap(fmt::format("failed to open {}", events_path), file.error());
  }
  if (!MissingOrEmpty(events_path) || MissingOrEmpty(models_path)) return Ok();
  // Only the event store holds what the views list: a new, empty one must
  // not be made in its place.
  auto models = store::NewKeelDatabase(models_path, files);
  // Damaged views may have listed items all the same.
  if (!models && !store::IsDamage(models.error())) return std::unexpected(models.error());
  Result<bool> empty = false;
  if (models) {
    empty = (*models)->Empty();
    (void)(*models)->Close();
  }
  if (!empty && !store::IsDamage(empty.error())) return std::unexpected(empty.error());
  if (empty && *empty) return Ok();
  Logf("the event store {} is missing or empty while the views hold items", events_path);
  return Failf(
      "the event store {} is missing or empty while the views hold items: restore it "
      "from a backup",
      events_path);
}

Status Core::OpenSettings(const store::DataFileOptions& files) {
  const std::string path = store::JoinPath(options_.directory, kSettingsDatabaseFileName);
  auto open = [&]() -> Status {
    auto settings = store::NewKeelDatabase(path, files);
    if (!settings) return std::unexpected(settings.error());
    settings_ = std::move(*settings);
    auto preferences = sync::NewSyncPreferences(*settings_);
    if (!preferences) return FailWrap("failed to load sync preferences", preferences.error());
    preferences_ = std::move(*preferences);
    // settings.db put back or replaced while the program runs: the sync
    // settings are read again from the file now at its path.
    settings_->OnReplaced([preferences = preferences_.get()](const store::FileReplaced&) {
      if (Status u = preferences->Update(); !u) {
        Logf("failed to reload sync preferences: {}", u.error().Message());
      }
    });
    return Ok();
  };
  Status s = open();
  if (s || !store::IsDamage(s.error())) return s;
  // The file holds only the sync settings: keep the damaged one aside for
  // whoever wants to look at it and start again from the defaults.
  preferences_.reset();
  if (settings_) {
    (void)settings_->Close();
    settings_.reset();
  }
  auto aside = store::SetAsideDamagedFile(path);
  if (!aside) {
    Log(aside.error().Message());
    return s;
  }
  NoteSetAside(DataHealth::File::kSettings, s.error(), *aside, health_text::kSettingsStarted);
  return open();
}

Result<bool> Core::ProbeKeyFile() const {
  const std::string path = KeyFilePath();
  // Without following a link, and without waiting on a pipe.
  auto fd = OpenRegularFileAt(AT_FDCWD, path, O_RDONLY, 0, path);
  if (!fd) {
    if (fd.error().Is(ErrNotRegularFile)) {
      return Fail(Error::Joined(
          fmt::format("failed to open key file: {}: move it out of the folder and put the key "
                      "file itself in its place",
                      fd.error().Message()),
          {fd.error()}));
    }
    if (!fd.error().Is(ErrNoSuchFile)) return FailWrap("failed to open key file", fd.error());
    if (Status s = CheckNothingSealed(); !s) return std::unexpected(s.error());
    return false;
  }
  ::close(*fd);
  return true;
}

Status Core::CheckNothingSealed() const {
  auto ids = events_->GetAggregateIds(CallContext());
  if (!ids && ids.error().Is(store::ErrEventStoreDamaged)) {
    // Nothing heals it without the key that opens its events.
    return Failf(
        "{} is damaged: restore it from a backup (the key file data.key that opens it is "
        "missing too)",
        events_->Path());
  }
  if (!ids) return std::unexpected(ids.error());
  bool sealed = !ids->empty();
  for (const auto& db : {models_, settings_}) {
    if (sealed) break;
    auto empty = db->Empty();
    if (!empty) return std::unexpected(empty.error());
    sealed = !*empty;
  }
  if (!sealed) return Ok();
  // A new key would not open what the stores hold, and what it sealed from
  // then on would be lost when the old key file comes back.
  Log("the key file data.key is missing while the stores hold data");
  return Fail("the key file data.key is missing: restore it from a backup");
}

Status Core::CreatePassword(crypto::ByteView password) {
  auto keys = MakeKeyFile(password);
  if (!keys) return std::unexpected(keys.error());
  OpenWith(std::move(*keys));
  return Ok();
}

Status Core::Unlock(crypto::ByteView password) {
  auto keys = DeriveUnlockKeys(password);
  if (!keys) return std::unexpected(keys.error());
  OpenWith(std::move(*keys));
  return Ok();
}

Result<UnlockKeys> Core::MakeKeyFile(crypto::ByteView password) const {
  Log("create key file...");
  const KeyFile::Hold hold = key_file_->Take();
  if (key_file_->Exists(hold)) {
    Log("failed to write key file: key file already exists");
    return Fail("key file already exists");
  }
  if (Status s = CheckNothingSealed(); !s) return std::unexpected(s.error());
  auto key_data = crypto::NewKeyDataFromPassword(password, options_.argon2);
  if (!key_data) {
    Logf("failed to get new keydata from password: {}", key_data.error().Message());
    return std::unexpected(key_data.error());
  }
  auto content_key = key_data->GetContentKey(password);
  if (!content_key) {
    Logf("failed to decrypt content key: {}", content_key.error().Message());
    return std::unexpected(content_key.error());
  }
  // The key wipes itself when it goes out of scope, on every path below.
  auto content_keys = MakeContentKeySet(content_key->Bytes());
  content_key->Wipe();
  if (!content_keys) {
    Logf("failed to get new keyset from bytes: {}", content_keys.error().Message());
    return std::unexpected(content_keys.error());
  }
  // The store keys are derived before the file is written: a key file whose
  // keys cannot seal the stores must not be left behind.
  auto keys = DeriveStoreKeys(std::move(*content_keys));
  if (!keys) return std::unexpected(keys.error());
  if (auto s = key_file_->Write(hold, *key_data); !s) {
    Logf("failed to write key file: {}", s.error().Message());
    return std::unexpected(s.error());
  }
  return keys;
}

Result<UnlockKeys> Core::DeriveUnlockKeys(crypto::ByteView password) const {
  return DeriveKeysFromFile(password);
}

Result<UnlockKeys> Core::DeriveKeysFromFile(crypto::ByteView password) const {
  // Read once a write that runs has ended: the password is that of the file
  // it leaves.
  auto key_data = key_file_->Read(key_file_->Take());
  if (!key_data) {
    Logf("failed to read key data file: {}", key_data.error().Message());
    return std::unexpected(key_data.error());
  }
  auto content_key = key_data->GetContentKey(password);
  if (!content_key) {
    Logf("failed to get content key: {}", content_key.error().Message());
    return std::unexpected(content_key.error());
  }
  auto content_keys = MakeContentKeySet(content_key->Bytes());
  content_key->Wipe();
  if (!content_keys) {
    Logf("failed to create new key set: {}", content_keys.error().Message());
    return std::unexpected(content_keys.error());
  }
  return DeriveStoreKeys(std::move(*content_keys));
}

Result<std::shared_ptr<crypto::KeySet>> Core::MakeContentKeySet(crypto::ByteView key) const {
  if (options_.content_key_set) return options_.content_key_set(key);
  return crypto::NewKeySetFromBytes(key);
}

UnlockKeys::~UnlockKeys() {
  if (content_) content_->Wipe();
  for (const auto& keys : stores_) {
    if (keys) keys->Wipe();
  }
}

void Core::OpenWith(UnlockKeys keys) {
  AcceptKeys(std::move(keys));
  (void)RecoverLostCommit();
  (void)RestoreMissingViews(views_rebuild_observer_);
  FinishUnlock();
}

void Core::AcceptKeys(UnlockKeys keys) {
  if (content_keys_ && content_keys_ != keys.content_) content_keys_->Wipe();
  content_keys_ = std::move(keys.content_);
  if (content_keys_) key_file_->SetKeyInUse(*content_keys_);
  if (keys.stores_.size() == 4) {
    events_->SetCipher(std::make_shared<crypto::ChachaCipher>(std::move(keys.stores_[0])));
    models_->SetCipher(std::make_shared<crypto::ChachaCipher>(std::move(keys.stores_[1])));
    settings_->SetCipher(std::make_shared<crypto::ChachaCipher>(std::move(keys.stores_[2])));
    commands_->SetCipher(std::make_shared<crypto::ChachaCipher>(std::move(keys.stores_[3])));
  }
  keys.stores_.clear();
  keys_accepted_ = true;
  unlocked_ = content_keys_ != nullptr;

  // What an earlier run found, looked at again, and the damaged files found
  // since the last unlock go first: the heal below has nothing to put back
  // in new views.
  health_->Load(settings_->Cipher());
  Recheck();
  health_->TellRemembered();
  TakeBackSavedAside();
  SetAsideDamagedFiles();
  // What a crash or a failed write left in the views ahead of the event
  // store is put back first, so that everything after sees the stored state.
  if (journal_->HealPending()) (void)journal_->Heal();
  CheckViewsPosition();
  // The heal or the check may be what found the views damaged.
  SetAsideDamagedFiles();
}

bool Core::LostCommitWaiting() const { return events_->LostCommitWaiting(); }

Status Core::RecoverLostCommit() {
  if (!events_->LostCommitWaiting()) return Ok();
  Status s = events_->RecoverLostCommit();
  if (!s) Logf("failed to look for the newest commit of events.db: {}", s.error().Message());
  return s;
}

Status Core::RestoreMissingViews(const RebuildObserver& observer, std::stop_token stop) {
  // Before the views are made again from the file: the items they hold
  // that it lacks name what is gone.
  if (name_gone_from_views_.exchange(false)) NameGoneFromViews();
  if (!views_state_.ToRebuild()) {
    return views_state_.Behind() ? CatchUpViews(observer, std::move(stop)) : Ok();
  }
  // Views that were gone at start come back from the stored events.
  Status s = RebuildReadModels(observer, std::move(stop));
  if (s) views_state_.Note(ViewsState::Found::kRestored);
  return s;
}

void Core::FinishUnlock() {
  // The unlock hooks, in order. Without the rebuild here the index is built
  // apart (BuildSearchIndex) and the search is not ready until it is in.
  search_ready_ = false;
  if (options_.rebuild_search_on_unlock) (void)RebuildSearchIndex();
  if (auto s = preferences_->Update(); !s) {
    Logf("failed to reload sync preferences: {}", s.error().Message());
  }
  for (const auto& hook : unlock_hooks_) hook();
}

Result<UnlockKeys> Core::DeriveStoreKeys(std::shared_ptr<crypto::KeySet> content_keys) const {
  UnlockKeys keys;
  keys.content_ = std::move(content_keys);
  if (!options_.encryption) return keys;
  struct Derivation {
    std::string_view label;
    const char* failure;
  };
  static constexpr Derivation kDerivations[] = {
      {crypto::kEventStoreKeyLabel, "failed to derive event store keyset: {}"},
      {crypto::kViewDatabaseKeyLabel, "failed to derive database keyset: {}"},
      {crypto::kSettingsDatabaseKeyLabel, "failed to derive settings database keyset: {}"},
      {crypto::kCommandLogKeyLabel, "failed to derive command log keyset: {}"},
  };
  std::optional<Error> first;
  // Every derivation runs, so that each failure is logged.
  for (const Derivation& d : kDerivations) {
    auto derived = keys.content_->DeriveKeySet(crypto::AsBytes(d.label));
    if (!derived) {
      Log(fmt::format(fmt::runtime(d.failure), derived.error().Message()));
      if (!first) first = derived.error();
      keys.stores_.push_back(nullptr);
      continue;
    }
    keys.stores_.push_back(std::move(*derived));
  }
  if (first) {
    Log("failed to derive all keys");
    // `keys` wipes the content key set and the sets that were derived.
    return FailWrap("failed to derive all keys", *first);
  }
  return keys;
}

Status Core::RebuildSearchIndex() {
  search_ready_ = false;
  auto build = BuildSearchIndex();
  if (!build) return std::unexpected(build.error());
  return InstallSearchIndex(std::move(*build));
}

Result<uint64_t> Core::ForEachNewestIndexed(std::stop_token stop, const TypeFilter& indexed,
                                            const std::function<NewestOpener()>& make_opener,
                                            const std::function<void()>& start_over,
                                            const std::function<void(size_t)>& expect) const {
  // The threads share out the pieces of the file that hold the lists; each
  // reads its pieces with one read call apiece and opens their records
  // itself, so that no one thread reads the whole file. The items the views
  // leave out are left out of the index too.
  const LeftOutItems left_out(health_->UnreadableItems());
  // An opener that fails (an allocation) ends the read: the others stop,
  // and what it threw is thrown on this thread once they have ended, as if
  // this thread had met it; the caller never gets a part of the items.
  std::atomic<bool> failed{false};
  std::mutex mu;  // guards the three below
  std::exception_ptr thrown;
  std::optional<Error> read_error;
  // Aggregates whose newest record did not open: read whole once the
  // snapshot has ended (the read may heal a copy, which writes).
  std::vector<std::string> whole;
  auto take_for = [&](NewestOpener& opener) {
    return [&](store::StoredAggregate aggregate) -> bool {
      // An item that cannot be read whole is left out, as the views leave
      // it out.
      if (!left_out.Contains(aggregate.id) && !opener.open(aggregate)) {
        std::lock_guard lock(mu);
        whole.push_back(std::move(aggregate.id));
      }
      return !stop.stop_requested() && !failed.load();
    };
  };
  auto body = [&](const store::KeelEventStore::NewestRecordPieces& pieces) -> Status {
    std::atomic<size_t> next{0};
    std::atomic<bool> expected{false};
    auto work = [&] {
      try {
        NewestOpener opener = make_opener();
        size_t taken = 0;  // in the piece being read
        const std::function<bool(store::StoredAggregate)> take =
            [&taken, inner = take_for(opener)](store::StoredAggregate aggregate) {
              ++taken;
              return inner(std::move(aggregate));
            };
        std::string buffer;
        while (!stop.stop_requested() && !failed.load()) {
          const size_t i = next.fetch_add(1);
          if (i >= pieces.Pieces()) break;
          taken = 0;
          if (Status s = pieces.ReadPiece(i, buffer, take); !s) {
            std::lock_guard lock(mu);
            if (!read_error) read_error = s.error();
            failed = true;
          }
          // The leaves hold about as many lists each: the first piece read
          // tells roughly how many aggregates the file holds.
          if (expect && pieces.LeavesIn(i) > 0 && !expected.exchange(true)) {
            expect(taken * pieces.Leaves() / pieces.LeavesIn(i));
          }
        }
        if (opener.done) opener.done();
      } catch (...) {
        std::lock_guard lock(mu);
        if (!thrown) thrown = std::current_exception();
        failed = true;
      }
    };
    const size_t threads = options_.search_build_threads != 0
                               ? std::min(options_.search_build_threads, kMaxSearchBuildThreads)
                               : SearchBuildThreads(pieces.Leaves(), UsableCores());
    {
      std::vector<std::jthread> workers;
      workers.reserve(threads);
      for (size_t t = 1; t < threads; ++t) {
        try {
          workers.emplace_back(work);
        } catch (const std::system_error& e) {
          // No thread to be had (a process or address-space limit): the
          // threads started and this one do the work.
          Logf("started {} of {} threads to read the items: {}", workers.size() + 1, threads,
               e.what());
          break;
        }
      }
      work();
    }
    if (read_error) return std::unexpected(*read_error);
    return Ok();
  };
  Result<uint64_t> newest = events_->ReadNewestRecordsInPieces(indexed, body);
  if (thrown) std::rethrow_exception(thrown);
  if (!newest && newest.error().Is(keeldb::ErrLeafNotThere)) {
    Logf("the item lists do not read in the file's order ({}): reading them in their own order",
         newest.error().Message());
    if (start_over) start_over();
    whole.clear();
    failed = false;  // the threads' stop on that failure
    NewestOpener opener = make_opener();
    newest = events_->ReadNewestRecords(indexed, take_for(opener));
    if (opener.done) opener.done();
  }
  if (!newest) {
    Logf("failed to get aggregate ids: {}", newest.error().Message());
    return std::unexpected(newest.error());
  }
  // Aggregates whose newest record did not open: read whole, which reads a
  // spoiled copy's twin and heals it, or marks the store (damaged, or
  // holding another version's events).
  constexpr int kUnreadableNamed = 5;
  int unreadable = 0;
  if (!whole.empty() && !stop.stop_requested()) {
    NewestOpener opener = make_opener();
    for (const std::string& id : whole) {
      auto events = events_->GetEventsForAggregate(CallContext(), id);
      if (!events) {
        if (unreadable++ < kUnreadableNamed) {
          Logf("failed to get events for aggregate: {}: {}", id, events.error().Message());
        }
        continue;
      }
      for (auto it = events->rbegin(); it != events->rend(); ++it) {
        if (!indexed((*it)->EventName())) continue;
        opener.handle(**it);
        break;
      }
    }
    if (opener.done) opener.done();
  }
  if (unreadable > kUnreadableNamed) {
    Logf("{} aggregates could not be read and are left out of the search index", unreadable);
  }
  return newest;
}

Result<SearchIndexBuild> Core::BuildSearchIndex(std::stop_token stop) const {
  Log("indexing all item events...");
  if (options_.search_build_gate) options_.search_build_gate(stop);
  if (stop.stop_requested()) {
    Log("search index rebuild stopped");
    return std::unexpected(ErrSearchBuildStopped);
  }
  // The whole index may not fit (an address-space limit).
  return OutOfMemoryAsError("build the search index", [&] { return FillSearchIndex(stop); });
}

Result<SearchIndexBuild> Core::FillSearchIndex(std::stop_token stop) const {
  const auto started = std::chrono::steady_clock::now();
  SearchIndexBuild build;
  build.engine = std::make_shared<search::RiffleMemorySearchEngine>();
  if (auto s = build.engine->Open(); !s) {
    Log("failed to open search index");
    return std::unexpected(s.error());
  }
  views::ItemSearchIndexView view(build.engine);
  const TypeFilter indexed = [&view](std::string_view type) { return view.Accepts(type); };
  const crypto::CipherPtr cipher = events_->Cipher();
  auto make_opener = [&]() -> NewestOpener {
    // Each thread its own view, whose documents are read on that thread and
    // put into the index many at a time, under one taking of its lock.
    auto batch = std::make_shared<search::IndexBatch>(*build.engine, kSearchBuildBatch);
    auto thread_view = std::make_shared<views::ItemSearchIndexView>(batch);
    const EventFn handle = [thread_view](const Event& event) {
      HandleSearchEvent(*thread_view, event);
    };
    return NewestOpener{
        .open = [&cipher, &indexed, handle](const store::StoredAggregate& aggregate) -> Status {
          auto event = store::OpenNewestStoredEvent(*cipher, aggregate, indexed);
          if (!event) return std::unexpected(event.error());
          if (*event) handle(**event);
          return Ok();
        },
        .handle = handle,
        .done =
            [batch] {
              if (auto s = batch->Flush(); !s) {
                Logf("failed to put documents into the search index: {}", s.error().Message());
              }
            }};
  };
  auto newest = ForEachNewestIndexed(
      stop, indexed, make_opener,
      [&build] {
        // Whatever was indexed goes: every record comes again.
        (void)build.engine->Open();
      },
      [&build](size_t aggregates) {
        // Room made ahead, so that the index's arrays are not copied over
        // and over as it fills (under its lock, which the threads share).
        constexpr size_t kMostExpected = size_t{1} << 22;
        build.engine->Reserve(std::min(aggregates, kMostExpected));
      });
  if (!newest) return std::unexpected(newest.error());
  build.newest = *newest;
  if (stop.stop_requested()) {
    Log("search index rebuild stopped");
    return std::unexpected(ErrSearchBuildStopped);
  }
  // Neither the pages of events.db that the copy touched nor what the
  // allocator kept of the copies and documents is needed any more.
  events_->ReleaseMappedPages();
  ReleaseUnusedMemory();
  Logf("finished indexing events in {}", DurationText(std::chrono::steady_clock::now() - started));
  return build;
}

Result<std::vector<views::SearchItemListData>> Core::SearchOnce(std::string_view query) {
  return OutOfMemoryAsError("search", [&] { return SearchOnceWithIndex(query); });
}

Result<std::vector<views::SearchItemListData>> Core::SearchOnceWithIndex(std::string_view query) {
  auto words = search::QueryWords::Of(query);
  if (!words) return std::unexpected(words.error());
  if (!*words || SearchReady()) {
    if (!SearchReady()) {
      if (auto s = RebuildSearchIndex(); !s) return std::unexpected(s.error());
    }
    return model_->FindSearchItems(query);
  }
  // No word to find (only excluded clauses, or none): nothing matches.
  if ((*words)->empty()) return std::vector<views::SearchItemListData>{};
  auto engine = std::make_shared<search::RiffleMemorySearchEngine>(/*shards=*/1);
  if (auto s = engine->Open(); !s) return std::unexpected(s.error());
  views::ItemSearchIndexView view(engine);
  const TypeFilter indexed = [&view](std::string_view type) { return view.Accepts(type); };
  const crypto::CipherPtr cipher = events_->Cipher();
  // The items that cannot match stand in for themselves by their number
  // and their words.
  std::atomic<size_t> left_out{0};
  std::atomic<uint64_t> left_out_words{0};
  const EventFn handle = [&view](const Event& event) { HandleSearchEvent(view, event); };
  const NewestRecordFn open = [&](const store::StoredAggregate& aggregate) -> Status {
    auto opened = store::OpenNewestStoredRecord(*cipher, aggregate, indexed);
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) return Ok();
    store::OpenedRecord& record = **opened;
    if (views::ItemSearchIndexView::IndexesBody(record.header.Type)) {
      // The item's document is the event's body: the fields it reads.
      auto document = search::ReadDocumentWords(record.body, **words);
      if (document && !document->may_match) {
        crypto::Wipe(record.body);
        ++left_out;
        left_out_words += document->words;
        return Ok();
      }
    }
    auto event = store::DecodeOpenedRecord(aggregate.id, record);
    crypto::Wipe(record.body);
    if (!event) return std::unexpected(event.error());
    handle(**event);
    return Ok();
  };
  auto read = ForEachNewestIndexed(
      {}, indexed, [&] { return NewestOpener{.open = open, .handle = handle, .done = {}}; },
      [&] {
        (void)engine->Open();
        left_out = 0;
        left_out_words = 0;
      });
  if (!read) return std::unexpected(read.error());
  if (auto s = engine->AddStandIns(left_out, left_out_words); !s) return std::unexpected(s.error());
  auto ids = engine->Query(query);
  if (!ids) return std::unexpected(ids.error());
  return model_->GetSearchItems(*ids);
}

Status Core::InstallSearchIndex(SearchIndexBuild build) {
  if (!IsUnlocked()) return Fail("locked");
  if (!build.engine) return Fail("no search index built");
  if (auto s = search_->TakeIndex(*build.engine); !s) {
    Logf("failed to close search index: {}", s.error().Message());
  }
  // What was saved after the snapshot, in order (commands sent while the
  // index was built, a sync).
  CallContext ctx;
  auto newest = events_->NewestEventNumber();
  if (!newest) {
    Logf("failed to get the newest event: {}", newest.error().Message());
    return std::unexpected(newest.error());
  }
  if (*newest != build.newest) {
    auto records = events_->GetEventsAfter(ctx, SerialText(build.newest));
    if (!records) {
      Logf("failed to get events after event {}: {}", build.newest, records.error().Message());
      return std::unexpected(records.error());
    }
    views::ItemSearchIndexView view(search_);
    for (EventRecord& record : *records) {
      if (!record.Data || !view.Accepts(record.Type)) continue;
      SetEventHeader(*record.Data, record);
      if (auto s = view.Handle(*record.Data); !s) {
        Logf("failed to publish event: {}: {}", s.error().Message(), record.Data->Describe());
      }
    }
  }
  search_ready_ = true;
  return Ok();
}

Status Core::RebuildReadModels(const RebuildObserver& observer, std::stop_token stop) {
  auto report = [&observer](int64_t maximum, double value) {
    if (observer) observer({maximum, value});
  };
  Log("rebuilding read models...");
  Result<uint64_t> count = events_->NewestEventNumber();
  if (!count) {
    Logf("failed to count stored events: {}", count.error().Message());
    return std::unexpected(count.error());
  }
  report(static_cast<int64_t>(*count), 0);
  const auto started = std::chrono::steady_clock::now();
  if (auto s = models_->SetNoSync(true); !s) {
    Logf("failed to turn sync off: {}", s.error().Message());
    return s;
  }
  // From here on every way out turns syncing back on. The run is one
  // transaction: the views are either rebuilt whole or left as they were.
  bool committed_part = false;
  Status result =
      journal_->InOneTransaction([&] { return ReplayAll(report, stop, committed_part); });
  if (result || committed_part) journal_->Forget();
  if (result) views_state_.Note(ViewsState::Found::kRebuilt);
  if (!result && committed_part) {
    // What the run committed stays marked unfinished: the views wait for a
    // whole rebuild (ViewsMissing), and none is left half made meanwhile.
    views_state_.Note(ViewsState::Found::kGone);
    if (Status e = models_->EmptyBuckets(RebuiltBuckets()); !e) {
      Logf("failed to empty read models: {}", e.error().Message());
    }
  }
  // Neither the pages of events.db that the run read nor what the allocator
  // kept of its copies is needed any more. Given back here, on the thread of
  // the run, and not when that thread ends: a thread that ends holding many
  // freed pieces sorts them out while a window waits to join it.
  events_->ReleaseMappedPages();
  ReleaseUnusedMemory();
  if (auto s = models_->SetNoSync(false); !s) {
    Logf("failed to turn sync on: {}", s.error().Message());
    KeepFirst(result, std::move(s));
    return result;
  }
  if (result) {
    Logf("rebuilt models in {}", DurationText(std::chrono::steady_clock::now() - started));
  }
  return result;
}

std::vector<std::string> Core::RebuiltBuckets() const {
  std::vector<std::string> buckets;
  for (int n = 1; n <= kBucketViewCount; ++n) {
    if (const auto* owner = dynamic_cast<const store::Createable*>(views_[n].get())) {
      buckets.push_back(owner->BucketName());
    }
  }
  // The stored events are all there is: nothing is left to put back.
  buckets.push_back(kViewJournalBucket);
  buckets.push_back(kViewPositionBucket);
  return buckets;
}

void Core::OweViewsRebuild() {
  // Marked as a rebuild that did not finish: a start that comes before the
  // rebuild makes the views again all the same.
  if (Status m = models_->PutJson(kViewsRebuildBucket, kViewsRebuildUnfinished, Json(true)); !m) {
    Logf("failed to mark the views to be made again: {}", m.error().Message());
  }
  views_state_.Note(ViewsState::Found::kGone);
}

Status Core::ReplayAll(const std::function<void(int64_t, double)>& report,
                       const std::stop_token& stop, bool& committed_part) {
  // The records that many events change (a project's, listing its items)
  // are written once per commit, not once per event.
  models_->HoldUpdates();
  // What the transaction starts with; made again when what it wrote before
  // its first commit is given up.
  auto begin = [&]() -> Status {
    if (Status m = models_->PutJson(kViewsRebuildBucket, kViewsRebuildUnfinished, Json(true)); !m) {
      Logf("failed to mark the rebuild: {}", m.error().Message());
      return m;
    }
    // Records that no stored event wrote (left by an older build, or by a
    // view that went wrong) must not survive the rebuild.
    if (auto e = models_->EmptyBuckets(RebuiltBuckets()); !e) {
      Logf("failed to empty read models: {}", e.error().Message());
      return e;
    }
    return Ok();
  };
  if (Status b = begin(); !b) return b;
  // Items with an event that cannot be read are left out whole: those
  // known before, and those met on the way (what they had in the views so
  // far goes at the end).
  LeftOutItems left_out(health_->UnreadableItems());
  // A view that refuses an event keeps none of its records: the journal
  // puts back what the event's views wrote. Keeping what that takes (the
  // value of every record before each event) costs more than the views'
  // own work, and events are seldom refused: the events published since the
  // last commit are kept instead, and when one is refused, what they wrote
  // is given up and they are published again, this time with the journal
  // keeping the values, up to the next commit.
  std::vector<EventPtr> part;  // published since the last commit, in order
  bool careful = false;        // publishing with the values kept
  journal_->CaptureInBulk(false);
  auto publish_again = [&]() -> Status {
    if (Status r = models_->RollbackJoined(); !r) return r;
    if (!committed_part) {
      if (Status b = begin(); !b) return b;
    }
    careful = true;
    journal_->CaptureInBulk(true);
    for (const EventPtr& event : part) (void)bus_.Publish(*event);
    part.clear();
    return Ok();
  };
  // In the order the events were stored, across aggregates: a view that
  // keeps one record for several aggregates (a project and its items) ends
  // as the events left it, one after the other.
  uint64_t done = 0;                                      // events read so far, for the progress
  std::optional<ViewPosition> newest;                     // of the events read
  uint64_t former_values = journal_->FormerValuesKept();  // at the part's start
  const uint64_t commit_every = options_.views_rebuild_commit_events != 0
                                    ? options_.views_rebuild_commit_events
                                    : kRebuildCommitEvents;
  // Stopped, the transaction is given up, and the views stay as they were
  // before the rebuild.
  Status s = PublishStoredEvents(
      0, 1000, stop, done,
      [&](std::string_view aggregate_id, const EventPtr& event, const ViewPosition& position,
          uint64_t total) -> Status {
        newest = position;
        report(static_cast<int64_t>(total), static_cast<double>(done));
        if (!left_out.Contains(aggregate_id)) {
          // A refusing view is logged by the bus, and none of the views
          // keeps a record of that event.
          if (careful) {
            (void)bus_.Publish(*event);
          } else {
            part.push_back(event);
            if (!bus_.Publish(*event)) {
              if (Status p = publish_again(); !p) return p;
            }
          }
        }
        if (done % commit_every != 0) return Ok();
        Status c = models_->CommitJoined();
        if (c) committed_part = true;
        if (c && options_.views_rebuild_commit_observer) {
          options_.views_rebuild_commit_observer(
              {.replayed = done,
               .kept_events = part.size(),
               .former_values = journal_->FormerValuesKept() - former_values});
        }
        former_values = journal_->FormerValuesKept();
        part.clear();
        careful = false;
        journal_->CaptureInBulk(false);
        // Nor need the pages of events.db read so far stay mapped.
        events_->ReleaseMappedPages();
        return c;
      },
      [&](std::string_view aggregate_id, const Error& cause) {
        // What the views hold of it so far goes at the end, with the others.
        (void)left_out.Meet(aggregate_id, cause);
      });
  part.clear();
  if (!s) {
    Log(s.error().Message());
    return s;
  }
  for (const std::string& id : left_out.ids()) {
    if (Status d = DeleteFromViews(id); !d) return d;
  }
  if (newest) {
    if (Status p = journal_->WritePosition(*newest); !p) return p;
  }
  return models_->Delete(kViewsRebuildBucket, kViewsRebuildUnfinished);
}

Status Core::ReplayAggregate(std::string_view aggregate_id) {
  Logf("replay read models for aggregate: {}", aggregate_id);
  auto events = events_->GetEventsForAggregate(CallContext(), aggregate_id);
  if (!events && !events.error().Is(ErrAggregateNotFound)) {
    Logf("failed to get events for aggregate: {}: {}", aggregate_id, events.error().Message());
    return std::unexpected(events.error());
  }
  // The aggregate's own records go first, so that records its stored events
  // do not write (an item listed without events) do not stay; the views
  // never show the aggregate half replayed.
  Status s = journal_->InOneTransaction([&]() -> Status {
    if (Status d = DeleteFromViews(aggregate_id); !d) return d;
    if (events) {
      for (const EventPtr& event : *events) (void)bus_.Publish(*event);
    }
    return Ok();
  });
  if (!events) {
    Logf("failed to get events for aggregate: {}: {}", aggregate_id, events.error().Message());
    return std::unexpected(events.error());
  }
  if (!s) Logf("failed to replay aggregate: {}: {}", aggregate_id, s.error().Message());
  return s;
}

void Core::MendSearchEntry(std::string_view aggregate_id) {
  // A closed index takes nothing: both steps do nothing then.
  if (Status s = search_->Delete(aggregate_id); !s) {
    Logf("failed to mend search index: {}: {}", aggregate_id, s.error().Message());
    return;
  }
  auto events = events_->GetEventsForAggregate(CallContext(), aggregate_id);
  if (!events) {
    if (!events.error().Is(ErrAggregateNotFound)) {
      Logf("failed to mend search index: {}: {}", aggregate_id, events.error().Message());
    }
    return;
  }
  MemoryBus index_bus;
  (void)CqrsSetupSearchIndex(search_, index_bus);
  for (const EventPtr& event : *events) {
    if (event->AggregateType() == "Item") (void)index_bus.Publish(*event);
  }
}

void Core::Lock() {
  unlocked_ = false;
  if (content_keys_) {
    content_keys_->Wipe();
    content_keys_.reset();
  }
  // The view records decoded in memory go too, until the next unlock sets
  // the ciphers again.
  models_->DropRecordCache();
  search_ready_ = false;
  if (auto s = search_->Close(); !s) Logf("failed to close search index: {}", s.error().Message());
}

Status Core::ChangePassword(crypto::ByteView old_password, crypto::ByteView new_password,
                            KeyFileStep* failed_step) {
  auto fail = [failed_step](KeyFileStep step) {
    if (failed_step != nullptr) *failed_step = step;
  };
  fail(KeyFileStep::kNone);
  // A key file for the empty password guards nothing.
  if (new_password.empty()) {
    fail(KeyFileStep::kEmptyPassword);
    return Fail("the password must not be empty");
  }
  const KeyFile::Hold hold = key_file_->Take();
  auto key_data = key_file_->Read(hold);
  if (!key_data) {
    Logf("failed to read key data file: {}", key_data.error().Message());
    fail(KeyFileStep::kReadKeyFile);
    return std::unexpected(key_data.error());
  }
  // UpdateUserKey in two steps, to look at the key between them: re-sealed
  // under the new password, a key file of another folder put in place of
  // this one's would leave the data opening with neither password. The key
  // wipes itself on every way out.
  auto content_key = key_data->GetContentKey(old_password);
  if (!content_key) {
    Logf("failed to update user key: {}", content_key.error().Message());
    fail(KeyFileStep::kCurrentPassword);
    return std::unexpected(content_key.error());
  }
  if (auto s = key_file_->CheckKeyInUse(*content_key); !s) {
    Logf("failed to update user key: {}", s.error().Message());
    fail(KeyFileStep::kKeyNotInUse);
    return s;
  }
  if (auto s = key_data->SealContentKey(*content_key, new_password, options_.argon2); !s) {
    Logf("failed to update user key: {}", s.error().Message());
    fail(KeyFileStep::kCurrentPassword);
    return s;
  }
  content_key->Wipe();
  // The key file belongs beside the stores that its key seals (Write checks).
  if (auto s = key_file_->Write(hold, *key_data); !s) {
    Logf("failed to write key data: {}", s.error().Message());
    fail(KeyFileStep::kWriteKeyFile);
    return s;
  }
  Log("password changed");
  return Ok();
}

Status Core::ImportKeyData(const crypto::KeyData& imported, crypto::ByteView current_password,
                           crypto::ByteView import_password, KeyFileStep* failed_step) {
  auto fail = [failed_step](KeyFileStep step, Error error) {
    if (failed_step != nullptr) *failed_step = step;
    return Fail(std::move(error));
  };
  if (failed_step != nullptr) *failed_step = KeyFileStep::kNone;
  Log("do it?");
  const KeyFile::Hold hold = key_file_->Take();
  auto current = key_file_->Read(hold);
  if (!current) {
    Logf("failed to read key data file: {}", current.error().Message());
    return fail(KeyFileStep::kReadKeyFile, current.error());
  }
  // Both keys wipe themselves on every way out.
  auto current_key = current->GetContentKey(current_password);
  if (!current_key) return fail(KeyFileStep::kCurrentPassword, current_key.error());
  auto import_key = imported.GetContentKey(import_password);
  if (!import_key) return fail(KeyFileStep::kImportPassword, import_key.error());
  if (!import_key->Equals(*current_key)) {
    return fail(KeyFileStep::kOtherKey, Error("the imported key data protects another key"));
  }
  // Both wrap the key of another folder's key file put in place of this one's.
  if (auto s = key_file_->CheckKeyInUse(*import_key); !s) {
    Logf("failed to import key data: {}", s.error().Message());
    return fail(KeyFileStep::kKeyNotInUse, s.error());
  }
  Log("DO IT!");
  if (auto s = key_file_->Write(hold, imported); !s) {
    Logf("failed to write key file: {}", s.error().Message());
    return fail(KeyFileStep::kWriteKeyFile, s.error());
  }
  Log("key data imported");
  return Ok();
}

void Core::OnUnlock(std::function<void()> hook) { unlock_hooks_.push_back(std::move(hook)); }

Status Core::Close() {
  if (closed_) return Ok();
  closed_ = true;
  Status first;
  // A file put back or replaced since the last transaction is followed
  // while the views and the command log can still be read as witnesses.
  if (events_) (void)events_->LookForReplacedFile();
  if (commands_) (void)commands_->LookForReplacedFile();
  if (settings_) KeepFirst(first, settings_->Close());
  if (journal_) KeepFirst(first, journal_->Close());
  if (models_) KeepFirst(first, models_->Close());
  if (events_) KeepFirst(first, events_->Close());
  if (commands_) KeepFirst(first, commands_->Close());
  if (search_) KeepFirst(first, search_->Close());
  unlocked_ = false;
  if (content_keys_) {
    content_keys_->Wipe();
    content_keys_.reset();
  }
  return first;
}

}  // namespace tarnwick::app
