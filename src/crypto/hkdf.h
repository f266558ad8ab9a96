// HKDF with HMAC-SHA256 (RFC 5869): the derivation behind every key below
// the content key.
//
//   Key prk = HkdfSha256Extract(salt, input_key);   // salt may be empty
//   HkdfSha256Expand(prk, info, out);               // out: up to 8160 bytes
//
// An empty salt stands for the RFC's default of 32 zero bytes (HMAC pads a
// short key with zeros, so the two give the same result).
#ifndef TARNWICK_CRYPTO_HKDF_H_
#define TARNWICK_CRYPTO_HKDF_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "crypto/key.h"

namespace tarnwick::crypto {

// Longest output of one expand step: 255 blocks of 32 bytes.
inline constexpr std::size_t kHkdfSha256MaxOutput = 255 * 32;

// The extract step: PRK = HMAC-SHA256(salt, input keying material).
Key HkdfSha256Extract(ByteView salt, ByteView input_key);

// The expand step: fills `out` with output keying material for `info`.
// Fails, writing nothing, when `out` is longer than kHkdfSha256MaxOutput.
Status HkdfSha256Expand(const Key& prk, ByteView info, std::span<std::uint8_t> out);

}  // namespace tarnwick::crypto

#endif  // TARNWICK_CRYPTO_HKDF_H_
