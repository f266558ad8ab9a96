/*
 * Opens the data folder once as a descriptor and remembers its device and inode at that moment, so
 * later writes can go through the folder and be checked against whatever now sits at the path. A
 * failed open leaves fd_ at -1 and keeps the error, which CheckSame and Sync return.
 */
#include "app/data_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "store/data_file.h"

namespace tarnwick::app {

DataFolder::DataFolder(std::string directory) : directory_(std::move(directory)) {
  fd_ = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    open_error_ = Error(fmt::format("open data folder {}: {}", directory_, strerror(errno)));
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    return;
  }
  device_ = st.st_dev;
  inode_ = st.st_ino;
}

DataFolder::~DataFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::string DataFolder::Join(std::string_view name) const {
  return store::JoinPath(directory_, name);
}

Status DataFolder::CheckSame(std::string_view name) const {
  if (fd_ < 0) return Fail(*open_error_);
  struct stat st {};
  // Device and inode are compared, not the path: a folder renamed away with another made at the
  // same path fails here, as does a failed stat.
  if (::stat(directory_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) {
    return Ok();
  }
  return Failf(
      "the data folder {} was moved, deleted or replaced while Tarnwick ran (another folder is "
      "at its path): {} was not written; start Tarnwick again",
      directory_, name);
}

Status DataFolder::Sync() const {
  if (fd_ < 0) return Fail(*open_error_);
  if (::fsync(fd_) != 0) return Failf("fsync {}: {}", directory_, strerror(errno));
  return Ok();
}

}  // namespace tarnwick::app
