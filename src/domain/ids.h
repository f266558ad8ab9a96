// Identifiers and serial texts.
//
// Both are written in the sorted base64 alphabet
//   "-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz"
// whose characters are in ASCII order, so two texts of equal length compare
// as text exactly as the bytes (or numbers) they encode compare. Keys of the
// page store are compared bytewise, so buckets keyed by identifiers or
// serials are walked in the order the identifiers or numbers were made.
//
// Identifier (NewId): 22 characters carrying a version-7 UUID (48-bit Unix
// milliseconds first) between two framing bits at each end. The first
// character is one of "F".."U", the last one of "26AEIMQUYbfjnrvz".
// Identifiers made later compare greater.
//
// Serial (SerialText, Base64ToUint64): 11 characters encoding a 64-bit number
// written as 8 big-endian bytes; the last character is one of the 16
// characters at alphabet positions 0, 4, ..., 60. Serials compare as text in
// numeric order.
#ifndef TARNWICK_DOMAIN_IDS_H_
#define TARNWICK_DOMAIN_IDS_H_

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarnwick {

// A base64 encoding over a 64-character alphabet, grouped as in RFC 4648
// (each character stands for the next 6 bits, most significant first), with
// no padding. Decoding ignores the spare low bits of a final group and
// rejects every character outside the alphabet (line breaks and "=" too).
class Base64Encoding {
 public:
  explicit constexpr Base64Encoding(std::string_view alphabet) : alphabet_{} {
    for (auto& v : decode_) v = kInvalid;
    for (size_t i = 0; i < 64; ++i) {
      alphabet_[i] = alphabet[i];
      decode_[static_cast<unsigned char>(alphabet[i])] = static_cast<uint8_t>(i);
    }
  }

  std::string Encode(std::span<const uint8_t> bytes) const;
  // "illegal base64 data at input byte %d" for a character outside the
  // alphabet or a text whose length leaves a lone character at the end.
  Result<std::vector<uint8_t>> Decode(std::string_view text) const;

  // Whether `c` is a character of the alphabet.
  constexpr bool Contains(char c) const {
    return decode_[static_cast<unsigned char>(c)] != kInvalid;
  }

  // Length of the text that encodes `n` bytes.
  static constexpr size_t EncodedLen(size_t n) { return (n * 8 + 5) / 6; }

 private:
  static constexpr uint8_t kInvalid = 0xFF;
  std::array<char, 64> alphabet_;
  std::array<uint8_t, 256> decode_{};
};

inline constexpr std::string_view kSortedBase64Alphabet =
    "-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";

// The sorted base64 encoding of identifiers and serials; constant, usable
// from any thread.
inline constexpr Base64Encoding SortedBase64Encoding{kSortedBase64Alphabet};

// A version-7 UUID (RFC 9562): 48-bit Unix milliseconds (big-endian), the
// version nibble 7, 12 bits of counter/random, the variant bits 10 and 62
// random bits.
using Uuid = std::array<uint8_t, 16>;

// Makes version-7 UUIDs that strictly increase for the generator's whole
// life: within one millisecond, and also when the clock stands still or goes
// back, each value is the previous one plus a small random step (the
// millisecond part moves on by one if the 74 random bits run out). Random
// bits come from libsodium. Thread-safe.
class UuidV7Generator {
 public:
  // `clock_ms` gives the current Unix time in milliseconds; tests pass a
  // fixed or backward-running clock.
  explicit UuidV7Generator(std::function<int64_t()> clock_ms = SystemClockMs);
  Uuid Next();

  static int64_t SystemClockMs();

 private:
  std::mutex mu_;
  std::function<int64_t()> clock_ms_;
  bool started_ = false;
  uint64_t last_ms_ = 0;
  // The 74 bits after the timestamp: 12 in `seq_hi_`, 62 in `seq_lo_`.
  uint64_t seq_hi_ = 0;
  uint64_t seq_lo_ = 0;
};

// A new identifier from the process-wide UUID generator. Aborts when the
// random source cannot be initialised.
std::string NewId();

// The identifier of a given UUID: sorted base64 of 0x2D, the 16 UUID bytes
// and 0xFF, without its first and last character (22 characters).
std::string IdFromUuid(const Uuid& uuid);

// The 11-character serial text of `n`.
std::string SerialText(uint64_t n);

// Reads a serial back. Texts shorter than 11 characters are read as if
// padded on the left with "-" (the empty text is 0). Errors: "base64 input
// too long for uint64" for more than 11 characters, the decoder's error for
// characters outside the alphabet.
Result<uint64_t> Base64ToUint64(std::string_view text);

}  // namespace tarnwick

#endif  // TARNWICK_DOMAIN_IDS_H_
