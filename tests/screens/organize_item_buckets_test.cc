// The waiting-for, calendar, maybe and archive buckets of the organize tab
// through the real main window: open an item from the tree, edit every
// field, save, see the change in the tree and the records; move it out with
// "Move to ..."; a failed save keeps the form as typed.
#include "screens/organize_item_buckets.h"

#include <gtest/gtest.h>

#include <QKeySequence>
#include <QPushButton>
#include <QTabWidget>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "screens/organize_tab.h"
#include "screens/tree_clicks.h"
#include "screens_support.h"
#include "widgets/datetime_entry.h"
#include "widgets/entries.h"
#include "widgets/select.h"
#include "widgets/views.h"

namespace tarnwick::screens {
namespace {

using testing::ClickNode;
using testing::Decision;

using ::tarnwick::testing::Ctrl;

// Monday 3 March 2025, 09:00 local time.
Time Monday() { return Time::FromDate(2025, 3, 3, 9, 0, 0, 0, Zone::Local()); }

class OrganizeBucketsTest : public testing::ScreensTest {
 protected:
  // Each lookup goes through the tab widget. bucket<B> gives null when the bucket under that key
  // is not a B.
  OrganizeTab* organize() {
    return dynamic_cast<OrganizeTab*>(app().tabs()->widget(shell::kOrganizeTab));
  }
  template <typename B>
  B* bucket(const char* key) {
    return dynamic_cast<B*>(organize()->bucket(key));
  }

  // Returns the group's direct children in the tree's model, in row order, as ids.
  std::vector<std::string> ChildrenOf(widgets::CustomTree* tree, const std::string& group) {
    std::vector<std::string> out;
    QModelIndex parent = tree->IndexOf(group);
    for (int i = 0; i < tree->model()->rowCount(parent); ++i) {
      out.push_back(tree->IdOf(tree->model()->index(i, 0, parent)));
    }
    return out;
  }

  bool InGroup(widgets::CustomTree* tree, const std::string& group, const std::string& id) {
    std::vector<std::string> children = ChildrenOf(tree, group);
    return std::ranges::find(children, id) != children.end();
  }

  // Gives an empty id when the lookup fails or no project has that name. The lookup's value wraps
  // an optional project.
  std::string ProjectIdOf(const std::string& name) {
    auto project = model().GetProjectByName(name);
    if (!project || !project->has_value()) return {};
    return (*project)->Id;
  }
};

// What each bucket's main path needs.
struct BucketCase {
  // The key passed to organize()->bucket and to ShowOrganizeBucket.
  const char* key;
  Decision decision;
  std::string first_group, second_group;  // before and after a save
  QString title;                          // the window title text
  // Fills the bucket's own fields of the open form.
  std::function<void()> edit_own;
  // Checks the bucket's record of the saved item.
  std::function<void(const std::string& id, const std::string& project)> check;
};

class OrganizeBucketsMainPathTest : public OrganizeBucketsTest {
 protected:
  void Run(const BucketCase& c);
  // Each bucket type is tried in turn; only the cast to the matching type succeeds. An unknown key
  // gives null.
  ItemForm* FormOf(const char* key) {
    if (auto* b = bucket<OrganizeWaitingBucket>(key)) return b->form();
    if (auto* b = bucket<OrganizeCalendarBucket>(key)) return b->form();
    if (auto* b = bucket<OrganizeMaybeBucket>(key)) return b->form();
    if (auto* b = bucket<OrganizeArchiveBucket>(key)) return b->form();
    return nullptr;
  }
  widgets::CustomTree* TreeOf(const char* key) {
    if (auto* b = bucket<OrganizeWaitingBucket>(key)) return b->tree();
    if (auto* b = bucket<OrganizeCalendarBucket>(key)) return b->tree();
    if (auto* b = bucket<OrganizeMaybeBucket>(key)) return b->tree();
    if (auto* b = bucket<OrganizeArchiveBucket>(key)) return b->tree();
    return nullptr;
  }
};

void OrganizeBucketsMainPathTest::Run(const BucketCase& c) {
  // The item is clarified with old texts, so the opened form can be checked against them before
  // editing.
  std::string id = Clarified("Old outcome", c.decision, "old details");
  ShowOrganizeBucket(c.key);
  widgets::CustomTree* tree = TreeOf(c.key);
  ItemForm* form = FormOf(c.key);
  ASSERT_NE(tree, nullptr);
  ASSERT_TRUE(InGroup(tree, c.first_group, id));
  EXPECT_EQ(WindowTitle(), "Tarnwick: " + c.title);

  OpenFromTree(tree, c.first_group, id);
  ASSERT_FALSE(form->isHidden());
  EXPECT_EQ(form->outcome()->text(), "Old outcome");
  EXPECT_EQ(form->description()->Text(), "old details");
  // With the form open, the title adds the outcome, and it follows the outcome as it is typed,
  // before any save.
  EXPECT_EQ(WindowTitle(), "Tarnwick: " + c.title + ": Old outcome");

  Retype(form->outcome(), "New outcome");
  EXPECT_EQ(WindowTitle(), "Tarnwick: " + c.title + ": New outcome");
  Retype(form->description(), "New details");
  Retype(form->action(), "Phone first");
  // Typing a project name is enough: after the save, a project named Garden exists and lists the
  // item.
  Retype(form->project(), "Garden");
  // The bucket's own fields are filled here. Archive's callback does nothing.
  c.edit_own();
  Shortcut(Ctrl(Qt::Key_S));

  // Back in the list, the item is in the second group under its new
  // outcome; the records hold every field.
  EXPECT_TRUE(form->isHidden());
  // Only the prefix is checked, since each bucket's list title differs.
  EXPECT_EQ(WindowTitle().startsWith("Tarnwick: Organize"), true);
  EXPECT_TRUE(InGroup(tree, c.second_group, id));
  // The save moves the item from the first group to the second, not into both.
  EXPECT_FALSE(InGroup(tree, c.first_group, id));
  EXPECT_EQ(tree->Row(id).title, "New outcome");
  std::string project = ProjectIdOf("Garden");
  ASSERT_FALSE(project.empty());
  auto linked = model().GetProjectById(project);
  ASSERT_TRUE(linked);
  ASSERT_TRUE(linked->ItemIds.has_value());
  EXPECT_NE(std::ranges::find(*linked->ItemIds, id), linked->ItemIds->end());
  c.check(id, project);

  // Opened again, the form shows what was saved; "Move to ..." sends the
  // item to the next actions with the texts as they stand.
  OpenFromTree(tree, c.second_group, id);
  ASSERT_FALSE(form->isHidden());
  EXPECT_EQ(form->project()->Text(), "Garden");
  Retype(form->outcome(), "Moved outcome");
  // Choosing Next Actions moves the item at once, without Save. It keeps the outcome typed after
  // reopening and its project link.
  testing::ChooseOption(form->bucket_select(), "Next Actions");
  EXPECT_TRUE(form->isHidden());
  EXPECT_FALSE(tree->Contains(id));
  auto moved = model().GetOrganizeItem(id);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->Bucket, "action");
  auto action = model().GetOrganizeEngageItem(id);
  ASSERT_TRUE(action);
  EXPECT_EQ(action->Outcome, "Moved outcome");
  EXPECT_EQ(action->ProjectId, project);
}

TEST_F(OrganizeBucketsMainPathTest, EditSaveAndMoveOut) {
  // Now is fixed so that OrganizedAt and the maybe review time can be compared with Monday
  // exactly.
  SetNow(Monday());
  StartAndCreatePassword();
  const std::vector<BucketCase> cases = {
      {"waiting", Decision::kDelegate, std::string(views::OrganizeWaitingUnorganizedNode.Id),
       std::string(views::OrganizeWaitingArrangedNode.Id), "Organize: Waiting For",
       [this] {
         auto* b = bucket<OrganizeWaitingBucket>("waiting");
         // The contact is typed with blanks around it, and the check expects them kept as typed.
         Retype(b->contact(), " Bob ");
       },
       [this](const std::string& id, const std::string& project) {
         auto item = model().GetOrganizeDelegateItem(id);
         ASSERT_TRUE(item);
         EXPECT_EQ(item->Outcome, "New outcome");
         EXPECT_EQ(item->Description, "New details");
         EXPECT_EQ(item->Action, "Phone first");
         EXPECT_EQ(item->Contact, " Bob ");
         EXPECT_EQ(item->ProjectId, project);
         EXPECT_TRUE(item->OrganizedAt.Equal(Monday()));
       }},
      {"calendar", Decision::kCalendar, std::string(views::OrganizeCalendarUnplannedNode.Id),
       std::string(views::OrganizeCalendarPlannedNode.Id), "Organize Calendar",
       [this] {
         auto* b = bucket<OrganizeCalendarBucket>("calendar");
         Retype(b->location(), "Town hall");
         Retype(b->starts(), "2025/03/07 09:30");
         Retype(b->ends(), "2025/03/07 10:15");
       },
       [this](const std::string& id, const std::string& project) {
         auto item = model().GetOrganizeCalendarItem(id);
         ASSERT_TRUE(item);
         EXPECT_EQ(item->Outcome, "New outcome");
         EXPECT_EQ(item->Action, "Phone first");
         EXPECT_EQ(item->Location, "Town hall");
         EXPECT_TRUE(item->StartsAt.Equal(Time::FromDate(2025, 3, 7, 9, 30, 0, 0, Zone::Local())));
         EXPECT_TRUE(item->EndsAt.Equal(Time::FromDate(2025, 3, 7, 10, 15, 0, 0, Zone::Local())));
         EXPECT_EQ(item->ProjectId, project);
         auto* b = bucket<OrganizeCalendarBucket>("calendar");
         // The calendar row's value shows the saved start as day and time.
         EXPECT_EQ(b->tree()->Row(id).value, "Fri 7 Mar 09:30");
       }},
      {"maybe", Decision::kMaybe, std::string(views::OrganizeMaybeUnorganizedNode.Id),
       std::string(views::OrganizeMaybeOrganizedNode.Id), "Organize: Maybe",
       [this] {
         auto* b = bucket<OrganizeMaybeBucket>("maybe");
         Retype(b->context(), "Someday");
       },
       [this](const std::string& id, const std::string& project) {
         auto item = model().GetOrganizeMaybeItem(id);
         ASSERT_TRUE(item);
         EXPECT_EQ(item->Outcome, "New outcome");
         EXPECT_EQ(item->Context, "Someday");
         EXPECT_EQ(item->ProjectId, project);
         // Due again after the default interval of 30 days.
         auto review = model().GetReflectMaybeItem(id);
         ASSERT_TRUE(review);
         // 720 hours is 30 days after Monday, the moment of the save.
         EXPECT_TRUE(review->ReviewAfter.Equal(Monday().Add(720 * kHour)));
       }},
      {"archive", Decision::kArchive, std::string(views::OrganizeArchiveUnarchivedNode.Id),
       std::string(views::OrganizeArchiveArchivedNode.Id), "Organize Archive", [] {},
       [this](const std::string& id, const std::string& project) {
         auto item = model().GetOrganizeArchiveItem(id);
         ASSERT_TRUE(item);
         EXPECT_EQ(item->Outcome, "New outcome");
         EXPECT_EQ(item->Description, "New details");
         EXPECT_EQ(item->ProjectId, project);
       }},
  };
  // All four buckets run in one started app. Each Run clarifies its own new item.
  for (const BucketCase& c : cases) {
    SCOPED_TRACE(c.key);
    Run(c);
  }
}

TEST_F(OrganizeBucketsMainPathTest, AFailedSaveIsShownAndKeepsTheFormAsTyped) {
  StartAndCreatePassword();
  struct Case {
    const char* key;
    Decision decision;
  };
  const std::vector<Case> cases = {{"waiting", Decision::kDelegate},
                                   {"calendar", Decision::kCalendar},
                                   {"maybe", Decision::kMaybe},
                                   {"archive", Decision::kArchive}};
  std::vector<std::string> ids;
  for (const Case& c : cases) {
    // The items are clarified before saves are refused, so only the saves in the loop fail.
    ids.push_back(Clarified("Outcome " + std::string(c.key), c.decision));
  }
  // While refused is alive, saves through the core fail. The log check below expects the cause
  // text "disk full".
  testing::RefusedSaves refused(app().core());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].key);
    // A new capture for each bucket, so the lines checked belong only to this bucket's save.
    testing::LogCapture log;
    ShowOrganizeBucket(cases[i].key);
    // The item is opened by id, as search opens it, after its bucket is shown.
    app().OpenItemInTab(shell::kOrganizeTab, ids[i]);
    ItemForm* form = FormOf(cases[i].key);
    ASSERT_FALSE(form->isHidden());
    Retype(form->outcome(), "Typed outcome");
    Retype(form->description(), "Typed details");
    Click("Save");
    ASSERT_NE(app().error_dialog(), nullptr);
    EXPECT_TRUE(app().error_dialog()->isVisible());
    EXPECT_FALSE(form->isHidden());
    EXPECT_EQ(form->outcome()->text(), "Typed outcome");
    EXPECT_EQ(form->description()->Text(), "Typed details");
    // The maybe bucket logs the failed command with its cause.
    const std::vector<std::string> lines = log.Lines();
    // The log line must appear for the maybe bucket and must not appear for the other three.
    EXPECT_EQ(std::ranges::any_of(lines,
                                  [](const std::string& line) {
                                    return line.starts_with("failed to send command: ") &&
                                           line.find("disk full") != std::string::npos;
                                  }),
              std::string(cases[i].key) == "maybe")
        << log.All();
    // Escape closes only the error dialog; the form stays open with the typed texts.
    Key(Qt::Key_Escape);  // closes the dialog
    EXPECT_FALSE(form->isHidden());
    // The window system gives the window back the focus.
    ActivateWindow();
  }
}

TEST_F(OrganizeBucketsMainPathTest, EveryBucketShowsItsTwoGroupsWhenEmpty) {
  StartAndCreatePassword();
  struct Case {
    const char* key;
    std::vector<QString> groups;
  };
  const std::vector<Case> cases = {
      {"waiting", {"Unorganized", "Arranged"}},
      {"calendar", {"Unplanned", "Planned"}},
      {"maybe", {"Unorganized", "Organized"}},
      {"archive", {"Unarchived", "Archived"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ShowOrganizeBucket(c.key);
    widgets::CustomTree* tree = TreeOf(c.key);
    std::vector<std::string> shown = tree->ShownIds();
    // An empty bucket shows exactly its two group rows and no items.
    ASSERT_EQ(shown.size(), c.groups.size());
    for (size_t i = 0; i < shown.size(); ++i) {
      EXPECT_EQ(tree->Row(shown[i]).title, c.groups[i]);
      // Each group's value counts its items, so an empty group shows "0".
      EXPECT_EQ(tree->Row(shown[i]).value, "0");
    }
  }
}

TEST_F(OrganizeBucketsTest, MaybeItemsAreDueAfterTheReviewIntervalOfEachSave) {
  SetNow(Monday());
  StartAndCreatePassword();
  // The review interval is set to 168 hours, 7 days, before the item is clarified and saved.
  app().app_conf().SetReviewAfterDuration(168 * kHour);
  std::string id = Clarified("Learn the cello", Decision::kMaybe);
  ShowOrganizeBucket("maybe");
  auto* maybe = bucket<OrganizeMaybeBucket>("maybe");
  const std::string organized(views::OrganizeMaybeOrganizedNode.Id);

  for (int day = 0; day < 2; ++day) {
    SCOPED_TRACE(day);
    // The second round saves one day later than the first.
    SetNow(Monday().AddDate(0, 0, day));
    // The item's group is looked up on each round, since the first save moves it from unorganized
    // to organized.
    const std::string group = maybe->GetBranchNodeForId(id);
    OpenFromTree(maybe->tree(), group, id);
    // Opened again, the title still names the item.
    EXPECT_EQ(WindowTitle(), "Tarnwick: Organize: Maybe: Learn the cello");
    Shortcut(Ctrl(Qt::Key_S));
    EXPECT_TRUE(maybe->form()->isHidden());
    EXPECT_TRUE(InGroup(maybe->tree(), organized, id));
    auto review = model().GetReflectMaybeItem(id);
    ASSERT_TRUE(review);
    // Each save counts the interval from that save's own now: Monday plus 7 days, then Tuesday
    // plus 7 days.
    EXPECT_TRUE(review->ReviewAfter.Equal(Monday().AddDate(0, 0, day).Add(168 * kHour)));
  }
}

// An item the maybe bucket cannot read is logged with its id and the
// cause, and nothing opens.
TEST_F(OrganizeBucketsTest, AMaybeItemThatCannotBeReadIsLoggedWithItsCause) {
  StartAndCreatePassword();
  // Clarified as delegated, the item has no maybe record, and the maybe bucket is asked to open it
  // anyway.
  std::string id = Clarified("Call mom", Decision::kDelegate);
  ShowOrganizeBucket("maybe");
  auto* maybe = bucket<OrganizeMaybeBucket>("maybe");
  testing::LogCapture log;
  maybe->OpenItem(id);
  EXPECT_TRUE(maybe->form()->isHidden());
  const std::vector<std::string> lines = log.Lines();
  // The line must start with this prefix, which holds the id, and continue past it with a
  // non-empty cause.
  const std::string prefix = "failed to find organize maybe node: " + id + ": ";
  EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& line) {
    return line.starts_with(prefix) && line.size() > prefix.size();
  })) << log.All();
  // The outcome text itself must not appear in the log.
  EXPECT_FALSE(log.Has("Call mom")) << log.All();
}

TEST_F(OrganizeBucketsTest, AMaybeItemOpenedFromElsewhereIsInItsOpenGroupAfterBack) {
  StartAndCreatePassword();
  std::string id = Clarified("Learn the cello", Decision::kMaybe);
  auto* maybe = bucket<OrganizeMaybeBucket>("maybe");
  // The bucket was never shown: its tree is read when the item opens.
  app().OpenItemInTab(shell::kOrganizeTab, id);
  ProcessEvents();
  ASSERT_FALSE(maybe->form()->isHidden());
  EXPECT_EQ(WindowTitle(), "Tarnwick: Organize: Maybe: Learn the cello");
  Key(Qt::Key_Escape);
  EXPECT_FALSE(maybe->list_view()->isHidden());
  const std::string unorganized(views::OrganizeMaybeUnorganizedNode.Id);
  // After Escape, the group that holds the item is open and the item is among the shown rows.
  EXPECT_TRUE(maybe->tree()->IsBranchOpen(unorganized));
  std::vector<std::string> shown = maybe->tree()->ShownIds();
  EXPECT_NE(std::ranges::find(shown, id), shown.end());
  // A second Escape walks back from the maybe list to the organize tab's bucket list.
  Key(Qt::Key_Escape);
  EXPECT_FALSE(organize()->list()->isHidden());
}

}  // namespace
}  // namespace tarnwick::screens
