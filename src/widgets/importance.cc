#include "widgets/importance.h"

#include <QStyle>
#include <QVariant>
#include <QWidget>
#include <array>
#include <utility>

#include "widgets/contrast.h"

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

// The text colours of labels in the state importances, before they are
// made to stand out from the palette's page (TextColour).
constexpr char kSuccessText[] = "#43a047";
constexpr char kWarningText[] = "#ef8f00";
constexpr char kDangerText[] = "#e53935";

// Text stands 4.5:1 against what it is read on: the window (labels) and
// the base of lists and trees (a row's value).
QColor TextColour(const QColor& colour, const QPalette& palette) {
  return WithContrast(WithContrast(colour, palette.color(QPalette::Window), 4.5),
                      palette.color(QPalette::Base), 4.5);
}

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
      return TextColour(palette.color(QPalette::Highlight), palette);
    case Importance::kSuccess:
      return TextColour(QColor(kSuccessText), palette);
    case Importance::kWarning:
      return TextColour(QColor(kWarningText), palette);
    case Importance::kDanger:
      return TextColour(QColor(kDangerText), palette);
    case Importance::kLow:
    case Importance::kMedium:
      break;
  }
  return palette.color(QPalette::Text);
}

QColor LowButtonColor(const QPalette& palette) {
  // The palette's quiet mid tone, as little stronger as makes it read 4.5:1
  // on the window it stands on: still fainter than the text of a medium
  // button.
  return WithContrast(palette.color(QPalette::Mid), palette.color(QPalette::Window), 4.5);
}

QColor HighButtonColor(const QPalette& palette) {
  // The palette's highlight, as much darker (or lighter) as makes the
  // button's text read 4.5:1 on it.
  return WithContrast(palette.color(QPalette::Highlight), palette.color(QPalette::HighlightedText),
                      4.5);
}

QString ImportanceStyleSheet(const QPalette& palette) {
  // A button's fill reads well on the light and the dark palette alike; a
  // label's text is made to stand out from the palette's page.
  const QString rules = QStringLiteral(
      "QPushButton[importance=\"high\"], QToolButton[importance=\"high\"] {"
      " background-color: %6; color: palette(highlighted-text);"
      " border: 1px solid %6; border-radius: 3px; padding: 4px 10px; }"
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
      " border: none; background: transparent; color: %5; padding: 4px; }"
      "QLabel[importance=\"high\"] { color: %1; }"
      "QLabel[importance=\"success\"] { color: %2; }"
      "QLabel[importance=\"warning\"] { color: %3; }"
      "QLabel[importance=\"danger\"] { color: %4; }");
  return rules.arg(LabelColor(Importance::kHigh, palette).name(),
                   LabelColor(Importance::kSuccess, palette).name(),
                   LabelColor(Importance::kWarning, palette).name(),
                   LabelColor(Importance::kDanger, palette).name(), LowButtonColor(palette).name(),
                   HighButtonColor(palette).name());
}

}  // namespace tarnwick::widgets
