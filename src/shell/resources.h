// What every screen draws on: the application's metadata, the icons, the
// translation catalogues and screenshots of the window.
#ifndef TARNWICK_SHELL_RESOURCES_H_
#define TARNWICK_SHELL_RESOURCES_H_

#include <QString>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

class QWidget;

namespace tarnwick::shell {

// The application identifier: it names the preference store and the
// per-application storage folder.
inline constexpr char kAppId[] = "co.tarnwick.app";
inline constexpr char kAppName[] = "Tarnwick";
inline constexpr char kAppVersion[] = "0.96";
inline constexpr int kAppBuild = 5;

// Sets the application's name (kAppId), version and window icon on the
// running QApplication, before any window is made. The product name and the
// build number are the constants above; Qt's display name stays unset, since
// Qt would append it to every window title.
void SetApplicationMetadata();

// Fills the icon registry (widgets/icons.h) with the icon names the
// screens use, all recoloured to the palette's text colour except
// "tarnwick-logo". Called once, before any widget is built.
void InitIcons();

// Loads the embedded catalogues (the resource folder ":/translations") into
// widgets::Translations() and chooses the language from the system's
// preferred languages. Returns the loader's error, which start-up ignores.
Status LoadTranslations();

// The file-name stem of a screenshot of a window with this title: lower
// case, every run of characters other than ASCII letters, digits, "_" and
// "-" replaced by one "-", one leading and one trailing "-" removed.
std::string ScreenshotName(std::string_view title);

// Writes a PNG of `window` to "screenshots/<stem>-<form>-<theme>.png" in the
// data directory `dir` (the folder must exist; it is never created), through a
// temporary file renamed into place over any earlier shot of the same name.
// <stem> is ScreenshotName of the window title, <form> "desktop" or
// "mobile"; the theme name goes through the same character filter (without
// lower-casing). Every outcome is a log line.
void MakeScreenshot(QWidget* window, const std::filesystem::path& dir, bool desktop,
                    const QString& theme_name);

}  // namespace tarnwick::shell

#endif  // TARNWICK_SHELL_RESOURCES_H_
