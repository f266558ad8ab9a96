/*
 * Builds KeySets that keep the key and its prepared HKDF expand state each XORed with a random
 * mask of its own. Readers copy the masked halves under mu_, unmask the copy and wipe it
 * afterwards. Wipe zeroes every half and sets wiped_, which each reader checks first.
 */
#include "crypto/keyset.h"

#include <algorithm>

#include "crypto/hkdf.h"

namespace tarnwick::crypto {

const Error ErrKeySetWiped = Error::Sentinel("key set has been wiped");

namespace {

// XOR undoes itself: applying the same mask twice gives back the original state, which is how
// DeriveKey unmasks its copy.
void XorInto(HkdfSha256Prepared& bytes, const HkdfSha256Prepared& mask) {
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= mask[i];
}

}  // namespace

Result<std::shared_ptr<KeySet>> NewKeySet(Key&& key) {
  Result<Key> mask = Key::Random();
  if (!mask) return std::unexpected(mask.error());
  HkdfSha256Prepared expand_mask;
  if (auto s = RandomBytes(expand_mask); !s) return std::unexpected(s.error());
  // This must run before key.XorMask below, while key still holds the plain bytes. Otherwise every
  // later derivation would come from the masked key.
  HkdfSha256Prepared expand = HkdfSha256Prepare(HkdfSha256Extract({}, key.Bytes()));
  XorInto(expand, expand_mask);
  key.XorMask(*mask);
  // The constructor is private, so make_shared cannot reach it.
  auto set =
      std::shared_ptr<KeySet>(new KeySet(std::move(key), std::move(*mask), expand, expand_mask));
  // The constructor copied both states, so these locals are zeroed here.
  crypto::Wipe(expand);
  Wipe(expand_mask);
  return set;
}

Result<std::shared_ptr<KeySet>> NewKeySetFromBytes(ByteView bytes) {
  Key key;
  // Input longer than Key::kSize is cut to its first 32 bytes. Shorter input leaves the rest of
  // the key zero.
  std::copy_n(bytes.begin(), std::min(bytes.size(), Key::kSize), key.Bytes().begin());
  return NewKeySet(std::move(key));
}

KeySet::KeySet(Key&& masked, Key&& mask, const HkdfSha256Prepared& masked_expand,
               const HkdfSha256Prepared& expand_mask)
    : k_(std::move(masked)), m_(std::move(mask)), e_(masked_expand), em_(expand_mask) {}

KeySet::~KeySet() { Wipe(); }

Result<Key> KeySet::DeriveKey(ByteView info) {
  // Only the copy happens under the lock, so that threads opening records
  // at once wait for each other as little as possible.
  HkdfSha256Prepared expand;
  HkdfSha256Prepared mask;
  {
    std::lock_guard lock(mu_);
    if (wiped_) return Fail(ErrKeySetWiped);
    expand = e_;
    mask = em_;
  }
  // Unmasking happens outside the lock, on a private copy.
  XorInto(expand, mask);
  Key out = HkdfSha256ExpandKey(expand, info);
  crypto::Wipe(expand);
  crypto::Wipe(mask);
  return out;
}

Result<std::shared_ptr<KeySet>> KeySet::DeriveKeySet(ByteView info) {
  Result<Key> key = DeriveKey(info);
  if (!key) return std::unexpected(key.error());
  return NewKeySet(std::move(*key));
}

Result<Key> KeySet::Bytes() {
  std::lock_guard lock(mu_);
  if (wiped_) return Fail(ErrKeySetWiped);
  Key plain;
  std::copy(k_.Bytes().begin(), k_.Bytes().end(), plain.Bytes().begin());
  plain.XorMask(m_);
  return plain;
}

bool KeySet::Holds(const Key& key) {
  // `key` masked as the set's key is: equal exactly when the keys are.
  Key masked;
  std::copy(key.Bytes().begin(), key.Bytes().end(), masked.Bytes().begin());
  std::lock_guard lock(mu_);
  if (wiped_) return false;
  // Since k_ is the plain key XOR m_, the masked candidate equals k_ exactly when key equals the
  // plain key.
  masked.XorMask(m_);
  return masked.Equals(k_);
}

void KeySet::Wipe() {
  std::lock_guard lock(mu_);
  k_.Wipe();
  m_.Wipe();
  crypto::Wipe(e_);
  crypto::Wipe(em_);
  wiped_ = true;
}

}  // namespace tarnwick::crypto
