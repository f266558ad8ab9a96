#include "base/files.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

const Error ErrNotRegularFile = Error::Sentinel("not a regular file");
const Error ErrNoSuchFile = Error::Sentinel("no such file");

std::string_view FileKind(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "something other than a file";
}

Error NotRegularFileError(std::string_view shown, mode_t mode) {
  return Error::Joined(fmt::format("{} is {}, not a regular file", shown, FileKind(mode)),
                       {ErrNotRegularFile});
}

Result<int> OpenRegularFileAt(int dir_fd, const std::string& name, int flags, mode_t mode,
                              std::string_view shown) {
  // What is at the name, without following a link there: anything but a
  // regular file is refused before it is opened.
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    return std::unexpected(NotRegularFileError(shown, st.st_mode));
  }
  int fd;
  do {
    fd = ::openat(dir_fd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    // Something took the name since the look above (a link refused by
    // O_NOFOLLOW, a pipe without a reader, a folder opened for writing).
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
      return std::unexpected(NotRegularFileError(shown, st.st_mode));
    }
    const std::string text = fmt::format("open {}: {}", shown, strerror(err));
    if (err == ENOENT) return std::unexpected(Error::Joined(text, {ErrNoSuchFile}));
    return std::unexpected(Error(text));
  }
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Failf("stat {}: {}", shown, strerror(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(NotRegularFileError(shown, st.st_mode));
  }
  // Reads and writes of a regular file never wait on O_NONBLOCK; it is
  // cleared all the same, so that the descriptor behaves as any other.
  if (const int now = ::fcntl(fd, F_GETFL); now >= 0 && (now & O_NONBLOCK) != 0) {
    (void)::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
  }
  return fd;
}

}  // namespace tarnwick
