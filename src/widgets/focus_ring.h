// The focus ring: one frame, drawn over the window, around the widget that
// has the keyboard focus, so that a person working with the keyboard sees
// where Tab has gone on every control (the coloured importance buttons and
// the text areas show no focus of their own that stands out).
//
// The ring is a line in the palette's window-text colour round a thin inner
// line at the other end of the scale (white inside a dark line, black
// inside a light one), right outside the focused widget. Against any colour
// one of the two stands at least 4:1 (black and white 4.6:1 at worst, the
// dark theme's text and black 4.1:1), so the ring stands out against the
// widget's fill, whatever importance colour it has, and against what
// surrounds it; and it hugs its widget closer than the layout's spacing
// puts the next one, so that of two neighbours one alone looks focused.
//
// The ring is drawn in the widget's parent, or in the nearest ancestor with
// room for it (buttons in a row of their own height); where the widget
// reaches the edge of its page (a list that fills a tab) or of a scrolled
// area, the ring runs along the inside of that edge. For a tab bar it
// surrounds the current tab. It follows the widget when it or a parent
// between it and the ring moves, resizes or hides, and shows nothing while
// a window itself (the canvas without a focused control) has the focus.
//
// The shell installs it at start-up; InstallFocusRing may be called more
// than once. Lists draw the same ring round the buttons in their rows
// (PaintFocusRing).
#ifndef TARNWICK_WIDGETS_FOCUS_RING_H_
#define TARNWICK_WIDGETS_FOCUS_RING_H_

#include <QMargins>
#include <QRect>

class QPainter;
class QPalette;
class QWidget;

namespace tarnwick::widgets {

// Makes the ring follow the application's focus. Must run on the interface
// thread after the QApplication exists.
void InstallFocusRing();

// The shown ring, or null while none is shown.
QWidget* ShownFocusRing();
// How far the shown ring reaches into `widget` on each side: nothing unless
// the ring goes round the widget and runs along the inside of an edge (a
// list that fills its page), where what the widget draws there is hidden.
QMargins FocusRingInside(const QWidget* widget);

// The width of the inner line, between the focused widget and the ring's
// line, and of the line, in pixels at the scale 1.
inline constexpr int kFocusRingGap = 1;
inline constexpr int kFocusRingWidth = 2;

// How far the ring reaches out of its widget at the theme's scale, and the
// outer edge of the ring round `control`.
int FocusRingReach();
QRect FocusRingAround(const QRect& control);
// Paints the ring whose outer edge is `outer`: the line along it in the
// window-text colour of `palette` and the inner line inside it.
void PaintFocusRing(QPainter& painter, const QRect& outer, const QPalette& palette);

}  // namespace tarnwick::widgets

#endif  // TARNWICK_WIDGETS_FOCUS_RING_H_
