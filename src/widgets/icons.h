// The icon registry: icon names to drawings, filled once at start-up before
// any widget is built and only read afterwards.
//
// An icon is an SVG drawing. A themed icon is drawn in the palette's text
// colour at the moment it is painted (the disabled text colour for a
// disabled widget), so it follows a change between the dark and the light
// theme without being looked up again; the logo keeps its own colours.
//
//   widgets::RegisterIcon("capture", ":/icons/inbox.svg", IconKind::kThemed);
//   button->setIcon(widgets::Icon("capture"));
#ifndef TARNWICK_WIDGETS_ICONS_H_
#define TARNWICK_WIDGETS_ICONS_H_

#include <QIcon>
#include <QString>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::widgets {

enum class IconKind {
  kThemed,  // recoloured to the palette's text colour
  kPlain,   // drawn in its own colours
};

// Registers (or replaces) the drawing of `name`.
void RegisterIcon(const std::string& name, const QString& svg_path, IconKind kind);

// The icon of `name`; a null icon for a name that was never registered.
QIcon Icon(std::string_view name);

// Whether `name` is registered, and every registered name in registration
// order.
bool HasIcon(std::string_view name);
std::vector<std::string> IconNames();

}  // namespace tarnwick::widgets

#endif  // TARNWICK_WIDGETS_ICONS_H_
