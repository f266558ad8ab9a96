#include "shell/toolbar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "shell/settings_view.h"
#include "shell/tarnwick.h"
#include "widgets/i18n.h"
#include "widgets/icons.h"
#include "widgets/importance.h"

namespace tarnwick::shell {

using widgets::Importance;
using widgets::SetImportance;
using widgets::Tr;

Toolbar::Toolbar(Tarnwick& app, QWidget* parent) : QWidget(parent), app_(app) {
  search_button_ = new QToolButton(this);
  search_button_->setIcon(widgets::Icon("search"));
  settings_button_ = new QToolButton(this);
  settings_button_->setIcon(widgets::Icon("settings"));
  search_field_ = new QLineEdit(this);
  search_field_->setEnabled(false);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 4, 4, 4);
  row->addWidget(search_button_);
  row->addWidget(search_field_, 1);
  row->addWidget(settings_button_);

  search_view_ = new QWidget();
  auto* search_box = new QVBoxLayout(search_view_);
  search_box->addWidget(new QLabel(Tr("search.result.empty", "No search yet"), search_view_));
  search_box->addStretch();
  search_view_->hide();

  settings_view_ = new SettingsView(app_, "top");
  settings_view_->hide();

  connect(search_button_, &QToolButton::clicked, this, [this] {
    if (search_view_->isHidden()) {
      app_.tabs()->hide();
      settings_view_->hide();
      search_view_->show();
      SetImportance(search_button_, Importance::kHigh);
      SetImportance(settings_button_, Importance::kMedium);
    } else {
      Reset();
    }
  });
  connect(settings_button_, &QToolButton::clicked, this, [this] {
    app_.Unfocus();
    if (settings_view_->isHidden()) {
      ShowSettings();
    } else {
      Reset();
    }
  });
}

void Toolbar::Reset() {
  SetImportance(search_button_, Importance::kMedium);
  SetImportance(settings_button_, Importance::kMedium);
  settings_view_->hide();
  search_view_->hide();
  app_.tabs()->show();
}

void Toolbar::ShowSettings() {
  app_.tabs()->hide();
  search_view_->hide();
  settings_view_->show();
  SetImportance(search_button_, Importance::kMedium);
  SetImportance(settings_button_, Importance::kHigh);
}

void Toolbar::SetSearchEnabled(bool enabled) { search_field_->setEnabled(enabled); }

bool Toolbar::SearchEnabled() const { return search_field_->isEnabled(); }

void Toolbar::FocusSearch() {
  if (search_field_->isEnabled()) search_field_->setFocus(Qt::ShortcutFocusReason);
}

}  // namespace tarnwick::shell
