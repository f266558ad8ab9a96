// The two interfaces through which the shell reaches the keyboard handling
// of the screens' entries, and the names of shortcuts.
//
// A shortcut is a key with modifiers (QKeyCombination, such as
// Qt::ControlModifier | Qt::Key_S). Its name, the key of the shortcut map
// and of the log lines, is Qt's portable text ("Ctrl+S", "Ctrl+Alt+S").
#ifndef TARNWICK_WIDGETS_INPUT_H_
#define TARNWICK_WIDGETS_INPUT_H_

#include <QKeyCombination>
#include <QKeySequence>
#include <QString>
#include <functional>

class QKeyEvent;

namespace tarnwick::widgets {

// An action without arguments: a shortcut's, a button's, a back step's.
using Action = std::function<void()>;

// Sees the named keys (Escape, Return, the arrows and the like) that reach
// the focused widget; typed characters go to the widget's text as usual.
// The hook receives the event ignored and accepts it when it handled the
// key, so that the key does not travel on to the window (an Escape that ran
// a back step must not run the window's back step too); see widgets/keys.h.
using KeyHook = std::function<void(QKeyEvent* event)>;

inline QString ShortcutName(QKeyCombination shortcut) {
  return QKeySequence(shortcut).toString(QKeySequence::PortableText);
}

// A widget that runs its own shortcut actions while it has the focus.
class Shortcuttable {
 public:
  virtual ~Shortcuttable() = default;
  // Appends a binding; an earlier binding of the same shortcut keeps
  // priority.
  virtual void AddShortcut(QKeyCombination shortcut, Action action) = 0;
};

// A widget whose named keys a screen can watch.
class Inputable {
 public:
  virtual ~Inputable() = default;
  virtual void AddShortcut(QKeyCombination shortcut, Action action) = 0;
  // Replaces the key hook (one per widget).
  virtual void SetOnTypedKey(KeyHook hook) = 0;
  // Handles a named key as the focused widget does.
  virtual void TypedKey(QKeyEvent* event) = 0;
};

}  // namespace tarnwick::widgets

#endif  // TARNWICK_WIDGETS_INPUT_H_
