// Opening the page-store files of the data directory, shared by the event
// store, the command log and the key-value databases.
//
// Every data file is created with mode 0600 (readable by its owner only) and
// opened with a lock time-out of one second: a second process that opens the
// same file gets an error naming the file instead of waiting forever.
//
// A data file can be damaged in four ways that the stores tell apart from
// a file in use or out of reach (IsDamage): it does not open as a page-store
// file, its path names something that is no regular file (a folder, a
// named pipe, a device: never opened, so never waited on), its
// pages fail the page store's structure check (DataFile::CheckStructure, or
// a read that meets a page that does not fit), or a stored value no longer
// opens (ErrSpoiledValue).
// A file that holds only what can be made again (the views, the command log,
// the sync settings) is then set aside under a name of its own
// (SetAsideDamagedFile) for whoever wants to look at it, and a new one is
// started in its place.
//
// While the program runs, the data folder may be deleted, moved or swapped
// for another: the open files then no longer are the files at their paths,
// and what is written to them is lost or lands in the wrong place.
// DataFile::CheckInPlace compares the open file with the one at its path.
//
// A data file's path may be a symbolic link (the file kept on another
// disk): the file it leads to is opened, set aside and replaced where it
// is, on its own disk, and the link stays (FollowDataFileLink). A link that
// leads nowhere is an error, never a new file: the disk it leads to may
// just not be there yet.
#ifndef TARNWICK_STORE_DATA_FILE_H_
#define TARNWICK_STORE_DATA_FILE_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "keeldb/keeldb.h"

namespace tarnwick::store {

// File mode of every data file.
inline constexpr mode_t kDataFileMode = 0600;

// How long opening waits for another holder of the file to let go.
inline constexpr Duration kDataFileLockTimeout = kSecond;

// The shortest path naming the same file as `path`, by lexical processing
// only: repeated slashes, "." elements and ".." after a name are removed; an
// empty result is ".". ("a//b/./c/../d" -> "a/b/d", "" -> ".", "/.." -> "/")
std::string CleanPath(std::string_view path);

// `directory` and `name` joined with "/" and cleaned (an empty directory
// gives `name`).
std::string JoinPath(std::string_view directory, std::string_view name);

// "not a regular file": the path of a data file names a folder or another
// kind of file (the same error as tarnwick::ErrNotRegularFile).
extern const Error& ErrNotAFile;

// "stored value spoiled": a stored value does not open under the file's key
// or does not read as what it holds, though the pages around it are sound.
extern const Error ErrSpoiledValue;

// Whether a page-store error says that the file is damaged (its pages or
// meta do not fit together, it is cut short, it is no page-store file, its
// path names no regular file, or a value is spoiled), rather than in use or
// out of reach.
bool IsDamage(const Error& error);

// How many symbolic links FollowDataFileLink goes through at most.
inline constexpr int kMostDataFileLinks = 8;

// The file that the data file's `path` stands for: `path` itself, or,
// where a symbolic link is at `path`, the path it leads to (through further
// links; a relative link from the link's folder). Nothing at `path`:
// `path` (the file is made there). Fails with "<path> leads to <target>,
// where no file is: connect the disk that holds it, or put the file back
// there" for a link that leads nowhere, and with "<path> is a loop of
// symbolic links" past kMostDataFileLinks.
Result<std::string> FollowDataFileLink(const std::string& path);

// Where the symbolic links at `path` end, whether or not a file is there:
// FollowDataFileLink without its check of the end.
Result<std::string> DataFileLinkEnd(const std::string& path);

// Renames the damaged file (or whatever else) at `path` to
// "<path>.damaged-<date>-<time>" in local time, e.g.
// "models.db.damaged-20250303-081500" ("-2", "-3", ... appended when that
// name is taken), and returns the new path. Where `path` is a symbolic link
// (FollowDataFileLink), the file it leads to is renamed beside itself and
// an empty file takes its place there, so that the link leads to the new
// file; but a link that leads out of the folder of `path` to a file that
// does not start as a data file is itself renamed, and nothing outside the
// folder is touched. Fails with "failed to set the damaged <path> aside: <cause>" and
// changes nothing when the rename does.
Result<std::string> SetAsideDamagedFile(const std::string& path);

// The name SetAsideDamagedFile would give the file at `path` now.
std::string DamagedFileName(const std::string& path);
// "<path>.<kind>-<date>-<time>" in local time ("-2", "-3", ... appended
// when that name is taken): the name of a file kept beside `path`.
std::string AsideFileName(const std::string& path, std::string_view kind);

// Removes a link named like a set-aside copy of the file `path` (no
// symbolic link: the file itself) ("<path>.damaged-...") that is the very
// file at `path`: left by a DataFile::ReplaceWith stopped between its link
// and its rename. Logged.
void RemoveStaleAsideLink(const std::string& path);

// How one file takes another's name: link(2) and rename(2), each returning
// 0 or -1 with errno set. Empty members use the platform's. Tests pass ones
// that fail as a file system without hard links does (EPERM), or that stop
// the process at a chosen rename.
struct FileNames {
  std::function<int(const char* from, const char* to)> link{};
  std::function<int(const char* from, const char* to)> rename{};

  int Link(const std::string& from, const std::string& to) const;
  int Rename(const std::string& from, const std::string& to) const;
};

// Which file an open data file is: its device and inode numbers, as the
// file was opened.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;
};

// The address space each data file is mapped into, whatever its size: a
// file that grows within it is never mapped anew, so a long read (a scrub,
// the index build) never holds up a commit that grows the file.
inline constexpr int64_t kDataFileMapSize = int64_t{8} << 30;

// How much of the files a scrub lets the process hold resident before it
// drops the pages it read: less than the page store's own budget, since a
// scrub runs beside everything else and is in no hurry.
inline constexpr uint64_t kScrubResidentBudget = uint64_t{96} << 20;
// The same for a read of a whole bucket of a view database (a tab's records,
// read ahead while the index is built or a scrub runs): the values are
// copied out as they are read, so the pages read are not needed again.
inline constexpr uint64_t kBucketReadResidentBudget = uint64_t{96} << 20;

// The longest a scrub holds one read transaction (DataFile::CheckPages,
// DataFile::WalkRecords): a set-aside, a close, a remap or a commit never
// waits longer for it, and the pages that commits free meanwhile are not
// kept from reuse for longer.
inline constexpr Duration kScrubSliceTime = std::chrono::milliseconds(20);

// Where a walk over the records of a file's buckets stands: the bucket and
// the first key in it not yet read ("" from its start); `done` once every
// record was read. A position is only a bucket name and a key, so it stays
// good while the file changes, also from one run of the program to the next.
struct RecordPosition {
  std::string bucket;
  std::string key;
  bool done = false;
};

// How the file at a data file's path came to be another than the one the
// program opened and wrote (DataFile::FollowReplacedFile): written over in
// place by an older copy (a backup or a sync tool that restores a file), or
// another file moved to the path.
struct FileReplaced {
  std::string path;
  // The commit the program had made to the file it held, and the newest
  // commit of the file now at the path.
  uint64_t committed_txid = 0;
  uint64_t file_txid = 0;
  // The file now at the path holds no commit as new as the program's.
  bool older = false;
  // Another file was put at the path (rather than the file written over).
  bool moved_over = false;
  // Where the file the program held is kept, when only its open handle
  // still reached it (DataFileOptions::keep_replaced); "" otherwise.
  std::string kept_as;
  // What was moved over the path did not open as a data file: it was set
  // aside under this name, and the file the program held (kept_as) put back
  // in its place; "" otherwise.
  std::string set_aside;
};

// How a data file is opened.
struct DataFileOptions {
  // Commits are not flushed to stable storage.
  bool no_sync = false;
  // How the page store reaches the disk; empty uses the platform. Tests
  // pass one that fails writes (a full disk) or stops the process at a
  // chosen write.
  keeldb::FileOpener opener{};
  // When one meta page of the file does not read while the other does, the
  // file opens at the other one's commit, which may be the older one
  // (keeldb::MetaPageFault). A file that holds only what is kept elsewhere
  // then does not open (a damage, IsDamage: it is made again). With this
  // set (events.db), it opens, and writes wait (keeldb::ErrMetaFault) until
  // the owner looked for what the lost commit wrote
  // (ScanUnusedPages, UpdateResolvingMetaFault).
  bool keep_meta_fault = false;
  // How a fresh file takes the file's place (DataFile::ReplaceWith, a
  // heal).
  FileNames names{};
  // When another file is moved over the path while the file is open, the
  // file the program held, which no name reaches any more, is written aside
  // as "<path>.replaced-<date>-<time>" before it is let go
  // (FileReplaced::kept_as), so that what it held is in a file still.
  bool keep_replaced = false;
  // Told with the file's path when a meta page of the open file no longer
  // holds what the handle wrote or read there (keeldb::MetaPageDamage): the
  // handle goes on from its own commit and writes the page back with its
  // next commit. Any thread; see keeldb::OpenOptions::OnMetaDamage.
  std::function<void(const std::string& path, const keeldb::MetaPageDamage& damage)>
      on_meta_damage{};
  // Ok while the data folder at the path is still the folder the program
  // opened (one stat). Another file at a data file's path is followed only
  // then (DataFile::FollowReplacedFile): a folder moved or swapped for
  // another is no file put back. Empty: the folder is taken to be the same.
  std::function<Status()> folder_check{};
};

// Opens or creates the page-store file at `path`, or the one a symbolic
// link there leads to (FollowDataFileLink). Errors name the file:
//   "failed to open events.db: file is in use by another process: timeout"
// (still Is(keeldb::ErrTimeout)), "failed to open <path>: it is a folder,
// not a regular file" (Is(ErrNotAFile); a named pipe, a device or a socket
// alike, none of them opened) when the path names no regular file, or
// "failed to open <path>: <cause>". When `identity` is given, it is set to
// the identity of the file opened.
Result<std::unique_ptr<keeldb::DB>> OpenDataFile(const std::string& path,
                                                 const DataFileOptions& options = {},
                                                 FileIdentity* identity = nullptr);

// A data file that a store keeps open for the whole run.
//
// The page store refuses every write on a handle after a write or a flush
// of a commit failed (a full disk), until the file is opened again. So
// before each write transaction (Update, Begin(true)) a failed handle is
// closed and the file opened again, once per write: the first write after
// space came back goes through without a restart, and one that fails again
// reports its own cause. Reads go on through the failed handle until then
// and see the last commit.
//
// Every operation may be called from any thread. A thread must not start a
// write while it holds a transaction of the same file (the reopen waits for
// every transaction of the failed handle to end).
class DataFile {
 public:
  // Opens the file (OpenDataFile) and creates the named top-level buckets
  // that do not exist yet, in one write transaction (when all exist nothing
  // is written). Should that fail, the file is closed again and the error is
  // "create bucket in <path>: <cause>".
  static Result<std::unique_ptr<DataFile>> Open(const std::string& path,
                                                const DataFileOptions& options = {},
                                                std::initializer_list<const char*> buckets = {});
  // The data file at `path` that did not open (`cause`): every operation
  // fails with `cause` until ReplaceWith puts a sound file in its place.
  static std::unique_ptr<DataFile> Unopened(const std::string& path, const DataFileOptions& options,
                                            std::initializer_list<const char*> buckets,
                                            const Error& cause);

  ~DataFile();
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // keeldb::DB's operations on the open handle.
  Status View(const std::function<Status(keeldb::Tx&)>& fn) const;
  Status Update(const std::function<Status(keeldb::Tx&)>& fn);
  Result<std::unique_ptr<keeldb::Tx>> Begin(bool writable);
  Status Sync();
  void SetNoSync(bool on);
  bool NoSync() const;
  // keeldb::DB::ReleaseMappedPages on the open handle.
  void ReleaseMappedPages();

  // The page store's structure check (keeldb::Tx::Check) of the whole file,
  // on the calling thread; afterwards the pages it mapped are released. The
  // check runs in a read transaction, so writes go on meanwhile; a commit
  // that ends during it can make it see pages as freed or taken after its
  // snapshot, so faults found are checked again in a write transaction,
  // which nothing else changes meanwhile (writes wait for that second run).
  // Damage found: "structure check of <path> failed (<n> faults): <first
  // fault>", which Is(keeldb::ErrCorrupted); a failure to read the file at
  // all is returned as it is. A stop request ends it early with
  // keeldb::ErrCheckStopped. The pages it reads are dropped from resident
  // memory as it goes once the process holds more than `resident_budget`
  // of files resident.
  Status CheckStructure(std::stop_token stop = {},
                        uint64_t resident_budget = keeldb::kResidentFileBudget);

  // Whether the file at Path() is still the file opened: refused with
  // "<path> was deleted or moved" (nothing at the path) or "<path> was
  // replaced" (another file there, which Is(keeldb::ErrFileReplaced)).
  // Always ok when the identity of the open file is unknown (an opener
  // without a file descriptor). One stat.
  Status CheckInPlace() const;

  // A file put back or replaced under the program. When the open handle
  // found the file written over by another (keeldb::FileReplacement), or
  // another regular file stands at the path while the data folder is the
  // one opened (DataFileOptions::folder_check), the handle lets the file go
  // (keeldb::DB::LetGo: its running write ends first, its reads end on
  // their own) and the file at the path is opened in its place; then the
  // observer (OnReplaced) is told, on this thread, and may write to the
  // file to put back what it lacks. Ok when there is nothing to follow or
  // it was followed; refused (Is(keeldb::ErrFileReplaced)) while this thread
  // runs a transaction of the file, and the error of the open when the file
  // at the path does not open. View and Update follow on their own when a
  // transaction of theirs meets keeldb::ErrFileReplaced, and run again when
  // theirs had not begun.
  Status FollowReplacedFile();
  // FollowReplacedFile after a look at the meta pages (keeldb::DB::
  // CheckMetaPages), which finds a file written over in place even when no
  // transaction has begun since: for an owner about to close the file.
  Status LookForReplacedFile();
  // The observer of files followed (null: none); set it before operations
  // start. It must not start a transaction of this file from inside one.
  void OnReplaced(std::function<void(const FileReplaced& what)> observer) {
    on_replaced_ = std::move(observer);
  }

  // Closes the file, sets it aside (SetAsideDamagedFile), opens a new one at
  // Path() with the buckets of Open, and returns where the old file went.
  // Operations that start meanwhile wait for the new file; Close waits for
  // those still running on the old one. Should the rename fail, the old
  // file is opened again and the error returned; should the new file not
  // open, that error is returned and later operations fail until a reopen.
  // A thread must not call it while it holds a transaction of this file.
  Result<std::string> SetAside();
  // Puts the page-store file at `fresh` (written whole and flushed, in the
  // folder of the file that Path() stands for: FollowDataFileLink) in the
  // place of that file, and keeps the old one under the name that
  // SetAsideDamagedFile gives it: the old file is first linked under that
  // name, then `fresh` is renamed over it and the folder flushed, so a
  // process stopped at any moment leaves there either the old file or the
  // fresh one (a link left without the rename names the file still in
  // place: RemoveStaleAsideLink). On a file system without hard links the
  // old file is renamed instead, and for a moment neither is there: a
  // `fresh` named only once it is whole lets the next start finish the
  // replacement (FinishStoppedHeal, heal_files.h). A symbolic link at
  // Path() stays, leading to the fresh file. Closes the old handle
  // first, waiting for the transactions on it; operations that start
  // meanwhile wait for the fresh file. Returns where the old file is kept
  // ("" when none was at the path). Should the rename fail, the old file is
  // opened again and the error returned. A thread must not call it while it
  // holds a transaction of this file.
  Result<std::string> ReplaceWith(const std::string& fresh);

  // Whether a file is open (Unopened, or a failed ReplaceWith, leave none).
  bool IsOpen() const;

  // keeldb::DB's MetaFault, ScanUnusedPages and UpdateResolvingMetaFault on
  // the open handle (DataFileOptions::keep_meta_fault).
  std::optional<keeldb::MetaPageFault> MetaFault() const;
  Status ScanUnusedPages(const std::function<Status(const keeldb::ScannedRecord&)>& fn);
  Status UpdateResolvingMetaFault(const std::function<Status(keeldb::Tx&)>& fn);

  // Checks the file's meta pages against what the handle committed
  // (keeldb::DB::CheckMetaPages; damage goes to on_meta_damage), then its
  // pages from `from` on (keeldb::Tx::CheckPagesFrom) in one read
  // transaction, for at most kScrubSliceTime or until `more` says
  // no; the pages read are dropped from resident memory as the walk goes
  // once the process holds more than kScrubResidentBudget of files.
  Result<keeldb::PageWalkSlice> CheckPages(const keeldb::PageWalkPosition& from,
                                           const std::function<bool()>& more);

  // Hands `fn` every record of the top-level buckets `buckets` (in that
  // order; missing ones are skipped; none: every top-level bucket in name
  // order), from `from` on, in one read
  // transaction of at most kScrubSliceTime or until `more` says no, and
  // returns where the next walk goes on. Nested buckets are not entered (fn
  // is not called for them). fn runs inside the transaction (it may read
  // more through it): it copies what it keeps, and does not write this file. An error of fn or of
  // the read stops the walk and is returned.
  using RecordFn = std::function<Status(keeldb::Tx& tx, std::string_view bucket,
                                        std::string_view key, std::string_view value)>;
  Result<RecordPosition> WalkRecords(const RecordPosition& from,
                                     const std::vector<std::string>& buckets, const RecordFn& fn,
                                     const std::function<bool()>& more);

  // Closes the file; later operations fail with keeldb::ErrDatabaseNotOpen
  // and nothing reopens it. A second Close does nothing.
  Status Close();

  const std::string& Path() const { return path_; }
  const DataFileOptions& Options() const { return options_; }

 private:
  DataFile(std::string path, DataFileOptions options, std::vector<std::string> buckets,
           std::unique_ptr<keeldb::DB> db, FileIdentity identity);
  // The open handle; null when no file is open (open_error_ then says why).
  std::shared_ptr<keeldb::DB> Handle() const;
  // The handle, or the reason there is none.
  Result<std::shared_ptr<keeldb::DB>> OpenHandle() const;
  // Closes a failed handle and opens the file again; nothing for a sound one.
  Status ReopenIfFailed();
  // Opens the file at path_ into db_ and identity_ (mu_ held).
  Status OpenLocked();
  // Whether this thread runs a transaction of this file (View, Update).
  bool InsideOnThisThread() const;
  // Runs `run` (a View or an Update of `db`), following a file replaced
  // under it (FollowReplacedFile) and running it again when its transaction
  // had not begun.
  Status RunFollowing(
      const std::function<Status(keeldb::Tx&)>& fn,
      const std::function<Status(keeldb::DB&, const std::function<Status(keeldb::Tx&)>&)>& run);

  const std::string path_;
  const DataFileOptions options_;
  const std::vector<std::string> buckets_;
  mutable std::mutex mu_;
  std::shared_ptr<keeldb::DB> db_;   // guarded by mu_; null when none is open
  std::optional<Error> open_error_;  // guarded by mu_; why db_ is null
  FileIdentity identity_;            // guarded by mu_
  bool closed_ = false;              // guarded by mu_
  std::mutex reopen_mu_;             // one reopen at a time
  std::function<void(const FileReplaced& what)> on_replaced_;
};

}  // namespace tarnwick::store

#endif  // TARNWICK_STORE_DATA_FILE_H_
