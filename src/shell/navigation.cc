/*
 * Keeps the back stack of actions, the stack of open dialogs, the shortcut map and a
 * button-tapping action. Backstack's Pop and Top hand back a do-nothing action when empty, so a
 * caller can always invoke what it gets. DialogStack holds guarded pointers and drops deleted
 * dialogs before each Pop, Empty or Size; each QDialog gets one pair of connections that remove it
 * when it finishes and forget it when it is destroyed. ShortcutMap answers only while its owner
 * widget exists and is visible.
 */
#include "shell/navigation.h"

#include <QAbstractButton>
#include <QDialog>
#include <algorithm>

namespace tarnwick::shell {

Action Backstack::Pop() {
  if (list_.empty()) return [] {};
  Action last = std::move(list_.back());
  list_.pop_back();
  return last;
}

Action Backstack::Top() const {
  if (list_.empty()) return [] {};
  return list_.back();
}

// Null is ignored; pushing the same dialog again adds another entry, and Remove or finishing drops
// all of them.
void DialogStack::Push(QWidget* dialog) {
  if (dialog == nullptr) return;
  objects_.emplace_back(dialog);
  auto* d = qobject_cast<QDialog*>(dialog);
  if (d != nullptr && !watched_.contains(d)) {
    // Closed by its own buttons or the window frame: leave the stack. One
    // connection per dialog, however often it is pushed (Qt cannot make a
    // connection to a lambda unique by itself).
    watched_.insert(d);
    // Owned by context_, so the connection ends with the stack and the lambda never runs on a
    // destroyed `this`.
    QObject::connect(d, &QDialog::finished, context_.get(), [this, d] {
      std::erase_if(objects_, [d](const QPointer<QWidget>& p) { return p == d; });
    });
    // watched_ holds raw pointers: forgetting a destroyed dialog lets a later dialog at the same
    // address get its own connections.
    QObject::connect(d, &QObject::destroyed, context_.get(), [this, d] { watched_.erase(d); });
  }
}

void DialogStack::Remove(QWidget* dialog) {
  bool found = false;
  std::erase_if(objects_, [&](const QPointer<QWidget>& p) {
    if (p != dialog) return false;
    found = true;
    return true;
  });
  // Only a dialog that was on the stack is hidden; one that was never pushed is left as it is.
  if (found && dialog != nullptr) dialog->hide();
}

QWidget* DialogStack::Pop() {
  // Entries whose dialog was deleted are null and must go first, or Pop could return null while
  // live dialogs remain.
  DropClosed();
  if (objects_.empty()) return nullptr;
  QWidget* last = objects_.back();
  objects_.pop_back();
  return last;
}

bool DialogStack::Empty() {
  DropClosed();
  return objects_.empty();
}

size_t DialogStack::Size() {
  DropClosed();
  return objects_.size();
}

void DialogStack::DropClosed() {
  std::erase_if(objects_, [](const QPointer<QWidget>& p) { return p.isNull(); });
}

void ShortcutMap::Set(std::shared_ptr<ShortcutActions> map, QWidget* owner) {
  data_ = map ? std::move(map) : std::make_shared<ShortcutActions>();
  owner_ = owner;
}

void ShortcutMap::Clear() {
  data_ = std::make_shared<ShortcutActions>();
  owner_ = nullptr;
}

Action ShortcutMap::Get(const QString& name) const {
  // A hidden or deleted owner makes every name miss, whatever the map holds.
  if (owner_.isNull() || !owner_->isVisible()) return Action();
  auto it = data_->find(name);
  return it == data_->end() ? Action() : it->second;
}

Action GenButtonCall(QAbstractButton* button) {
  // The guard lets the action outlive the button: once the button is deleted, calling it does
  // nothing.
  QPointer<QAbstractButton> guarded(button);
  return [guarded] {
    if (guarded.isNull() || !guarded->isEnabled()) return;
    guarded->click();
  };
}

}  // namespace tarnwick::shell
