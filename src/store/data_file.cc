#include "store/data_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "base/files.h"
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

const Error& ErrNotAFile = ErrNotRegularFile;
const Error ErrSpoiledValue = Error::Sentinel("stored value spoiled");

bool IsDamage(const Error& error) {
  for (const Error* kind : {&keeldb::ErrCorrupted, &keeldb::ErrInvalid, &keeldb::ErrChecksum,
                            &keeldb::ErrVersionMismatch, &keeldb::ErrFileSizeTooSmall, &ErrNotAFile,
                            &ErrSpoiledValue}) {
    if (error.Is(*kind)) return true;
  }
  return false;
}

std::string DamagedFileName(const std::string& path) { return AsideFileName(path, "damaged"); }

std::string AsideFileName(const std::string& path, std::string_view kind) {
  const Time::Civil now = Time::Now().ToCivil();
  const std::string stem = fmt::format("{}.{}-{:04}{:02}{:02}-{:02}{:02}{:02}", path, kind, now.year,
                                       now.month, now.day, now.hour, now.minute, now.second);
  std::string aside = stem;
  struct stat st {};
  for (int n = 2; ::lstat(aside.c_str(), &st) == 0; ++n) aside = fmt::format("{}-{}", stem, n);
  return aside;
}

Result<std::string> DataFileLinkEnd(const std::string& path) {
  std::string at = path;
  for (int links = 0;; ++links) {
    struct stat st {};
    // Nothing there (or a path that cannot be looked at: the open tells
    // why), or a file that is no link: the end.
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    if (links == kMostDataFileLinks) return Failf("{} is a loop of symbolic links", path);
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
    if (n < 0) return Failf("failed to read the symbolic link {}: {}", at, strerror(errno));
    if (static_cast<size_t>(n) >= target.size()) return Failf("{} changed while it was read", at);
    target.resize(static_cast<size_t>(n));
    if (target.empty()) return Failf("{} is a symbolic link that leads nowhere", path);
    if (target.front() != '/') {
      const size_t slash = at.find_last_of('/');
      if (slash != std::string::npos) target = at.substr(0, slash + 1) + target;
    }
    at = std::move(target);
  }
}

Result<std::string> FollowDataFileLink(const std::string& path) {
  auto end = DataFileLinkEnd(path);
  if (!end || *end == path) return end;
  if (struct stat st{}; ::lstat(end->c_str(), &st) != 0 && errno == ENOENT) {
    return Failf(
        "{} leads to {}, where no file is: connect the disk that holds it, or put the file back "
        "there",
        path, *end);
  }
  return end;
}

int FileNames::Link(const std::string& from, const std::string& to) const {
  return link ? link(from.c_str(), to.c_str()) : ::link(from.c_str(), to.c_str());
}

int FileNames::Rename(const std::string& from, const std::string& to) const {
  return rename ? rename(from.c_str(), to.c_str()) : ::rename(from.c_str(), to.c_str());
}

namespace {

// Whether `file` lies in the folder of `path` (or a folder inside it), both
// taken as they are once every link is followed.
bool InFolderOf(const std::string& path, const std::string& file) {
  const size_t slash = path.find_last_of('/');
  const std::string folder =
      slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  char* folder_real = ::realpath(folder.c_str(), nullptr);
  char* file_real = ::realpath(file.c_str(), nullptr);
  bool in = false;
  if (folder_real != nullptr && file_real != nullptr) {
    std::string inside(folder_real);
    if (!inside.ends_with('/')) inside.push_back('/');
    in = std::string_view(file_real).starts_with(inside);
  }
  std::free(folder_real);
  std::free(file_real);
  return in;
}

// Whether the regular file at `file` starts as a page-store file does: a
// meta page's magic number where page 0 or page 1 (of some page size)
// holds it. A damaged data file mostly still does; a file of anything else
// does not.
bool ReadsAsDataFile(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  // The page header (16 bytes) comes before a meta record's magic.
  constexpr uint32_t kMetaMagic = 0xED0CDAED;
  auto magic_at = [&](uint64_t offset) {
    unsigned char b[4] = {};
    if (::pread(fd, b, sizeof b, static_cast<off_t>(offset + 16)) != 4) return false;
    const uint32_t m =
        b[0] | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
    return m == kMetaMagic;
  };
  bool reads = magic_at(0);
  for (uint64_t page = 512; !reads && page <= (uint64_t{1} << 16); page <<= 1)
    reads = magic_at(page);
  ::close(fd);
  return reads;
}

}  // namespace

Result<std::string> SetAsideDamagedFile(const std::string& path) {
  auto target = FollowDataFileLink(path);
  if (!target) {
    return FailWrap(fmt::format("failed to set the damaged {} aside", path), target.error());
  }
  // A link that leads out of the data folder to something that is no data
  // file (a file of the user's, linked by mistake) leads to nothing of this
  // program's: the link itself is set aside, and what it led to is neither
  // renamed nor written.
  if (*target != path && !InFolderOf(path, *target) && !ReadsAsDataFile(*target)) {
    const std::string aside = DamagedFileName(path);
    if (::rename(path.c_str(), aside.c_str()) != 0) {
      return Failf("failed to set the damaged {} aside: {}", path, strerror(errno));
    }
    Logf("{} leads to {}, outside its folder and no data file: the link is kept as {}", path,
         *target, aside);
    return aside;
  }
  const std::string aside = DamagedFileName(*target);
  if (::rename(target->c_str(), aside.c_str()) != 0) {
    return Failf("failed to set the damaged {} aside: {}", path, strerror(errno));
  }
  if (*target != path) {
    // The link leads to a file again: the new one starts there, on the
    // disk the user chose for it.
    auto made =
        OpenRegularFileAt(AT_FDCWD, *target, O_WRONLY | O_CREAT | O_EXCL, kDataFileMode, *target);
    if (made) {
      ::close(*made);
    } else {
      Logf("failed to make a new {}: {}", *target, made.error().Message());
    }
  }
  return aside;
}

void RemoveStaleAsideLink(const std::string& path) {
  struct stat current {};
  if (::lstat(path.c_str(), &current) != 0 || !S_ISREG(current.st_mode) || current.st_nlink < 2) {
    return;
  }
  const std::string slash_dir = path.substr(0, path.find_last_of('/') + 1);
  const std::string dir = slash_dir.empty() ? std::string(".") : slash_dir;
  const std::string prefix = path.substr(slash_dir.size()) + ".damaged-";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix)) continue;
    const std::string other = slash_dir + std::string(name);
    struct stat st {};
    if (::lstat(other.c_str(), &st) != 0 || st.st_dev != current.st_dev ||
        st.st_ino != current.st_ino) {
      continue;
    }
    if (::unlink(other.c_str()) == 0) {
      Logf("removed {}: a second name of {} left by a replacement that did not finish", other,
           path);
    }
  }
  ::closedir(d);
}

Result<std::unique_ptr<keeldb::DB>> OpenDataFile(const std::string& path,
                                                 const DataFileOptions& options,
                                                 FileIdentity* identity) {
  // The file a link at the path leads to is opened in its place.
  auto target = FollowDataFileLink(path);
  if (!target) return FailWrap(fmt::format("failed to open {}", path), target.error());
  // Anything else than a regular file is refused without being opened (a
  // pipe or a device would be waited on).
  if (struct stat st{}; ::lstat(target->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return FailWrap(fmt::format("failed to open {}", path), NotRegularFileError("it", st.st_mode));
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
  open.HoldWritesOnMetaFault = true;
  if (options.on_meta_damage) {
    open.OnMetaDamage = [tell = options.on_meta_damage, path](const keeldb::MetaPageDamage& d) {
      tell(path, d);
    };
  }
  auto db = keeldb::Open(*target, kDataFileMode, open);
  if (db && !options.keep_meta_fault) {
    if (std::optional<keeldb::MetaPageFault> fault = (*db)->MetaFault()) {
      // All such a file holds is kept elsewhere: it is made again rather
      // than opened at a commit older than its newest.
      (void)(*db)->Close();
      return FailWrap(fmt::format("failed to open {}", path),
                      Error::Joined(fmt::format("the meta page of its newest commit does not read: "
                                                "{}",
                                                fault->cause.Message()),
                                    {keeldb::ErrMetaFault, fault->cause}));
    }
  }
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
      return FailWrap(fmt::format("create bucket in {}", path), s.error());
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

std::unique_ptr<DataFile> DataFile::Unopened(const std::string& path,
                                             const DataFileOptions& options,
                                             std::initializer_list<const char*> buckets,
                                             const Error& cause) {
  std::unique_ptr<DataFile> file(
      new DataFile(path, options, std::vector<std::string>(buckets.begin(), buckets.end()), nullptr,
                   FileIdentity{}));
  file->open_error_ = cause;
  return file;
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

Result<std::shared_ptr<keeldb::DB>> DataFile::OpenHandle() const {
  std::lock_guard lock(mu_);
  if (db_) return db_;
  if (closed_ || !open_error_) return Fail(keeldb::ErrDatabaseNotOpen);
  return Fail(*open_error_);
}

bool DataFile::IsOpen() const {
  std::lock_guard lock(mu_);
  return db_ != nullptr && !closed_;
}

Status DataFile::ReopenIfFailed() {
  std::lock_guard reopen(reopen_mu_);
  {
    std::lock_guard lock(mu_);
    if (closed_ || !db_ || !db_->Failed()) return Ok();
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
    faults =
        tx.CheckWithOptions({keeldb::WithStop(stop), keeldb::WithResidentBudget(resident_budget)});
    if (!faults.empty() && faults.front().Is(keeldb::ErrCheckStopped)) {
      return Fail(keeldb::ErrCheckStopped);
    }
    return Ok();
  };
  // The check visits every page: read the file in one sweep first.
  if (auto db = Handle()) db->ReadAheadFile();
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
    return Fail(Error::Joined(fmt::format("{} was replaced", path_), {keeldb::ErrFileReplaced}));
  }
  return Ok();
}

namespace {

// The data files whose transactions (View, Update) this thread runs, the
// innermost last.
thread_local std::vector<const DataFile*> tInside;

struct InsideFile {
  explicit InsideFile(const DataFile* file) { tInside.push_back(file); }
  ~InsideFile() { tInside.pop_back(); }
};

}  // namespace

bool DataFile::InsideOnThisThread() const {
  return std::find(tInside.begin(), tInside.end(), this) != tInside.end();
}

Status DataFile::FollowReplacedFile() {
  std::shared_ptr<keeldb::DB> old;
  FileIdentity opened;
  {
    std::lock_guard lock(mu_);
    if (closed_ || !db_) return Ok();
    old = db_;
    opened = identity_;
  }
  std::optional<keeldb::FileReplacement> pages = old->Replaced();
  if (!pages) {
    // Another regular file at the path, in the folder the program opened.
    struct stat st {};
    if (!opened.known || ::stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Ok();
    if (st.st_dev == opened.device && st.st_ino == opened.inode) return Ok();
    if (options_.folder_check) {
      if (Status same = options_.folder_check(); !same) return Ok();
    }
  }
  if (InsideOnThisThread()) {
    return Fail(Error::Joined(
        fmt::format("{}: {} is in use by this thread", keeldb::ErrFileReplaced.Message(), path_),
        {keeldb::ErrFileReplaced}));
  }
  FileReplaced what;
  {
    std::lock_guard reopen(reopen_mu_);
    {
      std::lock_guard lock(mu_);
      // Followed by another thread meanwhile.
      if (closed_ || db_ != old) return Ok();
    }
    // Without mu_: the running write may need it to end.
    if (Status s = old->LetGo(); !s) return s;
    // Another file moved over the path: the one held may be reached by
    // nothing but this handle now.
    if (!pages && options_.keep_replaced) {
      const std::string aside = AsideFileName(FollowDataFileLink(path_).value_or(path_), "replaced");
      auto kept = old->CopyOutIfUnnamed(aside);
      if (!kept) {
        Logf("{} was replaced while Tarnwick ran, and the file it held could not be kept: {}",
             path_, kept.error().Message());
      } else if (*kept) {
        what.kept_as = aside;
      }
    }
    std::lock_guard lock(mu_);
    what.path = path_;
    what.committed_txid = pages ? pages->committed_txid : old->CommittedTxid();
    what.moved_over = !pages;
    // The old handle closes once its last read ends (it holds no lock of
    // the file any more).
    if (Status s = OpenLocked(); !s) {
      Logf("{} was replaced while Tarnwick ran, and the file now at its path does not open: {}",
           path_, s.error().Message());
      // What was moved over is no data file, and the file the program held
      // was kept: that one goes back in its place, the other beside it.
      if (what.kept_as.empty() || !IsDamage(s.error())) return s;
      auto aside = SetAsideDamagedFile(path_);
      const std::string target = FollowDataFileLink(path_).value_or(path_);
      if (!aside || ::rename(what.kept_as.c_str(), target.c_str()) != 0) {
        Logf("failed to put {} back in the place of {}", what.kept_as, path_);
        return s;
      }
      if (Status again = OpenLocked(); !again) return again;
      Logf("{}: what was moved over it is kept as {}; the file Tarnwick held is back in its place",
           path_, *aside);
      what.kept_as.clear();
      what.set_aside = *aside;
    }
    what.file_txid = db_->CommittedTxid();
    what.older = what.file_txid < what.committed_txid;
  }
  old.reset();
  Logf("{} was {} while Tarnwick ran (commit {}; Tarnwick had made commit {}): it is opened again",
       path_,
       what.moved_over
           ? "replaced by another file"
           : (what.older ? "put back from an older copy" : "written over by another file"),
       what.file_txid, what.committed_txid);
  if (on_replaced_) on_replaced_(what);
  return Ok();
}

Status DataFile::LookForReplacedFile() {
  if (auto db = Handle()) (void)db->CheckMetaPages();
  return FollowReplacedFile();
}

Status DataFile::RunFollowing(
    const std::function<Status(keeldb::Tx&)>& fn,
    const std::function<Status(keeldb::DB&, const std::function<Status(keeldb::Tx&)>&)>& run) {
  for (int attempt = 0;; ++attempt) {
    auto db = OpenHandle();
    if (!db) return std::unexpected(db.error());
    bool ran = false;
    Status s = run(**db, [&](keeldb::Tx& tx) -> Status {
      ran = true;
      InsideFile inside(this);
      return fn(tx);
    });
    if (s || !s.error().Is(keeldb::ErrFileReplaced) || InsideOnThisThread()) return s;
    db->reset();
    if (Status followed = FollowReplacedFile(); !followed) return s;
    // What fn did before the file was found replaced is the caller's to
    // judge: only a transaction that never began runs again.
    if (ran || attempt > 0) return s;
  }
}

Status DataFile::OpenLocked() {
  FileIdentity identity;
  const bool no_sync = db_ && db_->NoSync();
  auto db = OpenWithBuckets(path_, options_, buckets_, &identity);
  if (!db) {
    db_.reset();
    open_error_ = db.error();
    return std::unexpected(db.error());
  }
  if (no_sync) (*db)->SetNoSync(true);
  db_ = std::move(*db);
  open_error_.reset();
  identity_ = identity;
  return Ok();
}

Result<std::string> DataFile::ReplaceWith(const std::string& fresh) {
  std::lock_guard reopen(reopen_mu_);
  std::lock_guard lock(mu_);
  if (closed_) return Fail(keeldb::ErrDatabaseNotOpen);
  if (db_) (void)db_->Close();
  auto open_again = [&] {
    Status reopened = OpenLocked();
    if (!reopened) Logf("failed to open {} again: {}", path_, reopened.error().Message());
  };
  // A link at the path stays: the file it leads to is replaced, on its own
  // disk.
  auto found = FollowDataFileLink(path_);
  if (!found) {
    open_again();
    return FailWrap(fmt::format("failed to put {} in place of {}", fresh, path_), found.error());
  }
  const std::string& target = *found;
  const FileNames& names = options_.names;
  // The old file gets its second name first: at every moment one of the two
  // files is in place.
  std::string aside;
  if (struct stat st{}; ::lstat(target.c_str(), &st) == 0) {
    aside = DamagedFileName(target);
    if (names.Link(target, aside) != 0) {
      // A file system without links: the old file moves, and for a moment
      // nothing is in place (the next start finds the fresh file, whole,
      // beside it and puts it there).
      const int err = errno;
      if (names.Rename(target, aside) != 0) {
        open_again();
        return Failf("failed to keep the damaged {} as {}: {}", path_, aside, strerror(err));
      }
    }
  }
  if (names.Rename(fresh, target) != 0) {
    const int err = errno;
    if (!aside.empty()) {
      struct stat st {};
      if (::lstat(target.c_str(), &st) == 0) {
        (void)::unlink(aside.c_str());
      } else {
        (void)names.Rename(aside, target);
      }
    }
    open_again();
    return Failf("failed to put {} in place of {}: {}", fresh, path_, strerror(err));
  }
  if (Status s = keeldb::SyncDirectoryOf(target); !s) {
    Logf("failed to flush the folder of {}: {}", target, s.error().Message());
  }
  if (Status opened = OpenLocked(); !opened) {
    Logf("failed to open the new {}: {}", path_, opened.error().Message());
    return std::unexpected(opened.error());
  }
  return aside;
}

std::optional<keeldb::MetaPageFault> DataFile::MetaFault() const {
  auto db = Handle();
  return db ? db->MetaFault() : std::nullopt;
}

Status DataFile::ScanUnusedPages(const std::function<Status(const keeldb::ScannedRecord&)>& fn) {
  auto db = OpenHandle();
  if (!db) return std::unexpected(db.error());
  return (*db)->ScanUnusedPages(fn);
}

Status DataFile::UpdateResolvingMetaFault(const std::function<Status(keeldb::Tx&)>& fn) {
  if (Status s = ReopenIfFailed(); !s) return s;
  auto db = OpenHandle();
  if (!db) return std::unexpected(db.error());
  return (*db)->UpdateResolvingMetaFault(fn);
}

Result<keeldb::PageWalkSlice> DataFile::CheckPages(const keeldb::PageWalkPosition& from,
                                                   const std::function<bool()>& more) {
  auto db = OpenHandle();
  if (!db) return std::unexpected(db.error());
  (void)(*db)->CheckMetaPages();
  const auto until = std::chrono::steady_clock::now() + kScrubSliceTime;
  uint64_t leaves = 0;
  Result<keeldb::PageWalkSlice> slice = Fail("no read transaction");
  db->reset();
  Status s = View([&](keeldb::Tx& tx) -> Status {
    tx.ReleaseMappedPagesOver(kScrubResidentBudget);
    slice = tx.CheckPagesFrom(from, [&] {
      if ((++leaves & 63) == 0) tx.ReleaseMappedPagesOver(kScrubResidentBudget);
      return more() && std::chrono::steady_clock::now() < until;
    });
    return Ok();
  });
  if (!s) return std::unexpected(s.error());
  return slice;
}

Result<RecordPosition> DataFile::WalkRecords(const RecordPosition& from,
                                             const std::vector<std::string>& buckets,
                                             const RecordFn& fn,
                                             const std::function<bool()>& more) {
  auto db = OpenHandle();
  if (!db) return std::unexpected(db.error());
  const auto until = std::chrono::steady_clock::now() + kScrubSliceTime;
  RecordPosition next = from;
  if (next.done) return next;
  // The first bucket of `buckets` at or after the position's.
  size_t at = 0;
  if (!next.bucket.empty() && !buckets.empty()) {
    auto it = std::find(buckets.begin(), buckets.end(), next.bucket);
    if (it == buckets.end()) {
      next.key.clear();  // a bucket this build no longer walks: from the start
    } else {
      at = static_cast<size_t>(it - buckets.begin());
    }
  }
  db->reset();
  Status s = View([&](keeldb::Tx& tx) -> Status {
    // No buckets named: every top-level one, in name order.
    std::vector<std::string> all;
    if (buckets.empty()) {
      keeldb::Cursor c = tx.Cursor();
      for (keeldb::KeyValue kv = c.First(); kv; kv = c.Next()) all.emplace_back(kv.key);
      at = 0;
      if (!next.bucket.empty()) {
        at = static_cast<size_t>(std::lower_bound(all.begin(), all.end(), next.bucket) -
                                 all.begin());
        if (at < all.size() && all[at] != next.bucket) next.key.clear();
      }
    }
    const std::vector<std::string>& names = buckets.empty() ? all : buckets;
    // What the slices before left resident goes first.
    tx.ReleaseMappedPagesOver(kScrubResidentBudget);
    uint64_t read = 0;
    uint64_t records = 0;
    for (; at < names.size(); ++at) {
      const std::string& name = names[at];
      if (name != next.bucket) {
        next.bucket = name;
        next.key.clear();
      }
      keeldb::Bucket* bucket = tx.Bucket(name);
      if (bucket == nullptr) continue;
      keeldb::Cursor c = bucket->Cursor();
      for (keeldb::KeyValue kv = next.key.empty() ? c.First() : c.Seek(next.key); kv;
           kv = c.Next()) {
        if (!more() || std::chrono::steady_clock::now() >= until) {
          next.key.assign(kv.key);
          return tx.Err() ? Fail(*tx.Err()) : Ok();
        }
        // fn may read more than the record (a twin elsewhere in the file):
        // the pages read leave resident memory every few records, not only
        // by the bytes walked.
        read += kv.key.size() + kv.value.size();
        if (read >= (size_t{8} << 20) || (++records & 1023) == 0) {
          tx.ReleaseMappedPagesOver(kScrubResidentBudget);
          read = 0;
        }
        if (kv.bucket) continue;
        if (Status r = fn(tx, name, kv.key, kv.value); !r) return r;
      }
      if (tx.Err()) return Fail(*tx.Err());
    }
    next.bucket.clear();
    next.key.clear();
    next.done = true;
    return Ok();
  });
  if (!s) return std::unexpected(s.error());
  return next;
}

Result<std::string> DataFile::SetAside() {
  std::lock_guard reopen(reopen_mu_);
  std::lock_guard lock(mu_);
  if (closed_) return Fail(keeldb::ErrDatabaseNotOpen);
  if (db_) (void)db_->Close();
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
  // Following a replaced file changes which file is open, not what this
  // object stands for.
  return const_cast<DataFile*>(this)->RunFollowing(
      fn, [](keeldb::DB& db, const std::function<Status(keeldb::Tx&)>& f) { return db.View(f); });
}

Status DataFile::Update(const std::function<Status(keeldb::Tx&)>& fn) {
  if (Status s = ReopenIfFailed(); !s) return s;
  return RunFollowing(
      fn, [](keeldb::DB& db, const std::function<Status(keeldb::Tx&)>& f) { return db.Update(f); });
}

Result<std::unique_ptr<keeldb::Tx>> DataFile::Begin(bool writable) {
  if (writable) {
    if (Status s = ReopenIfFailed(); !s) return std::unexpected(s.error());
  }
  if (auto db = Handle(); db && db->Replaced() && !InsideOnThisThread()) {
    if (Status s = FollowReplacedFile(); !s) return std::unexpected(s.error());
  }
  auto db = OpenHandle();
  if (!db) return std::unexpected(db.error());
  return (*db)->Begin(writable);
}

Status DataFile::Sync() {
  auto db = OpenHandle();
  if (!db) return std::unexpected(db.error());
  return (*db)->Sync();
}

void DataFile::SetNoSync(bool on) {
  if (auto db = Handle()) db->SetNoSync(on);
}

bool DataFile::NoSync() const {
  auto db = Handle();
  return db && db->NoSync();
}

void DataFile::ReleaseMappedPages() {
  if (auto db = Handle()) db->ReleaseMappedPages();
}

Status DataFile::Close() {
  std::shared_ptr<keeldb::DB> db;
  {
    std::lock_guard lock(mu_);
    if (closed_) return Ok();
    closed_ = true;
    db = db_;
  }
  return db ? db->Close() : Ok();
}

}  // namespace tarnwick::store
