// The reflect tab's tests: a fixed clock, items made by sending the
// commands the capture, clarify, organize and engage screens send, and
// helpers that reach the tab's tree and the rows of its views.
#ifndef TARNWICK_TESTS_SCREENS_REFLECT_FIXTURE_H_
#define TARNWICK_TESTS_SCREENS_REFLECT_FIXTURE_H_

#include <QLabel>
#include <QTabWidget>
#include <QTest>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "domain/commands.h"
#include "domain/ids.h"
#include "screens/reflect_tab.h"
#include "screens/reflect_view.h"
#include "screens/tree_clicks.h"
#include "screens_support.h"
#include "widgets/labels.h"
#include "widgets/markdown.h"
#include "widgets/views.h"

namespace tarnwick::testing {

// Wednesday 13 March 2024, 10:00 local time.
inline Time At(int month, int day, int hour, int minute, int year = 2024) {
  return Time::FromDate(year, month, day, hour, minute, 0, 0, Zone::Local());
}
inline const Time kNow = At(3, 13, 10, 0);

// A history view as the views of the reflect tab are built on the frame:
// an empty list and the retrospective detail of an item, on the tab's back
// stack.
class RetrospectiveTestView final : public screens::ReflectViewFrame {
 public:
  explicit RetrospectiveTestView(const screens::ReflectHost& host)
      : ReflectViewFrame(host, {.title = "Retrospective", .list_title = "History"}) {
    detail_ = new screens::TextDetail(nullptr);
    SetDetailBody(detail_);
  }
  void OpenItem(const std::string& id) override {
    auto item = app().model().GetReflectHistoryRetrospectiveDetail(id);
    if (!item) return Logf("failed to get retrospective item: {}", id);
    detail_->Show(item->Outcome, item->Description, item->Action, screens::kConvertLinks);
    ShowDetail(item->Outcome);
  }

 protected:
  bool ReadRows() override { return true; }

 private:
  screens::TextDetail* detail_;
};

// A row as the window shows it: title and trailing value.
using ShownRow = std::pair<std::string, std::string>;

// A view walked as a person does (ReflectTest::WalkView).
struct ViewCase {
  std::string leaf{};
  std::string group{};  // the navigation group that holds the leaf
  std::string title{};  // the view's window title, after the product name
  std::vector<ShownRow> rows{};
  std::string open_group{};  // trees: the group opened before choosing the row
  std::string outcome{};     // the row opened: its title
  std::optional<std::string> detail_back_title{};  // checked when given
  std::vector<std::string> detail_texts{};
  std::optional<std::string> description{};  // the Markdown the detail shows; checked when given
};

inline std::ostream& operator<<(std::ostream& out, const ViewCase& c) { return out << c.leaf; }

// The name of a case in a parameterized test: the leaf without dashes.
inline std::string LeafTestName(const ::testing::TestParamInfo<ViewCase>& info) {
  std::string name;
  for (char c : info.param.leaf) {
    if (c != '-') name += c;
  }
  return name;
}

class ReflectTest : public ScreensTest {
 protected:
  void StartAt(Time now = kNow) {
    SetNow(now);
    StartAndCreatePassword();
  }

  screens::ReflectTab* tab() const {
    return dynamic_cast<screens::ReflectTab*>(
        const_cast<ReflectTest*>(this)->app().tabs()->widget(shell::kReflectTab));
  }
  widgets::CustomTree* tree() const { return tab()->tree(); }
  QWidget* container(const std::string& leaf) const { return tab()->view(leaf)->GetContainer(); }

  // The weekly group's row: the Finish button it shows while open, the due
  // date it shows while closed.
  std::optional<widgets::RowControl> FinishButton() const {
    return ControlOf(tree(), std::string(screens::kWeeklyNode), screens::kFinishControl);
  }
  void ClickFinish() {
    ClickControl(tree(), std::string(screens::kWeeklyNode), screens::kFinishControl);
  }
  widgets::RowData WeeklyRow() const { return tree()->Row(std::string(screens::kWeeklyNode)); }

  // ---- Items, put in place through the bus ------------------------------

  struct CalendarEntry {
    std::string outcome;
    Time starts_at;
    Time ends_at{};
    std::string description{};
    std::string location{};
    std::string project_id{};
  };
  std::string Calendar(const CalendarEntry& entry) {
    std::string id = Captured(entry.outcome, entry.description);
    ClarifyCalendarItem clarify{NewBaseCommand()};
    clarify.Id = id;
    clarify.Outcome = entry.outcome;
    clarify.Description = entry.description;
    clarify.ClarifiedAt = app().Now();
    clarify.OriginalVersion = VersionOf(id);
    SendOk(clarify);
    SendOk(NewOrganizeCalendarItemCommand(id, entry.outcome, entry.description, "", VersionOf(id),
                                          app().Now(), entry.starts_at, entry.ends_at,
                                          entry.project_id, entry.location));
    return id;
  }

  struct Action {
    std::string outcome;
    std::string context{};
    std::string description{};
    std::string action{};
    std::string project_id{};
    std::string energy{};
    std::string time{};
  };
  // A next action organized with the given texts.
  std::string Organized(const Action& a) {
    std::string id = Captured(a.outcome, a.description);
    ClarifyEngageItem clarify{NewBaseCommand()};
    clarify.Id = id;
    clarify.Outcome = a.outcome;
    clarify.Description = a.description;
    clarify.Action = a.action;
    clarify.ClarifiedAt = app().Now();
    clarify.OriginalVersion = VersionOf(id);
    SendOk(clarify);
    SendOk(NewOrganizeEngageItemCommand(id, a.outcome, a.description, a.action, VersionOf(id),
                                        app().Now(), a.project_id, a.context, a.energy, a.time));
    return id;
  }

  // A next action finished from the engage tab.
  std::string FinishedAction(const Action& a, Time finished_at) {
    std::string id = Organized(a);
    EngageFinishItem finish{NewBaseCommand()};
    finish.Id = id;
    finish.FinishedAt = finished_at;
    finish.OriginalVersion = VersionOf(id);
    SendOk(finish);
    return id;
  }

  // An item clarified as done at once.
  std::string DoneAtOnce(const std::string& outcome, Time done_at) {
    std::string id = Captured(outcome);
    ClarifyFinishItem finish{NewBaseCommand()};
    finish.Id = id;
    finish.Outcome = outcome;
    finish.ClarifiedAt = done_at;
    finish.OriginalVersion = VersionOf(id);
    SendOk(finish);
    return id;
  }

  // The data set of the reflect tests (kNow is Wednesday 13 March 10:00).
  void SeedWeek() {
    health_ = Project("Health");
    Calendar({.outcome = "Yesterday call", .starts_at = At(3, 12, 10, 0)});
    dentist_ = Calendar({.outcome = "Dentist",
                         .starts_at = At(3, 13, 15, 0),
                         .ends_at = At(3, 13, 16, 0),
                         .description = "Bring the card, see https://example.org/dentist",
                         .location = "Main St",
                         .project_id = health_});
    Calendar({.outcome = "Team meeting", .starts_at = At(3, 20, 9, 30)});
    Calendar({.outcome = "New year party", .starts_at = At(1, 1, 20, 0, 2025)});
    call_mom_ = Organized({.outcome = "Call mom",
                           .context = "Phone",
                           .description = "About *Sunday*, see https://example.org/mom",
                           .project_id = health_,
                           .energy = "low",
                           .time = "quick"});
    Organized({.outcome = "Email Bob", .context = "Phone"});
    Organized({.outcome = "Buy milk", .context = "Errands"});
    Organized({.outcome = "Think"});
    DoneAtOnce("Taxes", At(3, 11, 14, 5));
    plan_trip_ = FinishedAction({.outcome = "Plan trip", .context = "Home"}, At(3, 13, 9, 0));
  }

  // ---- The window ----------------------------------------------------------

  // Control+digit with the focus on the window's canvas.
  void PressTab(int digit) {
    app().Unfocus();
    Shortcut(QKeyCombination(Qt::ControlModifier, Qt::Key(Qt::Key_0 + digit)));
    ASSERT_EQ(app().tabs()->currentIndex(), digit - 1);
  }

  void ClickIndex(QAbstractItemView* view, const QModelIndex& index) {
    ASSERT_TRUE(index.isValid());
    view->scrollTo(index);
    QRect rect = view->visualRect(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(rect.left() + 4, rect.center().y()));
    ProcessEvents();
  }
  void ClickNode(widgets::CustomTree* t, const std::string& id) {
    ASSERT_TRUE(t->Contains(id)) << id;
    ClickIndex(t, t->IndexOf(id));
  }
  void ClickNode(const std::string& id) { ClickNode(tree(), id); }
  void ClickRow(widgets::CustomList* list, int row) {
    ClickIndex(list, list->model()->index(row, 0));
  }

  std::string Count(const std::string& leaf) const { return tree()->Row(leaf).value.toStdString(); }

  static screens::ReflectViewFrame* Frame(screens::ReflectView* view) {
    return dynamic_cast<screens::ReflectViewFrame*>(view);
  }
  // The rows of a view: its list, or its tree.
  static widgets::CustomList* ListOf(screens::ReflectViewFrame* view) {
    return view->list_part()->findChild<widgets::CustomList*>();
  }
  static widgets::CustomTree* TreeOf(screens::ReflectViewFrame* view) {
    return view->list_part()->findChild<widgets::CustomTree*>();
  }

  // With the reflect tab shown and the leaves' groups open: pictures of each
  // leaf's view, its rows (every group of a tree open) and, when an item is
  // given, the item's detail, named "reflect-<leaf>[-detail]-<suffix>".
  struct Shot {
    std::string leaf;
    std::string item;
  };
  void ShootViews(const std::string& suffix, const std::vector<Shot>& shots) {
    for (const Shot& shot : shots) {
      ClickNode(shot.leaf);
      if (auto* rows = container(shot.leaf)->findChild<widgets::CustomTree*>()) {
        rows->OpenAllBranches();
      }
      SaveScreenshot("reflect-" + shot.leaf + "-" + suffix);
      if (!shot.item.empty()) {
        tab()->view(shot.leaf)->OpenItem(shot.item);
        SaveScreenshot("reflect-" + shot.leaf + "-detail-" + suffix);
        Frame(tab()->view(shot.leaf))->CloseDetail();
      }
      Key(Qt::Key_Escape);
    }
  }

  // With the reflect tab shown: chooses the case's leaf, checks its rows,
  // opens the detail of a row as a person does and checks it, then walks
  // back with Escape: the detail closes (a tree shows the item's group
  // open), then the navigation tree comes back, then nothing happens.
  void WalkView(const ViewCase& c) {
    if (!tree()->IsBranchOpen(c.group)) ClickNode(c.group);
    ClickNode(c.leaf);

    screens::ReflectViewFrame* view = Frame(tab()->view(c.leaf));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    EXPECT_FALSE(tree()->isVisible());
    EXPECT_EQ(WindowTitle().toStdString(), "Tarnwick: " + c.title);

    if (widgets::CustomTree* rows = TreeOf(view)) {
      EXPECT_EQ(Rows(rows), c.rows);
      ClickNode(rows, c.open_group);
      ASSERT_TRUE(rows->IsBranchOpen(c.open_group));
      std::string id;
      for (const std::string& shown : rows->ShownIds()) {
        if (rows->Row(shown).title.toStdString() == c.outcome) id = shown;
      }
      ClickNode(rows, id);
    } else {
      widgets::CustomList* list = ListOf(view);
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(Rows(list), c.rows);
      int row = 0;
      while (row < list->RowCount() && list->Row(row).title.toStdString() != c.outcome) ++row;
      ClickRow(list, row);
    }
    ASSERT_TRUE(view->DetailShown());
    EXPECT_FALSE(view->list_part()->isVisible());
    EXPECT_EQ(WindowTitle().toStdString(), "Tarnwick: " + c.title + ": " + c.outcome);
    if (c.detail_back_title) {
      EXPECT_EQ(view->detail_back_line()->Label()->text().toStdString(), *c.detail_back_title);
    }
    EXPECT_TRUE(HasVisibleText(QString::fromStdString(c.outcome)));
    for (const std::string& text : c.detail_texts) {
      EXPECT_TRUE(HasVisibleText(QString::fromStdString(text))) << text;
    }
    if (c.description) {
      auto* description = view->detail_part()->findChild<widgets::MarkdownView*>();
      ASSERT_NE(description, nullptr);
      EXPECT_EQ(description->markdown().toStdString(), *c.description);
    }

    Key(Qt::Key_Escape);
    EXPECT_FALSE(view->DetailShown());
    EXPECT_TRUE(view->list_part()->isVisible());
    EXPECT_EQ(WindowTitle().toStdString(), "Tarnwick: " + c.title);
    if (widgets::CustomTree* rows = TreeOf(view)) {
      EXPECT_TRUE(rows->IsBranchOpen(c.open_group));
    }

    Key(Qt::Key_Escape);
    EXPECT_FALSE(view->isVisible());
    EXPECT_TRUE(tree()->isVisible());
    EXPECT_EQ(WindowTitle(), "Tarnwick: Reflect");

    Key(Qt::Key_Escape);
    EXPECT_TRUE(tree()->isVisible());
    EXPECT_EQ(WindowTitle(), "Tarnwick: Reflect");
  }

  static std::vector<ShownRow> Rows(widgets::CustomList* list) {
    std::vector<ShownRow> rows;
    for (int i = 0; i < list->RowCount(); ++i) {
      widgets::RowData row = list->Row(i);
      rows.emplace_back(row.title.toStdString(), row.value.toStdString());
    }
    return rows;
  }
  static std::vector<ShownRow> Rows(widgets::CustomTree* t) {
    std::vector<ShownRow> rows;
    for (const std::string& id : t->ShownIds()) {
      widgets::RowData row = t->Row(id);
      rows.emplace_back(row.title.toStdString(), row.value.toStdString());
    }
    return rows;
  }

  std::string health_, dentist_, call_mom_, plan_trip_;
};

}  // namespace tarnwick::testing

#endif  // TARNWICK_TESTS_SCREENS_REFLECT_FIXTURE_H_
