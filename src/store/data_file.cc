#include "store/data_file.h"

#include <fmt/format.h>

#include <vector>

#include "base/log.h"

namespace tarnwick::store {

std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return std::string(rooted ? "/" : ".");
  std::string out;
  if (rooted) out.push_back('/');
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  return out;
}

std::string JoinPath(std::string_view directory, std::string_view name) {
  if (directory.empty()) return CleanPath(name);
  std::string joined(directory);
  joined += '/';
  joined += name;
  return CleanPath(joined);
}

bool IsDamage(const Error& error) {
  for (const Error* kind : {&keeldb::ErrCorrupted, &keeldb::ErrInvalid, &keeldb::ErrChecksum,
                            &keeldb::ErrVersionMismatch, &keeldb::ErrFileSizeTooSmall}) {
    if (error.Is(*kind)) return true;
  }
  return false;
}

Result<std::unique_ptr<keeldb::DB>> OpenDataFile(const std::string& path,
                                                 const DataFileOptions& options) {
  keeldb::OpenOptions open;
  open.LockTimeout = kDataFileLockTimeout;
  open.NoSync = options.no_sync;
  open.Opener = options.opener;
  auto db = keeldb::Open(path, kDataFileMode, open);
  if (db) return db;
  if (db.error().Is(keeldb::ErrTimeout)) {
    return FailWrap(fmt::format("failed to open {}: file is in use by another process", path),
                    db.error());
  }
  return FailWrap(fmt::format("failed to open {}", path), db.error());
}

namespace {

Status CreateBucketsIfMissing(keeldb::DB& db, std::initializer_list<const char*> names) {
  bool missing = false;
  Status s = db.View([&](keeldb::Tx& tx) -> Status {
    for (const char* name : names) missing = missing || tx.Bucket(name) == nullptr;
    return Ok();
  });
  if (!s) return s;
  if (!missing) return Ok();
  return db.Update([&](keeldb::Tx& tx) -> Status {
    for (const char* name : names) {
      if (auto b = tx.CreateBucketIfNotExists(name); !b) return std::unexpected(b.error());
    }
    return Ok();
  });
}

}  // namespace

Result<std::unique_ptr<DataFile>> DataFile::Open(const std::string& path,
                                                 const DataFileOptions& options,
                                                 std::initializer_list<const char*> buckets) {
  auto db = OpenDataFile(path, options);
  if (!db) return std::unexpected(db.error());
  if (buckets.size() > 0) {
    if (Status s = CreateBucketsIfMissing(**db, buckets); !s) {
      (void)(*db)->Close();
      return FailWrap("create bucket", s.error());
    }
  }
  return std::unique_ptr<DataFile>(new DataFile(path, options, std::move(*db)));
}

DataFile::DataFile(std::string path, DataFileOptions options, std::unique_ptr<keeldb::DB> db)
    : path_(std::move(path)), options_(std::move(options)), db_(std::move(db)) {}

DataFile::~DataFile() { (void)Close(); }

std::shared_ptr<keeldb::DB> DataFile::Handle() const {
  std::lock_guard lock(mu_);
  return db_;
}

Status DataFile::ReopenIfFailed() {
  std::lock_guard reopen(reopen_mu_);
  {
    std::lock_guard lock(mu_);
    if (closed_ || !db_->Failed()) return Ok();
  }
  Logf("reopening {} after a failed write", path_);
  std::lock_guard lock(mu_);
  // Operations that start meanwhile wait for the new handle; Close waits for
  // those still running on the failed one.
  (void)db_->Close();
  auto db = OpenDataFile(path_, options_);
  if (!db) {
    // The failed handle stays (closed); the next write tries again.
    Logf("failed to reopen {}: {}", path_, db.error().Message());
    return std::unexpected(db.error());
  }
  if (db_->NoSync()) (*db)->SetNoSync(true);
  db_ = std::move(*db);
  return Ok();
}

Status DataFile::View(const std::function<Status(keeldb::Tx&)>& fn) const {
  return Handle()->View(fn);
}

Status DataFile::Update(const std::function<Status(keeldb::Tx&)>& fn) {
  if (Status s = ReopenIfFailed(); !s) return s;
  return Handle()->Update(fn);
}

Result<std::unique_ptr<keeldb::Tx>> DataFile::Begin(bool writable) {
  if (writable) {
    if (Status s = ReopenIfFailed(); !s) return std::unexpected(s.error());
  }
  return Handle()->Begin(writable);
}

Status DataFile::Sync() { return Handle()->Sync(); }

void DataFile::SetNoSync(bool on) { Handle()->SetNoSync(on); }

bool DataFile::NoSync() const { return Handle()->NoSync(); }

void DataFile::ReleaseMappedPages() { Handle()->ReleaseMappedPages(); }

Status DataFile::Close() {
  std::shared_ptr<keeldb::DB> db;
  {
    std::lock_guard lock(mu_);
    if (closed_) return Ok();
    closed_ = true;
    db = db_;
  }
  return db->Close();
}

}  // namespace tarnwick::store
