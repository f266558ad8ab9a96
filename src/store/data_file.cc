#include "store/data_file.h"

#include <errno.h>
#include <fmt/format.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <vector>

#include "base/log.h"
#include "base/time.h"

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

const Error ErrNotAFile = Error::Sentinel("not a regular file");
const Error ErrSpoiledValue = Error::Sentinel("stored value spoiled");

bool IsDamage(const Error& error) {
  for (const Error* kind :
       {&keeldb::ErrCorrupted, &keeldb::ErrInvalid, &keeldb::ErrChecksum,
        &keeldb::ErrVersionMismatch, &keeldb::ErrFileSizeTooSmall, &ErrNotAFile,
        &ErrSpoiledValue}) {
    if (error.Is(*kind)) return true;
  }
  return false;
}

Result<std::string> SetAsideDamagedFile(const std::string& path) {
  const Time::Civil now = Time::Now().ToCivil();
  const std::string stem = fmt::format("{}.damaged-{:04}{:02}{:02}-{:02}{:02}{:02}", path, now.year,
                                       now.month, now.day, now.hour, now.minute, now.second);
  std::string aside = stem;
  struct stat st {};
  for (int n = 2; ::lstat(aside.c_str(), &st) == 0; ++n) aside = fmt::format("{}-{}", stem, n);
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    return Failf("failed to set the damaged {} aside: {}", path, strerror(errno));
  }
  return aside;
}

Result<std::unique_ptr<keeldb::DB>> OpenDataFile(const std::string& path,
                                                 const DataFileOptions& options,
                                                 FileIdentity* identity) {
  // The page store would take a folder for a file it cannot create.
  if (struct stat st{}; ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return FailWrap(fmt::format("failed to open {}", path), ErrNotAFile);
  }
  keeldb::OpenOptions open;
  open.LockTimeout = kDataFileLockTimeout;
  open.NoSync = options.no_sync;
  open.Opener = options.opener;
  open.InitialMapSize = kDataFileMapSize;
  if (identity != nullptr) {
    *identity = FileIdentity{};
    // The first file the page store opens is the data file itself (later
    // ones are copies it writes).
    keeldb::FileOpener base = options.opener ? options.opener : keeldb::OpenPlatformFile;
    open.Opener = [base, identity, first = true](const std::string& p, int flags,
                                                 mode_t mode) mutable {
      auto file = base(p, flags, mode);
      if (file && first) {
        first = false;
        struct stat st {};
        if ((*file)->Fd() >= 0 && ::fstat((*file)->Fd(), &st) == 0) {
          *identity = FileIdentity{.device = st.st_dev, .inode = st.st_ino, .known = true};
        }
      }
      return file;
    };
  }
  auto db = keeldb::Open(path, kDataFileMode, open);
  if (db) return db;
  if (db.error().Is(keeldb::ErrTimeout)) {
    return FailWrap(fmt::format("failed to open {}: file is in use by another process", path),
                    db.error());
  }
  return FailWrap(fmt::format("failed to open {}", path), db.error());
}

namespace {

Status CreateBucketsIfMissing(keeldb::DB& db, const std::vector<std::string>& names) {
  bool missing = false;
  Status s = db.View([&](keeldb::Tx& tx) -> Status {
    for (const std::string& name : names) missing = missing || tx.Bucket(name) == nullptr;
    return Ok();
  });
  if (!s) return s;
  if (!missing) return Ok();
  return db.Update([&](keeldb::Tx& tx) -> Status {
    for (const std::string& name : names) {
      if (auto b = tx.CreateBucketIfNotExists(name); !b) return std::unexpected(b.error());
    }
    return Ok();
  });
}

// Opens the file and creates the buckets that are missing.
Result<std::unique_ptr<keeldb::DB>> OpenWithBuckets(const std::string& path,
                                                    const DataFileOptions& options,
                                                    const std::vector<std::string>& buckets,
                                                    FileIdentity* identity) {
  auto db = OpenDataFile(path, options, identity);
  if (!db) return std::unexpected(db.error());
  if (!buckets.empty()) {
    if (Status s = CreateBucketsIfMissing(**db, buckets); !s) {
      (void)(*db)->Close();
      return FailWrap("create bucket", s.error());
    }
  }
  return db;
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return !a.known || !b.known || (a.device == b.device && a.inode == b.inode);
}

}  // namespace

Result<std::unique_ptr<DataFile>> DataFile::Open(const std::string& path,
                                                 const DataFileOptions& options,
                                                 std::initializer_list<const char*> buckets) {
  std::vector<std::string> names(buckets.begin(), buckets.end());
  FileIdentity identity;
  auto db = OpenWithBuckets(path, options, names, &identity);
  if (!db) return std::unexpected(db.error());
  return std::unique_ptr<DataFile>(
      new DataFile(path, options, std::move(names), std::move(*db), identity));
}

DataFile::DataFile(std::string path, DataFileOptions options, std::vector<std::string> buckets,
                   std::unique_ptr<keeldb::DB> db, FileIdentity identity)
    : path_(std::move(path)),
      options_(std::move(options)),
      buckets_(std::move(buckets)),
      db_(std::move(db)),
      identity_(identity) {}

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
  FileIdentity identity;
  auto db = OpenDataFile(path_, options_, &identity);
  if (db && !SameFile(identity, identity_)) {
    // Not the file this process worked on: what it holds belongs elsewhere.
    (void)(*db)->Close();
    db = Failf("{} was replaced", path_);
  }
  if (!db) {
    // The failed handle stays (closed); the next write tries again.
    Logf("failed to reopen {}: {}", path_, db.error().Message());
    return std::unexpected(db.error());
  }
  if (db_->NoSync()) (*db)->SetNoSync(true);
  db_ = std::move(*db);
  return Ok();
}

Status DataFile::CheckStructure(std::stop_token stop, uint64_t resident_budget) {
  std::vector<Error> faults;
  auto check = [&faults, &stop, resident_budget](keeldb::Tx& tx) -> Status {
    faults = tx.CheckWithOptions(
        {keeldb::WithStop(stop), keeldb::WithResidentBudget(resident_budget)});
    if (!faults.empty() && faults.front().Is(keeldb::ErrCheckStopped)) {
      return Fail(keeldb::ErrCheckStopped);
    }
    return Ok();
  };
  // The check visits every page: read the file in one sweep first.
  Handle()->ReadAheadFile();
  Status s = View(check);
  if (s && !faults.empty()) {
    // A commit beside the read transaction can free pages that its snapshot
    // still reaches, or take pages that were free in it: look again while
    // no write runs.
    auto tx = Begin(true);
    if (!tx) {
      s = std::unexpected(tx.error());
    } else {
      s = check(**tx);
      (void)(*tx)->Rollback();
    }
  }
  ReleaseMappedPages();
  if (!s) return s;
  if (faults.empty()) return Ok();
  const Error& first = faults.front();
  return std::unexpected(Error::Wrap(
      fmt::format("structure check of {} failed ({} {})", path_, faults.size(),
                  faults.size() == 1 ? "fault" : "faults"),
      first.Is(keeldb::ErrCorrupted) ? first
                                     : Error::WithDetail(keeldb::ErrCorrupted, first.Message())));
}

Result<DataFileState> DataFile::State() const {
  DataFileState state;
  if (Status s = View([&state](keeldb::Tx& tx) -> Status {
        state.txid = tx.ID();
        return Ok();
      });
      !s) {
    return std::unexpected(s.error());
  }
  {
    std::lock_guard lock(mu_);
    state.identity = identity_;
  }
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) return Failf("{} was deleted or moved", path_);
  if (state.identity.known &&
      (st.st_dev != state.identity.device || st.st_ino != state.identity.inode)) {
    return Failf("{} was replaced", path_);
  }
  state.size = static_cast<uint64_t>(st.st_size);
  state.modified_ns = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  return state;
}

Status DataFile::CheckInPlace() const {
  FileIdentity opened;
  {
    std::lock_guard lock(mu_);
    opened = identity_;
  }
  if (!opened.known) return Ok();
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) return Failf("{} was deleted or moved", path_);
  if (st.st_dev != opened.device || st.st_ino != opened.inode) {
    return Failf("{} was replaced", path_);
  }
  return Ok();
}

Status DataFile::OpenLocked() {
  FileIdentity identity;
  auto db = OpenWithBuckets(path_, options_, buckets_, &identity);
  if (!db) return std::unexpected(db.error());
  if (db_ && db_->NoSync()) (*db)->SetNoSync(true);
  db_ = std::move(*db);
  identity_ = identity;
  return Ok();
}

Result<std::string> DataFile::SetAside() {
  std::lock_guard reopen(reopen_mu_);
  std::lock_guard lock(mu_);
  if (closed_) return Fail(keeldb::ErrDatabaseNotOpen);
  (void)db_->Close();
  auto aside = SetAsideDamagedFile(path_);
  Status opened = OpenLocked();
  if (!aside) {
    if (!opened) Logf("failed to open {} again: {}", path_, opened.error().Message());
    return aside;
  }
  if (!opened) {
    Logf("failed to open a new {}: {}", path_, opened.error().Message());
    return std::unexpected(opened.error());
  }
  return aside;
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
