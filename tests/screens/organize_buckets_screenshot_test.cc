// Screenshots of the waiting-for, calendar, maybe, archive and projects
// buckets for people to look at (build/screenshots): each bucket's list with
// its groups open and its form with an item, in the light and the dark
// theme, and the forms in German.
#include <gtest/gtest.h>

#include <QTabWidget>
#include <string>
#include <vector>

#include "screens/organize_item_buckets.h"
#include "screens/organize_projects.h"
#include "screens/tree_clicks.h"
#include "screens_support.h"
#include "widgets/datetime_entry.h"
#include "widgets/entries.h"
#include "widgets/theme.h"

namespace tarnwick::screens {
namespace {

using testing::Decision;

// TearDown puts the light theme at scale 1.0 back, so no later test inherits the dark theme from a
// failed run.
class OrganizeBucketsScreenshotTest : public testing::ScreensTest {
 protected:
  void TearDown() override { widgets::ApplyTheme("light", 1.0); }

  // The ids of the items that Shoot opens in each bucket's form. The other seeded items only fill
  // the lists.
  struct Seeded {
    std::string waiting, calendar, maybe, archive, project;
  };

  // Items in every bucket, some saved there already, and a project with
  // items in two tabs.
  Seeded Seed() {
    Seeded s;
    // The project is made first so that OrganizedAction can attach "Dig the beds" to it by id.
    s.project = Project("Kitchen garden");
    s.waiting = Clarified("Seed catalogue from the allotment society", Decision::kDelegate,
                          "They promised to post it before the spring meeting.");
    // The items whose ids are not kept give each bucket's list more than one row to show.
    Clarified("Quote for the new fence", Decision::kDelegate);
    s.calendar = Clarified("Dentist check-up", Decision::kCalendar, "Bring the insurance card.");
    Clarified("Concert in the park", Decision::kCalendar);
    s.maybe = Clarified("Learn to play the cello", Decision::kMaybe);
    Clarified("Walk the coast path", Decision::kMaybe);
    s.archive = Clarified("Warranty of the washing machine", Decision::kArchive,
                          "Valid until 2027, receipt in the blue folder.");
    OrganizedAction("Dig the beds", "Garden", s.project);
    return s;
  }

  // Control+1 then Control+3 lands on the organize tab. Up to three Escapes back out of any open
  // form or bucket until the bucket list is visible, and then the given row of that list is
  // clicked.
  void Show(int row) {
    Shortcut(Ctrl(Qt::Key_1));
    Shortcut(Ctrl(Qt::Key_3));
    for (int i = 0; i < 3 && organize_tab()->list()->isHidden(); ++i) Key(Qt::Key_Escape);
    testing::ClickRow(organize_tab()->list(), row);
  }

  void OpenAllGroups(widgets::CustomTree* tree) {
    tree->OpenAllBranches();
    ProcessEvents();
  }

  void Shoot(const Seeded& s, const std::string& suffix) {
    // A fixed window size keeps the shots of the two themes and the German run the same size.
    app().window()->resize(960, 680);
    Show(0);
    auto* calendar = dynamic_cast<OrganizeCalendarBucket*>(organize_tab()->bucket("calendar"));
    app().OpenItemInTab(shell::kOrganizeTab, s.calendar);
    // The fields are typed and the form is shot before saving. Control+S then saves, so the
    // calendar list that follows shows the item with its times.
    calendar->location()->setText("Practice Dr. Meyer, Station Road 12");
    calendar->starts()->setText("2025/03/07 09:30");
    calendar->ends()->setText("2025/03/07 10:15");
    SaveScreenshot("organize-calendar-form-" + suffix);
    Shortcut(Ctrl(Qt::Key_S));
    OpenAllGroups(calendar->tree());
    SaveScreenshot("organize-calendar-list-" + suffix);

    Show(2);
    auto* waiting = dynamic_cast<OrganizeWaitingBucket*>(organize_tab()->bucket("waiting"));
    OpenAllGroups(waiting->tree());
    SaveScreenshot("organize-waiting-list-" + suffix);
    app().OpenItemInTab(shell::kOrganizeTab, s.waiting);
    // The waiting and maybe forms are shot with a field typed but not saved. The next Show backs
    // out of them with Escape.
    waiting->contact()->setText("Allotment society");
    SaveScreenshot("organize-waiting-form-" + suffix);

    Show(3);
    auto* maybe = dynamic_cast<OrganizeMaybeBucket*>(organize_tab()->bucket("maybe"));
    OpenAllGroups(maybe->tree());
    SaveScreenshot("organize-maybe-list-" + suffix);
    app().OpenItemInTab(shell::kOrganizeTab, s.maybe);
    maybe->context()->setText("Music");
    SaveScreenshot("organize-maybe-form-" + suffix);

    Show(5);
    auto* archive = dynamic_cast<OrganizeArchiveBucket*>(organize_tab()->bucket("archive"));
    OpenAllGroups(archive->tree());
    SaveScreenshot("organize-archive-list-" + suffix);
    app().OpenItemInTab(shell::kOrganizeTab, s.archive);
    SaveScreenshot("organize-archive-form-" + suffix);

    Show(4);
    auto* projects = dynamic_cast<OrganizeProjectsBucket*>(organize_tab()->bucket("project"));
    OpenAllGroups(projects->tree());
    SaveScreenshot("organize-projects-list-" + suffix);
    // The projects bucket opens its item through OpenItem rather than OpenItemInTab. ProcessEvents
    // lets the form lay out before the shot.
    projects->OpenItem(s.project);
    ProcessEvents();
    SaveScreenshot("organize-projects-form-" + suffix);
  }
};

TEST_F(OrganizeBucketsScreenshotTest, OnlyWritesScreenshotsOfListsAndForms) {
  StartAndCreatePassword();
  Seeded s = Seed();
  for (const char* theme : {"light", "dark"}) {
    widgets::ApplyTheme(theme, 1.0);
    Shoot(s, theme);
  }
  // Light is restored before the restart, and the language is set before Start. The app is then
  // unlocked again with the password set at the start of the test.
  widgets::ApplyTheme("light", 1.0);
  set_language("de");
  Stop();
  Start();
  Unlock("secret");
  Shoot(s, "de");
}

}  // namespace
}  // namespace tarnwick::screens
