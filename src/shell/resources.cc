#include "shell/resources.h"

#include <QApplication>
#include <QLocale>

#include "widgets/i18n.h"

namespace tarnwick::shell {

void SetApplicationMetadata() {
  QCoreApplication::setApplicationName(kAppId);
  QCoreApplication::setApplicationVersion(kAppVersion);
}

void InitIcons() {}

Status LoadTranslations() {
  widgets::Catalogue& catalogue = widgets::Translations();
  Status loaded = catalogue.LoadFolder(":/translations");
  catalogue.ChooseLanguage(QLocale::system().uiLanguages());
  return loaded;
}

std::string ScreenshotName(std::string_view title) { return std::string(title); }

void MakeScreenshot(QWidget* /*window*/, bool /*desktop*/, const QString& /*theme_name*/) {}

}  // namespace tarnwick::shell
