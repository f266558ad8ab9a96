/*
 * Checks a visible keyboard focus from pixels by comparing two grabs of the same area and
 * measuring what changed. ContrastRatio scores each change: it linearises the sRGB channels and
 * weights them into a luminance. FocusFaults walks outward from the middle of each side of a
 * control, then scans a band around it against neighbouring rectangles. CurrentRowFaults walks
 * inward from each side of a row, then requires everything outside the row to be unchanged. Both
 * return readable fault strings, and both stop the area scan at the first stray changed pixel.
 */
#include "widgets/focus_pixels.h"

#include <algorithm>
#include <cmath>

namespace tarnwick::widgets::testing {
namespace {

// Converts an 8-bit sRGB channel to linear light: up to 0.04045 of full scale it is a straight
// division by 12.92, above that a 2.4 power curve; 0 gives 0 and 255 gives 1.
double Channel(int value) {
  const double c = value / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Relative luminance from 0 to 1, weighted heavily toward green; white gives 0.2126 + 0.7152 +
// 0.0722 = 1.
double Luminance(const QColor& colour) {
  return 0.2126 * Channel(colour.red()) + 0.7152 * Channel(colour.green()) +
         0.0722 * Channel(colour.blue());
}

// How far the point lies outside the rectangle, counted in whole pixels
// along the farther axis; 0 inside.
int Distance(const QPoint& p, const QRect& r) {
  // At most one of the outer terms is positive: for a rectangle spanning x 10 to 20, x 25 gives 5,
  // x 5 gives 5 and x 15 gives 0, since right() is the last pixel inside.
  const int dx = std::max({r.left() - p.x(), 0, p.x() - r.right()});
  const int dy = std::max({r.top() - p.y(), 0, p.y() - r.bottom()});
  return std::max(dx, dy);
}

// One probe line per side, from the control's edge outward.
struct Side {
  const char* name;
  QPoint edge;  // the control's last pixel on this side, at its middle
  QPoint step;  // outwards
};

// Fault messages come out in this side order: left, right, top, bottom.
std::vector<Side> SidesOf(const QRect& r) {
  const QPoint centre = r.center();
  return {{"left", {r.left(), centre.y()}, {-1, 0}},
          {"right", {r.right(), centre.y()}, {1, 0}},
          {"top", {centre.x(), r.top()}, {0, -1}},
          {"bottom", {centre.x(), r.bottom()}, {0, 1}}};
}

std::string Where(const QPoint& p) {
  return "(" + std::to_string(p.x()) + ", " + std::to_string(p.y()) + ")";
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::vector<std::string> FocusFaults(const QImage& before, const QImage& after,
                                     const QRect& control, const std::vector<QRect>& neighbours,
                                     int reach) {
  std::vector<std::string> faults;
  // Pixel coordinates would not line up between grabs of different sizes.
  if (before.size() != after.size()) return {"the grabs differ in size"};
  const QRect image = before.rect();
  for (const Side& side : SidesOf(control)) {
    // The control's colour is read 3 pixels inward from the edge (edge minus three steps), on the
    // grab taken before the focus arrived.
    const QColor fill = before.pixelColor(side.edge - 3 * side.step);
    // Both bests start at 0, so a side where no pixel changed reports "best 0".
    double against_surroundings = 0;
    double against_control = 0;
    for (int d = 1; d <= reach; ++d) {
      const QPoint p = side.edge + d * side.step;
      // A control touching the image border gets a shorter probe there.
      if (!image.contains(p)) break;
      const QColor was = before.pixelColor(p);
      const QColor now = after.pixelColor(p);
      // Only changed pixels count, and the two maxima below may come from different pixels.
      if (was == now) continue;
      against_surroundings = std::max(against_surroundings, ContrastRatio(now, was));
      against_control = std::max(against_control, ContrastRatio(now, fill));
    }
    if (against_surroundings < 3) {
      faults.push_back(std::string(side.name) + ": nothing changed at 3:1 against what was there" +
                       " (best " + std::to_string(against_surroundings) + ")");
    }
    if (against_control < 3) {
      faults.push_back(std::string(side.name) + ": nothing changed at 3:1 against the control" +
                       " (best " + std::to_string(against_control) + ")");
    }
  }
  // The band of `reach` pixels around the control, cut down to the image by intersection.
  const QRect around = control.adjusted(-reach, -reach, reach, reach) & image;
  for (int y = around.top(); y <= around.bottom(); ++y) {
    for (int x = around.left(); x <= around.right(); ++x) {
      const QPoint p(x, y);
      // Changes inside the control itself are not checked here.
      if (control.contains(p) || before.pixel(p) == after.pixel(p)) continue;
      const int own = Distance(p, control);
      for (const QRect& other : neighbours) {
        // Ties are faults: a pixel 4 away from both the control and a neighbour counts, and a
        // pixel inside a neighbour has distance 0 and always counts.
        if (Distance(p, other) <= own) {
          faults.push_back("changed at " + Where(p) + ", no nearer to the control than to " +
                           "its neighbour at " + Where(other.topLeft()));
          // One stray pixel is enough; returning here keeps the list to a single message.
          return faults;
        }
      }
    }
  }
  return faults;
}

std::vector<std::string> CurrentRowFaults(const QImage& before, const QImage& after,
                                          const QRect& row) {
  std::vector<std::string> faults;
  if (before.size() != after.size()) return {"the grabs differ in size"};
  for (const Side& side : SidesOf(row)) {
    double best = 0;
    // The edge pixel and the three inside it: edge, edge minus one step, and so on.
    for (int d = 0; d < 4; ++d) {
      const QPoint p = side.edge - d * side.step;
      const QColor was = before.pixelColor(p);
      const QColor now = after.pixelColor(p);
      if (was != now) best = std::max(best, ContrastRatio(now, was));
    }
    if (best < 3) {
      faults.push_back(std::string(side.name) + ": the row's edge shows nothing at 3:1 (best " +
                       std::to_string(best) + ")");
    }
  }
  // Unlike FocusFaults, the whole image is scanned, not a band.
  for (int y = 0; y < before.height(); ++y) {
    for (int x = 0; x < before.width(); ++x) {
      if (row.contains(x, y) || before.pixel(x, y) == after.pixel(x, y)) continue;
      faults.push_back("changed outside the row at " + Where(QPoint(x, y)));
      return faults;
    }
  }
  return faults;
}

}  // namespace tarnwick::widgets::testing
