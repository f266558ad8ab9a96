// KeySet: one long-lived key, kept masked in memory, from which further keys
// and key sets are derived.
//
// The key hierarchy:
//   content key (32 random bytes, stored only wrapped in "data.key")
//     -> KeySet made with NewKeySetFromBytes at unlock
//        -> DeriveKeySet(label): one key set per encrypted store, each with a
//           fixed label of its own (see crypto/labels.h)
//           -> DeriveKey(associated data): a fresh key for every sealed record
//              (ChachaCipher does this; the key is wiped after one use)
//
// A KeySet stores key XOR mask, never the plain key; the mask is 32 random
// bytes drawn when the set is made. Every operation holds the set's own
// lock, so one set may serve several threads at once.
//
// Derivation: DeriveKey(info) = HKDF-SHA256(ikm = plain key, no salt, info,
// 32 bytes). DeriveKeySet(info) masks that key in a new set. The extract
// step gives the same pseudo-random key for every info, and the HMAC keyed
// with it starts from the same state; a store derives one key per record,
// so the set computes that state once, when it is made, and keeps it masked
// like the key (XOR a random mask of its own). A derivation unmasks a copy
// inside the lock, hashes the info into it and wipes it.
//
// After Wipe every half is zero and the set refuses to derive (it would
// otherwise hand out keys derived from a known all-zero key).
#ifndef TARNWICK_CRYPTO_KEYSET_H_
#define TARNWICK_CRYPTO_KEYSET_H_

#include <memory>
#include <mutex>

#include "base/error.h"
#include "crypto/hkdf.h"
#include "crypto/key.h"

namespace tarnwick::crypto {

// "key set has been wiped": a derivation from a set after its Wipe.
extern const Error ErrKeySetWiped;

class KeySet;

// Masks `key` in place and makes it the set's storage. On success the
// caller's `key` is left all zero; on failure (no random mask) it is
// untouched.
Result<std::shared_ptr<KeySet>> NewKeySet(Key&& key);

// A set holding a copy of the first min(size, 32) bytes of `bytes`, zero
// padded when shorter. `bytes` is neither changed nor wiped: the caller
// wipes it.
Result<std::shared_ptr<KeySet>> NewKeySetFromBytes(ByteView bytes);

class KeySet {
 public:
  ~KeySet();
  KeySet(const KeySet&) = delete;
  KeySet& operator=(const KeySet&) = delete;

  // HKDF-SHA256 of the plain key with no salt and `info`, 32 bytes. The
  // returned key is plain and belongs to the caller.
  Result<Key> DeriveKey(ByteView info);

  // A new set holding DeriveKey(info). Use a fixed label per purpose.
  Result<std::shared_ptr<KeySet>> DeriveKeySet(ByteView info);

  // A copy of the plain key; the set stays masked. Nothing in the system
  // needs it; it exists for tests and diagnostics that never print it.
  Result<Key> Bytes();

  // Whether the set's key is `key`, compared in constant time without
  // unmasking the set's own copy. A wiped set holds no key: false.
  bool Holds(const Key& key);

  // Zeroes the key and its mask. The set can no longer derive.
  void Wipe();

 private:
  friend Result<std::shared_ptr<KeySet>> NewKeySet(Key&& key);
  KeySet(Key&& masked, Key&& mask, const HkdfSha256Prepared& masked_expand,
         const HkdfSha256Prepared& expand_mask);

  std::mutex mu_;
  Key k_;  // plain key XOR m_
  Key m_;  // random mask
  // The expand step's HMAC state keyed with the extract of the plain key,
  // XOR em_ (random).
  HkdfSha256Prepared e_{};
  HkdfSha256Prepared em_{};
  bool wiped_ = false;
};

}  // namespace tarnwick::crypto

#endif  // TARNWICK_CRYPTO_KEYSET_H_
