#include "widgets/theme.h"

#include <QApplication>
#include <QFont>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleHints>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "widgets/importance.h"

namespace tarnwick::widgets {
namespace {

// Fusion with every icon size multiplied by the scale.
class ScaledStyle final : public QProxyStyle {
 public:
  explicit ScaledStyle(double scale)
      : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), scale_(scale) {}

  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    const int value = QProxyStyle::pixelMetric(metric, option, widget);
    switch (metric) {
      case PM_SmallIconSize:
      case PM_ButtonIconSize:
      case PM_ToolBarIconSize:
      case PM_LargeIconSize:
      case PM_ListViewIconSize:
      case PM_IconViewIconSize:
      case PM_TabBarIconSize:
      case PM_MessageBoxIconSize:
        return static_cast<int>(std::lround(value * scale_));
      default:
        return value;
    }
  }

 private:
  double scale_;
};

struct Saved {
  // The application's font and palette before the first theme, taken as
  // the unscaled font and as the system's palette.
  std::optional<QFont> base_font;
  std::optional<QPalette> system_palette;
  ThemeState state;
};

Saved& TheSaved() {
  static Saved saved;
  return saved;
}

double ClampScale(double scale) {
  if (!std::isfinite(scale)) return 1.0;
  return std::clamp(scale, kMinScale, kMaxScale);
}

bool IsDark(const QColor& color) { return color.lightnessF() < 0.5; }

}  // namespace

QPalette LightPalette() {
  std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
  QPalette palette = fusion->standardPalette();
  palette.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
  return palette;
}

QPalette DarkPalette() {
  const QColor window(0x30, 0x30, 0x30);
  const QColor base(0x24, 0x24, 0x24);
  const QColor text(0xe6, 0xe6, 0xe6);
  const QColor disabled_text(0x80, 0x80, 0x80);
  const QColor highlight(0x2f, 0x7f, 0xd6);
  QPalette p;
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, QColor(0x2c, 0x2c, 0x2c));
  p.setColor(QPalette::ToolTipBase, window);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, QColor(0x8c, 0x8c, 0x8c));
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, QColor(0xff, 0x6b, 0x6b));
  p.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4a));
  p.setColor(QPalette::Midlight, QColor(0x40, 0x40, 0x40));
  p.setColor(QPalette::Mid, QColor(0x6a, 0x6a, 0x6a));
  p.setColor(QPalette::Dark, QColor(0x1e, 0x1e, 0x1e));
  p.setColor(QPalette::Shadow, QColor(0x10, 0x10, 0x10));
  p.setColor(QPalette::Highlight, highlight);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, QColor(0x6c, 0xb0, 0xff));
  p.setColor(QPalette::LinkVisited, QColor(0xb0, 0x8c, 0xff));
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, disabled_text);
  }
  p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x50, 0x50, 0x50));
  p.setColor(QPalette::Disabled, QPalette::HighlightedText, disabled_text);
  return p;
}

QString ApplicationStyleSheet() { return ImportanceStyleSheet(); }

ThemeVariant SystemVariant() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
  switch (QGuiApplication::styleHints()->colorScheme()) {
    case Qt::ColorScheme::Dark:
      return ThemeVariant::kDark;
    case Qt::ColorScheme::Light:
      return ThemeVariant::kLight;
    default:
      break;
  }
#endif
  Saved& saved = TheSaved();
  const QPalette system = saved.system_palette ? *saved.system_palette : QApplication::palette();
  return IsDark(system.color(QPalette::Window)) ? ThemeVariant::kDark : ThemeVariant::kLight;
}

void ApplyTheme(std::string_view name, double scale) {
  Saved& saved = TheSaved();
  if (!saved.base_font) saved.base_font = QApplication::font();
  if (!saved.system_palette) saved.system_palette = QApplication::palette();

  ThemeState state;
  if (name == "dark" || name == "light") {
    state.variant = name == "dark" ? ThemeVariant::kDark : ThemeVariant::kLight;
    state.scale = ClampScale(scale);
    state.fixed = true;
  } else {
    state.variant = SystemVariant();
    state.scale = 1.0;
  }
  saved.state = state;

  QApplication::setStyle(new ScaledStyle(state.scale));
  QApplication::setPalette(state.variant == ThemeVariant::kDark ? DarkPalette() : LightPalette());
  QFont font = *saved.base_font;
  if (font.pointSizeF() > 0) {
    font.setPointSizeF(font.pointSizeF() * state.scale);
  } else if (font.pixelSize() > 0) {
    font.setPixelSize(static_cast<int>(std::lround(font.pixelSize() * state.scale)));
  }
  QApplication::setFont(font);
  qApp->setStyleSheet(ApplicationStyleSheet());
}

ThemeState CurrentTheme() { return TheSaved().state; }

double ThemeScale() { return TheSaved().state.scale; }

}  // namespace tarnwick::widgets
