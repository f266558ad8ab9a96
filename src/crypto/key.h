// Raw key material: byte helpers, the 32-byte Key and wiping.
//
// A Key is 32 bytes that wipe themselves when they go out of scope. It cannot
// be copied by accident: moving a key hands its bytes to the new owner and
// zeroes the old storage, so at any time exactly one object holds them.
//
//   Result<Key> k = Key::Random();
//   ...use k->Bytes()...
//   // k's bytes are zeroed when k is destroyed (or at once with k->Wipe()).
//
// Never log a key or print it into an error message.
#ifndef TARNWICK_CRYPTO_KEY_H_
#define TARNWICK_CRYPTO_KEY_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarnwick::crypto {

// An owned byte string and a read-only view of one.
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The bytes of a text, without copying.
inline ByteView AsBytes(std::string_view text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}
// The bytes as text, without copying.
inline std::string_view AsText(ByteView bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Sets every byte to zero in a way the compiler cannot drop.
void Wipe(std::span<std::uint8_t> bytes);
// Zeroes the text's characters, then empties it.
void Wipe(std::string& text);

// Fills `out` from the system's secure random source.
Status RandomBytes(std::span<std::uint8_t> out);

class Key {
 public:
  static constexpr std::size_t kSize = 32;

  // An all-zero key.
  Key() = default;
  ~Key();

  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // Takes over `other`'s bytes and zeroes `other`.
  Key(Key&& other) noexcept;
  Key& operator=(Key&& other) noexcept;

  // 32 bytes from the secure random source.
  static Result<Key> Random();
  // A copy of exactly 32 bytes; any other length is an error.
  static Result<Key> FromBytes(ByteView bytes);

  // The key's own storage (not a copy).
  std::span<std::uint8_t, kSize> Bytes() { return bytes_; }
  std::span<const std::uint8_t, kSize> Bytes() const { return bytes_; }

  // Unpadded URL-safe base64 (43 characters). Key material: never log it.
  std::string String() const;

  // Sets all 32 bytes to zero.
  void Wipe();
  // Byte i becomes byte i XOR mask byte i.
  void XorMask(const Key& mask);

  // Constant-time comparison.
  bool Equals(const Key& other) const;

 private:
  std::array<std::uint8_t, kSize> bytes_{};
};

}  // namespace tarnwick::crypto

#endif  // TARNWICK_CRYPTO_KEY_H_
