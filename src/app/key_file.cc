#include "app/key_file.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <utility>

#include "store/data_file.h"

namespace tarnwick::app {

Result<std::unique_ptr<KeyFile>> KeyFile::Open(std::string directory) {
  struct stat st {};
  if (::stat(directory.c_str(), &st) != 0) {
    return Failf("failed to open data folder {}: {}", directory, strerror(errno));
  }
  return std::unique_ptr<KeyFile>(new KeyFile(std::move(directory), st.st_dev, st.st_ino));
}

KeyFile::KeyFile(std::string directory, dev_t device, ino_t inode)
    : directory_(std::move(directory)),
      path_(store::JoinPath(directory_, crypto::kKeyFileName)),
      device_(device),
      inode_(inode) {}

KeyFile::Hold KeyFile::Take() const { return Hold(mu_); }

bool KeyFile::Exists(const Hold& /*hold*/) const {
  struct stat st {};
  return ::lstat(path_.c_str(), &st) == 0;
}

Result<crypto::KeyData> KeyFile::Read(const Hold& /*hold*/) const {
  return crypto::GetKeyDataFromFile(path_);
}

Status KeyFile::Write(const Hold& /*hold*/, const crypto::KeyData& data) const {
  // The stores stay open in the folder they were opened in, wherever it went:
  // a key file at the path would belong to whatever is there now.
  struct stat st {};
  if (::stat(directory_.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_) {
    return Failf("the data folder {} was moved, replaced or deleted while in use", directory_);
  }
  return data.WriteFile(path_);
}

}  // namespace tarnwick::app
