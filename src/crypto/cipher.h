// Sealing values with associated data, and the ciphers the stores use.
//
// Sealed form, one byte string, always 40 bytes longer than the plaintext:
//
//   offset 0       24 bytes   nonce, fresh from the secure random source
//   offset 24      n bytes    XChaCha20-Poly1305 ciphertext
//   offset 24 + n  16 bytes   Poly1305 tag
//
// The associated data is authenticated but not stored: the reader rebuilds it
// from where the value lives. Every store uses a HashByteVector digest of the
// record's identifying fields, so a value moved to another bucket, key or
// record header fails to open.
//
// Ciphers. A store holds a CipherSlot; it starts with NullCipher (values are
// stored as given) and gets a ChachaCipher at unlock:
//
//   std::shared_ptr<KeySet> store_keys = *content_keys->DeriveKeySet(label);
//   slot.Set(std::make_shared<ChachaCipher>(store_keys));
//
//   CipherPtr cipher = slot.Get();          // one cipher for one operation
//   Digest ad = HashByteVector({AsBytes(bucket), AsBytes(key)});
//   Result<Bytes> sealed = cipher->Encrypt(json_bytes, ad);
//
// A ChachaCipher derives a fresh key for every call (HKDF of its key set with
// the associated data as info), uses it once and wipes it. Ciphers keep no
// state between calls and are safe to share between threads; CipherSlot lets
// one thread replace a store's cipher while others keep using the one they
// took.
#ifndef TARNWICK_CRYPTO_CIPHER_H_
#define TARNWICK_CRYPTO_CIPHER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>

#include "base/error.h"
#include "crypto/key.h"
#include "crypto/keyset.h"

namespace tarnwick::crypto {

inline constexpr std::size_t kNonceSize = 24;
inline constexpr std::size_t kTagSize = 16;
// Bytes a sealed value adds to its plaintext.
inline constexpr std::size_t kSealOverhead = kNonceSize + kTagSize;

// "chacha20poly1305: bad key length": a key of any length but 32 bytes.
extern const Error ErrBadKeyLength;
// "chacha20poly1305: message authentication failed": wrong key, wrong
// associated data or changed bytes (also a wrong password on the key file).
extern const Error ErrAuthenticationFailed;
// "chacha20poly1305: ciphertext too short": fewer than 24 bytes to open.
extern const Error ErrCiphertextTooShort;

// Seals `plaintext` under `key` (32 bytes) and `associated_data`.
Result<Bytes> Encrypt(ByteView key, ByteView plaintext, ByteView associated_data);
// Opens a sealed value; no plaintext is returned on any failure.
Result<Bytes> Decrypt(ByteView key, ByteView sealed, ByteView associated_data);

// The associated-data digest: SHA-512 of SHA-256(e1) || ... || SHA-256(en).
// Each element adds exactly 32 bytes, so element boundaries matter; the empty
// list gives SHA-512 of empty input.
using Digest = std::array<std::uint8_t, 64>;
Digest HashByteVector(std::span<const ByteView> elements);
Digest HashByteVector(std::initializer_list<ByteView> elements);

// HashByteVector({first, second}) for many seconds after one first (a
// bucket's name and each of its keys): the first element's hash is taken
// once.
class PairDigest {
 public:
  explicit PairDigest(ByteView first);
  Digest With(ByteView second) const;

 private:
  std::array<std::uint8_t, 32> first_;
};

class Cipher {
 public:
  virtual ~Cipher() = default;
  virtual Result<Bytes> Decrypt(ByteView data, ByteView associated_data) const = 0;
  virtual Result<Bytes> Encrypt(ByteView data, ByteView associated_data) const = 0;
};

using CipherPtr = std::shared_ptr<const Cipher>;

// Passes data through unchanged (a copy of it), ignoring the associated data.
class NullCipher final : public Cipher {
 public:
  Result<Bytes> Decrypt(ByteView data, ByteView associated_data) const override;
  Result<Bytes> Encrypt(ByteView data, ByteView associated_data) const override;
};

// The one shared NullCipher.
CipherPtr NullCipherPtr();

// XChaCha20-Poly1305 with a key derived per call from the key set and the
// associated data. A null key set fails every call.
class ChachaCipher final : public Cipher {
 public:
  explicit ChachaCipher(std::shared_ptr<KeySet> ks) : ks_(std::move(ks)) {}
  Result<Bytes> Decrypt(ByteView data, ByteView associated_data) const override;
  Result<Bytes> Encrypt(ByteView data, ByteView associated_data) const override;

 private:
  std::shared_ptr<KeySet> ks_;
};

// The cipher a store currently uses. Get and Set may race freely: an
// operation takes the cipher once with Get and keeps it to its end, whatever
// Set does meanwhile.
class CipherSlot {
 public:
  CipherSlot() : cipher_(NullCipherPtr()) {}
  CipherSlot(const CipherSlot&) = delete;
  CipherSlot& operator=(const CipherSlot&) = delete;

  CipherPtr Get() const {
    std::lock_guard lock(mu_);
    return cipher_;
  }
  // A null cipher means NullCipher.
  void Set(CipherPtr cipher) {
    if (!cipher) cipher = NullCipherPtr();
    std::lock_guard lock(mu_);
    cipher_.swap(cipher);
    // The old cipher is released after the lock, when `cipher` goes.
  }

 private:
  // Held only to copy or swap the pointer, never during an operation.
  mutable std::mutex mu_;
  CipherPtr cipher_;
};

}  // namespace tarnwick::crypto

#endif  // TARNWICK_CRYPTO_CIPHER_H_
