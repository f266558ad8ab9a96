// DataFolder: the data folder as it was opened at start. Files that the core
// writes beside the stores ("data.key", "scrub.state") are written through
// it, so that a write lands in the folder the stores were opened in,
// whatever its path leads to by then, and is refused once the folder at the
// path is no longer that one.
//
//   DataFolder folder(dir);
//   if (Status s = folder.CheckSame(); !s) return s;   // moved or replaced
//   int fd = ::openat(folder.fd(), "scrub.state", O_RDONLY | O_CLOEXEC);
#ifndef TARNWICK_APP_DATA_FOLDER_H_
#define TARNWICK_APP_DATA_FOLDER_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::app {

class DataFolder {
 public:
  // Opens `directory` for reading.
  explicit DataFolder(std::string directory);
  ~DataFolder();
  DataFolder(const DataFolder&) = delete;
  DataFolder& operator=(const DataFolder&) = delete;

  const std::string& path() const { return directory_; }
  // The open folder; -1 when it did not open (CheckSame then says why).
  int fd() const { return fd_; }
  // `name` in the folder, for messages.
  std::string Join(std::string_view name) const;

  // Refuses when the folder did not open, or when the folder at the path is
  // no longer the one opened: "the data folder <dir> was moved, deleted or
  // replaced while Tarnwick ran (another folder is at its path): <name> was
  // not written; start Tarnwick again". One stat.
  Status CheckSame(std::string_view name) const;

  // Flushes the folder's entries (after a rename in it).
  Status Sync() const;

 private:
  const std::string directory_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::optional<Error> open_error_;
};

}  // namespace tarnwick::app

#endif  // TARNWICK_APP_DATA_FOLDER_H_
