#include "widgets/datetime_entry.h"

#include <QAction>
#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "base/log.h"
#include "widgets/accessible.h"
#include "widgets/datetime.h"
#include "widgets/i18n.h"
#include "widgets/icons.h"
#include "widgets/importance.h"
#include "widgets/labels.h"

namespace tarnwick::widgets {
namespace {

constexpr int kCells = 49;
constexpr int kYearsAhead = 10;
constexpr int kYearsBack = 100;

// The time on another day, its time of day and zone kept.
Time OnDay(const Time& time, int year, int month, int day) {
  const Time::Civil c = time.ToCivil();
  return Time::FromDate(year, month, day, c.hour, c.minute, c.second, c.nanosecond, time.GetZone());
}

QString TwoDigits(int n) { return QString::asprintf("%02d", n); }

// How a screen reader names the button of `day` in the month `months`
// away from `time`'s: the date in words ("Thu 17 December 2026"), in the
// words the picker shows (its month and weekday names).
QString SpokenDay(const Time& time, int months, int day) {
  const Time month = TimeJumpMonth(time, months);
  const Time date = OnDay(month, month.Year(), month.Month(), day);
  return QStringLiteral("%1 %2 %3 %4")
      .arg(WeekdayLabels()[date.Weekday()], QString::number(day), MonthNames()[date.Month() - 1],
           QString::number(date.Year()));
}

// Marks the chosen day among `days` (shown in the high importance, and
// described as chosen for screen readers), the others as not chosen.
void MarkChosen(const std::vector<QPushButton*>& days, const QPushButton* chosen) {
  for (QPushButton* day : days) {
    SetImportance(day, day == chosen ? Importance::kHigh : Importance::kMedium);
    // Set only where it changes: each setting is an event for the readers.
    const QString description = day == chosen ? Tr("date-time.chosen", "Chosen") : QString();
    if (day->accessibleDescription() != description) day->setAccessibleDescription(description);
  }
}

QStringList Numbers(int from, int to) {
  QStringList out;
  for (int n = from; n <= to; ++n) out.push_back(TwoDigits(n));
  return out;
}

}  // namespace

// ---- DateTimePicker ----

DateTimePicker::DateTimePicker(const Time& start, int first_weekday, Done done, QWidget* parent)
    : QWidget(parent),
      time_(start),
      first_weekday_(((first_weekday % 7) + 7) % 7),
      done_(std::move(done)),
      now_(&Time::Now),
      previous_(new QToolButton(this)),
      next_(new QToolButton(this)),
      month_(new QComboBox(this)),
      year_(new QComboBox(this)),
      grid_(new QGridLayout()),
      hour_(new CustomSelectEntry(Numbers(0, 23), this)),
      minute_(new CustomSelectEntry(Numbers(0, 59), this)),
      now_button_(new CustomButton(
          Tr("date-time.now", "Now"), [this] { NowTapped(); }, this)),
      cancel_(new CustomButton(
          Tr("date-time.cancel", "Cancel"),
          [this] {
            Done run = done_;
            if (run) run(time_, false);
          },
          this)),
      ok_(new CustomButton(
          Tr("date-time.ok", "Ok"),
          [this] {
            Done run = done_;
            if (run) run(time_, true);
          },
          this)) {
  // Header: arrows at the edges, the selects centred between them.
  previous_->setArrowType(Qt::LeftArrow);
  next_->setArrowType(Qt::RightArrow);
  for (auto [arrow, name] : {std::pair{previous_, Tr("date-time.previous-month", "Previous month")},
                             std::pair{next_, Tr("date-time.next-month", "Next month")}}) {
    arrow->setAccessibleName(name);
    arrow->setToolTip(name);
  }
  EnsureAccessibleInterfaces();
  month_->setAccessibleName(Tr("date-time.month", "Month"));
  year_->setAccessibleName(Tr("date-time.year", "Year"));
  for (auto [field, name] : {std::pair{hour_, Tr("date-time.hour", "Hour")},
                             std::pair{minute_, Tr("date-time.minute", "Minute")}}) {
    // The field and the text typed into it.
    field->setAccessibleName(name);
    field->lineEdit()->setAccessibleName(name);
  }
  connect(previous_, &QToolButton::clicked, this, [this] {
    time_ = TimeJumpMonth(time_, -1);
    Refresh();
  });
  connect(next_, &QToolButton::clicked, this, [this] {
    time_ = TimeJumpMonth(time_, 1);
    Refresh();
  });
  // The placeholder of the kit's selects.
  const QString select_one = Tr("select.placeholder", "(Select one)");
  month_->setPlaceholderText(select_one);
  month_->addItems(MonthNames());
  year_->setPlaceholderText(select_one);
  const int start_year = time_.Year();
  for (int year = start_year + kYearsAhead; year >= start_year - kYearsBack; --year) {
    year_->addItem(QString::number(year));
  }
  // Tab reads the header as it is shown; the days follow it (UpdateGrid).
  QWidget::setTabOrder(previous_, month_);
  QWidget::setTabOrder(month_, year_);
  QWidget::setTabOrder(year_, next_);
  auto* header = new QHBoxLayout();
  header->addWidget(previous_);
  header->addStretch(1);
  header->addWidget(month_);
  header->addWidget(year_);
  header->addStretch(1);
  header->addWidget(next_);

  // Bottom line: the time form, then Now, Cancel and Ok at the trailing edge.
  hour_->setMinimumContentsLength(2);
  minute_->setMinimumContentsLength(2);
  hour_->SetText(TwoDigits(time_.Hour()));
  minute_->SetText(TwoDigits(time_.Minute()));
  auto* clock = new QHBoxLayout();
  clock->addWidget(hour_);
  clock->addWidget(new QLabel(QStringLiteral(":"), this));
  clock->addWidget(minute_);
  auto* form = new QFormLayout();
  form->addRow(Tr("date-time.time", "Time"), clock);
  ok_->setDefault(true);
  auto* bottom = new QHBoxLayout();
  bottom->addLayout(form);
  bottom->addStretch(1);
  bottom->addWidget(now_button_);
  bottom->addWidget(cancel_);
  bottom->addWidget(ok_);

  auto* column = new QVBoxLayout(this);
  column->addLayout(header);
  column->addLayout(grid_);
  column->addLayout(bottom);
  Refresh();

  // Attached last, so that building the picker changes nothing.
  connect(month_, &QComboBox::currentIndexChanged, this, &DateTimePicker::MonthChosen);
  connect(year_, &QComboBox::currentTextChanged, this, &DateTimePicker::YearChosen);
  connect(hour_, &QComboBox::editTextChanged, this, &DateTimePicker::HourTyped);
  connect(minute_, &QComboBox::editTextChanged, this, &DateTimePicker::MinuteTyped);

  if (QPushButton* day = SelectedDayButton(); day != nullptr) day->setFocus();
}

void DateTimePicker::Refresh() {
  {
    const QSignalBlocker block_month(month_);
    const QSignalBlocker block_year(year_);
    month_->setCurrentIndex(time_.Month() - 1);
    // A year beyond the list shows the placeholder.
    year_->setCurrentIndex(year_->findText(QString::number(time_.Year())));
  }
  UpdateGrid();
}

void DateTimePicker::UpdateGrid() {
  const QWidget* focus = QApplication::focusWidget();
  const bool focus_in_grid = std::find(cells_.begin(), cells_.end(), focus) != cells_.end();
  // The old cells go later: one of them may be the button being clicked.
  for (QWidget* cell : cells_) {
    grid_->removeWidget(cell);
    cell->hide();
    cell->deleteLater();
  }
  cells_.clear();
  month_days_.clear();

  auto add = [this](QWidget* cell) {
    const int at = static_cast<int>(cells_.size());
    grid_->addWidget(cell, at / 7, at % 7);
    cells_.push_back(cell);
  };
  const int day_width = fontMetrics().horizontalAdvance(QStringLiteral("000")) * 2;
  // The button of `day` in the month `months` away (-1, 0 or 1): the
  // neighbours' days show quieter, and take the picker to their month.
  auto day_button = [&](int months, int day) {
    Action tapped;
    if (months != 0) tapped = [this, months, day] { OtherMonthDayTapped(months, day); };
    auto* button = new CustomButton(months == 0 ? TwoDigits(day) : QString::number(day),
                                    std::move(tapped), this);
    button->setAccessibleName(SpokenDay(time_, months, day));
    button->SetMinWidth(static_cast<float>(day_width));
    SetImportance(button, months == 0 ? Importance::kMedium : Importance::kLow);
    button->installEventFilter(this);
    add(button);
    return button;
  };

  for (int i = 0; i < 7; ++i) {
    add(new CustomLabel(WeekdayLabels()[(first_weekday_ + i) % 7],
                        Qt::AlignLeading | Qt::AlignVCenter, kBold, this));
  }
  const int leading = (FirstWeekdayOfMonth(time_) - first_weekday_ + 7) % 7;
  const int previous_length = DaysInMonth(time_, -1);
  for (int j = 1; j <= leading; ++j) day_button(-1, previous_length - leading + j);
  const int length = DaysInMonth(time_, 0);
  for (int day = 1; day <= length; ++day) {
    CustomButton* button = day_button(0, day);
    button->SetAction([this, button, day] { DayOfMonthTapped(button, day); });
    month_days_.push_back(button);
  }
  MarkChosen(month_days_, month_days_[time_.Day() - 1]);
  const int trailing = 6 - (LastWeekdayOfMonth(time_) - first_weekday_ + 7) % 7;
  for (int day = 1; day <= trailing; ++day) day_button(1, day);
  while (cells_.size() < kCells) add(new QLabel(this));
  // New cells join the end of the window's Tab chain: they go back after
  // the header, row by row, before the time and the buttons.
  QWidget* before = next_;
  for (QWidget* cell : cells_) {
    if (cell->focusPolicy() == Qt::NoFocus) continue;
    QWidget::setTabOrder(before, cell);
    before = cell;
  }

  if (focus_in_grid) {
    if (QPushButton* selected = SelectedDayButton(); selected != nullptr) selected->setFocus();
  }
}

QStringList DateTimePicker::CellTexts() const {
  QStringList out;
  for (const QWidget* cell : cells_) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(cell)) {
      out.push_back(button->text());
    } else if (const auto* label = qobject_cast<const QLabel*>(cell)) {
      out.push_back(label->text());
    } else {
      out.push_back(QString());
    }
  }
  return out;
}

QPushButton* DateTimePicker::SelectedDayButton() const {
  for (QPushButton* button : month_days_) {
    if (GetImportance(button) == Importance::kHigh) return button;
  }
  return nullptr;
}

void DateTimePicker::DayOfMonthTapped(QPushButton* button, int day) {
  time_ = OnDay(time_, time_.Year(), time_.Month(), day);
  MarkChosen(month_days_, button);
}

void DateTimePicker::OtherMonthDayTapped(int months, int day) {
  const Time month = TimeJumpMonth(time_, months);
  time_ = OnDay(month, month.Year(), month.Month(), day);
  Refresh();
}

void DateTimePicker::MonthChosen(int index) {
  if (index < 0 || index >= MonthNames().size()) return;
  time_ = TimeJumpYearMonth(time_, time_.Year(), index + 1);
  UpdateGrid();
}

void DateTimePicker::YearChosen(const QString& text) {
  const Result<int> year = ParseDecimal(text);
  if (!year) return;
  time_ = TimeJumpYearMonth(time_, *year, time_.Month());
  UpdateGrid();
}

void DateTimePicker::HourTyped(const QString& text) {
  const Result<int> hour = ParseHour(text);
  if (!hour) {
    Logf("invalid hour: {}", hour.error());
    return;
  }
  const Time::Civil c = time_.ToCivil();
  time_ = Time::FromDate(c.year, c.month, c.day, *hour, c.minute, 0, 0, time_.GetZone());
}

void DateTimePicker::MinuteTyped(const QString& text) {
  const Result<int> minute = ParseDecimal(text);
  if (!minute) {
    Logf("failed to parse minte value: {}", minute.error());
    return;
  }
  if (*minute < 0 || *minute > 59) {
    Log("minute value out of range");
    return;
  }
  const Time::Civil c = time_.ToCivil();
  time_ = Time::FromDate(c.year, c.month, c.day, c.hour, *minute, 0, 0, time_.GetZone());
}

void DateTimePicker::NowTapped() {
  time_ = now_();
  const Time now = time_;
  // A field whose text changes runs its handler, which zeroes the seconds.
  hour_->SetText(TwoDigits(now.Hour()));
  minute_->SetText(TwoDigits(now.Minute()));
  Refresh();
}

bool DateTimePicker::eventFilter(QObject* watched, QEvent* event) {
  // The arrow keys move the focus between the day buttons.
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->modifiers() & ~Qt::KeypadModifier) return QWidget::eventFilter(watched, event);
  int step = 0;
  switch (key->key()) {
    case Qt::Key_Left:
      step = -1;
      break;
    case Qt::Key_Right:
      step = 1;
      break;
    case Qt::Key_Up:
      step = -7;
      break;
    case Qt::Key_Down:
      step = 7;
      break;
    default:
      return QWidget::eventFilter(watched, event);
  }
  auto at = std::find(cells_.begin(), cells_.end(), watched);
  if (at == cells_.end()) return QWidget::eventFilter(watched, event);
  for (auto i = (at - cells_.begin()) + step; i >= 0 && i < static_cast<long>(cells_.size());
       i += step) {
    if (auto* button = qobject_cast<QPushButton*>(cells_[i])) {
      button->setFocus(Qt::TabFocusReason);
      break;
    }
  }
  return true;
}

// ---- DateTimeEntry ----

DateTimeEntry::DateTimeEntry(int first_weekday, QWidget* window, QWidget* parent)
    : HookedEntry<QLineEdit>(parent), first_weekday_(first_weekday), window_(window) {
  setPlaceholderText(kDateTimePlaceholder);
  // A screen reader would spell the placeholder out digit by digit: it is
  // told the shape in words instead, and the key of the picker.
  setAccessibleDescription(
      Tr("date-time.shape", "Year/month/day hour:minute. F4 opens a calendar to choose them."));
  QAction* open = addAction(Icon("calendar"), QLineEdit::TrailingPosition);
  // The button shows the icon alone; F4 and Alt+Down open the picker too.
  open->setText(Tr("date-time.select", "Select date and time"));
  open->setToolTip(open->text());
  connect(open, &QAction::triggered, this, &DateTimeEntry::OpenPicker);
}

Result<Time> DateTimeEntry::Value() const {
  const QString trimmed = text().trimmed();
  if (trimmed.isEmpty()) return Time();
  return ParseDateTimeText(trimmed, Zone::Local());
}

void DateTimeEntry::OpenPicker() {
  if (dialog_) {
    dialog_->raise();
    dialog_->activateWindow();
    return;
  }
  Time start = default_time_.IsZero() ? Time::Now() : default_time_;
  if (const QString typed = text().trimmed(); !typed.isEmpty()) {
    // A text that does not read is ignored here; Value() reports it.
    if (Result<Time> read = ParseDateTimeText(typed, Zone::Local()); read) start = *read;
  }
  QWidget* over = window_ ? window_.data() : window();
  auto* dialog = new QDialog(over);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(Tr("date-time.select", "Select date and time"));
  QPointer<DateTimeEntry> self(this);
  auto* picker = new DateTimePicker(
      start, first_weekday_,
      [self](const Time& time, bool ok) {
        if (self) self->PickerDone(time, ok);
      },
      dialog);
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(picker);
  dialog_ = dialog;
  picker_ = picker;
  dialog->open();
  dialog->activateWindow();
}

void DateTimeEntry::PickerDone(const Time& time, bool ok) {
  if (ok) {
    SetTime(time);
    setText(FormatDateTimeText(time));
  }
  if (dialog_) {
    if (ok) {
      dialog_->accept();
    } else {
      dialog_->reject();
    }
  }
}

void DateTimeEntry::RouteNamedKey(QKeyEvent* event) {
  const bool opens = (event->key() == Qt::Key_F4 && event->modifiers() == Qt::NoModifier) ||
                     (event->key() == Qt::Key_Down && event->modifiers() == Qt::AltModifier);
  if (!opens) {
    HookedEntry<QLineEdit>::RouteNamedKey(event);
    return;
  }
  event->accept();
  OpenPicker();
}

}  // namespace tarnwick::widgets
