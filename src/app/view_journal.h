// ViewJournal: the view database as the views write it, with what it takes
// to put their writes back.
//
// The views of an event commit to "models.db" before the event store commits
// the event to "events.db" (a view may read the event store while it handles
// an event, and relies on that order). A crash or a failed write between the
// two commits would leave the views ahead of the stored events: a listed
// item that has no events, or an item moved by an event that was never
// stored. The journal closes that gap:
//
//  - Every operation goes to the view database. While the views of one
//    event run (InTransaction, the bus's publish scope), the journal keeps
//    the value each record had before the event first wrote it (none for a
//    record that did not exist): its before-image.
//  - When the event comes from a save in flight (the event store called
//    BeforePublish), the before-images are stored with the views' records in
//    the same transaction, as one entry of the bucket "ViewJournal" (the
//    aggregate, the event's identifier and version, the before-images).
//  - Once the event store has committed (AfterSave with success), the save's
//    entries are no longer needed; they are deleted in the next transaction
//    of the views, or at Close, so that a command costs no extra commit.
//  - When the save failed (AfterSave with the error), the records are put
//    back at once from the before-images, newest first, and the entries
//    deleted. Should that write fail too (a full disk), Heal runs before the
//    next save publishes anything, and that save fails while it cannot.
//  - Heal, at every unlock and before the first save, reads the entries
//    left by a crash: an entry whose event the event store holds is deleted;
//    the records of one whose event it does not hold are put back, newest
//    first. The views then equal those that the stored events make. But an
//    entry whose command the command log logged (OnLogged) was of a save
//    that was committed, and whose file was put back or replaced since: its
//    records stay, so that the core counts what the file lacks against
//    them.
//
// How far the views got: with every event of a save in flight the journal
// also writes, in the same transaction, the event's number in the event log
// and what tells it from any other event (its identifier, aggregate, version
// and type) under "Newest" in the bucket "ViewPosition"; the before-image of
// that record goes into the entry as any view record's does, so a failed or
// lost save puts it back with the views. Writers that publish without a
// save (a rebuild, a catch-up) write it themselves (WritePosition) in the
// transaction of the events they published. The core reads it at unlock to
// bring the views up to the events, or to rebuild them when they are ahead
// of the events or were made from another events.db.
//
// Inside InOneTransaction (a rebuild of the views in one transaction), the
// views of an event that fails have their writes put back within that
// transaction, so that a refused event leaves no record, as it does when
// each event commits alone.
//
// Threads: the views of one event run on the thread that saves it (the
// interface thread, or the sync client's); saves follow each other, as the
// event store allows one at a time. Each thread's capture is its own.
#ifndef TARNWICK_APP_VIEW_JOURNAL_H_
#define TARNWICK_APP_VIEW_JOURNAL_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "domain/store_contracts.h"
#include "store/database.h"
#include "store/event_store.h"
#include "store/keel_database.h"

namespace tarnwick::app {

// The bucket of the journal's entries in the view database.
inline constexpr char kViewJournalBucket[] = "ViewJournal";
// The bucket and key of the views' position (see the top of this file).
inline constexpr char kViewPositionBucket[] = "ViewPosition";
inline constexpr char kViewPositionKey[] = "Newest";

// The newest event the views hold: its number in the event log and what
// tells it from another event under the same number.
struct ViewPosition {
  int64_t Number = 0;
  std::string EventId;
  std::string AggregateId;
  int64_t Version = 0;
  std::string Type;
  TARNWICK_JSON_FIELDS(Number, EventId, AggregateId, Version, Type)
  bool operator==(const ViewPosition&) const = default;
};

// The newest numbers known to be taken, in the event log and in the command
// log: raised with every save's views (the command's number as the command
// log will give it), and kept when the views are rebuilt or caught up, so
// that neither log hands out a number again that an earlier run used, also
// after events.db or commands.db was put back from an older copy. Under
// kNumbersTakenKey in kNumbersTakenBucket, which a rebuild does not empty.
inline constexpr char kNumbersTakenBucket[] = "NumbersTaken";
inline constexpr char kNumbersTakenKey[] = "Newest";
struct NumbersTaken {
  int64_t Events = 0;
  int64_t Commands = 0;
  TARNWICK_JSON_FIELDS(Events, Commands)
  bool operator==(const NumbersTaken&) const = default;
};

class ViewJournal final : public store::Database, public store::SaveObserver {
 public:
  ViewJournal(std::shared_ptr<store::KeelDatabase> views, std::shared_ptr<EventStore> events);

  // store::Database: reads and Create go to the view database as they are
  // (the decoded reads too, so that they use the records it keeps); writes
  // first keep the record's before-image when a capture is open on the
  // calling thread.
  Status Create(const std::vector<const store::Createable*>& createables) override;
  Status Delete(std::string_view bucket, std::string_view key) override;
  Result<Json> GetJson(std::string_view bucket, std::string_view key) override;
  Result<std::vector<Json>> ListJson(std::string_view bucket) override;
  Result<store::SharedRecordList> ListDecoded(std::string_view bucket,
                                              const store::RecordType& type) override;
  Result<store::SharedRecord> GetDecoded(std::string_view bucket, std::string_view key,
                                         const store::RecordType& type) override;
  Status PutJson(std::string_view bucket, std::string_view key, const Json& value) override;
  Status SetNoSync(bool no_sync) override;
  Status UpdateJson(std::string_view bucket, std::string_view key,
                    const JsonChange& change) override;
  // Where the view database holds records (KeelDatabase::HoldUpdates), the
  // before-image of a held record is a copy of it, put back as held.
  std::optional<Status> UpdateHeld(std::string_view bucket, std::string_view key,
                                   const std::type_info& type, const HeldDecode& decode,
                                   const HeldChange& change) override;
  // The views of one event (see the top of this file). Inside a running
  // capture it joins the view database's transaction and does nothing else.
  Status InTransaction(const std::function<Status()>& work) override;

  // store::SaveObserver.
  Status BeforePublish(std::string_view aggregate_id, const Event& event, uint64_t number) override;
  void AfterSave(std::string_view aggregate_id, const Status& result) override;

  // The views' position as stored (none: nothing records it, as in a view
  // database of an older build). A record that does not open is an error.
  Result<std::optional<ViewPosition>> Position();
  // Writes the views' position, inside the caller's transaction when there
  // is one (InOneTransaction), and raises the events' number taken to it.
  Status WritePosition(const ViewPosition& position);
  // The numbers taken as stored (zeros: nothing records them). A record
  // that does not open is an error.
  Result<NumbersTaken> Taken();
  // Whether the command log holds the command `id` (a witness that the
  // save it made was committed, for Heal). Set it before Heal runs.
  void OnLogged(std::function<bool(std::string_view id)> logged) { logged_ = std::move(logged); }
  // Whether a save's views are in flight (BeforePublish to AfterSave):
  // what the views hold then includes what that save may yet put back.
  bool SaveInFlight();
  // Runs at the end of every AfterSave, once the views are put back or
  // kept, on the saving thread (nothing when empty). Set it before saves
  // start.
  void OnAfterSave(std::function<void()> hook) { after_save_ = std::move(hook); }
  // Tells the number the command log gives the command whose save is
  // publishing (0: none), for the numbers taken. Set it before saves start.
  void OnCommandNumber(std::function<uint64_t()> next) { command_number_ = std::move(next); }
  // Runs before every save publishes its first event, once Heal has run
  // (nothing when empty); an error fails the save. The core brings views
  // that are behind the events up to them there, so that no save's number
  // passes over events the views have not seen.
  void OnBeforeSave(std::function<Status()> hook) { before_save_ = std::move(hook); }

  // Holds the journal for its lifetime: saves wait in BeforePublish, and
  // Heal and InOneTransaction of other threads wait, until it is let go.
  // The thread that holds it may nest them.
  class Hold;

  // Runs `work` in one transaction of the view database; each InTransaction
  // inside it that fails has its writes put back there. Nothing is written
  // to the journal's bucket.
  Status InOneTransaction(const std::function<Status()>& work);
  // Inside the work of InOneTransaction, on its thread: whether the views of
  // each event keep the before-images that put back the writes of an event
  // that fails (true, as the work starts). Without them an event that fails
  // leaves what its views wrote so far: the caller gives up the part of the
  // transaction since its last commit (KeelDatabase::RollbackJoined) and
  // publishes that part again with them.
  void CaptureInBulk(bool capture);

  // Puts back the records of every entry whose event is not stored and
  // deletes every entry (see the top of this file), in one transaction.
  // Returns how many entries were put back. An aggregate whose events cannot
  // be read is logged and its entries are dropped with its records left as
  // they are.
  Result<int> Heal();

  // Whether Heal has yet to run (after opening, or after a failed put-back).
  bool HealPending() const { return heal_pending_.load(); }

  // Marks the journal as empty: the caller emptied its bucket with the views
  // (a rebuild from the stored events), so nothing is left to put back.
  void Forget();

  // Deletes the entries of committed saves that are still there. Called
  // before the view database is closed.
  Status Close();

  // Called with the aggregate whose records were put back after a failed
  // save (the core mends the search index with it).
  void OnPutBack(std::function<void(std::string_view aggregate_id)> hook) {
    on_put_back_ = std::move(hook);
  }

  // The number of entries whose records were put back since the start, by
  // AfterSave and Heal together.
  int64_t PutBackCount() const { return put_back_.load(); }

  // The number of former values (before-images, held copies included) the
  // captures of every thread have kept since the start. A rebuild keeps none
  // while no view refuses an event (CaptureInBulk).
  uint64_t FormerValuesKept() const { return former_values_.load(); }

 private:
  // One record's value before the capture first wrote it.
  struct Write {
    std::string bucket;
    std::string key;
    std::optional<Json> before;  // none: the record did not exist
    // The record as the view database held it (then `before` is unused).
    std::shared_ptr<const store::HeldRecord> before_held;
  };
  struct Capture {
    std::vector<Write> writes;
    std::set<std::string> seen;  // SeenKey(bucket, key) of each write
  };
  // The event of a save that the next InTransaction of its thread stores.
  struct Pending {
    std::string aggregate_id;
    std::string event_id;
    int64_t version = 0;
    uint64_t number = 0;
    std::string type;
    std::string causation_id;
  };
  // An entry stored by a save in flight.
  struct Stored {
    uint64_t number = 0;
    std::vector<Write> writes;
  };
  // What one thread is doing.
  struct ThreadState {
    Capture* capture = nullptr;
    bool bulk = false;
    bool bulk_capture = true;         // CaptureInBulk
    std::optional<Error> bulk_error;  // a failed put-back inside InOneTransaction
    std::optional<Pending> pending;
    std::vector<Stored> saved;  // by the save in flight, oldest first
  };

  ThreadState& State();
  // Keeps the before-image of bucket/key in the running capture, if any.
  Status Keep(std::string_view bucket, std::string_view key);
  void KeepValue(Capture& capture, std::string_view bucket, std::string_view key,
                 std::optional<Json> before);
  // Writes the before-images back, newest first, in the running transaction.
  Status PutBack(const std::vector<Write>& writes);
  // Whether the event of an entry is in the event store.
  Result<bool> EventStored(std::string_view aggregate_id, std::string_view event_id,
                           int64_t version);

  std::shared_ptr<store::KeelDatabase> views_;
  std::shared_ptr<EventStore> events_;
  std::function<void(std::string_view)> on_put_back_;
  std::function<Status()> before_save_;
  std::function<uint64_t()> command_number_;
  std::function<void()> after_save_;
  std::function<bool(std::string_view)> logged_;
  // Raises the stored numbers taken to `events` and `commands` (writes only
  // when that raises them), in the running transaction.
  Status RaiseTaken(uint64_t events, uint64_t commands);

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::thread::id, ThreadState> threads_;  // guarded by mu_
  // The thread with a save in flight (BeforePublish to AfterSave), and the
  // one running Heal or InOneTransaction; each waits for the other.
  std::thread::id saver_;         // guarded by mu_
  std::thread::id holder_;        // guarded by mu_
  std::set<uint64_t> committed_;  // guarded by mu_
  uint64_t next_number_ = 1;      // guarded by mu_
  // The numbers taken as last read or written (none: not read yet).
  std::optional<NumbersTaken> taken_;  // guarded by mu_
  std::atomic<bool> heal_pending_{true};
  std::atomic<int64_t> put_back_{0};
  std::atomic<uint64_t> former_values_{0};
};

class ViewJournal::Hold {
 public:
  explicit Hold(ViewJournal& j);
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  ViewJournal& j_;
  bool nested_ = false;
};

}  // namespace tarnwick::app

#endif  // TARNWICK_APP_VIEW_JOURNAL_H_
