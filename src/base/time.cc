/*
 * Implements Time and Zone arithmetic on a count of seconds since year 1 plus nanoseconds,
 * converting to and from Unix seconds with kUnixToInternal. ToCivil derives calendar fields from
 * Unix seconds plus the zone's offset through CivilFromDays, and FromDate goes back through
 * DaysFromCivil, which AddDate and Midnight reuse. FloorDiv and FloorMod are used wherever a value
 * can be negative, so times before 1970 and out-of-range fields land on the right day.
 */
#include "base/time.h"

#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace tarnwick {
namespace {

// Seconds from 0001-01-01T00:00:00Z to the Unix epoch.
constexpr int64_t kUnixToInternal = 62135596800;
constexpr int64_t kSecondsPerDay = 86400;

// Rounds toward negative infinity where C++ division truncates: FloorDiv(-1, 86400) is -1, not 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The result takes the sign of b, so FloorMod(-1, 7) is 6.
int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

struct Ymd {
  int64_t year;
  int month;
  int day;
};

// Date of the given day count since 1970-01-01 (proleptic Gregorian).
Ymd CivilFromDays(int64_t z) {
  z += 719468;
  // Works in 400-year eras of 146097 days (400 * 365 plus 97 leap days); FloorDiv makes doe lie in
  // 0..146096 even for negative day counts.
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March (mp 0) so the leap day is the last day of the computed year; mp 10 and
  // 11 are January and February.
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {y + (m <= 2 ? 1 : 0), m, d};
}

// Accepts exactly n ASCII digits at pos with no sign; on failure `out` is left unchanged.
bool ParseDigits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

}  // namespace

int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t mp = m > 2 ? m - 3 : m + 9;
  const int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool IsLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeapYear(year)) return 29;
  return kDays[month - 1];
}

std::string_view WeekdayAbbrev(int weekday) {
  static constexpr std::string_view kNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  // FloorMod wraps any int, so -1 gives "Sat".
  return kNames[FloorMod(weekday, 7)];
}

std::string_view MonthAbbrev(int month) {
  static constexpr std::string_view kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return kNames[FloorMod(month - 1, 12)];
}

int Zone::OffsetAt(int64_t unix_seconds) const {
  switch (kind_) {
    case Kind::kUtc:
      return 0;
    case Kind::kFixed:
      return offset_;
    case Kind::kLocal: {
      std::time_t t = static_cast<std::time_t>(unix_seconds);
      std::tm tm{};
      if (localtime_r(&t, &tm) == nullptr) return 0;
      return static_cast<int>(tm.tm_gmtoff);
    }
  }
  return 0;
}

Time Time::Now() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return FromUnix(ts.tv_sec, ts.tv_nsec, Zone::Local());
}

Time Time::FromUnix(int64_t seconds, int64_t nanoseconds, Zone zone) {
  // Carries whole seconds out of the nanoseconds: (10, -1) becomes 9 s and 999,999,999 ns.
  seconds += FloorDiv(nanoseconds, 1000000000);
  nanoseconds = FloorMod(nanoseconds, 1000000000);
  return Time(seconds + kUnixToInternal, static_cast<int32_t>(nanoseconds), zone);
}

Time Time::FromUnixNano(int64_t nanoseconds, Zone zone) {
  return FromUnix(FloorDiv(nanoseconds, 1000000000), FloorMod(nanoseconds, 1000000000), zone);
}

Time Time::FromDate(int year, int month, int day, int hour, int minute, int second,
                    int nanosecond, Zone zone) {
  int64_t y = year;
  int64_t m0 = static_cast<int64_t>(month) - 1;
  // Month 13 gives m0 12, so one year is carried and m0 becomes 0 (January); month 0 gives the
  // previous year's December.
  y += FloorDiv(m0, 12);
  m0 = FloorMod(m0, 12);
  int64_t sec = static_cast<int64_t>(second) + FloorDiv(nanosecond, 1000000000);
  int64_t nsec = FloorMod(nanosecond, 1000000000);
  int64_t days = DaysFromCivil(y, static_cast<int>(m0 + 1), 1) + (static_cast<int64_t>(day) - 1);
  int64_t unix = days * kSecondsPerDay + static_cast<int64_t>(hour) * 3600 +
                 static_cast<int64_t>(minute) * 60 + sec;
  // `unix` is the civil time read as if it were UTC; find the zone's offset
  // for the instant it names. Around a transition, the first guess may point
  // at the wrong side, so look again from the corrected instant.
  int offset = zone.OffsetAt(unix);
  // A fixed zone returns the same offset both times, so only a local zone can change here: civil
  // 10:00 in +01:00 gives 09:00 UTC.
  if (offset != 0) {
    int second_guess = zone.OffsetAt(unix - offset);
    if (second_guess != offset) offset = second_guess;
  }
  return FromUnix(unix - offset, nsec, zone);
}

int64_t Time::UnixSeconds() const { return sec_ - kUnixToInternal; }

int64_t Time::UnixNanos() const { return UnixSeconds() * 1000000000 + nsec_; }

int Time::Offset() const { return zone_.OffsetAt(UnixSeconds()); }

Time Time::In(Zone zone) const { return Time(sec_, nsec_, zone); }

Time Time::Add(Duration d) const {
  int64_t n = d.count();
  // The % keeps the sign of n, so a negative duration can leave nsec below zero: 0 ns minus 1 ns
  // gives -1, which the branch turns into one second less and 999,999,999.
  int64_t sec = sec_ + n / 1000000000;
  int64_t nsec = nsec_ + n % 1000000000;
  if (nsec >= 1000000000) {
    ++sec;
    nsec -= 1000000000;
  } else if (nsec < 0) {
    --sec;
    nsec += 1000000000;
  }
  return Time(sec, static_cast<int32_t>(nsec), zone_);
}

Duration Time::Sub(Time other) const {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t dsec = sec_ - other.sec_;
  int64_t dnsec = static_cast<int64_t>(nsec_) - other.nsec_;
  // |dsec| below 9.2e9 seconds always fits after scaling.
  if (dsec > kMax / 1000000000 - 1) return Duration(kMax);
  if (dsec < kMin / 1000000000 + 1) return Duration(kMin);
  return Duration(dsec * 1000000000 + dnsec);
}

Time Time::AddDate(int years, int months, int days) const {
  Civil c = ToCivil();
  // Clock fields are kept, so adding days across an offset change keeps the wall-clock time rather
  // than the elapsed seconds.
  return FromDate(c.year + years, c.month + months, c.day + days, c.hour, c.minute, c.second,
                  c.nanosecond, zone_);
}

int Time::Compare(Time other) const {
  if (sec_ != other.sec_) return sec_ < other.sec_ ? -1 : 1;
  if (nsec_ != other.nsec_) return nsec_ < other.nsec_ ? -1 : 1;
  return 0;
}

Time::Civil Time::ToCivil() const {
  // Floor division keeps times before 1970 on the right day: local -1 gives day -1 and 86399
  // seconds, 1969-12-31 23:59:59.
  int64_t local = UnixSeconds() + Offset();
  int64_t days = FloorDiv(local, kSecondsPerDay);
  int64_t secs = local - days * kSecondsPerDay;
  Ymd ymd = CivilFromDays(days);
  Civil c;
  c.year = static_cast<int>(ymd.year);
  c.month = ymd.month;
  c.day = ymd.day;
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  c.nanosecond = nsec_;
  c.weekday = static_cast<int>(FloorMod(days + 4, 7));  // 1970-01-01 was a Thursday
  c.yearday = static_cast<int>(days - DaysFromCivil(ymd.year, 1, 1) + 1);
  return c;
}

std::pair<int, int> Time::IsoWeek() const {
  Civil c = ToCivil();
  // The week belongs to the year of its Thursday: move to the Thursday of
  // this Monday-based week and count weeks in that Thursday's year.
  int iso_weekday = c.weekday == 0 ? 7 : c.weekday;  // Monday 1 .. Sunday 7
  // For Sunday 2023-01-01 this reaches Thursday 2022-12-29, day 362 of 2022, so the result is
  // (2022, 52).
  int64_t days = DaysFromCivil(c.year, c.month, c.day) + (4 - iso_weekday);
  Ymd thursday = CivilFromDays(days);
  int64_t yday = days - DaysFromCivil(thursday.year, 1, 1);
  return {static_cast<int>(thursday.year), static_cast<int>(yday / 7 + 1)};
}

Time Time::Midnight() const {
  Civil c = ToCivil();
  return FromDate(c.year, c.month, c.day, 0, 0, 0, 0, zone_);
}

std::string Time::Rfc3339() const {
  Civil c = ToCivil();
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day,
                                c.hour, c.minute, c.second);
  if (nsec_ != 0) {
    // Half a second prints as 500000000 and is cut to 5.
    std::string frac = fmt::format("{:09}", nsec_);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  int offset = Offset();
  if (offset == 0) {
    out += 'Z';
  } else {
    char sign = offset < 0 ? '-' : '+';
    int abs = offset < 0 ? -offset : offset;
    // Seconds of the offset are not shown: -19800 prints as -05:30.
    out += fmt::format("{}{:02}:{:02}", sign, abs / 3600, abs / 60 % 60);
  }
  return out;
}

Result<Time> Time::ParseRfc3339(std::string_view s) {
  auto bad = [&]() {
    return Failf("parsing time {:?} as RFC 3339: invalid format", std::string(s));
  };
  int year, month, day, hour, minute, second;
  // The fixed layout takes 19 bytes plus at least one zone byte, so checking size 20 first keeps
  // the indexed reads in range.
  if (s.size() < 20 || !ParseDigits(s, 0, 4, year) || s[4] != '-' ||
      !ParseDigits(s, 5, 2, month) || s[7] != '-' || !ParseDigits(s, 8, 2, day) ||
      (s[10] != 'T' && s[10] != 't') || !ParseDigits(s, 11, 2, hour) || s[13] != ':' ||
      !ParseDigits(s, 14, 2, minute) || s[16] != ':' || !ParseDigits(s, 17, 2, second)) {
    return bad();
  }
  size_t pos = 19;
  int64_t nsec = 0;
  if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
    ++pos;
    size_t digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are read but dropped, truncating the fraction; the loop below pads
      // it, so .5 becomes 500,000,000 ns.
      if (digits < 9) nsec = nsec * 10 + (s[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return bad();
    for (size_t i = digits; i < 9; ++i) nsec *= 10;
  }
  // Range is checked before the zone, so a bad field is reported even when the offset is also bad;
  // second 60 is rejected.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return Failf("parsing time {:?}: field out of range", std::string(s));
  }
  if (pos >= s.size()) return bad();
  int offset = 0;
  bool utc = false;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    utc = true;
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!ParseDigits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !ParseDigits(s, pos + 4, 2, om)) {
      return bad();
    }
    if (oh > 23 || om > 59) return Failf("parsing time {:?}: time zone offset out of range",
                                         std::string(s));
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();

  // Subtracting the offset turns the written local clock into UTC: 10:00+02:00 gives 08:00 UTC.
  int64_t unix = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 +
                 second - offset;
  Zone zone = Zone::Utc();
  if (!utc) {
    // Only a matching local offset gives the local zone, so formatting the result writes back the
    // same offset.
    zone = Zone::Local().OffsetAt(unix) == offset ? Zone::Local() : Zone::Fixed(offset);
  }
  return FromUnix(unix, nsec, zone);
}

}  // namespace tarnwick
