/*
 * Tests the Time type: RFC 3339 parsing and formatting that keep the offset, the zero value at
 * year 1, calendar fields and ISO weeks, date normalisation, wall-clock arithmetic across a
 * daylight-saving change, and saturating subtraction. The fixture pins the process time zone
 * through TZ, so Zone::Local() resolves the same way on every run, and restores the caller's TZ
 * afterwards.
 */
#include "base/time.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Each test starts with TZ set to UTC0, so Local means UTC unless the test calls SetLocal.
class TimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied because a later setenv may invalidate getenv's pointer; nullopt records that TZ was
    // unset, so TearDown unsets it.
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "UTC0", 1);
    // tzset makes the C library reread TZ; without it, local-time conversions may keep the old
    // zone.
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  void SetLocal(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(TimeTest, ZeroTime) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.Rfc3339(), "0001-01-01T00:00:00Z");
  auto parsed = Time::ParseRfc3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->IsZero());
  EXPECT_EQ(*parsed, zero);
  EXPECT_EQ(zero.Year(), 1);
  // This, together with weekday 5 for a Friday below, fits Sunday counting as 0.
  EXPECT_EQ(zero.Weekday(), 1);  // a Monday
}

TEST_F(TimeTest, Rfc3339RoundTripKeepsOffset) {
  struct Case {
    const char* text;
    int offset;
  };
  // Offsets are seconds east of UTC: -07:30 is -(7*3600 + 30*60) = -27000.
  const Case cases[] = {
      {"2025-03-07T09:05:00Z", 0},
      {"2025-03-07T09:05:00.5+01:00", 3600},
      {"2025-03-07T09:05:00.123456789-07:30", -27000},
      {"9999-12-31T23:59:59.999999999Z", 0},
      {"2024-02-29T00:00:00.00000001+14:00", 50400},
  };
  for (const auto& c : cases) {
    auto t = Time::ParseRfc3339(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error().Message();
    // Formatting gives back the exact input, including only the significant fraction digits.
    EXPECT_EQ(t->Rfc3339(), c.text);
    EXPECT_EQ(t->Offset(), c.offset) << c.text;
  }
}

TEST_F(TimeTest, FractionTrailingZerosDropped) {
  auto t = Time::ParseRfc3339("2025-01-01T00:00:00.500000000+02:00");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Rfc3339(), "2025-01-01T00:00:00.5+02:00");
  // A zero UTC offset is written as Z.
  EXPECT_EQ(Time::FromUnix(0, 0, Zone::Utc()).Rfc3339(), "1970-01-01T00:00:00Z");
}

TEST_F(TimeTest, RejectsMalformed) {
  // Rejected in turn: empty text, a missing time, a missing offset, month 13, 29 February in a
  // non-leap year, hour 24, a one-digit offset hour, a dot without digits, trailing text, and a
  // non-digit in the year.
  for (const char* text : {"", "2025-03-07", "2025-03-07T09:05:00", "2025-13-01T00:00:00Z",
                           "2025-02-29T00:00:00Z", "2025-03-07T24:00:00Z",
                           "2025-03-07T09:05:00+1:00", "2025-03-07T09:05:00.Z",
                           "2025-03-07T09:05:00Zjunk", "20x5-03-07T09:05:00Z"}) {
    EXPECT_FALSE(Time::ParseRfc3339(text)) << text;
  }
}

TEST_F(TimeTest, LocalZoneDetectedOnParse) {
  // POSIX rule: +01:00 in winter and +02:00 from the last Sunday of March to the last Sunday of
  // October.
  SetLocal("CET-1CEST,M3.5.0,M10.5.0/3");
  auto winter = Time::ParseRfc3339("2025-01-10T12:00:00+01:00");
  ASSERT_TRUE(winter);
  // +01:00 matches the local offset on that date, so the zone is Local; +03:00 does not, so it is
  // not.
  EXPECT_TRUE(winter->GetZone().IsLocal());
  auto other = Time::ParseRfc3339("2025-01-10T12:00:00+03:00");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->GetZone().IsLocal());
  // Adding a day across the change to summer time keeps the wall clock.
  auto before = Time::FromDate(2025, 3, 29, 12, 0, 0, 0, Zone::Local());
  auto after = before.AddDate(0, 0, 1);
  EXPECT_EQ(after.Rfc3339(), "2025-03-30T12:00:00+02:00");
  // 30 March 2025 is the changeover day, so the same wall-clock time one day later is only 23
  // hours away.
  EXPECT_EQ(after.Sub(before), 23 * kHour);
}

TEST_F(TimeTest, CalendarFields) {
  auto t = Time::FromDate(2025, 3, 7, 9, 5, 0, 0, Zone::Fixed(3600));
  auto c = t.ToCivil();
  EXPECT_EQ(c.year, 2025);
  EXPECT_EQ(c.month, 3);
  EXPECT_EQ(c.day, 7);
  EXPECT_EQ(c.hour, 9);
  EXPECT_EQ(c.weekday, 5);
  // Day of year is 1-based: 31 + 28 + 7 = 66.
  EXPECT_EQ(c.yearday, 66);
  // 09:05 at +01:00 is 08:05 UTC.
  EXPECT_EQ(t.UnixSeconds(), 1741334700);
  // The same instant read in UTC is an hour earlier on the wall clock.
  EXPECT_EQ(t.Utc().Hour(), 8);
  EXPECT_TRUE(t.Equal(t.Utc()));
  // Equal compares instants, while == also tells the zones apart.
  EXPECT_FALSE(t == t.Utc());
}

TEST_F(TimeTest, NormalisesDates) {
  // 31 January plus one month is 31 February, which rolls over three days to 3 March in 2025.
  EXPECT_EQ(Time::FromDate(2025, 1, 31, 0, 0, 0, 0, Zone::Utc()).AddDate(0, 1, 0).Rfc3339(),
            "2025-03-03T00:00:00Z");
  // Month 13 of 2024 becomes January 2025, and day 0 becomes the day before the 1st.
  EXPECT_EQ(Time::FromDate(2024, 13, 0, 0, 0, 0, 0, Zone::Utc()).Rfc3339(),
            "2024-12-31T00:00:00Z");
  // A negative second borrows through minute, hour and day into the previous year.
  EXPECT_EQ(Time::FromDate(2025, 1, 1, 0, 0, -1, 0, Zone::Utc()).Rfc3339(),
            "2024-12-31T23:59:59Z");
}

TEST_F(TimeTest, IsoWeeksAroundNewYear) {
  struct Case {
    int y, m, d, iso_year, week;
  };
  // ISO week 1 is the Monday-based week holding the year's first Thursday, so late December can
  // fall in the next ISO year and early January in the previous one.
  const Case cases[] = {
      {2024, 12, 30, 2025, 1}, {2025, 1, 1, 2025, 1},   {2021, 1, 3, 2020, 53},
      {2020, 12, 31, 2020, 53}, {2026, 12, 31, 2026, 53}, {2027, 1, 4, 2027, 1},
      {2023, 1, 1, 2022, 52},  {2025, 6, 15, 2025, 24},
  };
  for (const auto& c : cases) {
    auto t = Time::FromDate(c.y, c.m, c.d, 12, 0, 0, 0, Zone::Utc());
    EXPECT_EQ(t.IsoWeek(), std::make_pair(c.iso_year, c.week)) << c.y << "-" << c.m << "-" << c.d;
  }
}

TEST_F(TimeTest, MidnightInOwnZone) {
  // 00:30 on 1 January at +01:00 is still 31 December in UTC.
  auto t = Time::FromDate(2025, 1, 1, 0, 30, 0, 0, Zone::Fixed(3600));
  EXPECT_EQ(t.Midnight().Rfc3339(), "2025-01-01T00:00:00+01:00");
  // Midnight is taken in the time's own zone; in UTC the instant is 23:30 on 31 December, so its
  // midnight is that day's.
  EXPECT_EQ(t.Utc().Midnight().Rfc3339(), "2024-12-31T00:00:00Z");
}

TEST_F(TimeTest, ArithmeticAcrossNanoseconds) {
  auto t = Time::FromUnix(10, 999999999, Zone::Utc());
  // One nanosecond added to 999999999 carries into the seconds.
  EXPECT_EQ(t.Add(kNanosecond).Rfc3339(), "1970-01-01T00:00:11Z");
  EXPECT_EQ(t.Add(-kSecond).Sub(t), -kSecond);
  // The span of about 3.2e20 nanoseconds exceeds int64, so Sub clamps to the minimum.
  EXPECT_EQ(Time().Sub(Time::FromDate(9999, 1, 1, 0, 0, 0, 0, Zone::Utc())).count(),
            std::numeric_limits<int64_t>::min());
}

}  // namespace
}  // namespace tarnwick
