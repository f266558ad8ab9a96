// HKDF with HMAC-SHA256 (RFC 5869): the derivation behind every key below
// the content key.
//
//   Key prk = HkdfSha256Extract(salt, input_key);   // salt may be empty
//   HkdfSha256Expand(prk, info, out);               // out: up to 8160 bytes
//
// An empty salt stands for the RFC's default of 32 zero bytes (HMAC pads a
// short key with zeros, so the two give the same result).
//
// A caller that expands many infos under one PRK, 32 bytes each, prepares
// the HMAC's key schedule once and then pays only for the info:
//
//   HkdfSha256Prepared prepared = HkdfSha256Prepare(prk);   // secret: wipe it
//   Key key = HkdfSha256ExpandKey(prepared, info);  // == 32 bytes of Expand
#ifndef TARNWICK_CRYPTO_HKDF_H_
#define TARNWICK_CRYPTO_HKDF_H_

#include <array>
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

// The HMAC-SHA256 state keyed with a PRK, before any input: as secret as the
// PRK itself. Plain bytes, so that an owner can mask them.
inline constexpr std::size_t kHkdfSha256PreparedSize = 208;
using HkdfSha256Prepared = std::array<std::uint8_t, kHkdfSha256PreparedSize>;
HkdfSha256Prepared HkdfSha256Prepare(const Key& prk);

// The first 32 bytes of the expand step for `info` under the prepared PRK:
// byte for byte what HkdfSha256Expand(prk, info, 32-byte out) writes.
Key HkdfSha256ExpandKey(const HkdfSha256Prepared& prepared, ByteView info);

}  // namespace tarnwick::crypto

#endif  // TARNWICK_CRYPTO_HKDF_H_
