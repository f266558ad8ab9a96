// The weekly review's waiting-for, maybe and projects views and the two
// history views, through the window.
#include <QAbstractButton>
#include <QMessageBox>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "screens/project_item_list.h"
#include "screens/reflect_review_fixture.h"
#include "screens/tree_clicks.h"
#include "shell/toolbar.h"
#include "support/log_capture.h"
#include "widgets/layout.h"
#include "widgets/markdown.h"
#include "widgets/select.h"

namespace tarnwick::testing {
namespace {

class ReflectReviewViewTest : public ReflectReviewTest,
                              public ::testing::WithParamInterface<ViewCase> {};

// Each view's rows for the data set, a detail opened from them as a person
// does, and Escape walking back: the detail closes, then the navigation tree
// comes back, then nothing happens.
TEST_P(ReflectReviewViewTest, RowsDetailAndEscape) {
  StartAt();
  SeedReview();
  PressTab(4);
  WalkView(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Views, ReflectReviewViewTest,
    ::testing::Values(
        ViewCase{.leaf = "weekly-waiting-items",
                 .group = "weekly",
                 .title = "Reflect: Weekly Review: Waiting For",
                 // By lower-case outcome; an item without contact has an
                 // empty right edge.
                 .rows = {{"Ask Ann for the report", "Ann"}, {"bike repair", ""}},
                 .outcome = "Ask Ann for the report",
                 .detail_back_title = "Weekly Review: Waiting For",
                 .detail_texts = {"Ann", "Health"},
                 .description = "See [https://example.org/report](https://example.org/report)"},
        ViewCase{.leaf = "weekly-projects",
                 .group = "weekly",
                 .title = "Reflect: Weekly Review: Projects",
                 // Garden's only item is finished: no open item left;
                 // Health has a next action, an item waited for and a
                 // maybe item.
                 .rows = {{"Empty", "0"}, {"Garden", "0"}, {"Health", "3"}},
                 .outcome = "Health",
                 .detail_back_title = "Projects",
                 .description = "Stay *fit*"},
        ViewCase{.leaf = "history-archive",
                 .group = "history",
                 .title = "Reflect: History: Archive",
                 .rows = {{"2024-03: Mar", "2"}, {"2024-02: Feb", "1"}},
                 .open_group = "2024-03",
                 .outcome = "Manual",
                 .detail_back_title = "History: Archive: 2024-03 (Tue 5 Mar)",
                 .description = "Model [https://example.org/manual](https://example.org/manual)"},
        ViewCase{.leaf = "history-retrospective",
                 .group = "history",
                 .title = "Reflect: History: Retrospective",
                 .rows = {{"2024-W11: Mar 11 - Mar 17", "2"}, {"2024-W10: Mar 4 - Mar 10", "1"}},
                 .open_group = "2024-W11",
                 .outcome = "Taxes",
                 .detail_back_title = "History: Retrospective: 2024-W11 (Mon 11 Mar)",
                 .description = ""}),
    LeafTestName);

class ReflectReviewViewsTest : public ReflectReviewTest {
 protected:
  screens::ReflectViewFrame* Open(const std::string& leaf) {
    PressTab(4);
    const std::string group = leaf.substr(0, leaf.find('-'));
    if (!tree()->IsBranchOpen(group)) ClickNode(group);
    ClickNode(leaf);
    return Frame(tab()->view(leaf));
  }
  // Opens the detail of the list's row titled `outcome`.
  void OpenRow(screens::ReflectViewFrame* view, const std::string& outcome) {
    widgets::CustomList* list = ListOf(view);
    for (int row = 0; row < list->RowCount(); ++row) {
      if (list->Row(row).title.toStdString() == outcome) {
        ClickRow(list, row);
        return;
      }
    }
    FAIL() << "no row " << outcome;
  }
  std::vector<std::string> Titles(screens::ReflectViewFrame* view) {
    std::vector<std::string> titles;
    for (const ShownRow& row : Rows(ListOf(view))) titles.push_back(row.first);
    return titles;
  }
  bool ErrorShown() { return app().error_dialog() != nullptr && app().error_dialog()->isVisible(); }
};

// ---- Waiting for -----------------------------------------------------------

// Finishing takes the item off the list and back to the rows; finishing
// the last one leaves an empty list.
TEST_F(ReflectReviewViewsTest, FinishingWaitingItems) {
  StartAt();
  SeedReview();
  screens::ReflectViewFrame* view = Open("weekly-waiting-items");
  OpenRow(view, "Ask Ann for the report");
  Click("Finish");
  EXPECT_FALSE(view->DetailShown());
  EXPECT_EQ(Titles(view), std::vector<std::string>{"bike repair"});
  EXPECT_EQ(WindowTitle(), "Tarnwick: Reflect: Weekly Review: Waiting For");
  EXPECT_EQ(tab()->backstack().Size(), 1u);  // the tab's back action only

  OpenRow(view, "bike repair");
  EXPECT_TRUE(HasVisibleText("bike repair"));
  Click("Finish");
  EXPECT_TRUE(Titles(view).empty());
  auto waiting = model().GetReflectDelegateItems(app().Now());
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(waiting->empty());
  Key(Qt::Key_Escape);
  EXPECT_TRUE(tree()->isVisible());
  EXPECT_EQ(Count("weekly-waiting-items"), "0");
}

// A refused finish is shown in the error dialog; the detail stays open with
// the same item and the item stays waited for.
TEST_F(ReflectReviewViewsTest, AFailedFinishKeepsTheDetail) {
  StartAt();
  SeedReview();
  screens::ReflectViewFrame* view = Open("weekly-waiting-items");
  OpenRow(view, "Ask Ann for the report");
  {
    RefusedSaves refused(app().core());
    Click("Finish");
  }
  EXPECT_TRUE(ErrorShown());
  EXPECT_TRUE(view->DetailShown());
  EXPECT_EQ(WindowTitle(), "Tarnwick: Reflect: Weekly Review: Waiting For: Ask Ann for the report");
  EXPECT_EQ(model().GetReflectDelegateItems(app().Now())->size(), 2u);

  // Once saving works again the same detail finishes the item.
  Key(Qt::Key_Escape);  // the dialog
  ActivateWindow();
  ASSERT_FALSE(ErrorShown());
  EXPECT_TRUE(view->DetailShown());
  Click("Finish");
  EXPECT_FALSE(view->DetailShown());
  EXPECT_EQ(Titles(view), std::vector<std::string>{"bike repair"});
}

// Organize opens the item in the organize tab; back in the reflect tab the
// detail is still open and Escape walks back from it.
TEST_F(ReflectReviewViewsTest, OrganizeHandsTheWaitingItemToTheOrganizeTab) {
  StartAt();
  SeedReview();
  screens::ReflectViewFrame* view = Open("weekly-waiting-items");
  OpenRow(view, "Ask Ann for the report");
  Click("Organize");
  EXPECT_EQ(app().tabs()->currentIndex(), shell::kOrganizeTab);
  EXPECT_EQ(WindowTitle(), "Tarnwick: Organize: Waiting For: Ask Ann for the report");

  PressTab(4);
  EXPECT_TRUE(view->isVisible());
  EXPECT_TRUE(view->DetailShown());
  EXPECT_EQ(WindowTitle(), "Tarnwick: Reflect: Weekly Review: Waiting For: Ask Ann for the report");
  Key(Qt::Key_Escape);
  EXPECT_FALSE(view->DetailShown());
  Key(Qt::Key_Escape);
  EXPECT_TRUE(tree()->isVisible());
}

// The buttons mark their letters on a desktop, but this view has no
// shortcuts: Control+O and Control+N do nothing.
TEST_F(ReflectReviewViewsTest, WaitingDetailHasNoShortcuts) {
  StartAt();
  SeedReview();
  screens::ReflectViewFrame* view = Open("weekly-waiting-items");
  OpenRow(view, "bike repair");
  EXPECT_EQ(FindButton("Organize")->text(), QString::fromUtf8("O\u0332rganize"));
  EXPECT_EQ(FindButton("Finish")->text(), QString::fromUtf8("Fin\u0332ish"));
  app().Unfocus();
  Shortcut(QKeyCombination(Qt::ControlModifier, Qt::Key_O));
  Shortcut(QKeyCombination(Qt::ControlModifier, Qt::Key_N));
  EXPECT_EQ(app().tabs()->currentIndex(), shell::kReflectTab);
  EXPECT_TRUE(view->DetailShown());
  EXPECT_EQ(model().GetReflectDelegateItems(app().Now())->size(), 2u);
}

// ---- Maybe -----------------------------------------------------------------

// The items due (the review date now included) in creation order; the
// detail with its context and project; Escape returns to the navigation
// tree, not to the list, and the detail is still there when the leaf is
// chosen again, until its back line is used.
TEST_F(ReflectReviewViewsTest, MaybeRowsDetailAndEscape) {
  StartAt();
  SeedReview();
  screens::ReflectViewFrame* view = Open("weekly-maybe-items");
  EXPECT_EQ(WindowTitle(), "Tarnwick: Reflect: Weekly: Maybe");
  EXPECT_EQ(Rows(ListOf(view)),
            (std::vector<ShownRow>{{"Learn piano", "Wed 13 Mar"}, {"Sail", "Fri 1 Mar"}}));
  EXPECT_TRUE(HasVisibleText("Weekly Review: Maybe"));

  OpenRow(view, "Learn piano");
  ASSERT_TRUE(view->DetailShown());
  EXPECT_EQ(WindowTitle(), "Tarnwick: Reflect: Weekly: Maybe: Learn piano");
  EXPECT_TRUE(HasVisibleText("Home"));
  EXPECT_TRUE(HasVisibleText("Health"));
  EXPECT_EQ(view->detail_part()->findChild<widgets::MarkdownView*>()->markdown(),
            "Lessons at [https://example.org/piano](https://example.org/piano)");
  EXPECT_EQ(view->detail_part()->findChild<widgets::CustomSelect*>()->Selected(), "30 days");

  Key(Qt::Key_Escape);
  EXPECT_TRUE(tree()->isVisible());
  EXPECT_FALSE(view->isVisible());
  EXPECT_EQ(WindowTitle(), "Tarnwick: Reflect");
  Key(Qt::Key_Escape);
  EXPECT_TRUE(tree()->isVisible());

  ClickNode("weekly-maybe-items");
  EXPECT_TRUE(view->DetailShown());
  EXPECT_EQ(WindowTitle(), "Tarnwick: Reflect: Weekly: Maybe: Learn piano");
  // The context beside the back line goes back to the list.
  widgets::TapLabel* context = nullptr;
  for (auto* label : view->detail_part()->findChildren<widgets::TapLabel*>()) {
    if (label->text() == "Home") context = label;
  }
  ASSERT_NE(context, nullptr);
  QTest::mouseClick(context, Qt::LeftButton);
  ProcessEvents();
  EXPECT_FALSE(view->DetailShown());
  EXPECT_TRUE(view->list_part()->isVisible());
  EXPECT_EQ(WindowTitle(), "Tarnwick: Reflect: Weekly: Maybe");

  // Without a context nothing stands beside the back line.
  OpenRow(view, "Sail");
  EXPECT_TRUE(context->text().isEmpty());
}

struct IntervalCase {
  std::string label;
  Duration after;
};

std::ostream& operator<<(std::ostream& out, const IntervalCase& c) { return out << c.label; }

class MaybeIntervalTest : public ReflectReviewViewsTest,
                          public ::testing::WithParamInterface<IntervalCase> {};

// The new review date is now plus a fixed number of hours: a year is 8760
// hours, so from 10 February 2024 it ends on 9 February 2025 (29 February
// lies between). The item leaves the list.
TEST_P(MaybeIntervalTest, ReviseSetsTheNextReview) {
  const Time now = At(2, 10, 10, 0);
  StartAt(now);
  std::string sail = Maybe("Sail", now);
  std::string piano = Maybe("Learn piano", At(2, 1, 8, 0));
  screens::ReflectViewFrame* view = Open("weekly-maybe-items");
  OpenRow(view, "Sail");
  ChooseOption(view->detail_part()->findChild<widgets::CustomSelect*>(),
               QString::fromStdString(GetParam().label));
  Click("Revise");

  EXPECT_FALSE(view->DetailShown());
  EXPECT_EQ(Titles(view), std::vector<std::string>{"Learn piano"});
  auto item = model().GetReflectMaybeItem(sail);
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->ReviewAfter.Equal(now.Add(GetParam().after))) << item->ReviewAfter.Rfc3339();
  EXPECT_TRUE(model().GetReflectMaybeItem(piano)->ReviewAfter.Equal(At(2, 1, 8, 0)));
}

INSTANTIATE_TEST_SUITE_P(Intervals, MaybeIntervalTest,
                         ::testing::Values(IntervalCase{"1 week", 168 * kHour},
                                           IntervalCase{"2 weeks", 336 * kHour},
                                           IntervalCase{"30 days", 720 * kHour},
                                           IntervalCase{"90 days", 2160 * kHour},
                                           IntervalCase{"1 year", 8760 * kHour}),
                         [](const ::testing::TestParamInfo<IntervalCase>& info) {
                           std::string name;
                           for (char c : info.param.label) {
                             if (c != ' ') name += c;
                           }
                           return name;
                         });

TEST_F(ReflectReviewViewsTest, ARevisedYearEndsOnTheSameDayWithoutALeapDay) {
  StartAt(At(3, 15, 10, 0, 2023));
  std::string id = Maybe("Sail", At(3, 15, 10, 0, 2023));
  screens::ReflectViewFrame* view = Open("weekly-maybe-items");
  OpenRow(view, "Sail");
  ChooseOption(view->detail_part()->findChild<widgets::CustomSelect*>(), "1 year");
  Click("Revise");
  EXPECT_TRUE(model().GetReflectMaybeItem(id)->ReviewAfter.Equal(At(3, 14, 10, 0, 2024)));
}

struct LanguageCase {
  std::string language;
  std::vector<std::string> labels;
};

std::ostream& operator<<(std::ostream& out, const LanguageCase& c) { return out << c.language; }

class MaybeLanguageTest : public ReflectReviewViewsTest,
                          public ::testing::WithParamInterface<LanguageCase> {};

// The interval labels in each language, singular and plural; another item
// opened after choosing "90 days" starts on "30 days" again.
TEST_P(MaybeLanguageTest, IntervalLabels) {
  set_language(GetParam().language);
  StartAt();
  SeedReview();
  screens::ReflectViewFrame* view = Open("weekly-maybe-items");
  OpenRow(view, "Learn piano");
  auto* select = view->detail_part()->findChild<widgets::CustomSelect*>();
  std::vector<std::string> labels;
  for (const QString& label : select->Labels()) labels.push_back(label.toStdString());
  EXPECT_EQ(labels, GetParam().labels);
  EXPECT_EQ(select->Selected().toStdString(), GetParam().labels[2]);

  ChooseOption(select, QString::fromStdString(GetParam().labels[3]));
  view->CloseDetail();
  OpenRow(view, "Sail");
  EXPECT_EQ(select->SelectedValue(), "30 days");
  EXPECT_EQ(select->Selected().toStdString(), GetParam().labels[2]);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, MaybeLanguageTest,
    ::testing::Values(LanguageCase{"en", {"1 week", "2 weeks", "30 days", "90 days", "1 year"}},
                      LanguageCase{"de", {"1 Woche", "2 Wochen", "30 Tage", "90 Tage", "1 Jahr"}},
                      LanguageCase{"nl", {"1 week", "2 weken", "30 dagen", "90 dagen", "1 jaar"}}),
    [](const ::testing::TestParamInfo<LanguageCase>& info) { return info.param.language; });

// A refused revision is shown in the error dialog and leaves the detail
// open with the same item and its review date.
TEST_F(ReflectReviewViewsTest, AFailedRevisionKeepsTheDetail) {
  StartAt();
  SeedReview();
  screens::ReflectViewFrame* view = Open("weekly-maybe-items");
  OpenRow(view, "Sail");
  LogCapture log;
  {
    RefusedSaves refused(app().core());
    Click("Revise");
  }
  EXPECT_TRUE(ErrorShown());
  EXPECT_TRUE(log.Has("failed to send command: ")) << log.All();
  EXPECT_TRUE(view->DetailShown());
  EXPECT_EQ(WindowTitle(), "Tarnwick: Reflect: Weekly: Maybe: Sail");
  EXPECT_TRUE(model().GetReflectMaybeItem(sail_)->ReviewAfter.Equal(At(3, 1, 8, 0)));
  EXPECT_EQ(Titles(view), (std::vector<std::string>{"Learn piano", "Sail"}));
}

// ---- Projects --------------------------------------------------------------

// A project with open items lists them with the icons of their tabs and cannot
// be deactivated, by button or Control+D; one whose items are all finished
// can, and leaves the list. Back in the list, Control+D does nothing.
TEST_F(ReflectReviewViewsTest, DeactivatingProjects) {
  StartAt();
  SeedReview();
  screens::ReflectViewFrame* view = Open("weekly-projects");
  OpenRow(view, "Health");
  auto* items = view->detail_part()->findChild<screens::ProjectItemList*>();
  ASSERT_NE(items, nullptr);
  std::vector<std::pair<std::string, std::string>> shown;
  for (const screens::ProjectItem& item : items->items())
    shown.emplace_back(item.Outcome, item.Phase);
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>>{
                       {"Ask Ann for the report", "organize"},
                       {"Call mom", "engage"},
                       {"Learn piano", "organize"}}));
  QAbstractButton* deactivate = FindButton("Deactivate");
  ASSERT_NE(deactivate, nullptr);
  EXPECT_EQ(deactivate->text(), QString::fromUtf8("D\u0332eactivate"));
  EXPECT_FALSE(deactivate->isEnabled());
  app().Unfocus();
  Shortcut(QKeyCombination(Qt::ControlModifier, Qt::Key_D));
  EXPECT_TRUE(view->DetailShown());

  Key(Qt::Key_Escape);
  OpenRow(view, "Garden");
  EXPECT_TRUE(items->items().empty());
  EXPECT_TRUE(deactivate->isEnabled());
  app().Unfocus();
  Shortcut(QKeyCombination(Qt::ControlModifier, Qt::Key_D));
  EXPECT_FALSE(view->DetailShown());
  EXPECT_EQ(Titles(view), (std::vector<std::string>{"Empty", "Health"}));
  EXPECT_EQ(WindowTitle(), "Tarnwick: Reflect: Weekly Review: Projects");
  auto garden = model().GetReflectProject(garden_, app().Now());
  ASSERT_TRUE(garden);
  EXPECT_TRUE(garden->Deactivated);

  // The map is still installed and the button enabled, but no project is
  // shown.
  app().Unfocus();
  Shortcut(QKeyCombination(Qt::ControlModifier, Qt::Key_D));
  EXPECT_EQ(Titles(view), (std::vector<std::string>{"Empty", "Health"}));
  Key(Qt::Key_Escape);
  EXPECT_TRUE(tree()->isVisible());
  Key(Qt::Key_Escape);
  EXPECT_TRUE(tree()->isVisible());
}

TEST_F(ReflectReviewViewsTest, AFailedDeactivationKeepsTheDetail) {
  StartAt();
  SeedReview();
  screens::ReflectViewFrame* view = Open("weekly-projects");
  OpenRow(view, "Empty");
  {
    RefusedSaves refused(app().core());
    Click("Deactivate");
  }
  EXPECT_TRUE(ErrorShown());
  EXPECT_TRUE(view->DetailShown());
  EXPECT_EQ(WindowTitle(), "Tarnwick: Reflect: Weekly Review: Projects: Empty");
  EXPECT_EQ(Titles(view), (std::vector<std::string>{"Empty", "Garden", "Health"}));
}

// A search result shown in another view of the reflect tab takes the
// project view's place, and with it the project view's Control+D: the
// project no longer shown stays active.
TEST_F(ReflectReviewViewsTest, ControlDActsOnlyWhileTheProjectShows) {
  StartAt();
  SeedReview();
  screens::ReflectViewFrame* projects = Open("weekly-projects");
  OpenRow(projects, "Garden");
  ASSERT_TRUE(FindButton("Deactivate")->isEnabled());

  ASSERT_TRUE(WaitFor([&] { return app().toolbar()->SearchEnabled(); }));
  Shortcut(Ctrl(Qt::Key_F));
  Type("Receipts");
  Key(Qt::Key_Return);
  widgets::CustomList* results = app().toolbar()->result_list();
  ASSERT_EQ(results->RowCount(), 1);
  ClickRow(results, 0);
  screens::ReflectViewFrame* archive = Frame(tab()->view("history-archive"));
  ASSERT_TRUE(archive->isVisible());
  ASSERT_FALSE(projects->isVisible());

  app().Unfocus();
  Shortcut(Ctrl(Qt::Key_D));
  auto garden = model().GetReflectProject(garden_, app().Now());
  ASSERT_TRUE(garden);
  EXPECT_FALSE(garden->Deactivated);
  EXPECT_TRUE(archive->DetailShown());
}

// While the settings view or the search results cover the tabs, the shown
// project's Control+D does nothing: its map is still the current one, but it
// acts only while the view that set it shows. Back over the project, it
// deactivates it.
TEST_F(ReflectReviewViewsTest, ControlDDoesNothingWhileAViewCoversTheProject) {
  StartAt();
  SeedReview();
  screens::ReflectViewFrame* projects = Open("weekly-projects");
  OpenRow(projects, "Garden");
  ASSERT_TRUE(FindButton("Deactivate")->isEnabled());
  auto deactivated = [&] {
    auto garden = model().GetReflectProject(garden_, app().Now());
    EXPECT_TRUE(garden);
    return garden && garden->Deactivated;
  };

  app().toolbar()->ShowSettings();
  ProcessEvents();
  ASSERT_FALSE(projects->isVisible());
  app().Unfocus();
  Shortcut(Ctrl(Qt::Key_D));
  EXPECT_FALSE(deactivated());
  app().toolbar()->Reset();

  ASSERT_TRUE(WaitFor([&] { return app().toolbar()->SearchEnabled(); }));
  Shortcut(Ctrl(Qt::Key_F));
  Type("Receipts");
  Key(Qt::Key_Return);
  ASSERT_TRUE(app().search_view()->isVisible());
  ASSERT_FALSE(projects->isVisible());
  app().Unfocus();
  Shortcut(Ctrl(Qt::Key_D));
  EXPECT_FALSE(deactivated());
  app().toolbar()->Reset();

  ProcessEvents();
  ASSERT_TRUE(projects->isVisible());
  ASSERT_TRUE(projects->DetailShown());
  app().Unfocus();
  Shortcut(Ctrl(Qt::Key_D));
  EXPECT_TRUE(deactivated());
}

// ---- History ---------------------------------------------------------------

// Both history views show "All clear" while they have nothing.
TEST_F(ReflectReviewViewsTest, EmptyHistoryIsAllClear) {
  StartAt();
  Organized({.outcome = "Call mom"});
  for (const char* leaf : {"history-archive", "history-retrospective"}) {
    screens::ReflectViewFrame* view = Open(leaf);
    EXPECT_TRUE(HasVisibleText("All clear")) << leaf;
    EXPECT_FALSE(TreeOf(view)->isVisible()) << leaf;
    Key(Qt::Key_Escape);
  }
}

// A search result of the reflect phase opens in the archive view; Escape
// walks back to the archive tree, with the item's group open, and then to
// the navigation tree.
TEST_F(ReflectReviewViewsTest, SearchOpensTheArchivedItem) {
  StartAt();
  SeedReview();
  PressTab(4);
  app().OpenItemInTab(shell::kReflectTab, receipts_);
  screens::ReflectViewFrame* view = Frame(tab()->view("history-archive"));
  EXPECT_TRUE(view->isVisible());
  EXPECT_TRUE(view->DetailShown());
  EXPECT_EQ(WindowTitle(), "Tarnwick: Reflect: History: Archive: Receipts");
  EXPECT_EQ(view->detail_back_line()->Label()->text(), "History: Archive: 2024-02 (Tue 20 Feb)");

  Key(Qt::Key_Escape);
  EXPECT_FALSE(view->DetailShown());
  EXPECT_EQ(Rows(TreeOf(view)),
            (std::vector<ShownRow>{
                {"2024-03: Mar", "2"}, {"2024-02: Feb", "1"}, {"Receipts", "Tue 20 Feb 11:00"}}));
  Key(Qt::Key_Escape);
  EXPECT_TRUE(tree()->isVisible());
  EXPECT_TRUE(tree()->IsBranchOpen("history"));
}

// Months and ISO weeks of the local time across a change of clocks: in
// Central European time the first half hour of April is still March in
// UTC, and the first half hour of Monday 1 April still Sunday.
class HistoryZoneTest : public ReflectReviewViewsTest {
 protected:
  void SetUp() override {
    ReflectReviewViewsTest::SetUp();
    const char* tz = std::getenv("TZ");
    if (tz != nullptr) saved_tz_ = tz;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    ReflectReviewViewsTest::TearDown();
  }

 private:
  std::optional<std::string> saved_tz_;
};

TEST_F(HistoryZoneTest, MonthsAndWeeksAcrossAChangeOfClocks) {
  StartAt(At(11, 20, 12, 0));
  // 31 March 2024: clocks go forward at 02:00; 27 October: back at 03:00.
  Archived("Before the change", At(3, 31, 1, 30));
  Archived("Sunday night", At(3, 31, 23, 30));
  Archived("Monday morning", At(4, 1, 0, 30));
  Archived("Halloween night", At(10, 31, 23, 30));
  Archived("All Saints", At(11, 1, 0, 30));
  DoneAtOnce("Sunday done", At(3, 31, 23, 30));
  DoneAtOnce("Monday done", At(4, 1, 0, 30));

  screens::ReflectViewFrame* archive = Open("history-archive");
  widgets::CustomTree* months = TreeOf(archive);
  months->OpenAllBranches();
  EXPECT_EQ(Rows(months), (std::vector<ShownRow>{{"2024-11: Nov", "1"},
                                                 {"All Saints", "Fri 1 Nov 00:30"},
                                                 {"2024-10: Oct", "1"},
                                                 {"Halloween night", "Thu 31 Oct 23:30"},
                                                 {"2024-04: Apr", "1"},
                                                 {"Monday morning", "Mon 1 Apr 00:30"},
                                                 {"2024-03: Mar", "2"},
                                                 {"Sunday night", "Sun 31 Mar 23:30"},
                                                 {"Before the change", "Sun 31 Mar 01:30"}}));
  Key(Qt::Key_Escape);

  screens::ReflectViewFrame* retrospective = Open("history-retrospective");
  widgets::CustomTree* weeks = TreeOf(retrospective);
  weeks->OpenAllBranches();
  EXPECT_EQ(Rows(weeks), (std::vector<ShownRow>{{"2024-W14: Apr 1 - Apr 7", "1"},
                                                {"Monday done", "Mon 1 Apr 00:30"},
                                                {"2024-W13: Mar 25 - Mar 31", "1"},
                                                {"Sunday done", "Sun 31 Mar 23:30"}}));
}

// ISO weeks across new year: the week of Monday 30 December 2024 is the
// first of 2025 and comes before 2024-W52; 3 January 2021 is in 2020-W53.
TEST_F(ReflectReviewViewsTest, IsoWeeksAcrossANewYear) {
  StartAt(At(1, 2, 12, 0, 2026));
  DoneAtOnce("Sunday before", At(12, 29, 18, 0));
  std::string monday = DoneAtOnce("Monday after", At(12, 30, 9, 0));
  DoneAtOnce("Long ago", At(1, 3, 9, 0, 2021));
  DoneAtOnce("New year's day", At(1, 1, 11, 0, 2026));
  DoneAtOnce("Tomorrow", At(1, 3, 9, 0, 2026));

  screens::ReflectViewFrame* view = Open("history-retrospective");
  EXPECT_EQ(Rows(TreeOf(view)), (std::vector<ShownRow>{{"2026-W01: Dec 29 - Jan 4", "1"},
                                                       {"2025-W01: Dec 30 - Jan 5", "1"},
                                                       {"2024-W52: Dec 23 - Dec 29", "1"},
                                                       {"2020-W53: Dec 28 - Jan 3", "1"}}));
  view->OpenItem(monday);
  EXPECT_EQ(view->detail_back_line()->Label()->text(),
            "History: Retrospective: 2025-W01 (Mon 30 Dec)");
  Key(Qt::Key_Escape);
  EXPECT_TRUE(TreeOf(view)->IsBranchOpen("2025-W01"));
  EXPECT_FALSE(TreeOf(view)->IsBranchOpen("2024-W52"));
}

// A detail whose project cannot be read is not opened.
TEST_F(ReflectReviewViewsTest, HistoryDetailWithAMissingProjectStaysClosed) {
  StartAt();
  SeedReview();
  std::string id = Clarified("Orphan", Decision::kArchive);
  ReclassifyArchiveItem move{NewBaseCommand()};
  move.Id = id;
  move.Outcome = "Orphan";
  move.ReclassifiedAt = At(3, 12, 8, 0);
  move.ProjectId = "no-such-project";
  move.OriginalVersion = VersionOf(id);
  SendOk(move);
  screens::ReflectViewFrame* view = Open("history-archive");
  LogCapture log;
  view->OpenItem(id);
  EXPECT_TRUE(log.Has("failed to get project: no-such-project")) << log.All();
  EXPECT_FALSE(view->DetailShown());
  view->OpenItem("no-such-item");
  EXPECT_FALSE(view->DetailShown());
  EXPECT_TRUE(log.Has("failed to get reflect archive action item: ")) << log.All();
}

}  // namespace
}  // namespace tarnwick::testing
