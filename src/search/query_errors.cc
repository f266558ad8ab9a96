/*
 * Builds the errors of queries that cannot run. The sentinel ErrInvalidQuery is wrapped with the
 * problem's English as its message detail, and the kInvalid user text is attached with the problem
 * as its part "Problem". The one-argument InvalidQuery takes that English from the problem and
 * hands off to the two-argument form.
 */
#include "search/query_errors.h"

#include <array>
#include <string>
#include <utility>

namespace tarnwick::search {

const Error ErrInvalidQuery = Error::Sentinel("invalid query");

namespace query_text {

std::span<const TextKey> All() {
  // The array is static, so the returned span stays valid after the call. kInvalid is kept first.
  static constexpr std::array kAll = {
      kInvalid,
      kTooLong,
      kTooManyClauses,
      kUnbalancedQuote,
      kUnexpectedQuote,
      kUnexpected,
      kBackslashAtEnd,
      kOperatorAlone,
      kRangeWithoutField,
      kMissingField,
      kMissingValue,
      kFuzzyWildcards,
      kEditDistanceNotNumber,
      kEditDistanceTooBig,
      kWordDistanceNotNumber,
      kWordDistanceTooBig,
      kBadBoost,
      kUnclosedPattern,
      kEmptyPattern,
      kBadPatternAt,
      kMissingBound,
      kBadBound,
      kBadPattern,
      kPatternTooWide,
      kPatternsTooBroad,
      kTooSlow,
  };
  return kAll;
}

}  // namespace query_text

Error InvalidQuery(UserText problem) {
  // The English is read before the call below moves `problem`. Argument order is unspecified, so
  // reading it inside that call could see a moved-from value.
  const std::string english = problem.English();
  return InvalidQuery(std::move(problem), english);
}

Error InvalidQuery(UserText problem, std::string_view english) {
  return Error::WithText(Error::WithDetail(ErrInvalidQuery, english),
                         UserText::Of(query_text::kInvalid).With("Problem", std::move(problem)));
}

}  // namespace tarnwick::search
