// The toolbar above the phase tabs: the search field between the search
// button and the settings button. It also makes the search view and shows
// the settings view that it is given; the main content shows exactly one of
// the tabs, the search view and the settings view. The toolbar tells the
// window through its signals when the tabs are to be shown or hidden, when
// the keyboard focus is to leave every widget, and which item a chosen
// search result opens.
//
// The button of the open view has high importance, the other medium.
//
// Searching: Return in the search field runs the text as a query of the
// search engine's full syntax (search/query_string.h) through
// ReadModel::FindSearchItems, shows the search view with the count and the
// result rows (each with the icon of its phase's tab), and a selected row
// opens its item in the tab of its phase. The results stay until the next
// search; emptying the field keeps them. A search that fails (a malformed
// or too large query, an index that cannot be read) shows no results,
// "The search could not run" over them and the cause in their place.
//
// Keys of the search field: Escape with the search or settings view open
// goes back to the tabs and keeps the text (from the results the focus
// goes on to the tab's list, as Escape in the results takes it; over the
// settings it stays in the field); otherwise it empties the field, or,
// when the field is already empty, takes the focus away from it.
#ifndef TARNWICK_SHELL_TOOLBAR_H_
#define TARNWICK_SHELL_TOOLBAR_H_

#include <QWidget>
#include <vector>

#include "views/search_views.h"

class QAction;
class QString;
class QKeyEvent;
class QLabel;
class QToolButton;

namespace tarnwick::views {
class ReadModel;
}
namespace tarnwick::widgets {
class CustomList;
class SearchEntry;
}  // namespace tarnwick::widgets

namespace tarnwick::shell {

class Toolbar final : public QWidget {
  Q_OBJECT
 public:
  // Builds the toolbar and the search view; the search runs on `model`.
  // Hides the search view and `settings_view`, which it shows in place of
  // the tabs when the settings button is pressed.
  Toolbar(views::ReadModel& model, QWidget* settings_view, QWidget* parent = nullptr);

  QWidget* search_view() const { return search_view_; }
  QWidget* settings_view() const { return settings_view_; }

  // Hides the search and settings views and shows the tabs; both buttons
  // get medium importance. The focus goes into the tabs from the view and
  // from the toolbar (ViewsClosing).
  void Reset();
  void ShowSettings();

  // The search field is disabled until the index is rebuilt after an unlock.
  void SetSearchEnabled(bool enabled);
  bool SearchEnabled() const;
  void FocusSearch();

  // Runs the text as a search (what Return in the search field does); an
  // empty text does nothing.
  void Submit(const QString& text);

  // The parts, for the start-up routine (global shortcuts) and for tests.
  widgets::SearchEntry* search_field() const { return search_field_; }
  QToolButton* search_button() const { return search_button_; }
  QToolButton* settings_button() const { return settings_button_; }
  QAction* clear_action() const { return clear_action_; }
  QLabel* count_label() const { return count_label_; }
  QWidget* empty_view() const { return empty_view_; }
  // "Nothing found", or why the last search could not run.
  QLabel* empty_label() const { return empty_label_; }
  widgets::CustomList* result_list() const { return result_list_; }
  const std::vector<views::SearchItemListData>& results() const { return results_; }

 signals:
  // The tabs are to be shown, or hidden behind the search or settings view.
  void TabsShown(bool shown);
  // Another of the tabs, the search view and the settings view shows now.
  void ShownViewChanged();
  // The tabs show again and the open search or settings view is about to
  // hide: the focus, when it is in that view, is to go into the tabs now,
  // or a screen reader would hear it passed on along the Tab chain. With
  // `from_toolbar` it goes there also from the toolbar (Escape in the search
  // field or on the button that opened the view).
  void ViewsClosing(bool from_toolbar);
  // The keyboard focus is to leave every widget of the window.
  void UnfocusRequested();
  // A chosen search result: the item `id` is to be opened in the tab of
  // `tab` (TabIndex), which is then selected.
  void ItemOpenRequested(int tab, const QString& id);

 private:
  void BuildSearchView();
  void OnSearchKey(QKeyEvent* event);
  void OnSearchButton();
  void OnSettingsButton();
  void OnClear();
  void OpenResult(int row);
  // Hides the tabs and the settings view and shows the search view.
  void ShowSearch();
  // `focus_from_toolbar`: see ViewsClosing.
  void ShowTabs(bool focus_from_toolbar = false);
  void Refresh();

  views::ReadModel& model_;
  QToolButton* search_button_;
  QToolButton* settings_button_;
  widgets::SearchEntry* search_field_;
  QAction* clear_action_;
  QWidget* search_view_ = nullptr;
  QLabel* count_label_ = nullptr;
  QWidget* empty_view_ = nullptr;
  QLabel* empty_label_ = nullptr;
  widgets::CustomList* result_list_ = nullptr;
  QWidget* settings_view_;
  std::vector<views::SearchItemListData> results_;
};

}  // namespace tarnwick::shell

#endif  // TARNWICK_SHELL_TOOLBAR_H_
