// Small text helpers shared by every subsystem: trimming white space,
// ASCII lower case and comparing without case. Texts are UTF-8; none of
// these keeps state.
//
//   TrimBlanks("  {\"a\":1}\r\n")      -> "{\"a\":1}"
//   TrimSpace("\u00a0Garden\u3000")    -> "Garden"
//   EqualFoldAscii("HTTPS", "https")   -> true
//   CountChars("K\u00e4se")              -> 4 (5 bytes)
#ifndef TARNWICK_BASE_TEXT_H_
#define TARNWICK_BASE_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick {

// Whether `c` is an ASCII blank: space, tab, line feed or carriage return
// (the white space of JSON and of addresses typed into a field).
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// `text` without leading and trailing ASCII blanks.
std::string_view TrimBlanks(std::string_view text);

// The length in bytes of the white-space character that starts at
// `text[i]`, 0 when there is none. White space is what Unicode calls so:
// the ASCII blanks and controls \t \n \v \f \r, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
std::size_t SpaceAt(std::string_view text, std::size_t i);

// `text` without leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view text);

// `c` with an ASCII upper-case letter made lower case; any other byte
// (those of multi-byte characters included) unchanged.
constexpr char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with every ASCII letter in lower case.
std::string AsciiLower(std::string_view text);

// Whether `a` and `b` are equal when ASCII letters are compared without
// case. Other bytes must match exactly.
bool EqualFoldAscii(std::string_view a, std::string_view b);

// The length in bytes (1 to 4) of the well-formed UTF-8 character that
// starts at `text[i]`, 0 when the bytes there are not one: a continuation
// byte, a sequence cut short, an overlong form, a surrogate or a value
// beyond U+10FFFF (and 0 when `i` is past the end).
std::size_t Utf8CharAt(std::string_view text, std::size_t i);

// The number of characters (Unicode code points) in `text`; every byte that
// is not part of a well-formed character counts as one, so that no run of
// bytes goes uncounted. Counting stops early once the count exceeds `stop`
// (the result is then stop + 1): callers that check a limit need not read
// a huge text to its end.
std::size_t CountChars(std::string_view text, std::size_t stop = std::string_view::npos);

}  // namespace tarnwick

#endif  // TARNWICK_BASE_TEXT_H_
