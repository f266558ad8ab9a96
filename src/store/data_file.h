// Opening the page-store files of the data directory, shared by the event
// store, the command log and the key-value databases.
//
// Every data file is created with mode 0600 (readable by its owner only) and
// opened with a lock time-out of one second: a second process that opens the
// same file gets an error naming the file instead of waiting forever.
#ifndef TARNWICK_STORE_DATA_FILE_H_
#define TARNWICK_STORE_DATA_FILE_H_

#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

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

// Whether a page-store error says that the file is damaged (its pages or
// meta do not fit together, it is cut short, or it is no page-store file),
// rather than in use or out of reach.
bool IsDamage(const Error& error);

// How a data file is opened.
struct DataFileOptions {
  // Commits are not flushed to stable storage.
  bool no_sync = false;
  // How the page store reaches the disk; empty uses the platform. Tests
  // pass one that fails writes (a full disk) or stops the process at a
  // chosen write.
  keeldb::FileOpener opener{};
};

// Opens or creates the page-store file at `path`. Errors name the file:
//   "failed to open events.db: file is in use by another process: timeout"
// (still Is(keeldb::ErrTimeout)), or "failed to open <path>: <cause>".
Result<std::unique_ptr<keeldb::DB>> OpenDataFile(const std::string& path,
                                                 const DataFileOptions& options = {});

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
  // "create bucket: <cause>".
  static Result<std::unique_ptr<DataFile>> Open(const std::string& path,
                                                const DataFileOptions& options = {},
                                                std::initializer_list<const char*> buckets = {});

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
  // Closes the file; later operations fail with keeldb::ErrDatabaseNotOpen
  // and nothing reopens it. A second Close does nothing.
  Status Close();

  const std::string& Path() const { return path_; }

 private:
  DataFile(std::string path, DataFileOptions options, std::unique_ptr<keeldb::DB> db);
  std::shared_ptr<keeldb::DB> Handle() const;
  // Closes a failed handle and opens the file again; nothing for a sound one.
  Status ReopenIfFailed();

  const std::string path_;
  const DataFileOptions options_;
  mutable std::mutex mu_;
  std::shared_ptr<keeldb::DB> db_;  // guarded by mu_
  bool closed_ = false;             // guarded by mu_
  std::mutex reopen_mu_;            // one reopen at a time
};

}  // namespace tarnwick::store

#endif  // TARNWICK_STORE_DATA_FILE_H_
