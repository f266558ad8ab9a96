// The month-grid picker and the date-time entry, driven by clicks and keys.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "widgets/datetime.h"
#include "widgets/datetime_entry.h"
#include "widgets/importance.h"
#include "widgets/widgets_fixture.h"

namespace tarnwick::widgets {
namespace {

using testing::TestWindow;

// Builds a UTC time whose clock defaults to 14:20:42 with a sub-second part of 250, so the tests
// can see which actions keep the seconds and which zero them.
Time Utc(int year, int month, int day, int hour = 14, int minute = 20, int second = 42) {
  return Time::FromDate(year, month, day, hour, minute, second, 250, Zone::Utc());
}

// The picker's day button showing `text` among the cells from `from` on.
QPushButton* Day(const DateTimePicker& picker, const QString& text, int from = 7) {
  // The search starts at from = 7 to skip the weekday header row, and it returns the first match.
  // For "30" in a January 2025 grid, that is the leading 30 December, not January's own 30th.
  const auto& cells = picker.Cells();
  for (size_t i = from; i < cells.size(); ++i) {
    auto* button = qobject_cast<QPushButton*>(cells[i]);
    if (button != nullptr && button->text() == text) return button;
  }
  ADD_FAILURE() << "no day button " << text.toStdString();
  return nullptr;
}

// The index of the last cell showing `text`.
int LastCell(const DateTimePicker& picker, const QString& text) {
  const QStringList texts = picker.CellTexts();
  // lastIndexOf finds a trailing neighbour day. In-month days show padded text ("02"), so an
  // unpadded "2" only matches neighbour days, and the last one is the trailing one.
  return static_cast<int>(texts.lastIndexOf(text));
}

// Numbers from `from` to `to` inclusive. two_digits pads them as "01", which is how in-month days
// are shown; neighbour days are unpadded.
QStringList Range(int from, int to, bool two_digits) {
  QStringList out;
  for (int n = from; n <= to; ++n)
    out.push_back(two_digits ? QString::asprintf("%02d", n) : QString::number(n));
  return out;
}

// ---- The grid ----

struct GridCase {
  std::string name;
  // first_weekday uses 0 for Sunday and 1 for Monday, matching kSundayFirst and kMondayFirst.
  int year, month, first_weekday;
  QStringList header, leading, trailing;
  // empty is the count of blank cells after the trailing days that fill out the 49 cells.
  int empty;
};

// Lets gtest print a case by its name alone.
void PrintTo(const GridCase& c, std::ostream* out) { *out << c.name; }

class PickerGridTest : public ::testing::TestWithParam<GridCase> {};

TEST_P(PickerGridTest, ShowsHeaderNeighbourDaysAndFillers) {
  const GridCase& c = GetParam();
  // The picker starts on the 10th with no callback; only the grid is checked.
  DateTimePicker picker(Utc(c.year, c.month, 10), c.first_weekday, {});
  const int length = ::tarnwick::DaysInMonth(c.year, c.month);
  // The expected texts are the header, the leading days, the padded in-month days, the trailing
  // days and then `empty` blanks. Together they make 49 cells: one header row plus six rows of
  // seven.
  QStringList expected = c.header + c.leading + Range(1, length, true) + c.trailing;
  for (int i = 0; i < c.empty; ++i) expected.push_back(QString());
  EXPECT_EQ(picker.CellTexts(), expected);
  EXPECT_EQ(picker.Cells().size(), 49u);
}

const QStringList kMondayFirst = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const QStringList kSundayFirst = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// September 2024 begins on a Sunday. With Monday first that needs six leading days (26-31 August),
// and 36 days plus 6 trailing make 42 with no blanks. February 2021 begins on a Monday with 28
// days, which is four full rows plus 14 blanks. January 2025 begins on a Wednesday: 2 + 31 + 2 =
// 35 days, so 7 blanks.
INSTANTIATE_TEST_SUITE_P(
    Months, PickerGridTest,
    ::testing::Values(
        GridCase{"September2024Monday", 2024, 9, 1, kMondayFirst, Range(26, 31, false),
                 Range(1, 6, false), 0},
        GridCase{"February2021Monday", 2021, 2, 1, kMondayFirst, {}, {}, 14},
        GridCase{"January2025Monday", 2025, 1, 1, kMondayFirst, {"30", "31"}, {"1", "2"}, 7},
        GridCase{"September2024Sunday", 2024, 9, 0, kSundayFirst, {}, Range(1, 5, false), 7}),
    [](const auto& info) { return info.param.name; });

// Every choice of first column is checked against every month of two years, comparing the grid
// with counts worked out independently.
TEST(PickerGridTest, EveryStartingWeekdayAndFirstColumn) {
  // 2024 and 2025 have months starting on every weekday.
  for (int first = 0; first < 7; ++first) {
    for (int year : {2024, 2025}) {
      for (int month = 1; month <= 12; ++month) {
        SCOPED_TRACE(::testing::Message() << year << "/" << month << " first " << first);
        const Time time = Utc(year, month, 9);
        DateTimePicker picker(time, first, {});
        const QStringList texts = picker.CellTexts();
        ASSERT_EQ(texts.size(), 49);
        EXPECT_EQ(texts.front(), WeekdayLabels()[first]);
        // Leading days run from the first column up to the month's first weekday. For January 2025
        // (Wednesday, 3) with Monday first (1): (3 - 1 + 7) % 7 = 2, giving 30 and 31 December.
        const int leading = (FirstWeekdayOfMonth(time) - first + 7) % 7;
        // An offset of 0 gives this month's length and -1 gives the previous month's, so the
        // leading days are that month's last `leading` days.
        const int length = DaysInMonth(time, 0);
        // Trailing days fill the last row out to column 6.
        const int trailing = 6 - (LastWeekdayOfMonth(time) - first + 7) % 7;
        EXPECT_EQ((leading + length + trailing) % 7, 0);
        EXPECT_EQ(texts.mid(7, leading),
                  Range(DaysInMonth(time, -1) - leading + 1, DaysInMonth(time, -1), false));
        EXPECT_EQ(texts.mid(7 + leading, length), Range(1, length, true));
        EXPECT_EQ(texts.mid(7 + leading + length, trailing), Range(1, trailing, false));
        // Neighbour days are low importance, the picked 9th ("09") is high, and the other in-month
        // days are medium.
        for (int i = 7; i < 7 + leading + length + trailing; ++i) {
          const auto* button = qobject_cast<QPushButton*>(picker.Cells()[i]);
          ASSERT_NE(button, nullptr);
          const bool in_month = i >= 7 + leading && i < 7 + leading + length;
          const Importance expected = !in_month                   ? Importance::kLow
                                      : texts[i] == QString("09") ? Importance::kHigh
                                                                  : Importance::kMedium;
          EXPECT_EQ(GetImportance(button), expected) << texts[i].toStdString();
        }
      }
    }
  }
}

// ---- Moving through the calendar ----

TEST(PickerTest, BuildingChangesNothing) {
  // Captures the log to show that construction logs nothing, for example no field handler failing
  // on the initial values.
  tarnwick::testing::LogCapture log;
  const Time start = Utc(2025, 3, 10);
  DateTimePicker picker(start, 1, {});
  EXPECT_EQ(picker.time(), start);
  EXPECT_EQ(picker.MonthSelect()->currentText(), "March");
  EXPECT_EQ(picker.YearSelect()->currentText(), "2025");
  // For a 2025 start the year list holds 111 entries, newest first, from 2035 down to 1925.
  EXPECT_EQ(picker.YearSelect()->count(), 111);
  EXPECT_EQ(picker.YearSelect()->itemText(0), "2035");
  EXPECT_EQ(picker.YearSelect()->itemText(110), "1925");
  EXPECT_EQ(picker.MonthSelect()->count(), 12);
  // The fields show two-digit hour and minute; the seconds are not shown.
  EXPECT_EQ(picker.HourField()->Text(), "14");
  EXPECT_EQ(picker.MinuteField()->Text(), "20");
  EXPECT_EQ(picker.HourField()->Options(), Range(0, 23, true));
  EXPECT_EQ(picker.MinuteField()->Options(), Range(0, 59, true));
  EXPECT_TRUE(log.Lines().empty()) << log.All();
}

TEST(PickerTest, DayOfTheMonthKeepsTheClockAndMovesTheHighlight) {
  DateTimePicker picker(Utc(2025, 3, 10), 1, {});
  const std::vector<QWidget*> cells = picker.Cells();
  // Picking a day keeps the clock: the result still has 14:20:42 and the sub-second part.
  QTest::mouseClick(Day(picker, "15"), Qt::LeftButton);
  EXPECT_EQ(picker.time(), Utc(2025, 3, 15));
  // Comparing the widget pointers shows that a day in the same month does not rebuild the grid.
  EXPECT_EQ(picker.Cells(), cells);  // the same grid
  EXPECT_EQ(picker.SelectedDayButton()->text(), "15");
  // The previously picked day drops back to medium importance.
  EXPECT_EQ(GetImportance(Day(picker, "10")), Importance::kMedium);
  EXPECT_EQ(picker.MonthSelect()->currentText(), "March");
  // A screen reader hears which day is chosen.
  EXPECT_EQ(Day(picker, "15")->accessibleDescription(), "Chosen");
  EXPECT_EQ(Day(picker, "10")->accessibleDescription(), "");
}

// A screen reader hears each day as a date in words, the neighbour months'
// days included, rather than a number alone.
TEST(PickerTest, EveryDayIsNamedByItsDate) {
  DateTimePicker picker(Utc(2025, 1, 10), 1, {});
  EXPECT_EQ(Day(picker, "10")->accessibleName(), "Fri 10 January 2025");
  EXPECT_EQ(Day(picker, "10")->accessibleDescription(), "Chosen");
  EXPECT_EQ(Day(picker, "30")->accessibleName(), "Mon 30 December 2024");  // leading
  // The trailing 2 February, since the in-month 2nd reads "02".
  auto* trailing = qobject_cast<QPushButton*>(picker.Cells()[LastCell(picker, "2")]);
  ASSERT_NE(trailing, nullptr);
  EXPECT_EQ(trailing->accessibleName(), "Sun 2 February 2025");
}

TEST(PickerTest, NeighbourMonthDaysMoveThePicker) {
  DateTimePicker picker(Utc(2025, 1, 10), 1, {});
  QTest::mouseClick(Day(picker, "30"), Qt::LeftButton);  // 30 December, leading
  EXPECT_EQ(picker.time(), Utc(2024, 12, 30));
  EXPECT_EQ(picker.MonthSelect()->currentText(), "December");
  EXPECT_EQ(picker.YearSelect()->currentText(), "2024");
  EXPECT_EQ(picker.SelectedDayButton()->text(), "30");

  // December 2024 ends on a Tuesday: 1 to 5 January trail.
  auto* trailing = qobject_cast<QPushButton*>(picker.Cells()[LastCell(picker, "5")]);
  ASSERT_NE(trailing, nullptr);
  QTest::mouseClick(trailing, Qt::LeftButton);
  EXPECT_EQ(picker.time(), Utc(2025, 1, 5));
  EXPECT_EQ(picker.MonthSelect()->currentText(), "January");
}

TEST(PickerTest, ArrowsClampTheDayToShorterMonths) {
  // 31 January goes forward to 28 February, then to 28 March. The day stays clamped and is not
  // restored to 31.
  DateTimePicker picker(Utc(2025, 1, 31), 1, {});
  QTest::mouseClick(picker.NextButton(), Qt::LeftButton);
  EXPECT_EQ(picker.time(), Utc(2025, 2, 28));
  EXPECT_EQ(picker.MonthSelect()->currentText(), "February");
  QTest::mouseClick(picker.NextButton(), Qt::LeftButton);
  EXPECT_EQ(picker.time(), Utc(2025, 3, 28));
  QTest::mouseClick(picker.PreviousButton(), Qt::LeftButton);
  // Three steps back from March reach December 2024, and the year select follows across the year
  // boundary.
  QTest::mouseClick(picker.PreviousButton(), Qt::LeftButton);
  QTest::mouseClick(picker.PreviousButton(), Qt::LeftButton);
  EXPECT_EQ(picker.time(), Utc(2024, 12, 28));
  EXPECT_EQ(picker.YearSelect()->currentText(), "2024");

  // In a leap year the clamp stops at 29 February.
  DateTimePicker leap(Utc(2024, 1, 31), 1, {});
  QTest::mouseClick(leap.NextButton(), Qt::LeftButton);
  EXPECT_EQ(leap.time(), Utc(2024, 2, 29));
}

TEST(PickerTest, YearAndMonthSelectsClampTheDay) {
  DateTimePicker picker(Utc(2024, 2, 29), 1, {});
  // Changing only the year from 29 February 2024 clamps the day to the 28th of February 2025.
  picker.YearSelect()->setCurrentText("2025");
  EXPECT_EQ(picker.time(), Utc(2025, 2, 28));
  EXPECT_EQ(picker.MonthSelect()->currentText(), "February");
  EXPECT_EQ(picker.SelectedDayButton()->text(), "28");

  DateTimePicker end_of_month(Utc(2025, 3, 31), 1, {});
  end_of_month.MonthSelect()->setCurrentText("April");
  EXPECT_EQ(end_of_month.time(), Utc(2025, 4, 30));
  // April 2025 begins on a Tuesday, so with Monday first one leading cell, 31 March, comes before
  // "01".
  EXPECT_EQ(end_of_month.CellTexts().mid(7, 2), (QStringList{"31", "01"}));
}

// ---- Hour and minute fields ----

// Replaces a field's text by typing, as a person does: select all, type.
void Type(CustomSelectEntry* field, const QString& text) {
  // Selecting all first makes the typed text replace the field rather than extend it.
  field->lineEdit()->selectAll();
  QTest::keyClicks(field, text);
}

TEST(PickerTest, HourFieldSetsTheHourAndZeroesTheSeconds) {
  tarnwick::testing::LogCapture log;
  TestWindow window;
  auto* picker = window.Add(new DateTimePicker(Utc(2025, 3, 10), 1, {}));
  window.ShowWithFocus(picker->HourField());
  // Typing in the hour field sets the hour and zeroes both the seconds and the sub-second part.
  Type(picker->HourField(), "9");
  EXPECT_EQ(picker->time(), Time::FromDate(2025, 3, 10, 9, 20, 0, 0, Zone::Utc()));
  // keyClicks types "2" and then "4". After "2" the hour is 2. "24" is then refused and logged,
  // and the hour stays 2.
  Type(picker->HourField(), "24");
  EXPECT_TRUE(log.Has("invalid hour")) << log.All();
  // "2" was read as an hour before "24" was refused.
  EXPECT_EQ(picker->time(), Time::FromDate(2025, 3, 10, 2, 20, 0, 0, Zone::Utc()));
}

TEST(PickerTest, MinuteFieldHandlesEveryChangeOfItsText) {
  tarnwick::testing::LogCapture log;
  TestWindow window;
  auto* picker = window.Add(new DateTimePicker(Utc(2025, 3, 10), 1, {}));
  window.ShowWithFocus(picker->MinuteField());
  Type(picker->MinuteField(), "7");
  const Time seven = Time::FromDate(2025, 3, 10, 14, 7, 0, 0, Zone::Utc());
  EXPECT_EQ(picker->time(), seven);
  // Without selecting, the "5" is appended to make "75", which is out of range. It is logged once
  // and leaves the time as it was.
  QTest::keyClicks(picker->MinuteField(), "5");
  EXPECT_EQ(log.Count("minute value out of range"), 1u) << log.All();
  EXPECT_EQ(picker->time(), seven);
  // Text that is not a number is logged and ignored. The log text is matched exactly as the picker
  // writes it.
  Type(picker->MinuteField(), "x");
  EXPECT_TRUE(log.Has("failed to parse minte value")) << log.All();
  EXPECT_EQ(picker->time(), seven);
}

TEST(PickerTest, NowShowsTheClockAndRefreshes) {
  const Time now = Utc(2030, 6, 15, 8, 5, 33);
  DateTimePicker picker(Utc(2025, 3, 10), 1, {});
  // A fixed clock makes the Now button's result known.
  picker.SetClock([&] { return now; });
  QTest::mouseClick(picker.NowButton(), Qt::LeftButton);
  EXPECT_EQ(picker.HourField()->Text(), "08");
  EXPECT_EQ(picker.MinuteField()->Text(), "05");
  EXPECT_EQ(picker.MonthSelect()->currentText(), "June");
  EXPECT_EQ(picker.YearSelect()->currentText(), "2030");
  EXPECT_EQ(picker.SelectedDayButton()->text(), "15");
  // The fields' handlers ran on their new texts and zeroed the seconds.
  EXPECT_EQ(picker.time(), Time::FromDate(2030, 6, 15, 8, 5, 0, 0, Zone::Utc()));
}

TEST(PickerTest, OkAndCancelHandBackTheTime) {
  std::vector<std::pair<Time, bool>> done;
  // The callback receives the picked time and true for Ok or false for Cancel.
  DateTimePicker picker(Utc(2025, 3, 10), 1,
                        [&](const Time& time, bool ok) { done.emplace_back(time, ok); });
  QTest::mouseClick(Day(picker, "12"), Qt::LeftButton);
  // Cancel reports the picked day with false, and the Ok afterwards still reports it with true.
  QTest::mouseClick(picker.CancelButton(), Qt::LeftButton);
  QTest::mouseClick(picker.OkButton(), Qt::LeftButton);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0], std::make_pair(Utc(2025, 3, 12), false));
  EXPECT_EQ(done[1], std::make_pair(Utc(2025, 3, 12), true));
}

// ---- The entry ----

class DateTimeEntryTest : public ::testing::Test {
 protected:
  // The entry is shown with focus so that key clicks reach it.
  void SetUp() override {
    testing::RegisterTestIcons();
    entry_ = window_.Add(new DateTimeEntry(1, &window_));
    window_.ShowWithFocus(entry_);
  }

  // Opens the picker and waits for its dialog.
  DateTimePicker* Open() {
    // Returns null with a failure if no dialog appears or it is never exposed, so the tests can
    // stop with ASSERT_NE.
    entry_->OpenPicker();
    QDialog* dialog = entry_->PickerDialog();
    if (dialog == nullptr || !QTest::qWaitForWindowExposed(dialog)) {
      ADD_FAILURE() << "no picker dialog";
      return nullptr;
    }
    return entry_->Picker();
  }

  static void FlushDeletes() {
    // Runs pending deferred deletes, so a closed dialog is gone and PickerDialog() can be checked
    // for null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  TestWindow window_;
  DateTimeEntry* entry_ = nullptr;
};

TEST_F(DateTimeEntryTest, OpensADialogOverTheWindowWithoutBlocking) {
  EXPECT_EQ(entry_->placeholderText(), "0000/00/00 00:00");
  // A screen reader is told the shape in words, and the key that opens
  // the picker, rather than the placeholder's digits.
  EXPECT_EQ(entry_->accessibleDescription(),
            "Year/month/day hour:minute. F4 opens a calendar to choose them.");
  const Time start = Time::FromDate(2025, 3, 10, 14, 20, 42, 0, Zone::Local());
  entry_->SetDefaultTime(start);
  DateTimePicker* picker = Open();
  ASSERT_NE(picker, nullptr);
  QDialog* dialog = entry_->PickerDialog();
  EXPECT_TRUE(dialog->isVisible());
  // The dialog is parented to the window, and opening it does not block the test.
  EXPECT_EQ(dialog->parentWidget(), &window_);
  EXPECT_EQ(dialog->windowTitle(), "Select date and time");
  EXPECT_EQ(picker->time(), start);
  // Opening again raises the same dialog.
  entry_->OpenPicker();
  EXPECT_EQ(entry_->PickerDialog(), dialog);
}

TEST_F(DateTimeEntryTest, StartsAtTheTypedTimeInTheLocalZone) {
  // An unpadded hour is accepted, and the time is read in the local zone with zero seconds.
  QTest::keyClicks(entry_, "2025/03/07 9:30");
  DateTimePicker* picker = Open();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->time(), Time::FromDate(2025, 3, 7, 9, 30, 0, 0, Zone::Local()));
}

TEST_F(DateTimeEntryTest, UnreadableTextStartsAtTheDefaultOrNow) {
  // Month 13 cannot be read, so the picker starts at the default time instead.
  QTest::keyClicks(entry_, "2025/13/01 10:00");
  const Time fallback = Time::FromDate(2026, 1, 2, 3, 4, 5, 0, Zone::Local());
  entry_->SetDefaultTime(fallback);
  DateTimePicker* picker = Open();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->time(), fallback);
  QTest::mouseClick(picker->CancelButton(), Qt::LeftButton);
  FlushDeletes();
  ASSERT_EQ(entry_->PickerDialog(), nullptr);

  // With a zero default the picker starts at the current time, which must lie between the two Now
  // readings.
  entry_->SetDefaultTime(Time());
  const Time before = Time::Now();
  picker = Open();
  ASSERT_NE(picker, nullptr);
  EXPECT_FALSE(picker->time().Before(before));
  EXPECT_FALSE(picker->time().After(Time::Now()));
}

TEST_F(DateTimeEntryTest, OkWritesThePickedDayAndTime) {
  const Time start = Time::FromDate(2025, 3, 10, 14, 20, 42, 0, Zone::Local());
  entry_->SetDefaultTime(start);
  // The spy counts textChanged, showing that Ok writes the text once.
  QSignalSpy changed(entry_, &QLineEdit::textChanged);
  DateTimePicker* picker = Open();
  ASSERT_NE(picker, nullptr);
  QTest::mouseClick(Day(*picker, "15"), Qt::LeftButton);
  QTest::mouseClick(picker->OkButton(), Qt::LeftButton);
  EXPECT_EQ(entry_->text(), "2025/03/15 14:20");
  EXPECT_EQ(changed.count(), 1);
  // The start's seconds stay: neither hour nor minute was changed.
  EXPECT_EQ(entry_->time(), Time::FromDate(2025, 3, 15, 14, 20, 42, 0, Zone::Local()));
  FlushDeletes();
  EXPECT_EQ(entry_->PickerDialog(), nullptr);
}

// A day from the grid, then an hour and a minute from the fields' lists, as
// a person picks them: the entry gets that date and clock time with the
// seconds zeroed.
TEST_F(DateTimeEntryTest, OkWritesThePickedDayHourAndMinute) {
  entry_->SetDefaultTime(Time::FromDate(2024, 2, 10, 14, 20, 42, 0, Zone::Local()));
  DateTimePicker* picker = Open();
  ASSERT_NE(picker, nullptr);
  // The last "29": the grid starts with 29 to 31 January.
  auto* leap_day = qobject_cast<QPushButton*>(picker->Cells()[LastCell(*picker, "29")]);
  ASSERT_NE(leap_day, nullptr);
  QTest::mouseClick(leap_day, Qt::LeftButton);
  // Choosing from the fields' lists runs the same handlers as typing, which zero the seconds.
  picker->HourField()->setCurrentIndex(picker->HourField()->findText("07"));
  picker->MinuteField()->setCurrentIndex(picker->MinuteField()->findText("05"));
  EXPECT_EQ(picker->SelectedDayButton()->text(), "29");
  QTest::mouseClick(picker->OkButton(), Qt::LeftButton);
  EXPECT_EQ(entry_->text(), "2024/02/29 07:05");
  EXPECT_EQ(entry_->time(), Time::FromDate(2024, 2, 29, 7, 5, 0, 0, Zone::Local()));
  // Value reads the written text back to the same time as time().
  EXPECT_EQ(*entry_->Value(), entry_->time());
  FlushDeletes();

  // Opened again, the picker starts at the text just written.
  picker = Open();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->time(), entry_->time());
  EXPECT_EQ(picker->HourField()->Text(), "07");
  EXPECT_EQ(picker->MinuteField()->Text(), "05");
}

TEST_F(DateTimeEntryTest, CancelAndEscapeChangeNothing) {
  QTest::keyClicks(entry_, "2025/03/07 09:30");
  const Time set = Time::FromDate(2024, 1, 1, 0, 0, 0, 0, Zone::Local());
  // SetTime changes time() but not the text; both must survive the Cancel and Escape below.
  entry_->SetTime(set);
  EXPECT_EQ(entry_->text(), "2025/03/07 09:30");  // SetTime leaves the text

  DateTimePicker* picker = Open();
  ASSERT_NE(picker, nullptr);
  QTest::mouseClick(Day(*picker, "12"), Qt::LeftButton);
  QTest::mouseClick(picker->CancelButton(), Qt::LeftButton);
  FlushDeletes();
  EXPECT_EQ(entry_->PickerDialog(), nullptr);

  picker = Open();
  ASSERT_NE(picker, nullptr);
  QTest::mouseClick(Day(*picker, "20"), Qt::LeftButton);
  // Escape goes to the focused widget in the dialog and closes it. Reached shows the key did not
  // also reach the window.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  FlushDeletes();
  EXPECT_EQ(entry_->PickerDialog(), nullptr);
  EXPECT_FALSE(window_.Reached(Qt::Key_Escape));

  EXPECT_EQ(entry_->text(), "2025/03/07 09:30");
  EXPECT_EQ(entry_->time(), set);
}

TEST_F(DateTimeEntryTest, KeyboardAlone) {
  entry_->SetDefaultTime(Time::FromDate(2025, 3, 10, 14, 20, 0, 0, Zone::Local()));
  // F4 opens the picker.
  QTest::keyClick(entry_, Qt::Key_F4);
  ASSERT_NE(entry_->PickerDialog(), nullptr);
  // A window-modal dialog counts as active with its parent at once; wait
  // until it is the active window itself.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return QApplication::activeWindow() == entry_->PickerDialog(); }));
  DateTimePicker* picker = entry_->Picker();
  // The picked day has the focus; the arrows walk the grid, Space picks.
  EXPECT_EQ(QApplication::focusWidget(), picker->SelectedDayButton());
  // From the 10th, Right moves to the 11th and Down moves a week, to the 18th; Space picks it.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_EQ(picker->SelectedDayButton()->text(), "18");
  // Return in the hour field confirms with Ok.
  picker->HourField()->setFocus();
  Type(picker->HourField(), "7");
  // Return in the hour field confirms as Ok would, with the minute kept at 20.
  QTest::keyClick(picker->HourField(), Qt::Key_Return);
  EXPECT_EQ(entry_->text(), "2025/03/18 07:20");
  FlushDeletes();
  EXPECT_EQ(entry_->PickerDialog(), nullptr);

  // Alt+Down also opens the picker.
  QTest::keyClick(entry_, Qt::Key_Down, Qt::AltModifier);
  EXPECT_NE(entry_->PickerDialog(), nullptr);
}

TEST_F(DateTimeEntryTest, ValueReadsTheTextInTheLocalZone) {
  // Empty text reads as success with a zero time. A failure would have fallen back to Now, which
  // is not zero.
  EXPECT_TRUE(entry_->Value().value_or(Time::Now()).IsZero());
  // Surrounding spaces are ignored when the text is read.
  entry_->setText("  2025/03/07 09:30 ");
  ASSERT_TRUE(entry_->Value());
  EXPECT_EQ(*entry_->Value(), Time::FromDate(2025, 3, 7, 9, 30, 0, 0, Zone::Local()));
  // Dashes are refused, and the error message states the form that is expected.
  entry_->setText("2025-03-07 09:30");
  ASSERT_FALSE(entry_->Value());
  EXPECT_EQ(entry_->Value().error().Message(),
            "failed to read date and time: expected the form YYYY/MM/DD HH:MM");
}

}  // namespace
}  // namespace tarnwick::widgets
