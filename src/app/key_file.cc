#include "app/key_file.h"

#include <sys/stat.h>

#include <utility>

#include "store/data_file.h"

namespace tarnwick::app {

KeyFile::KeyFile(const std::string& directory, InPlace in_place)
    : path_(store::JoinPath(directory, crypto::kKeyFileName)), in_place_(std::move(in_place)) {}

KeyFile::Hold KeyFile::Take() const { return Hold(mu_); }

bool KeyFile::Exists(const Hold& /*hold*/) const {
  struct stat st {};
  return ::lstat(path_.c_str(), &st) == 0;
}

Result<crypto::KeyData> KeyFile::Read(const Hold& /*hold*/) const {
  return crypto::GetKeyDataFromFile(path_);
}

Status KeyFile::Write(const Hold& /*hold*/, const crypto::KeyData& data) const {
  // The stores stay open where they were opened, wherever that went: a key
  // file at the path would belong to whatever is there now.
  if (in_place_) {
    if (Status s = in_place_(); !s) return s;
  }
  return data.WriteFile(path_);
}

}  // namespace tarnwick::app
