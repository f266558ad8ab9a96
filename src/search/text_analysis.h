// Text analysis shared by indexing and querying.
//
// Both sides of the index must cut text into the same words, or a word typed
// in the search field would never meet the word stored for a document. Every
// text therefore goes through SplitWords, whether it is a document field or a
// word or phrase of a query:
//
//   - A word is a run of Unicode letters, marks, digits and connector
//     punctuation (the underscore among them). Everything else separates
//     words: "e-mail, re:draft" gives "e", "mail", "re", "draft".
//   - Words are lower-cased with the Unicode simple lower-case mapping, so
//     "ÜBERSEE" and "Übersee" both give "übersee".
//   - Han ideographs, kana and bopomofo are written without spaces between
//     words, so each such character is a word of its own; a phrase of them
//     ("東京") then finds the characters in that order.
//   - Words longer than kMaxWordBytes bytes are dropped (they are almost
//     always pasted noise such as long links or hashes, and the index has a
//     limit on the length of a term).
//
// Invalid UTF-8 is read byte by byte as Latin-1 and never fails.
//
// Numbers likewise: the index keeps a text field that ParseDecimal reads as
// that number too, and a query reads its range bounds and boosts with
// ParseDecimal, so both sides agree on what a number is.
#ifndef TARNWICK_SEARCH_TEXT_ANALYSIS_H_
#define TARNWICK_SEARCH_TEXT_ANALYSIS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::search {

inline constexpr std::size_t kMaxWordBytes = 100;

// Appends the words of `text`, in order, to `words`.
void SplitWords(std::string_view text, std::vector<std::string>& words);

// The words of `text`, in order.
std::vector<std::string> SplitWords(std::string_view text);

// `text` with every character lower-cased (nothing else changes).
std::string LowerCase(std::string_view text);

// The characters of a UTF-8 text as code points (invalid bytes as Latin-1).
std::u32string CodePoints(std::string_view text);
// The same into `out`, whose earlier contents it replaces (and whose room it
// reuses).
void CodePoints(std::string_view text, std::u32string& out);
// The number of CodePoints(text).
std::size_t CodePointCount(std::string_view text);

// The finite number that the whole of `text` spells in decimal (fixed or
// scientific notation), else nullopt.
std::optional<double> ParseDecimal(std::string_view text);

}  // namespace tarnwick::search

#endif  // TARNWICK_SEARCH_TEXT_ANALYSIS_H_
