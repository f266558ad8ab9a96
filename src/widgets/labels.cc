#include "widgets/labels.h"

#include <QEvent>
#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "widgets/theme.h"

namespace tarnwick::widgets {

void ApplyTextStyle(QWidget* widget, const TextStyle& style) {
  // A font with only the flags set: its other attributes are unresolved, so
  // the widget keeps inheriting them (the scaled size in particular).
  QFont font;
  if (style.bold) font.setBold(true);
  if (style.italic) font.setItalic(true);
  if (style.underline) font.setUnderline(true);
  if (style.monospace) {
    font.setFamilies(QFontDatabase::systemFont(QFontDatabase::FixedFont).families());
    font.setStyleHint(QFont::Monospace);
  }
  widget->setFont(font);
}

void AlignMinWidthOf(const std::vector<MinWidthSettable*>& items) {
  int widest = 0;
  for (const MinWidthSettable* item : items) widest = std::max(widest, item->MinSize().width());
  if (items.empty()) return;
  for (MinWidthSettable* item : items) item->SetMinWidth(static_cast<float>(widest));
}

void AlignMinWidthOf(std::initializer_list<MinWidthSettable*> items) {
  AlignMinWidthOf(std::vector<MinWidthSettable*>(items));
}

void ForcedWidth::Set(float width) {
  unscaled_ = width > 0 ? static_cast<double>(width) / ThemeScale() : 0;
}

int ForcedWidth::Get() const {
  return unscaled_ > 0 ? static_cast<int>(std::lround(unscaled_ * ThemeScale())) : 0;
}

QSize ForcedWidth::Apply(QSize hint) const {
  if (const int width = Get(); width > 0) hint.setWidth(width);
  return hint;
}

// ---- CustomLabel ----

CustomLabel::CustomLabel(const QString& text, QWidget* parent) : WidthForced<QLabel>(text, parent) {
  setTextFormat(Qt::PlainText);
}

CustomLabel::CustomLabel(const QString& text, Qt::Alignment alignment, const TextStyle& style,
                         QWidget* parent)
    : CustomLabel(text, parent) {
  setAlignment(alignment);
  ApplyTextStyle(this, style);
}

void CustomLabel::SetInt(int n) { setText(QString::number(n)); }

// ---- CustomButton ----

CustomButton::CustomButton(const QString& text, Action action, QWidget* parent)
    : WidthForced<QPushButton>(text, parent), action_(std::move(action)) {
  connect(this, &QPushButton::clicked, this, [this] {
    Action run = action_;
    if (run) run();
  });
}

// ---- CustomText ----

CustomText::CustomText(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignCenter);
  SetTextSize(kTextSize);
}

void CustomText::SetTextSize(int pixels) {
  QFont font = this->font();
  font.setPixelSize(pixels);
  setFont(font);
}

// ---- Tappable ----

Tappable::Tappable(Action action, QWidget* parent) : QLabel(parent) {
  SetOnTapped(std::move(action));
}

void Tappable::SetOnTapped(Action action) {
  action_ = std::move(action);
  if (action_) {
    setCursor(Qt::PointingHandCursor);
  } else {
    unsetCursor();
  }
}

void Tappable::Tap() {
  Action run = action_;
  if (run) run();
}

void Tappable::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  pressed_ = true;
  event->accept();
}

void Tappable::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  const bool tapped = pressed_ && rect().contains(event->position().toPoint());
  pressed_ = false;
  event->accept();
  if (tapped) Tap();
}

// ---- TapLabel ----

TapLabel::TapLabel(const QString& text, Action action, QWidget* parent)
    : Tappable(std::move(action), parent) {
  setTextFormat(Qt::PlainText);
  setText(text);
}

TapLabel::TapLabel(const QString& text, Action action, Qt::Alignment alignment,
                   const TextStyle& style, QWidget* parent)
    : TapLabel(text, std::move(action), parent) {
  setAlignment(alignment);
  ApplyTextStyle(this, style);
}

// ---- TapIcon ----

TapIcon::TapIcon(const QIcon& icon, Action action, QWidget* parent)
    : Tappable(std::move(action), parent) {
  setAlignment(Qt::AlignCenter);
  SetIcon(icon);
}

void TapIcon::SetIcon(const QIcon& icon) {
  icon_ = icon;
  Redraw();
}

void TapIcon::Redraw() {
  const int extent = style()->pixelMetric(QStyle::PM_ButtonIconSize, nullptr, this);
  setFixedSize(extent, extent);
  if (icon_.isNull()) {
    setPixmap(QPixmap());
    return;
  }
  const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
  setPixmap(icon_.pixmap(QSize(extent, extent), devicePixelRatioF(), mode));
}

void TapIcon::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::EnabledChange:
      Redraw();
      break;
    default:
      break;
  }
}

// ---- ElidingLabel ----

ElidingLabel::ElidingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ElidingLabel::minimumSizeHint() const {
  const QFontMetrics metrics(font());
  return QSize(metrics.horizontalAdvance(QStringLiteral("…")), metrics.height());
}

QString ElidingLabel::ShownText() const {
  return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void ElidingLabel::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  const QRect area = contentsRect();
  style()->drawItemText(&painter, area, int(alignment() | Qt::TextSingleLine), palette(),
                        isEnabled(), ShownText(), foregroundRole());
}

}  // namespace tarnwick::widgets
