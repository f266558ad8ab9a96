/*
 * Implements a base64 codec over a sorted alphabet, and builds identifiers and serial texts on top
 * of it. NewId drives one process-wide UuidV7Generator. That generator combines the clock with
 * libsodium random bits under its mutex. IdFromUuid frames a UUID before encoding it.
 * Base64ToUint64 left-pads a serial to 11 characters and then decodes it.
 */
#include "domain/ids.h"

#include <fmt/format.h>
#include <sodium.h>

#include <chrono>
#include <cstdlib>

#include "base/log.h"

namespace tarnwick {

// Each full 3-byte group becomes four 6-bit indexes, most significant first. A trailing 1 or 2
// bytes gives 2 or 3 characters with zero low bits and no padding, matching EncodedLen: for 1
// byte, (8+5)/6 = 2.
std::string Base64Encoding::Encode(std::span<const uint8_t> bytes) const {
  std::string out;
  out.reserve(EncodedLen(bytes.size()));
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(alphabet_[(v >> 18) & 0x3F]);
    out.push_back(alphabet_[(v >> 12) & 0x3F]);
    out.push_back(alphabet_[(v >> 6) & 0x3F]);
    out.push_back(alphabet_[v & 0x3F]);
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t v = uint32_t{bytes[i]} << 16;
    out.push_back(alphabet_[(v >> 18) & 0x3F]);
    out.push_back(alphabet_[(v >> 12) & 0x3F]);
  } else if (rest == 2) {
    uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
    out.push_back(alphabet_[(v >> 18) & 0x3F]);
    out.push_back(alphabet_[(v >> 12) & 0x3F]);
    out.push_back(alphabet_[(v >> 6) & 0x3F]);
  }
  return out;
}

// All characters are checked first, so the reported offset is the first bad one. A length of 4k+1
// is refused because a lone final character carries only 6 bits, less than a byte.
Result<std::vector<uint8_t>> Base64Encoding::Decode(std::string_view text) const {
  for (size_t i = 0; i < text.size(); ++i) {
    if (!Contains(text[i])) {
      return Failf("illegal base64 data at input byte {}", i);
    }
  }
  if (text.size() % 4 == 1) {
    return Failf("illegal base64 data at input byte {}", text.size() - 1);
  }
  std::vector<uint8_t> out;
  out.reserve(text.size() * 6 / 8);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    // bits cycles 6, 12→4, 10→2, 8→0, so acc never holds more than 12 bits, and each byte is taken
    // from its top.
    acc = (acc << 6) | decode_[static_cast<unsigned char>(c)];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // Whatever is left in `acc` are the spare bits of the last group: ignored.
  return out;
}

namespace {

constexpr uint64_t kLoMask = (uint64_t{1} << 62) - 1;
constexpr uint64_t kHiMask = (uint64_t{1} << 12) - 1;

void RandomBytes(void* buf, size_t n) {
  // The function-local static runs sodium_init once, on first use, even with concurrent callers;
  // if it fails, the process aborts.
  static const bool ready = [] {
    if (sodium_init() < 0) {
      Log("uuid generator: failed to initialise the random source");
      std::abort();
    }
    return true;
  }();
  (void)ready;
  randombytes_buf(buf, n);
}

uint64_t RandomUint64() {
  uint64_t v;
  RandomBytes(&v, sizeof v);
  return v;
}

}  // namespace

UuidV7Generator::UuidV7Generator(std::function<int64_t()> clock_ms)
    : clock_ms_(std::move(clock_ms)) {}

int64_t UuidV7Generator::SystemClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Uuid UuidV7Generator::Next() {
  std::lock_guard lock(mu_);
  int64_t now = clock_ms_();
  // Negative readings become 0, and larger ones keep only their low 48 bits, the width of the
  // timestamp field.
  uint64_t ms = now < 0 ? 0 : static_cast<uint64_t>(now) & ((uint64_t{1} << 48) - 1);
  if (!started_ || ms > last_ms_) {
    started_ = true;
    // A new millisecond: fresh random bits, with the top counter bit clear so
    // that many values fit into the same millisecond.
    last_ms_ = ms;
    seq_hi_ = RandomUint64() & (kHiMask >> 1);
    seq_lo_ = RandomUint64() & kLoMask;
  } else {
    // Same millisecond, or the clock went back: step on from the last value.
    uint64_t step = 1 + (RandomUint64() & 0xFFFFFF);
    seq_lo_ += step;
    // Carry into the high counter. For example, seq_lo_ = kLoMask - 5 plus a step of 10 gives 2^62
    // + 4, which masks to 4, and seq_hi_ rises by one.
    if (seq_lo_ > kLoMask) {
      seq_lo_ &= kLoMask;
      if (++seq_hi_ > kHiMask) {
        // All 74 bits used up: borrow the next millisecond.
        ++last_ms_;
        seq_hi_ = RandomUint64() & (kHiMask >> 1);
        seq_lo_ = RandomUint64() & kLoMask;
      }
    }
  }
  Uuid u{};
  // Bytes 0-5 hold the millisecond, big-endian. Byte 6 puts version 7 over the top 4 of seq_hi_'s
  // 12 bits. Byte 8 puts the variant bits over seq_lo_ bits 56-61.
  for (int i = 0; i < 6; ++i) u[i] = static_cast<uint8_t>(last_ms_ >> (8 * (5 - i)));
  u[6] = static_cast<uint8_t>(0x70 | (seq_hi_ >> 8));
  u[7] = static_cast<uint8_t>(seq_hi_);
  u[8] = static_cast<uint8_t>(0x80 | ((seq_lo_ >> 56) & 0x3F));
  for (int i = 9; i < 16; ++i) u[i] = static_cast<uint8_t>(seq_lo_ >> (8 * (15 - i)));
  return u;
}

std::string IdFromUuid(const Uuid& uuid) {
  // The 18 framed bytes are 144 bits, or 24 characters. The first character holds only top bits of
  // 0x2D and the last only low bits of 0xFF, so dropping both leaves 22 characters: 128 UUID bits
  // plus 2 framing bits at each end.
  std::array<uint8_t, 18> framed{};
  framed[0] = 0x2D;
  for (size_t i = 0; i < 16; ++i) framed[i + 1] = uuid[i];
  framed[17] = 0xFF;
  std::string encoded = SortedBase64Encoding.Encode(framed);
  return encoded.substr(1, 22);
}

std::string NewId() {
  static UuidV7Generator generator;
  return IdFromUuid(generator.Next());
}

std::string SerialText(uint64_t n) {
  std::array<uint8_t, 8> bytes{};
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(n >> (8 * (7 - i)));
  return SortedBase64Encoding.Encode(bytes);
}

Result<uint64_t> Base64ToUint64(std::string_view text) {
  constexpr size_t kSerialLen = 11;
  if (text.size() > kSerialLen) return Fail("base64 input too long for uint64");
  if (text.empty()) return 0;
  // This is checked on the unpadded text so the error offset points into the caller's text, not
  // into the padded copy.
  for (size_t i = 0; i < text.size(); ++i) {
    if (!SortedBase64Encoding.Contains(text[i])) {
      return Failf("illegal base64 data at input byte {}", i);
    }
  }
  // '-' is alphabet position 0, so padding adds leading zero bits. 11 characters are 66 bits;
  // Decode returns 8 bytes and drops the last 2 bits.
  std::string padded(kSerialLen - text.size(), '-');
  padded.append(text);
  auto bytes = SortedBase64Encoding.Decode(padded);
  if (!bytes) return std::unexpected(bytes.error());
  uint64_t n = 0;
  for (uint8_t b : *bytes) n = (n << 8) | b;
  return n;
}

}  // namespace tarnwick
