/*
 * Sets up libsodium, wipes bytes, draws random bytes and implements the ownership rules of Key.
 * Moving a key copies its 32 bytes and zeroes the source, and the destructor zeroes whatever the
 * key still holds.
 */
#include "crypto/key.h"

#include <sodium.h>

#include <algorithm>
#include <utility>

#include "crypto/internal.h"

namespace tarnwick::crypto {

namespace internal {

Status EnsureSodium() {
  // A function-local static is initialised exactly once, even when several
  // threads get here at the same time.
  static const bool ok = sodium_init() >= 0;
  if (!ok) return Fail("failed to initialise libsodium");
  return Ok();
}

}  // namespace internal

void Wipe(std::span<std::uint8_t> bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

void Wipe(std::string& text) {
  if (!text.empty()) sodium_memzero(text.data(), text.size());
  // The characters are zeroed before clear, so the buffer the string keeps holds no secret.
  text.clear();
}

Status RandomBytes(std::span<std::uint8_t> out) {
  // Random bytes are drawn only after libsodium is set up, and an empty span is never passed on.
  if (auto s = internal::EnsureSodium(); !s) return s;
  if (!out.empty()) randombytes_buf(out.data(), out.size());
  return Ok();
}

Key::~Key() { Wipe(); }

Key::Key(Key&& other) noexcept : bytes_(other.bytes_) { other.Wipe(); }

Key& Key::operator=(Key&& other) noexcept {
  // A self-move would copy the bytes onto themselves and then wipe them, so it is skipped.
  if (this != &other) {
    bytes_ = other.bytes_;
    other.Wipe();
  }
  return *this;
}

Result<Key> Key::Random() {
  Key key;
  if (auto s = RandomBytes(key.bytes_); !s) return std::unexpected(s.error());
  return key;
}

Result<Key> Key::FromBytes(ByteView bytes) {
  if (bytes.size() != kSize) return Failf("key needs {} bytes, got {}", kSize, bytes.size());
  Key key;
  std::copy(bytes.begin(), bytes.end(), key.bytes_.begin());
  return key;
}

std::string Key::String() const {
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string text(sodium_base64_ENCODED_LEN(kSize, kVariant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes_.data(), kSize, kVariant);
  // The encoded length counts a closing NUL: 32 bytes give 44 characters, trimmed to 43.
  text.resize(text.size() - 1);  // the encoder's closing NUL
  return text;
}

void Key::Wipe() { sodium_memzero(bytes_.data(), bytes_.size()); }

void Key::XorMask(const Key& mask) {
  // Masking twice with the same key restores the original bytes.
  for (std::size_t i = 0; i < kSize; ++i) bytes_[i] ^= mask.bytes_[i];
}

bool Key::Equals(const Key& other) const {
  return sodium_memcmp(bytes_.data(), other.bytes_.data(), kSize) == 0;
}

}  // namespace tarnwick::crypto
