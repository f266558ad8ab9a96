// The keyboard focus as a person sees it, read from pixels: two grabs of the
// same area, one with the focus elsewhere and one with it on the control,
// and what changed between them around the control.
//
//   const QImage before = window.grab().toImage();
//   button->setFocus(Qt::TabFocusReason);
//   const QImage after = window.grab().toImage();
//   EXPECT_EQ(FocusFaults(before, after, GeometryIn(button), {GeometryIn(next)}),
//             std::vector<std::string>{});
#ifndef TARNWICK_TESTS_WIDGETS_FOCUS_PIXELS_H_
#define TARNWICK_TESTS_WIDGETS_FOCUS_PIXELS_H_

#include <QColor>
#include <QImage>
#include <QRect>
#include <string>
#include <vector>

namespace tarnwick::widgets::testing {

// The contrast ratio of two colours as the web's accessibility guidelines
// define it: (L1 + 0.05) / (L2 + 0.05) of their relative luminances, the
// lighter first; 1 to 21.
double ContrastRatio(const QColor& a, const QColor& b);

// What is wrong with the focus of the control at `control` (in the grabs'
// coordinates), empty when nothing is. On each side of the control, at the
// middle of the side, some pixel within `reach` pixels outside it must have
// changed to a colour of at least 3:1 against what it was (the surroundings)
// and some changed pixel must stand at least 3:1 against the control's own
// colour there (taken 3 pixels inside its edge, before). Every pixel that
// changed within `reach` of the control must be nearer to it than to any of
// the `neighbours`, and none may lie in one: of two neighbours one alone
// looks focused.
std::vector<std::string> FocusFaults(const QImage& before, const QImage& after,
                                     const QRect& control, const std::vector<QRect>& neighbours,
                                     int reach = 12);

// The same inside `row` (the current row of a list or tree, as drawn in the
// view's viewport): on each side, at its middle, some pixel within a few
// pixels of the edge changed to at least 3:1 against what it was; no pixel
// outside the row changed.
std::vector<std::string> CurrentRowFaults(const QImage& before, const QImage& after,
                                          const QRect& row);

}  // namespace tarnwick::widgets::testing

#endif  // TARNWICK_TESTS_WIDGETS_FOCUS_PIXELS_H_
