// Navigation: the back stacks of the screens, the stack of open dialogs and
// the map of the current screen's Control+letter shortcuts.
//
// Each tab (and each reflect view that needs one) owns a Backstack; the
// application object names the current one. Escape runs the top action of
// the current stack without popping it: the action decides, and each back
// action removes its own entry when it leaves its view.
#ifndef TARNWICK_SHELL_NAVIGATION_H_
#define TARNWICK_SHELL_NAVIGATION_H_

#include <QPointer>
#include <QString>
#include <QWidget>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "widgets/input.h"

class QAbstractButton;

namespace tarnwick::shell {

using widgets::Action;

class Backstack {
 public:
  void Push(Action action) { list_.push_back(std::move(action)); }
  // Removes and returns the last action; an action that does nothing when
  // the stack is empty.
  Action Pop();
  // The last action without removing it; an action that does nothing when
  // the stack is empty.
  Action Top() const;
  void Clear() { list_.clear(); }
  size_t Size() const { return list_.size(); }

 private:
  std::vector<Action> list_;
};

// The open dialogs, oldest first. A dialog that closes by its own buttons
// leaves the stack too.
class DialogStack {
 public:
  void Push(QWidget* dialog);
  // Hides the dialog and drops every entry of it; the others keep their
  // order.
  void Remove(QWidget* dialog);
  // Removes and returns the last open dialog; null when there is none.
  QWidget* Pop();
  bool Empty();
  size_t Size();

 private:
  void DropClosed();
  std::vector<QPointer<QWidget>> objects_;
  // The dialogs whose closing is watched, and the context of those
  // connections: it goes with the stack, and the connections with it.
  std::set<QObject*> watched_;
  std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
};

// Shortcut names (widgets::ShortcutName) to actions.
using ShortcutActions = std::map<QString, Action>;

// The current screen's shortcuts. Set installs the given map itself, so a
// screen may change its map while it is current.
//
// A map belongs to the widget that shows its screen (a tab, a bucket's form,
// a view of the reflect tab): its shortcuts act only while that widget is
// visible. Once another view takes its place (of the same tab, or the
// search or settings view over the tabs), the map finds nothing, so a
// shortcut never acts on something the user does not see. Used only on the
// interface thread (screens set it, the window's shortcuts read it), so it
// takes no lock.
class ShortcutMap {
 public:
  void Set(std::shared_ptr<ShortcutActions> map, QWidget* owner);
  void Clear();
  // The action stored under the name, or an empty function; an empty
  // function too while the map's owner is hidden or gone.
  Action Get(const QString& name) const;

 private:
  std::shared_ptr<ShortcutActions> data_ = std::make_shared<ShortcutActions>();
  QPointer<QWidget> owner_;
};

// An action that taps the button: nothing while the button is disabled (or
// gone), else the button's own click, as connected at that moment.
Action GenButtonCall(QAbstractButton* button);

}  // namespace tarnwick::shell

#endif  // TARNWICK_SHELL_NAVIGATION_H_
