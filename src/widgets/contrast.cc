#include "widgets/contrast.h"

#include <algorithm>
#include <cmath>

namespace tarnwick::widgets {

double RelativeLuminance(const QColor& colour) {
  auto channel = [](double c) {
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  const QColor rgb = colour.toRgb();
  return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) +
         0.0722 * channel(rgb.blueF());
}

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = RelativeLuminance(a);
  const double lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor WithContrast(const QColor& colour, const QColor& against, double ratio) {
  if (ContrastRatio(colour, against) >= ratio) return colour;
  // Towards white on a dark colour, towards black on a light one, in small
  // steps of a mix: the hue stays as far as it can.
  const QColor end = RelativeLuminance(against) < 0.18 ? QColor(Qt::white) : QColor(Qt::black);
  const QColor from = colour.toRgb();
  QColor mixed = from;
  for (int step = 1; step <= 40 && ContrastRatio(mixed, against) < ratio; ++step) {
    const double t = step / 40.0;
    mixed = QColor::fromRgbF(static_cast<float>(from.redF() + (end.redF() - from.redF()) * t),
                             static_cast<float>(from.greenF() + (end.greenF() - from.greenF()) * t),
                             static_cast<float>(from.blueF() + (end.blueF() - from.blueF()) * t));
  }
  return mixed;
}

}  // namespace tarnwick::widgets
