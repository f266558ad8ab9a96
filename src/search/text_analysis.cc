/*
 * Cuts UTF-8 text into lower-cased words, lower-cases whole texts, turns text into code points or
 * counts them, and reads decimal numbers. The text routines walk the input with Xapian's UTF-8
 * iterator. CodePoints and CodePointCount first ask IsAscii, and for pure ASCII they treat each
 * byte as one code point.
 */
#include "search/text_analysis.h"

#include <xapian.h>

#include <charconv>
#include <cmath>

namespace tarnwick::search {
namespace {

// Scripts written without spaces between words: each character is a word.
bool IsUnspacedScript(unsigned ch) {
  return (ch >= 0x2E80 && ch <= 0x2FDF) ||  // CJK radicals, Kangxi radicals
         (ch >= 0x3005 && ch <= 0x3007) ||  // ideographic marks and zero
         (ch >= 0x3021 && ch <= 0x3029) ||  // Hangzhou numerals
         (ch >= 0x3040 && ch <= 0x30FF) ||  // hiragana, katakana
         (ch >= 0x3100 && ch <= 0x312F) ||  // bopomofo
         (ch >= 0x31A0 && ch <= 0x31FF) ||  // bopomofo extended, katakana ext.
         (ch >= 0x3400 && ch <= 0x4DBF) ||  // CJK extension A
         (ch >= 0x4E00 && ch <= 0x9FFF) ||  // CJK unified ideographs
         (ch >= 0xF900 && ch <= 0xFAFF) ||  // CJK compatibility ideographs
         (ch >= 0xFF66 && ch <= 0xFF9F) ||  // half-width katakana
         (ch >= 0x20000 && ch <= 0x3FFFF);  // CJK extensions B and later
}

// ORs all bytes together, so the result stays below 0x80 only if no byte has its high bit set. An
// empty text counts as ASCII.
bool IsAscii(std::string_view text) {
  unsigned char any = 0;
  for (char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

}  // namespace

void SplitWords(std::string_view text, std::vector<std::string>& words) {
  std::string word;
  auto flush = [&] {
    // The limit counts bytes of the lower-cased word, so a 101-byte word is dropped whole rather
    // than cut.
    if (!word.empty() && word.size() <= kMaxWordBytes) words.push_back(word);
    word.clear();
  };
  Xapian::Utf8Iterator it(text.data(), text.size());
  const Xapian::Utf8Iterator end;
  for (; it != end; ++it) {
    unsigned ch = *it;
    if (!Xapian::Unicode::is_wordchar(ch)) {
      flush();
      continue;
    }
    // Flushing on both sides makes the character a word alone: "ab東京" gives "ab", "東", "京". It is
    // appended without lower-casing.
    if (IsUnspacedScript(ch)) {
      flush();
      Xapian::Unicode::append_utf8(word, ch);
      flush();
      continue;
    }
    Xapian::Unicode::append_utf8(word, Xapian::Unicode::tolower(ch));
  }
  flush();
}

std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  SplitWords(text, words);
  return words;
}

std::string LowerCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  Xapian::Utf8Iterator it(text.data(), text.size());
  const Xapian::Utf8Iterator end;
  for (; it != end; ++it) Xapian::Unicode::append_utf8(out, Xapian::Unicode::tolower(*it));
  return out;
}

std::u32string CodePoints(std::string_view text) {
  std::u32string out;
  CodePoints(text, out);
  return out;
}

void CodePoints(std::string_view text, std::u32string& out) {
  out.clear();
  // Each ASCII byte already equals its code point, so the bytes are widened one by one.
  if (IsAscii(text)) {
    out.assign(text.begin(), text.end());
    return;
  }
  out.reserve(text.size());
  Xapian::Utf8Iterator it(text.data(), text.size());
  const Xapian::Utf8Iterator end;
  for (; it != end; ++it) out.push_back(static_cast<char32_t>(*it));
}

std::size_t CodePointCount(std::string_view text) {
  if (IsAscii(text)) return text.size();
  std::size_t count = 0;
  Xapian::Utf8Iterator it(text.data(), text.size());
  const Xapian::Utf8Iterator end;
  for (; it != end; ++it) ++count;
  return count;
}

std::optional<double> ParseDecimal(std::string_view text) {
  double value = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // from_chars skips no whitespace and takes no leading '+'. A trailing rest ("12px") leaves end
  // short of the text's end, and "inf" or "nan" parse but fail isfinite. "1e3" gives 1000.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace tarnwick::search
