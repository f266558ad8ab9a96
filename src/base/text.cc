/*
 * Stateless helpers over UTF-8 text: TrimBlanks strips only ASCII blanks, TrimSpace uses SpaceAt
 * to strip multi-byte Unicode white space too, and CountChars walks the text with Utf8CharAt,
 * counting each invalid byte as one character.
 */
#include "base/text.h"

namespace tarnwick {

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::size_t SpaceAt(std::string_view text, std::size_t i) {
  if (i >= text.size()) return 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const std::size_t left = text.size() - i;
  const unsigned char b = byte(i);
  // The range \t..\r covers \t, \n, \v, \f and \r.
  if (b == ' ' || (b >= '\t' && b <= '\r')) return 1;
  if (b == 0xC2 && left >= 2 && (byte(i + 1) == 0x85 || byte(i + 1) == 0xA0)) return 2;
  if (left < 3) return 0;
  const unsigned char b1 = byte(i + 1), b2 = byte(i + 2);
  if (b == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
  // U+2000..U+200A, U+2028, U+2029, U+202F.
  if (b == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
  if (b == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
  if (b == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  return 0;
}

std::string_view TrimSpace(std::string_view text) {
  std::size_t n;
  while (!text.empty() && (n = SpaceAt(text, 0)) > 0) text.remove_prefix(n);
  // Trailing: find the end of the last character that is not white space
  // by scanning forward, since UTF-8 cannot be read backwards without care.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    if ((n = SpaceAt(text, i)) > 0) {
      i += n;
    } else {
      ++i;
      end = i;
    }
  }
  return text.substr(0, end);
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

std::size_t Utf8CharAt(std::string_view text, std::size_t i) {
  if (i >= text.size()) return 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  if (b < 0x80) return 1;
  std::size_t length;
  // The range the second byte must lie in; it excludes overlong forms,
  // surrogates and values beyond U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    // E0 needs a second byte of at least A0 to reject overlong forms; ED stops at 9F to reject
    // surrogates.
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    // F0 needs at least 90 to reject overlong forms; F4 stops at 8F so nothing beyond U+10FFFF
    // passes.
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

std::size_t CountChars(std::string_view text, std::size_t stop) {
  std::size_t count = 0;
  // The loop goes on while count <= stop: "abcd" with stop 2 ends after the third character and
  // returns 3.
  for (std::size_t i = 0; i < text.size() && count <= stop; ++count) {
    const std::size_t n = Utf8CharAt(text, i);
    // An invalid byte advances by one, so it counts once.
    i += n == 0 ? 1 : n;
  }
  return count;
}

}  // namespace tarnwick
