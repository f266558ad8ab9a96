// The reflect tab: the navigation tree with its counts and the weekly
// review's due date, finishing the weekly review, and opening items from
// search.
#include "screens/reflect_tab.h"

#include <QImage>
#include <QMessageBox>
#include <algorithm>
#include <string>
#include <vector>

#include "app/core.h"
#include "screens/reflect_fixture.h"
#include "support/log_capture.h"
#include "widgets/focus_pixels.h"
#include "widgets/importance.h"
#include "widgets/theme.h"

namespace tarnwick::testing {
namespace {

using widgets::Importance;

class ReflectTabTest : public ReflectTest {};

struct WeekdayCase {
  int weekday;  // -1: the preference is not set (Friday)
  const char* due_before;
  const char* due_after;
};

std::ostream& operator<<(std::ostream& out, const WeekdayCase& c) {
  return out << "weekday " << c.weekday;
}

class ReflectDueDateTest : public ReflectTest, public ::testing::WithParamInterface<WeekdayCase> {};

// The tree's counts and due date for the data set, then again after
// finishing the weekly review: the counts since the review start anew and
// the due date moves on by a week.
TEST_P(ReflectDueDateTest, CountsAndDueDateBeforeAndAfterFinishing) {
  const WeekdayCase& c = GetParam();
  StartAt();
  if (c.weekday >= 0) app().preferences().Set(shell::kWeeklyReviewWeekday, c.weekday);
  SeedWeek();
  PressTab(4);
  EXPECT_EQ(WindowTitle(), "Tarnwick: Reflect");

  // The daily group opens by itself; weekly and history stay closed.
  EXPECT_TRUE(tree()->IsBranchOpen("daily"));
  EXPECT_FALSE(tree()->IsBranchOpen("weekly"));
  EXPECT_EQ(Count("daily-calendar"), "3");  // today 15:00, next week, next year
  EXPECT_EQ(Count("daily-actions"), "4");   // Think has no context but counts
  EXPECT_EQ(Count("weekly-past-events"), "1");
  EXPECT_EQ(Count("weekly-upcoming-events"), "3");
  EXPECT_EQ(Count("weekly-actions"), "2");
  EXPECT_EQ(Count("weekly-projects"), "1");

  // Never reviewed: overdue, on the last review day that has passed.
  EXPECT_EQ(WeeklyRow().value, c.due_before);
  EXPECT_EQ(WeeklyRow().value_importance, Importance::kWarning);
  EXPECT_FALSE(FinishButton().has_value());

  // Opening the weekly group trades the due date for the Finish button.
  LogCapture log;
  ClickNode("weekly");
  EXPECT_TRUE(tree()->IsBranchOpen("weekly"));
  EXPECT_TRUE(log.Has("weekly review started at: "));
  ASSERT_TRUE(FinishButton().has_value());
  EXPECT_EQ(FinishButton()->text, "Finish");
  EXPECT_EQ(FinishButton()->importance, Importance::kWarning);
  EXPECT_EQ(WeeklyRow().value, "");

  ClickFinish();
  EXPECT_TRUE(log.Has("finish weekly review: -1")) << log.All();
  auto review = model().GetLastWeeklyReview();
  ASSERT_TRUE(review.has_value());
  EXPECT_TRUE(review->ReviewedAt.Equal(kNow));
  EXPECT_EQ(tab()->last_weekly_review().Version, review->Version);
  EXPECT_EQ(app().error_dialog(), nullptr);

  EXPECT_EQ(Count("weekly-actions"), "0");
  EXPECT_EQ(Count("weekly-past-events"), "0");
  EXPECT_EQ(Count("daily-calendar"), "3");
  EXPECT_EQ(Count("daily-actions"), "4");
  ASSERT_TRUE(FinishButton().has_value());
  EXPECT_EQ(FinishButton()->importance, Importance::kMedium);

  // Closing the group shows the next due date, no longer overdue.
  ClickNode("weekly");
  EXPECT_FALSE(tree()->IsBranchOpen("weekly"));
  EXPECT_EQ(WeeklyRow().value, c.due_after);
  EXPECT_EQ(WeeklyRow().value_importance, Importance::kMedium);
}

INSTANTIATE_TEST_SUITE_P(Weekdays, ReflectDueDateTest,
                         ::testing::Values(WeekdayCase{-1, "Fri 8 Mar", "Fri 15 Mar"},
                                           WeekdayCase{0, "Sun 10 Mar", "Sun 17 Mar"},
                                           WeekdayCase{3, "Wed 13 Mar", "Wed 20 Mar"},
                                           WeekdayCase{6, "Sat 9 Mar", "Sat 16 Mar"}),
                         [](const ::testing::TestParamInfo<WeekdayCase>& info) {
                           return info.param.weekday < 0
                                      ? std::string("Unset")
                                      : "Weekday" + std::to_string(info.param.weekday);
                         });

// The overdue review's date, drawn in the warning's colour at the end of
// the weekly row, stands 4.5:1 against the row as text does, in both
// themes: its strongest pixel against the row's background.
TEST_F(ReflectTabTest, TheDueDateReadsAsTextInBothThemes) {
  StartAt();
  PressTab(4);
  ASSERT_EQ(WeeklyRow().value_importance, Importance::kWarning);
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    widgets::ApplyTheme(theme, 1.0);
    ProcessEvents();
    const QImage shot = tree()->viewport()->grab().toImage();
    const QRect row = tree()->visualRect(tree()->IndexOf(std::string(screens::kWeeklyNode)));
    ASSERT_FALSE(row.isEmpty());
    const QColor background = shot.pixelColor(row.right() - 1, row.center().y());
    // The date stands in the row's last fifth, clear of the title.
    double strongest = 1;
    for (int y = row.top() + 2; y < row.bottom() - 2; ++y) {
      for (int x = row.right() - row.width() / 5; x < row.right() - 2; ++x) {
        strongest =
            std::max(strongest, widgets::testing::ContrastRatio(shot.pixelColor(x, y), background));
      }
    }
    EXPECT_GE(strongest, 4.5) << "against " << background.name().toStdString();
    SaveScreenshot(std::string("reflect-weekly-due-") + theme);
  }
  widgets::ApplyTheme("light", 1.0);
}

// The weekday is read each time the row is drawn.
TEST_F(ReflectTabTest, TheDueDateFollowsTheWeekdayPreference) {
  StartAt();
  PressTab(4);
  EXPECT_EQ(WeeklyRow().value, "Fri 8 Mar");
  app().preferences().Set(shell::kWeeklyReviewWeekday, 1);
  PressTab(1);
  PressTab(4);
  EXPECT_EQ(WeeklyRow().value, "Mon 11 Mar");
}

// A review three days ago: not overdue, the next review day from today on.
TEST_F(ReflectTabTest, ARecentReviewIsNotOverdue) {
  StartAt(At(3, 10, 18, 0));
  FinishWeeklyReview review{NewBaseCommand()};
  review.ReviewedAt = app().Now();
  review.OriginalVersion = -1;
  ASSERT_TRUE(app().Send(review));
  SetNow(kNow);
  PressTab(4);
  EXPECT_EQ(WeeklyRow().value, "Fri 15 Mar");
  EXPECT_EQ(WeeklyRow().value_importance, Importance::kMedium);
}

// A weekly review that cannot be saved: the error is shown and the button
// keeps its emphasis.
TEST_F(ReflectTabTest, AFailedFinishShowsTheErrorAndKeepsTheEmphasis) {
  StartAt();
  PressTab(4);
  ClickNode("weekly");
  ASSERT_TRUE(FinishButton().has_value());
  EXPECT_EQ(FinishButton()->importance, Importance::kWarning);

  LogCapture log;
  {
    RefusedSaves refused(app().core());
    ClickFinish();
  }
  ASSERT_NE(app().error_dialog(), nullptr);
  EXPECT_TRUE(app().error_dialog()->isVisible());
  EXPECT_TRUE(app().error_dialog()->text().contains("disk full", Qt::CaseInsensitive));
  EXPECT_TRUE(log.Has("finish weekly review: -1")) << log.All();
  // The log line carries the cause.
  const std::vector<std::string> lines = log.Lines();
  EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
    return line.starts_with("failed to finish weekly review: ") &&
           line.find("disk full") != std::string::npos;
  })) << log.All();
  ASSERT_TRUE(FinishButton().has_value());
  EXPECT_EQ(FinishButton()->importance, Importance::kWarning);
  EXPECT_EQ(tab()->last_weekly_review().Version, -1);

  // Escape closes the dialog; the next try succeeds.
  Key(Qt::Key_Escape);
  EXPECT_TRUE(app().error_dialog() == nullptr || !app().error_dialog()->isVisible());
  ActivateWindow();
  ClickFinish();
  auto review = model().GetLastWeeklyReview();
  ASSERT_TRUE(review.has_value());
  EXPECT_TRUE(review->ReviewedAt.Equal(kNow));
}

// Counts follow work done in other tabs; Load opens the daily group only
// when neither daily nor weekly is open.
TEST_F(ReflectTabTest, SelectingTheTabAgainReadsTheCounts) {
  StartAt();
  PressTab(4);
  EXPECT_EQ(Count("daily-calendar"), "0");
  EXPECT_EQ(Count("history-archive"), "0");

  Calendar({.outcome = "Dentist", .starts_at = At(3, 14, 8, 0)});
  PressTab(1);
  PressTab(4);
  EXPECT_EQ(Count("daily-calendar"), "1");

  ClickNode("daily");
  ClickNode("weekly");
  EXPECT_FALSE(tree()->IsBranchOpen("daily"));
  PressTab(1);
  PressTab(4);
  EXPECT_FALSE(tree()->IsBranchOpen("daily"));
  EXPECT_TRUE(tree()->IsBranchOpen("weekly"));

  ClickNode("weekly");
  PressTab(1);
  PressTab(4);
  EXPECT_TRUE(tree()->IsBranchOpen("daily"));
}

// Every leaf opens its view in place of the tree with the tab's back action
// on the current back stack; Escape brings the tree back.
TEST_F(ReflectTabTest, EveryLeafOpensItsView) {
  StartAt();
  PressTab(4);
  ClickNode("weekly");
  ClickNode("history");
  for (const char* leaf :
       {"daily-calendar", "daily-actions", "weekly-past-events", "weekly-upcoming-events",
        "weekly-actions", "weekly-waiting-items", "weekly-maybe-items", "weekly-projects",
        "history-retrospective", "history-archive"}) {
    SCOPED_TRACE(leaf);
    ASSERT_NE(tab()->view(leaf), nullptr);
    ClickNode(leaf);
    EXPECT_FALSE(tree()->isVisible());
    EXPECT_TRUE(container(leaf)->isVisible());
    EXPECT_NE(WindowTitle(), "Tarnwick: Reflect");
    // The tab's stack, or the view's own one when it has one.
    shell::Backstack* stack = app().backstack();
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->Size(), 1u);
    Key(Qt::Key_Escape);
    EXPECT_TRUE(tree()->isVisible());
    EXPECT_FALSE(container(leaf)->isVisible());
    EXPECT_EQ(WindowTitle(), "Tarnwick: Reflect");
    EXPECT_EQ(stack->Size(), 0u);
  }
}

// Search opens an item of the reflect phase in the history view that lists
// it, with the history group open and only the tab's back action below the
// view's detail; Escape walks back to the tree and then does nothing.
TEST_F(ReflectTabTest, OpenItemShowsTheHistoryViewOfTheItem) {
  StartAt();
  SeedWeek();
  auto* history = new RetrospectiveTestView(tab()->host());
  tab()->AddView("history-retrospective", history);
  PressTab(4);
  ASSERT_FALSE(tree()->IsBranchOpen("history"));

  // As the search view does: select the tab, then open the item.
  app().OpenItemInTab(shell::kReflectTab, plan_trip_);
  EXPECT_FALSE(tree()->isVisible());
  EXPECT_TRUE(history->isVisible());
  EXPECT_TRUE(history->DetailShown());
  EXPECT_TRUE(tree()->IsBranchOpen("history"));
  EXPECT_EQ(WindowTitle(), "Tarnwick: Retrospective: Plan trip");
  EXPECT_EQ(app().backstack(), &tab()->backstack());
  EXPECT_EQ(tab()->backstack().Size(), 2u);  // the tab's back action, the detail's

  Key(Qt::Key_Escape);
  EXPECT_FALSE(history->DetailShown());
  EXPECT_TRUE(history->isVisible());
  EXPECT_EQ(WindowTitle(), "Tarnwick: Retrospective");
  Key(Qt::Key_Escape);
  EXPECT_TRUE(tree()->isVisible());
  EXPECT_FALSE(history->isVisible());
  EXPECT_EQ(WindowTitle(), "Tarnwick: Reflect");
  Key(Qt::Key_Escape);
  EXPECT_TRUE(tree()->isVisible());
  EXPECT_EQ(WindowTitle(), "Tarnwick: Reflect");
}

TEST_F(ReflectTabTest, OpenItemOfAnUnknownItemChangesNothing) {
  StartAt();
  SeedWeek();
  PressTab(4);
  LogCapture log;

  app().OpenItemInTab(shell::kReflectTab, "no-such-item");
  EXPECT_TRUE(log.Has("failed to get reflect item: no-such-item")) << log.All();
  EXPECT_TRUE(tree()->isVisible());
  EXPECT_EQ(WindowTitle(), "Tarnwick: Reflect");
  EXPECT_EQ(tab()->backstack().Size(), 0u);
}

}  // namespace
}  // namespace tarnwick::testing
