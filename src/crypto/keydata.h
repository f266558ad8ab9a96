// The key file "data.key": the content key wrapped under the user's password.
//
// KeyData is the file's record. The user key is Argon2id (version 0x13) of
// the password with the record's salt, iterations, memory (KiB) and threads,
// no secret and no associated data, 32 bytes. The content key (32 random
// bytes) is sealed under it (the sealed form of crypto/cipher.h), with the
// record's associated data: HashByteVector of Version, Timestamp (Unix
// milliseconds), Iterations, Memory and Threads, each as 8 big-endian bytes,
// and the salt. Changing any of those in the file makes the key fail to open,
// like a wrong password.
//
// File format, all integers big-endian, no gaps:
//
//   offset  size  field
//   0       1     Version (this system writes 2; any value is read)
//   1       8     Timestamp, signed Unix milliseconds
//   9       4     Iterations
//   13      4     Memory, KiB
//   17      1     Threads
//   18      4     salt length S
//   22      4     ciphertext length C
//   26      S     Salt
//   26 + S  C     Ciphertext
//
// Files written here have S = 32 and C = 72: 130 bytes. Bytes after the
// ciphertext are not read. Reading bounds every length and cost before it
// allocates or derives anything (see the k* limits below), so a damaged or
// hostile file gets an error, never a huge allocation or a long derivation.
//
// Typical use by the application:
//   create:  NewKeyDataFromPassword(pw) -> GetContentKey(pw) -> WriteFile(path)
//   unlock:  GetKeyDataFromFile(path) -> GetContentKey(pw)
//   change:  GetKeyDataFromFile(path) -> UpdateUserKey(old, new) -> WriteFile(path)
// The content key comes back as a Key, which wipes itself; hand its bytes to
// NewKeySetFromBytes and let it go.
#ifndef TARNWICK_CRYPTO_KEYDATA_H_
#define TARNWICK_CRYPTO_KEYDATA_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "crypto/cipher.h"
#include "crypto/key.h"

namespace tarnwick::crypto {

// The key file's name in the data directory.
inline constexpr char kKeyFileName[] = "data.key";

// The version this system writes.
inline constexpr std::uint8_t kKeyDataVersion = 2;

// Limits on what a key file may ask for.
inline constexpr std::uint32_t kMaxSaltSize = 1024;
inline constexpr std::uint32_t kMaxCiphertextSize = 1024;
inline constexpr std::uint32_t kMinIterations = 1;
inline constexpr std::uint32_t kMaxIterations = 64;
inline constexpr std::uint32_t kMinThreads = 1;
inline constexpr std::uint32_t kMaxThreads = 255;
inline constexpr std::uint32_t kMinMemoryPerThreadKiB = 8;
// The shortest salt Argon2 accepts.
inline constexpr std::size_t kMinSaltSize = 8;
// Fixed part of the file before the salt.
inline constexpr std::size_t kKeyDataHeaderSize = 26;

// Argon2id costs of a new record.
struct Argon2Params {
  std::uint32_t iterations = 1;
  std::uint32_t memory_kib = 65536;  // 64 MiB
  std::uint8_t threads = 4;
};
// What the application uses. Tests pass smaller costs.
inline constexpr Argon2Params kDefaultArgon2Params{};

// The most work a key file may ask of Argon2id: memory (KiB) times passes,
// four times what this system writes (64 MiB, one pass). A damaged or
// hostile file asking for more is refused before anything is derived, so an
// unlock never takes more than a few times its usual time and memory.
inline constexpr std::uint64_t kMaxArgon2CostKiB =
    4 * std::uint64_t{kDefaultArgon2Params.memory_kib} * kDefaultArgon2Params.iterations;
// Memory alone (one pass): 256 MiB.
inline constexpr std::uint32_t kMaxMemoryKiB = kMaxArgon2CostKiB;
static_assert(std::uint64_t{kDefaultArgon2Params.memory_kib} * kDefaultArgon2Params.iterations <=
                  kMaxArgon2CostKiB,
              "the key files this system writes must read back");

// Checks costs against the limits above: each field in its range, then
// memory times iterations against kMaxArgon2CostKiB.
Status CheckArgon2Params(const Argon2Params& params);

// "invalid key data": a key file whose lengths or costs are out of bounds.
extern const Error ErrInvalidKeyData;
// "key file not found": GetKeyDataFromFile on a path that does not exist.
extern const Error ErrKeyFileNotFound;
// "end of input": the data ends exactly between two fields.
extern const Error ErrEndOfInput;
// "unexpected end of input": the data ends inside a field.
extern const Error ErrUnexpectedEndOfInput;

// The stages of a write of the key file (KeyData::WriteFileAt), in order.
enum class KeyFileWriteStage {
  // Nothing is made yet.
  kBegin,
  // The temporary file exists, empty.
  kCreated,
  // The record is in it, not yet flushed.
  kWritten,
  // Flushed: a whole key file under the temporary name.
  kSynced,
  // Renamed over the key file; the directory is not flushed yet.
  kRenamed,
};
// Told each stage of a write, on the writing thread. Tests stop the process
// there, or change the folder under the write.
using KeyFileWriteObserver = std::function<void(KeyFileWriteStage)>;

struct KeyData {
  std::uint8_t Version = 0;
  Time Timestamp;
  std::uint32_t Iterations = 0;
  std::uint32_t Memory = 0;  // KiB
  std::uint8_t Threads = 0;
  Bytes Salt;
  Bytes Ciphertext;

  // Unwraps the content key with the password. A wrong password or a changed
  // file fails with ErrAuthenticationFailed; costs or a salt the derivation
  // cannot use fail before deriving.
  Result<Key> GetContentKey(ByteView password) const;

  // Re-wraps the same content key under `new_password` in a fresh record
  // (version 2, new salt and timestamp, `params`), which replaces this one.
  // On any error (a wrong old password included) the record is unchanged.
  // Only memory changes: write the record with WriteFile.
  Status UpdateUserKey(ByteView old_password, ByteView new_password,
                       const Argon2Params& params = kDefaultArgon2Params);

  // UpdateUserKey's second half, for a caller that unwrapped the content key
  // itself (GetContentKey) to look at it first: wraps `content_key` under
  // `new_password` in a fresh record, which replaces this one. On error the
  // record is unchanged.
  Status SealContentKey(const Key& content_key, ByteView new_password,
                        const Argon2Params& params = kDefaultArgon2Params);

  // The record's associated data (see the file comment).
  Digest HashByteVector() const;

  // The file's bytes.
  Bytes Encode() const;

  // Replaces the file at `path` atomically: writes a temporary file with mode
  // 0600 next to it ("<name>-<random digits>"), flushes it, renames it over
  // `path` and flushes the directory. On failure before the rename the
  // temporary file is removed and the old file is untouched. An error from
  // the directory flush after the rename means the new file is in place but
  // may not survive a crash. A write stopped before the rename (a crash, a
  // kill) leaves its temporary file behind, which may be a whole key file
  // (IsTemporaryKeyFileName tells such names).
  Status WriteFile(const std::string& path) const;

  // WriteFile into the directory open as `dir_fd` (opened for reading, with
  // O_DIRECTORY): the temporary file is made and renamed over `name`, and the
  // directory flushed, all through `dir_fd`, so the file lands in that
  // directory whatever becomes of its path meanwhile. `shown_dir` names the
  // directory in errors. `observer`, when given, is told each stage.
  Status WriteFileAt(int dir_fd, std::string_view name, std::string_view shown_dir,
                     const KeyFileWriteObserver& observer = {}) const;
};

// Whether `name` is one that WriteFile gives its temporary file next to the
// key file `key_name`: "<key_name>-" and the decimal digits of a 32-bit
// number without leading zeros ("data.key-3721094856").
bool IsTemporaryKeyFileName(std::string_view name, std::string_view key_name = kKeyFileName);

// A record with version 2, the current time, `params` and a random 32-byte
// salt, without ciphertext.
Result<KeyData> NewKeyData(const Argon2Params& params = kDefaultArgon2Params);

// A new record wrapping a new random content key under the password. The
// content key is not returned: unwrap it with GetContentKey. The password
// stays the caller's to wipe.
Result<KeyData> NewKeyDataFromPassword(ByteView password,
                                       const Argon2Params& params = kDefaultArgon2Params);

// Reads the record from a file. A missing file gives ErrKeyFileNotFound with
// the path; anything but a regular file is refused without being opened or
// waited on, a symbolic link included, which Is(ErrNotRegularFile).
Result<KeyData> GetKeyDataFromFile(const std::string& path);

// GetKeyDataFromFile of `name` in the directory open as `dir_fd`; the errors
// name `path`.
Result<KeyData> GetKeyDataFromFileAt(int dir_fd, std::string_view name, const std::string& path);

// Reads the record from a stream (for example decoded export text). A stream
// that ends between fields gives ErrEndOfInput, inside a field
// ErrUnexpectedEndOfInput, both wrapped with the field's name.
Result<KeyData> GetKeyDataFromReader(std::istream& in);

// Reads the record from bytes, with the same checks and errors.
Result<KeyData> ParseKeyData(ByteView bytes);

}  // namespace tarnwick::crypto

#endif  // TARNWICK_CRYPTO_KEYDATA_H_
