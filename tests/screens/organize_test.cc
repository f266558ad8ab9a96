// The organize tab, its bucket frame and the next-actions bucket through the
// real window.
#include <QAbstractItemView>
#include <QComboBox>

#include "screens_support.h"
#include "shell/login_widget.h"
#include "widgets/entries.h"
#include "widgets/labels.h"
#include "widgets/layout.h"
#include "widgets/select.h"

namespace tarnwick::testing {
namespace {

// Fixture for the organize tab tests. SetUp runs StartAndCreatePassword before each test, so the
// helpers below work on a started window.
class OrganizeTest : public ScreensTest {
 protected:
  void SetUp() override { StartAndCreatePassword(); }

  // Item form inside the next-actions bucket. MoveTo and the tests reach the outcome, action,
  // project and "Move to" fields through it.
  screens::ItemForm* form() { return actions_bucket()->form(); }

  // The rows of the bucket list as shown: name and counts.
  std::vector<std::pair<QString, QString>> BucketRows() {
    // Collects title and value row by row, in the list's own order, so a test can compare the
    // whole bucket list in one EXPECT_EQ. The value is the count text, such as "1 / 1", or an
    // empty string before the records are read.
    std::vector<std::pair<QString, QString>> rows;
    widgets::CustomList* list = organize_tab()->list();
    for (int i = 0; i < list->RowCount(); ++i) {
      widgets::RowData row = list->Row(i);
      rows.emplace_back(row.title, row.value);
    }
    return rows;
  }

  // The rows of the next-actions tree under the root: label and count.
  std::vector<std::pair<QString, QString>> GroupRows() {
    std::vector<std::pair<QString, QString>> rows;
    // Only the direct children of the root id "" are read, so the rows are the context groups and
    // not the actions inside them. Their order is that of nodes().ChildIds.
    for (const std::string& id : actions_bucket()->nodes().ChildIds("")) {
      widgets::RowData row = actions_bucket()->tree()->Row(id);
      rows.emplace_back(row.title, row.value);
    }
    return rows;
  }

  // Chooses the option of the "Move to ..." select as a person does: the
  // arrow key opens the list, the option is picked, Return takes it.
  void MoveTo(const QString& option) {
    widgets::CustomSelect* select = form()->bucket_select();
    // Key events go to the focused widget of the active window, so the window is activated and the
    // select focused before the Down key that opens its popup.
    ActivateWindow();
    select->setFocus(Qt::OtherFocusReason);
    Key(Qt::Key_Down);
    ASSERT_TRUE(select->view()->isVisible()) << "the list did not open";
    // findText gives -1 for an option the select does not offer. The ASSERT then returns from
    // MoveTo only, after recording the failure.
    const int row = select->findText(option);
    ASSERT_GE(row, 0) << option.toStdString();
    select->view()->setCurrentIndex(select->model()->index(row, 0));
    QTest::keyClick(select->view(), Qt::Key_Return);
    // Lets the move that Return started finish, including any view switch or error dialog, before
    // the caller checks.
    ProcessEvents();
  }

  std::vector<std::string> ItemsOfProject(const std::string& project_id) {
    auto project = model().GetProjectById(project_id);
    // Empty both when the project is not found and when it has no ItemIds, so callers can count or
    // search without checking first.
    return project ? project->ItemIds.value_or(std::vector<std::string>{})
                   : std::vector<std::string>{};
  }
};

TEST_F(OrganizeTest, BucketListShowsTheSixBucketsWithTheirCounts) {
  Shortcut(Qt::ControlModifier | Qt::Key_3);
  EXPECT_EQ(WindowTitle(), "Tarnwick: Organize");
  using Rows = std::vector<std::pair<QString, QString>>;
  // Before anything is stored, every one of the six buckets reads "0 / 0".
  EXPECT_EQ(BucketRows(), (Rows{{"Calendar", "0 / 0"},
                                {"Next Actions", "0 / 0"},
                                {"Waiting For", "0 / 0"},
                                {"Maybe", "0 / 0"},
                                {"Projects", "0 / 0"},
                                {"Archive", "0 / 0"}}));

  NextAction("Without a context");
  OrganizedAction("With a context", "Home");
  Project("Garden");
  // Leaving for tab 1 and coming back to tab 3 makes the list show the items added after it was
  // first shown.
  Shortcut(Qt::ControlModifier | Qt::Key_1);
  Shortcut(Qt::ControlModifier | Qt::Key_3);
  // Of the two actions, only the one with a context raises the second number: one without a
  // context and one with "Home" give "1 / 1".
  EXPECT_EQ(BucketRows()[1], std::make_pair(QString("Next Actions"), QString("1 / 1")));
  EXPECT_EQ(BucketRows()[4], std::make_pair(QString("Projects"), QString("1 / 0")));
}

// Walks back from the form to the bucket list and then to the organize list. A third Escape at the
// top changes nothing.
TEST_F(OrganizeTest, EscapeWalksBackFromTheFormToTheBucketAndTheList) {
  std::string id = NextAction("Buy milk");
  OpenActionsBucket();
  EXPECT_EQ(WindowTitle(), "Tarnwick: Organize Actions");
  OpenActionForm(id);
  EXPECT_EQ(WindowTitle(), "Tarnwick: Organize Actions: Buy milk");
  // The form opened without a context: the focus is in that field, whose
  // Escape hook takes the back step.
  ASSERT_EQ(FocusedWidget(), actions_bucket()->context());

  Key(Qt::Key_Escape);
  EXPECT_TRUE(actions_bucket()->list_view()->isVisible());
  EXPECT_FALSE(actions_bucket()->detail_view()->isVisible());
  EXPECT_EQ(WindowTitle(), "Tarnwick: Organize Actions");
  Key(Qt::Key_Escape);
  EXPECT_TRUE(organize_tab()->list()->isVisible());
  EXPECT_EQ(organize_tab()->shown_bucket(), nullptr);
  EXPECT_EQ(WindowTitle(), "Tarnwick: Organize");
  Key(Qt::Key_Escape);
  EXPECT_TRUE(organize_tab()->list()->isVisible());
}

// The item is opened straight from tab 1 through OpenItemInTab, so its bucket list was never
// shown. Escape still takes the same two steps back.
TEST_F(OrganizeTest, ItemOpenedFromAnotherTabGoesBackToTheListInTwoSteps) {
  std::string id = OrganizedAction("Call mum", "Calls");
  Shortcut(Qt::ControlModifier | Qt::Key_1);
  app().OpenItemInTab(shell::kOrganizeTab, id);
  ASSERT_TRUE(actions_bucket()->detail_view()->isVisible());
  EXPECT_FALSE(organize_tab()->list()->isVisible());
  EXPECT_EQ(form()->outcome()->text(), "Call mum");
  EXPECT_EQ(actions_bucket()->context()->Text(), "Calls");

  Key(Qt::Key_Escape);
  EXPECT_TRUE(actions_bucket()->list_view()->isVisible());
  Key(Qt::Key_Escape);
  EXPECT_TRUE(organize_tab()->list()->isVisible());
}

// After an unlock the tabs' records are read apart; a tab chosen before its
// records are read shows at once and loads once they are, with what is
// stored by then, and opens the item asked for meanwhile.
TEST_F(OrganizeTest, ATabChosenWhileItsRecordsAreReadAheadLoadsOnceTheyAre) {
  NextAction("Without a context");
  const std::string id = OrganizedAction("Call mum", "Calls");
  Shortcut(Qt::ControlModifier | Qt::Key_1);
  app().LockApp();
  // HoldReadsAhead keeps the reads that follow the unlock from finishing, so ReadingAhead() stays
  // true until ReleaseReadsAhead.
  HoldReadsAhead();
  Unlock("secret");
  ASSERT_FALSE(app().LoginShown());
  ASSERT_TRUE(app().ReadingAhead());

  Shortcut(Qt::ControlModifier | Qt::Key_3);
  EXPECT_EQ(app().tabs()->currentIndex(), shell::kOrganizeTab);
  // The tab is current, but the title still belongs to Capture, because the organize tab has not
  // loaded.
  EXPECT_EQ(WindowTitle(), "Tarnwick: Capture");  // not loaded yet
  // No counts rather than zeros until they are read.
  EXPECT_EQ(BucketRows()[1], std::make_pair(QString("Next Actions"), QString()));
  // Saved meanwhile: the tab shows it when it loads.
  NextAction("Saved while the records were read");
  ProcessEvents();
  EXPECT_EQ(WindowTitle(), "Tarnwick: Capture");
  ReleaseReadsAhead();
  ASSERT_TRUE(WaitFor([this] { return WindowTitle() == "Tarnwick: Organize"; }));
  // Against the "1 / 1" of one action without a context and one with a context, the extra
  // context-less action raises only the first number, to "2 / 1".
  EXPECT_EQ(BucketRows()[1], std::make_pair(QString("Next Actions"), QString("2 / 1")));

  // An item asked for while its tab waits is opened once the tab loads.
  Shortcut(Qt::ControlModifier | Qt::Key_1);
  app().LockApp();
  HoldReadsAhead();
  Unlock("secret");
  // Asked for while the reads are held again. The form stays closed until ReleaseReadsAhead, then
  // opens with the stored item.
  app().OpenItemInTab(shell::kOrganizeTab, id);
  EXPECT_FALSE(actions_bucket()->detail_view()->isVisible());
  ReleaseReadsAhead();
  ASSERT_TRUE(WaitFor([this] { return actions_bucket()->detail_view()->isVisible(); }));
  EXPECT_EQ(form()->outcome()->text(), "Call mum");
  // The test also waits until the read-ahead is over before it ends.
  EXPECT_TRUE(WaitFor([this] { return !app().ReadingAhead(); }));
}

// A tab chosen while the search index is still being built is read at once:
// it does not wait for the build, which takes seconds with many items.
TEST_F(OrganizeTest, ATabChosenWhileTheIndexIsBuiltDoesNotWaitForTheBuild) {
  NextAction("Without a context");
  Shortcut(Qt::ControlModifier | Qt::Key_1);
  app().LockApp();
  // Only the search index build is held here. The unlock goes through the real password field and
  // Return, and the test waits until the login is no longer busy.
  HoldSearchBuilds();
  TypeInto(app().login()->password(), "secret");
  Key(Qt::Key_Return);
  ASSERT_TRUE(WaitFor([this] { return !app().login()->Busy(); }));
  ASSERT_FALSE(app().LoginShown());

  Shortcut(Qt::ControlModifier | Qt::Key_3);
  EXPECT_TRUE(WaitFor([this] { return WindowTitle() == "Tarnwick: Organize"; }));
  // A count is shown while SearchReady() is still false, which shows that the tab was read without
  // waiting for the index.
  EXPECT_FALSE(BucketRows()[1].second.isEmpty());
  EXPECT_FALSE(app().SearchReady());
  ReleaseSearchBuilds();
  EXPECT_TRUE(WaitFor([this] { return app().SearchReady() && !app().ReadingAhead(); }));
}

TEST_F(OrganizeTest, OpenItemOfAnItemInNoBucketChangesNothing) {
  // A captured item is in none of the organize buckets. Opening it writes both log lines and
  // leaves the bucket list shown with no bucket open.
  std::string id = Captured("Still in the inbox");
  Shortcut(Qt::ControlModifier | Qt::Key_3);
  LogCapture log;
  app().OpenItemInTab(shell::kOrganizeTab, id);
  EXPECT_TRUE(log.Has("failed to get organize item: " + id)) << log.All();
  EXPECT_TRUE(log.Has("failed to find organize item: " + id)) << log.All();
  EXPECT_TRUE(organize_tab()->list()->isVisible());
  EXPECT_EQ(organize_tab()->shown_bucket(), nullptr);
}

TEST_F(OrganizeTest, NextActionsAreGroupedByContextAndSavedWithTheirFields) {
  std::string loose = NextAction("Fix the bike", "pump the tyres");
  OrganizedAction("Call the plumber", "Calls");
  OrganizedAction("Water plants", "home");
  OrganizedAction("Tidy the shed", "Home");
  OpenActionsBucket();
  using Rows = std::vector<std::pair<QString, QString>>;
  // Groups are matched by exact text, so "Home" and "home" are two groups. "Unassigned" comes
  // first and holds the action without a context.
  EXPECT_EQ(GroupRows(), (Rows{{"Unassigned", "1"}, {"Calls", "1"}, {"Home", "1"}, {"home", "1"}}));

  OpenActionForm(loose);
  screens::OrganizeActionsBucket* bucket = actions_bucket();
  EXPECT_EQ(form()->action()->Text(), "pump the tyres");
  // The offered contexts include the stored "home" after "Workplace", next to the fixed ones.
  EXPECT_EQ(bucket->context()->Options(), (QStringList{"Agendas", "Anywhere", "Calls", "Computer",
                                                       "Errands", "Home", "Workplace", "home"}));
  EXPECT_EQ(bucket->time()->Selected(), "");
  EXPECT_EQ(bucket->energy()->Selected(), "");
  // Typed into the context field, which has the focus because the form opened without a context.
  Type("Errands");
  bucket->time()->SetSelected("short");
  bucket->energy()->SetSelected("high");
  Shortcut(Qt::ControlModifier | Qt::Key_S);

  EXPECT_TRUE(bucket->list_view()->isVisible());
  auto item = model().GetOrganizeEngageItem(loose);
  ASSERT_TRUE(item) << item.error().Message();
  EXPECT_EQ(item->Context, "Errands");
  EXPECT_EQ(item->Time, "short");
  EXPECT_EQ(item->Energy, "high");
  EXPECT_EQ(item->Action, "pump the tyres");
  EXPECT_EQ(ActionsInGroup("Errands"), std::vector<std::string>{loose});
  // Once its only action has a context, the "Unassigned" row stays with the count "0".
  EXPECT_EQ(GroupRows()[0], std::make_pair(QString("Unassigned"), QString("0")));
  // The engage tab offers it under its context.
  auto engage = model().GetEngageTree();
  ASSERT_TRUE(engage);
  // The saved context also places the item in the engage tree, under the node with the context's
  // name.
  EXPECT_EQ(engage->at("Errands").ChildIds.value(), std::vector<std::string>{loose});
}

TEST_F(OrganizeTest, SavingWithNothingChosenSendsEmptyTimeAndEnergy) {
  std::string id = OrganizedAction("Read the manual", "Computer");
  OpenActionsBucket();
  OpenActionForm(id);
  // With a context, the focus stays where it was.
  EXPECT_NE(FocusedWidget(), actions_bucket()->context());
  // The action made by OrganizedAction opens with the time "quick". Clearing both selects must
  // store empty strings, not keep the old values.
  EXPECT_EQ(actions_bucket()->time()->SelectedValue(), "quick");
  actions_bucket()->time()->ClearSelected();
  actions_bucket()->energy()->ClearSelected();
  Click("Save");
  auto item = model().GetOrganizeEngageItem(id);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->Time, "");
  EXPECT_EQ(item->Energy, "");
}

TEST_F(OrganizeTest, AnOlderTimeEstimateOpensAsItsWord) {
  std::string id = NextAction("Sort the mail");
  // Stores the older time text "30 minutes". The form shows it as "short", and saving writes
  // "short" back, while the energy "very low" is kept.
  SendOk(NewOrganizeEngageItemCommand(id, "Sort the mail", "", "do it", VersionOf(id), Time::Now(),
                                      "", "Home", "very low", "30 minutes"));
  OpenActionsBucket();
  OpenActionForm(id);
  EXPECT_EQ(actions_bucket()->time()->SelectedValue(), "short");
  EXPECT_EQ(actions_bucket()->energy()->SelectedValue(), "very low");
  Click("Save");
  EXPECT_EQ(model().GetOrganizeEngageItem(id)->Time, "short");
}

TEST_F(OrganizeTest, FoldButtonOpensAndClosesEveryGroup) {
  OrganizedAction("Call the plumber", "Calls");
  OrganizedAction("Tidy the shed", "Home");
  OpenActionsBucket();
  widgets::CustomTree* tree = actions_bucket()->tree();
  ASSERT_FALSE(tree->IsAnyBranchOpen());
  // One button opens every closed group and, pressed again, closes them all.
  QTest::mouseClick(actions_bucket()->fold_button(), Qt::LeftButton);
  EXPECT_TRUE(tree->IsBranchOpen("Calls"));
  EXPECT_TRUE(tree->IsBranchOpen("Home"));
  QTest::mouseClick(actions_bucket()->fold_button(), Qt::LeftButton);
  EXPECT_FALSE(tree->IsAnyBranchOpen());
}

TEST_F(OrganizeTest, MoveToOffersTheOtherBucketsAndMovesTheItemWithTheFormsTexts) {
  struct Case {
    QString option;
    // "none" stands for GetOrganizeItem failing, as after Trash or Finish.
    std::string bucket;  // where the item is then; "none" when in no bucket
  };
  const Case cases[] = {
      {"Trash", "none"},  {"Calendar", "calendar"}, {"Waiting For", "waiting"},
      {"Maybe", "maybe"}, {"Archive", "archive"},   {"Finish", "none"},
  };
  OpenActionsBucket();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option.toStdString());
    // Each case makes a new action. Load refreshes the bucket so that OpenActionForm finds it.
    std::string id = NextAction("Move me", "step");
    actions_bucket()->Load();
    OpenActionForm(id);
    QStringList options;
    for (int i = 0; i < form()->bucket_select()->count(); ++i) {
      options.push_back(form()->bucket_select()->itemText(i));
    }
    EXPECT_EQ(options,
              (QStringList{"Trash", "Calendar", "Waiting For", "Maybe", "Archive", "Finish"}));
    // No option is chosen when the form opens, so choosing any of them is a change that starts the
    // move.
    EXPECT_EQ(form()->bucket_select()->currentIndex(), -1);
    // The edited outcome travels with the move. It is checked in the Maybe case, where the maybe
    // item holds the new text.
    form()->outcome()->setText("Moved with a new outcome");
    MoveTo(c.option);

    EXPECT_TRUE(actions_bucket()->list_view()->isVisible());
    auto where = model().GetOrganizeItem(id);
    EXPECT_EQ(where ? where->Bucket : "none", c.bucket);
    // In every case the item has no next-action data left afterwards.
    EXPECT_FALSE(model().GetOrganizeEngageItem(id).has_value());
    if (c.bucket == "maybe") {
      EXPECT_EQ(model().GetOrganizeMaybeItem(id)->Outcome, "Moved with a new outcome");
    }
  }
}

TEST_F(OrganizeTest, ArrowKeysOnTheMoveToSelectOpenItsListWithoutMovingTheItem) {
  std::string id = NextAction("Stay here");
  OpenActionsBucket();
  OpenActionForm(id);
  widgets::CustomSelect* select = form()->bucket_select();
  select->setFocus(Qt::OtherFocusReason);
  // Down only opens the popup. The item stays in "action" until an option is taken with Return.
  Key(Qt::Key_Down);
  EXPECT_TRUE(select->view()->isVisible());
  EXPECT_EQ(model().GetOrganizeItem(id)->Bucket, "action");
  // This Escape closes the popup only: the form stays open and the item stays where it was.
  Key(Qt::Key_Escape);  // closes the list only
  EXPECT_TRUE(actions_bucket()->detail_view()->isVisible());
  EXPECT_EQ(model().GetOrganizeItem(id)->Bucket, "action");
}

TEST_F(OrganizeTest, FailedSaveAndFailedMoveKeepTheFormAsTyped) {
  std::string id = NextAction("Keep me");
  OpenActionsBucket();
  OpenActionForm(id);
  Type("Home");
  form()->outcome()->setText("Keep me, edited");
  {
    // While `refused` is in scope the core refuses saves. Both the failed save and the failed move
    // leave what was typed in the form.
    RefusedSaves refused(app().core());
    Shortcut(Qt::ControlModifier | Qt::Key_S);
    ASSERT_NE(app().error_dialog(), nullptr);
    EXPECT_TRUE(actions_bucket()->detail_view()->isVisible());
    EXPECT_EQ(form()->outcome()->text(), "Keep me, edited");
    EXPECT_EQ(actions_bucket()->context()->Text(), "Home");
    Key(Qt::Key_Escape);  // the dialog

    MoveTo("Maybe");
    ASSERT_NE(app().error_dialog(), nullptr);
    EXPECT_TRUE(actions_bucket()->detail_view()->isVisible());
    // After the failed move the select still shows "Maybe", so the later MoveTo chooses the option
    // that is already shown.
    EXPECT_EQ(form()->bucket_select()->currentText(), "Maybe");
    EXPECT_EQ(form()->outcome()->text(), "Keep me, edited");
    Key(Qt::Key_Escape);
  }
  // Outside the scope the stored item is unchanged: still in "action", with no context.
  EXPECT_EQ(model().GetOrganizeItem(id)->Bucket, "action");
  EXPECT_EQ(model().GetOrganizeEngageItem(id)->Context, "");
  // Choosing the same option again retries.
  MoveTo("Maybe");
  EXPECT_EQ(model().GetOrganizeItem(id)->Bucket, "maybe");
}

// The project field links the item to the project it names.
TEST_F(OrganizeTest, ProjectFieldCreatesLinksMovesAndUnlinks) {
  const std::string alpha = Project("Alpha");
  const std::string beta = Project("Beta");
  struct Case {
    const char* name;
    std::string start_project;  // the item's project before the save
    QString typed;              // the project field's text at the save
    std::string expect_name;    // the item's project after it ("" for none)
  };
  // A name is trimmed and matched without regard to case. "  bETA " links to Beta rather than
  // making a new project, and only an unknown name such as "Garden" creates one.
  const Case cases[] = {
      {"a new name creates the project", "", "Garden", "Garden"},
      {"an existing name in another case", "", "  bETA ", "Beta"},
      {"from one project to another", alpha, "Beta", "Beta"},
      {"the same project again", alpha, "alpha", "Alpha"},
      {"an emptied field", alpha, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = OrganizedAction("Plan the beds", "Home", c.start_project);
    actions_bucket()->Load();
    if (!actions_bucket()->isVisible()) OpenActionsBucket();
    OpenActionForm(id);
    // Taken before the save, so the case that stays in Alpha can show that Alpha got no new
    // version.
    const int64_t alpha_version = VersionOf(alpha);
    // The field shows the project's name when the action starts in Alpha, and stays empty
    // otherwise.
    EXPECT_EQ(form()->project()->Text(), c.start_project.empty() ? "" : "Alpha");
    EXPECT_TRUE(form()->project()->Options().contains("Alpha"));
    form()->project()->SetText(c.typed);
    Click("Save");

    auto item = model().GetOrganizeEngageItem(id);
    ASSERT_TRUE(item);
    if (c.expect_name.empty()) {
      EXPECT_EQ(item->ProjectId, "");
    } else {
      auto project = model().GetProjectById(item->ProjectId);
      ASSERT_TRUE(project) << item->ProjectId;
      EXPECT_EQ(project->Name, c.expect_name);
      auto items = ItemsOfProject(item->ProjectId);
      EXPECT_NE(std::find(items.begin(), items.end(), id), items.end());
    }
    const bool stays_in_alpha = c.expect_name == "Alpha";
    // Each case uses a new action, so Alpha holds exactly one item only when the item stays in it.
    // Moving to Beta and emptying the field both take the item out of Alpha's ItemIds.
    EXPECT_EQ(ItemsOfProject(alpha).size(), stays_in_alpha ? 1u : 0u);
    if (stays_in_alpha) {
      EXPECT_EQ(VersionOf(alpha), alpha_version);  // nothing sent
      // Out of Alpha again for the next case.
      OrganizeProjectUnlinkItem unlink{NewBaseCommand()};
      unlink.Id = alpha;
      unlink.ItemId = id;
      unlink.OriginalVersion = VersionOf(alpha);
      SendOk(unlink);
    }
  }
  auto projects = model().GetProjects();
  ASSERT_TRUE(projects);
  // Alpha, Beta and the Garden from the first case: the differently cased names made no new
  // projects.
  EXPECT_EQ(projects->size(), 3u);  // Alpha, Beta and the new Garden
}

}  // namespace
}  // namespace tarnwick::testing
