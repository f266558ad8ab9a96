#include "widgets/focus_ring.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QTabBar>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "widgets/theme.h"

namespace tarnwick::widgets {
namespace {

constexpr char kInstalledProperty[] = "tarnwickFocusRing";

int Scaled(int pixels) { return std::max(1, static_cast<int>(std::lround(pixels * ThemeScale()))); }

// A sibling of the focused widget, stacked over it, that paints the ring
// alone and lets every click through.
class FocusRing final : public QWidget {
 public:
  FocusRing() {
    setObjectName(QStringLiteral("focus-ring"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
  }

  void Follow(QWidget* target) {
    if (target_ != nullptr) {
      target_->removeEventFilter(this);
      disconnect(tab_changed_);
    }
    // The inner entry of a select or a spin box: the ring goes round the
    // whole control.
    if (target != nullptr && target->parentWidget() != nullptr &&
        (qobject_cast<QComboBox*>(target->parentWidget()) != nullptr ||
         qobject_cast<QAbstractSpinBox*>(target->parentWidget()) != nullptr)) {
      target = target->parentWidget();
    }
    if (target == nullptr || target->isWindow() || target->parentWidget() == nullptr) {
      target_ = nullptr;
      hide();
      return;
    }
    target_ = target;
    target->installEventFilter(this);
    if (auto* bar = qobject_cast<QTabBar*>(target)) {
      tab_changed_ = connect(bar, &QTabBar::currentChanged, this, [this] { Place(); });
    }
    if (parentWidget() != target->parentWidget()) setParent(target->parentWidget());
    Place();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == target_) {
      switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::StyleChange:
          Place();
          break;
        case QEvent::ParentChange:
          Follow(target_);
          break;
        default:
          break;
      }
    }
    return QWidget::eventFilter(watched, event);
  }

  void paintEvent(QPaintEvent* /*event*/) override {
    const int width = Scaled(kFocusRingWidth);
    const QColor colour = palette().color(QPalette::Active, QPalette::Highlight);
    QPainter painter(this);
    const QRect r = rect();
    painter.fillRect(QRect(r.left(), r.top(), r.width(), width), colour);
    painter.fillRect(QRect(r.left(), r.bottom() - width + 1, r.width(), width), colour);
    painter.fillRect(QRect(r.left(), r.top(), width, r.height()), colour);
    painter.fillRect(QRect(r.right() - width + 1, r.top(), width, r.height()), colour);
  }

 private:
  void Place() {
    if (target_ == nullptr || !target_->isVisible() || parentWidget() == nullptr) {
      hide();
      return;
    }
    QRect area(target_->pos(), target_->size());
    if (auto* bar = qobject_cast<QTabBar*>(target_.data());
        bar != nullptr && bar->currentIndex() >= 0) {
      area = bar->tabRect(bar->currentIndex()).translated(target_->pos());
    }
    // Outside the widget where its parent has room, else along the inside
    // of the parent's edge.
    const int out = Scaled(kFocusRingGap) + Scaled(kFocusRingWidth);
    const QRect ring = area.adjusted(-out, -out, out, out) & parentWidget()->rect();
    if (ring.width() <= 2 * out || ring.height() <= 2 * Scaled(kFocusRingWidth)) {
      hide();
      return;
    }
    setGeometry(ring);
    raise();
    show();
    update();
  }

  QPointer<QWidget> target_;
  QMetaObject::Connection tab_changed_;
};

QPointer<FocusRing>& TheRing() {
  static QPointer<FocusRing> ring;
  return ring;
}

}  // namespace

void InstallFocusRing() {
  if (qApp == nullptr || qApp->property(kInstalledProperty).toBool()) return;
  qApp->setProperty(kInstalledProperty, true);
  QObject::connect(qApp, &QApplication::focusChanged, qApp, [](QWidget* /*old*/, QWidget* now) {
    // The ring dies with the parent it was placed in; a new one follows.
    QPointer<FocusRing>& ring = TheRing();
    if (ring == nullptr) ring = new FocusRing();
    ring->Follow(now);
  });
  if (QWidget* focused = QApplication::focusWidget()) {
    TheRing() = new FocusRing();
    TheRing()->Follow(focused);
  }
}

QWidget* ShownFocusRing() {
  FocusRing* ring = TheRing();
  return ring != nullptr && ring->isVisible() ? ring : nullptr;
}

}  // namespace tarnwick::widgets
