// The projects bucket through the real main window: adding, renaming
// (also in letter case only) and describing projects, adding under the name
// of an existing project, the list of a project's items with the icon of
// each item's tab, and opening an item from it.
#include "screens/organize_projects.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTabWidget>
#include <algorithm>
#include <string>
#include <vector>

#include "screens/engage_tab.h"
#include "screens/tree_clicks.h"
#include "screens_support.h"
#include "widgets/entries.h"
#include "widgets/icons.h"
#include "widgets/labels.h"
#include "widgets/views.h"

namespace tarnwick::screens {
namespace {

using testing::Decision;

const std::string kActive(views::ProjectTreeActiveNode.Id);

class ProjectsTest : public testing::ScreensTest {
 protected:
  void SetUp() override { StartAndCreatePassword(); }

  OrganizeProjectsBucket* projects() {
    return dynamic_cast<OrganizeProjectsBucket*>(organize_tab()->bucket("project"));
  }

  // Control+3, then the Projects row of the bucket list.
  void ShowProjects() {
    if (app().tabs()->currentIndex() == shell::kOrganizeTab) Shortcut(Ctrl(Qt::Key_1));
    Shortcut(Ctrl(Qt::Key_3));
    for (int i = 0; i < 3 && organize_tab()->list()->isHidden(); ++i) Key(Qt::Key_Escape);
    testing::ClickRow(organize_tab()->list(), 4);
    ASSERT_FALSE(projects()->list_view()->isHidden());
  }

  // Opens the project's edit form from the tree.
  void OpenProject(const std::string& id) {
    widgets::CustomTree* tree = projects()->tree();
    if (!tree->IsBranchOpen(kActive)) testing::ClickNode(tree, kActive);
    testing::ClickNode(tree, id);
    ASSERT_FALSE(projects()->detail_view()->isHidden());
  }

  std::vector<views::OrganizeProjectNode> AllProjects() {
    auto all = model().GetProjects();
    return all ? *all : std::vector<views::OrganizeProjectNode>{};
  }

  views::OrganizeProjectDetailData Detail(const std::string& id) {
    auto detail = model().GetProjectById(id);
    return detail ? *detail : views::OrganizeProjectDetailData{};
  }

  static QImage Pixels(const QIcon& icon) { return icon.pixmap(16, 16).toImage(); }
};

TEST_F(ProjectsTest, AddRenameAndDescribe) {
  ShowProjects();
  EXPECT_EQ(WindowTitle(), "Tarnwick: Organize: Projects");

  // Control+P: an empty form with the focus in the name.
  Shortcut(Ctrl(Qt::Key_P));
  ASSERT_FALSE(projects()->detail_view()->isHidden());
  EXPECT_EQ(FocusedWidget(), projects()->name_entry());
  Type("Garden");
  EXPECT_EQ(WindowTitle(), "Tarnwick: Organize: Projects: Garden");
  projects()->description_entry()->setFocus();
  Type("Grow our own vegetables");
  Shortcut(Ctrl(Qt::Key_S));

  ASSERT_FALSE(projects()->list_view()->isHidden());
  EXPECT_EQ(WindowTitle(), "Tarnwick: Organize: Projects");
  std::vector<views::OrganizeProjectNode> all = AllProjects();
  ASSERT_EQ(all.size(), 1u);
  std::string id = all[0].Id;
  views::OrganizeProjectDetailData detail = Detail(id);
  EXPECT_EQ(detail.Name, "Garden");
  EXPECT_EQ(detail.Description, "Grow our own vegetables");
  EXPECT_EQ(detail.Version, 1);  // created, then described
  EXPECT_EQ(projects()->tree()->Row(kActive).value, "1");

  struct Step {
    const char* name;
    QString typed_name, typed_description;
    std::string name_after, description_after;
    int64_t version_after;
  };
  const std::vector<Step> steps = {
      {"nothing changed", "Garden", "Grow our own vegetables", "Garden", "Grow our own vegetables",
       1},
      {"rename", "Vegetable garden", "Grow our own vegetables", "Vegetable garden",
       "Grow our own vegetables", 2},
      {"case only", "vegetable garden", "Grow our own vegetables", "vegetable garden",
       "Grow our own vegetables", 3},
      {"describe", "vegetable garden", "Beans and peas", "vegetable garden", "Beans and peas", 4},
      {"emptied description", "vegetable garden", "", "vegetable garden", "Beans and peas", 4},
      {"both at once", "  Kitchen garden ", "Herbs too ", "Kitchen garden", "Herbs too", 6},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    OpenProject(id);
    EXPECT_EQ(WindowTitle().toStdString(), "Tarnwick: Organize: Project: " + Detail(id).Name);
    Retype(projects()->name_entry(), step.typed_name);
    Retype(projects()->description_entry(), step.typed_description);
    Click("Save");
    EXPECT_FALSE(projects()->list_view()->isHidden());
    detail = Detail(id);
    EXPECT_EQ(detail.Name, step.name_after);
    EXPECT_EQ(detail.Description, step.description_after);
    EXPECT_EQ(detail.Version, step.version_after);
    EXPECT_EQ(projects()->tree()->Row(id).title.toStdString(), step.name_after);
  }
  EXPECT_EQ(AllProjects().size(), 1u);
}

TEST_F(ProjectsTest, AddingUnderAnExistingNameDescribesThatProject) {
  std::string garden = Project("garden");
  std::string item = Clarified("Buy seeds", Decision::kDelegate);
  // The existing project has a history: created, then an item linked.
  OrganizeProjectLinkItem link{NewBaseCommand()};
  link.Id = garden;
  link.ItemId = item;
  link.LinkedAt = app().Now();
  link.OriginalVersion = 0;
  SendOk(link);
  ASSERT_EQ(Detail(garden).Version, 1);

  struct Case {
    const char* name;
    QString typed_name, typed_description;
    std::string description_after;
    int64_t version_after;
  };
  const std::vector<Case> cases = {
      {"other case and blanks", "  Garden ", "Flowers and vegetables", "Flowers and vegetables", 2},
      {"same description again", "GARDEN", "Flowers and vegetables", "Flowers and vegetables", 2},
      {"no description", "garden", "", "Flowers and vegetables", 2},
      {"new description", "Garden", "Only flowers", "Only flowers", 3},
  };
  ShowProjects();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shortcut(Ctrl(Qt::Key_P));
    Retype(projects()->name_entry(), c.typed_name);
    Retype(projects()->description_entry(), c.typed_description);
    Shortcut(Ctrl(Qt::Key_S));
    EXPECT_FALSE(projects()->list_view()->isHidden());
    EXPECT_EQ(AllProjects().size(), 1u);
    views::OrganizeProjectDetailData detail = Detail(garden);
    // The name stays as it was; the description goes to this project with
    // its real version, so no event of the project is numbered twice.
    EXPECT_EQ(detail.Name, "garden");
    EXPECT_EQ(detail.Description, c.description_after);
    EXPECT_EQ(detail.Version, c.version_after);
    EXPECT_EQ(VersionOf(garden), c.version_after);
  }
  // The link made before is still there.
  EXPECT_EQ(Detail(garden).ItemIds.value_or(std::vector<std::string>{}),
            std::vector<std::string>{item});
}

// The form's own words for a project without a name, in each language.
TEST_F(ProjectsTest, AProjectWithoutANameIsRefusedInTheLanguage) {
  for (const auto& [language, said] : std::vector<std::pair<std::string, QString>>{
           {"de", "Ein Projekt braucht einen Namen"}, {"nl", "Een project heeft een naam nodig"}}) {
    SCOPED_TRACE(language);
    Stop();
    set_language(language);
    Start();
    Unlock("secret");
    ShowProjects();
    Shortcut(Ctrl(Qt::Key_P));
    Shortcut(Ctrl(Qt::Key_S));
    ASSERT_NE(app().error_dialog(), nullptr);
    EXPECT_EQ(app().error_dialog()->text(), said);
    EXPECT_TRUE(AllProjects().empty());
    Key(Qt::Key_Escape);
  }
}

TEST_F(ProjectsTest, EmptyNameAndFailedSavesKeepTheForm) {
  ShowProjects();
  Shortcut(Ctrl(Qt::Key_P));
  Retype(projects()->description_entry(), "No name yet");
  Shortcut(Ctrl(Qt::Key_S));
  ASSERT_NE(app().error_dialog(), nullptr);
  EXPECT_EQ(app().error_dialog()->text(), "A project needs a name");
  EXPECT_TRUE(AllProjects().empty());
  EXPECT_FALSE(projects()->detail_view()->isHidden());
  EXPECT_EQ(projects()->description_entry()->Text(), "No name yet");
  Key(Qt::Key_Escape);

  // The store refuses: the create fails, the form keeps what was typed.
  {
    testing::RefusedSaves refused(app().core());
    Retype(projects()->name_entry(), "Garden");
    Shortcut(Ctrl(Qt::Key_S));
    ASSERT_NE(app().error_dialog(), nullptr);
    EXPECT_TRUE(app().error_dialog()->isVisible());
    EXPECT_TRUE(AllProjects().empty());
    EXPECT_FALSE(projects()->detail_view()->isHidden());
    EXPECT_EQ(projects()->name_entry()->text(), "Garden");
    EXPECT_EQ(projects()->description_entry()->Text(), "No name yet");
    Key(Qt::Key_Escape);
  }
  // The create goes through, the description fails: saving again sends
  // only the description, to the project just made.
  {
    testing::RefusedSaves refused(app().core(), 1);
    ActivateWindow();
    Click("Save");
    EXPECT_TRUE(app().error_dialog()->isVisible());
    EXPECT_FALSE(projects()->detail_view()->isHidden());
    Key(Qt::Key_Escape);
  }
  ASSERT_EQ(AllProjects().size(), 1u);
  ActivateWindow();
  Click("Save");
  ASSERT_EQ(AllProjects().size(), 1u);
  views::OrganizeProjectDetailData detail = Detail(AllProjects()[0].Id);
  EXPECT_EQ(detail.Description, "No name yet");
  EXPECT_EQ(detail.Version, 1);
  EXPECT_FALSE(projects()->list_view()->isHidden());
}

TEST_F(ProjectsTest, ItemListShowsEachItemsTabAndOpensIt) {
  std::string garden = Project("Garden");
  std::string action = OrganizedAction("Dig the beds", "Home", garden);
  std::string waiting = Clarified("Seeds from Bob", Decision::kDelegate);
  // Linked and saved with the project, as the waiting-for form does.
  OrganizeProjectLinkItem link{NewBaseCommand()};
  link.Id = garden;
  link.ItemId = waiting;
  link.LinkedAt = app().Now();
  link.OriginalVersion = VersionOf(garden);
  SendOk(link);
  OrganizeDelegateItem organized{NewBaseCommand()};
  organized.Id = waiting;
  organized.Outcome = "Seeds from Bob";
  organized.Contact = "Bob";
  organized.ProjectId = garden;
  organized.OrganizedAt = app().Now();
  organized.OriginalVersion = VersionOf(waiting);
  SendOk(organized);
  std::string empty = Project("Kitchen");

  ShowProjects();
  OpenProject(empty);
  // No items: the list asks for no height.
  EXPECT_TRUE(projects()->item_list()->items().empty());
  EXPECT_EQ(projects()->item_list()->sizeHint().height(), 0);
  Key(Qt::Key_Escape);
  EXPECT_FALSE(projects()->list_view()->isHidden());

  OpenProject(garden);
  ProjectItemList* list = projects()->item_list();
  ASSERT_EQ(list->items().size(), 2u);
  for (int row = 0; row < 2; ++row) {
    const ProjectItem& item = list->items()[static_cast<size_t>(row)];
    SCOPED_TRACE(item.Outcome);
    bool is_action = item.Id == action;
    EXPECT_EQ(item.Phase, is_action ? "engage" : "organize");
    EXPECT_EQ(list->list()->Row(row).title.toStdString(), item.Outcome);
    EXPECT_EQ(Pixels(list->list()->Row(row).icon),
              Pixels(widgets::Icon(is_action ? "engage" : "organize")));
  }
  int height_two = list->sizeHint().height();
  EXPECT_GT(height_two, 0);

  // Selecting the action opens it in the engage tab.
  int action_row = list->items()[0].Id == action ? 0 : 1;
  testing::ClickRow(list->list(), action_row);
  EXPECT_EQ(app().tabs()->currentIndex(), shell::kEngageTab);
  auto* engage = dynamic_cast<EngageTab*>(app().tabs()->widget(shell::kEngageTab));
  ASSERT_TRUE(engage->current_item().has_value());
  EXPECT_EQ(engage->current_item()->Id, action);

  // And the waiting-for item in its organize form.
  Shortcut(Ctrl(Qt::Key_3));
  ASSERT_FALSE(projects()->detail_view()->isHidden());
  testing::ClickRow(list->list(), 1 - action_row);
  EXPECT_EQ(app().tabs()->currentIndex(), shell::kOrganizeTab);
  EXPECT_EQ(WindowTitle(), "Tarnwick: Organize: Waiting For: Seeds from Bob");
}

// An item of the organize tab opened from a project's list takes the
// projects bucket's place: the project's form is closed, so the bucket comes
// back with its list, and Escape and Save find the back steps they expect.
TEST_F(ProjectsTest, AnItemOpenedFromTheListClosesTheProjectForm) {
  std::string garden = Project("Garden");
  std::string waiting = Clarified("Seeds from Bob", Decision::kDelegate);
  OrganizeProjectLinkItem link{NewBaseCommand()};
  link.Id = garden;
  link.ItemId = waiting;
  link.LinkedAt = app().Now();
  link.OriginalVersion = VersionOf(garden);
  SendOk(link);
  OrganizeDelegateItem organized{NewBaseCommand()};
  organized.Id = waiting;
  organized.Outcome = "Seeds from Bob";
  organized.ProjectId = garden;
  organized.OrganizedAt = app().Now();
  organized.OriginalVersion = VersionOf(waiting);
  SendOk(organized);

  ShowProjects();
  OpenProject(garden);
  ASSERT_EQ(projects()->item_list()->items().size(), 1u);
  testing::ClickRow(projects()->item_list()->list(), 0);
  EXPECT_EQ(WindowTitle(), "Tarnwick: Organize: Waiting For: Seeds from Bob");
  EXPECT_FALSE(projects()->current_project().has_value());

  // Back from the item to its bucket, to the bucket list, into Projects.
  Key(Qt::Key_Escape);
  Key(Qt::Key_Escape);
  ASSERT_FALSE(organize_tab()->list()->isHidden());
  testing::ClickRow(organize_tab()->list(), 4);
  EXPECT_FALSE(projects()->list_view()->isHidden());
  EXPECT_TRUE(projects()->detail_view()->isHidden());
  app().Unfocus();
  Key(Qt::Key_Escape);
  EXPECT_FALSE(organize_tab()->list()->isHidden());

  // The form opened again saves and returns to the projects list, and
  // Escape from there to the bucket list.
  testing::ClickRow(organize_tab()->list(), 4);
  OpenProject(garden);
  Retype(projects()->name_entry(), "Big garden");
  Click("Save");
  EXPECT_EQ(Detail(garden).Name, "Big garden");
  EXPECT_FALSE(projects()->list_view()->isHidden());
  app().Unfocus();
  Key(Qt::Key_Escape);
  EXPECT_FALSE(organize_tab()->list()->isHidden());
}

TEST_F(ProjectsTest, ItemListIsAtMostThreeRowsHigh) {
  std::string garden = Project("Garden");
  std::vector<int> heights;
  for (int n = 1; n <= 5; ++n) {
    OrganizedAction("Task " + std::to_string(n), "Home", garden);
    ShowProjects();
    OpenProject(garden);
    ASSERT_EQ(projects()->item_list()->items().size(), static_cast<size_t>(n));
    heights.push_back(projects()->item_list()->sizeHint().height());
    Key(Qt::Key_Escape);
  }
  EXPECT_LT(heights[0], heights[1]);
  EXPECT_LT(heights[1], heights[2]);
  EXPECT_EQ(heights[2], heights[3]);
  EXPECT_EQ(heights[3], heights[4]);
}

TEST_F(ProjectsTest, ShortcutsAndTheWayBack) {
  std::string garden = Project("Garden");
  ShowProjects();
  Shortcut(Ctrl(Qt::Key_P));
  Type("Half typed");
  // The add form keeps the list's map: Control+S is not in it, and
  // Control+P empties the form again.
  app().Unfocus();
  Shortcut(Ctrl(Qt::Key_S));
  EXPECT_FALSE(projects()->detail_view()->isHidden());
  EXPECT_EQ(AllProjects().size(), 1u);
  Shortcut(Ctrl(Qt::Key_P));
  EXPECT_EQ(projects()->name_entry()->text(), "");
  // Back to the form after a change of tabs: Control+P still adds.
  TypeInto(projects()->name_entry(), "Half typed");
  Shortcut(Ctrl(Qt::Key_1));
  Shortcut(Ctrl(Qt::Key_3));
  ASSERT_FALSE(projects()->detail_view()->isHidden());
  app().Unfocus();
  Shortcut(Ctrl(Qt::Key_P));
  EXPECT_EQ(projects()->name_entry()->text(), "");
  // Escape from the form goes back to the list, and from there to the
  // bucket list.
  Key(Qt::Key_Escape);
  EXPECT_FALSE(projects()->list_view()->isHidden());
  EXPECT_EQ(WindowTitle(), "Tarnwick: Organize: Projects");
  EXPECT_EQ(AllProjects().size(), 1u);
  Key(Qt::Key_Escape);
  EXPECT_FALSE(organize_tab()->list()->isHidden());
  EXPECT_EQ(WindowTitle(), "Tarnwick: Organize");

  // The edit form's Save works by Control+S through the window too.
  ShowProjects();
  OpenProject(garden);
  Retype(projects()->name_entry(), "Big garden");
  projects()->save_button()->setFocus();
  Shortcut(Ctrl(Qt::Key_S));
  EXPECT_EQ(Detail(garden).Name, "Big garden");
  EXPECT_EQ(projects()->add_button()->text(), QString("Add P\u0332roject"));
}

}  // namespace
}  // namespace tarnwick::screens
