// The Visual page: theme, interface scale, position of the phase tab bar and
// the phase tabs' labels.
#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <array>
#include <functional>

#include "shell/settings_view.h"
#include "shell/tarnwick.h"
#include "widgets/i18n.h"
#include "widgets/labels.h"
#include "widgets/select.h"
#include "widgets/theme.h"

namespace tarnwick::shell {
namespace {

using widgets::Tr;

const QStringList kThemeNames = {"default", "dark", "light"};
const QStringList kLocations = {"top", "left", "bottom", "right"};

struct Scale {
  QString label;
  float value;
};

std::array<Scale, 5> Scales() {
  return {{
      {Tr("settings.scale.tiny", "tiny"), 0.6f},
      {Tr("settings.scale.small", "small"), 0.8f},
      {Tr("settings.scale.normal", "normal"), 1.0f},
      {Tr("settings.scale.large", "large"), 1.2f},
      {Tr("settings.scale.huge", "huge"), 1.4f},
  }};
}

// A group of radio buttons with fixed, untranslated options: side by side on
// a desktop, stacked on a phone. `selected` is checked when it is one of the
// options (else none is); `changed` runs for every option the user picks.
QWidget* NewRadioGroup(const QStringList& options, bool horizontal, const QString& selected,
                       std::function<void(const QString&)> changed) {
  auto* group_widget = new QWidget();
  QBoxLayout* box = horizontal ? static_cast<QBoxLayout*>(new QHBoxLayout(group_widget))
                               : static_cast<QBoxLayout*>(new QVBoxLayout(group_widget));
  box->setContentsMargins(0, 0, 0, 0);
  auto* group = new QButtonGroup(group_widget);
  for (const QString& option : options) {
    auto* button = new QRadioButton(option, group_widget);
    button->setChecked(option == selected);
    group->addButton(button);
    box->addWidget(button);
  }
  box->addStretch(1);
  QObject::connect(group, &QButtonGroup::buttonToggled, group_widget,
                   [changed = std::move(changed)](QAbstractButton* button, bool checked) {
                     if (checked) changed(button->text());
                   });
  return group_widget;
}

}  // namespace

QTabWidget::TabPosition TabLocationByName(const QString& name) {
  static const std::map<QString, QTabWidget::TabPosition> by_name = {
      {"top", QTabWidget::North},
      {"left", QTabWidget::West},
      {"bottom", QTabWidget::South},
      {"right", QTabWidget::East},
  };
  auto it = by_name.find(name);
  return it == by_name.end() ? QTabWidget::North : it->second;
}

SettingsPage NewVisualSettings(Tarnwick& app) {
  SettingsPage page = NewSettingsPage();
  Preferences& prefs = app.preferences();

  // Theme: building the page applies the stored theme and writes its name
  // back (the default when none was stored).
  auto apply_theme = [&app](const QString& name) {
    widgets::ApplyTheme(name.toStdString(), app.preferences().Get(kThemeScale));
    app.preferences().Set(kThemeName, name);
  };
  QString theme = prefs.Get(kThemeName);
  QWidget* themes = NewRadioGroup(kThemeNames, app.is_desktop(), theme, apply_theme);
  themes->setObjectName("themeName");
  apply_theme(theme);
  auto* theme_label = NewRowLabel(Tr("settings.theme", "Theme"));
  AddRow(page, LabelledRow(theme_label, themes));

  // Interface scale: shows the stored value without writing it; a value of
  // no row shows "normal".
  std::array<Scale, 5> scales = Scales();
  QStringList scale_labels;
  QStringList rows;
  for (size_t i = 0; i < scales.size(); ++i) {
    scale_labels << scales[i].label;
    rows << QString::number(i);
  }
  auto* scale = new widgets::CustomSelect(scale_labels, rows);
  scale->setObjectName("themeScale");
  auto stored_scale = static_cast<float>(prefs.Get(kThemeScale));
  QString shown = scales[2].label;
  for (const Scale& s : scales) {
    if (s.value == stored_scale) shown = s.label;
  }
  scale->SetSelected(shown);
  scale->SetOnChanged([&app, scales](const QString& row) {
    // Nothing selected counts as the first row.
    float value = scales[row.isEmpty() ? 0 : row.toUInt()].value;
    widgets::ApplyTheme(app.preferences().Get(kThemeName).toStdString(), value);
    // Stored as the single-precision value widened (0.6 as 0.6000000238...).
    app.preferences().Set(kThemeScale, static_cast<double>(value));
    app.content()->update();
  });
  auto* scale_label = NewRowLabel(Tr("settings.interface-scale", "Interface scale"));
  AddRow(page, LabelledRow(scale_label, scale));

  // Position of the phase tab bar.
  auto apply_location = [&app](const QString& location) {
    app.tabs()->setTabPosition(TabLocationByName(location));
    app.preferences().Set(kToolbarLocation, location);
  };
  QString location = prefs.Get(kToolbarLocation);
  QWidget* locations = NewRadioGroup(kLocations, app.is_desktop(), location, apply_location);
  locations->setObjectName("toolbarlocation");
  apply_location(location);
  auto* location_label = NewRowLabel(Tr("settings.toolbar-location", "Toolbar location"));
  AddRow(page, LabelledRow(location_label, locations));

  // Labels of the phase tabs: icons only when unticked.
  auto* show = new QCheckBox(Tr("settings.show", "show"));
  show->setObjectName("tablabels");
  bool labels = prefs.Get(kTabLabels);
  show->setChecked(labels);
  app.SetTabItemLabels(labels);
  QObject::connect(show, &QCheckBox::toggled, show, [&app](bool on) {
    app.preferences().Set(kTabLabels, on);
    app.SetTabItemLabels(on);
  });
  auto* labels_label = NewRowLabel(Tr("settings.toolbar-labels", "Toolbar labels"));
  // Only the box and its text take clicks, not the rest of the row.
  auto* show_box = new QWidget();
  auto* show_line = new QHBoxLayout(show_box);
  show_line->setContentsMargins(0, 0, 0, 0);
  show_line->addWidget(show);
  show_line->addStretch(1);
  AddRow(page, LabelledRow(labels_label, show_box));
  // The box's own word ("show") says nothing alone: screen readers hear the
  // row's label as its name and the word as its description.
  show->setAccessibleName(widgets::SpokenText(labels_label->text()));
  show->setAccessibleDescription(show->text());

  page.labels = {theme_label, labels_label, location_label, scale_label};
  FinishPage(page);
  return page;
}

}  // namespace tarnwick::shell
