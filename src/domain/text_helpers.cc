/*
 * Parses durations, formats times and week bounds, computes the weekly-review day, marks a
 * shortcut letter in a label and turns bare addresses into Markdown links. ParseTextDuration
 * rewrites word units and day, week or year counts into hours, then hands the text to
 * ParseDuration. ParseDuration reads components into an unsigned total and checks each step
 * against 2^63. MapCase serves UnderlineChar, Quote builds every error message, and MonthDay
 * serves the week-bound formatters.
 */
#include "domain/text_helpers.h"

#include <fmt/format.h>
#include <re2/re2.h>
#include <utf8proc.h>

#include <cstdint>
#include <limits>

namespace tarnwick {
namespace {

// `text` with each character replaced by `map` of it (utf8proc's simple,
// one-to-one case mappings, which know every Unicode letter); bytes that
// are not valid UTF-8 stay as they are.
std::string MapCase(std::string_view text, utf8proc_int32_t (*map)(utf8proc_int32_t)) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t code_point = 0;
    // n is the byte length of the character read; a value of zero or less marks bytes that do not
    // decode.
    const utf8proc_ssize_t n =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                         static_cast<utf8proc_ssize_t>(text.size() - i), &code_point);
    // The undecodable byte is copied and the index moves on by one, so the loop always advances.
    if (n <= 0) {
      out.push_back(text[i++]);
      continue;
    }
    utf8proc_uint8_t encoded[4];
    // The mapped character may encode to a different byte length than the original, so m is used
    // here rather than n.
    const utf8proc_ssize_t m = utf8proc_encode_char(map(code_point), encoded);
    out.append(reinterpret_cast<const char*>(encoded), static_cast<size_t>(m));
    i += static_cast<size_t>(n);
  }
  return out;
}

// A text in double quotes with quotes, backslashes and control bytes escaped.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      // Each control byte becomes \x and two lowercase hex digits (a newline gives \x0a); bytes of
      // 0x80 and above are copied unchanged.
      out += fmt::format("\\x{:02x}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

// Positive durations must stay below this value, while a negative one may reach it exactly.
constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;  // |min| of int64

// Reads the leading digits of `s`; false on overflow.
bool LeadingInt(std::string_view& s, uint64_t& x) {
  x = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // The check runs before the multiply because x * 10 would wrap a uint64 once x exceeds 2^63 /
    // 10.
    if (x > kMaxMagnitude / 10) return false;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    // A value of exactly 2^63 is accepted here; only the sign handling in ParseDuration decides
    // whether it fits.
    if (x > kMaxMagnitude) return false;
  }
  // The prefix is removed even when there are no digits; callers detect that case by comparing
  // sizes.
  s.remove_prefix(i);
  return true;
}

// Reads the leading digits of a fraction; digits beyond what fits are
// dropped (they cannot matter at nanosecond precision).
void LeadingFraction(std::string_view& s, uint64_t& x, double& scale) {
  x = 0;
  scale = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Once a digit no longer fits, the rest are consumed but scale stops growing, so f / scale
    // stays the value of the digits that were kept.
    if (overflow) continue;
    if (x > (kMaxMagnitude - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kMaxMagnitude) {
      overflow = true;
      continue;
    }
    x = y;
    // scale is 10 to the number of digits kept: ".25" gives f = 25 and scale = 100.
    scale *= 10;
  }
  s.remove_prefix(i);
}

bool UnitValue(std::string_view unit, uint64_t& value) {
  struct Unit {
    std::string_view name;
    uint64_t ns;
  };
  static constexpr Unit kUnits[] = {
      {"ns", 1},
      {"us", 1000},
      {"\xC2\xB5s", 1000},  // U+00B5 micro sign
      {"\xCE\xBCs", 1000},  // U+03BC Greek small letter mu
      {"ms", 1000000},
      {"s", 1000000000},
      {"m", uint64_t{60} * 1000000000},
      {"h", uint64_t{3600} * 1000000000},
  };
  // Only exact, case-sensitive names match, so "sec" and "H" are unknown units.
  for (const auto& u : kUnits) {
    if (u.name == unit) {
      value = u.ns;
      return true;
    }
  }
  return false;
}

// The standard duration syntax: [-+]?([0-9]*(\.[0-9]*)?[a-z]+)+ or "0".
Result<Duration> ParseDuration(std::string_view orig) {
  std::string_view s = orig;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Only a bare zero, signed or not, may omit the unit; "5" fails below with a missing unit.
  if (s == "0") return Duration(0);
  // This catches both an empty text and a lone sign.
  if (s.empty()) return Failf("invalid duration {}", Quote(orig));
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) {
      return Failf("invalid duration {}", Quote(orig));
    }
    size_t before = s.size();
    uint64_t v = 0;
    if (!LeadingInt(s, v)) return Failf("invalid duration {}", Quote(orig));
    // pre records whether any integer digits were read.
    bool pre = before != s.size();
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t at = s.size();
      LeadingFraction(s, f, scale);
      post = at != s.size();
    }
    // A component needs digits on at least one side of the dot: "1.s" and ".5s" pass, while "."
    // and ".s" fail.
    if (!pre && !post) return Failf("invalid duration {}", Quote(orig));
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !(s[i] >= '0' && s[i] <= '9')) ++i;
    if (i == 0) return Failf("missing unit in duration {}", Quote(orig));
    std::string_view unit_text = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit = 0;
    if (!UnitValue(unit_text, unit)) {
      return Failf("unknown unit {} in duration {}", Quote(unit_text), Quote(orig));
    }
    if (v > kMaxMagnitude / unit) return Failf("invalid duration {}", Quote(orig));
    v *= unit;
    if (f > 0) {
      // Worked example for "1.5h": v = 3600e9 and f = 5 with scale 10. This adds 5 * 3600e9 / 10 =
      // 1800e9, giving 5400e9 ns. Any remainder is truncated by the double conversion.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kMaxMagnitude) return Failf("invalid duration {}", Quote(orig));
    }
    total += v;
    if (total > kMaxMagnitude) return Failf("invalid duration {}", Quote(orig));
  }
  // The unsigned total is converted to a signed value only at this point: a negative value may
  // equal 2^63, but a positive one may be at most 2^63 - 1.
  if (neg) {
    // -(2^63) is the smallest duration and fits.
    if (total == kMaxMagnitude) return Duration(std::numeric_limits<int64_t>::min());
    return Duration(-static_cast<int64_t>(total));
  }
  if (total > kMaxMagnitude - 1) return Failf("invalid duration {}", Quote(orig));
  return Duration(static_cast<int64_t>(total));
}

// The day is not padded, which gives "Mar 3".
std::string MonthDay(Time t) { return fmt::format("{} {}", MonthAbbrev(t.Month()), t.Day()); }

}  // namespace

Result<Duration> ParseTextDuration(std::string_view text) {
  // The pattern is anchored at the end of the text. The leftmost start wins, so in "5 hours" the
  // match is " hours" and not the final "s". In "10ms" only "s" matches, which leaves the text
  // unchanged.
  static const RE2 kUnitWord("[ ]?(h|m|s|w|y|hours?|minutes?|seconds?|weeks?|years?|days?)$");
  static const RE2 kCount("([0-9]+)([^0-9]+)");

  std::string s(text);

  // 1. A final unit word becomes its letter.
  re2::StringPiece match;
  if (kUnitWord.Match(s, 0, s.size(), RE2::UNANCHORED, &match, 1)) {
    // The letter is the first character of the word, skipping the optional blank: " days" gives
    // 'd'.
    char letter = match[0] == ' ' ? match[1] : match[0];
    size_t at = static_cast<size_t>(match.data() - s.data());
    // The blank and the whole word are replaced, so "90 days" becomes "90d".
    s.replace(at, match.size(), 1, letter);
  }

  // 2. A count of days, weeks or years becomes hours.
  re2::StringPiece groups[3];
  // groups[2] is the whole run of non-digits after the first count, so it must be a single
  // character. In "1w2d" the groups are "1" and "w", which gives 168h. In "1h30m" the letter 'h'
  // has no per value, so the text passes on unchanged.
  if (kCount.Match(s, 0, s.size(), RE2::UNANCHORED, groups, 3) && groups[2].size() == 1) {
    int64_t per = 0;
    switch (groups[2][0]) {
      case 'd':
        per = 24;
        break;
      case 'w':
        per = 168;
        break;
      case 'y':
        per = 8760;
        break;
    }
    if (per != 0) {
      int64_t count = 0;
      // The digits are accumulated with overflow checks, so a count too long for int64 reports an
      // error instead of wrapping.
      for (char c : std::string_view(groups[1].data(), groups[1].size())) {
        if (__builtin_mul_overflow(count, int64_t{10}, &count) ||
            __builtin_add_overflow(count, int64_t{c - '0'}, &count)) {
          return Failf("parsing {}: value out of range",
                       Quote(std::string_view(groups[1].data(), groups[1].size())));
        }
      }
      int64_t hours = 0;
      if (__builtin_mul_overflow(count, per, &hours)) {
        return Failf("invalid duration {}", Quote(text));
      }
      // The whole text is replaced: "90d" becomes "2160h", and any characters before or after the
      // count are dropped.
      s = fmt::format("{}h", hours);
    }
  }

  // 3. The standard duration syntax.
  return ParseDuration(s);
}

Duration DurationWithFallback(std::string_view text, Duration fallback) {
  auto d = ParseTextDuration(text);
  // A parsed zero such as "0" or "0s" also yields the fallback.
  if (!d || d->count() == 0) return fallback;
  return *d;
}

std::string FormatPrettyTime(Time t, Time reference) {
  Time::Civil c = t.ToCivil();
  // The year of t is taken in t's own zone, while reference.Year() uses the reference's zone.
  if (c.year == reference.Year()) {
    return fmt::format("{} {} {} {:02}:{:02}", WeekdayAbbrev(c.weekday), c.day,
                       MonthAbbrev(c.month), c.hour, c.minute);
  }
  return fmt::format("{} {} {} {:04} {:02}:{:02}", WeekdayAbbrev(c.weekday), c.day,
                     MonthAbbrev(c.month), c.year, c.hour, c.minute);
}

std::string FormatWeekStart(Time t) {
  int wd = t.Weekday();
  // Weekday 0 is Sunday, which steps back six days to Monday. Wednesday (3) steps back two days.
  int back = wd == 0 ? 6 : wd - 1;
  return MonthDay(t.AddDate(0, 0, -back));
}

std::string FormatWeekStop(Time t) {
  int wd = t.Weekday();
  // Sunday closes its own week. Monday (1) steps ahead six days.
  int ahead = wd == 0 ? 0 : 7 - wd;
  return MonthDay(t.AddDate(0, 0, ahead));
}

WeeklyReviewDate NextWeeklyReview(Time last_review, Time now, int weekday) {
  if (weekday < 0 || weekday > 6) weekday = 5;
  auto local_midnight = [](Time t) {
    Time::Civil c = t.ToCivil();
    // Midnight is built in the local zone from t's civil date, so review days compare as local
    // days.
    return Time::FromDate(c.year, c.month, c.day, 0, 0, 0, 0, Zone::Local());
  };
  Time day = local_midnight(now);
  while (day.Weekday() != weekday) day = day.AddDate(0, 0, 1);

  // Worked example: with weekday 5, a Wednesday now and a review last Friday, D is this coming
  // Friday. The last review falls on a different day, so this branch is skipped.
  if (local_midnight(last_review).Equal(day)) {
    return {day.AddDate(0, 0, 7), false, true, last_review.After(day)};
  }
  bool overdue = last_review.IsZero() || now.Sub(last_review) > 168 * kHour;
  // Worked example: on a Wednesday with weekday 5 and the last review ten days ago, D moves from
  // this Friday back to last Friday. When today is the review day, D stays today.
  if (overdue && now.Weekday() != weekday) day = day.AddDate(0, 0, -7);
  return {day, overdue, false, false};
}

std::string UnderlineChar(std::string_view label, std::string_view letter) {
  static constexpr std::string_view kLowLine = "\xCC\xB2";
  if (letter.empty()) return std::string(label);
  // Both case forms are computed so that the label can be searched for the upper-case form first.
  const std::string upper = MapCase(letter, utf8proc_toupper);
  const std::string lower = MapCase(letter, utf8proc_tolower);
  std::string out(label);
  // UTF-8 is self-synchronizing: a match of whole characters always starts
  // on a character boundary.
  size_t at = out.find(upper);
  size_t len = upper.size();
  if (at == std::string::npos) {
    at = out.find(lower);
    len = lower.size();
  }
  if (at == std::string::npos) return out;
  // The mark goes after the whole matched character. For label "Über" and letter "ü", "Ü" is found
  // at byte 0 with length 2, so the mark is inserted at byte 2.
  out.insert(at + len, kLowLine);
  return out;
}

std::string ConvertLinks(std::string_view text) {
  static const RE2 kAddress(
      R"(http[s]?://(?:[a-zA-Z]|[0-9]|[$-_@.&+#]|[!*\(\),]|(?:%[0-9a-fA-F][0-9a-fA-F]))+)");
  std::string out;
  out.reserve(text.size());
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match;
  size_t pos = 0;
  while (pos <= text.size() &&
         kAddress.Match(input, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
    size_t start = static_cast<size_t>(match.data() - text.data());
    out.append(text.substr(pos, start - pos));
    std::string_view m(match.data(), match.size());
    if (m.find("](") != std::string_view::npos) {
      out.append(m);
    } else {
      out += fmt::format("[{}]({})", m, m);
    }
    pos = start + match.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace tarnwick
