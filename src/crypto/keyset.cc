#include "crypto/keyset.h"

#include <algorithm>

#include "crypto/hkdf.h"

namespace tarnwick::crypto {

const Error ErrKeySetWiped = Error::Sentinel("key set has been wiped");

Result<std::shared_ptr<KeySet>> NewKeySet(Key&& key) {
  Result<Key> mask = Key::Random();
  if (!mask) return std::unexpected(mask.error());
  key.XorMask(*mask);
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<KeySet>(new KeySet(std::move(key), std::move(*mask)));
}

Result<std::shared_ptr<KeySet>> NewKeySetFromBytes(ByteView bytes) {
  Key key;
  std::copy_n(bytes.begin(), std::min(bytes.size(), Key::kSize), key.Bytes().begin());
  return NewKeySet(std::move(key));
}

KeySet::KeySet(Key&& masked, Key&& mask) : k_(std::move(masked)), m_(std::move(mask)) {}

KeySet::~KeySet() { Wipe(); }

Result<Key> KeySet::DeriveKey(ByteView info) {
  std::lock_guard lock(mu_);
  if (wiped_) return Fail(ErrKeySetWiped);
  k_.XorMask(m_);  // k_ holds the plain key only until the extract is done
  Key prk = HkdfSha256Extract({}, k_.Bytes());
  k_.XorMask(m_);
  Key out;
  if (auto s = HkdfSha256Expand(prk, info, out.Bytes()); !s) return std::unexpected(s.error());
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

void KeySet::Wipe() {
  std::lock_guard lock(mu_);
  k_.Wipe();
  m_.Wipe();
  wiped_ = true;
}

}  // namespace tarnwick::crypto
