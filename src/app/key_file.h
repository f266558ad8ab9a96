// The key file "data.key" of a data folder, and the one place that writes
// it. Creating it, changing the password and importing key data (Core's
// MakeKeyFile, ChangePassword and ImportKeyData) each hold the file for the
// whole of their read, check and write, so that one write runs at a time and
// each sees the file the one before it left: a second waits for the first,
// and an unlock reads the file once a running write is done.
//
//   KeyFile key_file(directory, [&] { return core.CheckFilesInPlace(); });
//   KeyFile::Hold hold = key_file.Take();           // waits for a running write
//   auto data = key_file.Read(hold);
//   ... change `data` ...
//   Status s = key_file.Write(hold, *data);
//
// Every write goes through Write. It refuses when the in-place check fails:
// the data folder was moved away, replaced or deleted while in use, and a key
// file written there would not be the one of the stores in use.
#ifndef TARNWICK_APP_KEY_FILE_H_
#define TARNWICK_APP_KEY_FILE_H_

#include <functional>
#include <mutex>
#include <string>

#include "base/error.h"
#include "crypto/keydata.h"

namespace tarnwick::app {

// The step at which a change of the key file (Core::ChangePassword,
// Core::ImportKeyData) failed.
enum class KeyFileStep {
  kNone,
  // The new password is empty: "the password must not be empty".
  kEmptyPassword,
  // "data.key" could not be read.
  kReadKeyFile,
  // The current password does not open it (or, for a change, the key could
  // not be wrapped anew).
  kCurrentPassword,
  // The import password does not open the imported key data.
  kImportPassword,
  // The imported key data wraps another content key.
  kOtherKey,
  // Writing "data.key" failed, or the data folder is no longer the one in
  // use.
  kWriteKeyFile,
};

class KeyFile {
 public:
  // Checks that the open stores are still the files at the data folder's
  // path; empty checks nothing.
  using InPlace = std::function<Status()>;
  // The key file "data.key" of `directory`; every write runs `in_place`
  // first.
  KeyFile(const std::string& directory, InPlace in_place);
  KeyFile(const KeyFile&) = delete;
  KeyFile& operator=(const KeyFile&) = delete;

  // The file's path: "data.key" in the folder.
  const std::string& path() const { return path_; }

  // The key file held for one operation, from its first read to its write.
  class Hold {
   private:
    friend class KeyFile;
    explicit Hold(std::mutex& mu) : lock_(mu) {}
    std::unique_lock<std::mutex> lock_;
  };
  // Waits until no other operation holds the file, then holds it.
  Hold Take() const;

  // Whether anything is at the path (a link that leads nowhere included).
  bool Exists(const Hold& hold) const;
  // The key file's record (crypto::GetKeyDataFromFile).
  Result<crypto::KeyData> Read(const Hold& hold) const;
  // Replaces the key file with `data` (crypto::KeyData::WriteFile), after
  // the in-place check.
  Status Write(const Hold& hold, const crypto::KeyData& data) const;

 private:
  const std::string path_;
  const InPlace in_place_;
  mutable std::mutex mu_;
};

}  // namespace tarnwick::app

#endif  // TARNWICK_APP_KEY_FILE_H_
