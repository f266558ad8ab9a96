// The key file "data.key" of a data folder, and the one place that writes
// it. Creating it, changing the password and importing key data (Core's
// MakeKeyFile, ChangePassword and ImportKeyData) each hold the file for the
// whole of their read, check and write, so that one write runs at a time and
// each sees the file the one before it left: a second waits for the first,
// and an unlock reads the file once a running write is done.
//
//   KeyFile key_file(directory, [&] { return core.CheckFilesInPlace(); });
//   key_file.RemoveLeftovers();                     // once the stores are open
//   KeyFile::Hold hold = key_file.Take();           // waits for a running write
//   auto data = key_file.Read(hold);
//   ... change `data` ...
//   Status s = key_file.Write(hold, *data);
//
// The folder is opened once, when the KeyFile is made, and every read and
// write goes through that open folder: a write lands in the folder the
// stores were opened in, whatever its path leads to by then. Every write
// refuses when the in-place check fails (the data folder was moved away,
// replaced or deleted while in use) or when the folder at the path is no
// longer the one opened: a key file written there would not be the one of
// the stores in use.
//
// A write first makes a temporary file beside "data.key" and renames it over
// the key file (crypto::KeyData::WriteFileAt). A process stopped before the
// rename leaves that file behind, possibly a whole key file under a password
// the user never saw confirmed; RemoveLeftovers removes such files at the
// next start.
//
// The key in use. Core tells the KeyFile, at every unlock, the content key
// that the stores use (SetKeyInUse); a password change or an import checks
// that the key file it re-writes wraps that key (CheckKeyInUse), so that a
// key file of another folder put in place of this one's is never sealed
// under a new password. Only a key derived from the content key is kept, and
// it stays after a Lock, as the stores' own key sets do: they keep using the
// key while locked.
#ifndef TARNWICK_APP_KEY_FILE_H_
#define TARNWICK_APP_KEY_FILE_H_

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/data_folder.h"
#include "base/error.h"
#include "crypto/key.h"
#include "crypto/keydata.h"
#include "crypto/keyset.h"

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
  // "data.key" wraps another content key than the one the stores use (a key
  // file of another data folder was put in its place), or no key is in use
  // yet (KeyFile::CheckKeyInUse).
  kKeyNotInUse,
  // Writing "data.key" failed, or the data folder is no longer the one in
  // use.
  kWriteKeyFile,
};

class KeyFile {
 public:
  // Checks that the open stores are still the files at the data folder's
  // path; empty checks nothing.
  using InPlace = std::function<Status()>;
  // The key file "data.key" of `folder`. Every write runs `in_place` first;
  // `write_gate`, when given, is told each stage of every write.
  KeyFile(std::shared_ptr<const DataFolder> folder, InPlace in_place,
          crypto::KeyFileWriteObserver write_gate = {});
  // The same for `directory`, which is opened now.
  KeyFile(const std::string& directory, InPlace in_place,
          crypto::KeyFileWriteObserver write_gate = {});
  ~KeyFile();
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
  // Replaces the key file with `data` (crypto::KeyData::WriteFileAt in the
  // folder opened), after the in-place check and the check that the folder
  // at the path is still the one opened: "the data folder <dir> was moved,
  // deleted or replaced while Tarnwick ran (...)".
  Status Write(const Hold& hold, const crypto::KeyData& data) const;

  // Removes what writes stopped part way (a crash, a kill) left in the
  // folder: regular files with the temporary names of the key file's
  // writes (crypto::IsTemporaryKeyFileName), and nothing else; each removal
  // is logged. Call it only while no other process uses the folder (once the
  // stores, which lock their files, are open).
  void RemoveLeftovers() const;

  // The content key the stores use from now on (see the top of this file).
  // Any thread.
  void SetKeyInUse(crypto::KeySet& content);
  // Whether `content_key` is the key in use: refused with "the key file
  // <path> protects another key than the data in use: it is left as it is",
  // or, before any key was set, "no data was unlocked yet: unlock it first".
  // Any thread.
  Status CheckKeyInUse(const crypto::Key& content_key) const;

 private:
  const std::shared_ptr<const DataFolder> folder_;
  const std::string path_;
  const InPlace in_place_;
  const crypto::KeyFileWriteObserver write_gate_;
  mutable std::mutex mu_;
  // A key derived from the content key in use; empty before the first.
  mutable std::mutex key_mu_;
  std::shared_ptr<crypto::KeySet> in_use_;  // guarded by key_mu_
};

}  // namespace tarnwick::app

#endif  // TARNWICK_APP_KEY_FILE_H_
