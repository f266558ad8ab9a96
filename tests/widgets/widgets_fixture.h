// Helpers for the widget kit's tests: a window that records what reaches
// it, and test icons.
#ifndef TARNWICK_TESTS_WIDGETS_WIDGETS_FIXTURE_H_
#define TARNWICK_TESTS_WIDGETS_WIDGETS_FIXTURE_H_

#include <QKeyEvent>
#include <QShortcut>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <map>
#include <vector>

namespace tarnwick::widgets::testing {

// A top-level window with QShortcuts as the main window has them, which
// records the shortcuts that fired and the keys that travelled up to it.
class TestWindow : public QWidget {
 public:
  TestWindow();

  // Adds a widget to the window's column and returns it.
  template <typename W>
  W* Add(W* widget) {
    column_->addWidget(widget);
    return widget;
  }

  // Shows the window, makes it active and gives `focus` the keyboard focus.
  void ShowWithFocus(QWidget* focus);

  // How often the window's shortcut of that name ("Ctrl+S") fired.
  int Fired(const QString& name) const;
  // The keys that reached the window's own key handling.
  const std::vector<int>& KeysReached() const { return keys_; }
  bool Reached(int key) const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QVBoxLayout* column_;
  std::map<QString, int> fired_;
  std::vector<int> keys_;
};

// Registers "back" and "calendar" (and "test") as themed icons drawn from
// a filled square, once per run.
void RegisterTestIcons();

}  // namespace tarnwick::widgets::testing

#endif  // TARNWICK_TESTS_WIDGETS_WIDGETS_FIXTURE_H_
