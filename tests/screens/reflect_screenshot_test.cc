// Pictures of the reflect tab's tree and views, in both themes and in
// German, for people to look at (build/screenshots).
#include "screens/reflect_fixture.h"
#include "widgets/theme.h"

namespace tarnwick::testing {
namespace {

class ReflectScreenshotTest : public ReflectTest {
 protected:
  void TearDown() override { widgets::ApplyTheme("light", 1.0); }

  void SetOpen(const std::string& group, bool open) {
    if (tree()->IsBranchOpen(group) != open) ClickNode(group);
  }

  // The tree with the weekly group open and closed, then each view's rows
  // and one detail.
  void Walk(const std::string& suffix) {
    PressTab(4);
    SetOpen("weekly", false);
    SetOpen("history", false);
    SaveScreenshot("reflect-tree-" + suffix);
    SetOpen("weekly", true);
    SetOpen("history", true);
    SaveScreenshot("reflect-tree-open-" + suffix);
    ShootViews(suffix, {{"daily-calendar", dentist_},
                        {"daily-actions", call_mom_},
                        {"weekly-past-events", ""},
                        {"weekly-upcoming-events", ""},
                        {"weekly-actions", plan_trip_}});
  }
};

TEST_F(ReflectScreenshotTest, TreeAndViews) {
  StartAt();
  SeedWeek();
  for (const char* theme : {"light", "dark"}) {
    widgets::ApplyTheme(theme, 1.0);
    Walk(theme);
  }
}

TEST_F(ReflectScreenshotTest, German) {
  set_language("de");
  StartAt();
  SeedWeek();
  Walk("de");
}

}  // namespace
}  // namespace tarnwick::testing
