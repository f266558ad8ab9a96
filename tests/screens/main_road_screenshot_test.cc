// Screenshots of the capture, clarify and organize screens and the
// next-actions bucket, in the light and the dark theme and in German, for
// people to look at (written to build/screenshots, never compared).
#include "screens_support.h"
#include "widgets/entries.h"
#include "widgets/i18n.h"
#include "widgets/select.h"
#include "widgets/theme.h"

namespace tarnwick::testing {
namespace {

class MainRoadScreenshotTest : public ScreensTest {
 protected:
  void TearDown() override { widgets::ApplyTheme("light", 1.0); }

  // Some items in every place these screens show.
  void Fill() {
    Captured("Renew the passport", "The old one runs out in May; photos at https://example.org");
    Captured("Plan the summer holiday");
    const std::string garden = Project("Garden");
    NextAction("Fix the bike", "pump up the tyres");
    OrganizedAction("Call the plumber about the leaking tap in the upstairs bathroom", "Calls");
    OrganizedAction("Plant the tulip bulbs", "Home", garden);
    OrganizedAction("Buy compost", "Errands", garden);
    opened_ = NextAction("Write the letter to the council", "draft the first paragraph");
  }

  // Every screen of the capture, clarify and organize tabs.
  // Tabs are selected and steps taken back through the application object:
  // the mobile form has no window shortcuts and goes back with Back.
  void Walk(const std::string& suffix) {
    Select(shell::kCaptureTab);
    Type("Buy milk");
    SaveScreenshot("capture-form-" + suffix);
    capture_tab()->outcome()->clear();

    Select(shell::kClarifyTab);
    clarify_tab()->action()->SetText(QString());
    Type("look up the forms");
    SaveScreenshot("clarify-item-" + suffix);

    Select(shell::kOrganizeTab);
    SaveScreenshot("organize-buckets-" + suffix);
    OpenActionsBucket();
    actions_bucket()->tree()->OpenAllBranches();
    SaveScreenshot("organize-actions-list-" + suffix);
    OpenActionForm(opened_);
    SaveScreenshot("organize-actions-form-" + suffix);
    actions_bucket()->form()->bucket_select()->showPopup();
    SaveScreenshot("organize-actions-move-to-" + suffix);
    actions_bucket()->form()->bucket_select()->hidePopup();
    app().GoBack();
    app().GoBack();
    ProcessEvents();
  }

  void Select(int tab) {
    app().SelectTab(tab);
    ProcessEvents();
  }

  std::string opened_;
};

TEST_F(MainRoadScreenshotTest, OnlyWritesScreenshotsInLightAndDark) {
  StartAndCreatePassword();
  Fill();
  for (const char* theme : {"light", "dark"}) {
    widgets::ApplyTheme(theme, 1.0);
    Walk(theme);
  }
  // The clarify tab with nothing left.
  Shortcut(Qt::ControlModifier | Qt::Key_1);
  Shortcut(Qt::ControlModifier | Qt::Key_2);
  while (clarify_tab()->current_item()) {
    clarify_tab()->outcome()->setFocus();
    Shortcut(Qt::ControlModifier | Qt::Key_T);
  }
  for (const char* theme : {"light", "dark"}) {
    widgets::ApplyTheme(theme, 1.0);
    SaveScreenshot(std::string("clarify-all-clear-") + theme);
  }
}

TEST_F(MainRoadScreenshotTest, German) {
  set_language("de");
  StartAndCreatePassword();
  ASSERT_EQ(widgets::Translations().language(), "de");
  Fill();
  widgets::ApplyTheme("light", 1.0);
  Walk("de");
}

TEST_F(MainRoadScreenshotTest, OnlyWritesScreenshotsOfTheMobileForm) {
  config().form = shell::FormFactor::kMobile;
  StartAndCreatePassword();
  app().window()->resize(360, 640);
  Fill();
  widgets::ApplyTheme("light", 1.0);
  Walk("mobile");
}

}  // namespace
}  // namespace tarnwick::testing
