#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tarnwick {
namespace {

struct TrimCase {
  std::string_view text;
  std::string_view blanks_trimmed;
  std::string_view space_trimmed;
};

// Both trims on the same texts: the ASCII one stops at anything but the four
// blanks, the Unicode one also at the other white space, and neither takes
// a character that merely shares bytes with a white-space one.
TEST(TextTest, TrimsBlanksOrUnicodeSpaceFromBothEnds) {
  const TrimCase cases[] = {
      {"", "", ""},
      {" \t\r\n", "", ""},
      {"  {\"a\": 1}\r\n", "{\"a\": 1}", "{\"a\": 1}"},
      {"inner  blanks\tstay", "inner  blanks\tstay", "inner  blanks\tstay"},
      {"\v\fx\v", "\v\fx\v", "x"},
      {"\u00a0Garden\u3000", "\u00a0Garden\u3000", "Garden"},
      {"\u2009\u205f\u1680x\u2028\u2029\u202f\u0085", "\u2009\u205f\u1680x\u2028\u2029\u202f\u0085",
       "x"},
      {" \u2000a b\u200a ", "\u2000a b\u200a", "a b"},
      // Not white space: zero width space, per mille sign, an accented
      // letter whose bytes end in 0x85/0xA0-like values, a cut-off sequence.
      {"\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b"},
      {" \u2030 ", "\u2030", "\u2030"},
      {"\u00e0\u0105 ", "\u00e0\u0105", "\u00e0\u0105"},
      {"x \xe2\x80", "x \xe2\x80", "x \xe2\x80"},
      {"\xc2", "\xc2", "\xc2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimBlanks(c.text), c.blanks_trimmed) << c.text;
    EXPECT_EQ(TrimSpace(c.text), c.space_trimmed) << c.text;
  }
}

TEST(TextTest, LowerCaseAndCompareWithoutCaseTouchOnlyAsciiLetters) {
  struct Case {
    std::string_view text;
    std::string_view lower;
  };
  const Case lower_cases[] = {
      {"", ""},
      {"HTTPS://Example.ORG/Path", "https://example.org/path"},
      {"@[`{AZaz09", "@[`{azaz09"},
      {"\u00c4RGER \u00dcBER", "\u00c4rger \u00dcber"},
      {"Invalid Argument", "invalid argument"},
  };
  for (const auto& c : lower_cases) EXPECT_EQ(AsciiLower(c.text), c.lower) << c.text;

  struct Compare {
    std::string_view a, b;
    bool equal;
  };
  const Compare compares[] = {
      {"", "", true},
      {"https", "HTTPS", true},
      {"LocalHost", "localhost", true},
      {"AggregateID", "aggregateid", true},
      {"http", "https", false},
      {"https", "http", false},
      // '@' and '`' sit next to the letters but are no case pair.
      {"@", "`", false},
      {"[", "{", false},
      {"stra\u00dfe", "STRASSE", false},
      {"\u00e4", "\u00c4", false},
      // The Kelvin sign is not an ASCII K.
      {"\u212a", "k", false},
  };
  for (const auto& c : compares) {
    EXPECT_EQ(EqualFoldAscii(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(EqualFoldAscii(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

// Characters are code points of well-formed UTF-8; every other byte counts
// alone, so that no bytes hide inside one "character".
TEST(TextTest, CountsCodePointsAndEveryMalformedByteAlone) {
  struct Case {
    std::string_view text;
    std::size_t chars;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"K\u00e4se", 4},
      {"\u20ac\U0001F600", 2},
      // A letter with a combining accent is two code points.
      {"e\u0301", 2},
      {"\x80\x80\x80", 3},      // continuation bytes alone
      {"\xc2", 1},              // cut short
      {"a\xe2\x82", 3},         // cut short: each byte counts
      {"\xc0\xaf", 2},          // overlong "/"
      {"\xed\xa0\x80", 3},      // a surrogate
      {"\xf4\x90\x80\x80", 4},  // beyond U+10FFFF
      {"\xf0\x9f\x98\x80\xff", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(CountChars(c.text), c.chars) << c.text;

  const std::string long_text(10'000'000, 'x');
  EXPECT_EQ(CountChars(long_text, 1000), 1001u);
  EXPECT_EQ(CountChars("abc", 3), 3u);
  EXPECT_EQ(CountChars("abcd", 3), 4u);

  EXPECT_EQ(Utf8CharAt("a\u00e4", 1), 2u);
  EXPECT_EQ(Utf8CharAt("a\u00e4", 2), 0u);
  EXPECT_EQ(Utf8CharAt("a", 1), 0u);
}

}  // namespace
}  // namespace tarnwick
