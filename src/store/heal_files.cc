#include "store/heal_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "keeldb/keeldb.h"

namespace tarnwick::store {
namespace {

// The folder of `file` ("." for a bare name) and its name in it.
std::string FolderOf(const std::string& file) {
  const size_t slash = file.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}
std::string NameIn(const std::string& file) {
  const size_t slash = file.find_last_of('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

// Whether `name` is "<base>.<what>-<digits>".
bool IsHealFileName(std::string_view name, std::string_view base, std::string_view what) {
  const std::string prefix = fmt::format("{}.{}-", base, what);
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  for (char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// One entry of the folder that a stopped heal may have left.
struct Leftover {
  std::string path;
  struct stat st {};
};

}  // namespace

HealLock::HealLock(const std::string& file) {
  const std::string folder = FolderOf(file);
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  const auto until = std::chrono::steady_clock::now() + kDataFileLockTimeout;
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) {
      // Busy for the whole wait, or a file system without such locks.
      busy_ = errno == EWOULDBLOCK;
      ::close(fd_);
      fd_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

HealLock::~HealLock() {
  if (fd_ >= 0) ::close(fd_);  // lets go of the lock
}

Result<std::string> MakeHealFile(const std::string& file, std::string_view what) {
  std::random_device random;
  std::uniform_int_distribution<uint64_t> digits(1, 999'999'999'999);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = fmt::format("{}.{}-{}", file, what, digits(random));
    auto fd = OpenRegularFileAt(AT_FDCWD, path, O_RDWR | O_CREAT | O_EXCL, kDataFileMode, path);
    if (fd) {
      ::close(*fd);
      return path;
    }
    // Taken (by anything at all): another name.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) continue;
    return FailWrap(fmt::format("failed to make a temporary file beside {}", file), fd.error());
  }
  return Failf("failed to make a temporary file beside {}: no free name", file);
}

Result<std::string> NameHealed(const std::string& fresh, const std::string& file,
                               const FileNames& names) {
  const std::string digits = fresh.substr(fresh.find_last_of('-') + 1);
  const std::string healed = fmt::format("{}.{}-{}", file, kHealedFile, digits);
  if (struct stat st{}; ::lstat(healed.c_str(), &st) == 0) {
    return Failf("failed to name {} as healed: {} is taken", fresh, healed);
  }
  if (names.Rename(fresh, healed) != 0) {
    return Failf("failed to name {} as healed: {}", fresh, strerror(errno));
  }
  // The new name reaches the disk before the old file moves.
  if (Status s = keeldb::SyncDirectoryOf(healed); !s) {
    Logf("failed to flush the folder of {}: {}", healed, s.error().Message());
  }
  return healed;
}

void RemoveHealFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    Logf("failed to remove {}: {}", path, strerror(errno));
  }
}

Status FinishStoppedHeal(const std::string& path, const FileNames& names) {
  auto end = DataFileLinkEnd(path);
  if (!end) return Ok();  // opening the file tells why
  const std::string& file = *end;
  const HealLock lock(file);
  if (lock.busy()) {
    Logf("another program is healing {}: what a heal left beside it is looked at next time", file);
    return Ok();
  }
  const std::string folder = FolderOf(file);
  const std::string base = NameIn(file);
  const std::string slash_folder = file.find('/') == std::string::npos ? "" : folder + "/";
  struct stat current {};
  bool in_place = ::lstat(file.c_str(), &current) == 0;

  // What a heal leaves, and the second names of the file in place. Only
  // regular files count.
  std::vector<Leftover> healed;
  std::vector<Leftover> unfinished;  // files of a heal still being written
  std::vector<Leftover> older;       // the fixed names of older builds
  bool second_name = false;
  if (DIR* d = ::opendir(folder.c_str()); d != nullptr) {
    while (const dirent* entry = ::readdir(d)) {
      const std::string_view name = entry->d_name;
      if (!name.starts_with(base) || name.size() == base.size()) continue;
      Leftover found{slash_folder + std::string(name)};
      if (::lstat(found.path.c_str(), &found.st) != 0 || !S_ISREG(found.st.st_mode)) continue;
      if (IsHealFileName(name, base, kHealedFile)) {
        healed.push_back(found);
      } else if (IsHealFileName(name, base, kHealingFile) ||
                 IsHealFileName(name, base, kHealCopiesFile)) {
        unfinished.push_back(found);
      } else if (name == base + "." + kHealingFile || name == base + "." + kHealCopiesFile) {
        older.push_back(found);
      } else if (in_place && name.starts_with(base + ".damaged-") &&
                 found.st.st_dev == current.st_dev && found.st.st_ino == current.st_ino) {
        second_name = true;
      }
    }
    ::closedir(d);
  } else {
    // No folder there: opening the file tells.
    if (errno != ENOENT && errno != ENOTDIR) {
      Logf("failed to look for what a heal left beside {}: {}", file, strerror(errno));
    }
    return Ok();
  }

  if (!healed.empty()) {
    // The newest, should there be more than one.
    size_t newest = 0;
    for (size_t i = 1; i < healed.size(); ++i) {
      const auto& a = healed[i].st.st_mtim;
      const auto& b = healed[newest].st.st_mtim;
      if (a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec)) newest = i;
    }
    if (!in_place || second_name) {
      // Stopped between its renames: the healed file, whole, goes in place;
      // the old one is kept under its second name.
      const std::string& from = healed[newest].path;
      if (names.Rename(from, file) != 0) {
        const int err = errno;
        if (!in_place)
          return Failf("failed to put {} in place of {}: {}", from, file, strerror(err));
        Logf("failed to put {} in place of {}: {}", from, file, strerror(err));
      } else {
        if (Status s = keeldb::SyncDirectoryOf(file); !s) {
          Logf("failed to flush the folder of {}: {}", file, s.error().Message());
        }
        Logf("put {} in place of {}: the heal that wrote it stopped before it did", from, file);
        in_place = true;
        healed.erase(healed.begin() + static_cast<std::ptrdiff_t>(newest));
      }
    }
    // The file in place is the old one: the heal stopped before it took its
    // place, and it heals again.
    for (const Leftover& left : healed) {
      if (::unlink(left.path.c_str()) == 0) {
        Logf("removed {}: the heal that wrote it stopped before it took the place of {}", left.path,
             file);
      }
    }
  }
  for (const Leftover& left : unfinished) {
    if (::unlink(left.path.c_str()) == 0) {
      Logf("removed {}, left by a heal of {} that did not finish", left.path, file);
    }
  }
  // An older build's fresh file may be the only whole copy while nothing is
  // in place: it stays then.
  if (in_place) {
    for (const Leftover& left : older) {
      if (::unlink(left.path.c_str()) == 0) {
        Logf("removed {}, left by a heal of {} that did not finish", left.path, file);
      }
    }
  }
  RemoveStaleAsideLink(file);
  return Ok();
}

}  // namespace tarnwick::store
