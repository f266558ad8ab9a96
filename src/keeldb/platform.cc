// The platform's files: positioned reads and writes, flushes that reach the
// disk, and the directory flush after a file is created.
#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <random>

#include "base/files.h"
#include "keeldb/internal.h"

namespace tarnwick::keeldb {
namespace {

Error Errno(std::string_view what, int err) {
  return Error(fmt::format("{}: {}", what, std::strerror(err)));
}

// Flushes data (and the metadata needed to read it back) to stable storage.
int FlushFd(int fd) {
#if defined(__APPLE__)
  // Plain fsync on macOS stops at the drive's cache.
  if (fcntl(fd, F_FULLFSYNC) == 0) return 0;
  return fsync(fd);
#elif defined(__linux__)
  return fdatasync(fd);
#else
  return fsync(fd);
#endif
}

class PosixFile final : public File {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Result<size_t> ReadAt(char* buffer, size_t n, uint64_t offset) override {
    size_t done = 0;
    while (done < n) {
      ssize_t r = ::pread(fd_, buffer + done, n - done, static_cast<off_t>(offset + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        return Fail(Errno("read " + path_, errno));
      }
      if (r == 0) break;
      done += static_cast<size_t>(r);
    }
    return done;
  }

  Status WriteAt(const char* data, size_t n, uint64_t offset) override {
    while (n > 0) {
      size_t chunk = n < internal::kMaxWriteChunk ? n : internal::kMaxWriteChunk;
      ssize_t w = ::pwrite(fd_, data, chunk, static_cast<off_t>(offset));
      if (w < 0) {
        if (errno == EINTR) continue;
        return Fail(Errno("write " + path_, errno));
      }
      if (w == 0) return Fail(Error("write " + path_ + ": short write"));
      data += w;
      n -= static_cast<size_t>(w);
      offset += static_cast<uint64_t>(w);
    }
    return Ok();
  }

  Status WriteVAt(const std::vector<std::string_view>& pieces, uint64_t offset) override {
    std::vector<iovec> iov;
    size_t i = 0;
    while (i < pieces.size()) {
      iov.clear();
      size_t total = 0;
      while (i < pieces.size() && iov.size() < IOV_MAX &&
             total + pieces[i].size() <= internal::kMaxWriteChunk) {
        iov.push_back(iovec{const_cast<char*>(pieces[i].data()), pieces[i].size()});
        total += pieces[i].size();
        ++i;
      }
      if (iov.empty()) {  // one piece larger than a single write allows
        if (auto s = WriteAt(pieces[i].data(), pieces[i].size(), offset); !s) return s;
        offset += pieces[i].size();
        ++i;
        continue;
      }
      ssize_t w;
      do {
        w = ::pwritev(fd_, iov.data(), static_cast<int>(iov.size()), static_cast<off_t>(offset));
      } while (w < 0 && errno == EINTR);
      if (w < 0) return Fail(Errno("write " + path_, errno));
      if (static_cast<size_t>(w) != total) {
        // A short gathered write: finish piece by piece.
        size_t skip = static_cast<size_t>(w);
        uint64_t off = offset + skip;
        for (const iovec& v : iov) {
          if (skip >= v.iov_len) {
            skip -= v.iov_len;
            continue;
          }
          if (auto s = WriteAt(static_cast<const char*>(v.iov_base) + skip, v.iov_len - skip, off);
              !s)
            return s;
          off += v.iov_len - skip;
          skip = 0;
        }
      }
      offset += total;
    }
    return Ok();
  }

  Status Sync() override {
    if (FlushFd(fd_) != 0) return Fail(Errno("sync " + path_, errno));
    return Ok();
  }

  Status Truncate(uint64_t size) override {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      return Fail(Errno("truncate " + path_, errno));
    }
    return Ok();
  }

  Result<uint64_t> Size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return Fail(Errno("stat " + path_, errno));
    return static_cast<uint64_t>(st.st_size);
  }

  int Fd() const override { return fd_; }

  Status Close() override {
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) return Fail(Errno("close " + path_, errno));
    return Ok();
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

Result<std::unique_ptr<File>> OpenPlatformFile(const std::string& path, int flags, mode_t mode) {
  // Only a regular file is a page-store file: a link at the path is not
  // followed (a caller that allows one opens the file it leads to), and a
  // pipe or a device there is refused, never waited on.
  Result<int> fd = OpenRegularFileAt(AT_FDCWD, path, flags, mode, path);
  if (!fd) return Fail(fd.error());
  return std::unique_ptr<File>(new PosixFile(*fd, path));
}

Status SyncDirectoryOf(const std::string& path) {
  std::string dir = ".";
  if (size_t slash = path.rfind('/'); slash != std::string::npos) {
    dir = slash == 0 ? "/" : path.substr(0, slash);
  }
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(Errno("open directory " + dir, errno));
  int rc = FlushFd(fd);
  int err = errno;
  ::close(fd);
  // Some file systems cannot flush a directory; that is no failure of ours.
  if (rc != 0 && err != EINVAL && err != ENOTSUP) return Fail(Errno("sync directory " + dir, err));
  return Ok();
}

namespace internal {

int64_t OsPageSize() { return ::sysconf(_SC_PAGESIZE); }

uint64_t NewWriterId() {
  uint64_t id = 0;
  while (id == 0) {
    if (::getentropy(&id, sizeof(id)) == 0) continue;
    try {
      std::random_device device;
      id = (uint64_t{device()} << 32) ^ device();
    } catch (const std::exception&) {
      // No source of randomness: the clock and the process, mixed
      // (splitmix64), still tell this handle from another one.
      static std::atomic<uint64_t> calls{0};
      uint64_t z =
          static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
          (static_cast<uint64_t>(::getpid()) << 40) ^ calls.fetch_add(1);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      id = z ^ (z >> 31);
    }
  }
  return id;
}

void ReleaseMappedRange(const char* data, uint64_t size) {
  constexpr uint64_t kPiece = uint64_t{16} << 20;
  char* at = const_cast<char*>(data);
  for (uint64_t done = 0; done < size; done += kPiece) {
    (void)::madvise(at + done, std::min(kPiece, size - done), MADV_DONTNEED);
  }
}

}  // namespace internal

uint64_t ResidentFileBytes() {
  // statm: size, resident, shared (the resident pages backed by files or
  // shared memory), ... in pages.
  int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return UINT64_MAX;
  char text[128];
  ssize_t n = ::read(fd, text, sizeof(text) - 1);
  ::close(fd);
  if (n <= 0) return UINT64_MAX;
  text[n] = 0;
  unsigned long long size = 0, resident = 0, shared = 0;
  if (std::sscanf(text, "%llu %llu %llu", &size, &resident, &shared) != 3) return UINT64_MAX;
  return static_cast<uint64_t>(shared) * static_cast<uint64_t>(internal::OsPageSize());
}
}  // namespace tarnwick::keeldb
