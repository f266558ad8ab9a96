// KeelDatabase: the Database of database.h on one page-store file.
//
// The application keeps two: the view database ("models.db") and the
// settings database ("settings.db"). One top-level bucket per name; under
// each key the JSON of one value, sealed with the database's cipher under
// associated data HashByteVector(bucket name, key), so a value copied to
// another key or bucket does not open there. With NullCipher (until unlock)
// the stored bytes are the JSON itself. Nothing else is stored.
//
//   auto views = NewKeelDatabase(".");            // ./models.db
//   auto settings = NewKeelDatabase("settings.db");
//   (*views)->SetCipher(std::make_shared<crypto::ChachaCipher>(view_keys));
//   (*views)->Put("ClarifyItemDetail", id, record);
//
// Every operation is one transaction of its own and may be called from any
// thread: writes follow each other, reads run beside them and see the last
// commit; Update is indivisible. Put seals its value before it takes the
// writer. SetCipher may be called at any time: an operation takes the cipher
// once at its start and keeps it to its end.
//
// InTransaction holds one write transaction open while its work runs; the
// operations of the thread that called it go into that transaction (reads
// included, so they see its writes), those of other threads do not: their
// reads see the last commit and their writes wait for the transaction to
// end. One commit (two flushes) then covers every write of the work.
//
// Decoded records. ListDecoded (and so List and ListShared) keeps what it
// opened and decoded, per bucket and record type, in memory, never on disk:
// the next list of that bucket as that type shares the kept list instead of
// opening every value again (a write makes a new list, never changes one
// handed out), and GetDecoded (GetRecord) of a bucket kept
// whole looks the key up there. Every write of this database marks the keys
// it wrote (or, for EmptyBuckets, the whole bucket) stale once it has
// committed or failed, before it returns; the next read opens the stale keys
// again from the file. The operations of the thread inside InTransaction
// neither use nor fill the cache (they must see their own uncommitted
// writes), and its writes are marked when the transaction ends, committed or
// rolled back, so a rolled-back value is never kept. A read that ran beside
// a write keeps nothing it read. Kept records wipe their texts when dropped.
// DropRecordCache (at Lock) and Close wipe and drop them all and keep none
// until the next SetCipher, which starts an empty cache for the new cipher.
//
// Damage. A stored value that does not open (authentication) or is no JSON,
// and a page-store failure that says the file is damaged (IsDamage), are
// told to the OnDamage observer, on the thread that met them, before the
// operation returns its error. Scrub runs the page store's check of the whole
// file and opens every stored value; SetAside replaces a damaged file with a
// new, empty one.
#ifndef TARNWICK_STORE_KEEL_DATABASE_H_
#define TARNWICK_STORE_KEEL_DATABASE_H_

#include <atomic>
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
#include "crypto/cipher.h"
#include "keeldb/keeldb.h"
#include "store/data_file.h"
#include "store/database.h"

namespace tarnwick::store {

// The file that the path "." names.
inline constexpr char kViewDatabaseFileName[] = "models.db";

// The associated data of the value under `key` in `bucket`.
crypto::Digest ValueAssociatedData(std::string_view bucket, std::string_view key);

// The file NewKeelDatabase opens for `path`: the path split at its last "/"
// into a directory part (up to and including the "/") and a last element;
// the path "." alone becomes "models.db"; then both joined and cleaned. A
// path that contains "/" is never mapped to "models.db".
std::string KeelDatabaseFilePath(std::string_view path);

class KeelDatabase final : public Database {
 public:
  ~KeelDatabase() override;
  KeelDatabase(const KeelDatabase&) = delete;
  KeelDatabase& operator=(const KeelDatabase&) = delete;

  Status Create(const std::vector<const Createable*>& createables) override;
  Status Delete(std::string_view bucket, std::string_view key) override;
  Result<Json> GetJson(std::string_view bucket, std::string_view key) override;
  Result<std::vector<Json>> ListJson(std::string_view bucket) override;
  Status PutJson(std::string_view bucket, std::string_view key, const Json& value) override;
  // When the flag differs from the current one: flushes the file to stable
  // storage and from then on commits with syncing off (true) or on (false).
  // The same flag again does nothing.
  Status SetNoSync(bool no_sync) override;
  Status UpdateJson(std::string_view bucket, std::string_view key,
                    const JsonChange& change) override;
  Status InTransaction(const std::function<Status()>& work) override;
  Result<SharedRecordList> ListDecoded(std::string_view bucket, const RecordType& type) override;

  // Inside the work of InTransaction, on its thread: from then on until the
  // transaction ends, Update keeps each record it changes decoded in memory
  // (UpdateHeld) and writes it into the transaction only when an operation
  // of this thread reads or lists its bucket, at CommitJoined (which goes
  // on holding it) and before the commit; a write (Put, Delete) of a held
  // key replaces it, Get reads it as held. For a long work that changes a
  // few large records many times: each change then costs no reading,
  // opening, decoding, encoding and sealing of the whole record. A failed
  // `change` leaves the record as it left it (the caller puts it back, as
  // the view journal does). Outside the work it does nothing.
  void HoldUpdates();
  bool HoldingUpdates() const { return JoinedTx() != nullptr && hold_updates_; }
  // A copy of the record held under the key, or null when none is.
  std::unique_ptr<HeldRecord> CloneHeld(std::string_view bucket, std::string_view key) const;
  // Holds `record` under the key in place of what was held or stored there.
  void RestoreHeld(std::string_view bucket, std::string_view key,
                   std::unique_ptr<HeldRecord> record);
  std::optional<Status> UpdateHeld(std::string_view bucket, std::string_view key,
                                   const std::type_info& type, const HeldDecode& decode,
                                   const HeldChange& change) override;

  // Inside the work of InTransaction, on its thread: commits what the work
  // wrote so far and goes on in a new write transaction, which the end of
  // InTransaction commits or rolls back as before. For a long work whose
  // writes need not be seen all at once: a transaction keeps everything it
  // wrote in memory until it ends. A failed commit is returned (the work
  // should end with it); what it wrote is rolled back. Outside the work it
  // fails.
  Status CommitJoined();
  // Inside the work of InTransaction, on its thread: gives up what the work
  // wrote since the transaction began or CommitJoined last committed (the
  // held records included) and goes on in a new write transaction. For a
  // long work that writes a part at a time without keeping what it takes
  // to undo a step: a step that fails has its part written again with it.
  // Outside the work it fails.
  Status RollbackJoined();
  Result<SharedRecord> GetDecoded(std::string_view bucket, std::string_view key,
                                  const RecordType& type) override;

  // Empties the named buckets in one write transaction: each one that exists
  // is dropped with its records and made again, empty; a missing one is
  // made. Other buckets stay. The first failure rolls the whole call back.
  Status EmptyBuckets(const std::vector<std::string>& buckets);

  // Whether no bucket holds a record (keys only: nothing is opened, so the
  // answer needs no cipher).
  Result<bool> Empty();

  // Whether `bucket` holds a value under `key` (a missing bucket holds
  // none). Nothing is opened, so the answer needs no cipher.
  Result<bool> Holds(std::string_view bucket, std::string_view key);

  // Seals and opens with `cipher` from now on; null means NullCipher. Drops
  // the decoded records and keeps them again from now on.
  void SetCipher(crypto::CipherPtr cipher);
  crypto::CipherPtr Cipher() const { return cipher_.Get(); }

  // Wipes and drops every decoded record and keeps none until the next
  // SetCipher.
  void DropRecordCache();
  // The decoded records kept now, over every bucket and type.
  size_t CachedRecordCount() const;

  // Drops this process's mapping of the file's pages from its resident
  // memory (DataFile::ReleaseMappedPages): for after reading many records,
  // whose decoded copies are kept. Any thread.
  void ReleaseMappedPages() { db_->ReleaseMappedPages(); }

  // Closes the file and drops the decoded records. Later operations fail
  // with keeldb::ErrDatabaseNotOpen.
  Status Close();

  // Called with the error of every read or write that found the file or a
  // stored value damaged (see the top of this file); any thread.
  void OnDamage(std::function<void(const Error&)> observer);
  // Checks the file's pages from `from` on (DataFile::CheckPages). Faults
  // are returned in the slice, not told to the OnDamage observer.
  Result<keeldb::PageWalkSlice> CheckPages(const keeldb::PageWalkPosition& from,
                                           const std::function<bool()>& more) {
    return db_->CheckPages(from, more);
  }
  // Opens and reads as JSON every stored value from `from` on, in one short
  // read transaction (DataFile::WalkRecords over every bucket), and returns
  // where the next slice goes on; the first value that does not open is
  // returned as "<path>: value <key> of <bucket> does not open: <cause>"
  // (Is(ErrSpoiledValue)), and `spoiled_at`, when given, names it. Not told
  // to the OnDamage observer: the caller acts on it. Writes go on meanwhile.
  // Any thread.
  Result<RecordPosition> ScrubRecords(const RecordPosition& from, const std::function<bool()>& more,
                                      RecordPosition* spoiled_at = nullptr);
  // Whether the value of `bucket`/`key` opens now (a finding looked at
  // again): ok when it opens or is gone, else the error ScrubRecords gives.
  Status CheckRecord(std::string_view bucket, std::string_view key);
  // DataFile::CheckInPlace of the file.
  Status CheckInPlace() const;
  // DataFile::FollowReplacedFile of the file; the decoded records of the
  // old one are dropped first.
  Status FollowReplacedFile() { return db_->FollowReplacedFile(); }
  // DataFile::LookForReplacedFile: also a copy put back in place, which
  // only the meta pages tell.
  Status LookForReplacedFile() { return db_->LookForReplacedFile(); }
  // Told when the file was found put back or replaced while it was open and
  // the file at its path was opened in its place (DataFile::OnReplaced),
  // after the decoded records of the old one were dropped; any thread. Set
  // it before operations start.
  void OnReplaced(std::function<void(const FileReplaced&)> observer) {
    replaced_observer_ = std::move(observer);
  }
  // Sets the file aside and starts a new, empty one in its place
  // (DataFile::SetAside); the decoded records are dropped. Buckets are not
  // made again: Create them.
  Result<std::string> SetAside();

  // The path given to NewKeelDatabase, and the file it names.
  const std::string& Path() const { return path_; }
  const std::string& FilePath() const { return file_path_; }
  bool NoSync() const;

 private:
  friend Result<std::unique_ptr<KeelDatabase>> NewKeelDatabase(std::string_view path,
                                                               const DataFileOptions& options);
  KeelDatabase(std::string path, std::string file_path, std::unique_ptr<DataFile> db);

  // The write transaction that InTransaction holds open for the calling
  // thread, or null.
  keeldb::Tx* JoinedTx() const;
  // Runs `fn` in the joined transaction when there is one, else in a write
  // (Update) or read (View) transaction of its own.
  Status Write(const std::function<Status(keeldb::Tx&)>& fn);
  Status Read(const std::function<Status(keeldb::Tx&)>& fn);
  // Opens a stored value; a failure is damage (ReportDamage).
  Result<Json> OpenStored(const crypto::Cipher& cipher, const crypto::Digest& associated_data,
                          std::string_view stored) const;
  void ReportDamage(const Error& error) const;

  // One bucket decoded as one record type.
  struct CachedBucket {
    const RecordType* type = nullptr;
    SharedRecordList records;                  // in key order, never null
    std::set<std::string, std::less<>> stale;  // keys written since: read again
  };
  // A write of `key` in `bucket`, or of the whole bucket (no key): marked
  // stale now, or when the joined transaction of this thread ends.
  void Written(std::string_view bucket, std::optional<std::string_view> key);
  void MarkStale(std::string_view bucket, const std::optional<std::string>& key);
  CachedBucket* FindCached(std::string_view bucket, const RecordType& type);
  // Opens and decodes the stored values of `keys` in `bucket` (all of them
  // when `keys` is null) in one read transaction; the values that are gone
  // come back null. Errors as ListDecoded's.
  Result<std::vector<std::pair<std::string, SharedRecord>>> ReadDecoded(
      std::string_view bucket, const RecordType& type,
      const std::set<std::string, std::less<>>* keys);

  std::string path_;
  std::string file_path_;
  std::unique_ptr<DataFile> db_;
  mutable std::mutex nosync_mu_;
  bool nosync_ = false;
  mutable std::mutex damage_mu_;
  std::function<void(const Error&)> damage_observer_;  // guarded by damage_mu_
  std::function<void(const FileReplaced&)> replaced_observer_;
  // Drops every decoded record (the file they came from is gone).
  void DropDecoded();
  crypto::CipherSlot cipher_;
  // The thread that runs InTransaction's work, and its transaction. Only
  // that thread sets or reads `joined_`; others only compare the id.
  std::atomic<std::thread::id> joined_owner_{};
  keeldb::Tx* joined_ = nullptr;
  std::unique_ptr<keeldb::Tx>* joined_tx_ = nullptr;  // InTransaction's, for CommitJoined
  // The records HoldUpdates keeps, by bucket and key. Only the thread of the
  // joined transaction touches them.
  bool hold_updates_ = false;
  std::map<std::string, std::map<std::string, std::unique_ptr<HeldRecord>, std::less<>>,
           std::less<>>
      held_;
  // Writes the held records of `bucket` (all of them when none) into the
  // joined transaction and lets them go.
  Status FlushHeld(std::optional<std::string_view> bucket);
  // Lets the held record under the key go (all of the bucket's when none).
  void DropHeld(std::string_view bucket, std::optional<std::string_view> key);
  const HeldRecord* FindHeld(std::string_view bucket, std::string_view key) const;
  Status WriteHeld(std::string_view bucket, std::string_view key, const HeldRecord& record);
  // Seals `value` for its place and writes it in the current transaction.
  Status SealAndPut(std::string_view bucket, std::string_view key, const Json& value);
  // The writes of the joined transaction, to mark when it ends. Only its
  // thread touches them.
  std::vector<std::pair<std::string, std::optional<std::string>>> joined_writes_;

  // The decoded records. `cache_generation_` grows with every change of what
  // the file or the cipher holds, so that a read can tell whether what it
  // read may still be kept.
  mutable std::mutex cache_mu_;
  bool cache_on_ = true;
  uint64_t cache_generation_ = 0;
  std::map<std::string, std::vector<CachedBucket>, std::less<>> cache_;
};

// Opens or creates the database file that `path` names (see
// KeelDatabaseFilePath) with mode 0600, a one-second lock time-out and synced
// commits. Starts with NullCipher. A write after a failed one opens the file
// again (DataFile).
Result<std::unique_ptr<KeelDatabase>> NewKeelDatabase(std::string_view path,
                                                      const DataFileOptions& options = {});

}  // namespace tarnwick::store

#endif  // TARNWICK_STORE_KEEL_DATABASE_H_
