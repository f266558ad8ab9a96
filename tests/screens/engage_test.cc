// The Engage tab through the real main window: the next actions by context,
// the per-context sort buttons, the item view with Finish, Archive and
// Organize, and the way back.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "screens/engage_tab.h"
#include "screens/tree_clicks.h"
#include "screens_support.h"
#include "widgets/importance.h"
#include "widgets/labels.h"
#include "widgets/markdown.h"
#include "widgets/reader_events.h"
#include "widgets/views.h"

namespace tarnwick::screens {
namespace {

using testing::ClickNode;
using widgets::Importance;

using ::tarnwick::testing::Ctrl;

// Six actions of one context, with every rank the sort keys tell apart, and
// two other contexts.
struct SortFixture {
  std::string a, b, c, d, e, f;
};

class EngageTest : public testing::ScreensTest {
 protected:
  EngageTab* tab() { return dynamic_cast<EngageTab*>(app().tabs()->widget(shell::kEngageTab)); }
  widgets::CustomTree* tree() { return tab()->tree(); }

  // Selects the Engage tab, which loads it (leaving it first when it is
  // shown, as a person does to see what changed elsewhere).
  void ShowEngage() {
    if (app().tabs()->currentIndex() == shell::kEngageTab) Shortcut(Ctrl(Qt::Key_1));
    Shortcut(Ctrl(Qt::Key_5));
    ASSERT_EQ(app().tabs()->currentIndex(), shell::kEngageTab);
  }

  // The rows shown under the context, in order.
  std::vector<std::string> ShownUnder(const std::string& context) {
    std::vector<std::string> shown = tree()->ShownIds();
    std::vector<std::string> children = tab()->ContextChildIds(context);
    std::vector<std::string> out;
    for (const std::string& id : shown) {
      if (std::ranges::find(children, id) != children.end()) out.push_back(id);
    }
    return out;
  }

  SortFixture SeedHome() {
    SortFixture s;
    s.a = OrganizedAction("Paint fence", "Home", "", "long", "low");
    s.b = OrganizedAction("Fix tap", "Home", "", "quick", "high");
    s.c = OrganizedAction("Sort photos", "Home", "", "", "moderate");
    s.d = OrganizedAction("Water plants", "Home", "", "quick", "very low");
    s.e = OrganizedAction("Tidy desk", "Home", "", "short", "");
    s.f = OrganizedAction("Mow lawn", "Home", "", "extended", "low");
    OrganizedAction("Call Anna", "Calls", "", "quick", "low");
    OrganizedAction("Buy stamps", "errands", "", "short", "low");
    OrganizedAction("Think about it", "");
    return s;
  }

  bool EngageTreeHas(const std::string& id) {
    auto tree = model().GetEngageTree();
    return tree && tree->contains(id);
  }

  // The count a context row shows (while closed).
  QString CountOf(const std::string& context) { return tree()->Row(context).value; }

  // The sort button of an open context row; none while it is closed.
  std::optional<widgets::RowControl> SortButton(const std::string& context, const char* id) {
    return testing::ControlOf(tree(), context, id);
  }
};

TEST_F(EngageTest, ContextsSortByTimeOrEnergyAsTheirButtonsSay) {
  StartAndCreatePassword();
  SortFixture s = SeedHome();
  ShowEngage();
  EXPECT_EQ(WindowTitle(), "Tarnwick: Engage");

  // Contexts by lower-cased name, closed, with their counts; the action
  // without a context is in no group.
  EXPECT_EQ(tree()->ShownIds(), (std::vector<std::string>{"Calls", "errands", "Home"}));
  EXPECT_EQ(CountOf("Home"), "6");
  EXPECT_FALSE(SortButton("Home", kSortByTimeControl).has_value());

  ClickNode(tree(), "Home");
  ASSERT_TRUE(tree()->IsBranchOpen("Home"));
  // A new context: no estimate first, then the shortest; equal estimates by
  // the lower energy.
  EXPECT_EQ(ShownUnder("Home"), (std::vector{s.c, s.d, s.b, s.e, s.a, s.f}));

  struct Step {
    const char* button;
    std::vector<std::string> order;
    const char* clock_icon;
    const char* battery_icon;
    bool energy_first;
  };
  const std::vector<Step> steps = {
      // Time flips to the longest first; equal estimates keep the lower
      // energy first.
      {"clock", {s.f, s.a, s.e, s.d, s.b, s.c}, "sort-clock-asc", "sort-battery-desc", false},
      {"clock", {s.c, s.d, s.b, s.e, s.a, s.f}, "sort-clock-desc", "sort-battery-desc", false},
      // Energy becomes the key with both directions kept: no energy first;
      // the two "low" actions by their estimate.
      {"battery", {s.e, s.d, s.a, s.f, s.c, s.b}, "sort-clock-desc", "sort-battery-desc", true},
      {"battery", {s.b, s.c, s.a, s.f, s.d, s.e}, "sort-clock-desc", "sort-battery-asc", true},
      // Back to time; the energy direction now puts the higher energy first
      // among equal estimates.
      {"clock", {s.c, s.b, s.d, s.e, s.a, s.f}, "sort-clock-desc", "sort-battery-asc", false},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(::testing::Message() << "step " << i << " " << step.button);
    testing::ClickControl(
        tree(), "Home",
        std::string(step.button) == "clock" ? kSortByTimeControl : kSortByEnergyControl);
    EXPECT_EQ(ShownUnder("Home"), step.order);
    // The row was built again: the focus is on the list.
    EXPECT_EQ(FocusedWidget(), tree());
    auto clock = SortButton("Home", kSortByTimeControl);
    auto battery = SortButton("Home", kSortByEnergyControl);
    ASSERT_TRUE(clock.has_value());
    ASSERT_TRUE(battery.has_value());
    EXPECT_EQ(clock->icon, step.clock_icon);
    EXPECT_EQ(battery->icon, step.battery_icon);
    EXPECT_EQ(clock->importance, step.energy_first ? Importance::kMedium : Importance::kSuccess);
    EXPECT_EQ(battery->importance, step.energy_first ? Importance::kSuccess : Importance::kMedium);
  }

  // The settings outlive a visit to another tab; the other contexts keep
  // the defaults.
  Shortcut(Ctrl(Qt::Key_1));
  ShowEngage();
  EXPECT_EQ(ShownUnder("Home"), steps.back().order);
  EXPECT_TRUE(tab()->context_flags().IsTimeFirst("Calls"));
  EXPECT_FALSE(tab()->context_flags().IsEnergyAscending("Calls"));

  // Closing the context shows its count again.
  ClickNode(tree(), "Home");
  EXPECT_FALSE(tree()->IsBranchOpen("Home"));
  EXPECT_EQ(CountOf("Home"), "6");
}

// The sort buttons from the keyboard: Tab on the open context walks to
// them, Space or Return taps the one with the focus, Tab past the last one
// leaves the tree.
TEST_F(EngageTest, TheSortButtonsAreReachedWithTab) {
  StartAndCreatePassword();
  SortFixture s = SeedHome();
  ShowEngage();
  tree()->setFocus(Qt::OtherFocusReason);
  tree()->setCurrentIndex(tree()->IndexOf("Home"));
  tree()->clearSelection();
  Key(Qt::Key_Return);
  ASSERT_TRUE(tree()->IsBranchOpen("Home"));
  EXPECT_EQ(ShownUnder("Home"), (std::vector{s.c, s.d, s.b, s.e, s.a, s.f}));

  Key(Qt::Key_Tab);
  Key(Qt::Key_Space);
  EXPECT_EQ(ShownUnder("Home"), (std::vector{s.f, s.a, s.e, s.d, s.b, s.c}));
  EXPECT_EQ(FocusedWidget(), tree());
  Key(Qt::Key_Tab);
  Key(Qt::Key_Return);
  EXPECT_TRUE(tab()->context_flags().IsEnergyFirst("Home"));
  EXPECT_EQ(ShownUnder("Home"), tab()->ContextChildIds("Home"));
  EXPECT_TRUE(tree()->IsBranchOpen("Home"));

  Key(Qt::Key_Tab);
  EXPECT_NE(FocusedWidget(), tree());
}

TEST_F(EngageTest, ItemViewShowsTheActionWithLinksAndProject) {
  StartAndCreatePassword();
  std::string project = Project("Garden");
  std::string id = OrganizedAction("Plant <b>roses</b>", "Home", project, "short", "low",
                                   "See https://roses.example/care first");
  ShowEngage();
  ClickNode(tree(), "Home");
  ClickNode(tree(), id);

  ASSERT_FALSE(tab()->item_view()->isHidden());
  EXPECT_TRUE(tree()->isHidden());
  EXPECT_EQ(WindowTitle(), "Tarnwick: Engage: Plant <b>roses</b>");
  EXPECT_EQ(tab()->outcome_label()->text(), "Plant <b>roses</b>");
  EXPECT_EQ(tab()->outcome_label()->textFormat(), Qt::PlainText);
  EXPECT_EQ(tab()->context_label()->text(), "Home");
  EXPECT_EQ(tab()->project_label()->text(), "Garden");
  EXPECT_EQ(tab()->description_view()->markdown(),
            "See [https://roses.example/care](https://roses.example/care) first");
  ASSERT_TRUE(tab()->current_item().has_value());
  EXPECT_EQ(tab()->current_item()->Id, id);
}

TEST_F(EngageTest, FinishAndArchiveTakeTheActionOutOfEngage) {
  StartAndCreatePassword();
  struct Case {
    const char* context;
    std::function<void()> act;
  };
  const std::vector<Case> cases = {
      {"Finish button", [this] { Click("Finish"); }},
      {"Finish shortcut", [this] { Shortcut(Ctrl(Qt::Key_N)); }},
      {"Archive button", [this] { Click("Archive"); }},
  };
  std::vector<std::string> finished;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    std::string done = OrganizedAction("Fix tap", c.context, "", "quick", "low");
    std::string stays = OrganizedAction("Paint fence", c.context, "", "long", "low");
    ShowEngage();
    ClickNode(tree(), c.context);
    ClickNode(tree(), done);
    ASSERT_FALSE(tab()->item_view()->isHidden());

    c.act();

    EXPECT_TRUE(tab()->item_view()->isHidden());
    EXPECT_FALSE(tree()->isHidden());
    EXPECT_EQ(FocusedWidget(), tree());
    EXPECT_FALSE(tab()->current_item().has_value());
    EXPECT_EQ(WindowTitle(), "Tarnwick: Engage");
    EXPECT_FALSE(EngageTreeHas(done));
    EXPECT_FALSE(tree()->Contains(done));
    EXPECT_TRUE(tree()->Contains(stays));
    // The weekly review lists what was finished or archived, newest first.
    finished.insert(finished.begin(), done);
    auto weekly = model().GetReflectWeeklyActionsList(Time{});
    ASSERT_TRUE(weekly);
    std::vector<std::string> ids;
    for (const auto& node : *weekly) ids.push_back(node.Id);
    std::ranges::sort(ids);
    std::vector<std::string> expected = finished;
    std::ranges::sort(expected);
    EXPECT_EQ(ids, expected);
  }
}

TEST_F(EngageTest, FinishingTheLastActionShowsAllDone) {
  StartAndCreatePassword();
  OrganizedAction("No context here", "");
  widgets::testing::ReaderEvents ear;
  // What a screen reader is told besides the focus: the alerts' texts.
  auto told = [&ear] {
    std::vector<QString> texts;
    for (const auto& heard : ear.Take()) {
      if (heard.type == QAccessible::Alert) texts.push_back(heard.name);
    }
    return texts;
  };
  ShowEngage();
  // An action without a context is in no group. The focus rests on the
  // tab, and a screen reader is told the text the page shows alone.
  QTabBar* bar = app().tabs()->tabBar();
  EXPECT_TRUE(HasVisibleText("All done"));
  EXPECT_TRUE(tree()->isHidden());
  EXPECT_EQ(FocusedWidget(), bar);
  EXPECT_EQ(told(), std::vector<QString>{"All done"});
  // From the bar on to Clarify, which shows a text alone too, to Organize,
  // whose list takes the focus, and back.
  Shortcut(Ctrl(Qt::Key_2));
  EXPECT_EQ(FocusedWidget(), bar);
  EXPECT_EQ(told(), std::vector<QString>{"All clear"});
  Shortcut(Ctrl(Qt::Key_3));
  EXPECT_EQ(told(), std::vector<QString>{});
  Shortcut(Ctrl(Qt::Key_5));
  EXPECT_EQ(told(), std::vector<QString>{"All done"});

  std::string id = OrganizedAction("Fix tap", "Home", "", "quick", "low");
  Shortcut(Ctrl(Qt::Key_1));
  ShowEngage();
  EXPECT_FALSE(HasVisibleText("All done"));
  EXPECT_EQ(told(), std::vector<QString>{});
  ClickNode(tree(), "Home");
  ClickNode(tree(), id);
  Click("Finish");
  EXPECT_TRUE(HasVisibleText("All done"));
  EXPECT_TRUE(tree()->isHidden());
  EXPECT_TRUE(tab()->item_view()->isHidden());
  EXPECT_EQ(FocusedWidget(), bar);
  EXPECT_EQ(told(), std::vector<QString>{"All done"});
}

TEST_F(EngageTest, FailedCommandsAreShownAndKeepTheItemView) {
  StartAndCreatePassword();
  std::string id = OrganizedAction("Fix tap", "Home", "", "quick", "low");
  ShowEngage();
  ClickNode(tree(), "Home");
  testing::RefusedSaves refused(app().core());
  for (const char* button : {"Finish", "Archive"}) {
    SCOPED_TRACE(button);
    ClickNode(tree(), id);
    ASSERT_FALSE(tab()->item_view()->isHidden());

    Click(button);

    ASSERT_NE(app().error_dialog(), nullptr);
    EXPECT_TRUE(app().error_dialog()->isVisible());
    EXPECT_FALSE(tab()->item_view()->isHidden());
    ASSERT_TRUE(tab()->current_item().has_value());
    EXPECT_EQ(tab()->current_item()->Id, id);
    EXPECT_TRUE(EngageTreeHas(id));
    EXPECT_EQ(WindowTitle(), "Tarnwick: Engage: Fix tap");
    // Escape closes the dialog first, then the item view.
    Key(Qt::Key_Escape);
    EXPECT_FALSE(tab()->item_view()->isHidden());
    ActivateWindow();
    Key(Qt::Key_Escape);
    EXPECT_TRUE(tab()->item_view()->isHidden());
  }
}

TEST_F(EngageTest, OrganizeOpensTheActionInTheOrganizeTab) {
  StartAndCreatePassword();
  std::string id = OrganizedAction("Fix tap", "Home", "", "quick", "low");
  ShowEngage();
  ClickNode(tree(), "Home");
  ClickNode(tree(), id);

  Click("Organize");
  EXPECT_EQ(app().tabs()->currentIndex(), shell::kOrganizeTab);
  // The organize tab shows the action in the next-actions form.
  EXPECT_TRUE(actions_bucket()->detail_view()->isVisible());
  ASSERT_TRUE(actions_bucket()->current_item().has_value());
  EXPECT_EQ(actions_bucket()->current_item()->Id, id);
  EXPECT_EQ(WindowTitle(), "Tarnwick: Organize Actions: Fix tap");

  // Back in Engage the item view is still open, but without shortcuts
  // until an action is opened again.
  ShowEngage();
  EXPECT_FALSE(tab()->item_view()->isHidden());
  EXPECT_EQ(WindowTitle(), "Tarnwick: Engage: Fix tap");
  app().Unfocus();
  for (Qt::Key key : {Qt::Key_O, Qt::Key_N}) Shortcut(Ctrl(key));
  EXPECT_EQ(app().tabs()->currentIndex(), shell::kEngageTab);
  EXPECT_TRUE(EngageTreeHas(id));
  app().OpenItemInTab(shell::kEngageTab, id);
  Shortcut(Ctrl(Qt::Key_O));
  EXPECT_EQ(app().tabs()->currentIndex(), shell::kOrganizeTab);
}

TEST_F(EngageTest, EscapeClosesTheItemViewAndNothingMore) {
  StartAndCreatePassword();
  std::string id = OrganizedAction("Fix tap", "Home", "", "quick", "low");
  ShowEngage();
  ClickNode(tree(), "Home");
  ClickNode(tree(), id);
  ASSERT_FALSE(tab()->item_view()->isHidden());

  Key(Qt::Key_Escape);
  EXPECT_TRUE(tab()->item_view()->isHidden());
  EXPECT_FALSE(tree()->isHidden());
  EXPECT_EQ(WindowTitle(), "Tarnwick: Engage");
  // With the item view closed Control+O has nothing to organize.
  Shortcut(Ctrl(Qt::Key_O));
  EXPECT_EQ(app().tabs()->currentIndex(), shell::kEngageTab);

  Key(Qt::Key_Escape);
  EXPECT_FALSE(tree()->isHidden());
  EXPECT_TRUE(tree()->IsBranchOpen("Home"));

  // The back step of the context label does the same as Escape.
  ClickNode(tree(), id);
  tab()->context_label()->Tap();
  ProcessEvents();
  EXPECT_TRUE(tab()->item_view()->isHidden());
  EXPECT_EQ(WindowTitle(), "Tarnwick: Engage");
}

TEST_F(EngageTest, AnActionWhoseProjectCannotBeReadStaysInTheTree) {
  StartAndCreatePassword();
  std::string id = NextAction("Fix tap");
  SendOk(NewOrganizeEngageItemCommand(id, "Fix tap", "", "do it", VersionOf(id), app().Now(),
                                      "no-such-project", "Home", "low", "quick"));
  ShowEngage();
  ClickNode(tree(), "Home");
  ClickNode(tree(), id);
  EXPECT_TRUE(tab()->item_view()->isHidden());
  EXPECT_FALSE(tree()->isHidden());
  EXPECT_FALSE(tab()->current_item().has_value());
  EXPECT_EQ(WindowTitle(), "Tarnwick: Engage");
}

TEST_F(EngageTest, SearchOpensAnActionAndOpensItsContext) {
  StartAndCreatePassword();
  std::string id = OrganizedAction("Fix tap", "Home", "", "quick", "low");
  {
    testing::LogCapture log;
    app().OpenItemInTab(shell::kEngageTab, id);
    ProcessEvents();
    // The branch is named by the item's id: a context is the user's text.
    EXPECT_EQ(log.Count("open branch: " + id), 1u) << log.All();
    EXPECT_FALSE(log.Has("Home")) << log.All();
  }
  EXPECT_FALSE(tab()->item_view()->isHidden());
  EXPECT_TRUE(tree()->IsBranchOpen("Home"));
  // Opening another action while one is shown takes one Escape to leave.
  std::string other = OrganizedAction("Paint fence", "Home", "", "long", "low");
  app().OpenItemInTab(shell::kEngageTab, other);
  ProcessEvents();
  EXPECT_EQ(tab()->current_item()->Id, other);
  EXPECT_EQ(WindowTitle(), "Tarnwick: Engage: Paint fence");
  Key(Qt::Key_Escape);
  EXPECT_TRUE(tab()->item_view()->isHidden());
  EXPECT_EQ(WindowTitle(), "Tarnwick: Engage");
}

TEST_F(EngageTest, MobileLabelsCarryNoShortcutMarks) {
  struct Case {
    shell::FormFactor form;
    QString organize, archive, finish;
  };
  const std::vector<Case> cases = {
      {shell::FormFactor::kDesktop, "O\u0332rganize", "Ar\u0332chive", "Fin\u0332ish"},
      {shell::FormFactor::kMobile, "Organize", "Archive", "Finish"},
  };
  bool first = true;
  for (const Case& c : cases) {
    config().form = c.form;
    if (first) {
      StartAndCreatePassword();
    } else {
      Start();
      Unlock("secret");
    }
    first = false;
    EXPECT_EQ(tab()->organize_button()->text(), c.organize);
    EXPECT_EQ(tab()->archive_button()->text(), c.archive);
    EXPECT_EQ(tab()->finish_button()->text(), c.finish);
    Stop();
  }
}

}  // namespace
}  // namespace tarnwick::screens
