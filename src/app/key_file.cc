#include "app/key_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <utility>

#include "base/log.h"
#include "store/data_file.h"

namespace tarnwick::app {
namespace {

// The label of the key derived from the content key in use, which stands
// for it in CheckKeyInUse. It is never stored: it may change freely.
constexpr std::string_view kKeyInUseLabel = "tarnwick-key-in-use";

// The key that stands for the content key `content` (derived with
// kKeyInUseLabel).
Result<crypto::Key> KeyInUseOf(crypto::KeySet& content) {
  return content.DeriveKey(crypto::AsBytes(kKeyInUseLabel));
}

}  // namespace

KeyFile::KeyFile(std::shared_ptr<const DataFolder> folder, InPlace in_place,
                 crypto::KeyFileWriteObserver write_gate)
    : folder_(std::move(folder)),
      path_(folder_->Join(crypto::kKeyFileName)),
      in_place_(std::move(in_place)),
      write_gate_(std::move(write_gate)) {}

KeyFile::KeyFile(const std::string& directory, InPlace in_place,
                 crypto::KeyFileWriteObserver write_gate)
    : KeyFile(std::make_shared<const DataFolder>(directory), std::move(in_place),
              std::move(write_gate)) {}

KeyFile::~KeyFile() = default;

KeyFile::Hold KeyFile::Take() const { return Hold(mu_); }

bool KeyFile::Exists(const Hold& /*hold*/) const {
  struct stat st {};
  if (folder_->fd() < 0) return ::lstat(path_.c_str(), &st) == 0;
  return ::fstatat(folder_->fd(), crypto::kKeyFileName, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Result<crypto::KeyData> KeyFile::Read(const Hold& /*hold*/) const {
  // A folder that did not open (it is gone): the path tells what is there.
  if (folder_->fd() < 0) return crypto::GetKeyDataFromFile(path_);
  return crypto::GetKeyDataFromFileAt(folder_->fd(), crypto::kKeyFileName, path_);
}

Status KeyFile::Write(const Hold& /*hold*/, const crypto::KeyData& data) const {
  // The stores stay open where they were opened, wherever that went: a key
  // file at the path would belong to whatever is there now.
  if (in_place_) {
    if (Status s = in_place_(); !s) return s;
  }
  // The write goes to the folder opened at start whatever the path leads to
  // by then; that the path led there too keeps it from writing into a folder
  // that moved away while it was checked.
  if (Status s = folder_->CheckSame(crypto::kKeyFileName); !s) return s;
  return data.WriteFileAt(folder_->fd(), crypto::kKeyFileName, folder_->path(), write_gate_);
}

void KeyFile::RemoveLeftovers() const {
  const int dir_fd = folder_->fd();
  if (dir_fd < 0) return;
  // A descriptor of its own: reading the entries moves its offset.
  const int list_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
  if (dir == nullptr) {
    Logf("failed to look for leftovers of {} writes in {}: {}", crypto::kKeyFileName,
         folder_->path(), strerror(errno));
    if (list_fd >= 0) ::close(list_fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!crypto::IsTemporaryKeyFileName(name)) continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    const std::string shown = folder_->Join(name);
    if (::unlinkat(dir_fd, entry->d_name, 0) != 0) {
      Logf("failed to remove {}, left by a write of {} that did not finish: {}", shown,
           crypto::kKeyFileName, strerror(errno));
      continue;
    }
    Logf("removed {}, left by a write of {} that did not finish", shown, crypto::kKeyFileName);
  }
  ::closedir(dir);
}

void KeyFile::SetKeyInUse(crypto::KeySet& content) {
  std::shared_ptr<crypto::KeySet> in_use;
  if (auto key = KeyInUseOf(content); key) {
    auto set = crypto::NewKeySet(std::move(*key));
    if (set) in_use = std::move(*set);
  }
  // Without it, changes of the key file are refused until the next unlock.
  if (!in_use) Log("failed to keep the key in use: changes of data.key are refused");
  std::lock_guard lock(key_mu_);
  in_use_ = std::move(in_use);
}

Status KeyFile::CheckKeyInUse(const crypto::Key& content_key) const {
  std::shared_ptr<crypto::KeySet> in_use;
  {
    std::lock_guard lock(key_mu_);
    in_use = in_use_;
  }
  if (!in_use) return Fail("no data was unlocked yet: unlock it first");
  auto content = crypto::NewKeySetFromBytes(content_key.Bytes());
  if (!content) return std::unexpected(content.error());
  auto key = KeyInUseOf(**content);
  if (!key) return std::unexpected(key.error());
  if (in_use->Holds(*key)) return Ok();
  return Failf("the key file {} protects another key than the data in use: it is left as it is",
               path_);
}

}  // namespace tarnwick::app
