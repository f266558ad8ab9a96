/*
 * Implements the calendar arithmetic and text form of datetime.h. Month offsets are reduced to a
 * year and month with floor division, then the day is clamped and the date rebuilt with the time's
 * own clock fields and zone. Parsing checks fixed positions in "YYYY/MM/DD H:MM" or "HH:MM" and
 * fails with fixed English messages. ReadingErrorText maps those messages back to catalogue keys
 * by exact match, so the two must change together.
 */
#include "widgets/datetime.h"

#include <algorithm>
#include <limits>
#include <string>

#include "widgets/i18n.h"

namespace tarnwick::widgets {
namespace {

// Rounds toward negative infinity where C++ division truncates toward zero: FloorDiv(-1, 12) is
// -1, not 0, so the month before January falls in the year before.
int FloorDiv(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// The year and month n months after the time's month.
std::pair<int, int> MonthAfter(const Time& time, int n) {
  const Time::Civil c = time.ToCivil();
  // Trace for March (3) and n = -4: months = 2 - 4 = -2; FloorDiv(-2, 12) = -1, so the year drops
  // by one and the month is -2 + 12 + 1 = 11, November.
  const int months = c.month - 1 + n;
  const int year = c.year + FloorDiv(months, 12);
  return {year, months - FloorDiv(months, 12) * 12 + 1};
}

int WeekdayOf(int year, int month, int day) {
  // 1970-01-01 was a Thursday (4).
  const int64_t days = DaysFromCivil(year, month, day);
  // Days before 1970 are negative, and % keeps the sign, so 7 is added before the last %: for
  // 1969-12-31, days = -1 and (-1 + 7 + 4) % 7 = 3, a Wednesday.
  return static_cast<int>(((days % 7) + 7 + 4) % 7);
}

Time WithDate(const Time& time, int year, int month, int day) {
  const Time::Civil c = time.ToCivil();
  // The caller must pass a day that exists in that month; TimeJumpYearMonth clamps it first.
  return Time::FromDate(year, month, day, c.hour, c.minute, c.second, c.nanosecond, time.GetZone());
}

bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// The value of text[from, from + count) when all of it are digits, else -1.
int Digits(QStringView text, qsizetype from, qsizetype count) {
  // A span running past the end counts as not digits, so a short text fails the shape check rather
  // than reading beyond its size.
  if (from + count > text.size()) return -1;
  int value = 0;
  for (qsizetype i = from; i < from + count; ++i) {
    if (!IsDigit(text[i])) return -1;
    value = value * 10 + (text[i].unicode() - u'0');
  }
  return value;
}

}  // namespace

const QStringList& MonthNames() {
  static const QStringList kNames = {"January",   "February", "March",    "April",
                                     "May",       "June",     "July",     "August",
                                     "September", "October",  "November", "December"};
  return kNames;
}

const QStringList& WeekdayLabels() {
  static const QStringList kLabels = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  return kLabels;
}

int DaysInMonth(const Time& time, int n) {
  const auto [year, month] = MonthAfter(time, n);
  return ::tarnwick::DaysInMonth(year, month);
}

int FirstWeekdayOfMonth(const Time& time) {
  const Time::Civil c = time.ToCivil();
  return WeekdayOf(c.year, c.month, 1);
}

int LastWeekdayOfMonth(const Time& time) {
  const Time::Civil c = time.ToCivil();
  return WeekdayOf(c.year, c.month, ::tarnwick::DaysInMonth(c.year, c.month));
}

Time TimeJumpMonth(const Time& time, int n) {
  if (n == 0) return time;
  const auto [year, month] = MonthAfter(time, n);
  return TimeJumpYearMonth(time, year, month);
}

Time TimeJumpYearMonth(const Time& time, int year, int month) {
  // For example, 31 March moved to April becomes 30 April.
  const int day = std::min(time.Day(), ::tarnwick::DaysInMonth(year, month));
  return WithDate(time, year, month, day);
}

QString ReadingErrorText(const Error& error) {
  // The words ParseDateTimeText fails with, each with its key.
  const std::string& said = error.Message();
  // Each string here must equal a Fail message of ParseDateTimeText word for word; any other
  // message comes back untranslated.
  if (said == "failed to read date and time: expected the form YYYY/MM/DD HH:MM") {
    return Tr("datetime.read.form",
              "failed to read date and time: expected the form YYYY/MM/DD HH:MM");
  }
  if (said == "failed to read date and time: month out of range") {
    return Tr("datetime.read.month", "failed to read date and time: month out of range");
  }
  if (said == "failed to read date and time: day out of range") {
    return Tr("datetime.read.day", "failed to read date and time: day out of range");
  }
  if (said == "failed to read date and time: hour out of range") {
    return Tr("datetime.read.hour", "failed to read date and time: hour out of range");
  }
  if (said == "failed to read date and time: minute out of range") {
    return Tr("datetime.read.minute", "failed to read date and time: minute out of range");
  }
  return QString::fromStdString(said);
}

QString FormatDateTimeText(const Time& time) {
  const Time::Civil c = time.ToCivil();
  return QString::asprintf("%04d/%02d/%02d %02d:%02d", c.year, c.month, c.day, c.hour, c.minute);
}

Result<Time> ParseDateTimeText(QStringView text, Zone zone) {
  const auto shape = [] {
    return Fail("failed to read date and time: expected the form YYYY/MM/DD HH:MM");
  };
  // YYYY/MM/DD H:MM or YYYY/MM/DD HH:MM
  if (text.size() != 15 && text.size() != 16) return shape();
  const int year = Digits(text, 0, 4);
  const int month = Digits(text, 5, 2);
  const int day = Digits(text, 8, 2);
  // With 15 characters the colon sits at 12 and the hour is the one digit at 11; with 16, at 13
  // and two digits.
  const qsizetype colon = text.size() - 3;
  const int hour = Digits(text, 11, colon - 11);
  const int minute = Digits(text, colon + 1, 2);
  // Digits sees only the numbers, so the separators are checked one by one here.
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || text[4] != u'/' ||
      text[7] != u'/' || text[10] != u' ' || text[colon] != u':') {
    return shape();
  }
  if (month < 1 || month > 12) return Fail("failed to read date and time: month out of range");
  // The length comes from the parsed year, so 2024/02/29 reads but 2025/02/29 fails as a day out
  // of range.
  if (day < 1 || day > ::tarnwick::DaysInMonth(year, month)) {
    return Fail("failed to read date and time: day out of range");
  }
  // Hour and minute cannot be negative here, since Digits yields only digit values or -1.
  if (hour > 23) return Fail("failed to read date and time: hour out of range");
  if (minute > 59) return Fail("failed to read date and time: minute out of range");
  return Time::FromDate(year, month, day, hour, minute, 0, 0, zone);
}

Result<int> ParseHour(QStringView text) {
  if (text.isEmpty() || text.size() > 2) return Fail("expected one or two digits");
  const int hour = Digits(text, 0, text.size());
  if (hour < 0) return Fail("expected one or two digits");
  if (hour > 23) return Fail("hour out of range");
  return hour;
}

Result<int> ParseDecimal(QStringView text) {
  qsizetype at = 0;
  bool negative = false;
  if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
    negative = text[0] == u'-';
    at = 1;
  }
  // Fails on an empty text and on a sign alone.
  if (at == text.size()) return Fail("not a decimal number");
  int64_t value = 0;
  for (; at < text.size(); ++at) {
    if (!IsDigit(text[at])) return Fail("not a decimal number");
    value = value * 10 + (text[at].unicode() - u'0');
    // The check after each digit keeps value within int range before the next multiply, so int64_t
    // never overflows. On the negative side the lowest result is -INT_MAX: "-2147483648" fails as
    // out of range.
    if (value > std::numeric_limits<int>::max()) return Fail("number out of range");
  }
  return static_cast<int>(negative ? -value : value);
}

}  // namespace tarnwick::widgets
