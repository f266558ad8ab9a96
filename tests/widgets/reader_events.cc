/*
 * Records accessibility events the way a screen reader would receive them. Constructing a
 * ReaderEvents makes it the current recorder, installs the static Hear as the update handler and
 * switches platform accessibility on; destruction undoes these steps in reverse and restores the
 * earlier handler. Each event becomes a Heard entry: the nearest widget behind its interface, its
 * role, name and state, and for state changes which states changed. Take hands the entries over
 * and empties the list, and Describe renders an entry as one readable line. current_ is static, so
 * the latest recorder created receives all events.
 */
#include "widgets/reader_events.h"

#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <QAccessibleEvent>
#include <map>
#include <utility>

namespace tarnwick::widgets::testing {
namespace {

// Switches Qt's accessibility on or off as a screen reader's bridge does
// when a reader comes or goes.
void SetReaderPresent(bool present) {
  // Either the platform integration or its accessibility may be null; then the switch is skipped.
  if (QPlatformIntegration* platform = QGuiApplicationPrivate::platformIntegration()) {
    if (QPlatformAccessibility* accessibility = platform->accessibility()) {
      accessibility->setActive(present);
    }
  }
}

std::string EventName(QAccessible::Event type) {
  switch (type) {
    case QAccessible::Focus:
      return "focus";
    case QAccessible::StateChanged:
      return "state";
    case QAccessible::NameChanged:
      return "name";
    case QAccessible::SelectionAdd:
      return "selected";
    case QAccessible::SelectionRemove:
      return "deselected";
    case QAccessible::ObjectShow:
      return "shown";
    case QAccessible::ObjectHide:
      return "hidden";
    default:
      // Unlisted events show their numeric type.
      return "event " + std::to_string(static_cast<int>(type));
  }
}

std::string RoleWord(QAccessible::Role role) {
  // Built once; unlisted roles fall back to "role" and the number.
  static const std::map<QAccessible::Role, std::string> words = {
      {QAccessible::Window, "window"},       {QAccessible::Client, "client"},
      {QAccessible::Button, "button"},       {QAccessible::EditableText, "text"},
      {QAccessible::StaticText, "label"},    {QAccessible::List, "list"},
      {QAccessible::ListItem, "list item"},  {QAccessible::Tree, "tree"},
      {QAccessible::TreeItem, "tree item"},  {QAccessible::PageTabList, "tabs"},
      {QAccessible::PageTab, "tab"},         {QAccessible::ComboBox, "select"},
      {QAccessible::CheckBox, "check box"},  {QAccessible::RadioButton, "radio button"},
      {QAccessible::Dialog, "dialog"},       {QAccessible::Grouping, "group"},
      {QAccessible::ScrollBar, "scroll bar"}};
  const auto it = words.find(role);
  return it == words.end() ? "role " + std::to_string(static_cast<int>(role)) : it->second;
}

}  // namespace

QWidget* WidgetOf(QAccessibleInterface* iface) {
  // Walks up the interface parents until one is backed by a widget, so an item such as a list row
  // resolves to the view that holds it.
  for (QAccessibleInterface* at = iface; at != nullptr; at = at->parent()) {
    if (QObject* object = at->object(); object != nullptr && object->isWidgetType()) {
      return static_cast<QWidget*>(object);
    }
  }
  return nullptr;
}

std::string ReaderEvents::Heard::Describe() const {
  std::string line = EventName(type) + ": " + RoleWord(role) + " \"" + name.toStdString() + "\"";
  // For an item rather than a widget, it names the owning widget by accessible name, or class name
  // if that is empty; a widget that has since been deleted is skipped.
  if (!is_widget && !widget.isNull()) {
    line += " of " + (widget->accessibleName().isEmpty()
                          ? std::string(widget->metaObject()->className())
                          : widget->accessibleName().toStdString());
  }
  if (!visible) line += " (not visible)";
  return line;
}

ReaderEvents::ReaderEvents() {
  current_ = this;
  // The previous handler is kept so the destructor can put it back.
  previous_ = QAccessible::installUpdateHandler(&ReaderEvents::Hear);
  SetReaderPresent(true);
}

ReaderEvents::~ReaderEvents() {
  SetReaderPresent(false);
  QAccessible::installUpdateHandler(previous_);
  current_ = nullptr;
}

// Returns everything heard so far and leaves the list empty.
std::vector<ReaderEvents::Heard> ReaderEvents::Take() { return std::exchange(heard_, {}); }

void ReaderEvents::Hear(QAccessibleEvent* event) {
  // Events arriving after the recorder was destroyed are dropped.
  if (current_ == nullptr) return;
  QAccessibleInterface* iface = event->accessibleInterface();
  Heard heard;
  heard.type = event->type();
  // With no valid interface, only the type, and for state changes the changed states, are
  // recorded.
  if (iface != nullptr && iface->isValid()) {
    QWidget* widget = WidgetOf(iface);
    heard.widget = widget;
    heard.visible = widget != nullptr && widget->isVisible();
    // True only when the interface is the widget itself, not an item inside it.
    heard.is_widget = iface->object() != nullptr && iface->object() == widget;
    heard.role = iface->role();
    heard.name = iface->text(QAccessible::Name);
    heard.state = iface->state();
  }
  if (event->type() == QAccessible::StateChanged) {
    // StateChanged events carry the set of changed states in their subclass.
    heard.changed = static_cast<QAccessibleStateChangeEvent*>(event)->changedStates();
  }
  current_->heard_.push_back(std::move(heard));
}

}  // namespace tarnwick::widgets::testing
