// Pictures of the weekly waiting-for, maybe and projects views and the
// history views, rows and one detail each, in both themes and in German
// (build/screenshots).
#include "screens/reflect_review_fixture.h"
#include "widgets/theme.h"

namespace tarnwick::testing {
namespace {

class ReflectReviewScreenshotTest : public ReflectReviewTest {
 protected:
  void TearDown() override { widgets::ApplyTheme("light", 1.0); }

  void Walk(const std::string& suffix) {
    PressTab(4);
    for (const char* group : {"weekly", "history"}) {
      if (!tree()->IsBranchOpen(group)) ClickNode(group);
    }
    ShootViews(suffix, {{"weekly-waiting-items", ask_ann_},
                        {"weekly-maybe-items", piano_},
                        {"weekly-projects", health_},
                        {"history-retrospective", taxes_},
                        {"history-archive", manual_}});
  }
};

TEST_F(ReflectReviewScreenshotTest, Views) {
  StartAt();
  SeedReview();
  for (const char* theme : {"light", "dark"}) {
    widgets::ApplyTheme(theme, 1.0);
    Walk(theme);
  }
}

TEST_F(ReflectReviewScreenshotTest, German) {
  set_language("de");
  StartAt();
  SeedReview();
  Walk("de");
}

}  // namespace
}  // namespace tarnwick::testing
