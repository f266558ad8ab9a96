// The General page: the weekday of the weekly review, changing the password
// and locking.
#include <QPushButton>
#include <array>

#include "shell/settings_view.h"
#include "shell/tarnwick.h"
#include "widgets/i18n.h"
#include "widgets/select.h"

namespace tarnwick::shell {
namespace {

using widgets::Tr;

struct Weekday {
  QString label;
  int stored;  // 0 Sunday, 1 Monday, ..., 6 Saturday
};

// The options, Monday first; the stored numbers count from Sunday.
std::array<Weekday, 7> Weekdays() {
  return {{
      {Tr("settings.reviewday.monday", "Monday"), 1},
      {Tr("settings.reviewday.tuesday", "Tuesday"), 2},
      {Tr("settings.reviewday.wednesday", "Wednesday"), 3},
      {Tr("settings.reviewday.thursday", "Thursday"), 4},
      {Tr("settings.reviewday.friday", "Friday"), 5},
      {Tr("settings.reviewday.saturday", "Saturday"), 6},
      {Tr("settings.reviewday.sunday", "Sunday"), 0},
  }};
}

}  // namespace

SettingsPage NewGeneralSettings(Tarnwick& app) {
  SettingsPage page = NewSettingsPage();

  QStringList labels;
  QStringList values;
  for (const Weekday& day : Weekdays()) {
    labels << day.label;
    values << QString::number(day.stored);
  }
  auto* weekday = new widgets::CustomSelect(labels, values);
  weekday->setObjectName("weeklyReviewWeekday");
  weekday->SetOnChanged([&app](const QString& value) {
    // Nothing selected counts as the first row, Monday.
    int stored = value.isEmpty() ? 1 : value.toInt();
    app.preferences().Set(kWeeklyReviewWeekday, stored);
  });
  // A stored value outside 0..6 leaves the placeholder and writes nothing
  // until the user chooses; a valid one is written back.
  int stored = app.preferences().Get(kWeeklyReviewWeekday);
  if (stored >= 0 && stored <= 6) weekday->SetSelectedValue(QString::number(stored));

  auto* weekly_review = NewRowLabel(Tr("settings.weekly-review", "Weekly review"));
  AddRow(page, LabelledRow(weekly_review, weekday));
  page.labels.push_back(weekly_review);

  auto* change = new QPushButton(Tr("settings.password.change-password", "Change password"));
  QObject::connect(change, &QPushButton::clicked, change,
                   [&app] { app.ShowChangePasswordDialog(); });
  AddRow(page, UnlabelledRow(change));

  auto* lock = new QPushButton(Tr("settings.lock", "Lock"));
  QObject::connect(lock, &QPushButton::clicked, lock, [&app] { app.LockApp(); });
  AddRow(page, UnlabelledRow(lock));

  FinishPage(page);
  return page;
}

}  // namespace tarnwick::shell
