#include "widgets/focus_ring.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QTabBar>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <vector>

#include "widgets/theme.h"

namespace tarnwick::widgets {
namespace {

constexpr char kInstalledProperty[] = "tarnwickFocusRing";

int Scaled(int pixels) { return std::max(1, static_cast<int>(std::lround(pixels * ThemeScale()))); }

// Fills the band of `width` pixels along the inside of `r`'s edge.
void FillEdge(QPainter& painter, const QRect& r, int width, const QColor& colour) {
  painter.fillRect(QRect(r.left(), r.top(), r.width(), width), colour);
  painter.fillRect(QRect(r.left(), r.bottom() - width + 1, r.width(), width), colour);
  painter.fillRect(QRect(r.left(), r.top(), width, r.height()), colour);
  painter.fillRect(QRect(r.right() - width + 1, r.top(), width, r.height()), colour);
}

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
    Unwatch();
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
    QWidget* host = HostFor(target);
    // The target and the parents between it and the host move it there.
    for (QWidget* w = target; w != host; w = w->parentWidget()) {
      w->installEventFilter(this);
      watched_.emplace_back(w);
    }
    if (auto* bar = qobject_cast<QTabBar*>(target)) {
      tab_changed_ = connect(bar, &QTabBar::currentChanged, this, [this] { Place(); });
    }
    if (parentWidget() != host) setParent(host);
    Place();
  }

  const QWidget* target() const { return target_; }
  // What the ring goes round, in the coordinates of the ring's parent.
  QRect Area() const { return AreaIn(parentWidget()); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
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
      case QEvent::Paint:
        // A tab bar's current tab may change with its signals blocked (the
        // window switches pages itself): the ring moves to it once the bar
        // has painted the change.
        if (watched == target_ && qobject_cast<QTabBar*>(target_.data()) != nullptr &&
            isVisible() && parentWidget() != nullptr && RingIn(parentWidget()) != geometry() &&
            !place_posted_) {
          place_posted_ = true;
          QMetaObject::invokeMethod(
              this,
              [this] {
                place_posted_ = false;
                Place();
              },
              Qt::QueuedConnection);
        }
        break;
      default:
        break;
    }
    return QWidget::eventFilter(watched, event);
  }

  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    PaintFocusRing(painter, rect(), palette());
  }

 private:
  // What the ring goes round, in the coordinates of `host` (an ancestor of
  // the target): the target, or a tab bar's current tab.
  QRect AreaIn(const QWidget* host) const {
    QRect area(QPoint(0, 0), target_->size());
    if (auto* bar = qobject_cast<QTabBar*>(target_.data());
        bar != nullptr && bar->currentIndex() >= 0) {
      area = bar->tabRect(bar->currentIndex());
    }
    return area.translated(target_->mapTo(host, QPoint(0, 0)));
  }

  // Where the ring stands in `host`, cut to the host's edges.
  QRect RingIn(const QWidget* host) const { return FocusRingAround(AreaIn(host)) & host->rect(); }

  // The widget the ring is drawn in: the target's parent, or the nearest
  // ancestor with room for the whole ring (a row of buttons in a widget of
  // their height), but not past a stack or a page of one, a scroll area's
  // viewport or a window, which bound what the ring may cover.
  QWidget* HostFor(QWidget* target) {
    target_ = target;
    QWidget* host = target->parentWidget();
    while (!host->rect().contains(FocusRingAround(AreaIn(host))) && !IsBoundary(host)) {
      host = host->parentWidget();
    }
    return host;
  }

  static bool IsBoundary(const QWidget* w) {
    const QWidget* parent = w->parentWidget();
    if (w->isWindow() || parent == nullptr || qobject_cast<const QStackedWidget*>(w) ||
        qobject_cast<const QStackedWidget*>(parent)) {
      return true;
    }
    const auto* scroll = qobject_cast<const QAbstractScrollArea*>(parent);
    return scroll != nullptr && scroll->viewport() == w;
  }

  void Unwatch() {
    for (const QPointer<QWidget>& w : watched_) {
      if (w != nullptr) w->removeEventFilter(this);
    }
    watched_.clear();
    disconnect(tab_changed_);
  }

  void Place() {
    if (target_ == nullptr || !target_->isVisible() || parentWidget() == nullptr ||
        !parentWidget()->isAncestorOf(target_)) {
      hide();
      return;
    }
    // Outside the widget where the host has room, else along the inside of
    // the host's edge.
    const int out = FocusRingReach();
    const QRect ring = RingIn(parentWidget());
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
  std::vector<QPointer<QWidget>> watched_;
  QMetaObject::Connection tab_changed_;
  bool place_posted_ = false;
};

QPointer<FocusRing>& TheRing() {
  static QPointer<FocusRing> ring;
  return ring;
}

}  // namespace

void InstallFocusRing() {
  if (qApp == nullptr || qApp->property(kInstalledProperty).toBool()) return;
  qApp->setProperty(kInstalledProperty, true);
  QObject::connect(qApp, &QApplication::focusChanged, qApp, [](QWidget* /*old*/, QWidget* /*now*/) {
    // The ring dies with the parent it was placed in; a new one follows.
    QPointer<FocusRing>& ring = TheRing();
    if (ring == nullptr) ring = new FocusRing();
    // The widget that has the focus now: a handler of the same change may
    // have moved it on already.
    ring->Follow(QApplication::focusWidget());
  });
  if (QWidget* focused = QApplication::focusWidget()) {
    TheRing() = new FocusRing();
    TheRing()->Follow(focused);
  }
}

int FocusRingReach() { return Scaled(kFocusRingGap) + Scaled(kFocusRingWidth); }

QRect FocusRingAround(const QRect& control) {
  const int out = FocusRingReach();
  return control.adjusted(-out, -out, out, out);
}

void PaintFocusRing(QPainter& painter, const QRect& outer, const QPalette& palette) {
  const int line = Scaled(kFocusRingWidth);
  const QColor colour = palette.color(QPalette::Active, QPalette::WindowText);
  FillEdge(painter, outer, line, colour);
  FillEdge(painter, outer.adjusted(line, line, -line, -line), Scaled(kFocusRingGap),
           colour.lightnessF() < 0.5 ? QColor(Qt::white) : QColor(Qt::black));
}

QMargins FocusRingInside(const QWidget* widget) {
  const FocusRing* ring = TheRing();
  if (ring == nullptr || !ring->isVisible() || widget == nullptr || ring->target() != widget) {
    return {};
  }
  const QRect area = ring->Area();
  const QRect band = ring->geometry();
  const int out = FocusRingReach();
  return {std::max(0, band.left() + out - area.left()), std::max(0, band.top() + out - area.top()),
          std::max(0, area.right() - (band.right() - out)),
          std::max(0, area.bottom() - (band.bottom() - out))};
}

QWidget* ShownFocusRing() {
  FocusRing* ring = TheRing();
  return ring != nullptr && ring->isVisible() ? ring : nullptr;
}

}  // namespace tarnwick::widgets
