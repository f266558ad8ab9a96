#include "widgets/importance.h"

#include <QStyle>
#include <QVariant>
#include <QWidget>

namespace tarnwick::widgets {
namespace {
constexpr char kProperty[] = "importance";
}  // namespace

void SetImportance(QWidget* button, Importance importance) {
  const char* value = importance == Importance::kHigh  ? "high"
                      : importance == Importance::kLow ? "low"
                                                       : "medium";
  if (button->property(kProperty).toString() == value) return;
  button->setProperty(kProperty, value);
  // Re-evaluate the style sheet's property selectors.
  button->style()->unpolish(button);
  button->style()->polish(button);
  button->update();
}

Importance GetImportance(const QWidget* button) {
  QString value = button->property(kProperty).toString();
  if (value == "high") return Importance::kHigh;
  if (value == "low") return Importance::kLow;
  return Importance::kMedium;
}

QString ImportanceStyleSheet() {
  return QStringLiteral(
      "QPushButton[importance=\"high\"], QToolButton[importance=\"high\"] {"
      " background-color: palette(highlight); color: palette(highlighted-text);"
      " border: 1px solid palette(highlight); border-radius: 3px; padding: 4px 10px; }"
      "QPushButton[importance=\"high\"]:disabled, QToolButton[importance=\"high\"]:disabled {"
      " background-color: palette(mid); border-color: palette(mid); }"
      "QPushButton[importance=\"low\"], QToolButton[importance=\"low\"] {"
      " border: none; background: transparent; color: palette(mid); padding: 4px; }");
}

}  // namespace tarnwick::widgets
