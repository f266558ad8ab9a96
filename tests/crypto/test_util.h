// Small helpers for the crypto tests.
#ifndef TARNWICK_TESTS_CRYPTO_TEST_UTIL_H_
#define TARNWICK_TESTS_CRYPTO_TEST_UTIL_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/key.h"

namespace tarnwick::crypto::testing {

// Bytes from hexadecimal text; blanks are skipped.
inline Bytes Hex(std::string_view text) {
  Bytes out;
  // high holds the first nibble of a pending pair, -1 when none; an odd trailing digit is dropped,
  // so "abc" gives the single byte 0xab.
  int high = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      // Any character that is not a hexadecimal digit is skipped, not only blanks.
      continue;
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

inline std::string ToHex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    // Each byte becomes two lowercase digits, high nibble first: 0x3f gives "3f".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// n bytes start, start + 1, ...
inline Bytes Sequence(std::size_t n, std::uint8_t start) {
  Bytes out(n);
  // The cast wraps past 255, so Sequence(3, 0xff) gives ff 00 01.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(start + i);
  return out;
}

inline Bytes ToVector(ByteView bytes) { return Bytes(bytes.begin(), bytes.end()); }

}  // namespace tarnwick::crypto::testing

#endif  // TARNWICK_TESTS_CRYPTO_TEST_UTIL_H_
