// The query-string syntax of the search field.
//
// A query is a list of clauses separated by white space. Each clause is
//
//   [+|-] [field:] value [^boost]
//
// where value is one of
//
//   word            a word, matched in any field (or in the named field)
//   word~  word~N   a fuzzy word: any word within N edits (default 1, at
//                   most 2); an edit inserts, deletes or replaces one
//                   character or swaps two neighbours
//   wo*d  w?rd      a word with wildcards: "*" stands for any run of
//                   characters, "?" for exactly one; anywhere in the word
//   "a phrase"      words in this order, next to each other
//   "a phrase"~N    the words in this order with up to N other words among
//                   them
//   /regex/         any word that the whole regular expression matches
//                   (RE2 syntax, letter case ignored; "\/" for a slash)
//   >N >=N <N <=N   a range of numbers, only after a field name
//   >"date" ...     a range of dates, only after a field name; the date is
//                   RFC 3339 ("2025-03-01T09:00:00Z"), or a calendar date
//                   ("2025-03-01") or a date and time without a zone
//                   ("2025-03-01T09:00"), both read in the local zone;
//                   quotes are optional
//
// "+" makes a clause required and "-" excludes the documents that match it;
// other clauses are optional: a document must match at least one of them
// unless some clause is required, and matching more of them ranks it higher.
// A query of excluded clauses alone matches nothing. "^N" multiplies the
// clause's weight in the ranking by N (a number of zero or more).
//
// A backslash takes the next character literally; the characters that have a
// meaning here are + - = & | > < ! ( ) { } [ ] ^ " ~ * ? : \ / and space.
// Escaping other characters is allowed and changes nothing. Characters with no
// meaning of their own inside a word are simply part of it: "(draft)" is the
// word "draft". A "+" or "-" counts as an operator only at the start of a
// clause, and only the first unescaped ":" of a clause names a field.
//
// Field names are matched without regard to letter case. Words, phrases and
// wildcards go through the same text analysis as the documents (see
// text_analysis.h): a word that the analysis cuts into several words
// ("e-mail") is searched as a phrase of them.
#ifndef TARNWICK_SEARCH_QUERY_STRING_H_
#define TARNWICK_SEARCH_QUERY_STRING_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "search/query_errors.h"

namespace tarnwick::search {

inline constexpr int kMaxFuzziness = 2;
inline constexpr int kMaxPhraseSlop = 1000;
// The longest query, in characters (code points), and the most clauses it
// may have; a longer one is refused before anything is searched.
inline constexpr std::size_t kMaxQueryChars = 1000;
inline constexpr std::size_t kMaxQueryClauses = 64;

enum class Occur { kShould, kMust, kMustNot };

enum class ClauseKind { kWord, kFuzzy, kWildcard, kPhrase, kRegex, kRange };

enum class RangeOp { kGreater, kGreaterOrEqual, kLess, kLessOrEqual };

struct QueryClause {
  Occur occur = Occur::kShould;
  ClauseKind kind = ClauseKind::kWord;
  // The field name as typed, escapes resolved; empty for any field.
  std::string field;
  // The word (kWord, kFuzzy, kWildcard), the phrase (kPhrase) or the pattern
  // (kRegex), escapes resolved; for kRegex the text between the slashes with
  // only "\/" turned into "/".
  std::string text;
  // kWildcard: byte offsets in `text` of the unescaped "*" and "?".
  std::vector<std::size_t> wildcards;
  // kFuzzy: the edit distance; kPhrase: the slop (0 = adjacent words).
  int distance = 0;
  // kRange: the comparison and its bound, a number or a date.
  RangeOp range_op = RangeOp::kGreater;
  bool range_is_date = false;
  double range_number = 0;
  Time range_date;
  // The weight factor given with "^"; 1 without.
  double boost = 1.0;
};

// Parses a query text. An empty or blank text gives no clauses. Malformed
// text (an unbalanced quote or slash, an operator with nothing after it, a
// bad number or regular expression, a range without a field...) fails with
// ErrInvalidQuery, and so does a text of more than kMaxQueryChars
// characters ("the query is longer than 1,000 characters") or more than
// kMaxQueryClauses clauses ("the query has more than 64 clauses"); each
// error carries its text for the user (query_errors.h).
Result<std::vector<QueryClause>> ParseQueryString(std::string_view text);

}  // namespace tarnwick::search

#endif  // TARNWICK_SEARCH_QUERY_STRING_H_
