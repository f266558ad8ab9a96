/*
 * Keeps JSON values in the buckets of one DataFile, each value encrypted alone with a digest of
 * its bucket and key as associated data, and hands them out raw (GetJson, ListJson) or decoded
 * into records of a RecordType (GetDecoded, ListDecoded). Decoded lists are cached per bucket and
 * type; every write bumps cache_generation_ and marks keys stale, so a read that began before a
 * write never stores its result. InTransaction joins the calling thread to one write transaction
 * that Write, Read and the other calls then use, and within it HoldUpdates lets UpdateHeld keep
 * decoded records in held_ that are sealed and written only by FlushHeld, CommitJoined or the end
 * of the work. Failures that are damage go to the observer set by OnDamage.
 */
#include "store/keel_database.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "crypto/key.h"
#include "store/data_file.h"

namespace tarnwick::store {
namespace {

// A read of many values opens them on up to kMaxReadThreads threads (the
// calling one included), each with at least kValuesPerThread values.
constexpr size_t kValuesPerThread = 1000;
// With kValuesPerThread: 500 values make one run on the calling thread, 2500 make two, 10000 or
// more make four.
constexpr size_t kMaxReadThreads = 4;

// Opens a stored value and reads its JSON.
Result<Json> OpenValue(const crypto::Cipher& cipher, const crypto::Digest& associated_data,
                       std::string_view stored) {
  // The associated data must be the one the value was sealed with, so a value read under another
  // bucket or key does not open.
  auto opened = cipher.Decrypt(crypto::AsBytes(stored), associated_data);
  if (!opened) return std::unexpected(opened.error());
  auto json = ParseJson(crypto::AsText(*opened));
  // The decrypted text is wiped once parsed; only the Json keeps it.
  crypto::Wipe(*opened);
  return json;
}

Result<crypto::Bytes> SealValue(const crypto::Cipher& cipher, std::string_view bucket,
                                std::string_view key, const Json& value) {
  // The JSON text is wiped once sealed, whether or not the encryption worked.
  std::string json = DumpJson(value);
  auto sealed = cipher.Encrypt(crypto::AsBytes(json), ValueAssociatedData(bucket, key));
  crypto::Wipe(json);
  return sealed;
}

}  // namespace

// The digest of the pair (bucket, key), used to seal every value; ScrubRecords, CheckRecord,
// ListJson and ReadDecoded build it through PairDigest, the bucket once and each key With'd on.
crypto::Digest ValueAssociatedData(std::string_view bucket, std::string_view key) {
  return crypto::HashByteVector({crypto::AsBytes(bucket), crypto::AsBytes(key)});
}

// A bare name is cleaned, "." becoming kViewDatabaseFileName; otherwise the path is split after
// its last slash and joined again, e.g. "data/x.db" from JoinPath("data/", "x.db").
std::string KeelDatabaseFilePath(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return CleanPath(path == "." ? std::string_view(kViewDatabaseFileName) : path);
  }
  return JoinPath(path.substr(0, slash + 1), path.substr(slash + 1));
}

KeelDatabase::KeelDatabase(std::string path, std::string file_path, std::unique_ptr<DataFile> db)
    : path_(std::move(path)), file_path_(std::move(file_path)), db_(std::move(db)) {
  // The DataFile calls this when its file is replaced; the observer is told after the cache is
  // emptied.
  db_->OnReplaced([this](const FileReplaced& what) {
    // Nothing decoded from the old file may be read as the new one's.
    DropDecoded();
    if (replaced_observer_) replaced_observer_(what);
  });
}

// A moved-from or never-set db_ is skipped; the close error is ignored here, Close returns it.
KeelDatabase::~KeelDatabase() {
  if (db_) (void)db_->Close();
}

Result<std::unique_ptr<KeelDatabase>> NewKeelDatabase(std::string_view path,
                                                      const DataFileOptions& options) {
  std::string file_path = KeelDatabaseFilePath(path);
  // On a failed open no KeelDatabase is made and the DataFile's error is returned as is.
  auto db = DataFile::Open(file_path, options);
  if (!db) return std::unexpected(db.error());
  return std::unique_ptr<KeelDatabase>(
      new KeelDatabase(std::string(path), std::move(file_path), std::move(*db)));
}

Status KeelDatabase::Close() {
  Status s = db_->Close();
  // The cache is emptied and switched off, so later decoded reads go to the file.
  DropRecordCache();
  return s;
}

// Installs the cipher, then empties the cache and switches it on; SetCipher is the only call shown
// that sets cache_on_ to true.
void KeelDatabase::SetCipher(crypto::CipherPtr cipher) {
  // The cipher first: a read that sees the new generation takes the new
  // cipher.
  cipher_.Set(std::move(cipher));
  // Declared before the lock: locals are destroyed in reverse order, so the old cache is freed
  // after cache_mu_ is released.
  std::map<std::string, std::vector<CachedBucket>, std::less<>> dropped;
  std::lock_guard lock(cache_mu_);
  ++cache_generation_;
  dropped.swap(cache_);
  cache_on_ = true;
  // `dropped` wipes its records after the lock is released.
}

// Like SetCipher's emptying, but leaves the cache off until the next SetCipher.
void KeelDatabase::DropRecordCache() {
  std::map<std::string, std::vector<CachedBucket>, std::less<>> dropped;
  std::lock_guard lock(cache_mu_);
  ++cache_generation_;
  dropped.swap(cache_);
  cache_on_ = false;
}

// Sums the records of every cached bucket and type under the lock.
size_t KeelDatabase::CachedRecordCount() const {
  std::lock_guard lock(cache_mu_);
  size_t n = 0;
  for (const auto& [bucket, types] : cache_) {
    for (const CachedBucket& c : types) n += c.records->size();
  }
  return n;
}

// Called only with cache_mu_ held; the type is matched by address, so each RecordType object has
// its own entry.
KeelDatabase::CachedBucket* KeelDatabase::FindCached(std::string_view bucket,
                                                     const RecordType& type) {
  auto it = cache_.find(bucket);
  if (it == cache_.end()) return nullptr;
  for (CachedBucket& c : it->second) {
    if (c.type == &type) return &c;
  }
  return nullptr;
}

// Inside this thread's joined transaction the write is only noted: the keys are marked stale after
// the commit, rollback or end, since until then other threads still read the old values.
void KeelDatabase::Written(std::string_view bucket, std::optional<std::string_view> key) {
  std::optional<std::string> owned;
  if (key) owned = std::string(*key);
  if (JoinedTx() != nullptr) {
    joined_writes_.emplace_back(std::string(bucket), std::move(owned));
    return;
  }
  MarkStale(bucket, owned);
}

// The generation rises even when the bucket is not cached, so a read in flight does not store what
// it read. No key drops every type's list of the bucket; a key is marked stale in each of them.
void KeelDatabase::MarkStale(std::string_view bucket, const std::optional<std::string>& key) {
  std::vector<CachedBucket> dropped;
  std::lock_guard lock(cache_mu_);
  ++cache_generation_;
  auto it = cache_.find(bucket);
  if (it == cache_.end()) return;
  if (!key) {
    dropped.swap(it->second);
    cache_.erase(it);
    return;
  }
  for (CachedBucket& c : it->second) c.stale.insert(*key);
}

// Read under its own mutex, as SetNoSync changes it.
bool KeelDatabase::NoSync() const {
  std::lock_guard lock(nosync_mu_);
  return nosync_;
}

keeldb::Tx* KeelDatabase::JoinedTx() const {
  // Only the thread that began the joined transaction sees it; other threads get nullptr and use
  // their own transactions.
  if (joined_owner_.load(std::memory_order_acquire) != std::this_thread::get_id()) return nullptr;
  return joined_;
}

Status KeelDatabase::Write(const std::function<Status(keeldb::Tx&)>& fn) {
  // In a joined transaction fn runs in it and nothing is committed here; otherwise Update runs and
  // commits fn alone.
  Status s = JoinedTx() != nullptr ? fn(*JoinedTx()) : db_->Update(fn);
  if (!s && IsDamage(s.error())) ReportDamage(s.error());
  return s;
}

// The same choice as Write, with View for a read of its own.
Status KeelDatabase::Read(const std::function<Status(keeldb::Tx&)>& fn) {
  Status s = JoinedTx() != nullptr ? fn(*JoinedTx()) : db_->View(fn);
  if (!s && IsDamage(s.error())) ReportDamage(s.error());
  return s;
}

Result<Json> KeelDatabase::OpenStored(const crypto::Cipher& cipher,
                                      const crypto::Digest& associated_data,
                                      std::string_view stored) const {
  // Any failure to open or parse a stored value is reported as damage before it is returned.
  auto json = OpenValue(cipher, associated_data, stored);
  if (!json) ReportDamage(json.error());
  return json;
}

void KeelDatabase::ReportDamage(const Error& error) const {
  std::function<void(const Error&)> observer;
  {
    // The observer is copied under the lock and called outside it, so it may itself call OnDamage.
    std::lock_guard lock(damage_mu_);
    observer = damage_observer_;
  }
  if (observer) observer(error);
}

void KeelDatabase::OnDamage(std::function<void(const Error&)> observer) {
  std::lock_guard lock(damage_mu_);
  damage_observer_ = std::move(observer);
}

// Walks the records from `from`, opening each value; the first that does not open stops the walk
// with an ErrSpoiledValue error naming the file, key and bucket, and its place goes to
// `spoiled_at` when given. Otherwise returns where WalkRecords got to.
Result<RecordPosition> KeelDatabase::ScrubRecords(const RecordPosition& from,
                                                  const std::function<bool()>& more,
                                                  RecordPosition* spoiled_at) {
  const crypto::CipherPtr cipher = cipher_.Get();
  std::optional<Error> spoiled;
  std::string digest_bucket;
  std::optional<crypto::PairDigest> digest;
  auto next = db_->WalkRecords(
      from, {},
      [&](keeldb::Tx&, std::string_view name, std::string_view key,
          std::string_view value) -> Status {
        // The bucket's half of the digest is built again only when the walk moves to another
        // bucket.
        if (!digest || digest_bucket != name) {
          digest_bucket.assign(name);
          digest.emplace(crypto::AsBytes(name));
        }
        if (auto json = OpenValue(*cipher, digest->With(crypto::AsBytes(key)), value); !json) {
          spoiled = Error::Joined(fmt::format("{}: value {} of {} does not open: {}", file_path_,
                                              key, name, json.error().Message()),
                                  {ErrSpoiledValue, json.error()});
          if (spoiled_at != nullptr)
            *spoiled_at = RecordPosition{std::string(name), std::string(key)};
          return Fail(*spoiled);
        }
        return Ok();
      },
      more);
  // The walk's error, from the file or from a spoiled value, is returned as it came.
  if (!next) return std::unexpected(next.error());
  return next;
}

// Opens one stored value to see whether it is spoiled; a missing bucket or key counts as Ok.
Status KeelDatabase::CheckRecord(std::string_view bucket, std::string_view key) {
  const crypto::CipherPtr cipher = cipher_.Get();
  std::optional<std::string> value;
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* b = tx.Bucket(bucket);
    // The value is copied so that it is opened after the read transaction has ended.
    if (auto v = b ? b->Get(key) : std::nullopt) value.emplace(*v);
    return tx.Err() ? Fail(*tx.Err()) : Ok();
  });
  if (!s) return s;
  if (!value) return Ok();
  const crypto::PairDigest digest(crypto::AsBytes(bucket));
  if (auto json = OpenValue(*cipher, digest.With(crypto::AsBytes(key)), *value); !json) {
    return std::unexpected(
        Error::Joined(fmt::format("{}: value {} of {} does not open: {}", file_path_, key, bucket,
                                  json.error().Message()),
                      {ErrSpoiledValue, json.error()}));
  }
  return Ok();
}

Status KeelDatabase::CheckInPlace() const { return db_->CheckInPlace(); }

Result<std::string> KeelDatabase::SetAside() {
  // The cache is emptied whatever SetAside returns.
  auto aside = db_->SetAside();
  // Nothing decoded from the old file may be read from the new one.
  DropDecoded();
  return aside;
}

// Empties the cache but leaves cache_on_ as it was, unlike DropRecordCache.
void KeelDatabase::DropDecoded() {
  // Dropped (and wiped) once the lock is let go.
  std::map<std::string, std::vector<CachedBucket>, std::less<>> dropped;
  std::lock_guard lock(cache_mu_);
  ++cache_generation_;
  dropped.swap(cache_);
}

Status KeelDatabase::InTransaction(const std::function<Status()>& work) {
  // A call nested in this thread's joined transaction runs its work in it; the outer call commits
  // or rolls back.
  if (JoinedTx() != nullptr) return work();
  // Marks the transaction's writes stale on every way out, after the commit
  // or the rollback below (declared first, so it also runs after a thrown
  // work's transaction has rolled back).
  struct MarkWrites {
    KeelDatabase* self;
    ~MarkWrites() {
      for (const auto& [bucket, key] : self->joined_writes_) self->MarkStale(bucket, key);
      // Not clear(): after a rebuild of the views the list held every write
      // of the run, tens of MiB that would stay allocated.
      self->joined_writes_ = decltype(self->joined_writes_)();
    }
  };
  MarkWrites mark{this};
  // Begin(true) opens the write transaction that Write, Read and the held records of this thread
  // use until Leave runs.
  auto begun = db_->Begin(true);
  if (!begun) return std::unexpected(begun.error());
  // CommitJoined replaces it with the next transaction.
  std::unique_ptr<keeldb::Tx> tx = std::move(*begun);
  joined_ = tx.get();
  joined_tx_ = &tx;
  // The owner is stored last, so JoinedTx returns the transaction only once joined_ and joined_tx_
  // are set.
  joined_owner_.store(std::this_thread::get_id(), std::memory_order_release);
  // Leaves the transaction on every way out of `work`, a throw included
  // (the transaction then rolls back as it is destroyed).
  struct Leave {
    KeelDatabase* self;
    ~Leave() {
      self->hold_updates_ = false;
      self->held_.clear();
      self->joined_owner_.store(std::thread::id(), std::memory_order_release);
      self->joined_ = nullptr;
      self->joined_tx_ = nullptr;
    }
  };
  Status s;
  {
    Leave leave{this};
    s = work();
    // The held records are written only after work succeeds; a failure of either rolls everything
    // back below.
    if (s) s = FlushHeld(std::nullopt);
  }
  // `tx` is the transaction current now: CommitJoined or RollbackJoined may have put a new one in
  // it through joined_tx_.
  if (!s) {
    (void)tx->Rollback();
    return s;
  }
  Status committed = tx->Commit();
  // The commit's own error is returned; a damage error is also reported.
  if (!committed && IsDamage(committed.error())) ReportDamage(committed.error());
  return committed;
}

// Commits what the joined work wrote so far and goes on in a fresh write transaction, so a long
// work can bound its transaction's size.
Status KeelDatabase::CommitJoined() {
  if (JoinedTx() == nullptr) return Fail("no transaction of this thread to commit");
  // The held records are written and stay held: decoding them again from
  // what was just written would cost as much as the writing, at every commit.
  for (const auto& [name, keys] : held_) {
    for (const auto& [key, record] : keys) {
      if (Status w = WriteHeld(name, key, *record); !w) return w;
    }
  }
  // The caller's `tx` in InTransaction, reached through joined_tx_, so that the new transaction
  // replaces it there.
  std::unique_ptr<keeldb::Tx>& tx = *joined_tx_;
  Status committed = tx->Commit();
  if (!committed) {
    if (IsDamage(committed.error())) ReportDamage(committed.error());
    return committed;
  }
  // What was written so far is in the file now: readers read it afresh, and
  // the list of writes starts again, so that it stays short.
  for (const auto& [bucket, key] : joined_writes_) MarkStale(bucket, key);
  joined_writes_ = decltype(joined_writes_)();
  // The pages the committed part wrote are in the file; their mapping need
  // not stay resident while the work goes on.
  db_->ReleaseMappedPages();
  // A failed Begin leaves the committed transaction in place; InTransaction then commits or rolls
  // back that one at its end.
  auto next = db_->Begin(true);
  // The committed transaction stays joined: the work's next write fails
  // with its error, and nothing is written outside a transaction.
  if (!next) return std::unexpected(next.error());
  tx = std::move(*next);
  joined_ = tx.get();
  return Ok();
}

// Gives up the joined writes since the last commit and goes on in a fresh write transaction; the
// held records are dropped, not written.
Status KeelDatabase::RollbackJoined() {
  if (JoinedTx() == nullptr) return Fail("no transaction of this thread to roll back");
  // Decoded from, and changed over, what is given up.
  held_.clear();
  std::unique_ptr<keeldb::Tx>& tx = *joined_tx_;
  (void)tx->Rollback();
  // The keys are marked stale though nothing was committed: the cache may have been filled in
  // between from the file as it stood.
  for (const auto& [bucket, key] : joined_writes_) MarkStale(bucket, key);
  joined_writes_ = decltype(joined_writes_)();
  auto next = db_->Begin(true);
  // The rolled-back transaction stays joined: the work's next write fails
  // with its error, and nothing is written outside a transaction.
  if (!next) return std::unexpected(next.error());
  tx = std::move(*next);
  joined_ = tx.get();
  return Ok();
}

void KeelDatabase::HoldUpdates() {
  // Holding is switched on only inside a joined transaction, and Leave switches it off at its end.
  if (JoinedTx() != nullptr) hold_updates_ = true;
}

const HeldRecord* KeelDatabase::FindHeld(std::string_view bucket, std::string_view key) const {
  // Held records exist only in this thread's joined transaction; other threads always read the
  // file.
  if (JoinedTx() == nullptr || held_.empty()) return nullptr;
  auto b = held_.find(bucket);
  if (b == held_.end()) return nullptr;
  auto k = b->second.find(key);
  return k == b->second.end() ? nullptr : k->second.get();
}

std::unique_ptr<HeldRecord> KeelDatabase::CloneHeld(std::string_view bucket,
                                                    std::string_view key) const {
  const HeldRecord* record = FindHeld(bucket, key);
  return record != nullptr ? record->Clone() : nullptr;
}

// Puts `record` back as the held one for the key, e.g. one taken earlier by CloneHeld; outside a
// joined transaction it is dropped.
void KeelDatabase::RestoreHeld(std::string_view bucket, std::string_view key,
                               std::unique_ptr<HeldRecord> record) {
  if (JoinedTx() == nullptr) return;
  auto& keys = held_[std::string(bucket)];
  if (auto k = keys.find(key); k != keys.end()) {
    k->second = std::move(record);
  } else {
    keys.emplace(std::string(key), std::move(record));
  }
}

// No key drops every held record of the bucket; one key drops that record only. Nothing is
// written.
void KeelDatabase::DropHeld(std::string_view bucket, std::optional<std::string_view> key) {
  if (JoinedTx() == nullptr || held_.empty()) return;
  auto b = held_.find(bucket);
  if (b == held_.end()) return;
  if (!key) {
    held_.erase(b);
  } else if (auto k = b->second.find(*key); k != b->second.end()) {
    b->second.erase(k);
  }
}

Status KeelDatabase::WriteHeld(std::string_view bucket, std::string_view key,
                               const HeldRecord& record) {
  return SealAndPut(bucket, key, record.Encode());
}

Status KeelDatabase::SealAndPut(std::string_view bucket, std::string_view key, const Json& value) {
  // The value is sealed before the write, outside the transaction, with the cipher current at the
  // call.
  const crypto::CipherPtr cipher = cipher_.Get();
  auto sealed = SealValue(*cipher, bucket, key, value);
  if (!sealed) return std::unexpected(sealed.error());
  Status s = Write([&](keeldb::Tx& tx) -> Status {
    auto b = tx.CreateBucketIfNotExists(bucket);
    if (!b) return std::unexpected(b.error());
    return (*b)->Put(key, crypto::AsText(*sealed));
  });
  // The key is marked stale even when the write failed.
  Written(bucket, key);
  return s;
}

// Writes the held records of one bucket, or of all, and drops them, failure or not; the first
// failing write stops the rest.
Status KeelDatabase::FlushHeld(std::optional<std::string_view> bucket) {
  if (JoinedTx() == nullptr || held_.empty()) return Ok();
  auto flush = [this](const std::string& name, auto& keys) -> Status {
    for (const auto& [key, record] : keys) {
      if (Status s = WriteHeld(name, key, *record); !s) return s;
    }
    return Ok();
  };
  if (bucket) {
    auto b = held_.find(*bucket);
    if (b == held_.end()) return Ok();
    Status s = flush(b->first, b->second);
    held_.erase(b);
    return s;
  }
  Status s = Ok();
  for (const auto& [name, keys] : held_) {
    s = flush(name, keys);
    if (!s) break;
  }
  held_.clear();
  return s;
}

// Returns nullopt when updates are not held, for the caller to update the file itself. Otherwise
// the held record of the key, decoded from the file on first use, is changed in memory by
// `change`.
std::optional<Status> KeelDatabase::UpdateHeld(std::string_view bucket, std::string_view key,
                                               const std::type_info& type, const HeldDecode& decode,
                                               const HeldChange& change) {
  if (!HoldingUpdates()) return std::nullopt;
  auto& keys = held_[std::string(bucket)];
  auto it = keys.find(key);
  // A record of another type held under the key is written out first, then decoded afresh from the
  // file as the new type.
  if (it != keys.end() && it->second->Type() != type) {
    if (Status w = WriteHeld(bucket, key, *it->second); !w) return w;
    keys.erase(it);
    it = keys.end();
  }
  bool exists = true;
  if (it == keys.end()) {
    const crypto::CipherPtr cipher = cipher_.Get();
    std::optional<Json> stored;
    Status s = Read([&](keeldb::Tx& tx) -> Status {
      keeldb::Bucket* b = tx.Bucket(bucket);
      if (b == nullptr) return Fail(ErrNoSuchBucket);
      // An empty stored value counts as absent: `decode` gets nullptr and `change` is told the key
      // does not exist.
      if (std::optional<std::string_view> v = b->Get(key); v && !v->empty()) {
        auto json = OpenStored(*cipher, ValueAssociatedData(bucket, key), *v);
        if (!json) return std::unexpected(json.error());
        stored = std::move(*json);
      }
      return Ok();
    });
    if (!s) return s;
    auto made = decode(stored ? &*stored : nullptr);
    if (!made) return Status(std::unexpected(made.error()));
    exists = stored.has_value();
    it = keys.emplace(std::string(key), std::move(*made)).first;
  }
  return change(*it->second, exists);
}

// Makes each createable's bucket in one write; a null entry fails it, and outside a joined
// transaction nothing of it is committed.
Status KeelDatabase::Create(const std::vector<const Createable*>& createables) {
  return Write([&](keeldb::Tx& tx) -> Status {
    for (const Createable* c : createables) {
      if (c == nullptr) return Fail("missing createable");
      if (auto b = tx.CreateBucketIfNotExists(c->BucketName()); !b) {
        return std::unexpected(b.error());
      }
    }
    return Ok();
  });
}

Status KeelDatabase::EmptyBuckets(const std::vector<std::string>& buckets) {
  // Held records are dropped first, so no later flush writes them back into the emptied buckets.
  for (const std::string& name : buckets) DropHeld(name, std::nullopt);
  Status s = Write([&](keeldb::Tx& tx) -> Status {
    for (const std::string& name : buckets) {
      if (tx.Bucket(name) != nullptr) {
        if (Status s = tx.DeleteBucket(name); !s) return s;
      }
      // A bucket that did not exist is made empty too.
      if (auto b = tx.CreateBucket(name); !b) return std::unexpected(b.error());
    }
    return Ok();
  });
  // Every cached type of these buckets is dropped, failure or not.
  for (const std::string& name : buckets) Written(name, std::nullopt);
  return s;
}

// True when no bucket has a first entry; the loop goes on over every bucket after one is found.
Result<bool> KeelDatabase::Empty() {
  bool empty = true;
  Status s = Read([&](keeldb::Tx& tx) -> Status {
    return tx.ForEach([&](std::string_view, keeldb::Bucket* b) -> Status {
      if (empty && b->Cursor().First()) empty = false;
      return Ok();
    });
  });
  if (!s) return std::unexpected(s.error());
  return empty;
}

Result<bool> KeelDatabase::Holds(std::string_view bucket, std::string_view key) {
  // A held record counts as stored though it may not be written yet; a missing bucket gives false.
  if (FindHeld(bucket, key) != nullptr) return true;
  bool held = false;
  Status s = Read([&](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* b = tx.Bucket(bucket);
    if (b != nullptr) held = b->Get(key).has_value();
    return Ok();
  });
  if (!s) return std::unexpected(s.error());
  return held;
}

Status KeelDatabase::Delete(std::string_view bucket, std::string_view key) {
  // A held record would be written back over the deletion at the next flush, so it goes first.
  DropHeld(bucket, key);
  Status s = Write([&](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* b = tx.Bucket(bucket);
    if (b == nullptr) return Fail(ErrNoSuchBucket);
    return b->Delete(key);
  });
  Written(bucket, key);
  return s;
}

Result<Json> KeelDatabase::GetJson(std::string_view bucket, std::string_view key) {
  // A held record wins over the file, being newer than what is stored.
  if (const HeldRecord* record = FindHeld(bucket, key)) return record->Encode();
  const crypto::CipherPtr cipher = cipher_.Get();
  std::string stored;
  Status s = Read([&](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* b = tx.Bucket(bucket);
    if (b == nullptr) return Fail(ErrNoSuchBucket);
    if (std::optional<std::string_view> v = b->Get(key); v) stored = std::string(*v);
    return Ok();
  });
  if (!s) return std::unexpected(s.error());
  // An empty stored value counts as missing, as does a missing key: both give ErrDataNotFound with
  // the key.
  if (stored.empty()) return Fail(Error::WithDetail(ErrDataNotFound, key));
  return OpenStored(*cipher, ValueAssociatedData(bucket, key), stored);
}

Result<std::vector<Json>> KeelDatabase::ListJson(std::string_view bucket) {
  // The bucket's held records are written first, so the list includes their changes.
  if (Status f = FlushHeld(bucket); !f) return std::unexpected(f.error());
  const crypto::CipherPtr cipher = cipher_.Get();
  std::vector<std::pair<std::string, std::string>> stored;
  Status s = Read([&](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* b = tx.Bucket(bucket);
    if (b == nullptr) return Fail(ErrNoSuchBucket);
    // The pacer is given each entry read, against the budget kBucketReadResidentBudget of mapped
    // pages kept resident.
    keeldb::ReleasePacer pacer(tx, kBucketReadResidentBudget);
    return b->ForEach([&](std::string_view key, std::string_view value) -> Status {
      if (value.data() == nullptr) return Ok();  // a nested bucket, not a value
      stored.emplace_back(key, value);
      pacer.Read(key, value);
      return Ok();
    });
  });
  if (!s) return std::unexpected(s.error());
  // Every value's associated data starts with the same bucket name.
  const crypto::PairDigest bucket_digest(crypto::AsBytes(bucket));
  std::vector<Json> out;
  out.reserve(stored.size());
  // Values are opened after the read transaction ends; the first that does not open fails the
  // whole list.
  for (const auto& [key, value] : stored) {
    auto json = OpenStored(*cipher, bucket_digest.With(crypto::AsBytes(key)), value);
    if (!json) return std::unexpected(json.error());
    out.push_back(std::move(*json));
  }
  return out;
}

Status KeelDatabase::PutJson(std::string_view bucket, std::string_view key, const Json& value) {
  DropHeld(bucket, key);
  return SealAndPut(bucket, key, value);
}

Status KeelDatabase::UpdateJson(std::string_view bucket, std::string_view key,
                                const JsonChange& change) {
  if (const HeldRecord* record = FindHeld(bucket, key)) {
    Status w = WriteHeld(bucket, key, *record);
    DropHeld(bucket, key);
    if (!w) return w;
  }
  const crypto::CipherPtr cipher = cipher_.Get();
  Status s = Write([&](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* b = tx.Bucket(bucket);
    if (b == nullptr) return Fail(ErrNoSuchBucket);
    std::optional<Json> stored;
    if (std::optional<std::string_view> v = b->Get(key); v && !v->empty()) {
      auto json = OpenStored(*cipher, ValueAssociatedData(bucket, key), *v);
      if (!json) return std::unexpected(json.error());
      stored = std::move(*json);
    }
    auto changed = change(stored ? &*stored : nullptr);
    if (!changed) return std::unexpected(changed.error());
    auto sealed = SealValue(*cipher, bucket, key, *changed);
    if (!sealed) return std::unexpected(sealed.error());
    return b->Put(key, crypto::AsText(*sealed));
  });
  Written(bucket, key);
  return s;
}

Result<std::vector<std::pair<std::string, SharedRecord>>> KeelDatabase::ReadDecoded(
    std::string_view bucket, const RecordType& type,
    const std::set<std::string, std::less<>>* keys) {
  // Held records of the bucket are written first, as in ListJson. With `keys` null every value is
  // read; otherwise only those keys, a missing one giving a null record.
  if (Status f = FlushHeld(bucket); !f) return std::unexpected(f.error());
  const crypto::CipherPtr cipher = cipher_.Get();
  // Each key with its sealed value, none when the key is gone.
  std::vector<std::pair<std::string, std::optional<std::string>>> stored;
  Status s = Read([&](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* b = tx.Bucket(bucket);
    if (b == nullptr) return Fail(ErrNoSuchBucket);
    if (keys == nullptr) {
      keeldb::ReleasePacer pacer(tx, kBucketReadResidentBudget);
      return b->ForEach([&](std::string_view key, std::string_view value) -> Status {
        if (value.data() == nullptr) return Ok();  // a nested bucket, not a value
        stored.emplace_back(key, std::string(value));
        pacer.Read(key, value);
        return Ok();
      });
    }
    for (const std::string& key : *keys) {
      std::optional<std::string_view> v = b->Get(key);
      stored.emplace_back(key, v ? std::optional<std::string>(*v) : std::nullopt);
    }
    return Ok();
  });
  if (!s) return std::unexpected(s.error());

  // Opening and decoding each value is independent of the others: a large
  // bucket is shared out among a few threads, each taking a run of values.
  const crypto::PairDigest bucket_digest(crypto::AsBytes(bucket));
  struct Opened {
    SharedRecord record;
    std::optional<Error> open_error;
    std::optional<Error> decode_error;
  };
  std::vector<Opened> opened(stored.size());
  auto open_run = [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const auto& [key, value] = stored[i];
      if (!value) continue;
      auto json = OpenValue(*cipher, bucket_digest.With(crypto::AsBytes(key)), *value);
      if (!json) {
        opened[i].open_error = json.error();
        continue;
      }
      auto record = type.decode(key, *json);
      if (record) {
        opened[i].record = std::move(*record);
      } else {
        opened[i].decode_error = record.error();
      }
    }
  };
  // At least one run, at most kMaxReadThreads, about one per kValuesPerThread values.
  const size_t runs = std::clamp<size_t>(stored.size() / kValuesPerThread, 1, kMaxReadThreads);
  // What a helper throws (an allocation that fails) is thrown here once
  // every helper has ended, as it would have been had this thread met it.
  std::vector<std::exception_ptr> thrown(runs);
  auto helper_run = [&](size_t run, size_t begin, size_t end) {
    try {
      open_run(begin, end);
    } catch (...) {
      thrown[run] = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(runs);
  size_t done = 0;
  for (size_t run = 1; run < runs; ++run) {
    // With 10000 values and 4 runs, helpers take [0,2500), [2500,5000) and [5000,7500), and this
    // thread the rest, [7500,10000).
    const size_t end = stored.size() * run / runs;
    try {
      helpers.emplace_back(helper_run, run, done, end);
    } catch (const std::system_error&) {
      // Thread creation throws std::system_error when no thread can be had.
      open_run(done, end);  // no thread to be had: this one does it
    }
    done = end;
  }
  helper_run(0, done, stored.size());
  for (std::thread& helper : helpers) helper.join();
  // The first exception in run order is rethrown, after every helper has joined.
  for (const std::exception_ptr& e : thrown) {
    if (e) std::rethrow_exception(e);
  }

  // The errors come as ListJson and List give them: a value that does not
  // open wins over one that does not decode, then the first in key order.
  for (const Opened& o : opened) {
    if (o.open_error) {
      // Only values that do not open are reported as damage; a decode error is returned without
      // it.
      ReportDamage(*o.open_error);
      return std::unexpected(*o.open_error);
    }
  }
  for (const Opened& o : opened) {
    if (o.decode_error) return std::unexpected(*o.decode_error);
  }
  std::vector<std::pair<std::string, SharedRecord>> records;
  records.reserve(stored.size());
  // The records keep the order read, which the merge in ListDecoded relies on being key order.
  for (size_t i = 0; i < stored.size(); ++i) {
    records.emplace_back(std::move(stored[i].first), std::move(opened[i].record));
  }
  return records;
}

// Returns every record of the bucket decoded as `type`, from the cache when it is current, after
// reading only its stale keys when some are stale, or from the file.
Result<SharedRecordList> KeelDatabase::ListDecoded(std::string_view bucket,
                                                   const RecordType& type) {
  auto all_of = [](std::vector<std::pair<std::string, SharedRecord>>&& read) {
    std::vector<SharedRecord> records;
    records.reserve(read.size());
    for (auto& [key, record] : read) records.push_back(std::move(record));
    return std::make_shared<const std::vector<SharedRecord>>(std::move(records));
  };
  // A few tries to bring kept records up to date; a read that keeps losing
  // against other threads' writes reads the file and keeps nothing.
  bool use_cache = JoinedTx() == nullptr;
  for (int attempt = 0; use_cache && attempt < 3; ++attempt) {
    uint64_t generation = 0;
    std::set<std::string, std::less<>> stale;
    bool kept = false;
    {
      std::lock_guard lock(cache_mu_);
      // A cache switched off falls through to the uncached read after the loop.
      if (!cache_on_) break;
      generation = cache_generation_;
      if (CachedBucket* c = FindCached(bucket, type)) {
        // No stale keys: the kept list is shared as is.
        if (c->stale.empty()) return c->records;
        stale = c->stale;
        kept = true;
      }
    }
    auto read = ReadDecoded(bucket, type, kept ? &stale : nullptr);
    if (!read) return std::unexpected(read.error());
    std::lock_guard lock(cache_mu_);
    // Current only when no write, cipher change or drop came between the snapshot and now.
    const bool current = cache_on_ && generation == cache_generation_;
    if (!kept) {
      SharedRecordList records = all_of(std::move(*read));
      // Stored only if no other thread stored one meanwhile; the records are returned either way.
      if (current && FindCached(bucket, type) == nullptr) {
        cache_[std::string(bucket)].push_back(
            CachedBucket{.type = &type, .records = records, .stale = {}});
      }
      return records;
    }
    CachedBucket* c = current ? FindCached(bucket, type) : nullptr;
    // The entry changed or went meanwhile: try again, up to three times.
    if (c == nullptr) continue;
    // Merges the fresh values of the stale keys (both in key order) into
    // a new list of the kept ones: readers may hold the old list.
    const std::vector<SharedRecord>& kept_records = *c->records;
    std::vector<SharedRecord> merged;
    merged.reserve(kept_records.size() + read->size());
    auto old = kept_records.begin();
    for (auto& [key, record] : *read) {
      while (old != kept_records.end() && (*old)->key() < key) merged.push_back(*old++);
      // Kept "a,b,c" with stale "b,d" read as a new b and a gone d merges into "a,b',c".
      if (old != kept_records.end() && (*old)->key() == key) ++old;  // replaced or gone
      if (record) merged.push_back(std::move(record));
    }
    while (old != kept_records.end()) merged.push_back(*old++);
    // A new list replaces the old, so readers holding the old one keep it unchanged.
    c->records = std::make_shared<const std::vector<SharedRecord>>(std::move(merged));
    c->stale.clear();
    return c->records;
  }
  auto read = ReadDecoded(bucket, type, nullptr);
  if (!read) return std::unexpected(read.error());
  return all_of(std::move(*read));
}

Result<SharedRecord> KeelDatabase::GetDecoded(std::string_view bucket, std::string_view key,
                                              const RecordType& type) {
  if (JoinedTx() == nullptr) {
    std::lock_guard lock(cache_mu_);
    CachedBucket* c = cache_on_ ? FindCached(bucket, type) : nullptr;
    // A stale key is read from the file; a fresh cached list without the key answers
    // ErrDataNotFound without a read.
    if (c != nullptr && !c->stale.contains(key)) {
      const std::vector<SharedRecord>& records = *c->records;
      // The cached records are in key order, so a binary search finds the key.
      auto it =
          std::lower_bound(records.begin(), records.end(), key,
                           [](const SharedRecord& r, std::string_view k) { return r->key() < k; });
      if (it != records.end() && (*it)->key() == key) return *it;
      return Fail(Error::WithDetail(ErrDataNotFound, key));
    }
  }
  // Through GetJson, so a held record of this thread's joined transaction wins.
  auto json = GetJson(bucket, key);
  if (!json) return std::unexpected(json.error());
  return type.decode(std::string(key), *json);
}

Status KeelDatabase::SetNoSync(bool no_sync) {
  std::lock_guard lock(nosync_mu_);
  if (no_sync == nosync_) return Ok();
  // The file is synced before the mode changes; a failed sync leaves the mode as it was.
  if (Status s = db_->Sync(); !s) return s;
  db_->SetNoSync(no_sync);
  nosync_ = no_sync;
  return Ok();
}

}  // namespace tarnwick::store
