// Opening the page-store files of the data directory, shared by the event
// store, the command log and the key-value databases.
//
// Every data file is created with mode 0600 (readable by its owner only) and
// opened with a lock time-out of one second: a second process that opens the
// same file gets an error naming the file instead of waiting forever.
#ifndef TARNWICK_STORE_DATA_FILE_H_
#define TARNWICK_STORE_DATA_FILE_H_

#include <initializer_list>
#include <memory>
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

// Opens or creates the page-store file at `path`. With `no_sync` commits are
// not flushed to stable storage. Errors name the file:
//   "failed to open events.db: file is in use by another process: timeout"
// (still Is(keeldb::ErrTimeout)), or "failed to open <path>: <cause>".
Result<std::unique_ptr<keeldb::DB>> OpenDataFile(const std::string& path, bool no_sync = false);

// OpenDataFile, then creates the named top-level buckets that do not exist
// yet, in one write transaction (when all exist nothing is written). Should
// that fail, the file is closed again and the error is
// "create bucket: <cause>".
Result<std::unique_ptr<keeldb::DB>> OpenDataFileWithBuckets(
    const std::string& path, std::initializer_list<const char*> buckets);

}  // namespace tarnwick::store

#endif  // TARNWICK_STORE_DATA_FILE_H_
