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

// The text colours of labels in the state importances; they read well on
// the light and the dark palette alike.
constexpr char kSuccessText[] = "#43a047";
constexpr char kWarningText[] = "#ef8f00";
constexpr char kDangerText[] = "#e53935";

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

QColor LabelColor(Importance importance, const QPalette& palette) {
  switch (importance) {
    case Importance::kHigh:
      return palette.color(QPalette::Highlight);
    case Importance::kSuccess:
      return QColor(kSuccessText);
    case Importance::kWarning:
      return QColor(kWarningText);
    case Importance::kDanger:
      return QColor(kDangerText);
    case Importance::kLow:
    case Importance::kMedium:
      break;
  }
  return palette.color(QPalette::Text);
}

QString ImportanceStyleSheet() {
  // The state colours read well on the light and the dark palette alike.
  const QString rules = QStringLiteral(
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
      "QLabel[importance=\"success\"] { color: %1; }"
      "QLabel[importance=\"warning\"] { color: %2; }"
      "QLabel[importance=\"danger\"] { color: %3; }");
  return rules.arg(QLatin1StringView(kSuccessText), QLatin1StringView(kWarningText),
                   QLatin1StringView(kDangerText));
}

}  // namespace tarnwick::widgets
