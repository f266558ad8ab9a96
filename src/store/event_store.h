// KeelEventStore: the encrypted event store in "events.db".
//
// Every event of every aggregate is kept in two top-level buckets:
//
//   "Events"  aggregate id -> JSON array of the aggregate's stored records,
//                            oldest first, without "AggregateId" and
//                            "AggregateType"
//   "Log"     serial text  -> JSON of one stored record, with "AggregateId"
//                            and "AggregateType"
//   "Log"     "LastSerial" -> the serial text of the newest log entry (bare)
//
// Records are in the stored form of event_record.h: the header in clear, the
// event body (its JSON) sealed with the store's cipher under associated data
// made from the header (EventRecordAssociatedData), so a body copied under
// another header does not open. Log numbers count the events across all
// aggregates: 1 for the first event ever saved, one more for each after it.
// A save draws its numbers above every number the log shows (the bucket's
// sequence, "LastSerial" and its newest entry, each written by every save),
// so that one of them spoiled low never hands out a number in use; a jump
// over one spoiled high is kept as skipped (kSkippedPrefix). A failed save
// leaves no trace, log numbers included: the next save draws the same
// number again. The log is read by its keys, never number by number.
//
// Saving (SaveEvents) refuses an empty aggregate id ("missing aggregate id")
// and otherwise runs in one write transaction of the file: each event
// is numbered, stamped with the causation and correlation identifiers of the
// call context, sealed, written to the log and published to the views, and
// the aggregate's list is rewritten last; the transaction commits only after
// every view has succeeded. The views write their own database meanwhile, so
// a view must never write events.db. An incoming event whose identifier is
// already in the aggregate's list (a sync that repeats history) is skipped:
// neither stored again nor published.
//
// The views commit before the store does, so a crash or a failed commit in
// between leaves them ahead of the stored events. A SaveObserver (the core's
// view journal) is told of each event just before it is published and of
// the end of every save that published one, with its result, so that it can
// put the views back.
//
// Every event is stored twice, in its aggregate's list and in the log, and
// the two copies heal each other. A read that finds a copy spoiled (its JSON
// does not read, its body does not open under its header, a log copy's
// aggregate does not match, a list element is cut short or its numbers do
// not fit) reads the twin instead and, when that opens, rewrites the spoiled
// copy from it in a write transaction of its own, logged with the
// aggregate's identifier; the caller never sees the damage. Where a list's
// numbers cannot be trusted, the log's copies of the aggregate are found by
// its identifier. A read that runs inside a save (a view that reads the
// store while it is published to) leaves the rewrite until the save has
// ended.
//
// What cannot be healed in place is told to the observer (EventStoreObserver)
// on the thread that found it: a page that does not fit the file's structure
// (a zeroed, foreign or torn page, the file cut short), an event neither of
// whose copies opens, an event of another version. The read that met it
// fails with an error that Is(ErrEventStoreDamaged) (or
// Is(ErrOtherVersionEvents)); reads of everything else go on. The store
// keeps no verdict of its own: whoever owns the observer decides whether
// saves are refused, through the write gate (SetWriteGate), which every save
// asks inside its write transaction before anything is written.
//
// Heal rewrites the whole file from the copies its events left anywhere in
// it (keeldb::ScanFileRecords: the pages in use and the old ones alike; a
// record never changes once written, so every copy that opens is good): a
// fresh file is written beside events.db, flushed, and put in its place, the
// damaged one kept as "events.db.damaged-<date>-<time>"; a process stopped at
// any moment of it leaves either file at the path. It reads what it can even
// when the file no longer opens at all. Two different events found under one
// number are both kept (the one the current tree's log holds keeps the
// number, the other takes a new one); an event's item is what its list
// copies say. Its report names every number up to the newest that it could
// not keep, or says that the newest cannot be counted (EventHealReport).
//
// An event that opens under the store's key but that this version cannot
// read (its type is unknown here, or its body is not of its type) was
// written by another version of Tarnwick: that is no damage, and the
// observer hears of it as such (OtherVersion).
//
// Reads run beside a save and see the last commit. The store starts with
// NullCipher; SetCipher may be called at any time from any thread: each
// operation takes the cipher once at its start and keeps it to its end.
//
//   auto store = NewKeelEventStore(".", &bus);       // opens ./events.db
//   if (!store) return Fail(store.error());
//   (*store)->SetCipher(std::make_shared<crypto::ChachaCipher>(event_keys));
//   ...
//   (*store)->Close();
#ifndef TARNWICK_STORE_EVENT_STORE_H_
#define TARNWICK_STORE_EVENT_STORE_H_

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "crypto/cipher.h"
#include "domain/bus.h"
#include "domain/store_contracts.h"
#include "keeldb/keeldb.h"
#include "store/data_file.h"
#include "store/event_log_head.h"
#include "store/log_numbers.h"
#include "store/run_saves.h"

namespace tarnwick::store {

// The file name of the event store in its directory.
inline constexpr char kEventStoreFileName[] = "events.db";
// The lists' bucket (the log's, and its newest serial's key, are in
// log_numbers.h).
inline constexpr char kEventsBucket[] = "Events";
// Numbers of events left out by a heal that went on without them: serial
// text -> "dropped <aggregate id>". Only there when something was dropped.
inline constexpr char kDroppedBucket[] = "Dropped";
// A run of numbers that no event was given, in kDroppedBucket under its
// first number: a save drew its number above a counter of the log found
// higher than the log's newest entry (a spoiled counter), and the numbers
// it passed over are kept as "skipped through <serial of the last>", so
// that no read takes them for events gone missing.
inline constexpr char kSkippedPrefix[] = "skipped through ";

// "event store damaged": every error of a store found damaged Is() this.
extern const Error ErrEventStoreDamaged;
// "events of another version": every error of a store that holds events this
// version cannot read Is() this.
extern const Error ErrOtherVersionEvents;

// What the store found that it cannot heal in place, told on the thread
// that found it. Calls may come from several threads at once.
class EventStoreObserver {
 public:
  virtual ~EventStoreObserver() = default;
  // A page of the file does not fit its structure, or the file does not open
  // (`cause` names what was found): the events on it are read from their
  // other copies, and Heal writes the file anew.
  virtual void PageDamage(const Error& cause) = 0;
  // The event numbered `serial` (0: its number is not known) of
  // `aggregate_id` ("": not known) has no copy that opens.
  virtual void Unreadable(std::string_view aggregate_id, uint64_t serial, const Error& cause) = 0;
  // An event of type `type`, in `aggregate_id`, was written by another
  // version of Tarnwick.
  virtual void OtherVersion(std::string_view type, std::string_view aggregate_id) = 0;
  // The meta page of the file's newest commit did not read, and the
  // `events` that commit saved were found in the file and put back
  // (KeelEventStore::RecoverLostCommit): nothing was lost.
  virtual void LostCommitRecovered(uint64_t events) { (void)events; }
  // The file lacked saves of this run (it was put back or replaced under
  // the open store, or a heal could not find them), and what was written
  // back (RunSavesReport).
  virtual void RunSavesWrittenBack(const RunSavesReport& report) { (void)report; }
  // The file was replaced by one whose events do not open under the
  // store's key (another folder's, or another password's): nothing of this
  // run was written into it. `what.kept_as` is where the file the store
  // held is kept, `saved_as` where this run's `saved` saves are ("": not
  // kept there).
  virtual void ForeignFile(const FileReplaced& what, const std::string& saved_as,
                           uint64_t saved) {
    (void)what, (void)saved_as, (void)saved;
  }
  // A file followed later reads under the store's key again.
  virtual void ForeignFileGone() {}
};

// Where a scrub of the stored records stands (KeelEventStore::ScrubRecords):
// the lists ("Events") first, then the log.
using EventScrubPosition = RecordPosition;

// What one slice of a scrub of the stored records read.
struct EventScrubSlice {
  EventScrubPosition next;
  // Stored copies read.
  uint64_t copies = 0;
  // Spoiled copies rewritten from their twins.
  uint64_t healed = 0;
};

// The events of one aggregate that have no copy that opens.
struct UnreadableEvents {
  std::string aggregate_id;  // "" for events whose aggregate cannot be told
  std::vector<uint64_t> serials;
  // The aggregate's events that do open, oldest first (for a name to show).
  std::vector<EventPtr> readable;
};

struct EventHealReport;

// What outside the file says of how far its events went, for a heal that
// cannot tell from the file alone (its meta pages and the pages that held
// its counters lost): the views publish every event before the store
// commits it, so the newest event they record holding is at least as new as
// any the file held, as long as they are not behind the events; the command
// log tells that, since its newest command was logged after its events were
// committed.
struct HealWitness {
  // The newest event the views hold: its number, identifier and item.
  uint64_t number = 0;
  std::string event_id;
  std::string aggregate_id;
  // The newest command the command log holds ("" when it holds none): the
  // causation of the events it saved.
  std::string command_id;
};

// How Heal goes about it.
struct EventHealOptions {
  // Events with no copy that opens: with false they are kept as the copies
  // found, and the file is only written anew when pages were damaged (or a
  // copy of each such event turned up after all); with true (the user chose
  // to go on without them) every event of their aggregates is left out and
  // their numbers are kept as dropped ("Dropped"), so that they are not
  // taken for damage again. Events of another version are never left out.
  bool without_unreadable = false;
  // Whether pages were found damaged: the file is written anew then even
  // when some events stay unreadable.
  bool pages_damaged = false;
  // Where the file cannot count its newest events: the newest event is
  // taken as the witness says, when the event found under its number is the
  // one it names and the command log's newest command is found up to it;
  // events past the newest found up to the witness's are counted as lost.
  std::optional<HealWitness> witness;
  // Told how far the heal got: bytes of the file read and its size, then the
  // events written and their number.
  std::function<void(uint64_t done, uint64_t total)> progress;
  // Called once the fresh file `healed` is whole on the disk, just before
  // it takes the old file's place, with what the heal found (all but
  // `replaced` and `aside`): the owner notes the heal as done there, so that
  // a process stopped after the last rename does not heal the file again.
  // An error stops the heal with the old file in place.
  std::function<Status(const EventHealReport& report, const std::string& healed)> before_replace;
};

// "the disk is full": a heal that could not write its files Is() this; its
// message says about how much room it needs.
extern const Error ErrDiskFull;
// "not enough memory": a heal that the process's memory did not suffice
// for Is() this. Nothing of the file is changed; it can run again.
extern const Error ErrNoMemory;

// What Heal did.
struct EventHealReport {
  uint64_t copies = 0;  // copies found and read
  uint64_t events = 0;  // events kept in the file
  // By aggregate, in id order. The events of "" are numbers whose item
  // cannot be told: an event whose copies do not open and name no item, or
  // a number of which nothing was found where the file lost pages that may
  // have held it.
  std::vector<UnreadableEvents> unreadable;
  std::vector<std::string> dropped;  // aggregates left out (without_unreadable)
  std::optional<std::string> other_version_type;
  // The newest number accounted for: every number up to it is kept,
  // unreadable, dropped, or was never used.
  uint64_t newest = 0;
  // The file lost pages that may have held events newer than `newest`, and
  // what was found cannot tell how many: more may be gone than `unreadable`
  // names.
  bool newest_uncounted = false;
  // Two different events were found under one number: the one the current
  // tree's log holds kept it, the other (of `aggregate_id`) took number
  // `to`, after the newest.
  struct Renumbered {
    uint64_t from = 0;
    uint64_t to = 0;
    std::string aggregate_id;
  };
  std::vector<Renumbered> renumbered;
  // The heal left out the unreadable events by the user's choice
  // (EventHealOptions::without_unreadable).
  bool went_on_without = false;
  // Whether a fresh file took the old one's place, and where the old one is
  // kept ("" when there was none).
  bool replaced = false;
  std::string aside;
};

// Told of the saves that publish events. Both calls run on the saving
// thread; saves follow each other (one write transaction at a time).
class SaveObserver {
 public:
  virtual ~SaveObserver() = default;
  // Before `event` of the save of `aggregate_id` is published (its version
  // and identifiers set, `number` its number in the log), inside the store's
  // write transaction. An error fails the save before the event reaches any
  // view.
  virtual Status BeforePublish(std::string_view aggregate_id, const Event& event,
                               uint64_t number) = 0;
  // After the store committed (`result` ok) or gave up (its error), once per
  // save for which BeforePublish was called.
  virtual void AfterSave(std::string_view aggregate_id, const Status& result) = 0;
};

// Records of one aggregate's stored list, copied out of the file.
struct StoredAggregate {
  std::string id;
  std::string list;  // a JSON array of stored records
};

class KeelEventStore final : public EventStore {
 public:
  ~KeelEventStore() override;
  KeelEventStore(const KeelEventStore&) = delete;
  KeelEventStore& operator=(const KeelEventStore&) = delete;

  Result<std::vector<std::string>> GetAggregateIds(const CallContext& ctx) override;
  // GetAggregateIds().size(), without the identifiers: the pages the walk
  // maps are let go as it goes (over a small budget) and when
  // it ends, so that a count at start leaves no part of the file resident.
  Result<size_t> CountAggregates();
  Result<std::vector<EventRecord>> GetEventsAfter(const CallContext& ctx,
                                                  std::string_view serial) override;
  Result<std::vector<EventPtr>> GetEventsForAggregate(const CallContext& ctx,
                                                      std::string_view aggregate_id) override;
  // The serial text of NewestEventNumber ("" when there is none).
  Result<std::string> GetLastSerial(const CallContext& ctx) override;
  // The number of the newest event the log holds (0: none): its newest
  // entry, as saves find it (EventLogHead::NewestEvent), whatever its
  // sequence or "LastSerial" say. Every reader of how far the events go
  // asks here.
  Result<uint64_t> NewestEventNumber();
  // The event numbered `number` as GetEventsAfter gives it (none when it is
  // past the last or was dropped by a heal): one read, whatever comes after.
  Result<std::vector<EventRecord>> GetEvent(uint64_t number);
  // The header of the log copy numbered `number`, as stored (the event is
  // not opened, so nothing vouches for it): none when the log has no entry
  // under that number or it does not read as a record.
  Result<std::optional<EventRecord>> GetLogHeader(uint64_t number);
  Status SaveEvents(const CallContext& ctx, std::string_view aggregate_id,
                    const std::vector<EventPtr>& events, int64_t expected_version) override;

  // Every stored event in the order it was stored (by log serial), as
  // GetEventsForAggregate gives it, with its aggregate's identifier and its
  // number; `total` is the number of stored events, as the log's entries
  // count them (the log is walked by its keys, never number by number: a
  // counter spoiled high lengthens nothing). Entries are read `batch` at a time, so
  // that neither all of them are held at once nor a read transaction stays
  // open while `fn` runs. A spoiled log copy is read from its list twin (and
  // healed); events dropped by a heal (EventHealOptions::without_unreadable)
  // are passed over. An event that neither copy gives, or that is of another
  // version, is told to the observer and then to `unreadable` when given,
  // and the walk goes on without it; without `unreadable` it stops the walk
  // with its error ("... failed to get events for aggregate: <id>: <cause>",
  // Is(ErrEventStoreDamaged), or Is(ErrOtherVersionEvents)). The first
  // failure of fn, or to read the file, stops the walk and is returned.
  using StoredEventFn = std::function<Status(std::string_view aggregate_id, const EventPtr& event,
                                             uint64_t number, uint64_t total)>;
  using UnreadableEventFn =
      std::function<void(std::string_view aggregate_id, uint64_t number, const Error& cause)>;
  // With `after`, the walk starts past that number (`total` still counts
  // every entry).
  Status ForEachStoredEvent(const StoredEventFn& fn, size_t batch = 1000,
                            const UnreadableEventFn& unreadable = {}, uint64_t after = 0);

  // Hands `take`, for every aggregate with a record whose type `wanted`
  // accepts, a copy of its newest such record (as a list of one), in
  // ascending order of the aggregate's id, and returns the number of the
  // newest event (as NewestEventNumber finds it): all as one read
  // transaction sees the store. Nothing is opened or decoded
  // here: the types are read from the lists as they stand (ScanRecordTypes),
  // and a list that cannot be read so is handed over whole, for
  // OpenNewestStoredEvent to read or refuse. Aggregates without a wanted
  // record are left out. `take` runs inside the read transaction: it must be
  // quick (hand the copy to another thread, which may open it with
  // OpenNewestStoredEvent) and must not use this store; it returns false to
  // stop. The transaction ends before this returns, so the opening never
  // holds up a save that grows the file.
  Result<uint64_t> ReadNewestRecords(const std::function<bool(std::string_view type)>& wanted,
                                     const std::function<bool(StoredAggregate)>& take);

  // ReadNewestRecords for several threads at once: the lists are read in
  // the order they lie in the file (not the aggregates' order), in pieces
  // of up to 128 KiB each read with one read call (keeldb's leaf plans),
  // which the caller's threads share out. `body` runs inside the read
  // transaction with a reader of the pieces; it returns once every thread
  // it started is done with the reader. The newest event's number is
  // returned as ReadNewestRecords returns it. Is(keeldb::ErrLeafNotThere) from a piece:
  // the file's tree cannot be read so, and whatever was handed out must be
  // read again with ReadNewestRecords.
  class NewestRecordPieces {
   public:
    size_t Pieces() const { return plan_.in_place ? 1 : plan_.pieces.size(); }
    // The leaf pages of the lists, in all and in piece `i` (an estimate of
    // a piece's share of the lists; none for a bucket stored in place).
    uint64_t Leaves() const { return plan_.leaves; }
    uint64_t LeavesIn(size_t i) const {
      return i < plan_.pieces.size() ? plan_.pieces[i].leaves.size() : 0;
    }
    // Hands `take` the newest wanted record of every aggregate of piece `i`,
    // as ReadNewestRecords does (take may run long here: it holds up no
    // other thread). Each thread passes its own `buffer`, kept between
    // calls. Stops at the first false of `take` (returns Ok), or at a
    // failure to read the piece (returned).
    Status ReadPiece(size_t i, std::string& buffer,
                     const std::function<bool(StoredAggregate)>& take) const;

   private:
    friend class KeelEventStore;
    keeldb::Tx* tx_ = nullptr;
    keeldb::Bucket* bucket_ = nullptr;
    keeldb::LeafPlan plan_;
    const std::function<bool(std::string_view type)>* wanted_ = nullptr;
  };
  Result<uint64_t> ReadNewestRecordsInPieces(
      const std::function<bool(std::string_view type)>& wanted,
      const std::function<Status(const NewestRecordPieces& pieces)>& body);

  // Drops this process's mapping of the file's pages from its resident
  // memory (the data stays in the file and the system's cache; the next read
  // maps what it touches again). For after a read of the whole file.
  void ReleaseMappedPages();

  // Seals and opens with `cipher` from now on; null means NullCipher.
  void SetCipher(crypto::CipherPtr cipher) { cipher_.Set(std::move(cipher)); }
  crypto::CipherPtr Cipher() const { return cipher_.Get(); }

  // The observer of later saves (null: none); it must outlive them. Set it
  // before the first save.
  void SetSaveObserver(SaveObserver* observer) { observer_save_ = observer; }

  // The highest number a save of this run drew (0: none).
  uint64_t NumbersDrawn() const { return head_.Drawn(); }
  // The newest number this run knew taken: what its saves drew, the newest
  // entry the file showed it, what was raised (RaiseNumbers).
  uint64_t NumbersKnown() const {
    return std::max({head_.Drawn(), head_.Seen(), head_.Floor()});
  }
  // Numbers up to `number` are held elsewhere (the views' newest event):
  // no save draws one of them (LogNumbers::Raise).
  void RaiseNumbers(uint64_t number) { head_.Raise(number); }

  // How many bytes of this run's saves are kept to be written back into a
  // file put back or replaced under the store (RunSavesReport).
  static constexpr size_t kRunSavesBudget = size_t{32} << 20;
  // Other budgets (tests): the copies', and the rest's (RunSaves).
  void SetRunSavesBudget(size_t copies, size_t rest = RunSaves::kRestBudget) {
    run_saves_.SetBudgets(copies, rest);
  }
  // What this run's saves take now (RunSaves::CopyBytes, RestBytes).
  const RunSaves& RunSavesKept() const { return run_saves_; }

  // Puts back every save of this run that the file lacks (RunSavesReport),
  // in one write transaction, and tells the observer when there was one.
  // Runs on its own when the file is found put back or replaced
  // (DataFile::FollowReplacedFile) and inside saves that find the file
  // showing fewer numbers than this run drew, or that follow a write-back
  // the write gate refused. Any thread that holds no transaction of the
  // file.
  Status WriteBackRunSaves(const std::optional<FileReplaced>& replaced = std::nullopt);

  // Commits without flushing to stable storage (true), or with it again
  // (false; what was written meanwhile is flushed first). Meant for bulk
  // imports and tools; the application keeps syncing on.
  Status SetNoSync(bool no_sync);

  // Closes the file (waiting for running transactions). Later operations
  // fail with keeldb::ErrDatabaseNotOpen. A second Close does nothing.
  Status Close();

  // Checks the file's pages from `from` on (DataFile::CheckPages, one short
  // read transaction); damage found is told to the observer (PageDamage).
  Result<keeldb::PageWalkSlice> CheckPages(const keeldb::PageWalkPosition& from,
                                           const std::function<bool()>& more);

  // Reads the stored copies from `from` on, in one short read transaction
  // (DataFile::WalkRecords): the lists, each copy opened and compared with
  // its log twin, then the log, each copy's list looked up. Heals every
  // spoiled copy whose twin opens (once the transaction has ended, one write
  // transaction each) and tells the observer of what it cannot heal in
  // place. Reads and saves go on meanwhile. Any thread.
  Result<EventScrubSlice> ScrubRecords(const EventScrubPosition& from,
                                       const std::function<bool()>& more);

  // Writes the file anew from every copy of its events found in it (see the
  // top of this file), unless nothing is gained (EventHealOptions). Saves
  // wait while the fresh file is put in place; those saved while it was
  // written are carried over. Reads go on from the old file until then. A
  // stop request ends it early with keeldb::ErrCheckStopped and leaves the
  // file as it was. Any thread, one heal at a time. Short of memory it
  // fails with ErrNoMemory and leaves the file as it was.
  Result<EventHealReport> Heal(const EventHealOptions& options, std::stop_token stop = {});

  // When the meta page of the file's newest commit did not read at open
  // (the file then opened at the commit before, and takes no write until
  // this ran): looks through the pages that commit does not use for what
  // the lost one wrote, and puts every event found there back, as stored,
  // publishing it to the views, in the write that writes the meta page
  // anew; the observer hears of it (LostCommitRecovered). Where the lost
  // commit named an event of which no copy there opens, the observer hears
  // of page damage instead (a heal reads every copy in the file) and the
  // error is returned. Nothing to do is ok. Needs the store's cipher (the
  // copies are opened): call it after the unlock; every save calls it
  // first. Any thread.
  Status RecoverLostCommit();
  // Whether RecoverLostCommit has something to look for.
  bool LostCommitWaiting() const { return head_.LostCommitWaiting(); }

  // What the file's log shows of its newest number now (its counters, as
  // saves read them).
  Result<LogCounters> LogShown();
  // The numbers from `after` + 1 through `through` that the log holds no
  // entry under, ascending (the caller bounds the span).
  Result<std::vector<uint64_t>> NumbersWithoutEntry(uint64_t after, uint64_t through);
  // Of `aggregate_ids`, those of which the file holds no list, in one read.
  Result<std::vector<std::string>> AggregatesLacking(const std::vector<std::string>& aggregate_ids);
  // Whether the list of `aggregate_id` holds the event `event_id` (its
  // headers are read, nothing is opened).
  Result<bool> ListNamesEvent(std::string_view aggregate_id, std::string_view event_id);
  // Whether the list of `aggregate_id` holds an event caused by the command
  // `causation_id` (its headers are read, nothing is opened).
  Result<bool> ListNamesCausation(std::string_view aggregate_id, std::string_view causation_id);
  // The user goes on without the changes numbered `numbers`, gone with a
  // copy put back: they are kept as dropped, and the log's counters name the
  // newest of them, so that no save draws one again. One write, which no
  // write gate holds up (it is the way out of the refusal).
  Status GoOnWithoutGone(const std::vector<uint64_t>& numbers);
  // Writes this run's saves that still have their copies into a new file
  // beside events.db ("events.db.saved-<date>-<time>", the same buckets and
  // numbers), for a start to take back in (TakeBackSavedAside); where it is
  // and how many, or "" and 0 when there was nothing to keep.
  Result<std::pair<std::string, uint64_t>> KeepRunSavesAside();
  // The files KeepRunSavesAside wrote beside events.db, oldest first.
  std::vector<std::string> SavedAsideFiles() const;
  // Writes the events of `saved` (a file KeepRunSavesAside wrote) that
  // events.db lacks into it, under their own numbers or, where another
  // event holds one, a new one (RunSavesReport, told to the observer); the
  // file is removed once they are in. Needs the store's cipher.
  Result<RunSavesReport> TakeBackSavedAside(const std::string& saved);
  // Whether the file's events open under the store's key (a few of the
  // newest and oldest log copies are tried: one that opens is enough); true
  // without a key to tell by, and for a file without events.
  Result<bool> ReadsUnderItsKey();

  // The observer of what the store finds (null: none); it must outlive the
  // store's operations. Set it before reads start.
  void SetObserver(EventStoreObserver* observer) { observer_.store(observer); }

  // Asked inside every save's write transaction before anything is written:
  // an error refuses the save with that error. Set it before the first save.
  void SetWriteGate(std::function<Status()> gate) { write_gate_ = std::move(gate); }

  // Runs inside every save's write transaction after its events were
  // published and before the commit; an error fails the save with nothing
  // stored. The core checks there that the data folder is still where it
  // was opened. Set it before the first save.
  void SetCommitCheck(std::function<Status()> check) { commit_check_ = std::move(check); }

  // DataFile::CheckInPlace of events.db (ok for a store without a file).
  Status CheckInPlace() const;
  // DataFile::FollowReplacedFile of events.db: this run's saves are written
  // into the file followed.
  Status FollowReplacedFile() { return db_->FollowReplacedFile(); }
  // DataFile::LookForReplacedFile of events.db.
  Status LookForReplacedFile() { return db_->LookForReplacedFile(); }

  // Whether the file opened (a store of a file that did not open reads
  // nothing until a Heal puts a sound one in its place).
  bool IsOpen() const { return db_->IsOpen(); }

  // "the event store <path> is damaged: <cause>" (Is(ErrEventStoreDamaged)).
  Error DamageError(const Error& cause) const;
  // "the event store <path> holds events of type <type> written by another
  // version of Tarnwick" (Is(ErrOtherVersionEvents)).
  Error OtherVersionError(std::string_view type) const;

  // The path of "events.db" as opened.
  const std::string& Path() const { return path_; }

 private:
  // At most `most` events from number `from` + 1 on (GetEventsAfter).
  Result<std::vector<EventRecord>> EventsAfter(uint64_t from, uint64_t most);
  // One number of the log as a walk over its keys finds it: the entry's text
  // ("" where the log has none) and, for a number only a list holds, that
  // list's aggregate.
  struct LogItem {
    uint64_t number = 0;
    std::string text;
    std::string list_aggregate;
  };
  // At most `most` numbers from `from` + 1 on, ascending: the log's entries,
  // and the numbers between and after them that have no entry but a list
  // copy (found by one walk over the lists). Numbers a heal dropped are left
  // out. A page that does not
  // read is told to the observer and passed over (its numbers then come
  // from the lists).
  Result<std::vector<LogItem>> ReadLog(uint64_t from, uint64_t most);
  friend Result<std::unique_ptr<KeelEventStore>> NewKeelEventStore(std::string_view directory,
                                                                   Publisher* publisher,
                                                                   const DataFileOptions& options);
  friend std::unique_ptr<KeelEventStore> NewDamagedEventStore(std::string_view directory,
                                                              Publisher* publisher,
                                                              const Error& cause,
                                                              const DataFileOptions& options);
  KeelEventStore(std::string path, std::unique_ptr<DataFile> db, Publisher* publisher);

  // A page-store failure of a read: damage is told to the observer and
  // returned as DamageError, any other failure as it is.
  Error ReadFailure(const Error& cause);
  // Hands `take` the newest record of the stored list `value` that `wanted`
  // accepts (ReadNewestRecords); returns take's answer (true when there is
  // none).
  static bool TakeNewestRecord(std::string_view key, std::string_view value,
                               const std::function<bool(std::string_view type)>& wanted,
                               const std::function<bool(StoredAggregate)>& take);
  // An event of `aggregate_id` that neither copy gives (the id may be empty
  // when not even that can be read): told to the observer and returned.
  Error Unreadable(std::string_view aggregate_id, uint64_t serial, const Error& cause);
  // An event of another version: told to the observer and returned.
  Error OtherVersion(std::string_view type, std::string_view aggregate_id);
  EventStoreObserver* Observer() const { return observer_.load(); }

  // A spoiled copy to rewrite: `key` in `bucket` holds `spoiled` (empty:
  // nothing) and is to hold `sound`.
  struct CopyHeal {
    const char* bucket;
    std::string key;
    std::string spoiled;
    std::string sound;
    std::string aggregate_id;
  };
  // Writes the heal in a transaction of its own, unless the key holds
  // something else by then or a heal of the whole file runs; inside a save
  // of this thread it is kept for the end of the save.
  // Whether it was written.
  bool ApplyHeal(CopyHeal heal);
  void ApplyDeferredHeals();
  // The events of `aggregate_id` from its stored list `list`, the spoiled
  // copies replaced by their twins from the log; the healed list's text is
  // put into `healed` when a copy was replaced. With `whole_log`, or where
  // the list's numbers cannot be trusted, every log copy of the aggregate
  // is looked for (a walk over the log), so that copies missing from the
  // list come back too.
  struct ListRead;
  Result<ListRead> RepairList(const crypto::Cipher& cipher, std::string_view aggregate_id,
                              std::string_view list, bool whole_log = false);
  // The sound list copy of log entry `number`, as its aggregate's list holds
  // it: from `aggregate_id`'s list, or, when that is empty, from whichever
  // list holds the serial (found by a walk over the lists).
  struct Twin;
  // Whether `aggregate_id`'s list holds a copy numbered `number`.
  bool ListNames(std::string_view aggregate_id, uint64_t number);
  Result<Twin> ListTwin(const crypto::Cipher& cipher, uint64_t number,
                        std::string_view aggregate_id);

  // Whether the list of `aggregate_id` holds the text `wanted`.
  Result<bool> ListNames(std::string_view aggregate_id, const std::string& wanted);

  // Heal's steps (event_store_heal.cc; the copies found and the choice
  // among them, event_store_salvage.h).
  struct Salvage;
  Result<EventHealReport> HealLocked(const EventHealOptions& options, std::stop_token stop);
  // How far the numbers go and what was lost, from the `numbers` found
  // (event_store_heal_count.cc).
  struct HealRange;
  HealRange RangeOf(Salvage& salvage, const std::vector<uint64_t>& numbers,
                    const EventHealOptions& options);
  Result<EventHealReport> WriteHealed(Salvage& salvage, const EventHealOptions& options,
                                      std::stop_token stop);
  // After a heal put a fresh file in place: writes back this run's saves it
  // lacks, and counts in `report` what could not be (named as unreadable).
  void CountRunSaves(EventHealReport& report);
  // RecoverLostCommit's work, beside the heal's (event_store_lost_commit.cc): the
  // pages the opened commit does not use read as the heal reads every page,
  // and what the lost commit wrote put back.
  Status SalvageLostCommit();

  std::string path_;
  std::unique_ptr<DataFile> db_;
  Publisher* publisher_;
  SaveObserver* observer_save_ = nullptr;
  std::atomic<EventStoreObserver*> observer_{nullptr};
  std::function<Status()> write_gate_;
  std::function<Status()> commit_check_;
  crypto::CipherSlot cipher_;
  // Saves hold it shared; a heal holds it alone while it puts the fresh file
  // in place, so that no save lands in the old file after its last read.
  std::shared_mutex swap_mu_;
  // How far the file goes: its newest commit, lost or not, and the numbers
  // this run drew (event_log_head.h).
  EventLogHead head_;
  // This run's saves (RunSavesReport): their log copies while the budget
  // lasts.
  RunSaves run_saves_{kRunSavesBudget};
  // Counts the write-backs refused (the write gate held them up) since one
  // last went through (0: none owed): the file followed then may show as
  // many numbers as this run drew, or more (a file from elsewhere), so the
  // next save writes back whatever the file shows.
  std::atomic<uint64_t> write_back_owed_{0};
  // Inside a write transaction: writes back the saves of this run that the
  // file lacks (WriteBackRunSaves); `report` gets what was done. How the
  // file holds an event is RunSaveEvents' (event_store_run_saves.cc).
  class RunSaveEvents;
  Status WriteBackLocked(keeldb::Tx& tx, const crypto::Cipher& cipher, RunSavesReport* report);
  // Writes `saves` back into the file inside the write transaction `tx`
  // (store::WriteBackRunSaves with this file's buckets): the run's own, or
  // those taken back from a file they were kept aside in.
  Status WriteSavesLocked(const RunSaves& saves, keeldb::Tx& tx, const crypto::Cipher& cipher,
                          RunSavesReport* report);
  // Logs what a write-back did and tells the observer.
  void TellWrittenBack(const RunSavesReport& report);
  // Holds swap_mu_ shared while it lives, unless this thread holds it
  // already (what a save runs, inside its write transaction, must not take
  // the lock again): no heal puts another file in place meanwhile.
  class SwapHold {
   public:
    explicit SwapHold(std::shared_mutex& mu);
    ~SwapHold();
    SwapHold(const SwapHold&) = delete;
    SwapHold& operator=(const SwapHold&) = delete;

   private:
    // Whether this thread holds the lock.
    static bool& HeldHere();
    std::shared_lock<std::shared_mutex> lock_;
    bool was_held_;
  };
  std::mutex heal_mu_;          // one heal at a time
  std::mutex recover_mu_;       // one RecoverLostCommit at a time
  // The thread inside a save's write transaction, and the heals its reads
  // left for the end of the save.
  std::atomic<std::thread::id> saving_thread_{};
  std::mutex heals_mu_;
  std::vector<CopyHeal> deferred_heals_;  // guarded by heals_mu_
};

// The newest event of `aggregate`'s list whose type `wanted` accepts, opened
// with `cipher` and with its header set as GetEventsForAggregate sets it;
// null when no record's type is accepted. Only that record's body is opened:
// the others are read as far as their headers. Errors as for
// GetEventsForAggregate: a list that does not decode ("failed to decode json
// event record: ..."), an unknown type ("missing event constructor: ...") or
// a body that does not open. Uses nothing but its arguments, so it may run on
// any thread.
Result<EventPtr> OpenNewestStoredEvent(const crypto::Cipher& cipher,
                                       const StoredAggregate& aggregate,
                                       const std::function<bool(std::string_view type)>& wanted);

// The newest record of `aggregate`'s list whose type `wanted` accepts, as
// OpenNewestStoredEvent finds it, with its body opened but not decoded: for
// a reader that looks at the event's JSON before it decodes it (or not).
// The body is the event's text in clear: the caller wipes it
// (crypto::Wipe). None when no record's type is accepted; errors as
// OpenNewestStoredEvent's, but for the decoding.
struct OpenedRecord {
  EventRecord header;  // without the event
  std::string body;    // the event's JSON
};
Result<std::optional<OpenedRecord>> OpenNewestStoredRecord(
    const crypto::Cipher& cipher, const StoredAggregate& aggregate,
    const std::function<bool(std::string_view type)>& wanted);

// The event of an opened record of `aggregate_id`, with its header set, as
// OpenNewestStoredEvent gives it; the decoding's errors as its.
Result<EventPtr> DecodeOpenedRecord(std::string_view aggregate_id, const OpenedRecord& record);

// Opens or creates "events.db" in `directory` (joined with "/" and cleaned;
// "." is the working directory) with mode 0600, a one-second lock time-out
// and synced commits, and creates the buckets "Events" and "Log" where
// missing ("create bucket in <path>: <cause>" on failure). `publisher` (the bus)
// receives every saved event; it must outlive the store. Null publishes
// nothing. The store starts with NullCipher. A write after a failed one
// opens the file again (DataFile).
Result<std::unique_ptr<KeelEventStore>> NewKeelEventStore(std::string_view directory,
                                                          Publisher* publisher,
                                                          const DataFileOptions& options = {});

// The store of a directory whose "events.db" does not open (`cause`, which
// IsDamage): every read and save fails with DamageError(cause), so that the
// views can still be shown, until a Heal puts a sound file in its place.
std::unique_ptr<KeelEventStore> NewDamagedEventStore(std::string_view directory,
                                                     Publisher* publisher, const Error& cause,
                                                     const DataFileOptions& options = {});

}  // namespace tarnwick::store

#endif  // TARNWICK_STORE_EVENT_STORE_H_
