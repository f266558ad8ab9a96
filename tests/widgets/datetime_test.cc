// Month arithmetic and the text form of dates and times.
#include "widgets/datetime.h"

#include <gtest/gtest.h>

#include <QDate>
#include <string>
#include <vector>

namespace tarnwick::widgets {
namespace {

// 10:15:30.5 in UTC+1 on the given day.
Time At(int year, int month, int day) {
  return Time::FromDate(year, month, day, 10, 15, 30, 500000000, Zone::Fixed(3600));
}

void ExpectSameClockAndZone(const Time& got, const Time& from) {
  EXPECT_EQ(got.GetZone(), from.GetZone());
  EXPECT_EQ(got.Hour(), from.Hour());
  EXPECT_EQ(got.Minute(), from.Minute());
  EXPECT_EQ(got.Second(), from.Second());
  EXPECT_EQ(got.Nanosecond(), from.Nanosecond());
}

TEST(DaysInMonthTest, CountsTheMonthNMonthsAway) {
  struct Case {
    Time time;
    int n;
    int days;
  };
  for (const Case& c : std::vector<Case>{{At(2024, 1, 15), 1, 29},
                                         {At(2025, 1, 15), 1, 28},
                                         {At(2025, 3, 31), -1, 28},
                                         {At(2025, 3, 31), 0, 31},
                                         {At(2024, 12, 10), 1, 31},
                                         {At(2025, 1, 10), -1, 31},
                                         {At(2025, 1, 10), -11, 29},
                                         {At(2025, 1, 10), 13, 28}}) {
    // On failure the message shows the starting time and n, which is enough to tell the cases
    // apart.
    EXPECT_EQ(DaysInMonth(c.time, c.n), c.days)
        << FormatDateTimeText(c.time).toStdString() << " n=" << c.n;
  }
}

TEST(WeekdayOfMonthTest, FirstAndLastDays) {
  // The expectations number weekdays 0 for Sunday up to 6 for Saturday, as the trailing comments
  // show.
  EXPECT_EQ(FirstWeekdayOfMonth(At(2024, 9, 20)), 0);  // Sunday 1 September 2024
  EXPECT_EQ(LastWeekdayOfMonth(At(2024, 9, 20)), 1);   // Monday 30 September
  EXPECT_EQ(FirstWeekdayOfMonth(At(2021, 2, 5)), 1);   // Monday 1 February 2021
  EXPECT_EQ(LastWeekdayOfMonth(At(2021, 2, 5)), 0);    // Sunday 28 February
  EXPECT_EQ(FirstWeekdayOfMonth(At(2025, 1, 31)), 3);  // Wednesday
  EXPECT_EQ(LastWeekdayOfMonth(At(2025, 1, 1)), 5);    // Friday 31 January
}

// The instant is the same in both calls, but the month and its first day come from the date as
// read in the Time's own zone.
TEST(WeekdayOfMonthTest, ReadInTheTimesOwnZone) {
  // 31 August 23:30 UTC is already 1 September in UTC+2.
  const Time late = Time::FromDate(2024, 8, 31, 23, 30, 0, 0, Zone::Utc());
  // In UTC the date is 31 August, so the month is August, which began on a Thursday (4).
  EXPECT_EQ(FirstWeekdayOfMonth(late), 4);  // Thursday 1 August
  // In UTC+2 the same instant is 1 September 00:30, so the month is September, which began on a
  // Sunday (0).
  EXPECT_EQ(FirstWeekdayOfMonth(late.In(Zone::Fixed(7200))), 0);
}

// TimeJumpMonth keeps the day of the month where it can and otherwise lowers it to the target
// month's last day, as the year-crossing cases check both ways.
TEST(TimeJumpMonthTest, ClampsTheDayAndKeepsTheClock) {
  const Time start = At(2025, 1, 31);
  const Time february = TimeJumpMonth(start, 1);
  EXPECT_EQ(FormatDateTimeText(february), "2025/02/28 10:15");
  // The format shows only minutes, so the seconds, nanoseconds and zone are checked field by
  // field.
  ExpectSameClockAndZone(february, start);
  // Jumping again from the lowered 28 stays on 28: the day 31 from before the first jump is not
  // kept anywhere.
  EXPECT_EQ(FormatDateTimeText(TimeJumpMonth(february, 1)), "2025/03/28 10:15");
  EXPECT_EQ(FormatDateTimeText(TimeJumpMonth(At(2024, 1, 31), 1)), "2024/02/29 10:15");
  EXPECT_EQ(FormatDateTimeText(TimeJumpMonth(At(2025, 3, 31), -1)), "2025/02/28 10:15");
  EXPECT_EQ(FormatDateTimeText(TimeJumpMonth(At(2024, 12, 31), 1)), "2025/01/31 10:15");
  // Thirteen months back from January 2025 crosses two year boundaries and lands on December 2023.
  EXPECT_EQ(FormatDateTimeText(TimeJumpMonth(At(2025, 1, 15), -13)), "2023/12/15 10:15");
  // A jump of zero months returns a Time equal to the one given.
  EXPECT_EQ(TimeJumpMonth(start, 0), start);
}

// TimeJumpYearMonth takes the target year and month outright, not as an offset, and lowers the day
// only when the target month is shorter.
TEST(TimeJumpYearMonthTest, ClampsTheDayToTheTargetMonth) {
  const Time leap_day = At(2024, 2, 29);
  const Time next_year = TimeJumpYearMonth(leap_day, 2025, 2);
  EXPECT_EQ(FormatDateTimeText(next_year), "2025/02/28 10:15");
  ExpectSameClockAndZone(next_year, leap_day);
  EXPECT_EQ(FormatDateTimeText(TimeJumpYearMonth(At(2025, 5, 31), 2025, 6)), "2025/06/30 10:15");
  // The day 12 exists in every month, so it is kept even across decades.
  EXPECT_EQ(FormatDateTimeText(TimeJumpYearMonth(At(2025, 5, 12), 1999, 12)), "1999/12/12 10:15");
}

// Only "YYYY/MM/DD H:MM" is read: the hour may have one digit but month, day and minute need two.
// Other separators, seconds, a "T", surrounding space, and days or times that do not exist are all
// rejected.
TEST(DateTimeTextTest, ReadsOnlyTheExactForm) {
  struct Case {
    std::string text;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{"2025/03/07 09:30", true},
                                         {"2025/03/07 9:30", true},
                                         {"2024/02/29 00:00", true},
                                         {"2025/12/31 23:59", true},
                                         {"2025-03-07 09:30", false},
                                         {"7/3/2025", false},
                                         {"2025/3/07 09:30", false},
                                         {"2025/13/01 10:00", false},
                                         {"2025/00/01 10:00", false},
                                         {"2025/02/29 10:00", false},
                                         {"2025/04/31 10:00", false},
                                         {"2025/03/07 24:00", false},
                                         {"2025/03/07 09:60", false},
                                         {"2025/03/07 09:30:00", false},
                                         {" 2025/03/07 09:30", false},
                                         {"2025/03/07 09:3", false},
                                         {"2025/03/07T09:30", false},
                                         {"0000/00/00 00:00", false},
                                         {"", false}}) {
    // The zone is fixed to UTC so that whether a text is accepted never depends on the machine's
    // local zone.
    const Result<Time> read = ParseDateTimeText(QString::fromStdString(c.text), Zone::Utc());
    EXPECT_EQ(read.has_value(), c.ok) << c.text;
    // Every rejection carries an error whose message starts with the same prefix, whatever the
    // cause.
    if (!read) {
      EXPECT_TRUE(read.error().Message().starts_with("failed to read date and time"));
    }
  }
}

TEST(DateTimeTextTest, ReadsInTheGivenZoneAndWritesBack) {
  // 9:05 at UTC-5 is 14:05 UTC; writing the text back uses the Time's own zone and pads the hour
  // to two digits.
  const Result<Time> read = ParseDateTimeText(u"2025/03/07 9:05", Zone::Fixed(-5 * 3600));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Offset(), -5 * 3600);
  EXPECT_EQ(read->Utc().Hour(), 14);
  EXPECT_EQ(FormatDateTimeText(*read), "2025/03/07 09:05");
  // Without a zone argument the text is read in the local zone, and the result keeps that zone.
  const Result<Time> local = ParseDateTimeText(u"2025/07/01 12:00");
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->GetZone().IsLocal());
  EXPECT_EQ(*local, Time::FromDate(2025, 7, 1, 12, 0, 0, 0, Zone::Local()));
}

// Qt's own calendar as an independent account of month lengths and
// weekdays, across the century years whose leap rules differ (1900 and 2100
// are common years, 2000 a leap year) and months starting on every weekday.
TEST(CalendarTest, AgreesWithQtsCalendarForEveryMonthFrom1899To2101) {
  // The years run one past each end so that 1900, 2000 and 2100 and their neighbours are all
  // covered.
  for (int year = 1899; year <= 2101; ++year) {
    for (int month = 1; month <= 12; ++month) {
      SCOPED_TRACE(::testing::Message() << year << "/" << month);
      // 23:59 at UTC-11 is already the next day in UTC, so reading the date in UTC instead of the
      // Time's zone would shift the weekday by one.
      const Time time = Time::FromDate(year, month, 1, 23, 59, 0, 0, Zone::Fixed(-11 * 3600));
      const QDate first(year, month, 1);
      ASSERT_EQ(DaysInMonth(time, 0), first.daysInMonth());
      // The neighbouring months cover January stepping back into December and December stepping
      // forward into January.
      ASSERT_EQ(DaysInMonth(time, -1), first.addMonths(-1).daysInMonth());
      ASSERT_EQ(DaysInMonth(time, 1), first.addMonths(1).daysInMonth());
      // Qt counts Monday 1 to Sunday 7.
      ASSERT_EQ(FirstWeekdayOfMonth(time), first.dayOfWeek() % 7);
      const QDate last(year, month, first.daysInMonth());
      // The modulo turns Qt's Sunday 7 into 0 and leaves Monday to Saturday as 1 to 6.
      ASSERT_EQ(LastWeekdayOfMonth(time), last.dayOfWeek() % 7);
    }
  }
}

// The Gregorian century rule: years divisible by 400 (1600, 2000) have 29 February, other century
// years (1900, 2100) do not.
TEST(DateTimeTextTest, LeapDaysOfCenturyYears) {
  struct Case {
    const char16_t* text;
    bool ok;
  };
  for (const Case& c : {Case{u"2000/02/29 12:00", true}, Case{u"1900/02/29 12:00", false},
                        Case{u"2100/02/29 12:00", false}, Case{u"2024/02/29 12:00", true},
                        Case{u"2023/02/29 12:00", false}, Case{u"1600/02/29 12:00", true}}) {
    EXPECT_EQ(ParseDateTimeText(c.text, Zone::Utc()).has_value(), c.ok)
        << QString::fromUtf16(c.text).toStdString();
  }
  // A leap day plus a year is the last day of February.
  const Time leap = Time::FromDate(2000, 2, 29, 8, 0, 0, 0, Zone::Utc());
  // Twelve months from 2000/02/29 lands on February 2001, which has 28 days, so the day is
  // lowered.
  EXPECT_EQ(FormatDateTimeText(TimeJumpMonth(leap, 12)), "2001/02/28 08:00");
  EXPECT_EQ(FormatDateTimeText(TimeJumpYearMonth(leap, 2100, 2)), "2100/02/28 08:00");
  // 2096 is a leap year, so the 29th is kept.
  EXPECT_EQ(FormatDateTimeText(TimeJumpYearMonth(leap, 2096, 2)), "2096/02/29 08:00");
}

// ParseHour takes one or two digits from 0 to 23; "007" is rejected for its length even though its
// value is in range, and signs and spaces are rejected.
TEST(FieldNumbersTest, HourAndDecimal) {
  EXPECT_EQ(ParseHour(u"7").value_or(-1), 7);
  EXPECT_EQ(ParseHour(u"07").value_or(-1), 7);
  EXPECT_EQ(ParseHour(u"23").value_or(-1), 23);
  for (const char16_t* bad : {u"24", u"", u"007", u"-1", u"x", u" 7"}) {
    EXPECT_FALSE(ParseHour(bad)) << QString::fromUtf16(bad).toStdString();
  }
  EXPECT_EQ(ParseDecimal(u"75").value_or(-1), 75);
  EXPECT_EQ(ParseDecimal(u"-5").value_or(0), -5);
  EXPECT_EQ(ParseDecimal(u"+5").value_or(0), 5);
  // ParseDecimal takes an optional sign and digits only; a lone sign, trailing letters, a leading
  // space and the eleven-digit value all fail.
  for (const char16_t* bad : {u"", u"x", u"5x", u"-", u" 5", u"99999999999"}) {
    EXPECT_FALSE(ParseDecimal(bad)) << QString::fromUtf16(bad).toStdString();
  }
}

}  // namespace
}  // namespace tarnwick::widgets
