// Screenshots of the Engage tab for people to look at (build/screenshots):
// the context tree with an open context, the item view and "All done", in
// the light and the dark theme, and the item view in German.
#include <gtest/gtest.h>

#include "screens/engage_tab.h"
#include "screens/tree_clicks.h"
#include "screens_support.h"
#include "widgets/i18n.h"
#include "widgets/theme.h"

namespace tarnwick::screens {
namespace {

class EngageScreenshotTest : public testing::ScreensTest {
 protected:
  // Resets the theme after each test, since the loop below ends on the dark theme and later tests
  // would otherwise inherit it.
  void TearDown() override { widgets::ApplyTheme("light", 1.0); }
  // Yields null if the widget at the Engage index is not an EngageTab.
  EngageTab* tab() { return dynamic_cast<EngageTab*>(app().tabs()->widget(shell::kEngageTab)); }
};

TEST_F(EngageScreenshotTest, TreeItemViewAndAllDone) {
  StartAndCreatePassword();
  app().window()->resize(900, 640);
  // Each pass seeds a fresh set of actions, so the second pass's tree holds only what it adds,
  // because the first pass finishes everything.
  for (const char* theme : {"light", "dark"}) {
    widgets::ApplyTheme(theme, 1.0);
    std::string project = Project("Garden");
    std::string id =
        OrganizedAction("Plant the roses along the southern fence before the frost", "Home",
                        project, "short", "low",
                        "Ask at https://roses.example/care which **variety** suits clay soil.");
    OrganizedAction("Fix the dripping tap", "Home", "", "quick", "high");
    OrganizedAction("Sort the photos of the holiday", "Home", "", "", "moderate");
    OrganizedAction("Call Anna", "Calls", "", "extended", "very high");
    OrganizedAction("Buy stamps", "errands", "", "long", "");
    // Leaving to the first tab and coming back with Control+5 reloads Engage with the actions just
    // added.
    Shortcut(QKeyCombination(Qt::ControlModifier, Qt::Key_1));
    Shortcut(QKeyCombination(Qt::ControlModifier, Qt::Key_5));
    testing::ClickNode(tab()->tree(), "Home");
    SaveScreenshot(std::string("engage-tree-") + theme);

    testing::ClickNode(tab()->tree(), id);
    SaveScreenshot(std::string("engage-item-") + theme);
    // The language takes effect only after a restart and unlock, so the German shot is taken once
    // and English is restored the same way before finishing.
    if (std::string(theme) == "light") {
      set_language("de");
      Stop();
      Start();
      Unlock("secret");
      ASSERT_EQ(widgets::Translations().language(), "de");
      app().window()->resize(900, 640);
      app().OpenItemInTab(shell::kEngageTab, id);
      SaveScreenshot("engage-item-de");
      set_language("en");
      Stop();
      Start();
      Unlock("secret");
      ASSERT_EQ(widgets::Translations().language(), "en");
      // The restart resets the window size, so it is set again for the remaining screenshots.
      app().window()->resize(900, 640);
    }

    // Finish every action: "All done".
    for (int guard = 0; guard < 10; ++guard) {
      auto tree = model().GetEngageTree();
      ASSERT_TRUE(tree);
      std::string next;
      for (const auto& [node_id, node] : *tree) {
        // Context rows and the empty id are skipped; the last action row in iteration order is
        // finished next.
        if (!node.IsContext && !node_id.empty()) next = node_id;
      }
      if (next.empty()) break;
      app().OpenItemInTab(shell::kEngageTab, next);
      ASSERT_FALSE(tab()->item_view()->isHidden());
      Click("Finish");
    }
    SaveScreenshot(std::string("engage-all-done-") + theme);
  }
}

}  // namespace
}  // namespace tarnwick::screens
