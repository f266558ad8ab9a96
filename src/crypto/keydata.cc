/*
 * Reads, builds and writes the key file, a record holding the content key sealed under a key that
 * Argon2id derives from the password. The encoding is a 26-byte big-endian header (version,
 * millisecond timestamp, iterations, memory, threads, salt length, ciphertext length) followed by
 * the salt and the ciphertext. Parse reads it from a span, a stream or a file descriptor through
 * Source, and checks every bound before allocating. The sealed key is authenticated with a digest
 * of the header fields and the salt, so a change to any of them makes GetContentKey fail.
 * WriteFileAt writes a temporary file, syncs it and renames it into place.
 */
#include "crypto/keydata.h"

#include <argon2.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/files.h"
#include "base/text.h"
#include "crypto/internal.h"

namespace tarnwick::crypto {

const Error ErrInvalidKeyData = Error::Sentinel("invalid key data");
const Error ErrKeyFileNotFound = Error::Sentinel("key file not found");
const Error ErrEndOfInput = Error::Sentinel("end of input");
const Error ErrUnexpectedEndOfInput = Error::Sentinel("unexpected end of input");

namespace {

constexpr std::size_t kSaltSize = 32;

// The system's text for an errno value, in lower case like our own errors.
std::string ErrnoText(int err) {
  // The message comes from the system category of the standard library; only its first letter is
  // lowered.
  std::string text = std::system_category().message(err);
  if (!text.empty()) text[0] = AsciiLower(text[0]);
  return text;
}

std::array<std::uint8_t, 8> BigEndian64(std::uint64_t v) {
  std::array<std::uint8_t, 8> out;
  // The most significant byte comes first, so 0x0102 becomes 00 00 00 00 00 00 01 02.
  for (int i = 7; i >= 0; --i, v >>= 8) out[static_cast<std::size_t>(i)] = v & 0xff;
  return out;
}

void Append(Bytes& out, std::uint64_t v, int size) {
  // Writes the low `size` bytes, most significant first. For example, Append(out, 0x0102, 4) adds
  // 00 00 01 02; any bytes above `size` are dropped.
  for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) out.push_back((v >> shift) & 0xff);
}

std::uint64_t ReadBigEndian(ByteView bytes) {
  std::uint64_t v = 0;
  // Reads every byte it is given, which must be at most 8 to fit the result; an empty view yields
  // 0.
  for (std::uint8_t b : bytes) v = (v << 8) | b;
  return v;
}

// Unix milliseconds of a time, saturated to the 64-bit range.
std::int64_t UnixMillis(const Time& t) {
  std::int64_t ms = 0;
  // Nanoseconds below a millisecond are truncated. When the product or the sum overflows, the sign
  // of the seconds picks which end to saturate to.
  if (__builtin_mul_overflow(t.UnixSeconds(), 1000, &ms) ||
      __builtin_add_overflow(ms, t.Nanosecond() / 1000000, &ms)) {
    return t.UnixSeconds() < 0 ? std::numeric_limits<std::int64_t>::min()
                               : std::numeric_limits<std::int64_t>::max();
  }
  return ms;
}

Time FromUnixMillis(std::int64_t ms) {
  // Splits milliseconds into whole seconds and the remaining nanoseconds: 1500 ms gives 1 s and
  // 500000000 ns, in the local zone.
  return Time::FromUnix(ms / 1000, (ms % 1000) * 1000000, Zone::Local());
}

// The lengths are checked as the 64-bit values that were read, before any buffer of that size
// exists.
Status CheckSizes(std::uint64_t salt_size, std::uint64_t ciphertext_size) {
  if (salt_size > kMaxSaltSize) {
    return Fail(Error::WithDetail(ErrInvalidKeyData,
                                  fmt::format("salt length {} above {}", salt_size, kMaxSaltSize)));
  }
  if (ciphertext_size > kMaxCiphertextSize) {
    return Fail(Error::WithDetail(
        ErrInvalidKeyData,
        fmt::format("ciphertext length {} above {}", ciphertext_size, kMaxCiphertextSize)));
  }
  return Ok();
}

// The Argon2 memory (64 MiB by default) in huge pages where the system
// allows them: touching it page by page costs a fault per 4 KiB, a third of
// the derivation's time. The region is mapped aligned to 2 MiB and exactly
// `size` bytes (rounded to pages) long, so freeing needs no bookkeeping; the
// library wipes it before it hands it back.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t Argon2MappedSize(std::size_t size) {
  // Rounds up to whole pages: with 4 KiB pages, 64 MiB stays 64 MiB and 5000 bytes become 8192.
  // Allocation and freeing both use this, so munmap gets the length that was mapped.
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (size + page - 1) / page * page;
}

int AllocateArgon2Memory(std::uint8_t** memory, std::size_t size) {
  const std::size_t length = Argon2MappedSize(size);
  // Mapping one extra huge page guarantees a 2 MiB boundary with `length` bytes after it. For a
  // mapping that starts 0.5 MiB past a boundary, the aligned start is 1.5 MiB in, so 1.5 MiB is
  // unmapped before it and 0.5 MiB after the end.
  const std::size_t padded = length + kHugePage;
  void* raw = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // The failure is reported with Argon2's own code, so the library fails the derivation as it
  // would for any allocation error.
  if (raw == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
  const auto base = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (base + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
  if (aligned > base) munmap(raw, aligned - base);
  const std::uintptr_t end = aligned + length;
  if (base + padded > end) munmap(reinterpret_cast<void*>(end), base + padded - end);
  // Only a hint: without huge pages the memory works as before.
  madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  *memory = reinterpret_cast<std::uint8_t*>(aligned);
  return ARGON2_OK;
}

void FreeArgon2Memory(std::uint8_t* memory, std::size_t size) {
  // Only the aligned region is still mapped, so unmapping it from `memory` with the same rounded
  // size frees all of it.
  munmap(memory, Argon2MappedSize(size));
}

// Argon2id of the password: the key that wraps the content key.
Result<Key> DeriveUserKey(ByteView password, const KeyData& data) {
  Argon2Params params{data.Iterations, data.Memory, data.Threads};
  // Parameters and salt length are checked here as well, so a record built in memory cannot run
  // Argon2 outside the bounds that Parse enforces.
  if (auto s = CheckArgon2Params(params); !s) return std::unexpected(s.error());
  if (data.Salt.size() < kMinSaltSize || data.Salt.size() > kMaxSaltSize) {
    return Fail(Error::WithDetail(ErrInvalidKeyData,
                                  fmt::format("salt length {} outside {} to {}", data.Salt.size(),
                                              kMinSaltSize, kMaxSaltSize)));
  }
  // Argon2 takes a 32-bit password length; the casts below would cut off anything longer.
  if (password.size() > std::numeric_limits<std::uint32_t>::max()) {
    return Fail("argon2id: password too long");
  }
  Key key;
  argon2_context context{};
  context.out = key.Bytes().data();
  context.outlen = static_cast<std::uint32_t>(key.Bytes().size());
  // An empty password is passed as a null pointer with length zero. The const_casts are there
  // because the context's fields are not declared const.
  context.pwd = password.empty() ? nullptr : const_cast<std::uint8_t*>(password.data());
  context.pwdlen = static_cast<std::uint32_t>(password.size());
  context.salt = const_cast<std::uint8_t*>(data.Salt.data());
  context.saltlen = static_cast<std::uint32_t>(data.Salt.size());
  context.t_cost = params.iterations;
  context.m_cost = params.memory_kib;
  // Lanes equal threads, so there is one lane per thread.
  context.lanes = params.threads;
  context.threads = params.threads;
  context.version = ARGON2_VERSION_13;
  // The derivation's memory comes from the huge-page allocator above rather than the library's
  // default.
  context.allocate_cbk = AllocateArgon2Memory;
  context.free_cbk = FreeArgon2Memory;
  context.flags = ARGON2_DEFAULT_FLAGS;
  int rc = argon2_ctx(&context, Argon2_id);
  // The library's message is lowered to match the other errors.
  if (rc != ARGON2_OK) return Failf("argon2id: {}", AsciiLower(argon2_error_message(rc)));
  return key;
}

// Where the parser takes its bytes from.
class Source {
 public:
  virtual ~Source() = default;
  // Reads up to out.size() bytes; 0 means the end of the input.
  virtual Result<std::size_t> ReadSome(std::span<std::uint8_t> out) = 0;
};

class SpanSource final : public Source {
 public:
  explicit SpanSource(ByteView bytes) : rest_(bytes) {}
  Result<std::size_t> ReadSome(std::span<std::uint8_t> out) override {
    // Copies what is left, up to the size requested. Once the span is used up, every call returns
    // 0, which means the end of the input.
    std::size_t n = std::min(out.size(), rest_.size());
    std::copy_n(rest_.begin(), n, out.begin());
    rest_ = rest_.subspan(n);
    return n;
  }

 private:
  ByteView rest_;
};

class StreamSource final : public Source {
 public:
  explicit StreamSource(std::istream& in) : in_(in) {}
  Result<std::size_t> ReadSome(std::span<std::uint8_t> out) override {
    try {
      // A short read at the end of the stream sets eof and fail but not bad. gcount then reports
      // the bytes that did arrive, and the next call reports 0.
      in_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    } catch (const std::ios_base::failure&) {
      // Only reached when the caller enabled stream exceptions.
    }
    if (in_.bad()) return Fail("read error");
    return static_cast<std::size_t>(in_.gcount());
  }

 private:
  std::istream& in_;
};

class FdSource final : public Source {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  Result<std::size_t> ReadSome(std::span<std::uint8_t> out) override {
    for (;;) {
      // Interrupted reads are retried; a return of 0 means the end of the file.
      ssize_t n = ::read(fd_, out.data(), out.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return Failf("read: {}", ErrnoText(errno));
    }
  }

 private:
  int fd_;
};

// Fills `out` completely, telling an input that ends before the field from
// one that ends inside it.
Status ReadField(Source& src, std::span<std::uint8_t> out, std::string_view field) {
  std::size_t got = 0;
  while (got < out.size()) {
    Result<std::size_t> n = src.ReadSome(out.subspan(got));
    if (!n) return FailWrap(fmt::format("key data {}", field), n.error());
    // Input that ends before the first byte reports ErrEndOfInput, and input that ends after some
    // bytes reports ErrUnexpectedEndOfInput. Both are wrapped with the field name, as in "key data
    // salt".
    if (*n == 0) {
      return FailWrap(fmt::format("key data {}", field),
                      got == 0 ? ErrEndOfInput : ErrUnexpectedEndOfInput);
    }
    got += *n;
  }
  return Ok();
}

Result<std::uint64_t> ReadNumber(Source& src, std::size_t size, std::string_view field) {
  std::array<std::uint8_t, 8> buf{};
  // Only the first `size` bytes of the zeroed buffer are filled, so any size from 1 to 8 fits.
  std::span<std::uint8_t> bytes = std::span(buf).first(size);
  if (auto s = ReadField(src, bytes, field); !s) return std::unexpected(s.error());
  return ReadBigEndian(bytes);
}

Result<KeyData> Parse(Source& src) {
  KeyData data;
  std::uint64_t v[7];
  // The header fields in file order, with their widths (26 bytes in all); the names appear in
  // errors.
  static constexpr std::pair<std::size_t, std::string_view> kHeader[7] = {
      {1, "version"}, {8, "timestamp"},   {4, "iterations"},        {4, "memory"},
      {1, "threads"}, {4, "salt length"}, {4, "ciphertext length"},
  };
  for (int i = 0; i < 7; ++i) {
    Result<std::uint64_t> n = ReadNumber(src, kHeader[i].first, kHeader[i].second);
    if (!n) return std::unexpected(n.error());
    v[i] = *n;
  }
  // Each value was read at its field's width, so these narrowing casts keep every bit.
  data.Version = static_cast<std::uint8_t>(v[0]);
  data.Timestamp = FromUnixMillis(static_cast<std::int64_t>(v[1]));
  data.Iterations = static_cast<std::uint32_t>(v[2]);
  data.Memory = static_cast<std::uint32_t>(v[3]);
  data.Threads = static_cast<std::uint8_t>(v[4]);
  // Every bound is checked before anything is allocated or derived.
  if (auto s = CheckSizes(v[5], v[6]); !s) return std::unexpected(s.error());
  if (auto s = CheckArgon2Params({data.Iterations, data.Memory, data.Threads}); !s) {
    return std::unexpected(s.error());
  }
  // Salt and ciphertext are sized from the checked lengths and then filled. Bytes after the
  // ciphertext are never read, so a longer span still parses.
  data.Salt.resize(v[5]);
  if (auto s = ReadField(src, data.Salt, "salt"); !s) return std::unexpected(s.error());
  data.Ciphertext.resize(v[6]);
  if (auto s = ReadField(src, data.Ciphertext, "ciphertext"); !s) {
    return std::unexpected(s.error());
  }
  return data;
}

// Closes a file descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the error, which a flush-on-close may bring.
  Status Close() {
    // fd_ becomes -1 first, so the destructor skips it whatever close returns.
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return Failf("close: {}", ErrnoText(errno));
    return Ok();
  }

 private:
  int fd_;
};

Status WriteAll(int fd, ByteView bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failf("write: {}", ErrnoText(errno));
    }
    // A partial write moves the view forward, and the loop writes the rest.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return Ok();
}

}  // namespace

Status CheckArgon2Params(const Argon2Params& p) {
  auto invalid = [](std::string detail) {
    return Fail(Error::WithDetail(ErrInvalidKeyData, detail));
  };
  if (p.iterations < kMinIterations || p.iterations > kMaxIterations) {
    return invalid(fmt::format("iterations {} outside {} to {}", p.iterations, kMinIterations,
                               kMaxIterations));
  }
  if (p.threads < kMinThreads || p.threads > kMaxThreads) {
    return invalid(fmt::format("threads {} outside {} to {}", p.threads, kMinThreads, kMaxThreads));
  }
  // The memory floor grows with the thread count and is computed in 64 bits, like the cost below,
  // so large products cannot wrap.
  std::uint64_t min_memory = std::uint64_t{kMinMemoryPerThreadKiB} * p.threads;
  if (p.memory_kib < min_memory || p.memory_kib > kMaxMemoryKiB) {
    return invalid(fmt::format("memory {} KiB outside {} to {} KiB for {} threads", p.memory_kib,
                               min_memory, kMaxMemoryKiB, p.threads));
  }
  // The cost bound is memory times passes; for example, 65536 KiB at 3 passes is 196608
  // KiB-passes.
  const std::uint64_t cost = std::uint64_t{p.memory_kib} * p.iterations;
  if (cost > kMaxArgon2CostKiB) {
    return invalid(fmt::format("argon2id cost of {} KiB times {} passes above {} KiB-passes",
                               p.memory_kib, p.iterations, kMaxArgon2CostKiB));
  }
  return Ok();
}

Result<KeyData> NewKeyData(const Argon2Params& params) {
  if (auto s = CheckArgon2Params(params); !s) return std::unexpected(s.error());
  KeyData data;
  // A fresh record gets the current version, the time now, the given costs and a 32-byte random
  // salt. Its ciphertext stays empty until a content key is sealed.
  data.Version = kKeyDataVersion;
  data.Timestamp = Time::Now();
  data.Iterations = params.iterations;
  data.Memory = params.memory_kib;
  data.Threads = params.threads;
  data.Salt.resize(kSaltSize);
  if (auto s = RandomBytes(data.Salt); !s) return std::unexpected(s.error());
  return data;
}

Result<KeyData> NewKeyDataFromPassword(ByteView password, const Argon2Params& params) {
  Result<KeyData> data = NewKeyData(params);
  if (!data) return data;
  Result<Key> user_key = DeriveUserKey(password, *data);
  if (!user_key) return std::unexpected(user_key.error());
  // Keys wipe themselves on every way out of this function.
  Result<Key> content_key = Key::Random();
  if (!content_key) return std::unexpected(content_key.error());
  // The associated data is the digest of the header and the salt just chosen, so the sealed key
  // opens only under exactly those fields. The result is 32 + 40 = 72 bytes.
  Result<Bytes> sealed = Encrypt(user_key->Bytes(), content_key->Bytes(), data->HashByteVector());
  if (!sealed) return std::unexpected(sealed.error());
  data->Ciphertext = std::move(*sealed);
  return data;
}

Result<Key> KeyData::GetContentKey(ByteView password) const {
  Result<Key> user_key = DeriveUserKey(password, *this);
  if (!user_key) return std::unexpected(user_key.error());
  // A wrong password derives a different user key, which shows up as ErrAuthenticationFailed from
  // Decrypt.
  Result<Bytes> plain = Decrypt(user_key->Bytes(), Ciphertext, HashByteVector());
  if (!plain) return std::unexpected(plain.error());
  Result<Key> content_key = Key::FromBytes(*plain);
  // The length is kept for the error message, and the plaintext is zeroed whether or not it made a
  // valid key.
  std::size_t size = plain->size();
  Wipe(*plain);
  if (!content_key) {
    return Fail(Error::WithDetail(
        ErrInvalidKeyData, fmt::format("content key of {} bytes, expected {}", size, Key::kSize)));
  }
  return content_key;
}

Status KeyData::UpdateUserKey(ByteView old_password, ByteView new_password,
                              const Argon2Params& params) {
  // Costs the fresh record cannot have fail before anything is derived.
  if (auto s = CheckArgon2Params(params); !s) return s;
  // The old password is checked first; if it fails, the record is left as it was.
  Result<Key> content_key = GetContentKey(old_password);
  if (!content_key) return std::unexpected(content_key.error());
  return SealContentKey(*content_key, new_password, params);
}

Status KeyData::SealContentKey(const Key& content_key, ByteView new_password,
                               const Argon2Params& params) {
  // The new record gets a new salt and timestamp, so its digest differs and the content key is
  // sealed again under it.
  Result<KeyData> fresh = NewKeyData(params);
  if (!fresh) return std::unexpected(fresh.error());
  Result<Key> new_user_key = DeriveUserKey(new_password, *fresh);
  if (!new_user_key) return std::unexpected(new_user_key.error());
  Result<Bytes> sealed =
      Encrypt(new_user_key->Bytes(), content_key.Bytes(), fresh->HashByteVector());
  if (!sealed) return std::unexpected(sealed.error());
  // *this is replaced only after every step has succeeded, so any failure leaves the record
  // unchanged.
  fresh->Ciphertext = std::move(*sealed);
  *this = std::move(*fresh);
  return Ok();
}

Digest KeyData::HashByteVector() const {
  // Each field is widened to 8 bytes whatever its stored width, and the timestamp is taken in
  // milliseconds, the resolution Encode writes. The ciphertext is left out, because it is what
  // this digest authenticates.
  auto version = BigEndian64(Version);
  auto timestamp = BigEndian64(static_cast<std::uint64_t>(UnixMillis(Timestamp)));
  auto iterations = BigEndian64(Iterations);
  auto memory = BigEndian64(Memory);
  auto threads = BigEndian64(Threads);
  return crypto::HashByteVector({version, timestamp, iterations, memory, threads, Salt});
}

Bytes KeyData::Encode() const {
  Bytes out;
  out.reserve(kKeyDataHeaderSize + Salt.size() + Ciphertext.size());
  Append(out, Version, 1);
  Append(out, static_cast<std::uint64_t>(UnixMillis(Timestamp)), 8);
  Append(out, Iterations, 4);
  Append(out, Memory, 4);
  Append(out, Threads, 1);
  Append(out, Salt.size(), 4);
  Append(out, Ciphertext.size(), 4);
  out.insert(out.end(), Salt.begin(), Salt.end());
  out.insert(out.end(), Ciphertext.begin(), Ciphertext.end());
  return out;
}

Status KeyData::WriteFile(const std::string& path) const {
  std::size_t slash = path.rfind('/');
  // The directory keeps its trailing slash: "keys/main.key" gives "keys/" and "main.key", and a
  // bare "main.key" uses ".".
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path that ends in a slash leaves no file name.
  if (name.empty()) return Failf("write key file: {} names a directory", path);
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0)
    return Failf("write key file: open directory {}: {}", dir, ErrnoText(errno));
  return WriteFileAt(dir_fd.get(), name, dir);
}

Status KeyData::WriteFileAt(int dir_fd, std::string_view name, std::string_view shown_dir,
                            const KeyFileWriteObserver& observer) const {
  auto stage = [&observer](KeyFileWriteStage reached) {
    if (observer) observer(reached);
  };
  // Never write a file that reading would refuse.
  if (auto s = CheckSizes(Salt.size(), Ciphertext.size()); !s) {
    return FailWrap("write key file", s.error());
  }
  if (auto s = CheckArgon2Params({Iterations, Memory, Threads}); !s) {
    return FailWrap("write key file", s.error());
  }
  // The name must stay inside dir_fd, so a slash is refused.
  if (name.empty() || name.find('/') != std::string_view::npos) {
    return Failf("write key file: \"{}\" is no file name", name);
  }
  // libsodium must be set up before randombytes_random names the temporary file.
  if (auto s = internal::EnsureSodium(); !s) return s;
  const std::string target(name);
  // Names in errors: "<dir>/<name>".
  const std::string prefix = shown_dir.empty() || shown_dir.ends_with('/')
                                 ? std::string(shown_dir)
                                 : fmt::format("{}/", shown_dir);
  // The observer, when one is set, is told each stage as it is reached: begin, created, written,
  // synced and renamed.
  stage(KeyFileWriteStage::kBegin);

  std::string temp;
  int raw_fd = -1;
  // The temporary name is the target, a dash and a random 32-bit number in decimal. With O_EXCL, a
  // name already taken fails with EEXIST and the loop picks another, up to 100 tries; any other
  // error stops at once.
  for (int attempt = 0; attempt < 100 && raw_fd < 0; ++attempt) {
    temp = fmt::format("{}-{}", target, randombytes_random());
    raw_fd = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (raw_fd < 0 && errno != EEXIST) {
      return Failf("write key file: create temporary file in {}: {}", shown_dir, ErrnoText(errno));
    }
  }
  if (raw_fd < 0) return Failf("write key file: no free temporary name in {}", shown_dir);
  Fd fd(raw_fd);
  stage(KeyFileWriteStage::kCreated);

  // From here on, every failure removes the temporary file before it is reported.
  auto fail = [&](std::string_view step, const Error& cause) {
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return FailWrap(fmt::format("write key file: {}", step), cause);
  };
  const std::string shown_temp = prefix + temp;
  // The process umask may have narrowed the mode; make it exactly 0600.
  if (::fchmod(fd.get(), 0600) != 0) return fail("chmod", Error(ErrnoText(errno)));
  if (auto s = WriteAll(fd.get(), Encode()); !s) return fail(shown_temp, s.error());
  stage(KeyFileWriteStage::kWritten);
  // The file is synced and then closed, with both results checked, before the rename, so the
  // rename publishes data that is already on disk.
  if (::fsync(fd.get()) != 0) return fail("sync", Error(ErrnoText(errno)));
  if (auto s = fd.Close(); !s) return fail(shown_temp, s.error());
  stage(KeyFileWriteStage::kSynced);
  // renameat replaces any existing file of that name in one step; if it fails, the temporary file
  // is removed.
  if (::renameat(dir_fd, temp.c_str(), dir_fd, target.c_str()) != 0) {
    return fail("rename", Error(ErrnoText(errno)));
  }
  stage(KeyFileWriteStage::kRenamed);
  // Syncing the directory records the rename itself. The temporary name no longer exists at this
  // point, so a failure here returns without unlinking anything.
  if (::fsync(dir_fd) != 0) {
    return Failf("write key file: sync directory {}: {}", shown_dir, ErrnoText(errno));
  }
  return Ok();
}

bool IsTemporaryKeyFileName(std::string_view name, std::string_view key_name) {
  // Recognises the names WriteFileAt gives its temporary files for key_name. "main.key-0" and
  // "main.key-123" match; "main.key-", "main.key-01" and "main.key-4294967296" do not.
  if (!name.starts_with(key_name) || name.size() <= key_name.size() + 1 ||
      name[key_name.size()] != '-') {
    return false;
  }
  const std::string_view digits = name.substr(key_name.size() + 1);
  // randombytes_random() printed in decimal: at most 10 digits, no leading
  // zero but for "0" itself, and no more than 2^32 - 1.
  if (digits.size() > 10 || (digits.size() > 1 && digits.front() == '0')) return false;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // The ten-digit limit keeps value well within 64 bits, so this comparison sees the true number.
  return value <= std::numeric_limits<std::uint32_t>::max();
}

Result<KeyData> GetKeyDataFromFile(const std::string& path) {
  // AT_FDCWD resolves the path from the working directory, and the same path is what errors show.
  return GetKeyDataFromFileAt(AT_FDCWD, path, path);
}

Result<KeyData> GetKeyDataFromFileAt(int dir_fd, std::string_view name, const std::string& path) {
  // Only a regular file is read: a link there is not followed, and a FIFO
  // or a device is neither opened nor waited on.
  auto opened = OpenRegularFileAt(dir_fd, std::string(name), O_RDONLY, 0, path);
  if (!opened) {
    // A missing file becomes ErrKeyFileNotFound with the path as detail. Something that is not a
    // regular file keeps its error and gains advice, and every other error passes through
    // unchanged.
    if (opened.error().Is(ErrNoSuchFile)) return Fail(Error::WithDetail(ErrKeyFileNotFound, path));
    if (opened.error().Is(ErrNotRegularFile)) {
      return Fail(Error::Joined(opened.error().Message() +
                                    ": move it out of the folder and put the key file itself in "
                                    "its place",
                                {opened.error()}));
    }
    return Fail(opened.error());
  }
  // The descriptor is owned here and closed after parsing, whether or not parsing succeeds.
  Fd fd(*opened);
  FdSource src(fd.get());
  return Parse(src);
}

Result<KeyData> GetKeyDataFromReader(std::istream& in) {
  // The stream is read from its current position, exactly field by field, so Parse leaves it just
  // past the ciphertext.
  StreamSource src(in);
  return Parse(src);
}

Result<KeyData> ParseKeyData(ByteView bytes) {
  SpanSource src(bytes);
  return Parse(src);
}

}  // namespace tarnwick::crypto
