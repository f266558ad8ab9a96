// The focus ring: one frame, drawn over the window, around the widget that
// has the keyboard focus, so that a person working with the keyboard sees
// where Tab has gone on every control (the coloured importance buttons and
// the text areas show no focus of their own that stands out).
//
// The ring is a line in the palette's highlight colour a few pixels outside
// the focused widget, so it stands against the window's colour rather than
// against the widget's fill, whatever importance colour the widget has.
// Where the widget reaches the edge of its parent (a list that fills its
// page), the ring runs along the inside of that edge. For a tab bar it
// surrounds the current tab. It follows the widget when it moves, resizes or
// hides, and shows nothing while a window itself (the canvas without a
// focused control) has the focus.
//
// ApplyTheme installs it; InstallFocusRing may be called more than once.
#ifndef TARNWICK_WIDGETS_FOCUS_RING_H_
#define TARNWICK_WIDGETS_FOCUS_RING_H_

#include <QRect>

class QWidget;

namespace tarnwick::widgets {

// Makes the ring follow the application's focus. Must run on the interface
// thread after the QApplication exists.
void InstallFocusRing();

// The shown ring, or null while none is shown.
QWidget* ShownFocusRing();

// How far the ring stands outside the focused widget, and its width, in
// pixels at the scale 1.
inline constexpr int kFocusRingGap = 2;
inline constexpr int kFocusRingWidth = 2;

}  // namespace tarnwick::widgets

#endif  // TARNWICK_WIDGETS_FOCUS_RING_H_
