// Small helpers shared by the screens: text conversions, byte thresholds and
// the Control+letter shortcuts of a screen.
#ifndef TARNWICK_SCREENS_SCREEN_UTIL_H_
#define TARNWICK_SCREENS_SCREEN_UTIL_H_

#include <QKeyCombination>
#include <QString>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/navigation.h"
#include "widgets/input.h"

class QAbstractButton;
class QWidget;

namespace tarnwick::screens {

inline QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string S(const QString& text) { return text.toStdString(); }

// Buttons that need a text of some length count its bytes as typed (UTF-8,
// nothing trimmed): "ab" is 2 bytes, "äb" 3.
inline constexpr int kMinTextBytes = 4;
inline bool HasMinBytes(const QString& text) { return text.toUtf8().size() >= kMinTextBytes; }

inline constexpr QKeyCombination Ctrl(Qt::Key key) {
  return QKeyCombination(Qt::ControlModifier, key);
}

// One Control+letter action of a screen: the button it taps (through
// GenButtonCall, so nothing happens while the button is disabled).
struct ButtonShortcut {
  QKeyCombination keys;
  QAbstractButton* button;
};

// The screen's shortcut map of the given button shortcuts; each button
// shows its shortcut (widgets::ShowShortcut).
std::shared_ptr<shell::ShortcutActions> ShortcutActionsOf(
    const std::vector<ButtonShortcut>& shortcuts);

// Adds each of the button shortcuts, in order, to each entry.
void AddButtonShortcuts(const std::vector<widgets::Shortcuttable*>& entries,
                        const std::vector<ButtonShortcut>& shortcuts);

// Names an item's text fields for screen readers: "Outcome", "Description"
// and "Next action" (a placeholder asks a question, which Qt reads as the
// field's description). Null ones are skipped.
void NameTextFields(QWidget* outcome, QWidget* description, QWidget* action);

}  // namespace tarnwick::screens

#endif  // TARNWICK_SCREENS_SCREEN_UTIL_H_
