#include "widgets/theme.h"

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleHints>
#include <QStyleOption>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "widgets/contrast.h"
#include "widgets/importance.h"

namespace tarnwick::widgets {
namespace {

bool IsDark(const QColor& color) { return color.lightnessF() < 0.5; }

// The indicator of a radio button or a check box. Fusion draws its box in
// the base colour with an outline darker than the window, which next to a
// dark window is next to nothing (and next to a light page under 3:1), and
// the check as a small grey dot or mark. Here the outline stands 3:1
// against the window and the box, and a checked indicator is filled with
// the highlight and marked in the highlighted text colour, 3:1 against an
// unchecked one.
void PaintIndicator(QStyle::PrimitiveElement element, const QStyleOption& option, QPainter& painter,
                    double scale) {
  const QPalette& palette = option.palette;
  const bool enabled = option.state.testFlag(QStyle::State_Enabled);
  const bool on = option.state.testFlag(QStyle::State_On);
  const bool partly = option.state.testFlag(QStyle::State_NoChange);
  const QPalette::ColorGroup group = enabled ? QPalette::Normal : QPalette::Disabled;
  const QColor window = palette.color(group, QPalette::Window);
  const QColor base = palette.color(group, QPalette::Base);
  QColor outline = palette.color(group, QPalette::Mid);
  // 5.5:1 against the window: a page of tabs is a little lighter (or
  // darker) than the window, and the outline stands 3:1 against that too.
  outline = WithContrast(WithContrast(outline, window, 5.5), base, 3.0);
  if (option.state.testFlag(QStyle::State_MouseOver) && enabled) outline = outline.lighter(115);
  const QColor fill = (on || partly) && enabled ? palette.color(group, QPalette::Highlight) : base;
  const QColor mark = enabled ? palette.color(group, QPalette::HighlightedText)
                              : palette.color(group, QPalette::Text);
  const qreal line = std::max(1.0, 1.5 * scale);
  const QRectF box = QRectF(option.rect).adjusted(line / 2, line / 2, -line / 2, -line / 2);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(outline, line));
  painter.setBrush(fill);
  if (element == QStyle::PE_IndicatorRadioButton) {
    painter.drawEllipse(box);
    if (on) {
      const qreal r = box.width() * 0.22;
      painter.setPen(Qt::NoPen);
      painter.setBrush(mark);
      painter.drawEllipse(box.center(), r, r);
    }
  } else {
    painter.drawRoundedRect(box, 2 * scale, 2 * scale);
    painter.setPen(
        QPen(mark, std::max(1.5, 2 * scale), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    const qreal w = box.width();
    const qreal h = box.height();
    if (partly) {
      painter.drawLine(QPointF(box.left() + w * 0.25, box.center().y()),
                       QPointF(box.right() - w * 0.25, box.center().y()));
    } else if (on) {
      QPainterPath check;
      check.moveTo(box.left() + w * 0.22, box.top() + h * 0.52);
      check.lineTo(box.left() + w * 0.42, box.top() + h * 0.72);
      check.lineTo(box.left() + w * 0.78, box.top() + h * 0.30);
      painter.drawPath(check);
    }
  }
  painter.restore();
}

// Fusion with every icon size multiplied by the scale, and with radio
// buttons and check boxes that stand out (PaintIndicator).
class ScaledStyle final : public QProxyStyle {
 public:
  explicit ScaledStyle(double scale)
      : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), scale_(scale) {}

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if ((element == PE_IndicatorRadioButton || element == PE_IndicatorCheckBox) &&
        option != nullptr && painter != nullptr) {
      PaintIndicator(element, *option, *painter, scale_);
      return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }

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

}  // namespace

QPalette LightPalette() {
  std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
  QPalette palette = fusion->standardPalette();
  // Placeholders read 4.5:1 on the fields, fainter than what is typed.
  palette.setColor(QPalette::PlaceholderText,
                   WithContrast(QColor(0x80, 0x80, 0x80), palette.color(QPalette::Base), 4.5));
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
  p.setColor(QPalette::PlaceholderText, WithContrast(QColor(0x8c, 0x8c, 0x8c), base, 4.5));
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

QString ApplicationStyleSheet() { return ImportanceStyleSheet(QApplication::palette()); }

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

  // A new style lays every widget out again, and a button box takes its
  // buttons out and puts them back, which hands the focus on to the next
  // button (in a message box, from its safe default to the other choice).
  // The focus stays where it was.
  QPointer<QWidget> focus = QApplication::focusWidget();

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
  if (focus && QApplication::focusWidget() != focus && focus->isVisible() && focus->isEnabled()) {
    focus->setFocus(Qt::OtherFocusReason);
  }
}

ThemeState CurrentTheme() { return TheSaved().state; }

double ThemeScale() { return TheSaved().state.scale; }

}  // namespace tarnwick::widgets
