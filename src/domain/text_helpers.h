// Small text, time and week helpers shared by screens and queries. None
// keeps state; all may be called from any thread.
#ifndef TARNWICK_DOMAIN_TEXT_HELPERS_H_
#define TARNWICK_DOMAIN_TEXT_HELPERS_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace tarnwick {

// Reads a duration written in words or in the usual duration syntax:
//  1. a final unit word, with at most one blank before it, becomes its
//     letter: "5 minutes" -> "5m", "1 hour" -> "1h", "90 days" -> "90d"
//     (words: h m s w y, hour(s), minute(s), second(s), week(s), year(s),
//     day(s); case-sensitive);
//  2. a first count followed by exactly "d", "w" or "y" becomes that many
//     hours ("5d" -> "120h"; only the first count counts: "1w2d" -> 168h;
//     anything before the digits is dropped);
//  3. the result is read as a sequence of decimal numbers with optional
//     fractions, each with a unit of "ns", "us" ("µs"), "ms", "s", "m", "h",
//     with an optional leading sign ("1h30m", "1.5h", "-2m"; "0" alone).
// Errors (the duration is then 0): an empty text, a number without a unit,
// an unknown unit, a count or duration outside the range of Duration
// (about 292 years) - never a wrapped value.
Result<Duration> ParseTextDuration(std::string_view text);

// ParseTextDuration, or `fallback` when that fails or gives zero.
Duration DurationWithFallback(std::string_view text, Duration fallback);

// "Fri 7 Mar 09:05" when `t` lies in the same calendar year as `reference`
// (each in its own zone), else "Fri 7 Mar 2025 09:05".
std::string FormatPrettyTime(Time t, Time reference);

// The Monday and the Sunday of t's week (Monday to Sunday, in t's zone), as
// "Mar 3" / "Mar 9".
std::string FormatWeekStart(Time t);
std::string FormatWeekStop(Time t);

struct WeeklyReviewDate {
  Time date;                     // local midnight of the review day
  bool overdue = false;          // no review for more than 7 days
  bool reviewed_on_day = false;  // the last review was on this week's day
  bool reviewed_after_day_began = false;
};

// The day of the weekly review. `weekday` is 0 (Sunday) to 6 (Saturday);
// any other value is taken as 5 (Friday), the default.
//  - This week's review day D is today or the next day with that weekday
//    (local midnight).
//  - Last review on D: {D + 7 days, not overdue, true, last_review after D}.
//  - Otherwise overdue when `now` lies more than 168 hours after the last
//    review (a zero last review counts as overdue); an overdue review whose
//    day is not today moves back to the review day that has passed.
WeeklyReviewDate NextWeeklyReview(Time last_review, Time now, int weekday);

// Puts the combining low line U+0332 right after the first occurrence of the
// upper-case form of `letter` in `label`, else after the first lower-case
// form, else returns `label` unchanged. Both are UTF-8; case is mapped for
// every Unicode letter, one character to one ("ü" marks the "Ü" of "Über").
std::string UnderlineChar(std::string_view label, std::string_view letter);

// Turns every bare "http://" or "https://" address into the Markdown link
// "[address](address)". A match that already contains "](" (an existing
// link) is left as it is, so applying it twice changes nothing.
std::string ConvertLinks(std::string_view text);

}  // namespace tarnwick

#endif  // TARNWICK_DOMAIN_TEXT_HELPERS_H_
