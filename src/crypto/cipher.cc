/*
 * Seals and opens values with libsodium's XChaCha20-Poly1305 and computes the associated-data
 * digests. It also implements the two Cipher kinds: NullCipher copies bytes through, and
 * ChachaCipher asks its key set for a key derived from each call's associated data, seals or opens
 * with that key and then wipes it. The static_asserts tie the header's sizes to libsodium's, which
 * keeps the stated 40-byte overhead true.
 */
#include "crypto/cipher.h"

#include <sodium.h>

#include <utility>

#include "crypto/internal.h"

namespace tarnwick::crypto {

const Error ErrBadKeyLength = Error::Sentinel("chacha20poly1305: bad key length");
const Error ErrAuthenticationFailed =
    Error::Sentinel("chacha20poly1305: message authentication failed");
const Error ErrCiphertextTooShort = Error::Sentinel("chacha20poly1305: ciphertext too short");

static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == Key::kSize);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kNonceSize);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kTagSize);

namespace {

// libsodium takes (pointer, length) pairs; an empty span may have a null
// pointer, which it accepts only together with length zero.
const unsigned char* Ptr(ByteView bytes) { return bytes.empty() ? nullptr : bytes.data(); }

}  // namespace

Result<Bytes> Encrypt(ByteView key, ByteView plaintext, ByteView associated_data) {
  if (key.size() != Key::kSize) return Fail(ErrBadKeyLength);
  // The bound subtracts the nonce and tag from libsodium's message limit, so the size of the
  // sealed buffer built next stays within that limit.
  if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX - kSealOverhead) {
    return Fail("chacha20poly1305: plaintext too large");
  }
  Bytes sealed(kNonceSize + plaintext.size() + kTagSize);
  // The nonce is drawn straight into the first 24 bytes of the output, which is where Decrypt
  // reads it back. A failing random source fails the call before anything is sealed.
  if (auto s = RandomBytes(std::span(sealed).first(kNonceSize)); !s) {
    return std::unexpected(s.error());
  }
  unsigned long long written = 0;
  // Ciphertext and tag are written after the nonce and fill the rest of the buffer exactly; the
  // nonce is read from the start of the same buffer.
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      sealed.data() + kNonceSize, &written, Ptr(plaintext), plaintext.size(), Ptr(associated_data),
      associated_data.size(), nullptr, sealed.data(), key.data());
  return sealed;
}

Result<Bytes> Decrypt(ByteView key, ByteView sealed, ByteView associated_data) {
  if (key.size() != Key::kSize) return Fail(ErrBadKeyLength);
  // Short inputs are split by the two checks. Under 24 bytes is reported as too short, while 24 to
  // 39 bytes (a nonce but no whole tag) is an authentication failure; for example, 30 bytes leaves
  // a 6-byte body that cannot hold a tag.
  if (sealed.size() < kNonceSize) return Fail(ErrCiphertextTooShort);
  if (sealed.size() < kSealOverhead) return Fail(ErrAuthenticationFailed);
  ByteView body = sealed.subspan(kNonceSize);
  // The plaintext is the body less the tag, so a 56-byte sealed value gives 32 plaintext bytes.
  Bytes plain(body.size() - kTagSize);
  unsigned long long written = 0;
  // Plaintext needs a valid pointer even when empty.
  unsigned char empty_out = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          plain.empty() ? &empty_out : plain.data(), &written, nullptr, body.data(), body.size(),
          Ptr(associated_data), associated_data.size(), sealed.data(), key.data()) != 0) {
    // Every rejection by libsodium maps to the same sentinel, whether the cause is the key, the
    // associated data or changed bytes.
    return Fail(ErrAuthenticationFailed);
  }
  return plain;
}

// Each element is hashed before it is fed to SHA-512, which fixes its share of the input at 32
// bytes. As a result {"ab","c"} and {"a","bc"} give different digests.
Digest HashByteVector(std::span<const ByteView> elements) {
  crypto_hash_sha512_state outer;
  crypto_hash_sha512_init(&outer);
  for (ByteView e : elements) {
    unsigned char inner[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(inner, Ptr(e), e.size());
    crypto_hash_sha512_update(&outer, inner, sizeof inner);
  }
  Digest digest;
  crypto_hash_sha512_final(&outer, digest.data());
  return digest;
}

// Only the SHA-256 of the first element is kept. With starts SHA-512 over from it on each call, so
// one PairDigest serves many seconds and stays const.
PairDigest::PairDigest(ByteView first) {
  static_assert(sizeof(first_) == crypto_hash_sha256_BYTES);
  crypto_hash_sha256(first_.data(), Ptr(first), first.size());
}

Digest PairDigest::With(ByteView second) const {
  crypto_hash_sha512_state outer;
  crypto_hash_sha512_init(&outer);
  crypto_hash_sha512_update(&outer, first_.data(), first_.size());
  unsigned char inner[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(inner, Ptr(second), second.size());
  crypto_hash_sha512_update(&outer, inner, sizeof inner);
  Digest digest;
  crypto_hash_sha512_final(&outer, digest.data());
  return digest;
}

Digest HashByteVector(std::initializer_list<ByteView> elements) {
  return HashByteVector(std::span<const ByteView>(elements.begin(), elements.size()));
}

Result<Bytes> NullCipher::Decrypt(ByteView data, ByteView) const {
  return Bytes(data.begin(), data.end());
}

Result<Bytes> NullCipher::Encrypt(ByteView data, ByteView) const {
  return Bytes(data.begin(), data.end());
}

CipherPtr NullCipherPtr() {
  // A function-local static is built once even when several threads call at the same time, and
  // every caller shares that one object.
  static const CipherPtr instance = std::make_shared<const NullCipher>();
  return instance;
}

Result<Bytes> ChachaCipher::Encrypt(ByteView data, ByteView associated_data) const {
  if (!ks_) return Fail("chacha cipher has no key set");
  // The associated data is also the derivation input, so each record gets its own key. A failure
  // of the key set is passed on without sealing anything.
  Result<Key> record_key = ks_->DeriveKey(associated_data);
  if (!record_key) return std::unexpected(record_key.error());
  Result<Bytes> sealed = crypto::Encrypt(record_key->Bytes(), data, associated_data);
  // The derived key is wiped whether sealing succeeded or not.
  record_key->Wipe();
  return sealed;
}

Result<Bytes> ChachaCipher::Decrypt(ByteView data, ByteView associated_data) const {
  if (!ks_) return Fail("chacha cipher has no key set");
  Result<Key> record_key = ks_->DeriveKey(associated_data);
  if (!record_key) return std::unexpected(record_key.error());
  // This uses the same derivation as Encrypt, so only the identical associated data rebuilds the
  // key that sealed the value.
  Result<Bytes> plain = crypto::Decrypt(record_key->Bytes(), data, associated_data);
  record_key->Wipe();
  return plain;
}

}  // namespace tarnwick::crypto
