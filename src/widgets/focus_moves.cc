#include "widgets/focus_moves.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

#include "widgets/accessible.h"

namespace tarnwick::widgets {
namespace {

// Whether the keyboard focus can be put on `w` in `window` now: a shown,
// enabled widget of the window.
bool CanTakeFocus(const QWidget* w, const QWidget* window) {
  return w != nullptr && w->window() == window && w->isVisible() && w->isEnabled();
}

// The window that holds its focus moves (HoldFocusMoves), and the control
// last asked for meanwhile.
QPointer<QWidget>& HeldWindow() {
  static QPointer<QWidget> window;
  return window;
}
QPointer<QWidget>& KeptFocus() {
  static QPointer<QWidget> kept;
  return kept;
}

// Whether a move to `w` is kept for the end of a hold rather than made;
// keeps it then.
bool KeptForTheHold(QWidget* w) {
  const QWidget* held = HeldWindow();
  if (held == nullptr || w->window() != held) return false;
  KeptFocus() = w;
  return true;
}

}  // namespace

bool KeepsItsKeys(const QWidget* w) {
  if (qobject_cast<const QLineEdit*>(w) != nullptr ||
      qobject_cast<const QComboBox*>(w) != nullptr ||
      qobject_cast<const QAbstractSpinBox*>(w) != nullptr ||
      qobject_cast<const QCheckBox*>(w) != nullptr ||
      qobject_cast<const QRadioButton*>(w) != nullptr) {
    return true;
  }
  if (const auto* text = qobject_cast<const QPlainTextEdit*>(w)) return !text->isReadOnly();
  if (const auto* text = qobject_cast<const QTextEdit*>(w)) return !text->isReadOnly();
  return false;
}

bool HasFocusIn(const QWidget* area) {
  const QWidget* focused = QApplication::focusWidget();
  return area != nullptr && focused != nullptr && (focused == area || area->isAncestorOf(focused));
}

QWidget* RestingStopIn(QWidget* area) {
  if (area == nullptr) return nullptr;
  QWidget* window = area->window();
  // The Tab stops of the window in Tab order, each marked as in the area.
  std::vector<std::pair<QWidget*, bool>> stops;
  QWidget* w = window->nextInFocusChain();
  for (int guard = 0; w != window && guard < 100000; w = w->nextInFocusChain(), ++guard) {
    if (CanTakeFocus(w, window) && (w->focusPolicy() & Qt::TabFocus) != 0 &&
        w->focusProxy() == nullptr) {
      stops.emplace_back(w, w == area || area->isAncestorOf(w));
    }
  }
  const size_t n = stops.size();
  std::optional<size_t> entry;
  for (size_t i = 0; i < n && !entry; ++i) {
    if (stops[i].second && !stops[(i + n - 1) % n].second) entry = i;
  }
  // An area that holds every stop is entered at its first.
  for (size_t i = 0; i < n && !entry; ++i) {
    if (stops[i].second) entry = i;
  }
  if (!entry) return nullptr;
  QWidget* first = nullptr;
  for (size_t k = 0; k < n; ++k) {
    const auto& [stop, inside] = stops[(*entry + k) % n];
    if (!inside) continue;
    if (KeepsItsKeys(stop)) break;
    if (qobject_cast<QAbstractItemView*>(stop) != nullptr) return stop;
    if (first == nullptr) first = stop;
  }
  return first;
}

QWidget* FirstShownStop(QWidget* window) {
  if (window == nullptr) return nullptr;
  QWidget* w = window->nextInFocusChain();
  for (int guard = 0; w != window && guard < 100000; w = w->nextInFocusChain(), ++guard) {
    if (CanTakeFocus(w, window) && (w->focusPolicy() & Qt::TabFocus) != 0 &&
        w->focusProxy() == nullptr) {
      return w;
    }
  }
  return nullptr;
}

bool FocusTabOf(QWidget* page) {
  for (QWidget* w = page; w != nullptr; w = w->parentWidget()) {
    auto* tabs = qobject_cast<QTabWidget*>(w);
    if (tabs == nullptr) continue;
    QTabBar* bar = tabs->tabBar();
    if (!bar->isVisible() || !bar->isEnabled()) return false;
    if (KeptForTheHold(bar)) return true;
    bar->setFocus(Qt::OtherFocusReason);
    return true;
  }
  return false;
}

void ShowInPlaceOf(QWidget* shown, const std::vector<QWidget*>& hidden, QWidget* focus_to) {
  if (shown != nullptr) shown->show();
  const auto focus_hides = [&] {
    for (QWidget* w : hidden) {
      if (w != nullptr && w != shown && !w->isHidden() && HasFocusIn(w)) return true;
    }
    return false;
  };
  if (focus_hides()) {
    if (focus_to == nullptr) focus_to = RestingStopIn(shown);
    if (focus_to != nullptr && focus_to->isVisible()) {
      focus_to->setFocus(Qt::OtherFocusReason);
    } else {
      FocusTabOf(shown);
    }
  }
  for (QWidget* w : hidden) {
    if (w != nullptr && w != shown) w->hide();
  }
  // A tab whose page now shows a text alone, with the focus on the tab,
  // says it.
  TellLoneTextOf(shown);
}

void FocusIfShown(QWidget* w) {
  if (w == nullptr || !w->isVisible() || KeptForTheHold(w)) return;
  w->setFocus(Qt::OtherFocusReason);
}

void HoldFocusMoves(QWidget* window) {
  HeldWindow() = window;
  KeptFocus() = nullptr;
}

QWidget* EndFocusHold(QWidget* window) {
  if (HeldWindow() != window) return nullptr;
  HeldWindow() = nullptr;
  return std::exchange(KeptFocus(), nullptr);
}

}  // namespace tarnwick::widgets
