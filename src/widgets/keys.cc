/*
 * Implements the key tests and routing helpers behind the kit's entries, lists and trees: it sorts
 * a key event into Control shortcut, standard edit shortcut, named key or select key, claims
 * Control overrides from the window, and runs a widget's bindings and key hook. Bindings are
 * matched by the portable name of the event's key with the keypad flag dropped.
 */
#include "widgets/keys.h"

#include <QKeyEvent>
#include <QKeySequence>

namespace tarnwick::widgets {

QKeyCombination ShortcutOf(const QKeyEvent* event) {
  // Dropping the keypad flag gives Control+1 on the keypad the same name, "Ctrl+1", as on the main
  // row, so one binding serves both.
  return QKeyCombination(event->modifiers() & ~Qt::KeypadModifier, Qt::Key(event->key()));
}

bool IsControlShortcut(const QKeyEvent* event) {
  return event->modifiers().testFlag(Qt::ControlModifier);
}

bool IsStandardEditShortcut(const QKeyEvent* event) {
  for (QKeySequence::StandardKey key :
       {QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Paste, QKeySequence::SelectAll,
        QKeySequence::Undo, QKeySequence::Redo}) {
    if (event->matches(key)) return true;
  }
  return false;
}

bool IsNamedKey(const QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_unknown:
      return false;
    default:
      break;
  }
  const QString text = event->text();
  // A key whose text is empty, or starts with a control character (below 0x20, or 0x7f), types
  // nothing printable.
  if (text.isEmpty()) return true;
  const QChar first = text.front();
  return first.unicode() < 0x20 || first.unicode() == 0x7f;
}

bool ClaimShortcutOverride(QEvent* event) {
  if (event->type() != QEvent::ShortcutOverride) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (!IsControlShortcut(key)) return false;
  key->accept();
  return true;
}

void ShortcutBindings::Add(QKeyCombination shortcut, Action action) {
  bindings_.emplace_back(ShortcutName(shortcut), std::move(action));
}

bool ShortcutBindings::Run(QKeyEvent* event) const {
  // Checked before matching, so a binding on Ctrl+C never shadows the entry's copy.
  if (IsStandardEditShortcut(event)) return false;
  const QString name = ShortcutName(ShortcutOf(event));
  for (const auto& [shortcut, action] : bindings_) {
    // The first match wins; a later binding of the same name never runs.
    if (shortcut != name) continue;
    event->accept();
    // A copy: the action may add bindings (or drop the widget's screen).
    Action run = action;
    if (run) run();
    return true;
  }
  return false;
}

void RunHookThenOwn(QKeyEvent* event, const KeyHook& hook,
                    const std::function<void(QKeyEvent*)>& own) {
  bool hooked = false;
  if (hook) {
    // The hook receives the event ignored, so isAccepted afterwards tells whether it handled the
    // key.
    event->ignore();
    hook(event);
    hooked = event->isAccepted();
  }
  event->accept();
  own(event);
  // The widget's own handling may ignore the key; accepting again keeps a hooked key from
  // travelling on to the parent.
  if (hooked) event->accept();
}

void RunHookOnly(QKeyEvent* event, const KeyHook& hook) {
  event->ignore();
  if (hook) hook(event);
}

bool IsSelectKey(const QKeyEvent* event) {
  // Any modifier besides the keypad flag rules the key out, so Shift+Return selects nothing, while
  // keypad Enter still selects.
  if (event->modifiers() & ~Qt::KeypadModifier) return false;
  return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
         event->key() == Qt::Key_Space;
}

}  // namespace tarnwick::widgets
