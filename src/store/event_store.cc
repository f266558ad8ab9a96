// KeelEventStore: opening and closing events.db, and the errors and
// observer calls every part of the store shares.
#include "store/event_store.h"

#include <fmt/format.h>

#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>

#include "base/log.h"
#include "crypto/key.h"
#include "domain/ids.h"
#include "store/data_file.h"
#include "store/event_copies.h"
#include "store/event_record.h"
#include "store/event_store.h"

namespace tarnwick::store {

const Error ErrEventStoreDamaged = Error::Sentinel("event store damaged");
const Error ErrOtherVersionEvents = Error::Sentinel("events of another version");

KeelEventStore::KeelEventStore(std::string path, std::unique_ptr<DataFile> db, Publisher* publisher)
    : path_(std::move(path)), db_(std::move(db)), publisher_(publisher), head_(*db_) {
  // A file put back or replaced under the store gets this run's saves back
  // as soon as it is found, on the thread that found it.
  db_->OnReplaced([this](const FileReplaced& what) { (void)WriteBackRunSaves(what); });
}

KeelEventStore::SwapHold::SwapHold(std::shared_mutex& mu) : was_held_(HeldHere()) {
  if (!was_held_) lock_ = std::shared_lock(mu);
  HeldHere() = true;
}

KeelEventStore::SwapHold::~SwapHold() { HeldHere() = was_held_; }

bool& KeelEventStore::SwapHold::HeldHere() {
  thread_local bool held = false;
  return held;
}

KeelEventStore::~KeelEventStore() { (void)db_->Close(); }

std::unique_ptr<KeelEventStore> NewDamagedEventStore(std::string_view directory,
                                                     Publisher* publisher, const Error& cause,
                                                     const DataFileOptions& options) {
  std::string path = JoinPath(directory, kEventStoreFileName);
  auto file = DataFile::Unopened(path, options, {kEventsBucket, kLogBucket}, cause);
  return std::unique_ptr<KeelEventStore>(
      new KeelEventStore(std::move(path), std::move(file), publisher));
}

Error KeelEventStore::DamageError(const Error& cause) const {
  if (cause.Is(ErrEventStoreDamaged)) return cause;
  return Error::Joined(fmt::format("the event store {} is damaged: {}", path_, cause.Message()),
                       {ErrEventStoreDamaged, cause});
}

Error KeelEventStore::OtherVersionError(std::string_view type) const {
  return Error::Joined(fmt::format("the event store {} holds events of type {} written by another "
                                   "version of Tarnwick",
                                   path_, type),
                       {ErrOtherVersionEvents});
}

Error KeelEventStore::ReadFailure(const Error& cause) {
  // Writes held for a look at the pages a lost commit may have used are no
  // damage of their own (RecoverLostCommit).
  if (!IsDamage(cause) || cause.Is(ErrEventStoreDamaged) || cause.Is(keeldb::ErrMetaFault)) {
    return cause;
  }
  if (EventStoreObserver* o = Observer()) o->PageDamage(cause);
  return DamageError(cause);
}

Error KeelEventStore::Unreadable(std::string_view aggregate_id, uint64_t serial,
                                 const Error& cause) {
  Logf("an event of aggregate {} (number {}) in {} cannot be read: no copy of it opens: {}",
       aggregate_id.empty() ? std::string_view("(not known)") : aggregate_id, serial, path_,
       cause.Message());
  if (EventStoreObserver* o = Observer()) o->Unreadable(aggregate_id, serial, cause);
  return DamageError(
      aggregate_id.empty()
          ? cause
          : Error::Wrap(fmt::format("failed to get events for aggregate: {}", aggregate_id),
                        cause));
}

Error KeelEventStore::OtherVersion(std::string_view type, std::string_view aggregate_id) {
  if (EventStoreObserver* o = Observer()) o->OtherVersion(type, aggregate_id);
  return OtherVersionError(type);
}

Result<keeldb::PageWalkSlice> KeelEventStore::CheckPages(const keeldb::PageWalkPosition& from,
                                                         const std::function<bool()>& more) {
  auto slice = db_->CheckPages(from, more);
  if (!slice) return Fail(ReadFailure(slice.error()));
  for (const Error& fault : slice->faults) {
    if (EventStoreObserver* o = Observer()) o->PageDamage(fault);
  }
  if (slice->freelist_rebuilt) {
    Logf("{}: a page in use was listed as free; the free list is rebuilt before the next write",
         path_);
  }
  return slice;
}

Status KeelEventStore::CheckInPlace() const { return db_->CheckInPlace(); }

Result<std::unique_ptr<KeelEventStore>> NewKeelEventStore(std::string_view directory,
                                                          Publisher* publisher,
                                                          const DataFileOptions& options) {
  std::string path = JoinPath(directory, kEventStoreFileName);
  // Every event is kept in this file alone: a meta page that does not read
  // holds writes until RecoverLostCommit looked for what its commit wrote.
  DataFileOptions own = options;
  own.keep_meta_fault = true;
  own.keep_replaced = true;
  auto db = DataFile::Open(path, own, {kEventsBucket, kLogBucket});
  if (!db) return std::unexpected(db.error());
  auto store = std::unique_ptr<KeelEventStore>(
      new KeelEventStore(std::move(path), std::move(*db), publisher));
  // How far the file goes as it opens, a witness should it be put back
  // older: its counters alone, a few pages at the log's end. A page that
  // does not read is found again by the read that needs it.
  (void)store->db_->View([&](keeldb::Tx& tx) -> Status {
    store->head_.Saw(EventLogHead::Shown(tx.Bucket(kLogBucket)));
    return Ok();
  });
  return store;
}

Status KeelEventStore::Close() {
  // A file put back or replaced since the last transaction gets this run's
  // saves before the store lets go of it.
  (void)db_->LookForReplacedFile();
  return db_->Close();
}

Status KeelEventStore::SetNoSync(bool no_sync) {
  if (!db_->IsOpen()) return Ok();
  if (db_->NoSync() == no_sync) return Ok();
  if (Status s = db_->Sync(); !s) return s;
  db_->SetNoSync(no_sync);
  return Ok();
}

}  // namespace tarnwick::store
