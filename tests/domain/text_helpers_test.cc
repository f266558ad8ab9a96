/*
 * Table tests for the text helpers: parsing spelled-out and compact durations and their errors,
 * falling back on a default, formatting dates against the present year and week, finding the next
 * weekly review, marking a label's shortcut letter, and wrapping bare web links as Markdown links.
 * Times are built in explicit zones, so each case also checks which zone a helper reads the date
 * in.
 */
#include "domain/text_helpers.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tarnwick {
namespace {

// Units may be words or letters, and counts may have fractions. The limits are the largest counts
// whose nanoseconds fit in int64: 292 years is 292 × 8760 = 2557920 hours and 106751 days is
// 2562024 hours, both under the roughly 2562047 hours that int64 nanoseconds can hold.
TEST(ParseTextDurationTest, Table) {
  struct Case {
    std::string_view text;
    Duration want;
  };
  const Case cases[] = {
      {"5 minutes", 5 * kMinute},
      {"1 minute", kMinute},
      {"1 hour", kHour},
      {"2 hours", 2 * kHour},
      {"10 seconds", 10 * kSecond},
      {"1 week", 168 * kHour},
      {"2 weeks", 336 * kHour},
      {"1 year", 8760 * kHour},
      {"30 days", 720 * kHour},
      {"90 days", 2160 * kHour},
      {"1 day", 24 * kHour},
      {"5d", 120 * kHour},
      {"1h30m", 90 * kMinute},
      {"1.5 hours", 90 * kMinute},
      {".5h", 30 * kMinute},
      {"0s", Duration(0)},
      {"0", Duration(0)},
      {"-2m", -2 * kMinute},
      {"+3s", 3 * kSecond},
      {"1w2d", 168 * kHour},  // only the first count counts
      {"-5d", 120 * kHour},   // the sign before a count is dropped
      {"in 2d", 48 * kHour},  // and so is anything before it
      {"1ms2us3ns", kMillisecond + 2 * kMicrosecond + 3 * kNanosecond},
      {"7\xC2\xB5s", 7 * kMicrosecond},
      {"292 years", 2557920 * kHour},
      {"106751 days", 2562024 * kHour},
      {"9223372036854775807ns", Duration(std::numeric_limits<int64_t>::max())},
      {"-9223372036854775808ns", Duration(std::numeric_limits<int64_t>::min())},
  };
  for (const auto& c : cases) {
    auto got = ParseTextDuration(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().Message();
    EXPECT_EQ(got->count(), c.want.count()) << c.text;
  }
}

// Most errors quote the input. Too large year and day counts are instead reported as the hour text
// they were turned into: 293 years is 2566680h and 106752 days is 2562048h, both beyond the int64
// nanosecond limit.
TEST(ParseTextDurationTest, Errors) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {"off", "invalid duration \"off\""},
      {"", "invalid duration \"\""},
      {"5 mins", "unknown unit \" mins\" in duration \"5 mins\""},
      {"5 d", "unknown unit \" d\" in duration \"5 d\""},  // a lone "d" is no unit word
      {"5", "missing unit in duration \"5\""},
      {"5 Hours", "unknown unit \" Hours\" in duration \"5 Hours\""},  // case-sensitive
      {"h", "invalid duration \"h\""},
      {".h", "invalid duration \".h\""},
      {"293 years", "invalid duration \"2566680h\""},
      {"106752 days", "invalid duration \"2562048h\""},
      {"9223372036854775808ns", "invalid duration \"9223372036854775808ns\""},
      // The hours of a huge count overflow: an error, never a wrapped value.
      {"768614336404564651 days", "invalid duration \"768614336404564651 days\""},
      {"99999999999999999999 days", "parsing \"99999999999999999999\": value out of range"},
  };
  for (const auto& c : cases) {
    auto got = ParseTextDuration(c.text);
    // got->count() is only streamed when the assertion fails, and that is exactly when got holds a
    // value.
    ASSERT_FALSE(got) << c.text << " gave " << got->count();
    EXPECT_EQ(got.error().Message(), c.message) << c.text;
  }
}

// A parse error and a zero duration both give the fallback, and off with a zero fallback still
// yields zero.
TEST(DurationWithFallbackTest, FallsBackOnErrorsAndZero) {
  EXPECT_EQ(DurationWithFallback("off", Duration(0)), Duration(0));
  EXPECT_EQ(DurationWithFallback("", 3 * kSecond), 3 * kSecond);
  EXPECT_EQ(DurationWithFallback("0s", 5 * kMinute), 5 * kMinute);
  EXPECT_EQ(DurationWithFallback("15 minutes", Duration(0)), 15 * kMinute);
}

// A time in the same year as the second argument leaves out the year, and a time in any other year
// shows it.
TEST(FormatTest, PrettyTime) {
  Time t = Time::FromDate(2025, 3, 7, 9, 5, 0, 0, Zone::Fixed(3600));
  EXPECT_EQ(FormatPrettyTime(t, Time::FromDate(2025, 12, 31, 0, 0, 0, 0, Zone::Utc())),
            "Fri 7 Mar 09:05");
  EXPECT_EQ(FormatPrettyTime(t, Time::FromDate(2024, 6, 1, 0, 0, 0, 0, Zone::Utc())),
            "Fri 7 Mar 2025 09:05");
  // Years are read in each time's own zone.
  Time new_year = Time::FromDate(2025, 1, 1, 0, 30, 0, 0, Zone::Fixed(3600));
  EXPECT_EQ(FormatPrettyTime(new_year, Time::FromDate(2025, 6, 1, 0, 0, 0, 0, Zone::Utc())),
            "Wed 1 Jan 00:30");
}

// Weeks run Monday to Sunday, so a Sunday closes the week before. 23:30 at -07:00 is already the
// next day in UTC, and the expectations show the local date is used: 2 March is still a Sunday and
// its week starts on 24 February.
TEST(FormatTest, WeekStartAndStop) {
  struct Case {
    int day;
    std::string_view start, stop;
  };
  const Case cases[] = {
      {2, "Feb 24", "Mar 2"},  // Sunday
      {3, "Mar 3", "Mar 9"},   // Monday
      {6, "Mar 3", "Mar 9"},   // Thursday
      {8, "Mar 3", "Mar 9"},   // Saturday
  };
  for (const auto& c : cases) {
    Time t = Time::FromDate(2025, 3, c.day, 23, 30, 0, 0, Zone::Fixed(-7 * 3600));
    EXPECT_EQ(FormatWeekStart(t), c.start) << c.day;
    EXPECT_EQ(FormatWeekStop(t), c.stop) << c.day;
  }
  // The week of 31 December 2025 crosses into the next year, so its stop date falls in January.
  Time year_end = Time::FromDate(2025, 12, 31, 12, 0, 0, 0, Zone::Utc());  // Wednesday
  EXPECT_EQ(FormatWeekStart(year_end), "Dec 29");
  EXPECT_EQ(FormatWeekStop(year_end), "Jan 4");
}

// Builds 2025 dates in Zone::Local, the zone the review cases below are written in.
Time Local(int month, int day, int hour) {
  return Time::FromDate(2025, month, day, hour, 0, 0, 0, Zone::Local());
}

// The weekday counts Sunday as 0 and Friday as 5, as the Sunday and Friday cases show, and values
// outside that range give Friday. In January 2025 the Fridays used are the 17th and the 24th. A
// review at 19:00 on the 17th moves the next date to the 24th and counts as done on the day. A
// zero Time, never reviewed, is overdue and dated to the latest Friday.
TEST(NextWeeklyReviewTest, Table) {
  struct Case {
    std::string_view name;
    Time last, now;
    int weekday;
    Time date;
    bool overdue, on_day, after_start;
  };
  const Case cases[] = {
      {"reviewed last week, due this Friday", Local(1, 10, 18), Local(1, 15, 10), 5,
       Local(1, 17, 0), false, false, false},
      {"missed last Friday", Local(1, 10, 18), Local(1, 22, 10), 5, Local(1, 17, 0), true, false,
       false},
      {"reviewed today", Local(1, 17, 19), Local(1, 17, 20), 5, Local(1, 24, 0), false, true, true},
      {"due today and overdue", Local(1, 10, 18), Local(1, 17, 19), 5, Local(1, 17, 0), true, false,
       false},
      {"never reviewed, on a Friday", Time(), Local(1, 17, 8), 5, Local(1, 17, 0), true, false,
       false},
      {"never reviewed, on a Monday", Time(), Local(1, 20, 8), 5, Local(1, 17, 0), true, false,
       false},
      {"Sunday reviews", Local(1, 12, 9), Local(1, 14, 9), 0, Local(1, 19, 0), false, false, false},
      {"weekday out of range is Friday", Local(1, 10, 18), Local(1, 15, 10), 9, Local(1, 17, 0),
       false, false, false},
      {"negative weekday is Friday", Local(1, 10, 18), Local(1, 15, 10), -1, Local(1, 17, 0), false,
       false, false},
  };
  for (const auto& c : cases) {
    WeeklyReviewDate got = NextWeeklyReview(c.last, c.now, c.weekday);
    EXPECT_TRUE(got.date.Equal(c.date)) << c.name << ": " << got.date.Rfc3339();
    EXPECT_EQ(got.overdue, c.overdue) << c.name;
    EXPECT_EQ(got.reviewed_on_day, c.on_day) << c.name;
    EXPECT_EQ(got.reviewed_after_day_began, c.after_start) << c.name;
  }
}

// The letter is matched regardless of case, beyond ASCII too, and an upper-case match wins over an
// earlier lower-case one. The mark u is inserted right after the matched character. A missing
// letter, an empty label or an empty letter leaves the label unchanged, and accents are not
// folded, so o with diaeresis finds nothing in Opslaan.
TEST(UnderlineCharTest, Table) {
  const std::string u = "\xCC\xB2";
  struct Case {
    std::string_view label, letter;
    std::string want;
  };
  const Case cases[] = {
      {"Save", "s", "S" + u + "ave"},
      {"Stop", "p", "Stop" + u},
      {"press Save", "s", "press S" + u + "ave"},  // upper case wins over an earlier lower case
      {"Cancel", "x", "Cancel"},
      {"", "s", ""},
      {"Save", "", "Save"},
      // German and Dutch labels: case is mapped beyond ASCII.
      {"\u00dcber", "\u00fc", "\u00dc" + u + "ber"},
      {"\u00dcber", "\u00dc", "\u00dc" + u + "ber"},
      {"T\u00fcr \u00f6ffnen", "\u00d6", "T\u00fcr \u00f6" + u + "ffnen"},
      {"Zur\u00fcck zum \u00dcberblick", "\u00fc", "Zur\u00fcck zum \u00dc" + u + "berblick"},
      {"\u00c4ndern", "\u00e4", "\u00c4" + u + "ndern"},
      {"Gr\u00f6\u00dfe", "\u00df", "Gr\u00f6\u00df" + u + "e"},
      {"Stra\u00dfe", "s", "S" + u + "tra\u00dfe"},
      {"\u00c9\u00e9n keer", "\u00e9", "\u00c9" + u + "\u00e9n keer"},
      {"Co\u00f6rdineren", "\u00f6", "Co\u00f6" + u + "rdineren"},
      {"\u0132sbaan", "\u0133", "\u0132" + u + "sbaan"},
      {"Opslaan", "\u00f6", "Opslaan"},
      // Bytes that are no UTF-8 are compared as they are.
      {"a\xff b", "\xff", "a\xff" + u + " b"},
  };
  for (const auto& c : cases) EXPECT_EQ(UnderlineChar(c.label, c.letter), c.want) << c.label;
}

// Only lowercase http and https links are wrapped, each as [url](url). A link ends at a non-ASCII
// byte but keeps a trailing full stop.
TEST(ConvertLinksTest, Table) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"see https://example.com/a?b=1",
       "see [https://example.com/a?b=1](https://example.com/a?b=1)"},
      {"http://x.org.", "[http://x.org.](http://x.org.)"},  // a full stop is part of the match
      {"a http://a.b b https://c.d", "a [http://a.b](http://a.b) b [https://c.d](https://c.d)"},
      {"\"http://q.r\"", "\"[http://q.r](http://q.r)\""},
      {"http://u.v\xC3\xA9", "[http://u.v](http://u.v)\xC3\xA9"},
      {"no links here", "no links here"},
      {"HTTP://upper.case", "HTTP://upper.case"},
      {"ftp://x.y", "ftp://x.y"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string once = ConvertLinks(c.text);
    EXPECT_EQ(once, c.want) << c.text;
    // Running the conversion on its own output must give the same text back.
    EXPECT_EQ(ConvertLinks(once), once) << "not idempotent: " << c.text;
  }
}

}  // namespace
}  // namespace tarnwick
