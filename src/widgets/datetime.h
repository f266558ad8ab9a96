// Calendar arithmetic and the text form of the date-time entry.
//
// The text form is "YYYY/MM/DD HH:MM" (2025/03/07 09:30), read and written
// in a given zone; the hour may also be written with one digit when read.
// Month names and weekday labels are English in every language.
//
// The month functions keep the time of day (down to the nanosecond) and the
// zone of the time they are given, and clamp the day to the length of the
// target month: 31 January plus one month is 28 (or 29) February.
#ifndef TARNWICK_WIDGETS_DATETIME_H_
#define TARNWICK_WIDGETS_DATETIME_H_

#include <QString>
#include <QStringList>
#include <QStringView>

#include "base/error.h"
#include "base/time.h"

namespace tarnwick::widgets {

inline constexpr char kDateTimePlaceholder[] = "0000/00/00 00:00";

// "January" to "December".
const QStringList& MonthNames();
// "Sun" to "Sat": the header labels of the month grid, Sunday first.
const QStringList& WeekdayLabels();

// The number of days of the month n months after the time's month (n = 0:
// its own month, n = -1: the month before).
int DaysInMonth(const Time& time, int n);
// The weekday (0 = Sunday .. 6 = Saturday) of the first and of the last day
// of the time's month, in the time's zone.
int FirstWeekdayOfMonth(const Time& time);
int LastWeekdayOfMonth(const Time& time);
// The time moved by n months; n = 0 gives the time unchanged.
Time TimeJumpMonth(const Time& time, int n);
// The time moved to that year and month (1..12).
Time TimeJumpYearMonth(const Time& time, int year, int month);

// The time in the text form, written in its own zone.
QString FormatDateTimeText(const Time& time);
// Reads the text form as a time in `zone`. Fails on any other shape (dashes,
// missing leading zeros in the date, seconds, surrounding blanks) and on a
// month, day, hour or minute out of range.
Result<Time> ParseDateTimeText(QStringView text, Zone zone = Zone::Local());
// Why ParseDateTimeText could not read a text, in the language of the
// catalogues; another error as its words.
QString ReadingErrorText(const Error& error);

// An hour of one or two digits from 0 to 23.
Result<int> ParseHour(QStringView text);
// A decimal integer with an optional sign, nothing around it.
Result<int> ParseDecimal(QStringView text);

}  // namespace tarnwick::widgets

#endif  // TARNWICK_WIDGETS_DATETIME_H_
