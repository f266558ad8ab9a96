// The settings view: a row of settings tabs, one page per tab, shown by the
// toolbar's settings button in place of the phase tabs.
//
// Tabs, in this order: General, Visual, Sync (only with the feature flag
// "synchronization"), Advanced (only with the flag "rebuilding"), About.
// Every page is built once, at start-up, before the password screen shows,
// and lives for the whole run; each control reads its preference when its
// page is built and writes it back as soon as it changes (there is no Save
// step). Building the Visual page applies the stored theme, scale, tab-bar
// position and tab labels.
//
// A page is a SettingsPage: its content and the row labels that share one
// width with the row labels of every other page, so that the rows of all
// pages line up (the Sync and Advanced pages' labels take part only when the
// page is built; the Advanced page is always built, the Sync page only with
// its flag). A page builder lays its rows out with the helpers below:
//
//   SettingsPage page = NewSettingsPage();
//   auto* label = NewRowLabel(Tr("settings.theme", "Theme"));
//   AddRow(page, LabelledRow(label, theme_choice));
//   AddRow(page, UnlabelledRow(lock_button));
//   page.labels.push_back(label);
//   FinishPage(page);  // aligns the page's own labels, pushes rows up
//
// Its windowTitle names it and the page shown ("Settings: General"), for the
// window's title while the view is in front.
//
// The view also registers the second unlock action: the reload of the sync
// preferences, logged as "failed to update sync prefs: <cause>" on failure.
#ifndef TARNWICK_SHELL_SETTINGS_VIEW_H_
#define TARNWICK_SHELL_SETTINGS_VIEW_H_

#include <QString>
#include <QTabWidget>
#include <QWidget>
#include <vector>

#include "widgets/labels.h"

class QVBoxLayout;

namespace tarnwick {
class Publisher;
namespace store {
class Database;
class KeelEventStore;
}  // namespace store
namespace sync {
class SyncClient;
class SyncPreferences;
}  // namespace sync
}  // namespace tarnwick

namespace tarnwick::shell {

class Tarnwick;

// One settings page.
struct SettingsPage {
  // The page's whole content; null for a page that shows nothing.
  QWidget* widget = nullptr;
  // The rows of `widget`, top to bottom.
  QVBoxLayout* rows = nullptr;
  // The row labels, in row order, for the common width.
  std::vector<widgets::MinWidthSettable*> labels;
};

// An empty page: a widget with a vertical box of rows.
SettingsPage NewSettingsPage();
// Aligns the page's own labels and keeps the rows at the top of the page.
void FinishPage(SettingsPage& page);
void AddRow(SettingsPage& page, QWidget* row);

// A row label: trailing alignment, bold.
widgets::CustomLabel* NewRowLabel(const QString& text);
// The label at the left, the control taking the rest of the row.
QWidget* LabelledRow(widgets::CustomLabel* label, QWidget* control);
// The control alone, over the whole row.
QWidget* UnlabelledRow(QWidget* control);
// The control in the centre, taking the width, with a button (or any
// control) at its trailing edge: the control of a labelled row.
QWidget* WithTrailing(QWidget* centre, QWidget* trailing);

// The phase tab bar's position for "top", "left", "bottom" or "right"; the
// top for any other name.
QTabWidget::TabPosition TabLocationByName(const QString& name);

// The pages. Each builds once and keeps no state beyond its widgets.
SettingsPage NewGeneralSettings(Tarnwick& app);
SettingsPage NewVisualSettings(Tarnwick& app);
SettingsPage NewAboutSettings(Tarnwick& app);
SettingsPage NewSyncSettings(Tarnwick& app, sync::SyncClient& client,
                             sync::SyncPreferences& preferences);
SettingsPage NewAdvancedSettings(Tarnwick& app, store::KeelEventStore& events, Publisher& publisher,
                                 store::Database& views);

// The view: the settings tabs filling the whole widget. Each page sits in a
// scroll area, so that the view fits the window as it is, however small.
class SettingsView final : public QWidget {
  Q_OBJECT
 public:
  // Builds every page (see the top of this file) with the application's
  // event store, bus, sync client, sync preferences and view database.
  explicit SettingsView(Tarnwick& app, QWidget* parent = nullptr);

  QTabWidget* tabs() const { return tabs_; }
  // The row labels of every page, in alignment order.
  const std::vector<widgets::MinWidthSettable*>& labels() const { return labels_; }

 private:
  QTabWidget* tabs_;
  std::vector<widgets::MinWidthSettable*> labels_;
};

}  // namespace tarnwick::shell

#endif  // TARNWICK_SHELL_SETTINGS_VIEW_H_
