/*
 * Implements HKDF-SHA256 on top of libsodium's HMAC-SHA256. Extract turns a salt and an input key
 * into a PRK, and Expand chains HMAC blocks under that PRK. Prepare snapshots the keyed HMAC
 * state, so that ExpandKey can produce the first block for many infos without keying again. Every
 * HMAC state and block is zeroed before the functions return.
 */
#include "crypto/hkdf.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

namespace tarnwick::crypto {
namespace {

// Feeds bytes to the HMAC, skipping empty input (whose pointer may be null).
void Update(crypto_auth_hmacsha256_state& state, ByteView bytes) {
  if (!bytes.empty()) crypto_auth_hmacsha256_update(&state, bytes.data(), bytes.size());
}

// These asserts keep the byte copies in Prepare and ExpandKey valid: the state must fill the
// prepared array exactly and must be copyable with memcpy.
static_assert(sizeof(crypto_auth_hmacsha256_state) == kHkdfSha256PreparedSize);
static_assert(std::is_trivially_copyable_v<crypto_auth_hmacsha256_state>);

}  // namespace

Key HkdfSha256Extract(ByteView salt, ByteView input_key) {
  static_assert(crypto_auth_hmacsha256_BYTES == Key::kSize);
  crypto_auth_hmacsha256_state state;
  // A zero-length key still needs a readable pointer. kNoSalt supplies one, while the length
  // passed stays zero.
  static constexpr std::uint8_t kNoSalt[1] = {0};
  crypto_auth_hmacsha256_init(&state, salt.empty() ? kNoSalt : salt.data(), salt.size());
  Update(state, input_key);
  Key prk;
  crypto_auth_hmacsha256_final(&state, prk.Bytes().data());
  sodium_memzero(&state, sizeof state);
  return prk;
}

Status HkdfSha256Expand(const Key& prk, ByteView info, std::span<std::uint8_t> out) {
  // The bound keeps the one-byte counter from wrapping, since 8160 bytes is exactly 255 blocks. An
  // empty out skips the loop and returns Ok.
  if (out.size() > kHkdfSha256MaxOutput) {
    return Failf("hkdf: output of {} bytes exceeds {}", out.size(), kHkdfSha256MaxOutput);
  }
  // T(0) = empty; T(i) = HMAC(PRK, T(i-1) || info || i); output = T(1) || T(2) || ...
  std::array<std::uint8_t, crypto_auth_hmacsha256_BYTES> block{};
  crypto_auth_hmacsha256_state state;
  std::size_t done = 0;
  for (std::uint8_t counter = 1; done < out.size(); ++counter) {
    crypto_auth_hmacsha256_init(&state, prk.Bytes().data(), prk.Bytes().size());
    // The first block has no previous T, so only later rounds feed one in. For a 40-byte output,
    // round 1 copies all 32 bytes of its block and round 2 copies the first 8.
    if (counter > 1) crypto_auth_hmacsha256_update(&state, block.data(), block.size());
    Update(state, info);
    crypto_auth_hmacsha256_update(&state, &counter, 1);
    crypto_auth_hmacsha256_final(&state, block.data());
    std::size_t n = std::min(block.size(), out.size() - done);
    std::copy_n(block.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(done));
    done += n;
  }
  sodium_memzero(&state, sizeof state);
  sodium_memzero(block.data(), block.size());
  return Ok();
}

HkdfSha256Prepared HkdfSha256Prepare(const Key& prk) {
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, prk.Bytes().data(), prk.Bytes().size());
  HkdfSha256Prepared prepared;
  std::memcpy(prepared.data(), &state, sizeof state);
  sodium_memzero(&state, sizeof state);
  return prepared;
}

Key HkdfSha256ExpandKey(const HkdfSha256Prepared& prepared, ByteView info) {
  // T(1) = HMAC(PRK, info || 0x01), from the state HMAC(PRK) starts with.
  crypto_auth_hmacsha256_state state;
  // The prepared bytes are copied into a local state, so the caller's array is left untouched and
  // can serve the next info.
  std::memcpy(&state, prepared.data(), sizeof state);
  Update(state, info);
  const std::uint8_t counter = 1;
  crypto_auth_hmacsha256_update(&state, &counter, 1);
  Key out;
  crypto_auth_hmacsha256_final(&state, out.Bytes().data());
  sodium_memzero(&state, sizeof state);
  return out;
}

}  // namespace tarnwick::crypto
