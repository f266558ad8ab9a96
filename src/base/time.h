// Points in time with nanoseconds and a zone.
//
// A Time is an instant (seconds since 0001-01-01T00:00:00 UTC plus
// nanoseconds) together with the zone it is shown in: UTC, the system's local
// zone, or a fixed offset east of UTC. The zero value is the zero time,
// 0001-01-01T00:00:00Z, which the system uses for "no time". Times span year 1
// to year 9999; a 64-bit nanosecond count could not hold that range, so
// seconds and nanoseconds are kept apart.
//
// Calendar fields (Year, Month, Weekday, ...) are read in the time's own zone.
// Comparisons of instants use Before/After/Equal/Compare; operator== also
// compares the zone, which matters when a stored time must come back with
// the offset it was written with.
//
// Text form: RFC 3339 with up to nine fraction digits, trailing zeros
// dropped (none when the fraction is zero) and "Z" for offset zero:
//   2025-03-07T09:05:00.5+01:00
#ifndef TARNWICK_BASE_TIME_H_
#define TARNWICK_BASE_TIME_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace tarnwick {

// A signed count of nanoseconds (about +-292 years).
using Duration = std::chrono::nanoseconds;
inline constexpr Duration kNanosecond{1};
inline constexpr Duration kMicrosecond{1000};
inline constexpr Duration kMillisecond{1000000};
inline constexpr Duration kSecond{1000000000};
inline constexpr Duration kMinute{60 * kSecond};
inline constexpr Duration kHour{60 * kMinute};

class Zone {
 public:
  constexpr Zone() = default;  // UTC
  static constexpr Zone Utc() { return Zone(); }
  // The system's local zone (the TZ environment variable or /etc/localtime),
  // with its offset looked up for each instant.
  static constexpr Zone Local() { return Zone(Kind::kLocal, 0); }
  // A fixed offset in seconds east of UTC.
  static constexpr Zone Fixed(int offset_seconds) { return Zone(Kind::kFixed, offset_seconds); }

  bool IsUtc() const { return kind_ == Kind::kUtc; }
  bool IsLocal() const { return kind_ == Kind::kLocal; }

  // Offset east of UTC in seconds at the given instant (Unix seconds).
  int OffsetAt(int64_t unix_seconds) const;

  bool operator==(const Zone&) const = default;

 private:
  enum class Kind : uint8_t { kUtc, kLocal, kFixed };
  constexpr Zone(Kind kind, int offset) : kind_(kind), offset_(offset) {}

  Kind kind_ = Kind::kUtc;
  int32_t offset_ = 0;
};

class Time {
 public:
  struct Civil {
    int year = 1, month = 1, day = 1;  // month 1..12, day 1..31
    int hour = 0, minute = 0, second = 0, nanosecond = 0;
    int weekday = 1;  // 0 = Sunday .. 6 = Saturday
    int yearday = 1;  // 1..366
  };

  // The zero time.
  constexpr Time() = default;

  // The current time in the local zone.
  static Time Now();
  static Time FromUnix(int64_t seconds, int64_t nanoseconds, Zone zone = Zone::Local());
  static Time FromUnixNano(int64_t nanoseconds, Zone zone = Zone::Local());
  // The time of the given calendar fields in `zone`. Fields out of range are
  // normalised (month 13 is January of the next year, day 0 the last day of
  // the month before, and so on).
  static Time FromDate(int year, int month, int day, int hour, int minute, int second,
                       int nanosecond, Zone zone);

  // Reads RFC 3339 ("2006-01-02T15:04:05.999999999Z07:00"). An offset that
  // equals the local zone's offset at that instant yields the local zone,
  // "Z" yields UTC, any other offset a fixed zone.
  static Result<Time> ParseRfc3339(std::string_view text);
  std::string Rfc3339() const;

  bool IsZero() const { return sec_ == 0 && nsec_ == 0; }

  int64_t UnixSeconds() const;
  // Nanoseconds since the Unix epoch; only meaningful for years 1678..2262.
  int64_t UnixNanos() const;
  int Nanosecond() const { return nsec_; }

  Zone GetZone() const { return zone_; }
  // The zone's offset east of UTC at this instant, in seconds.
  int Offset() const;

  Time In(Zone zone) const;
  Time Utc() const { return In(Zone::Utc()); }
  Time Local() const { return In(Zone::Local()); }

  Time Add(Duration d) const;
  // this - other, saturated to the Duration range.
  Duration Sub(Time other) const;
  // Adds calendar years, months and days in the time's zone, normalising as
  // FromDate does (31 January plus one month is 3 March, or 2 March in a leap
  // year).
  Time AddDate(int years, int months, int days) const;

  bool Before(Time other) const { return Compare(other) < 0; }
  bool After(Time other) const { return Compare(other) > 0; }
  bool Equal(Time other) const { return Compare(other) == 0; }
  int Compare(Time other) const;

  Civil ToCivil() const;
  int Year() const { return ToCivil().year; }
  int Month() const { return ToCivil().month; }
  int Day() const { return ToCivil().day; }
  int Hour() const { return ToCivil().hour; }
  int Minute() const { return ToCivil().minute; }
  int Second() const { return ToCivil().second; }
  int Weekday() const { return ToCivil().weekday; }
  int YearDay() const { return ToCivil().yearday; }
  // ISO 8601 week-numbering year and week (1..53) in the time's zone.
  std::pair<int, int> IsoWeek() const;

  // 00:00:00 of the calendar date of this time, in its own zone.
  Time Midnight() const;

  // Same instant and same zone.
  bool operator==(const Time&) const = default;

 private:
  Time(int64_t sec, int32_t nsec, Zone zone) : sec_(sec), nsec_(nsec), zone_(zone) {}

  int64_t sec_ = 0;   // seconds since 0001-01-01T00:00:00Z
  int32_t nsec_ = 0;  // 0..999,999,999
  Zone zone_;
};

// Calendar helpers on proleptic Gregorian dates.
// Days since 1970-01-01 of the given date (month 1..12).
int64_t DaysFromCivil(int64_t year, int month, int day);
bool IsLeapYear(int64_t year);
int DaysInMonth(int64_t year, int month);

// English abbreviations: weekday 0 = "Sun"; month 1 = "Jan".
std::string_view WeekdayAbbrev(int weekday);
std::string_view MonthAbbrev(int month);

}  // namespace tarnwick

#endif  // TARNWICK_BASE_TIME_H_
