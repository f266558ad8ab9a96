// Screenshots of every settings page and the About page's dialogs, in both
// themes, for people to look at (written to build/screenshots, never
// compared).
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "gui_support/gui_fixture.h"
#include "shell/about_settings.h"
#include "shell/settings_view.h"
#include "shell/toolbar.h"
#include "widgets/theme.h"

namespace tarnwick::shell {
namespace {

// Fixture for the screenshot tests; TearDown puts back the light theme at scale 1.0, so a test
// that ends in dark does not leave that theme behind.
class SettingsScreenshotTest : public testing::GuiTest {
 protected:
  void TearDown() override { widgets::ApplyTheme("light", 1.0); }

  // Shows the settings view if it is hidden, then clicks the centre of the tab's rectangle as a
  // person would; the events are processed so the page is shown before any screenshot.
  void OpenPage(int index) {
    if (app().settings_view()->isHidden()) app().toolbar()->ShowSettings();
    QTabBar* bar = static_cast<SettingsView*>(app().settings_view())->tabs()->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
    ProcessEvents();
  }

  QTabWidget* tabs() { return static_cast<SettingsView*>(app().settings_view())->tabs(); }

  // Closes the dialog on top with Escape.
  void CloseDialog() {
    Key(Qt::Key_Escape);
    ProcessEvents();
  }
};

TEST_F(SettingsScreenshotTest, OnlyWritesScreenshotsOfEveryPageAndDialogInBothThemes) {
  // Every page, the ones behind feature flags included.
  config().features.Set("synchronization", true);
  config().features.Set("rebuilding", true);
  StartAndCreatePassword();
  app().window()->resize(1000, 600);
  for (const char* theme : {"light", "dark"}) {
    // The theme buttons are on page 1, and clicking one by its label switches the theme before the
    // pages are shot.
    OpenPage(1);
    Click(theme);
    for (int i = 0; i < tabs()->count(); ++i) {
      OpenPage(i);
      // The name comes from the lowercased tab text and the theme, for example
      // "settings-general-dark".
      SaveScreenshot("settings-" + tabs()->tabText(i).toLower().toStdString() + "-" + theme);
    }
    // The last tab holds the three dialog buttons clicked below.
    OpenPage(tabs()->count() - 1);
    for (const char* dialog : {"Website", "License Information", "Key Data"}) {
      Click(dialog);
      ProcessEvents();
      // Spaces become dashes, so "License Information" gives "license-information".
      std::string name = QString(dialog).toLower().replace(' ', '-').toStdString();
      SaveScreenshot("settings-about-" + name + "-" + theme);
      CloseDialog();
    }
    // The export and import dialogs are shot only once, in the light theme.
    if (std::string(theme) == "light") {
      Click("Key Data");
      Click("Export (encrypted)");
      SaveScreenshot("settings-about-key-data-exported-light");
      CloseDialog();
      ShowKeyImportDialog(app());
      SaveScreenshot("settings-about-key-import-light");
      CloseDialog();
    }
  }
}

// The pages in a small window, where they scroll.
TEST_F(SettingsScreenshotTest, OnlyWritesScreenshotsOfEveryPageInASmallWindow) {
  config().features.Set("synchronization", true);
  config().features.Set("rebuilding", true);
  StartAndCreatePassword();
  // At 500 by 400 the pages no longer fit and scroll.
  app().window()->resize(500, 400);
  for (const char* theme : {"light", "dark"}) {
    OpenPage(1);
    Click(theme);
    for (int i = 0; i < tabs()->count(); ++i) {
      OpenPage(i);
      SaveScreenshot("settings-small-" + tabs()->tabText(i).toLower().toStdString() + "-" + theme);
    }
  }
}

TEST_F(SettingsScreenshotTest, OnlyWritesScreenshotsOfGermanPagesAndMobileForm) {
  set_language("de");
  config().form = FormFactor::kMobile;
  StartAndCreatePassword();
  app().window()->resize(420, 760);
  // Names use the tab index, not the translated tab text, for example "settings-de-mobile-0".
  for (int i = 0; i < tabs()->count(); ++i) {
    OpenPage(i);
    SaveScreenshot("settings-de-mobile-" + std::to_string(i));
  }
}

}  // namespace
}  // namespace tarnwick::shell
