// The errors of a query that cannot run, as the person who typed it reads
// them.
//
// Every such error is ErrInvalidQuery with what went wrong: its message is
// the English words ("invalid query: unbalanced quote at position 1"), and
// it carries a user text (base/error.h, Error::Text) that the window looks
// up in its language: kInvalid with the problem as its part "Problem", each
// problem with its values, "Position" (in characters from 1) where it was
// found and "Limit" for a bound it goes beyond.
//
//   Error e = InvalidQuery(UserText::Of(query_text::kUnbalancedQuote, {{"Position", "1"}}));
//   e.Message()         -> "invalid query: unbalanced quote at position 1"
//   e.Text()->English() -> "Invalid query: unbalanced quote at position 1"
#ifndef TARNWICK_SEARCH_QUERY_ERRORS_H_
#define TARNWICK_SEARCH_QUERY_ERRORS_H_

#include <span>
#include <string_view>

#include "base/error.h"
#include "base/user_text.h"

namespace tarnwick::search {

// "invalid query": every error of a query wraps it, with what went wrong
// and, for an error of its text, the position where it was found.
extern const Error ErrInvalidQuery;

// The texts of a query's errors, with their keys in the catalogues
// (resources/translations).
namespace query_text {

// The whole text: the problem (one of those below) as the part "Problem".
inline constexpr TextKey kInvalid{"search.query.invalid", "Invalid query: {{.Problem}}"};

// The query as a whole.
inline constexpr TextKey kTooLong{"search.query.too-long",
                                  "the query is longer than {{.Limit}} characters"};
inline constexpr TextKey kTooManyClauses{"search.query.too-many-clauses",
                                         "the query has more than {{.Limit}} clauses"};

// A place in its text.
inline constexpr TextKey kUnbalancedQuote{"search.query.unbalanced-quote",
                                          "unbalanced quote at position {{.Position}}"};
inline constexpr TextKey kUnexpectedQuote{"search.query.unexpected-quote",
                                          "unexpected quote at position {{.Position}}"};
inline constexpr TextKey kUnexpected{"search.query.unexpected",
                                     "unexpected \"{{.Text}}\" at position {{.Position}}"};
inline constexpr TextKey kBackslashAtEnd{
    "search.query.backslash-at-end", "backslash at the end of the text at position {{.Position}}"};
inline constexpr TextKey kOperatorAlone{
    "search.query.operator-alone",
    "\"{{.Operator}}\" with nothing after it at position {{.Position}}"};
inline constexpr TextKey kRangeWithoutField{
    "search.query.range-without-field",
    "a range needs a field name, as in Field:>5 at position {{.Position}}"};
inline constexpr TextKey kMissingField{"search.query.missing-field",
                                       "missing field name before \":\" at position {{.Position}}"};
inline constexpr TextKey kMissingValue{
    "search.query.missing-value", "missing value after \"{{.Field}}:\" at position {{.Position}}"};
inline constexpr TextKey kFuzzyWildcards{
    "search.query.fuzzy-wildcards", "a fuzzy word cannot have wildcards at position {{.Position}}"};
inline constexpr TextKey kEditDistanceNotNumber{
    "search.query.edit-distance-not-number",
    "the edit distance after \"~\" must be a whole number at position {{.Position}}"};
inline constexpr TextKey kEditDistanceTooBig{
    "search.query.edit-distance-too-big",
    "the edit distance after \"~\" is at most {{.Limit}} at position {{.Position}}"};
inline constexpr TextKey kWordDistanceNotNumber{
    "search.query.word-distance-not-number",
    "the word distance after \"~\" must be a whole number at position {{.Position}}"};
inline constexpr TextKey kWordDistanceTooBig{
    "search.query.word-distance-too-big",
    "the word distance after \"~\" is at most {{.Limit}} at position {{.Position}}"};
inline constexpr TextKey kBadBoost{
    "search.query.bad-boost",
    "\"^\" must be followed by a number of zero or more at position {{.Position}}"};
inline constexpr TextKey kUnclosedPattern{
    "search.query.unclosed-pattern",
    "regular expression without a closing \"/\" at position {{.Position}}"};
inline constexpr TextKey kEmptyPattern{"search.query.empty-pattern",
                                       "empty regular expression at position {{.Position}}"};
// "Cause": the regular expression library's own (English) words.
inline constexpr TextKey kBadPatternAt{
    "search.query.bad-pattern-at", "bad regular expression ({{.Cause}}) at position {{.Position}}"};
inline constexpr TextKey kMissingBound{
    "search.query.missing-bound",
    "missing number or date after \"{{.Operator}}\" at position {{.Position}}"};
inline constexpr TextKey kBadBound{
    "search.query.bad-bound",
    "\"{{.Value}}\" is neither a number nor a date at position {{.Position}}"};

// What the query would take to run.
inline constexpr TextKey kBadPattern{"search.query.bad-pattern",
                                     "bad regular expression ({{.Cause}})"};
inline constexpr TextKey kPatternTooWide{
    "search.query.pattern-too-wide",
    "the pattern matches more than {{.Limit}} words; make it narrower"};
inline constexpr TextKey kPatternsTooBroad{
    "search.query.patterns-too-broad",
    "its patterns would take too long to expand; use fewer or more specific ones"};
inline constexpr TextKey kTooSlow{
    "search.query.too-slow", "it would take too long to run; use fewer or more specific words"};

// Every text above, kInvalid first.
std::span<const TextKey> All();

}  // namespace query_text

// ErrInvalidQuery with `problem`: the message "invalid query: " and the
// problem's English words, the text kInvalid with the problem as its part.
Error InvalidQuery(UserText problem);
// The same with `english` as the message's words (where they write a number
// in a way of their own, as "1,000").
Error InvalidQuery(UserText problem, std::string_view english);

}  // namespace tarnwick::search

#endif  // TARNWICK_SEARCH_QUERY_ERRORS_H_
