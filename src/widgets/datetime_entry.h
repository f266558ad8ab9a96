// The date-time entry and its month-grid picker.
//
// A DateTimeEntry is a one-line entry for "YYYY/MM/DD HH:MM" with a calendar
// button at its trailing edge (Alt+Down or F4 open it from the keyboard).
// The button opens a DateTimePicker in a dialog over the window: a month and
// a year select with arrows, the month grid, hour and minute fields, and Now,
// Cancel and Ok. Ok writes the picked time into the entry (as text, in the
// time's own zone, which runs the entry's change signal) and into time();
// Cancel and Escape close the dialog and change nothing. Typing never
// changes time().
//
// The picker starts at the time the entry's text reads (in the local zone),
// else at default_time(), else now.
//
// Like every entry of the kit it takes the screen's shortcuts and a key
// hook (keys.h): a screen gives it the window's keys and the Escape back
// step as it does to its other entries. F4 and Alt+Down stay the entry's
// own and never reach the hook; every other named key goes to the hook and
// then to the entry.
//
//   auto* starts = new widgets::DateTimeEntry(/*first_weekday=*/1, window);
//   starts->AddShortcut(Qt::ControlModifier | Qt::Key_S, save);
//   app.AddGlobalShortcuts({starts});   // Control+1 to 5, Control+F, ...
//   app.AddEscapeHandler({starts});     // Escape walks the back stack
//   connect(starts, &QLineEdit::textChanged, [=] {
//     if (!starts->time().IsZero()) ends->SetDefaultTime(starts->time().Add(kHour));
//   });
//   ...
//   Result<Time> start = starts->Value();   // zero time for an empty text
//   if (!start) ShowError(start.error());
//
// The picker keeps one time value, shared by all its controls: the day
// buttons, arrows and selects move it; the hour and minute fields set its
// hour and minute (and zero its seconds); Ok and Cancel hand it back.
// Unreadable hour and minute texts are logged ("invalid hour", "failed to
// parse minte value", "minute value out of range") and change nothing.
#ifndef TARNWICK_WIDGETS_DATETIME_ENTRY_H_
#define TARNWICK_WIDGETS_DATETIME_ENTRY_H_

#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <functional>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "widgets/entries.h"
#include "widgets/input.h"
#include "widgets/keys.h"

namespace tarnwick::widgets {

class DateTimePicker : public QWidget {
  Q_OBJECT

 public:
  // Receives the picked time and true for Ok, false for Cancel.
  using Done = std::function<void(const Time& time, bool ok)>;

  // first_weekday: the grid's first column, 0 (Sunday) to 6 (Saturday).
  DateTimePicker(const Time& start, int first_weekday, Done done, QWidget* parent = nullptr);

  // The picker's current time.
  const Time& time() const { return time_; }

  // Where Now reads the current time (tests fix it); Time::Now by default.
  void SetClock(std::function<Time()> now) { now_ = std::move(now); }

  // The parts, for the keyboard focus and for tests.
  QComboBox* MonthSelect() const { return month_; }
  QComboBox* YearSelect() const { return year_; }
  CustomSelectEntry* HourField() const { return hour_; }
  CustomSelectEntry* MinuteField() const { return minute_; }
  QToolButton* PreviousButton() const { return previous_; }
  QToolButton* NextButton() const { return next_; }
  QPushButton* NowButton() const { return now_button_; }
  QPushButton* CancelButton() const { return cancel_; }
  QPushButton* OkButton() const { return ok_; }
  // The 49 cells of the grid, row by row: the weekday labels, then the day
  // buttons, then empty labels.
  const std::vector<QWidget*>& Cells() const { return cells_; }
  // The text of each cell.
  QStringList CellTexts() const;
  // The day button of the picked day.
  QPushButton* SelectedDayButton() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Shows the month and year of the time and rebuilds the grid for it.
  void Refresh();
  void UpdateGrid();
  void DayOfMonthTapped(QPushButton* button, int day);
  void OtherMonthDayTapped(int months, int day);
  void MonthChosen(int index);
  void YearChosen(const QString& text);
  void HourTyped(const QString& text);
  void MinuteTyped(const QString& text);
  void NowTapped();

  Time time_;
  int first_weekday_;
  Done done_;
  std::function<Time()> now_;

  QToolButton* previous_;
  QToolButton* next_;
  QComboBox* month_;
  QComboBox* year_;
  QGridLayout* grid_;
  CustomSelectEntry* hour_;
  CustomSelectEntry* minute_;
  QPushButton* now_button_;
  QPushButton* cancel_;
  QPushButton* ok_;
  std::vector<QWidget*> cells_;
  std::vector<QPushButton*> month_days_;  // the buttons of the month's days
};

class DateTimeEntry : public HookedEntry<QLineEdit> {
  Q_OBJECT

 public:
  // first_weekday: 0 (Sunday) to 6 (Saturday); window: the parent of the
  // picker's dialog (the entry's own window when null).
  DateTimeEntry(int first_weekday, QWidget* window, QWidget* parent = nullptr);

  // The last time picked with Ok or set with SetTime; zero when none.
  const Time& time() const { return time_; }
  // Sets time() and leaves the text as it is.
  void SetTime(const Time& time) { time_ = time; }
  // Where the picker starts while the text reads no time; zero means now.
  const Time& default_time() const { return default_time_; }
  void SetDefaultTime(const Time& time) { default_time_ = time; }

  // The text read in the local zone, blanks around it ignored: the zero
  // time for an empty text, an error for a text that does not read.
  Result<Time> Value() const;

  // Opens the picker's dialog (as the calendar button does); raises it when
  // it is open already.
  void OpenPicker();
  // The open picker and its dialog; null while closed.
  DateTimePicker* Picker() const { return picker_; }
  QDialog* PickerDialog() const { return dialog_; }

 protected:
  // F4 and Alt+Down open the picker; every other named key goes to the
  // hook, then to the entry.
  void RouteNamedKey(QKeyEvent* event) override;

 private:
  void PickerDone(const Time& time, bool ok);

  int first_weekday_;
  QPointer<QWidget> window_;
  Time time_;
  Time default_time_;
  QPointer<QDialog> dialog_;
  QPointer<DateTimePicker> picker_;
};

}  // namespace tarnwick::widgets

#endif  // TARNWICK_WIDGETS_DATETIME_ENTRY_H_
