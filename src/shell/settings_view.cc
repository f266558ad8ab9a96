#include "shell/settings_view.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/core.h"
#include "base/log.h"
#include "shell/tarnwick.h"
#include "sync/sync_preferences.h"
#include "widgets/accessible.h"
#include "widgets/i18n.h"

namespace tarnwick::shell {

using widgets::Tr;

SettingsPage NewSettingsPage() {
  SettingsPage page;
  page.widget = new QWidget();
  page.rows = new QVBoxLayout(page.widget);
  return page;
}

void AddRow(SettingsPage& page, QWidget* row) { page.rows->addWidget(row); }

void FinishPage(SettingsPage& page) {
  widgets::AlignMinWidthOf(page.labels);
  if (page.rows != nullptr) page.rows->addStretch(1);
}

namespace {

// A page in a scroll area: the page fits whatever window the view opens in,
// scrolling where it is larger, and never grows the window.
QWidget* Scrolled(QWidget* page) {
  auto* scroll = new QScrollArea();
  scroll->setWidget(page);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);
  // The page draws on the view's own background in either theme.
  scroll->viewport()->setAutoFillBackground(false);
  page->setAutoFillBackground(false);
  return scroll;
}

}  // namespace

widgets::CustomLabel* NewRowLabel(const QString& text) {
  return new widgets::CustomLabel(text, Qt::AlignRight | Qt::AlignVCenter, widgets::kBold);
}

QWidget* LabelledRow(widgets::CustomLabel* label, QWidget* control) {
  auto* row = new QWidget();
  auto* line = new QHBoxLayout(row);
  line->addWidget(label);
  line->addWidget(control, 1);
  widgets::LabelField(label, control);
  return row;
}

QWidget* UnlabelledRow(QWidget* control) {
  auto* row = new QWidget();
  auto* line = new QHBoxLayout(row);
  line->addWidget(control, 1);
  return row;
}

QWidget* WithTrailing(QWidget* centre, QWidget* trailing) {
  auto* row = new QWidget();
  auto* box = new QHBoxLayout(row);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(centre, 1);
  box->addWidget(trailing);
  return row;
}

SettingsView::SettingsView(Tarnwick& app, QWidget* parent) : QWidget(parent) {
  // The second unlock action, after the search index: the sync preferences
  // may have been written by another device's sync since the last unlock.
  sync::SyncPreferences& sync_preferences = app.core().sync_preferences();
  app.OnUnlock([&sync_preferences] {
    if (Status s = sync_preferences.Update(); !s) {
      Logf("failed to update sync prefs: {}", s.error().Message());
    }
  });

  SettingsPage general = NewGeneralSettings(app);
  SettingsPage visual = NewVisualSettings(app);
  SettingsPage about = NewAboutSettings(app);

  tabs_ = new QTabWidget(this);
  tabs_->addTab(Scrolled(general.widget), Tr("settings.general", "General"));
  tabs_->addTab(Scrolled(visual.widget), Tr("settings.visual", "Visual"));
  SettingsPage sync_page;
  if (app.features().IsEnabled("synchronization")) {
    sync_page = NewSyncSettings(app, app.sync_client(), sync_preferences);
    if (sync_page.widget != nullptr) {
      tabs_->addTab(Scrolled(sync_page.widget), Tr("settings.sync", "Sync"));
    }
  }
  // Built in any case, so that its labels set the common width; reachable
  // only in builds that allow rebuilding the read models.
  SettingsPage advanced =
      NewAdvancedSettings(app, app.core().events(), app.core().bus(), app.core().views_database());
  if (app.features().IsEnabled("rebuilding") && advanced.widget != nullptr) {
    tabs_->addTab(Scrolled(advanced.widget), Tr("settings.advanced", "Advanced"));
  } else if (advanced.widget != nullptr) {
    advanced.widget->setParent(this);
    advanced.widget->hide();
  }
  tabs_->addTab(Scrolled(about.widget), Tr("settings.about", "About"));

  for (const SettingsPage* page : {&general, &visual, &sync_page, &advanced}) {
    labels_.insert(labels_.end(), page->labels.begin(), page->labels.end());
  }
  widgets::AlignMinWidthOf(labels_);

  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(tabs_);

  // The window's title while the view is in front names the page.
  auto name_page = [this] {
    setWindowTitle(Tr("toolbar.settings", "Settings") + QStringLiteral(": ") +
                   tabs_->tabText(tabs_->currentIndex()));
  };
  name_page();
  connect(tabs_, &QTabWidget::currentChanged, this, name_page);
  widgets::TellTabBarNames(tabs_->tabBar());
}

}  // namespace tarnwick::shell
