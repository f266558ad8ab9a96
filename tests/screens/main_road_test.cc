// The main road through the window: capture a thought, clarify it as a next
// action, organize it, move it on. Both form factors.
#include "screens_support.h"
#include "widgets/entries.h"
#include "widgets/labels.h"
#include "widgets/layout.h"
#include "widgets/select.h"

namespace tarnwick::testing {
namespace {

class MainRoadTest : public ScreensTest {};

TEST_F(MainRoadTest, CaptureClarifyOrganizeAndMoveToMaybe) {
  StartAndCreatePassword();

  // Capture.
  Shortcut(Qt::ControlModifier | Qt::Key_1);
  // Type sends its keys to whatever has focus after Control+1, while the description is typed into
  // its entry by name.
  Type("Buy milk");
  TypeInto(capture_tab()->description(), "semi-skimmed, two litres");
  Shortcut(Qt::ControlModifier | Qt::Key_S);

  // Clarify as a next action.
  Shortcut(Qt::ControlModifier | Qt::Key_2);
  screens::ClarifyTab* clarify = clarify_tab();
  ASSERT_EQ(clarify->outcome()->text(), "Buy milk");
  EXPECT_EQ(clarify->description()->Text(), "semi-skimmed, two litres");
  // The id is read before deciding: once Control+D decides the item the tab shows "All clear", and
  // every later step finds the item by this id.
  const std::string id = clarify->current_item()->Id;
  Type("go to the corner shop");
  Shortcut(Qt::ControlModifier | Qt::Key_D);
  EXPECT_TRUE(HasVisibleText("All clear"));

  // Organize: give it a context; it shows under that context.
  OpenActionsBucket();
  // A fresh next action with no context yet is listed under Unassigned and nowhere else.
  EXPECT_EQ(ActionsInGroup("Unassigned"), std::vector<std::string>{id});
  OpenActionForm(id);
  screens::OrganizeActionsBucket* actions = actions_bucket();
  EXPECT_EQ(actions->form()->action()->Text(), "go to the corner shop");
  Type("Errands");
  Shortcut(Qt::ControlModifier | Qt::Key_S);
  // Saving with a context moves the item into that context's group, so Errands now holds exactly
  // this id.
  EXPECT_EQ(ActionsInGroup("Errands"), std::vector<std::string>{id});
  EXPECT_TRUE(actions->tree()->Contains(id));

  // Change its energy and time estimate.
  OpenActionForm(id);
  EXPECT_EQ(actions->context()->Text(), "Errands");
  actions->energy()->SetSelected("low");
  actions->time()->SetSelected("quick");
  Click("Save");
  // The record comes from the model rather than the form, so these checks cover what Save stored,
  // including the description typed at capture.
  auto organized = model().GetOrganizeEngageItem(id);
  ASSERT_TRUE(organized) << organized.error().Message();
  EXPECT_EQ(organized->Energy, "low");
  EXPECT_EQ(organized->Time, "quick");
  EXPECT_EQ(organized->Context, "Errands");
  EXPECT_EQ(organized->Description, "semi-skimmed, two litres");

  // Move it to maybe with the select.
  OpenActionForm(id);
  screens::ItemForm* form = actions->form();
  // The select is driven by keys. It gets focus, Down opens its list, the Maybe row is made
  // current in the popup view, and Return picks it. ProcessEvents lets the move and the refresh
  // run before the checks.
  form->bucket_select()->setFocus(Qt::OtherFocusReason);
  Key(Qt::Key_Down);
  form->bucket_select()->view()->setCurrentIndex(
      form->bucket_select()->model()->index(form->bucket_select()->findText("Maybe"), 0));
  QTest::keyClick(form->bucket_select()->view(), Qt::Key_Return);
  ProcessEvents();

  // Choosing another bucket moves the item straight away without Save. The form gives way to the
  // list, and the item leaves both the tree and its Errands group.
  EXPECT_TRUE(actions->list_view()->isVisible());
  EXPECT_FALSE(actions->tree()->Contains(id));
  EXPECT_TRUE(ActionsInGroup("Errands").empty());
  EXPECT_EQ(model().GetOrganizeItem(id)->Bucket, "maybe");
  auto maybe = model().GetOrganizeMaybeNodes();
  ASSERT_TRUE(maybe);
  // In the maybe bucket the item starts out unorganized and is that group's only child.
  EXPECT_EQ(maybe->at(std::string(views::OrganizeMaybeUnorganizedNode.Id)).ChildIds.value(),
            std::vector<std::string>{id});

  // The bucket list counts follow.
  Key(Qt::Key_Escape);
  ASSERT_TRUE(organize_tab()->list()->isVisible());
  EXPECT_EQ(organize_tab()->list()->Row(1).value, "0 / 0");
  // The counts follow the move: row 1 reads "0 / 0" and row 3 reads "1 / 0".
  EXPECT_EQ(organize_tab()->list()->Row(3).value, "1 / 0");
}

TEST_F(MainRoadTest, MobileFormsUseOneColumnAndPlainLabels) {
  // The form factor is set before StartAndCreatePassword, so the window is built for mobile from
  // the start.
  config().form = shell::FormFactor::kMobile;
  StartAndCreatePassword();
  const std::string id = NextAction("Buy milk");
  app().SelectTab(shell::kCaptureTab);
  // On mobile, labels carry no shortcut mark: the plain "Save" and "Trash".
  EXPECT_EQ(capture_tab()->save_button()->text(), "Save");
  EXPECT_EQ(clarify_tab()->button(screens::ClarifyTab::kTrash)->text(), "Trash");

  app().OpenItemInTab(shell::kOrganizeTab, id);
  screens::OrganizeActionsBucket* actions = actions_bucket();
  ASSERT_TRUE(actions->detail_view()->isVisible());
  EXPECT_EQ(actions->form()->save_button()->text(), "Save");
  auto* fields = actions->form()->findChild<widgets::FlexibleForm*>();
  ASSERT_NE(fields, nullptr);
  // One container means the form's fields stand in a single column.
  EXPECT_EQ(fields->Containers().size(), 1u);
  actions->context()->SetText("Home");
  Click("Save");
  EXPECT_EQ(model().GetOrganizeEngageItem(id)->Context, "Home");
}

TEST_F(MainRoadTest, DesktopLabelsMarkTheirShortcutLetters) {
  StartAndCreatePassword();
  // This mark comes right after the letter a label marks as its shortcut. Save marks S, the letter
  // Control+S uses.
  const QChar mark(0x0332);
  EXPECT_EQ(capture_tab()->save_button()->text(), QString("S") + mark + "ave");
  struct Case {
    screens::ClarifyTab::Decision decision;
    QString label;
  };
  // The marked letter is not always the first one. Archive marks its r, "Do it now" its o and
  // Schedule its final e.
  const Case cases[] = {
      {screens::ClarifyTab::kTrash, QString("T") + mark + "rash"},
      {screens::ClarifyTab::kMaybe, QString("M") + mark + "aybe"},
      {screens::ClarifyTab::kArchive, QString("Ar") + mark + "chive"},
      {screens::ClarifyTab::kDoItNow, QString("Do it n") + mark + "ow"},
      {screens::ClarifyTab::kDelegate, QString("Deleg") + mark + "ate"},
      {screens::ClarifyTab::kSchedule, QString("Schedul") + mark + "e"},
      {screens::ClarifyTab::kDefer, QString("D") + mark + "efer"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clarify_tab()->button(c.decision)->text(), c.label);
  }
  EXPECT_EQ(actions_bucket()->form()->save_button()->text(), QString("S") + mark + "ave");
  auto* fields = actions_bucket()->form()->findChild<widgets::FlexibleForm*>();
  ASSERT_NE(fields, nullptr);
  // Two containers on desktop, against one on mobile in the test above.
  EXPECT_EQ(fields->Containers().size(), 2u);  // context and project beside time and energy
}

}  // namespace
}  // namespace tarnwick::testing
