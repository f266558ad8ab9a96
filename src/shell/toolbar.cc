#include "shell/toolbar.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/log.h"
#include "base/user_text.h"
#include "shell/tabs.h"
#include "views/read_model.h"
#include "widgets/accessible.h"
#include "widgets/entries.h"
#include "widgets/i18n.h"
#include "widgets/icons.h"
#include "widgets/importance.h"
#include "widgets/labels.h"
#include "widgets/views.h"

namespace tarnwick::shell {

using widgets::Importance;
using widgets::SetImportance;
using widgets::Tr;

Toolbar::Toolbar(views::ReadModel& model, QWidget* settings_view, QWidget* parent)
    : QWidget(parent), model_(model), settings_view_(settings_view) {
  // The buttons show icons alone: their names are for screen readers and
  // tooltips.
  search_button_ = new QToolButton(this);
  search_button_->setIcon(widgets::Icon("search"));
  widgets::NameIconButton(search_button_, Tr("toolbar.search", "Search results"));
  SetImportance(search_button_, Importance::kMedium);
  settings_button_ = new QToolButton(this);
  settings_button_->setIcon(widgets::Icon("settings"));
  widgets::NameIconButton(settings_button_, Tr("toolbar.settings", "Settings"));
  SetImportance(settings_button_, Importance::kMedium);

  // The field stays disabled until the search index is rebuilt after an
  // unlock. Its clear button sits inside it, at its end, while it holds
  // text.
  search_field_ = new widgets::SearchEntry(this);
  search_field_->setEnabled(false);
  search_field_->setAccessibleName(Tr("toolbar.search-field", "Search"));
  clear_action_ = new QAction(widgets::Icon("clear"), Tr("toolbar.clear-search", "Clear search"),
                              search_field_);
  search_field_->addAction(clear_action_, QLineEdit::TrailingPosition);
  clear_action_->setVisible(false);
  search_field_->SetOnTypedKey([this](QKeyEvent* event) { OnSearchKey(event); });
  // Tab goes as the row reads: the search button, the field, the gear.
  QWidget::setTabOrder(search_button_, search_field_);

  // The importance colours pad buttons for a text; an icon alone needs less
  // room, or the filled button squeezes it away.
  setStyleSheet(QStringLiteral("QToolButton { padding: 3px; }"));

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 4, 4, 4);
  row->addWidget(search_button_);
  row->addWidget(search_field_, 1);
  row->addWidget(settings_button_);

  BuildSearchView();

  settings_view_->hide();

  connect(search_button_, &QToolButton::clicked, this, [this] { OnSearchButton(); });
  connect(settings_button_, &QToolButton::clicked, this, [this] { OnSettingsButton(); });
  connect(clear_action_, &QAction::triggered, this, [this] { OnClear(); });
  connect(search_field_, &QLineEdit::textChanged, this, [this](const QString& text) {
    clear_action_->setVisible(!text.isEmpty());
    // The count (or why the search could not run) told the last query's
    // answer: it does not describe the query being typed.
    widgets::AnnounceStatus(nullptr, search_field_, {});
  });
  connect(search_field_, &QLineEdit::returnPressed, this,
          [this] { Submit(search_field_->text()); });
}

void Toolbar::BuildSearchView() {
  // The count over the results, or over the "Nothing found" view; the view
  // and the list take the same place, one of them shown.
  search_view_ = new QWidget();
  // The window's title while the view is in front.
  search_view_->setWindowTitle(Tr("toolbar.search", "Search results"));
  auto* column = new QVBoxLayout(search_view_);
  count_label_ = new QLabel(Tr("search.result.empty", "No search yet"), search_view_);
  count_label_->setTextFormat(Qt::PlainText);
  count_label_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  widgets::ApplyTextStyle(count_label_, widgets::kBold);
  column->addWidget(count_label_);

  empty_view_ = new QWidget(search_view_);
  auto* empty_column = new QVBoxLayout(empty_view_);
  empty_column->addStretch();
  empty_label_ = new QLabel(Tr("search.empty", "Nothing found"), empty_view_);
  empty_label_->setTextFormat(Qt::PlainText);
  empty_label_->setAlignment(Qt::AlignCenter);
  empty_label_->setWordWrap(true);
  empty_column->addWidget(empty_label_);
  empty_column->addStretch();
  column->addWidget(empty_view_, 1);

  result_list_ = new widgets::CustomList(
      {
          .length = [this] { return static_cast<int>(results_.size()); },
          .row =
              [this](int i) {
                const views::SearchItemListData& result = results_[i];
                // The icon of the tab that holds the item now; a phase
                // without a tab keeps the plain document icon.
                int tab = TabIndexByPhase(result.Phase);
                return widgets::RowData{
                    .title = QString::fromStdString(result.Outcome),
                    .icon = widgets::Icon(tab >= 0 ? kPhases[tab] : "document")};
              },
      },
      search_view_);
  result_list_->setAccessibleName(Tr("toolbar.search", "Search results"));
  result_list_->hide();
  column->addWidget(result_list_, 1);
  connect(result_list_, &widgets::CustomList::RowSelected, this,
          [this](int row) { OpenResult(row); });

  search_view_->hide();
}

void Toolbar::OnSearchKey(QKeyEvent* event) {
  if (event->key() != Qt::Key_Escape || event->modifiers() != Qt::NoModifier) {
    // Return submits through the field's returnPressed; the rest is the
    // field's own editing.
    search_field_->DefaultKey(event);
    return;
  }
  // Escape ends here in every case: it must not also run the window's back
  // step.
  event->accept();
  // With the results shown, the focus goes on to the tab's list, as Escape
  // in the results does; over the settings it stays in the field.
  if (!search_view_->isHidden()) {
    Reset();
    return;
  }
  if (!settings_view_->isHidden()) {
    SetImportance(settings_button_, Importance::kMedium);
    ShowTabs(/*focus_from_toolbar=*/false);
    Refresh();
    return;
  }
  if (!search_field_->text().isEmpty()) {
    search_field_->clear();
  } else {
    emit UnfocusRequested();
  }
}

void Toolbar::OnSearchButton() {
  // A tool button takes no focus on a click, so the focus stays where it is.
  if (search_view_->isHidden()) {
    ShowSearch();
    SetImportance(search_button_, Importance::kHigh);
    SetImportance(settings_button_, Importance::kMedium);
  } else {
    ShowTabs();
    SetImportance(search_button_, Importance::kMedium);
  }
  Refresh();
}

void Toolbar::OnSettingsButton() {
  emit UnfocusRequested();
  if (settings_view_->isHidden()) {
    ShowSettings();
  } else {
    ShowTabs();
    SetImportance(settings_button_, Importance::kMedium);
  }
  Refresh();
}

void Toolbar::OnClear() {
  search_field_->clear();
  clear_action_->setVisible(false);
  search_field_->setFocus(Qt::OtherFocusReason);
}

void Toolbar::Submit(const QString& text) {
  if (text.isEmpty()) return;
  if (search_view_->isHidden()) {
    ShowSearch();
    SetImportance(search_button_, Importance::kHigh);
    SetImportance(settings_button_, Importance::kMedium);
    Refresh();
  }
  clear_action_->setVisible(true);

  auto found = model_.FindSearchItems(text.toStdString());
  if (found) {
    results_ = std::move(*found);
    // "1 Eintrag gefunden" in German; in English every count reads in the
    // entry's general form ("Found 1 items").
    const int count = static_cast<int>(results_.size());
    count_label_->setText(widgets::TrCount("search.result.found-n-items", "Found {{.Count}} items",
                                           count, {{"Count", std::to_string(count)}}));
    empty_label_->setText(Tr("search.empty", "Nothing found"));
  } else {
    // A query that cannot run says why ("Invalid query: unbalanced quote at
    // position 1") where the results would be: in the user's language when
    // the error has words for the user, else as its message.
    Logf("failed to find search items: {}", found.error().Message());
    results_.clear();
    QString cause;
    if (const UserText* told = found.error().Text()) {
      cause = widgets::Translated(*told);
    } else {
      cause = QString::fromStdString(found.error().Message());
      if (!cause.isEmpty()) cause[0] = cause[0].toUpper();
    }
    count_label_->setText(Tr("search.result.failed", "The search could not run"));
    empty_label_->setText(cause);
  }
  result_list_->Reload();
  empty_view_->setVisible(results_.empty());
  result_list_->setVisible(!results_.empty());
  // The focus stays in the field: a screen reader hears the count there (or
  // why the search could not run), as it appears and with the field after.
  QString told = count_label_->text();
  if (!found) told += QStringLiteral(". ") + empty_label_->text();
  widgets::AnnounceStatus(count_label_, search_field_, told);
}

void Toolbar::OpenResult(int row) {
  // Unselected at once, so that the same row can be selected again.
  result_list_->clearSelection();
  if (row < 0 || row >= static_cast<int>(results_.size())) return;
  // A copy: opening the item may run a search of its own one day.
  const views::SearchItemListData result = results_[row];
  int index = TabIndexByPhase(result.Phase);
  if (index < 0) {
    Logf("failed to find index for phase: {}", result.Phase);
    return;
  }
  emit ItemOpenRequested(index, QString::fromStdString(result.Id));
  ShowTabs();
  SetImportance(search_button_, Importance::kMedium);
  Refresh();
}

void Toolbar::ShowSearch() {
  emit TabsShown(false);
  settings_view_->hide();
  search_view_->show();
  emit ShownViewChanged();
}

void Toolbar::ShowTabs(bool focus_from_toolbar) {
  // The count no longer describes the field once the results are gone.
  widgets::AnnounceStatus(nullptr, search_field_, {});
  // The tabs show before the views hide, so that the focus can go into
  // them first.
  emit TabsShown(true);
  emit ViewsClosing(focus_from_toolbar);
  settings_view_->hide();
  search_view_->hide();
  emit ShownViewChanged();
}

void Toolbar::Refresh() { update(); }

void Toolbar::Reset() {
  SetImportance(search_button_, Importance::kMedium);
  SetImportance(settings_button_, Importance::kMedium);
  ShowTabs(/*focus_from_toolbar=*/true);
  Refresh();
}

void Toolbar::ShowSettings() {
  widgets::AnnounceStatus(nullptr, search_field_, {});
  emit TabsShown(false);
  search_view_->hide();
  settings_view_->show();
  SetImportance(search_button_, Importance::kMedium);
  SetImportance(settings_button_, Importance::kHigh);
  emit ShownViewChanged();
}

void Toolbar::SetSearchEnabled(bool enabled) { search_field_->setEnabled(enabled); }

bool Toolbar::SearchEnabled() const { return search_field_->isEnabled(); }

void Toolbar::FocusSearch() {
  if (search_field_->isEnabled()) search_field_->setFocus(Qt::ShortcutFocusReason);
}

}  // namespace tarnwick::shell
