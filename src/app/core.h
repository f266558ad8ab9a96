// Core: the application without a window. It opens the data files of one
// data directory, wires the command handlers and views, and takes the key
// steps of the password screen: creating the key file, unlocking, locking
// and changing the password. The GUI shell holds one Core for the whole run
// and drives it from the interface thread; tests and tools use it alone.
//
//   auto core = app::Core::Open({.directory = dir});
//   if (!core) { Log(core.error().Message()); return 1; }
//   auto has_key = (*core)->ProbeKeyFile();            // create or unlock mode
//   Status s = *has_key ? (*core)->Unlock(password) : (*core)->CreatePassword(password);
//   (*core)->bus().Send(ctx, command);                  // commands
//   (*core)->model().GetOrganizeBucketStatusMap();      // queries
//   (*core)->Lock();
//   (*core)->Close();
//
// Opening, in this order: "events.db" (the bus as its publisher), "models.db"
// (the view database), "settings.db", the search engine (no index until an
// unlock), "commands.db", the sync preferences on the settings database (its
// bucket created), the ReadModel, and the wiring (wiring.h). Every store
// starts with the identity cipher.
//
// Unlock(password) takes two steps, which a window runs apart so that the
// key derivation never holds up its interface thread:
//   1. DeriveUnlockKeys(password): reads "data.key", unwraps the content key
//      with the password (Argon2id) and makes the content key set; with
//      encryption on it derives one key set per store (labels of
//      crypto/labels.h: event store, view database, settings database,
//      command log). When a derivation fails it logs "failed to derive all
//      keys" and returns that error with the cause; nothing is kept.
//   2. OpenWith(keys): keeps the content key set, sets a ChachaCipher on each
//      store (the stores are never left writing in clear after a reported
//      unlock), heals and restores the views (below) and runs the unlock
//      hooks in order: first the rebuild of the search index
//      (RebuildSearchIndex, when the options ask for it), then the reload of
//      the sync preferences, then those added with OnUnlock. A failing hook
//      is logged and does not fail the unlock. A window runs the restoring
//      of missing views apart too (AcceptKeys, RestoreMissingViews,
//      FinishUnlock).
// CreatePassword is MakeKeyFile then OpenWith: MakeKeyFile makes a new
// content key wrapped under the password, derives the store keys and writes
// "data.key" (the file is not read back); when a derivation fails no file is
// written. A failed step changes nothing: the stores' ciphers, the content
// key set and the lock state stay as they were.
//
// The search index is rebuilt from the stored events after every unlock:
// BuildSearchIndex fills a new index apart from the one in use, from one
// snapshot of the event store, and InstallSearchIndex swaps it in and indexes
// what was saved after the snapshot; RebuildSearchIndex takes both steps.
//
// Before the hooks, the view journal (view_journal.h) puts back whatever a
// crash or a failed write left in the views ahead of the event store, when
// it has not done so since the core was opened. The views write the view
// database through that journal, which the event store tells of every save.
// Then views that were gone at start (models.db missing or empty while events
// are stored, or left by a rebuild that did not finish) are rebuilt from the
// events, with the progress told to the OnViewsRebuild observer; a failed or
// stopped rebuild leaves them to the next unlock.
//
// How far the views got. models.db records the newest event the views hold
// (view_journal.h, ViewPosition), written in the view transaction of that
// event. At the unlock (AcceptKeys) that record is compared with events.db,
// whose newest event is its log's newest entry (NewestEventNumber: a spoiled
// "LastSerial" or sequence moves it neither way):
//  - the event under its number reads the same (identifier, aggregate,
//    version, type) and is the newest: nothing to do;
//  - it reads the same and newer events are stored (models.db put back from
//    an older copy): the views are behind, and RestoreMissingViews publishes
//    the newer events to them, a batch of events per transaction, each
//    moving the record on, so that a stop keeps what was done;
//  - its number is past the newest event, or another event (or none) is
//    stored under it (events.db put back older, or from elsewhere): the
//    views are rebuilt;
//  - models.db records nothing while events are stored (written by an older
//    build, which kept no such record): the views are rebuilt once.
// A save that comes first (a sync's) brings the views up to the events
// before it publishes anything (ViewJournal::OnBeforeSave).
//
// Damaged files. Opening reads only what it needs (each page is checked as
// it is read); the whole of every file is read by the scrub (scrubber.h), a
// slice at a time in the background (ContinueScrub), paced to one pass a
// day and resumed across runs. What a read, a save or the scrub finds goes
// to DataHealth (data_health.h), the one owner of what was found, what it
// refuses and what lifts it, remembered in "scrub.state"; the core acts on
// what it says:
//  - events.db, whose damage is healed from the two copies of every event:
//    a copy is rewritten from its twin in place; anything more (a page that
//    does not read, an event whose copies do not open where they are) waits
//    for HealEventStore, which writes the file anew from every copy found in
//    it (store::KeelEventStore::Heal). Items with events that have no copy
//    that opens are named to the user, and saves wait until the user
//    restores a backup (seen at the next start: Recheck) or goes on without
//    them (GoOnWithoutUnreadable). Views and search leave those items out.
//  - models.db, commands.db and settings.db hold nothing that is not kept
//    elsewhere: one that does not open is set aside as
//    "<name>.damaged-<date>-<time>" and started anew at Open; one found
//    damaged later waits for SetAsideDamagedFiles (the caller runs it on its
//    own thread once it hears of it, OnHealthChange, and at the latest at
//    the next unlock). Views set aside are rebuilt from the events as missing
//    ones are.
// What the user is to be told comes from health().TakeNotices().
//
// Moved folders. Every save checks, just before the event store commits,
// that the data files open are still the files at the data folder's path
// (CheckFilesInPlace), and fails otherwise, as does a password change.
//
// Lock wipes the content key set, wipes and drops the view records the view
// database keeps decoded in memory (it keeps none until the next unlock) and
// closes the search index. The store ciphers stay as set, so the sync task
// can go on while locked.
//
// ChangePassword re-wraps the same content key under the new password with
// a new salt, timestamp and costs and writes "data.key" back; the store keys
// do not change. ImportKeyData puts key data exported from this data folder
// (the same content key under another password) in place of "data.key".
// Every write of "data.key" goes through one KeyFile (key_file.h): one at a
// time, only into the data folder the stores were opened in, and for a
// change or an import only of the content key the stores use. What a write
// stopped part way left behind is removed at the next Open.
//
// Close closes the settings database, the view database and the event store
// in that order, then the command log and the search index.
//
// Threads: DeriveUnlockKeys, MakeKeyFile, ChangePassword, ImportKeyData and
// BuildSearchIndex use only the key file, the options and reads of the
// stores, so they may run on any thread while the interface thread goes on
// with the core (the window runs them on threads of their own and joins them
// before Close); the key file takes one write at a time, and a second waits. RestoreMissingViews
// writes the views: it may run on another thread only while the interface thread leaves the core
// alone (the window runs it behind the password screen and takes up the core again once the result
// is back); a sync's save waits for it in the view journal. Everything else runs on one thread (the
// interface thread): the bus has no lock. Passwords are the caller's to wipe; the unwrapped content
// key is wiped here.
#ifndef TARNWICK_APP_CORE_H_
#define TARNWICK_APP_CORE_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/data_folder.h"
#include "app/data_health.h"
#include "app/key_file.h"
#include "app/scrub_record.h"
#include "app/scrubber.h"
#include "app/view_journal.h"
#include "app/views_state.h"
#include "app/wiring.h"
#include "base/error.h"
#include "crypto/cipher.h"
#include "crypto/key.h"
#include "crypto/keydata.h"
#include "crypto/keyset.h"
#include "domain/bus.h"
#include "search/memory_search_engine.h"
#include "store/command_store.h"
#include "store/event_store.h"
#include "store/keel_database.h"
#include "sync/sync_preferences.h"
#include "views/read_model.h"

namespace tarnwick::app {

// The file names in the data directory.
inline constexpr char kSettingsDatabaseFileName[] = "settings.db";

// What a rebuild of the views held in memory for the part of the run that
// one of its commits ends (CoreOptions::views_rebuild_commit_observer).
struct ViewsRebuildPart {
  uint64_t replayed = 0;  // events read since the run began
  // Events of the part kept to be published again, should a view refuse
  // one of them.
  uint64_t kept_events = 0;
  // Former values of records the view journal kept during the part (to
  // put back the writes of a refused event).
  uint64_t former_values = 0;
};

struct CoreOptions {
  // The data directory; it must exist.
  std::string directory = ".";
  // Seal the stores at unlock (the build's feature flag "encryption").
  bool encryption = true;
  // Argon2id costs of key files written by CreatePassword and
  // ChangePassword. Tests pass smaller costs.
  crypto::Argon2Params argon2 = crypto::kDefaultArgon2Params;
  // The read model's clock; empty uses the system clock.
  views::ReadModel::Clock clock{};
  // Rebuild the search index inside Unlock and CreatePassword. The window
  // turns this off and builds the index on a thread of its own after the
  // unlock; the terminal program builds it when a command first searches.
  bool rebuild_search_on_unlock = true;
  // Makes the content key set from the unwrapped content key (the bytes are
  // the caller's to wipe); empty uses crypto::NewKeySetFromBytes. Tests pass
  // one whose derivations fail.
  std::function<Result<std::shared_ptr<crypto::KeySet>>(crypto::ByteView)> content_key_set{};
  // How the data files reach the disk; empty uses the platform. Tests pass
  // one that fails writes, as a full disk does.
  keeldb::FileOpener opener{};
  // How a healed events.db takes the old one's place; empty uses the
  // platform. Tests pass one without hard links, or that stops the process
  // at a rename.
  store::FileNames names{};
  // Runs on the thread of BuildSearchIndex before it reads anything, with
  // the build's stop token; empty runs nothing. Tests hold a build there.
  std::function<void(std::stop_token)> search_build_gate{};
  // The threads of a read of every item (the search index's build, a
  // one-shot search), at most 8; 0 has the work choose: one thread for
  // every 500 leaf pages of the item lists, up to the cores (below 1000,
  // about 2,000 items, one thread alone). Tests pass several, so that a
  // small folder's read runs on them.
  size_t search_build_threads = 0;
  // Runs on the thread of every rebuild of the views (and of every catch-up
  // of views behind the events) before each stored event is replayed, with
  // its stop token and the number of events replayed so far; empty runs
  // nothing. Tests hold a rebuild there.
  std::function<void(std::stop_token, uint64_t replayed)> views_rebuild_gate{};
  // A rebuild of the views commits after every so many events (a
  // transaction holds what it wrote in memory until it ends); 0 uses 16384.
  // Tests pass a few, so that a small folder's rebuild commits in parts.
  uint64_t views_rebuild_commit_events = 0;
  // Told at every commit a rebuild of the views makes before its end, on
  // its thread, what it held for the part that commit ends; empty tells
  // nothing. Tests see there that what a rebuild holds does not grow with
  // the number of events.
  std::function<void(const ViewsRebuildPart&)> views_rebuild_commit_observer{};
  // Runs on the thread of every scrub (Scrub, ContinueScrub) before it
  // reads anything, with its stop token (none for ContinueScrub); empty runs
  // nothing. Tests hold a scrub there.
  std::function<void(std::stop_token)> scrub_gate{};
  // The scrub's clock (when a pass is due); empty uses the system clock.
  std::function<Time()> scrub_clock{};
  // Told each stage of every write of "data.key", on the writing thread;
  // empty tells nothing. Tests stop the process there, or move the folder.
  crypto::KeyFileWriteObserver key_file_write_gate{};
};

// The keys of one unlock or one new key file: the content key set and, with
// encryption on, the key sets of the four stores derived from it. Made by
// Core::DeriveUnlockKeys or Core::MakeKeyFile (on any thread) and handed to
// Core::OpenWith; keys dropped without being handed over are wiped.
class UnlockKeys {
 public:
  UnlockKeys(UnlockKeys&& other) noexcept = default;
  UnlockKeys& operator=(UnlockKeys&&) = delete;
  ~UnlockKeys();

 private:
  friend class Core;
  UnlockKeys() = default;

  std::shared_ptr<crypto::KeySet> content_;
  // Event store, view database, settings database, command log; empty
  // without encryption.
  std::vector<std::shared_ptr<crypto::KeySet>> stores_;
};

// A search index filled from one snapshot of the event store, not yet in
// use (Core::BuildSearchIndex, Core::InstallSearchIndex).
struct SearchIndexBuild {
  std::shared_ptr<search::RiffleMemorySearchEngine> engine;
  // The number of the newest event the snapshot held (0: none), as
  // KeelEventStore::NewestEventNumber finds it.
  uint64_t newest = 0;
};

// "search index rebuild stopped": BuildSearchIndex gave up at a stop request.
extern const Error ErrSearchBuildStopped;
// "views rebuild stopped": RebuildReadModels gave up at a stop request.
extern const Error ErrViewsRebuildStopped;
// "not enough memory": an allocation failed (a full machine, or a limit on
// the process's address space, ulimit -v); the operation did not happen.
extern const Error ErrOutOfMemory;

class Core {
 public:
  // Opens the data files and wires everything (see the top of this file).
  // On failure what was opened is closed again and the first error is
  // returned: the store's own error for a store, "failed to load sync
  // preferences: <cause>", or the wiring's error.
  static Result<std::unique_ptr<Core>> Open(CoreOptions options);

  // Closes what is still open.
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Whether "data.key" exists: false when it is absent, an error
  // "failed to open key file: <cause>" when it is there but cannot be
  // opened for reading.
  Result<bool> ProbeKeyFile() const;

  // Creates "data.key" for the password and unlocks (MakeKeyFile, then
  // OpenWith).
  Status CreatePassword(crypto::ByteView password);

  // Unlocks with the password (DeriveUnlockKeys, then OpenWith).
  Status Unlock(crypto::ByteView password);

  // The first step of Unlock: the keys that the password opens. A missing
  // or unreadable key file, a wrong password, a failing key set or a store
  // key that cannot be derived returns the error. Changes nothing; any
  // thread.
  Result<UnlockKeys> DeriveUnlockKeys(crypto::ByteView password) const;

  // The first step of CreatePassword: makes a new content key, derives the
  // store keys and writes "data.key" for the password. Refuses with "key
  // file already exists" when there is one: overwriting it would lose the
  // content key and with it every sealed record, and with "the key file
  // data.key is missing: restore it from a backup" when a store holds data
  // that an earlier key sealed. Any thread.
  Result<UnlockKeys> MakeKeyFile(crypto::ByteView password) const;

  // The progress of RebuildReadModels, as a bar from 0 to `maximum` shows
  // it: `maximum` is the number of stored events, and `value` the number
  // published so far. The first report, before any event is published, is
  // {n, 0}; the one after the k-th event {n, k}.
  struct RebuildProgress {
    int64_t maximum = 1;
    double value = 0;
  };
  using RebuildObserver = std::function<void(const RebuildProgress&)>;

  // The last step of Unlock and CreatePassword: AcceptKeys, then
  // RestoreMissingViews when ViewsMissing(), then FinishUnlock.
  void OpenWith(UnlockKeys keys);

  // OpenWith in three parts, for a window that runs the rebuild of missing
  // views on a thread of its own:
  //  - AcceptKeys keeps the content key set, seals the stores with the store
  //    keys, acts on what "scrub.state" remembers, sets aside the files found
  //    damaged and lets the view journal put back what a crash left;
  //  - RestoreMissingViews rebuilds the views when they are missing
  //    (RebuildReadModels with `observer` and `stop`), or brings views that
  //    are behind the events up to them (see the top of this file); on success
  //    ViewsMissing() turns false, and a failed or stopped rebuild leaves the
  //    views empty and still missing. Does nothing when none are
  //    missing. It may run on another thread while the interface thread
  //    leaves the core alone (a sync's save waits for it in the view
  //    journal); `observer` is called on that thread;
  //  - FinishUnlock runs the unlock hooks.
  // Lock may follow AcceptKeys or RestoreMissingViews in place of
  // FinishUnlock.
  void AcceptKeys(UnlockKeys keys);
  Status RestoreMissingViews(const RebuildObserver& observer, std::stop_token stop = {});
  // Whether the meta page of the newest commit of events.db did not read at
  // open, so that saves wait until RecoverLostCommit looked for what that
  // commit wrote (every save looks first when this has not run).
  bool LostCommitWaiting() const;
  // store::KeelEventStore::RecoverLostCommit, after AcceptKeys (the events
  // found are opened with the store's key and published to the views): a
  // window runs it apart, with RestoreMissingViews, since it reads the pages
  // that commit may have used. Its findings go to DataHealth.
  Status RecoverLostCommit();
  void FinishUnlock();

  // Wipes the content key set and the decoded view records and closes the
  // search index.
  void Lock();

  // Re-wraps the content key under `new_password`, which must not be
  // empty. A wrong old password fails (crypto::ErrAuthenticationFailed) and
  // leaves "data.key" as it was. So does a key file that wraps another
  // content key than the one the stores use (KeyFile::CheckKeyInUse): one of
  // another folder, put in place of this one's, would leave the data opening
  // with neither password. The unlock state is unchanged. On failure
  // `failed_step`, when given, tells which step failed.
  Status ChangePassword(crypto::ByteView old_password, crypto::ByteView new_password,
                        KeyFileStep* failed_step = nullptr);

  // Replaces "data.key" with `imported`, once `current_password` opens the
  // key file and `import_password` the imported record, and only when both
  // wrap the same content key: another content key would leave every sealed
  // record unreadable ("the imported key data protects another key"), and
  // only when that is the key the stores use (KeyFile::CheckKeyInUse). On
  // failure "data.key" is as it was and `failed_step`, when given, tells
  // which step failed. Logs "do it?" as it starts and "DO IT!" before it
  // writes.
  Status ImportKeyData(const crypto::KeyData& imported, crypto::ByteView current_password,
                       crypto::ByteView import_password, KeyFileStep* failed_step = nullptr);

  // The owner of "data.key" (key_file.h).
  const KeyFile& key_file() const { return *key_file_; }

  // Adds an action that runs after every unlock, after the built-in ones.
  void OnUnlock(std::function<void()> hook);

  // The first unlock step: BuildSearchIndex, then InstallSearchIndex.
  // SearchReady() tells whether the last rebuild finished.
  Status RebuildSearchIndex();

  // Fills a new index, apart from the engine in use, from one snapshot of
  // the event store (KeelEventStore::CopyNewestRecords): for every aggregate
  // the newest stored event that the search-index view acts on is opened and
  // handed to a search-index view of the new index. That gives the index
  // that replaying every item event in order gives, since each such event
  // replaces the item's document whole or removes it; only one body per
  // aggregate is opened, on several threads at once. Logs "indexing all item
  // events..." and "finished indexing events in <duration>". Failing to
  // open the index or to read the store stops the build with that error. An
  // aggregate whose event does not open is damage: the event store is marked
  // damaged (it takes no more writes), "failed to get events for aggregate:
  // <id>: <cause>" is logged and the build goes on without it, so that the
  // search finds what can be read. An event the index refuses is logged
  // ("failed to publish event: ...") and the build goes on. A stop request
  // ends it early with ErrSearchBuildStopped, an allocation that fails with
  // ErrOutOfMemory (what it held is freed). Where fewer threads can be
  // started than it would use, it goes on with those, or on the calling
  // thread alone. Any thread; afterwards it releases the memory the build
  // no longer needs.
  Result<SearchIndexBuild> BuildSearchIndex(std::stop_token stop = {}) const;

  // The rows that model().FindSearchItems(query) gives with the index
  // rebuilt, for a program that searches once: a query of words and phrases
  // is answered by an index of only the items that hold one of its words,
  // with stand-ins for the others (search/query_words.h), which ranks them
  // as the whole index does; any other query rebuilds the whole index first
  // (RebuildSearchIndex). With the index ready it is searched. A malformed
  // query fails before anything is read; failing to read the store, an
  // item that may match, or an allocation fails as BuildSearchIndex does.
  Result<std::vector<views::SearchItemListData>> SearchOnce(std::string_view query);

  // Puts the built index in place of the engine's and indexes the item
  // events saved after the build's snapshot, in order; then SearchReady()
  // is true. Refused ("locked") after a Lock: the index of an unlock that
  // was locked again is never used.
  Status InstallSearchIndex(SearchIndexBuild build);

  // Rebuilds every read model from the event store: counts the stored events,
  // turns file syncing of the view database off, and in transactions of the view
  // database marks the views unfinished, empties the bucket of every view (and
  // the view journal's) and publishes every stored event, in the order the
  // events were stored (across aggregates), on the bus (so each registered view
  // and the search index handle it again), committing after every few thousand
  // events, and at the end removes the mark; then turns syncing back on,
  // whatever way the run ends. A start that finds the mark (a rebuild killed
  // midway) takes the views for missing (ViewsMissing), so that they are rebuilt
  // whole. The event store is only read. Log lines: "rebuilding read models...",
  // then "rebuilt models in <duration>" or the failure: "failed to count stored
  // events: ", "failed to turn sync off: ", "failed to empty read models: ",
  // "failed to get events for aggregate: <id>: ", "failed to turn sync on: "
  // with the cause. The items with an event that cannot be read (no copy of it
  // opens, or it is of another version) are left out whole, the others are all
  // built; what was not read is told to DataHealth. A failure to read the file
  // at all stops the run with its error. A view refusing an event is logged by
  // the bus, no view keeps a record of that event, and the run goes on. A stop
  // request ends the run with ErrViewsRebuildStopped. A run that ends so before
  // its first commit leaves the views as they were before it; one that ends
  // later empties them (none is left half made) and leaves them marked
  // unfinished and ViewsMissing() true, for a whole rebuild. Afterwards it
  // releases the memory the run no longer needs, as BuildSearchIndex does. Runs
  // on the caller's thread, like Send.
  Status RebuildReadModels(const RebuildObserver& observer = {}, std::stop_token stop = {});

  // Replays one aggregate into the views, in one transaction of the view
  // database: removes the records kept under its identifier from every
  // view's bucket, then publishes its stored events again, in order, on the
  // bus; syncing stays on. An identifier the store does not have (the empty
  // one included) has its records removed all the same (an item listed
  // without events goes). Logs "replay read models for aggregate: <id>"
  // and, for an identifier the store does not have or a read failure,
  // "failed to get events for aggregate: <id>: <cause>", which is also
  // returned; a read failure other than a missing aggregate changes nothing.
  Status ReplayAggregate(std::string_view aggregate_id);

  // What a scrub did (Scrub, ContinueScrub).
  using ScrubOutcome = Scrubber::Outcome;
  // Goes on with the scrub of the data files (scrubber.h), slice after
  // slice while `more` says yes, on the calling thread: paced to one pass a
  // day, resumed where the last run of either program stopped. Damage found
  // is acted on as a read's would be (DataHealth). Reads and saves go on
  // meanwhile; `more` is asked at least every few tens of milliseconds.
  // Does nothing while locked. Any thread, one at a time.
  ScrubOutcome ContinueScrub(const std::function<bool()>& more);
  // A whole pass now, from the start, whatever the pacing (tests, tools);
  // a stop request ends it early.
  ScrubOutcome Scrub(std::stop_token stop = {});
  // One slice of the scrub as ContinueScrub goes on with it, bounded by
  // `budget` of wall time from `start`, less what the slices of earlier runs
  // ran over (Scrubber::OneShotSlice): it reads until a fifth of what is
  // left (at most 2 ms) remains, and then writes down where it stands and
  // what it ran over. The terminal program runs it after its last answer
  // when run from a script, so that no command waits for a scrub and every
  // run scrubs a little.
  ScrubOutcome ScrubSlice(std::chrono::steady_clock::time_point start, Duration budget);
  // How long until the next pass of the scrub is due: zero while one is
  // under way or due (ContinueScrub would read).
  Duration UntilScrubDue() const;

  // Whether events.db waits to be written anew from its copies (not after
  // a heal that failed in this run: the next start tries again).
  bool HealWaiting() const { return health_->HealWaiting() && !health_->HealFailedInThisRun(); }
  // Writes events.db anew from every copy of its events found in it when
  // DataHealth says so (store::KeelEventStore::Heal), with the progress told
  // to `observer` (on the calling thread), and brings the views and the
  // search index in line: items left unreadable leave them, items that read
  // again come back. Nothing to do is ok. A stop leaves it waiting. It may
  // run on another thread while the interface thread leaves the core alone,
  // as RestoreMissingViews does.
  Status HealEventStore(const RebuildObserver& observer = {}, std::stop_token stop = {});
  // The user chose to go on without the items that cannot be read: a fresh
  // events.db without them (the damaged one kept aside), saves taken again,
  // the views and search without them. Refused when no item is unreadable.
  // Threads as HealEventStore.
  Status GoOnWithoutUnreadable(const RebuildObserver& observer = {}, std::stop_token stop = {});

  // Whether the data files open are still the files at the data folder's
  // path (one stat each): refused with "the data folder <dir> was moved,
  // deleted or replaced while Tarnwick ran (<which file and how>): nothing
  // was saved; start Tarnwick again". Every save runs it before the event
  // store commits; whatever writes the key file runs it first. Any thread.
  Status CheckFilesInPlace() const;

  // Told after every change of what was found in the data files
  // (DataHealth::OnChange), on the thread that made it: the owner then
  // looks at HealWaiting and DamageWaiting, and shows health().TakeNotices().
  void OnHealthChange(std::function<void()> observer) { health_->OnChange(std::move(observer)); }
  // Whether a replaceable file was found damaged and waits to be set aside.
  bool DamageWaiting() const { return health_->SetAsideWaiting(); }
  // Sets aside every replaceable file found damaged since the last call
  // (models.db then waits to be rebuilt: ViewsMissing(), RestoreMissingViews),
  // each told as a notice. Runs where the core's other operations run (the
  // interface thread).
  void SetAsideDamagedFiles();

  // Shows the progress of the rebuild of the views that OpenWith runs (when
  // models.db was missing or empty at start while events are stored).
  void OnViewsRebuild(RebuildObserver observer) { views_rebuild_observer_ = std::move(observer); }
  // Whether the views are to be rebuilt at the next unlock, or are behind
  // the events (found at an unlock): RestoreMissingViews mends either.
  bool ViewsMissing() const { return views_state_.Owed(); }
  // Whether events.db was followed under the program (put back or replaced)
  // since the last call, leaving the views to be made again at once; no
  // longer, once asked.
  bool TakeViewsOwedByFollow() { return owed_by_follow_.exchange(false); }

  // Closes the stores (see the top of this file) and returns the first
  // error. A second call does nothing.
  Status Close();

  // Whether a content key set is held (unlocked and not locked since). Any
  // thread (a scrub asks it between its slices).
  bool IsUnlocked() const { return unlocked_.load(); }
  // Whether the search index was rebuilt since the last unlock (the shell
  // enables its search field then).
  bool SearchReady() const { return search_ready_; }

  const std::string& directory() const { return options_.directory; }
  // The parts, for the shell, the sync client and the screens.
  MemoryBus& bus() { return bus_; }
  views::ReadModel& model() { return *model_; }
  store::KeelEventStore& events() { return *events_; }
  DataHealth& health() { return *health_; }
  store::KeelDatabase& views_database() { return *models_; }
  ViewJournal& view_journal() { return *journal_; }
  store::KeelDatabase& settings() { return *settings_; }
  store::KeelCommandStore& commands() { return *commands_; }
  sync::SyncPreferencesRecord& sync_preferences() { return *preferences_; }
  search::RiffleMemorySearchEngine& search() { return *search_; }
  const std::shared_ptr<store::KeelEventStore>& event_store_ptr() const { return events_; }
  const std::shared_ptr<store::KeelCommandStore>& command_store_ptr() const { return commands_; }
  const WiredViews& wired_views() const { return views_; }

 private:
  explicit Core(CoreOptions options);
  Status Start();

  Result<std::shared_ptr<crypto::KeySet>> MakeContentKeySet(crypto::ByteView key) const;
  // DeriveUnlockKeys without the checks beside it.
  Result<UnlockKeys> DeriveKeysFromFile(crypto::ByteView password) const;
  // The keys of `content_keys`: with encryption on, the four store key sets
  // derived from it. Logs each failed derivation and returns the first one's
  // error wrapped in "failed to derive all keys"; then `content_keys` and
  // the sets derived are wiped.
  Result<UnlockKeys> DeriveStoreKeys(std::shared_ptr<crypto::KeySet> content_keys) const;
  std::string KeyFilePath() const { return key_file_->path(); }
  // Refuses to start on a missing or empty events.db while models.db holds
  // records: a new event store would be made over the lost one.
  Status CheckEventStoreFile(const store::DataFileOptions& files) const;
  // Opens settings.db and the sync preferences on it; a damaged file is set
  // aside and a new one made.
  Status OpenSettings(const store::DataFileOptions& files);
  // Opens events.db, models.db and commands.db (a damaged events.db gives a
  // store that refuses writes, damaged others are set aside).
  Status OpenStores(const store::DataFileOptions& files);
  // Logs that `path` was set aside as `aside` because of `cause`, and tells
  // DataHealth (a notice).
  void NoteSetAside(DataHealth::File file, const Error& cause, std::string_view aside,
                    const TextKey& then);
  // Sets aside the views (models.db) for `cause` and has them rebuilt;
  // false when the file could not be set aside.
  bool SetAsideViews(const Error& cause);
  // A read found a replaceable file damaged (nothing before the first
  // unlock, when no stored value opens).
  void NoteDamage(DataHealth::File file, const Error& cause);
  // Looks again at what "scrub.state" named, at the unlock: what reads
  // sound now is lifted.
  void Recheck();
  // Brings the views and the search index in line with a heal of events.db.
  Status AfterHeal(const store::EventHealReport& report,
                   const std::vector<FileFinding::Item>& before);
  Status RunHeal(store::EventHealOptions options, const RebuildObserver& observer,
                 std::stop_token stop);
  // Removes the records kept under `aggregate_id` from every view's bucket
  // (inside the caller's transaction, when there is one).
  Status DeleteFromViews(std::string_view aggregate_id);
  // Refuses ("the key file data.key is missing: restore it from a backup")
  // when a store holds data that a key file sealed.
  Status CheckNothingSealed() const;
  // Hands an opener, on a few threads at once (each thread its own, made by
  // `make_opener`), the newest record that `indexed` accepts of every
  // aggregate, read from one snapshot of the event store in the order the
  // records lie in the file, and returns the number of the snapshot's newest
  // event (KeelEventStore::NewestEventNumber). Each opener's `done` runs once
  // its thread has opened its last record.
  // Failing to read the store ("failed to get aggregate ids: ...") stops it
  // and is logged and returned. Where `open` fails, the aggregate is read
  // whole from the store once the snapshot has ended (which reads a spoiled
  // copy's twin and heals it) and an opener's `handle` gets its newest event
  // that `indexed` accepts; an aggregate that cannot be read even so (the
  // store marks itself) is logged ("failed to get events for aggregate:
  // <id>: ..."; the first few by name) and the walk goes on without it. A
  // stop request ends the walk early. Should the file not read in its own
  // order (a tree whose leaves stand at several depths), `start_over` is
  // called and every record is handed over again, read in the aggregates'
  // order on this thread. `expect`, when given, is told once, early, about
  // how many aggregates are coming (from the first piece of the file read).
  using TypeFilter = std::function<bool(std::string_view type)>;
  using NewestRecordFn = std::function<Status(const store::StoredAggregate& aggregate)>;
  using EventFn = std::function<void(const Event& event)>;
  struct NewestOpener {
    NewestRecordFn open;
    EventFn handle;
    std::function<void()> done;
  };
  // BuildSearchIndex and SearchOnce past their gates; they may throw
  // std::bad_alloc.
  Result<SearchIndexBuild> FillSearchIndex(std::stop_token stop) const;
  Result<std::vector<views::SearchItemListData>> SearchOnceWithIndex(std::string_view query);
  Result<uint64_t> ForEachNewestIndexed(std::stop_token stop, const TypeFilter& indexed,
                                        const std::function<NewestOpener()>& make_opener,
                                        const std::function<void()>& start_over,
                                        const std::function<void(size_t)>& expect = {}) const;
  // Indexes the stored item events of one aggregate again, after a failed
  // save whose event the search index took (none when it has no events).
  void MendSearchEntry(std::string_view aggregate_id);
  // Compares the views' position with events.db at the unlock (see the top
  // of this file) and notes the views as missing or behind.
  void CheckViewsPosition();
  // What events.db lacks of the changes Tarnwick saved past `own`, the
  // newest entry of its own (before anything of this run went back into
  // it), counted against every witness (core_gone.cc): the numbers this run
  // knew taken and drew, the views' newest event and the numbers they know
  // taken, and the command log's commands whose changes the file's lists do
  // not name.
  DataHealth::Gone CountGone(uint64_t own);
  // events.db was put back or replaced under the program and this run's
  // saves were written back (DataHealth::OnEventsFollowed): counts what
  // else it lacks, tells the user, and has the views made again from it
  // where they no longer equal it.
  void EventsFollowed(const store::RunSavesReport& report);
  // commands.db was put back or replaced under the program: counts the
  // commands logged before this run that it lacks, and tells the user.
  void CommandsFollowed(const store::RunSavesReport& report);
  // Changes gone whose items neither the command log nor the numbers name:
  // the items the views hold (their search list) that events.db does not
  // hold at all are named (RestoreMissingViews runs it, apart from the
  // interface thread, before the views are made again).
  void NameGoneFromViews();
  // EventsFollowed of a file followed while a save's views were in flight,
  // once that save has ended (ViewJournal::OnAfterSave).
  void CountFollowedAfterSave();
  // Whether the views hold every event the file followed held before this
  // run's saves went back into it, under the same numbers.
  bool ViewsKnowFile(const store::RunSavesReport& report);
  // The views are to be made again from the events: at the next repair, or
  // the next start should this run stop first (the rebuild's mark).
  void OweViewsRebuild();
  // Takes back into events.db the saves a run kept beside it when the file
  // it had was replaced by one it could not read
  // (KeelEventStore::KeepRunSavesAside), once events.db reads under the
  // folder's key; the views are made again with them.
  void TakeBackSavedAside();
  // The changes DataHealth names as gone that events.db holds again (a copy
  // that holds them put back): whether every one is back.
  bool GoneBack(const std::vector<FileFinding::Item>& gone);
  // Publishes the events past the views' position to them, in batches
  // (RestoreMissingViews of views that are behind).
  Status CatchUpViews(const RebuildObserver& observer, std::stop_token stop);
  // What PublishStoredEvents hands its caller: an event read, with its
  // position and the number of events in the log; an event that does not
  // read, with why.
  using PublishEventStep =
      std::function<Status(std::string_view aggregate_id, const EventPtr& event,
                           const ViewPosition& position, uint64_t total)>;
  using UnreadableEventStep =
      std::function<void(std::string_view aggregate_id, const Error& cause)>;
  // The loop that publishes the stored events past `after` to the views,
  // for the rebuild (ReplayAll) and the catch-up (CatchUpViews), `batch`
  // events read at a time, in the order they were stored. Each event read
  // is let through the rebuild's gate, ends the walk with
  // ErrViewsRebuildStopped once `stop` is requested, and is otherwise
  // counted in `done` and handed to `publish`, which publishes it (at once
  // or with its batch); a failure of `publish` ends the walk. Each event
  // that does not read is counted in `done` and handed to `unreadable`.
  Status PublishStoredEvents(uint64_t after, size_t batch, const std::stop_token& stop,
                             uint64_t& done, const PublishEventStep& publish,
                             const UnreadableEventStep& unreadable);
  // The position of `event`, numbered `number`, of `aggregate_id`.
  static ViewPosition PositionOf(std::string_view aggregate_id, const Event& event,
                                 uint64_t number);
  // Writes the newest stored event as the views' position, after the views
  // were brought in line with events.db by other means (a heal); views that
  // cannot be placed so are rebuilt at the next unlock.
  void NoteViewsAtNewest();
  // The rebuild's steps while syncing is off: empties the view buckets and
  // publishes every stored event, reporting (maximum, value).
  // `committed_part` turns true once a part of the run is committed.
  Status ReplayAll(const std::function<void(int64_t, double)>& report, const std::stop_token& stop,
                   bool& committed_part);
  // The buckets a rebuild empties: every view's and the view journal's.
  std::vector<std::string> RebuiltBuckets() const;

  CoreOptions options_;
  // The data folder opened at start, and what was found in its files.
  std::shared_ptr<const DataFolder> folder_;
  std::unique_ptr<DataHealth> health_;
  // Writes "data.key"; made before the stores are opened.
  std::unique_ptr<KeyFile> key_file_;
  // Declared first so that it outlives the event store that publishes on it.
  MemoryBus bus_;
  std::shared_ptr<store::KeelEventStore> events_;
  std::shared_ptr<store::KeelDatabase> models_;
  // The views write models_ through it (view_journal.h).
  std::shared_ptr<ViewJournal> journal_;
  std::shared_ptr<store::KeelDatabase> settings_;
  std::shared_ptr<search::RiffleMemorySearchEngine> search_;
  std::shared_ptr<store::KeelCommandStore> commands_;
  // Holds a reference to *settings_: declared after it.
  std::unique_ptr<sync::SyncPreferencesRecord> preferences_;
  std::unique_ptr<views::ReadModel> model_;
  WiredViews views_;
  std::shared_ptr<crypto::KeySet> content_keys_;
  std::vector<std::function<void()>> unlock_hooks_;
  RebuildObserver views_rebuild_observer_;
  // Whether the keys were accepted once (before, no stored value opens,
  // which is no damage).
  std::atomic<bool> keys_accepted_{false};
  std::atomic<bool> unlocked_{false};  // content_keys_ is held (IsUnlocked)
  std::unique_ptr<Scrubber> scrubber_;
  std::mutex scrub_mu_;  // one scrub at a time
  // What the views owe the events: a rebuild, a catch-up, a new look at
  // their position. Read and noted by the save of any thread too
  // (ViewJournal::OnBeforeSave).
  ViewsState views_state_;
  bool search_ready_ = false;
  bool closed_ = false;
  // commands.db was told to hold fewer commands than the views know taken.
  bool commands_lack_told_ = false;
  // TakeViewsOwedByFollow.
  std::atomic<bool> owed_by_follow_{false};
  // Changes gone wait to be named from the views (NameGoneFromViews).
  std::atomic<bool> name_gone_from_views_{false};
  // events.db followed while a save's views were in flight, to be counted
  // once the save has ended.
  std::mutex follow_mu_;
  std::optional<store::RunSavesReport> followed_in_save_;  // guarded by follow_mu_
};

}  // namespace tarnwick::app

#endif  // TARNWICK_APP_CORE_H_
