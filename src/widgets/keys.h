// Key routing shared by the kit's entries, lists and trees.
//
// Two kinds of keys reach a focused widget of the kit:
//
// - Shortcuts: any key pressed with Control held. A focused entry claims
//   every one of them (it accepts the ShortcutOverride event), so the
//   window's QShortcuts never fire while an entry has the focus. The entry
//   then runs the first of its bindings whose shortcut name equals the
//   pressed one ("Ctrl+S"; "Ctrl+Alt+S" is another name), or else its own
//   handling: copy, cut, paste, select all, undo and redo always stay the
//   entry's own, whatever is bound.
// - Named keys: Escape, Return, Enter, Backspace, Delete, the arrows, Home,
//   End, the page and function keys and the like; keys that type no
//   character. They go to the widget's key hook, as each widget documents.
//
// A key hook tells the widget that it handled a key by accepting the event
// (event->accept()); the hook receives it ignored. A key that neither the
// hook nor the widget accepted travels on to the parent widgets (a dialog
// closes on an Escape so left); one that a hook handled ends there. The
// main window takes no back step from a key that comes from a focused
// entry: its Escape acts only while no widget has the focus.
#ifndef TARNWICK_WIDGETS_KEYS_H_
#define TARNWICK_WIDGETS_KEYS_H_

#include <QEvent>
#include <QKeyCombination>
#include <QKeyEvent>
#include <QString>
#include <functional>
#include <utility>
#include <vector>

#include "widgets/input.h"

namespace tarnwick::widgets {

// The key and modifiers of an event, without the keypad flag (Control+1 on
// the keypad is Control+1).
QKeyCombination ShortcutOf(const QKeyEvent* event);

// Whether the key was pressed with Control held.
bool IsControlShortcut(const QKeyEvent* event);

// Copy, cut, paste, select all, undo and redo.
bool IsStandardEditShortcut(const QKeyEvent* event);

// Whether the key is a named key (see above): it types no printable
// character and is not a modifier key on its own.
bool IsNamedKey(const QKeyEvent* event);

// For an entry's event(): accepts a ShortcutOverride of a Control key so the
// key press comes to the entry instead of the window's shortcuts. Returns
// whether the event was such an override.
bool ClaimShortcutOverride(QEvent* event);

// The custom shortcut bindings of one widget, in the order added.
class ShortcutBindings {
 public:
  // Appends a binding; an earlier binding of the same shortcut keeps
  // priority.
  void Add(QKeyCombination shortcut, Action action);

  // Runs the first binding of the event's shortcut and accepts the event.
  // Returns false, running nothing, when no binding matches or the key is
  // one of the standard edit shortcuts.
  bool Run(QKeyEvent* event) const;

  size_t size() const { return bindings_.size(); }

 private:
  std::vector<std::pair<QString, Action>> bindings_;
};

// Runs `hook` (when set) and then, whatever the hook did, `own`. The event
// ends accepted when either accepted it.
void RunHookThenOwn(QKeyEvent* event, const KeyHook& hook,
                    const std::function<void(QKeyEvent*)>& own);

// Runs `hook` alone; the event ends accepted only when the hook accepted it.
void RunHookOnly(QKeyEvent* event, const KeyHook& hook);

// Return, Enter or Space without modifiers: the keys that select the
// current row of a list or tree.
bool IsSelectKey(const QKeyEvent* event);

// The key routing of an entry on top of the Qt entry widget `Base`: claims
// every Control key, runs a matching binding or else the widget's own
// handling, and hands named keys to RouteNamedKey.
template <typename Base>
class RoutedEntry : public Base, public Shortcuttable {
 public:
  using Base::Base;

  void AddShortcut(QKeyCombination shortcut, Action action) override {
    bindings_.Add(shortcut, std::move(action));
  }

  // A Control key: the first matching binding, else the entry's own
  // handling (the standard edit shortcuts are always the entry's own).
  void TypedShortcut(QKeyEvent* event) {
    if (!bindings_.Run(event)) Base::keyPressEvent(event);
  }

 protected:
  // A named key; by default the widget's own handling.
  virtual void RouteNamedKey(QKeyEvent* event) { OwnKey(event); }
  // The Qt widget's own handling of a key.
  void OwnKey(QKeyEvent* event) { Base::keyPressEvent(event); }

  bool event(QEvent* event) override {
    if (ClaimShortcutOverride(event)) return true;
    return Base::event(event);
  }

  void keyPressEvent(QKeyEvent* event) override {
    if (IsControlShortcut(event)) {
      TypedShortcut(event);
    } else if (IsNamedKey(event)) {
      RouteNamedKey(event);
    } else {
      Base::keyPressEvent(event);
    }
  }

 private:
  ShortcutBindings bindings_;
};

// An entry whose key hook runs before the entry's own handling of a named
// key, which always follows.
template <typename Base>
class HookedEntry : public RoutedEntry<Base>, public Inputable {
 public:
  using RoutedEntry<Base>::RoutedEntry;

  void AddShortcut(QKeyCombination shortcut, Action action) override {
    RoutedEntry<Base>::AddShortcut(shortcut, std::move(action));
  }
  void SetOnTypedKey(KeyHook hook) override { hook_ = std::move(hook); }
  // A named key: the hook (when set), then the entry's own handling.
  void TypedKey(QKeyEvent* event) override {
    RunHookThenOwn(event, hook_, [this](QKeyEvent* e) { this->OwnKey(e); });
  }

 protected:
  void RouteNamedKey(QKeyEvent* event) override { TypedKey(event); }

 private:
  KeyHook hook_;
};

}  // namespace tarnwick::widgets

#endif  // TARNWICK_WIDGETS_KEYS_H_
