// A week with Tarnwick through the real main window, as a person spends it:
// create the password, capture ten thoughts, clarify them into every bucket,
// organize contexts, a project, a calendar entry and a waiting-for contact,
// engage and finish actions, run the daily and the weekly review, search,
// lock, close the program, start it again on the same data, unlock and find
// every list as it was, then change the password and unlock with the new
// one.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "screens/clarify_tab.h"
#include "screens/engage_tab.h"
#include "screens/organize_item_buckets.h"
#include "screens/organize_tab.h"
#include "screens/reflect_tab.h"
#include "screens/reflect_view.h"
#include "screens/tree_clicks.h"
#include "screens_support.h"
#include "shell/login_widget.h"
#include "shell/toolbar.h"
#include "widgets/datetime_entry.h"
#include "widgets/entries.h"
#include "widgets/select.h"
#include "widgets/views.h"

namespace tarnwick::testing {
namespace {

using ::tarnwick::testing::Ctrl;

// Monday 3 March 2025, 08:00 local time: the week starts.
Time Monday() { return Time::FromDate(2025, 3, 3, 8, 0, 0, 0, Zone::Local()); }

class WorkflowTest : public ScreensTest {
 protected:
  screens::OrganizeTab* organize() {
    return dynamic_cast<screens::OrganizeTab*>(app().tabs()->widget(shell::kOrganizeTab));
  }
  screens::EngageTab* engage() {
    return dynamic_cast<screens::EngageTab*>(app().tabs()->widget(shell::kEngageTab));
  }
  screens::ReflectTab* reflect() {
    return dynamic_cast<screens::ReflectTab*>(app().tabs()->widget(shell::kReflectTab));
  }
  template <typename B>
  B* bucket(const char* key) {
    return dynamic_cast<B*>(organize()->bucket(key));
  }

  // Moves the clock on by `minutes`.
  void Later(int minutes) {
    now_ = now_.Add(minutes * kMinute);
    SetNow(now_);
  }

  void Capture(const QString& outcome) {
    Shortcut(Ctrl(Qt::Key_1));
    TypeInto(capture_tab()->outcome(), outcome);
    Shortcut(Ctrl(Qt::Key_S));
    Later(1);
  }

  // Opens the next action in the engage tab and finishes it.
  void FinishInEngage(const std::string& context, const std::string& id) {
    if (app().tabs()->currentIndex() == shell::kEngageTab) Shortcut(Ctrl(Qt::Key_1));
    Shortcut(Ctrl(Qt::Key_5));
    OpenFromTree(engage()->tree(), context, id);
    ASSERT_FALSE(engage()->item_view()->isHidden());
    Shortcut(Ctrl(Qt::Key_N));
    EXPECT_TRUE(engage()->item_view()->isHidden());
  }

  // Opens the reflect leaf from the tab's tree.
  void OpenReflectLeaf(const std::string& group, const std::string& leaf) {
    if (app().tabs()->currentIndex() == shell::kReflectTab) Shortcut(Ctrl(Qt::Key_1));
    Shortcut(Ctrl(Qt::Key_4));
    for (int i = 0; i < 3 && reflect()->tree()->isHidden(); ++i) Key(Qt::Key_Escape);
    OpenFromTree(reflect()->tree(), group, leaf);
  }

  // The titles of the rows that the open reflect view lists (its lists and
  // every level of its trees).
  std::vector<std::string> ReflectRows(const std::string& leaf) {
    std::vector<std::string> out;
    screens::ReflectView* view = reflect()->view(leaf);
    if (view == nullptr) return out;
    QWidget* container = view->GetContainer();
    for (auto* list : container->findChildren<widgets::CustomList*>()) {
      if (!list->isVisible()) continue;
      for (int i = 0; i < list->RowCount(); ++i) out.push_back(list->Row(i).title.toStdString());
    }
    for (auto* tree : container->findChildren<widgets::CustomTree*>()) {
      if (!tree->isVisible()) continue;
      std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int i = 0; i < tree->model()->rowCount(parent); ++i) {
          QModelIndex index = tree->model()->index(i, 0, parent);
          out.push_back(tree->Row(tree->IdOf(index)).title.toStdString());
          walk(index);
        }
      };
      walk(QModelIndex());
    }
    return out;
  }
  // Clicks the row titled `title` of the open reflect view's list.
  void OpenReflectRow(const std::string& leaf, const std::string& title) {
    screens::ReflectView* view = reflect()->view(leaf);
    ASSERT_NE(view, nullptr);
    for (auto* list : view->GetContainer()->findChildren<widgets::CustomList*>()) {
      if (!list->isVisible()) continue;
      for (int i = 0; i < list->RowCount(); ++i) {
        if (list->Row(i).title.toStdString() == title) {
          ClickRow(list, i);
          return;
        }
      }
    }
    ADD_FAILURE() << "no row " << title << " in " << leaf;
  }
  bool Lists(const std::string& leaf, const std::string& title) {
    std::vector<std::string> rows = ReflectRows(leaf);
    return std::ranges::find(rows, title) != rows.end();
  }

  // Everything the lists of the five tabs show, as text.
  std::map<std::string, std::string> Lists() {
    std::map<std::string, std::string> out;
    auto put = [&out](const std::string& name, const auto& result) {
      out[name] = result ? ToJsonText(*result) : "error: " + result.error().Message();
    };
    const Time now = app().Now();
    const Time since = model().GetLastWeeklyReview()->ReviewedAt;
    put("clarify", model().GetNextClarifyItemDetail());
    put("search", model().GetSearchItems(all_ids_));
    put("organize counts", model().GetOrganizeBucketStatusMap());
    put("actions", model().GetOrganizeActionsTree());
    put("waiting", model().GetOrganizeDelegateTree());
    put("calendar", model().GetOrganizeCalendarTree());
    put("maybe", model().GetOrganizeMaybeNodes());
    put("archive", model().GetOrganizeArchiveTree());
    put("projects", model().GetOrganizeProjectTree());
    put("engage", model().GetEngageTree());
    put("reflect counts", model().GetReflectStatusCounts(now, since));
    put("daily calendar", model().GetReflectDailyCalendarItems(now));
    put("daily actions", model().GetReflectDailyActionsTree());
    put("weekly actions", model().GetReflectWeeklyActionsList(since));
    put("weekly waiting", model().GetReflectDelegateItems(now));
    put("weekly maybe", model().GetReflectMaybeItems(now));
    put("weekly projects", model().GetReflectProjects(now));
    put("retrospective", model().GetReflectHistoryRetrospectiveTree(now));
    put("history archive", model().GetReflectHistoryArchiveTree());
    put("last review", model().GetLastWeeklyReview());
    return out;
  }

  Time now_ = Monday();
  std::vector<std::string> all_ids_;
};

TEST_F(WorkflowTest, AWeekWithTarnwick) {
  SetNow(now_);
  StartAndCreatePassword("first secret");
  // This person puts maybe items aside for three days at a time.
  app().preferences().Set(shell::kReviewAfterDuration, "72h");

  // Monday morning: ten thoughts captured, a minute apart.
  const QStringList thoughts = {
      "Old flyer",       "Learn the cello",     "Warranty of the fridge", "Water the plants",
      "Plumber's offer", "Dentist appointment", "Write the garden plan",  "Buy seeds",
      "Call the bank",   "Tidy the desk"};
  for (const QString& thought : thoughts) Capture(thought);
  auto first = model().GetNextClarifyItemDetail();
  ASSERT_TRUE(first && first->has_value());
  EXPECT_EQ((*first)->Outcome, "Old flyer");

  // Clarify them in the order captured, one decision each.
  struct Decide {
    const char* outcome;
    Qt::Key key;
    const char* action;
  };
  const Decide decisions[] = {
      {"Old flyer", Qt::Key_T, ""},
      {"Learn the cello", Qt::Key_M, ""},
      {"Warranty of the fridge", Qt::Key_R, ""},
      {"Water the plants", Qt::Key_N, "fill the can"},
      {"Plumber's offer", Qt::Key_G, "Anna asks the plumber"},
      {"Dentist appointment", Qt::Key_L, "go to the dentist"},
      {"Write the garden plan", Qt::Key_D, "sketch the beds"},
      {"Buy seeds", Qt::Key_D, "buy carrots and beans"},
      {"Call the bank", Qt::Key_D, "ask about the fees"},
      {"Tidy the desk", Qt::Key_D, "clear the papers"},
  };
  Shortcut(Ctrl(Qt::Key_2));
  screens::ClarifyTab* clarify = clarify_tab();
  std::map<std::string, std::string> ids;  // by outcome
  for (const Decide& d : decisions) {
    SCOPED_TRACE(d.outcome);
    ASSERT_TRUE(clarify->current_item().has_value());
    ASSERT_EQ(clarify->current_item()->Outcome, d.outcome);
    ids[d.outcome] = clarify->current_item()->Id;
    if (*d.action != '\0') {
      TypeInto(clarify->action(), d.action);
    } else {
      clarify->outcome()->setFocus(Qt::OtherFocusReason);
      ProcessEvents();
    }
    Shortcut(Ctrl(d.key));
    Later(1);
  }
  EXPECT_TRUE(HasVisibleText("All clear"));
  auto trashed = model().GetSearchItems({ids["Old flyer"]});
  ASSERT_TRUE(trashed);
  EXPECT_TRUE(trashed->empty()) << "a trashed item is listed nowhere";
  const std::string cello = ids.at("Learn the cello");
  const std::string fridge = ids.at("Warranty of the fridge");
  const std::string plants = ids.at("Water the plants");
  const std::string plumber = ids.at("Plumber's offer");
  const std::string dentist = ids.at("Dentist appointment");
  const std::string plan = ids.at("Write the garden plan");
  const std::string seeds = ids.at("Buy seeds");
  const std::string bank = ids.at("Call the bank");
  const std::string desk = ids.at("Tidy the desk");
  for (const auto& [outcome, id] : ids) all_ids_.push_back(id);
  EXPECT_EQ(model().GetOrganizeItem(cello)->Bucket, "maybe");
  EXPECT_EQ(model().GetOrganizeItem(fridge)->Bucket, "archive");
  EXPECT_EQ(model().GetOrganizeItem(plumber)->Bucket, "waiting");
  EXPECT_EQ(model().GetOrganizeItem(dentist)->Bucket, "calendar");
  EXPECT_EQ(model().GetOrganizeItem(bank)->Bucket, "action");

  // Organize the next actions: contexts, time and energy, a project.
  struct Organized {
    std::string id;
    const char* context;
    const char* project;
  };
  for (const Organized& o :
       {Organized{plan, "Home", "Garden"}, Organized{seeds, "Errands", "Garden"},
        Organized{bank, "Phone", ""}, Organized{desk, "Home", ""}}) {
    ShowOrganizeBucket("action");
    OpenActionForm(o.id);
    screens::OrganizeActionsBucket* actions = actions_bucket();
    Retype(actions->context(), o.context);
    if (*o.project != '\0') Retype(actions->form()->project(), o.project);
    actions->time()->SetSelected("quick");
    actions->energy()->SetSelected("low");
    Shortcut(Ctrl(Qt::Key_S));
    EXPECT_EQ(model().GetOrganizeEngageItem(o.id)->Context, o.context);
  }
  auto garden = model().GetProjectByName("Garden");
  ASSERT_TRUE(garden && garden->has_value());
  const std::string garden_id = (*garden)->Id;
  ASSERT_TRUE((*garden)->ItemIds.has_value());
  EXPECT_EQ((*garden)->ItemIds->size(), 2u);

  // The waiting-for contact and the dentist's hour today.
  ShowOrganizeBucket("waiting");
  auto* waiting = bucket<screens::OrganizeWaitingBucket>("waiting");
  OpenFromTree(waiting->tree(), std::string(views::OrganizeWaitingUnorganizedNode.Id), plumber);
  Retype(waiting->contact(), "Anna");
  Shortcut(Ctrl(Qt::Key_S));
  EXPECT_EQ(model().GetOrganizeDelegateItem(plumber)->Contact, "Anna");

  ShowOrganizeBucket("calendar");
  auto* calendar = bucket<screens::OrganizeCalendarBucket>("calendar");
  OpenFromTree(calendar->tree(), std::string(views::OrganizeCalendarUnplannedNode.Id), dentist);
  Retype(calendar->location(), "Main Street 4");
  Retype(calendar->starts(), "2025/03/03 14:00");
  Retype(calendar->ends(), "2025/03/03 14:45");
  Shortcut(Ctrl(Qt::Key_S));
  auto entry = model().GetOrganizeCalendarItem(dentist);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Location, "Main Street 4");
  EXPECT_TRUE(entry->StartsAt.Equal(Time::FromDate(2025, 3, 3, 14, 0, 0, 0, Zone::Local())));

  // The daily review: today's calendar and the next actions by context.
  Later(30);
  OpenReflectLeaf(std::string(screens::kDailyNode), "daily-calendar");
  EXPECT_TRUE(Lists("daily-calendar", "Dentist appointment"));
  Key(Qt::Key_Escape);
  EXPECT_FALSE(reflect()->tree()->isHidden());
  auto daily = model().GetReflectDailyActionsTree();
  ASSERT_TRUE(daily);
  EXPECT_TRUE(daily->contains(bank) && daily->contains(desk) && daily->contains(plan));

  // During the week: engage and finish actions by context.
  Later(24 * 60);
  FinishInEngage("Phone", bank);
  FinishInEngage("Home", plan);
  FinishInEngage("Errands", seeds);
  auto engage_tree = model().GetEngageTree();
  ASSERT_TRUE(engage_tree);
  EXPECT_FALSE(engage_tree->contains(bank));
  EXPECT_TRUE(engage_tree->contains(desk));
  auto finished = model().GetReflectWeeklyActionsList(Time());
  ASSERT_TRUE(finished);
  std::vector<std::string> finished_ids;
  for (const auto& node : *finished) finished_ids.push_back(node.Id);
  for (const std::string& id : {bank, plan, seeds}) {
    EXPECT_NE(std::ranges::find(finished_ids, id), finished_ids.end()) << id;
  }

  // Friday: the weekly review.
  Later(3 * 24 * 60);
  const Time review_time = app().Now();
  OpenReflectLeaf(std::string(screens::kWeeklyNode), "weekly-actions");
  EXPECT_TRUE(Lists("weekly-actions", "Call the bank"));
  EXPECT_TRUE(Lists("weekly-actions", "Buy seeds"));
  Key(Qt::Key_Escape);
  ASSERT_FALSE(reflect()->tree()->isHidden());

  // The plumber's offer has come: finished from the waiting-for list.
  OpenReflectLeaf(std::string(screens::kWeeklyNode), "weekly-waiting-items");
  OpenReflectRow("weekly-waiting-items", "Plumber's offer");
  Click("Finish");
  EXPECT_FALSE(Lists("weekly-waiting-items", "Plumber's offer"));

  // The cello is due for review again: put aside for two more weeks.
  OpenReflectLeaf(std::string(screens::kWeeklyNode), "weekly-maybe-items");
  OpenReflectRow("weekly-maybe-items", "Learn the cello");
  auto* interval =
      reflect()->view("weekly-maybe-items")->GetContainer()->findChild<widgets::CustomSelect*>();
  ASSERT_NE(interval, nullptr);
  ChooseOption(interval, "2 weeks");
  Click("Revise");
  EXPECT_FALSE(Lists("weekly-maybe-items", "Learn the cello"));
  EXPECT_TRUE(
      model().GetReflectMaybeItem(cello)->ReviewAfter.Equal(app().Now().Add(14 * 24 * kHour)));

  // Every action of the garden project is done: the project is deactivated.
  OpenReflectLeaf(std::string(screens::kWeeklyNode), "weekly-projects");
  OpenReflectRow("weekly-projects", "Garden");
  Click("Deactivate");
  EXPECT_FALSE(Lists("weekly-projects", "Garden"));
  auto projects = model().GetProjectTree(app().Now());
  ASSERT_TRUE(projects);
  auto inactive = projects->at(std::string(views::ProjectTreeInactiveNode.Id)).ChildIds;
  ASSERT_TRUE(inactive.has_value());
  EXPECT_NE(std::ranges::find(*inactive, garden_id), inactive->end());

  // And the weekly review is finished.
  for (int i = 0; i < 3 && reflect()->tree()->isHidden(); ++i) Key(Qt::Key_Escape);
  ASSERT_FALSE(reflect()->tree()->isHidden());
  if (!reflect()->tree()->IsBranchOpen(std::string(screens::kWeeklyNode))) {
    ClickNode(reflect()->tree(), std::string(screens::kWeeklyNode));
  }
  ClickControl(reflect()->tree(), std::string(screens::kWeeklyNode), screens::kFinishControl);
  auto review = model().GetLastWeeklyReview();
  ASSERT_TRUE(review);
  EXPECT_TRUE(review->ReviewedAt.Equal(review_time));

  // Search for the maybe item and open it where it lives.
  ASSERT_TRUE(WaitFor([&] { return app().toolbar()->SearchEnabled(); }));
  Shortcut(Ctrl(Qt::Key_F));
  Type("cello");
  Key(Qt::Key_Return);
  widgets::CustomList* results = app().toolbar()->result_list();
  ASSERT_EQ(results->RowCount(), 1);
  EXPECT_EQ(results->Row(0).title, "Learn the cello");
  ClickRow(results, 0);
  EXPECT_EQ(app().tabs()->currentIndex(), shell::kOrganizeTab);
  auto* maybe = bucket<screens::OrganizeMaybeBucket>("maybe");
  ASSERT_FALSE(maybe->form()->isHidden());
  EXPECT_EQ(maybe->form()->outcome()->text(), "Learn the cello");
  Key(Qt::Key_Escape);
  EXPECT_TRUE(maybe->form()->isHidden());

  // Lock; close the program; start it again on the same data and unlock.
  const std::map<std::string, std::string> before = Lists();
  app().LockApp();
  ProcessEvents();
  EXPECT_TRUE(app().login()->isVisible());
  Stop();
  Start();
  Unlock("first secret");
  ASSERT_TRUE(app().content()->isVisible());
  const std::map<std::string, std::string> after = Lists();
  for (const auto& [name, text] : before) EXPECT_EQ(after.at(name), text) << name;

  // A new password from the settings' General page; the old one no longer
  // opens the data, the new one opens it as it was.
  app().toolbar()->ShowSettings();
  ProcessEvents();
  Click("Change password");
  auto* dialog = qobject_cast<shell::ChangePasswordDialog*>(app().dialog_stack().Pop());
  ASSERT_NE(dialog, nullptr);
  app().dialog_stack().Push(dialog);
  ASSERT_TRUE(WaitFor([&] { return FocusedWidget() == dialog->current(); }));
  Type("first secret");
  Key(Qt::Key_Return);
  Type("second secret");
  Key(Qt::Key_Return);
  Type("second secret");
  Key(Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return !dialog->Busy(); }));
  EXPECT_EQ(dialog->status()->text(), "Password changed");
  Key(Qt::Key_Escape);
  EXPECT_TRUE(app().dialog_stack().Empty());
  Click("Lock");
  ASSERT_TRUE(app().LoginShown());
  Unlock("first secret");
  EXPECT_TRUE(app().LoginShown());
  app().login()->password()->clear();
  Unlock("second secret");
  ASSERT_FALSE(app().LoginShown());
  EXPECT_EQ(Lists(), before);
}

}  // namespace
}  // namespace tarnwick::testing
