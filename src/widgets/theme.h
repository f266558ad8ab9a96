// The theme: the Fusion style with a light or a dark palette, scaled.
//
//   widgets::ApplyTheme("dark", 1.2);     // dark colours, fonts and icons 1.2x
//   widgets::ApplyTheme("light", 0.8);
//   widgets::ApplyTheme("default", 1.4);  // the system's preference, scale 1
//
// "dark" and "light" fix the palette whatever the system prefers; any other
// name ("default" included) follows the system's colour preference where Qt
// reports one (a dark system palette counts as a preference for dark) and
// else is light, and ignores the scale. The scale, clamped to 0.6..1.4,
// multiplies the application's font size (the font the application had at
// the first call is the unscaled size) and every icon size of the style;
// sizes that Qt derives from the font (line heights, paddings of entries and
// buttons) follow. Calling ApplyTheme again at run time restyles every open
// widget: the palette, the style, the font and the style sheet are replaced
// application-wide, and themed icons are drawn in the new text colour.
//
// The application style sheet holds the button importances
// (ImportanceStyleSheet) and little else; colours come from the palette.
#ifndef TARNWICK_WIDGETS_THEME_H_
#define TARNWICK_WIDGETS_THEME_H_

#include <QColor>
#include <QPalette>
#include <QString>
#include <string_view>

namespace tarnwick::widgets {

enum class ThemeVariant { kDark, kLight };

inline constexpr double kMinScale = 0.6;
inline constexpr double kMaxScale = 1.4;

// What ApplyTheme put in effect.
struct ThemeState {
  ThemeVariant variant = ThemeVariant::kLight;
  double scale = 1.0;  // 1 for the default theme
  bool fixed = false;  // true for "dark" and "light"
};

// Applies the theme to the running QApplication. Must run on the interface
// thread after the QApplication exists.
void ApplyTheme(std::string_view name, double scale);

// The theme in effect (light at scale 1 before the first ApplyTheme).
ThemeState CurrentTheme();
// The scale in effect; widgets that keep sizes of their own (forced minimum
// widths) scale them by it.
double ThemeScale();

// The variant the system prefers: dark when Qt reports a dark colour scheme
// or the system palette's window colour is dark, else light.
ThemeVariant SystemVariant();

QPalette LightPalette();
QPalette DarkPalette();

// The full application style sheet, for the application's palette.
QString ApplicationStyleSheet();

}  // namespace tarnwick::widgets

#endif  // TARNWICK_WIDGETS_THEME_H_
