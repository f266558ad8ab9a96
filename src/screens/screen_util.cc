/*
 * Turns a screen's Control+letter button shortcuts into a shortcut map or into shortcuts on entry
 * widgets, each going through shell::GenButtonCall, and names an item's text fields for screen
 * readers.
 */
#include "screens/screen_util.h"

#include <QAbstractButton>

#include "widgets/i18n.h"
#include "widgets/labels.h"

namespace tarnwick::screens {

std::shared_ptr<shell::ShortcutActions> ShortcutActionsOf(
    const std::vector<ButtonShortcut>& shortcuts) {
  auto map = std::make_shared<shell::ShortcutActions>();
  for (const ButtonShortcut& s : shortcuts) {
    // The map is keyed by the shortcut's name, and each button is also marked with its shortcut.
    map->emplace(widgets::ShortcutName(s.keys), shell::GenButtonCall(s.button));
    widgets::ShowShortcut(s.button, s.keys);
  }
  return map;
}

void AddButtonShortcuts(const std::vector<widgets::Shortcuttable*>& entries,
                        const std::vector<ButtonShortcut>& shortcuts) {
  for (widgets::Shortcuttable* entry : entries) {
    for (const ButtonShortcut& s : shortcuts) {
      // With E entries and S shortcuts this makes E × S AddShortcut calls, each with its own
      // button call.
      entry->AddShortcut(s.keys, shell::GenButtonCall(s.button));
    }
  }
}

void NameTextFields(QWidget* outcome, QWidget* description, QWidget* action) {
  // Each widget is checked on its own, so any of the three may be left out.
  if (outcome != nullptr) outcome->setAccessibleName(widgets::Tr("outcome", "Outcome"));
  if (description != nullptr) {
    description->setAccessibleName(widgets::Tr("description", "Description"));
  }
  if (action != nullptr) action->setAccessibleName(widgets::Tr("next-action", "Next action"));
}

}  // namespace tarnwick::screens
