// The views of the reflect tab: daily calendar, daily next actions, weekly
// past and upcoming events, weekly finished actions.
#include <QPushButton>

#include "screens/reflect_fixture.h"
#include "support/log_capture.h"
#include "widgets/layout.h"
#include "widgets/markdown.h"

namespace tarnwick::testing {
namespace {

class ReflectViewTest : public ReflectTest, public ::testing::WithParamInterface<ViewCase> {};

// Each view's rows for the data set, a detail opened from them, and Escape
// walking back: the detail closes, then the navigation tree comes back,
// then nothing happens.
TEST_P(ReflectViewTest, RowsDetailAndEscape) {
  StartAt();
  SeedWeek();
  PressTab(4);
  WalkView(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Views, ReflectViewTest,
    ::testing::Values(
        ViewCase{.leaf = "daily-calendar",
                 .group = "daily",
                 .title = "Reflect: Daily Review: Calendar",
                 .rows = {{"Dentist", "Wed 13 Mar 15:00"},
                          {"Team meeting", "Wed 20 Mar 09:30"},
                          {"New year party", "Wed 1 Jan 20:00"}},
                 .outcome = "Dentist",
                 .detail_texts = {"Daily Review: Calendar", "Health", "Main St", "2024/03/13 15:00",
                                  "2024/03/13 16:00"}},
        ViewCase{.leaf = "daily-actions",
                 .group = "daily",
                 .title = "Reflect: Daily Review: Actions",
                 // Byte order of the contexts; Think has no context.
                 .rows = {{"Errands", "1"}, {"Phone", "2"}},
                 .open_group = "Phone",
                 .outcome = "Call mom",
                 .detail_texts = {"Daily Review: Next Actions: Phone", "Health", "quick", "low"}},
        ViewCase{.leaf = "weekly-past-events",
                 .group = "weekly",
                 .title = "Reflect: Weekly Review: Past Events",
                 .rows = {{"Yesterday call", "Tue 12 Mar 10:00"}},
                 .outcome = "Yesterday call",
                 .detail_texts = {"Weekly Review: Past Events", "2024/03/12 10:00"}},
        ViewCase{.leaf = "weekly-upcoming-events",
                 .group = "weekly",
                 .title = "Reflect: Weekly Review: Upcoming Events",
                 .rows = {{"Dentist", "Wed 13 Mar 15:00"},
                          {"Team meeting", "Wed 20 Mar 09:30"},
                          {"New year party", "Wed 1 Jan 2025 20:00"}},
                 .outcome = "Team meeting",
                 .detail_texts = {"Weekly Review: Upcoming Events", "2024/03/20 09:30"}},
        ViewCase{.leaf = "weekly-actions",
                 .group = "weekly",
                 .title = "Reflect: Weekly Review: Next Actions",
                 .rows = {{"Plan trip", "Wed 13 Mar 09:00"}, {"Taxes", "Mon 11 Mar 14:05"}},
                 .outcome = "Plan trip",
                 .detail_texts = {"Weekly Review: Past Actions", "Home"}}),
    LeafTestName);

class ReflectViewsTest : public ReflectTest {};

// The calendar detail turns bare addresses into links; the daily actions
// detail shows its texts as they are stored.
TEST_F(ReflectViewsTest, DetailsShowTheTextsAsMarkdown) {
  StartAt();
  SeedWeek();
  PressTab(4);
  ClickNode("daily-calendar");
  tab()->view("daily-calendar")->OpenItem(dentist_);
  auto* detail = container("daily-calendar")->findChild<screens::TextDetail*>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->description()->markdown(),
            "Bring the card, see [https://example.org/dentist](https://example.org/dentist)");

  Key(Qt::Key_Escape);
  Key(Qt::Key_Escape);
  ClickNode("daily-actions");
  tab()->view("daily-actions")->OpenItem(call_mom_);
  detail = container("daily-actions")->findChild<screens::TextDetail*>();
  EXPECT_EQ(detail->description()->markdown(), "About *Sunday*, see https://example.org/mom");
}

// An entry without project and end shows empty rows; a project that cannot
// be read keeps the list shown.
TEST_F(ReflectViewsTest, CalendarDetailWithoutProjectOrEnd) {
  StartAt();
  std::string id = Calendar({.outcome = "Walk", .starts_at = At(3, 13, 18, 0)});
  std::string orphan = Calendar(
      {.outcome = "Orphan", .starts_at = At(3, 13, 19, 0), .project_id = "no-such-project"});
  PressTab(4);
  ClickNode("daily-calendar");
  auto* view = dynamic_cast<screens::ReflectViewFrame*>(tab()->view("daily-calendar"));

  LogCapture log;
  view->OpenItem(orphan);
  EXPECT_FALSE(view->DetailShown());
  EXPECT_TRUE(log.Has("failed to get project: no-such-project")) << log.All();
  view->OpenItem("no-such-item");
  EXPECT_FALSE(view->DetailShown());
  EXPECT_TRUE(log.Has("failed to find item: no-such-item"));

  view->OpenItem(id);
  ASSERT_TRUE(view->DetailShown());
  EXPECT_TRUE(HasVisibleText("2024/03/13 18:00"));
  for (QLabel* label : view->detail_part()->findChildren<QLabel*>()) {
    EXPECT_NE(label->text(), "Orphan");
  }
}

// The view shown stays when the tab comes back: it is read again, and
// Escape still walks its back stack.
TEST_F(ReflectViewsTest, AViewShownIsReloadedWhenTheTabComesBack) {
  StartAt();
  Calendar({.outcome = "Dentist", .starts_at = At(3, 14, 8, 0)});
  PressTab(4);
  ClickNode("weekly");
  ClickNode("weekly-upcoming-events");
  auto* list = container("weekly-upcoming-events")->findChild<widgets::CustomList*>();
  EXPECT_EQ(list->RowCount(), 1);

  Calendar({.outcome = "Barber", .starts_at = At(3, 15, 8, 0)});
  PressTab(1);
  PressTab(4);
  EXPECT_FALSE(tree()->isVisible());
  EXPECT_EQ(Rows(list), (std::vector<ShownRow>{{"Dentist", "Thu 14 Mar 08:00"},
                                               {"Barber", "Fri 15 Mar 08:00"}}));
  EXPECT_EQ(WindowTitle(), "Tarnwick: Reflect: Weekly Review: Upcoming Events");

  Key(Qt::Key_Escape);
  EXPECT_TRUE(tree()->isVisible());
  EXPECT_EQ(WindowTitle(), "Tarnwick: Reflect");
  EXPECT_EQ(Count("weekly-upcoming-events"), "2");
}

// After a weekly review the past events start at the review: nothing until
// the next day.
TEST_F(ReflectViewsTest, PastEventsAndFinishedActionsStartAtTheLastReview) {
  StartAt();
  SeedWeek();
  PressTab(4);
  ClickNode("weekly");
  ClickFinish();
  ClickNode("weekly-past-events");
  EXPECT_EQ(container("weekly-past-events")->findChild<widgets::CustomList*>()->RowCount(), 0);
  Key(Qt::Key_Escape);
  ClickNode("weekly-actions");
  EXPECT_EQ(container("weekly-actions")->findChild<widgets::CustomList*>()->RowCount(), 0);
  Key(Qt::Key_Escape);

  // The next day, the past events reach from the review to today's midnight.
  SetNow(At(3, 14, 10, 0));
  Calendar({.outcome = "Lunch", .starts_at = At(3, 13, 12, 0)});
  PressTab(1);
  PressTab(4);
  ClickNode("weekly-past-events");
  EXPECT_EQ(
      Rows(container("weekly-past-events")->findChild<widgets::CustomList*>()),
      (std::vector<ShownRow>{{"Dentist", "Wed 13 Mar 15:00"}, {"Lunch", "Wed 13 Mar 12:00"}}));
}

// "All clear" while no action has a context; the fold button opens and
// closes every group.
TEST_F(ReflectViewsTest, DailyActionsAllClearAndFolding) {
  StartAt();
  Organized({.outcome = "Think"});
  PressTab(4);
  ClickNode("daily-actions");
  EXPECT_TRUE(HasVisibleText("All clear"));
  EXPECT_EQ(Count("daily-actions"), "1");
  auto* view = dynamic_cast<screens::ReflectViewFrame*>(tab()->view("daily-actions"));
  auto* rows = view->findChild<widgets::CustomTree*>();
  EXPECT_FALSE(rows->isVisible());

  Organized({.outcome = "Call mom", .context = "phone"});
  Organized({.outcome = "Buy milk", .context = "Errands"});
  view->Reload();
  EXPECT_FALSE(HasVisibleText("All clear"));
  ASSERT_TRUE(rows->isVisible());
  EXPECT_EQ(Rows(rows), (std::vector<ShownRow>{{"Errands", "1"}, {"phone", "1"}}));

  auto* fold = qobject_cast<QPushButton*>(view->list_back_line()->Trailing());
  ASSERT_NE(fold, nullptr);
  QTest::mouseClick(fold, Qt::LeftButton);
  EXPECT_TRUE(rows->IsBranchOpen("Errands"));
  EXPECT_TRUE(rows->IsBranchOpen("phone"));
  QTest::mouseClick(fold, Qt::LeftButton);
  EXPECT_FALSE(rows->IsAnyBranchOpen());

  // Closing the last open group by hand: the next tap opens all again.
  ClickNode(rows, "phone");
  EXPECT_TRUE(rows->IsBranchOpen("phone"));
  ClickNode(rows, "phone");
  QTest::mouseClick(fold, Qt::LeftButton);
  EXPECT_TRUE(rows->IsBranchOpen("Errands"));
}

// The context in the finished action's detail goes back like the back line.
TEST_F(ReflectViewsTest, TappingTheContextClosesTheFinishedActionDetail) {
  StartAt();
  SeedWeek();
  PressTab(4);
  ClickNode("weekly");
  ClickNode("weekly-actions");
  auto* view = dynamic_cast<screens::ReflectViewFrame*>(tab()->view("weekly-actions"));
  view->OpenItem(plan_trip_);
  ASSERT_TRUE(view->DetailShown());
  widgets::TapLabel* context = nullptr;
  for (auto* label : view->detail_part()->findChildren<widgets::TapLabel*>()) {
    if (label->text() == "Home") context = label;
  }
  ASSERT_NE(context, nullptr);
  QTest::mouseClick(context, Qt::LeftButton);
  EXPECT_FALSE(view->DetailShown());
  EXPECT_EQ(tab()->backstack().Size(), 1u);
}

// On a desktop the detail form has two columns, on a mobile device one.
TEST_F(ReflectViewsTest, DetailFormColumnsFollowTheFormFactor) {
  for (shell::FormFactor form : {shell::FormFactor::kDesktop, shell::FormFactor::kMobile}) {
    config().form = form;
    SetNow(kNow);
    Start();
    auto* forms = container("daily-calendar")->findChild<widgets::FlexibleForm*>();
    ASSERT_NE(forms, nullptr);
    EXPECT_EQ(forms->Containers().size(), form == shell::FormFactor::kDesktop ? 2u : 1u);
    Stop();
  }
}

}  // namespace
}  // namespace tarnwick::testing
