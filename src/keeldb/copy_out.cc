// DB::CopyOutIfUnnamed: the bytes of a file that only its open handle still
// reaches, written to a file of their own before the handle goes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "keeldb/keeldb.h"

namespace tarnwick::keeldb {

Result<bool> DB::CopyOutIfUnnamed(const std::string& path) {
  if (!let_go_.load()) return Fail("the file is still in use by its handle");
  if (!file_) return Fail(ErrDatabaseNotOpen);
  const int from = file_->Fd();
  struct stat st {};
  if (::fstat(from, &st) != 0) return Failf("failed to look at {}: {}", path_, strerror(errno));
  // A name still leads to it (moved elsewhere, or linked): it is kept.
  if (st.st_nlink > 0) return false;
  const int to = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (to < 0) return Failf("failed to make {}: {}", path, strerror(errno));
  auto fail = [&](const char* what) -> Result<bool> {
    const int err = errno;
    ::close(to);
    ::unlink(path.c_str());
    return Failf("failed to {} {}: {}", what, path, strerror(err));
  };
  std::vector<char> buffer(size_t{1} << 20);
  for (off_t at = 0; at < st.st_size;) {
    const ssize_t n = ::pread(from, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("read the file for");
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fail("write");
      done += w;
    }
    at += n;
  }
  if (::fsync(to) != 0) return fail("flush");
  ::close(to);
  Logf("keeldb: {}: no name led to the file any more; it is kept as {}", path_, path);
  return true;
}

}  // namespace tarnwick::keeldb
