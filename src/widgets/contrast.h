// Contrast arithmetic for colours read on a background: the ratio the web's
// accessibility guidelines define, and a colour moved as little as gives a
// ratio. The theme and the importances both build their colours on it.
//
//   QColor text = WithContrast(QColor("#ef8f00"), palette.color(QPalette::Window), 4.5);
//   ContrastRatio(text, palette.color(QPalette::Window));  // >= 4.5
#ifndef TARNWICK_WIDGETS_CONTRAST_H_
#define TARNWICK_WIDGETS_CONTRAST_H_

#include <QColor>

namespace tarnwick::widgets {

// The relative luminance of a colour, 0 (black) to 1 (white).
double RelativeLuminance(const QColor& colour);

// The contrast ratio of two colours, 1 to 21.
double ContrastRatio(const QColor& a, const QColor& b);

// `colour`, lightened or darkened (away from `against`) as little as gives a
// contrast of at least `ratio` against `against`.
QColor WithContrast(const QColor& colour, const QColor& against, double ratio);

}  // namespace tarnwick::widgets

#endif  // TARNWICK_WIDGETS_CONTRAST_H_
