#include "widgets/importance.h"

#include <QStyle>
#include <QVariant>
#include <QWidget>
#include <array>
#include <utility>

namespace tarnwick::widgets {
namespace {

constexpr char kProperty[] = "importance";

constexpr std::array<std::pair<Importance, const char*>, 6> kNames = {{
    {Importance::kLow, "low"},
    {Importance::kMedium, "medium"},
    {Importance::kHigh, "high"},
    {Importance::kSuccess, "success"},
    {Importance::kWarning, "warning"},
    {Importance::kDanger, "danger"},
}};

}  // namespace

void SetImportance(QWidget* widget, Importance importance) {
  const char* value = "medium";
  for (const auto& [level, name] : kNames) {
    if (level == importance) value = name;
  }
  if (widget->property(kProperty).toString() == value) return;
  widget->setProperty(kProperty, value);
  // Re-evaluate the style sheet's property selectors.
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
  widget->update();
}

Importance GetImportance(const QWidget* widget) {
  QString value = widget->property(kProperty).toString();
  for (const auto& [level, name] : kNames) {
    if (value == name) return level;
  }
  return Importance::kMedium;
}

QString ImportanceStyleSheet() {
  // The state colours read well on the light and the dark palette alike.
  return QStringLiteral(
      "QPushButton[importance=\"high\"], QToolButton[importance=\"high\"] {"
      " background-color: palette(highlight); color: palette(highlighted-text);"
      " border: 1px solid palette(highlight); border-radius: 3px; padding: 4px 10px; }"
      "QPushButton[importance=\"success\"], QToolButton[importance=\"success\"] {"
      " background-color: #2e7d32; color: white;"
      " border: 1px solid #2e7d32; border-radius: 3px; padding: 4px 10px; }"
      "QPushButton[importance=\"warning\"], QToolButton[importance=\"warning\"] {"
      " background-color: #ef8f00; color: black;"
      " border: 1px solid #ef8f00; border-radius: 3px; padding: 4px 10px; }"
      "QPushButton[importance=\"danger\"], QToolButton[importance=\"danger\"] {"
      " background-color: #c62828; color: white;"
      " border: 1px solid #c62828; border-radius: 3px; padding: 4px 10px; }"
      "QPushButton[importance=\"high\"]:disabled, QToolButton[importance=\"high\"]:disabled,"
      " QPushButton[importance=\"success\"]:disabled,"
      " QPushButton[importance=\"warning\"]:disabled,"
      " QPushButton[importance=\"danger\"]:disabled {"
      " background-color: palette(mid); border-color: palette(mid); }"
      "QPushButton[importance=\"low\"], QToolButton[importance=\"low\"] {"
      " border: none; background: transparent; color: palette(mid); padding: 4px; }"
      "QLabel[importance=\"high\"] { color: palette(highlight); }"
      "QLabel[importance=\"success\"] { color: #43a047; }"
      "QLabel[importance=\"warning\"] { color: #ef8f00; }"
      "QLabel[importance=\"danger\"] { color: #e53935; }");
}

}  // namespace tarnwick::widgets
