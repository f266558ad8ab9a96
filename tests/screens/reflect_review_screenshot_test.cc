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
    struct Shot {
      std::string leaf;
      std::string item;
    };
    for (const Shot& shot :
         {Shot{"weekly-waiting-items", ask_ann_}, Shot{"weekly-maybe-items", piano_},
          Shot{"weekly-projects", health_}, Shot{"history-retrospective", taxes_},
          Shot{"history-archive", manual_}}) {
      ClickNode(shot.leaf);
      if (auto* rows = container(shot.leaf)->findChild<widgets::CustomTree*>()) {
        rows->OpenAllBranches();
      }
      SaveScreenshot("reflect-" + shot.leaf + "-" + suffix);
      if (!shot.item.empty()) {
        tab()->view(shot.leaf)->OpenItem(shot.item);
        SaveScreenshot("reflect-" + shot.leaf + "-detail-" + suffix);
        dynamic_cast<screens::ReflectViewFrame*>(tab()->view(shot.leaf))->CloseDetail();
      }
      Key(Qt::Key_Escape);
    }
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
