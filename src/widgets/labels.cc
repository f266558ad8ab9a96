#include "widgets/labels.h"

#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "widgets/i18n.h"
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

void LabelField(QLabel* label, QWidget* field) {
  const QString name = SpokenText(label->text());
  if (field->focusPolicy() != Qt::NoFocus) {
    label->setBuddy(field);
    field->setAccessibleName(name);
    // A select that takes typed text: screen readers meet its text field as
    // a field of its own.
    if (auto* select = qobject_cast<QComboBox*>(field); select != nullptr && select->lineEdit()) {
      select->lineEdit()->setAccessibleName(name);
    }
    return;
  }
  // A group (an entry with its buttons, a row of radio buttons): the label
  // names the group and its entries; buttons keep their own texts. A text
  // to read keeps its text as its name.
  QWidget* first = nullptr;
  for (QWidget* child : field->findChildren<QWidget*>()) {
    if (child->focusPolicy() == Qt::NoFocus) continue;
    if (first == nullptr) first = child;
    if (qobject_cast<QAbstractButton*>(child) == nullptr && child->accessibleName().isEmpty() &&
        child->focusProxy() == nullptr) {
      child->setAccessibleName(name);
    }
  }
  if (first == nullptr) return;
  label->setBuddy(first);
  field->setAccessibleName(name);
}

QString ShortcutText(QKeyCombination keys) {
  const Qt::KeyboardModifiers others = keys.keyboardModifiers() & ~Qt::ControlModifier;
  const QString rest =
      QKeySequence(QKeyCombination(others, keys.key())).toString(QKeySequence::NativeText);
  if (!keys.keyboardModifiers().testFlag(Qt::ControlModifier)) return rest;
  return Tr("shortcut.control", "Ctrl") + u'+' + rest;
}

void ShowShortcut(QAbstractButton* button, QKeyCombination keys) {
  const QString text = ShortcutText(keys);
  if (button->accessibleDescription() == text) return;
  button->setAccessibleDescription(text);
  if (button->text().contains(QChar(0x0332))) return;
  const QString tip = button->toolTip();
  button->setToolTip(tip.isEmpty() ? text : tip + QStringLiteral(" (") + text + u')');
}

void NameIconButton(QAbstractButton* button, const QString& name) {
  button->setAccessibleName(name);
  button->setToolTip(name);
}

QString SpokenText(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == QChar(0x0332)) continue;
    if (c == u'&') {
      // "&&" is one ampersand; a single one marks the next letter.
      if (i + 1 < text.size() && text[i + 1] == u'&') {
        out += u'&';
        ++i;
      }
      continue;
    }
    out += c;
  }
  return out;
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
  if (text.contains(QChar(0x0332))) setAccessibleName(SpokenText(text));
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

Tappable::Tappable(Action action, QWidget* parent)
    : QAbstractButton(parent), action_(std::move(action)) {
  connect(this, &QAbstractButton::clicked, this, [this] { Tap(); });
  // The subclasses' constructors set what they show and the reach.
  setFocusPolicy(Qt::NoFocus);
  if (action_) setCursor(Qt::PointingHandCursor);
}

void Tappable::SetOnTapped(Action action) {
  action_ = std::move(action);
  if (action_) {
    setCursor(Qt::PointingHandCursor);
  } else {
    unsetCursor();
  }
  UpdateReach();
}

void Tappable::Tap() {
  Action run = action_;
  if (run) run();
}

void Tappable::UpdateReach() {
  // A tool button's policy: Tab reaches it, a click leaves the focus where
  // it was.
  setFocusPolicy(action_ && Shows() ? Qt::TabFocus : Qt::NoFocus);
}

void Tappable::keyPressEvent(QKeyEvent* event) {
  // Space is the button's own (pressed on the key press, clicked on the
  // release); Return and Enter click at once, and end here so that they do
  // not also press a dialog's default button.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    event->accept();
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

// ---- TapLabel ----

TapLabel::TapLabel(const QString& text, Action action, QWidget* parent)
    : Tappable(std::move(action), parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  setText(text);
}

TapLabel::TapLabel(const QString& text, Action action, Qt::Alignment alignment,
                   const TextStyle& style, QWidget* parent)
    : TapLabel(text, std::move(action), parent) {
  setAlignment(alignment);
  ApplyTextStyle(this, style);
}

void TapLabel::setText(const QString& text) {
  QAbstractButton::setText(text);
  // The text is the user's (a context such as "R&D"): no mnemonic, and
  // spoken as it is shown.
  setShortcut(QKeySequence());
  setAccessibleName(text);
  UpdateReach();
  updateGeometry();
  update();
}

void TapLabel::setAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  update();
}

QSize TapLabel::sizeHint() const {
  // What a label with the same plain text asks for.
  const QFontMetrics metrics = fontMetrics();
  QSize size =
      text().isEmpty()
          ? QSize(0, metrics.height())
          : metrics.boundingRect(QRect(0, 0, 2000, 2000), Qt::TextExpandTabs, text()).size();
  const QMargins margins = contentsMargins();
  return size.grownBy(margins);
}

void TapLabel::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  style()->drawItemText(
      &painter, contentsRect(),
      int(QStyle::visualAlignment(layoutDirection(), alignment_) | Qt::TextExpandTabs), palette(),
      isEnabled(), text(), QPalette::WindowText);
}

// ---- TapIcon ----

TapIcon::TapIcon(const QIcon& icon, Action action, QWidget* parent)
    : Tappable(std::move(action), parent) {
  SetIcon(icon);
}

void TapIcon::SetIcon(const QIcon& icon) {
  icon_ = icon;
  // Drawn here; the button's own icon tells screen readers and tests that
  // it shows an icon.
  QAbstractButton::setIcon(icon);
  UpdateReach();
  Redraw();
}

void TapIcon::SetName(const QString& name) { NameIconButton(this, name); }

QSize TapIcon::sizeHint() const {
  const int extent = style()->pixelMetric(QStyle::PM_ButtonIconSize, nullptr, this);
  return QSize(extent, extent);
}

void TapIcon::Redraw() {
  const int extent = style()->pixelMetric(QStyle::PM_ButtonIconSize, nullptr, this);
  setFixedSize(extent, extent);
  if (icon_.isNull()) {
    pixmap_ = QPixmap();
  } else {
    const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
    pixmap_ = icon_.pixmap(QSize(extent, extent), devicePixelRatioF(), mode);
  }
  update();
}

void TapIcon::changeEvent(QEvent* event) {
  Tappable::changeEvent(event);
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

void TapIcon::paintEvent(QPaintEvent* /*event*/) {
  if (pixmap_.isNull()) return;
  QPainter painter(this);
  style()->drawItemPixmap(&painter, rect(), Qt::AlignCenter, pixmap_);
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
