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
// another header does not open. Log numbers come from the "Log" bucket's
// sequence: 1 for the first event ever saved, one more for each event after
// it, across all aggregates. A failed save leaves no trace, log numbers
// included: the next save draws the same number again.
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
// aggregate does not match) reads the twin instead and, when that opens,
// rewrites the spoiled copy from it in a write transaction of its own,
// logged with the aggregate's identifier; the caller never sees the damage.
// A read that runs inside a save (a view that reads the store while it is
// published to) leaves the rewrite until the save has ended. The whole file
// is read and healed by Scrub, which the window runs in the background.
//
// Only what cannot be healed marks the store damaged: an event neither of
// whose copies opens, or a page that does not fit the file's structure (met
// by a read, or by Scrub's structure check). From then on every save is
// refused with "the event store <path> is damaged: restore it from a backup",
// while reads go on with whatever can be read; the read that found the damage
// fails with that text and the cause after it. A file that does not open at
// all (NewDamagedEventStore) is a store that is damaged from the start and
// reads nothing.
//
// An event that opens under the store's key but that this version cannot
// read (its type is unknown here, or its body is not of its type) was
// written by another version of Tarnwick: that is no damage. The store then
// refuses every save with "the event store <path> holds events of type <type>
// written by another version of Tarnwick: nothing is written until that
// version is used" (OtherVersionError), and reads of that aggregate fail
// with it.
//
// Outside the store, what was found is remembered across runs by the core;
// MarkDamaged and MarkOtherVersion put a remembered finding back, and the
// state observer hears of every new one.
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

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

namespace tarnwick::store {

// The file name of the event store in its directory.
inline constexpr char kEventStoreFileName[] = "events.db";
// Bucket names and the key of the newest serial.
inline constexpr char kEventsBucket[] = "Events";
inline constexpr char kLogBucket[] = "Log";
inline constexpr char kLastSerialKey[] = "LastSerial";

// "event store damaged": every error of a store found damaged Is() this.
extern const Error ErrEventStoreDamaged;
// "events of another version": every error of a store that holds events this
// version cannot read Is() this.
extern const Error ErrOtherVersionEvents;

// What a scrub of the stored events found (KeelEventStore::Scrub).
struct EventScrubReport {
  // Stored copies read: each event's list copy and its log copy.
  uint64_t copies = 0;
  // Spoiled copies rewritten from their twins.
  uint64_t healed = 0;
  // Aggregates with an event that neither copy gives, in key order.
  std::vector<std::string> unreadable;
  // The type of an event of another version, when one was met.
  std::optional<std::string> other_version_type;
};

// Told of the saves that publish events. Both calls run on the saving
// thread; saves follow each other (one write transaction at a time).
class SaveObserver {
 public:
  virtual ~SaveObserver() = default;
  // Before `event` of the save of `aggregate_id` is published (its version
  // and identifiers set), inside the store's write transaction. An error
  // fails the save before the event reaches any view.
  virtual Status BeforePublish(std::string_view aggregate_id, const Event& event) = 0;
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
  Result<std::vector<EventRecord>> GetEventsAfter(const CallContext& ctx,
                                                  std::string_view serial) override;
  Result<std::vector<EventPtr>> GetEventsForAggregate(const CallContext& ctx,
                                                      std::string_view aggregate_id) override;
  Result<std::string> GetLastSerial(const CallContext& ctx) override;
  Status SaveEvents(const CallContext& ctx, std::string_view aggregate_id,
                    const std::vector<EventPtr>& events, int64_t expected_version) override;

  // Every stored event in the order it was stored (by log serial), as
  // GetEventsForAggregate gives it, with its aggregate's identifier; `total`
  // is the number of stored events. Entries are read `batch` at a time, so
  // that neither all of them are held at once nor a read transaction stays
  // open while `fn` runs. A spoiled log copy is read from its list twin (and
  // healed). The first failure stops the walk and is returned: fn's
  // unchanged, a failure to read the file, or an event that neither copy
  // gives ("... failed to get events for aggregate: <id>: <cause>", the store
  // marked damaged) or that is of another version (OtherVersionError()).
  using StoredEventFn = std::function<Status(std::string_view aggregate_id, const EventPtr& event,
                                             uint64_t number, uint64_t total)>;
  Status ForEachStoredEvent(const StoredEventFn& fn, size_t batch = 1000);

  // Hands `take`, for every aggregate with a record whose type `wanted`
  // accepts, a copy of its newest such record (as a list of one), in
  // ascending order of the aggregate's id, and returns the newest serial: all
  // as one read transaction sees the store. Nothing is opened or decoded
  // here: the types are read from the lists as they stand (ScanRecordTypes),
  // and a list that cannot be read so is handed over whole, for
  // OpenNewestStoredEvent to read or refuse. Aggregates without a wanted
  // record are left out. `take` runs inside the read transaction: it must be
  // quick (hand the copy to another thread, which may open it with
  // OpenNewestStoredEvent) and must not use this store; it returns false to
  // stop. The transaction ends before this returns, so the opening never
  // holds up a save that grows the file.
  Result<std::string> ReadNewestRecords(const std::function<bool(std::string_view type)>& wanted,
                                        const std::function<bool(StoredAggregate)>& take);

  // Drops this process's mapping of the file's pages from its resident
  // memory (the data stays in the file and the system's cache; the next read
  // maps what it touches again). For after a read of the whole file.
  void ReleaseMappedPages();

  // Seals and opens with `cipher` from now on; null means NullCipher.
  void SetCipher(crypto::CipherPtr cipher) { cipher_.Set(std::move(cipher)); }
  crypto::CipherPtr Cipher() const { return cipher_.Get(); }

  // The observer of later saves (null: none); it must outlive them. Set it
  // before the first save.
  void SetSaveObserver(SaveObserver* observer) { observer_ = observer; }

  // Commits without flushing to stable storage (true), or with it again
  // (false; what was written meanwhile is flushed first). Meant for bulk
  // imports and tools; the application keeps syncing on.
  Status SetNoSync(bool no_sync);

  // Closes the file (waiting for running transactions). Later operations
  // fail with keeldb::ErrDatabaseNotOpen. A second Close does nothing.
  Status Close();

  // The page store's structure check of the whole file
  // (DataFile::CheckStructure), on the calling thread. Damage found marks
  // the store damaged and returns DamagedError() with the cause; a check
  // that could not run, or that a stop request ended
  // (keeldb::ErrCheckStopped), is returned as it is.
  Status CheckStructure(std::stop_token stop = {});

  // Reads every stored copy of every event, the aggregates' lists and the
  // log, as one snapshot sees them, opens each one and compares each log
  // copy with its list copy; heals every spoiled copy whose twin opens
  // (one write transaction each), and marks the store damaged, naming the
  // aggregates, when an event has no copy that opens, or marks it as
  // holding another version's events. The file's pages are released from
  // memory as the walk goes. Reads and saves go on meanwhile (a save never
  // waits for the walk). A stop request ends it early with
  // keeldb::ErrCheckStopped; failing to read the file returns that error.
  // Any thread.
  Result<EventScrubReport> Scrub(std::stop_token stop = {});

  // Whether the store refuses saves (damaged, or holding another version's
  // events), and the error that refuses them.
  std::optional<Error> Refusal() const;

  // Whether the store was found damaged, and the error that refuses its
  // saves: "the event store <path> is damaged: restore it from a backup".
  bool Damaged() const { return damaged_.load(); }
  Error DamagedError() const;
  // Marks the store damaged by `cause` (a read outside the store found it:
  // the search index build opens stored records on threads of its own) and
  // returns DamagedError() with the cause after it. Logged once.
  Error Damage(const Error& cause);

  // Whether the store met an event of another version, and the error that
  // then refuses its saves (see the top of this file).
  bool HoldsOtherVersion() const;
  Error OtherVersionError() const;
  // Marks the store as holding events of type `type` of another version and
  // returns OtherVersionError(). Logged once.
  Error MarkOtherVersion(std::string_view type);

  // What was found, as the store keeps it: the cause of the damage, the
  // aggregates that cannot be read, the other version's type.
  struct Findings {
    std::optional<std::string> damage;
    std::vector<std::string> unreadable;
    std::optional<std::string> other_version_type;
  };
  Findings CurrentFindings() const;
  // Puts back what an earlier run found (the core remembers it across
  // runs): a damage or another version's type refuses saves from now on.
  void Restore(const Findings& findings);
  // The file's state (DataFile::State).
  Result<DataFileState> State() const;

  // Called, on the thread that found it, each time the store is first found
  // damaged, an unreadable aggregate is added, or another version's event
  // is met. Set it before reads start.
  void SetFindingsObserver(std::function<void()> observer) {
    findings_observer_ = std::move(observer);
  }

  // Runs inside every save's write transaction after its events were
  // published and before the commit; an error fails the save with nothing
  // stored. The core checks there that the data folder is still where it
  // was opened. Set it before the first save.
  void SetCommitCheck(std::function<Status()> check) { commit_check_ = std::move(check); }

  // DataFile::CheckInPlace of events.db (ok for a store without a file).
  Status CheckInPlace() const;

  // The path of "events.db" as opened.
  const std::string& Path() const { return path_; }

 private:
  friend Result<std::unique_ptr<KeelEventStore>> NewKeelEventStore(std::string_view directory,
                                                                   Publisher* publisher,
                                                                   const DataFileOptions& options);
  friend std::unique_ptr<KeelEventStore> NewDamagedEventStore(std::string_view directory,
                                                              Publisher* publisher,
                                                              const Error& cause);
  KeelEventStore(std::string path, std::unique_ptr<DataFile> db, Publisher* publisher);

  // A page-store failure of a read: damage marks the store (Damage), any
  // other failure is returned as it is.
  Error ReadFailure(const Error& cause);
  // Marks the store damaged by an event of `aggregate_id` that neither copy
  // gives (the id may be empty when not even that can be read).
  Error Unreadable(std::string_view aggregate_id, const Error& cause);
  void TellFindings() const;

  // A spoiled copy to rewrite: `key` in `bucket` holds `spoiled` (empty:
  // nothing) and is to hold `sound`.
  struct Heal {
    const char* bucket;
    std::string key;
    std::string spoiled;
    std::string sound;
    std::string aggregate_id;
  };
  // Writes the heal in a transaction of its own, unless the key holds
  // something else by then or the store refuses writes; inside a save of
  // this thread it is kept for the end of the save.
  void ApplyHeal(Heal heal);
  void ApplyDeferredHeals();
  // The events of `aggregate_id` from its stored list `list`, the spoiled
  // copies replaced by their twins from the log; the healed list's text is
  // put into `healed` when a copy was replaced.
  struct ListRead;
  Result<ListRead> RepairList(const crypto::Cipher& cipher, std::string_view aggregate_id,
                              std::string_view list);
  // The sound list copy of log entry `number`, as its aggregate's list holds
  // it: from `aggregate_id`'s list, or, when that is empty, from whichever
  // list holds the serial (found by a walk over the lists).
  struct Twin;
  // Whether `aggregate_id`'s list holds a copy numbered `number`.
  bool ListNames(std::string_view aggregate_id, uint64_t number);
  Result<Twin> ListTwin(const crypto::Cipher& cipher, uint64_t number,
                        std::string_view aggregate_id);

  std::string path_;
  std::unique_ptr<DataFile> db_;  // null: the file did not open
  Publisher* publisher_;
  SaveObserver* observer_ = nullptr;
  std::function<Status()> commit_check_;
  crypto::CipherSlot cipher_;
  std::atomic<bool> damaged_{false};
  std::atomic<bool> other_version_{false};
  mutable std::mutex findings_mu_;
  Findings findings_;  // guarded by findings_mu_
  std::function<void()> findings_observer_;
  // The thread inside a save's write transaction, and the heals its reads
  // left for the end of the save.
  std::atomic<std::thread::id> saving_thread_{};
  std::mutex heals_mu_;
  std::vector<Heal> deferred_heals_;  // guarded by heals_mu_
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
// missing ("create bucket: <cause>" on failure). `publisher` (the bus)
// receives every saved event; it must outlive the store. Null publishes
// nothing. The store starts with NullCipher. A write after a failed one
// opens the file again (DataFile).
Result<std::unique_ptr<KeelEventStore>> NewKeelEventStore(std::string_view directory,
                                                          Publisher* publisher,
                                                          const DataFileOptions& options = {});

// The store of a directory whose "events.db" is damaged beyond opening
// (`cause`, which IsDamage): it holds no file, every read fails and every
// save is refused with DamagedError(), so that the views can still be shown.
std::unique_ptr<KeelEventStore> NewDamagedEventStore(std::string_view directory,
                                                     Publisher* publisher, const Error& cause);

}  // namespace tarnwick::store

#endif  // TARNWICK_STORE_EVENT_STORE_H_
