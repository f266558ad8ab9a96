// The toolbar above the phase tabs: the search field between the search
// button and the settings button. It also makes the search view and the
// settings view; the main content shows exactly one of the tabs, the search
// view and the settings view.
#ifndef TARNWICK_SHELL_TOOLBAR_H_
#define TARNWICK_SHELL_TOOLBAR_H_

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace tarnwick::shell {

class Tarnwick;

class Toolbar final : public QWidget {
  Q_OBJECT
 public:
  // Builds the toolbar, the search view and the settings view (both hidden).
  explicit Toolbar(Tarnwick& app, QWidget* parent = nullptr);

  QWidget* search_view() const { return search_view_; }
  QWidget* settings_view() const { return settings_view_; }

  // Hides the search and settings views and shows the tabs.
  void Reset();
  void ShowSettings();

  // The search field is disabled until the index is rebuilt after an unlock.
  void SetSearchEnabled(bool enabled);
  bool SearchEnabled() const;
  void FocusSearch();

 private:
  Tarnwick& app_;
  QToolButton* search_button_;
  QToolButton* settings_button_;
  QLineEdit* search_field_;
  QWidget* search_view_;
  QWidget* settings_view_;
};

}  // namespace tarnwick::shell

#endif  // TARNWICK_SHELL_TOOLBAR_H_
