#include "store/keel_database.h"

#include <optional>
#include <utility>

#include "crypto/key.h"
#include "store/data_file.h"

namespace tarnwick::store {
namespace {

// Opens a stored value and reads its JSON.
Result<Json> OpenValue(const crypto::Cipher& cipher, const crypto::Digest& associated_data,
                       std::string_view stored) {
  auto opened = cipher.Decrypt(crypto::AsBytes(stored), associated_data);
  if (!opened) return std::unexpected(opened.error());
  auto json = ParseJson(crypto::AsText(*opened));
  crypto::Wipe(*opened);
  return json;
}

Result<crypto::Bytes> SealValue(const crypto::Cipher& cipher, std::string_view bucket,
                                std::string_view key, const Json& value) {
  std::string json = DumpJson(value);
  auto sealed = cipher.Encrypt(crypto::AsBytes(json), ValueAssociatedData(bucket, key));
  crypto::Wipe(json);
  return sealed;
}

}  // namespace

crypto::Digest ValueAssociatedData(std::string_view bucket, std::string_view key) {
  return crypto::HashByteVector({crypto::AsBytes(bucket), crypto::AsBytes(key)});
}

std::string KeelDatabaseFilePath(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return CleanPath(path == "." ? std::string_view(kViewDatabaseFileName) : path);
  }
  return JoinPath(path.substr(0, slash + 1), path.substr(slash + 1));
}

KeelDatabase::KeelDatabase(std::string path, std::string file_path, std::unique_ptr<DataFile> db)
    : path_(std::move(path)), file_path_(std::move(file_path)), db_(std::move(db)) {}

KeelDatabase::~KeelDatabase() {
  if (db_) (void)db_->Close();
}

Result<std::unique_ptr<KeelDatabase>> NewKeelDatabase(std::string_view path,
                                                      const DataFileOptions& options) {
  std::string file_path = KeelDatabaseFilePath(path);
  auto db = DataFile::Open(file_path, options);
  if (!db) return std::unexpected(db.error());
  return std::unique_ptr<KeelDatabase>(
      new KeelDatabase(std::string(path), std::move(file_path), std::move(*db)));
}

Status KeelDatabase::Close() { return db_->Close(); }

bool KeelDatabase::NoSync() const {
  std::lock_guard lock(nosync_mu_);
  return nosync_;
}

keeldb::Tx* KeelDatabase::JoinedTx() const {
  if (joined_owner_.load(std::memory_order_acquire) != std::this_thread::get_id()) return nullptr;
  return joined_;
}

Status KeelDatabase::Write(const std::function<Status(keeldb::Tx&)>& fn) {
  if (keeldb::Tx* tx = JoinedTx()) return fn(*tx);
  return db_->Update(fn);
}

Status KeelDatabase::Read(const std::function<Status(keeldb::Tx&)>& fn) {
  if (keeldb::Tx* tx = JoinedTx()) return fn(*tx);
  return db_->View(fn);
}

Status KeelDatabase::InTransaction(const std::function<Status()>& work) {
  if (JoinedTx() != nullptr) return work();
  auto tx = db_->Begin(true);
  if (!tx) return std::unexpected(tx.error());
  joined_ = tx->get();
  joined_owner_.store(std::this_thread::get_id(), std::memory_order_release);
  // Leaves the transaction on every way out of `work`, a throw included
  // (the transaction then rolls back as it is destroyed).
  struct Leave {
    KeelDatabase* self;
    ~Leave() {
      self->joined_owner_.store(std::thread::id(), std::memory_order_release);
      self->joined_ = nullptr;
    }
  };
  Status s;
  {
    Leave leave{this};
    s = work();
  }
  if (!s) {
    (void)(*tx)->Rollback();
    return s;
  }
  return (*tx)->Commit();
}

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
  return Write([&](keeldb::Tx& tx) -> Status {
    for (const std::string& name : buckets) {
      if (tx.Bucket(name) != nullptr) {
        if (Status s = tx.DeleteBucket(name); !s) return s;
      }
      if (auto b = tx.CreateBucket(name); !b) return std::unexpected(b.error());
    }
    return Ok();
  });
}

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

Status KeelDatabase::Delete(std::string_view bucket, std::string_view key) {
  return Write([&](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* b = tx.Bucket(bucket);
    if (b == nullptr) return Fail(ErrNoSuchBucket);
    return b->Delete(key);
  });
}

Result<Json> KeelDatabase::GetJson(std::string_view bucket, std::string_view key) {
  const crypto::CipherPtr cipher = cipher_.Get();
  std::string stored;
  Status s = Read([&](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* b = tx.Bucket(bucket);
    if (b == nullptr) return Fail(ErrNoSuchBucket);
    if (std::optional<std::string_view> v = b->Get(key); v) stored = std::string(*v);
    return Ok();
  });
  if (!s) return std::unexpected(s.error());
  if (stored.empty()) return Fail(Error::WithDetail(ErrDataNotFound, key));
  return OpenValue(*cipher, ValueAssociatedData(bucket, key), stored);
}

Result<std::vector<Json>> KeelDatabase::ListJson(std::string_view bucket) {
  const crypto::CipherPtr cipher = cipher_.Get();
  std::vector<std::pair<std::string, std::string>> stored;
  Status s = Read([&](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* b = tx.Bucket(bucket);
    if (b == nullptr) return Fail(ErrNoSuchBucket);
    return b->ForEach([&](std::string_view key, std::string_view value) -> Status {
      if (value.data() == nullptr) return Ok();  // a nested bucket, not a value
      stored.emplace_back(key, value);
      return Ok();
    });
  });
  if (!s) return std::unexpected(s.error());
  // Every value's associated data starts with the same bucket name.
  const crypto::PairDigest bucket_digest(crypto::AsBytes(bucket));
  std::vector<Json> out;
  out.reserve(stored.size());
  for (const auto& [key, value] : stored) {
    auto json = OpenValue(*cipher, bucket_digest.With(crypto::AsBytes(key)), value);
    if (!json) return std::unexpected(json.error());
    out.push_back(std::move(*json));
  }
  return out;
}

Status KeelDatabase::PutJson(std::string_view bucket, std::string_view key, const Json& value) {
  const crypto::CipherPtr cipher = cipher_.Get();
  auto sealed = SealValue(*cipher, bucket, key, value);
  if (!sealed) return std::unexpected(sealed.error());
  return Write([&](keeldb::Tx& tx) -> Status {
    auto b = tx.CreateBucketIfNotExists(bucket);
    if (!b) return std::unexpected(b.error());
    return (*b)->Put(key, crypto::AsText(*sealed));
  });
}

Status KeelDatabase::UpdateJson(std::string_view bucket, std::string_view key,
                                const JsonChange& change) {
  const crypto::CipherPtr cipher = cipher_.Get();
  return Write([&](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* b = tx.Bucket(bucket);
    if (b == nullptr) return Fail(ErrNoSuchBucket);
    std::optional<Json> stored;
    if (std::optional<std::string_view> v = b->Get(key); v && !v->empty()) {
      auto json = OpenValue(*cipher, ValueAssociatedData(bucket, key), *v);
      if (!json) return std::unexpected(json.error());
      stored = std::move(*json);
    }
    auto changed = change(stored ? &*stored : nullptr);
    if (!changed) return std::unexpected(changed.error());
    auto sealed = SealValue(*cipher, bucket, key, *changed);
    if (!sealed) return std::unexpected(sealed.error());
    return b->Put(key, crypto::AsText(*sealed));
  });
}

Status KeelDatabase::SetNoSync(bool no_sync) {
  std::lock_guard lock(nosync_mu_);
  if (no_sync == nosync_) return Ok();
  if (Status s = db_->Sync(); !s) return s;
  db_->SetNoSync(no_sync);
  nosync_ = no_sync;
  return Ok();
}

}  // namespace tarnwick::store
