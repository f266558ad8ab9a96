// The clarify tab through the real window.
#include <QTabBar>
#include <QTabWidget>
#include <functional>

#include "domain/ids.h"
#include "domain/item.h"
#include "domain/repository.h"
#include "screens_support.h"
#include "widgets/entries.h"
#include "widgets/labels.h"

namespace tarnwick::testing {
namespace {

using screens::ClarifyTab;

// The fixed instant the clock is set to, so that review times derived from it, such as Maybe's,
// can be compared exactly.
const Time kClarifyNow = Time::FromDate(2025, 3, 10, 14, 0, 0, 0, Zone::Fixed(3600));

// The organize bucket holding the item; "none" when it is in none.
std::string OrganizeBucketOf(const views::ReadModel& model, const std::string& id) {
  // An item in no organize bucket comes back empty; Trash and Do it now both expect that.
  auto item = model.GetOrganizeItem(id);
  return item ? item->Bucket : std::string("none");
}

class ClarifyTest : public ScreensTest {
 protected:
  // The clock is set before the window starts, so every capture and decision in these tests is
  // stamped with kClarifyNow.
  void SetUp() override {
    SetNow(kClarifyNow);
    StartAndCreatePassword();
  }
  // Selects the tab anew, so it loads.
  void ShowClarify() {
    // Going through the Ctrl+1 tab first makes Ctrl+2 a real change of tab, even when Clarify is
    // already in front.
    Shortcut(Qt::ControlModifier | Qt::Key_1);
    Shortcut(Qt::ControlModifier | Qt::Key_2);
  }
  // All three must hold: the empty view showing, the detail view hidden, and the words on screen.
  bool ShowsAllClear() {
    return clarify_tab()->empty_view()->isVisible() && !clarify_tab()->detail_view()->isVisible() &&
           HasVisibleText("All clear");
  }
  std::string BucketOf(const std::string& id) { return OrganizeBucketOf(model(), id); }
};

// Each decision once: the item leaves the clarify list, lands where the
// decision puts it, and the next item is shown with an empty action.
TEST_F(ClarifyTest, EachDecisionSendsItsCommandAndShowsTheNextItem) {
  // name labels the SCOPED_TRACE, key is pressed with Control, and check inspects the model for
  // the first item once the decision is made.
  struct Case {
    const char* name;
    Qt::Key key;
    std::function<void(const views::ReadModel& m, const std::string& id)> check;
  };
  const Case cases[] = {
      {"Trash", Qt::Key_T,
       [](const views::ReadModel& m, const std::string& id) {
         EXPECT_EQ(OrganizeBucketOf(m, id), "none");
         // The ASSERT checks only that the lookup succeeded; an empty result means the trashed
         // item is gone from search.
         auto found = m.GetSearchItems({id});
         ASSERT_TRUE(found);
         EXPECT_TRUE(found->empty());
       }},
      {"Maybe", Qt::Key_M,
       [](const views::ReadModel& m, const std::string& id) {
         EXPECT_EQ(OrganizeBucketOf(m, id), "maybe");
         auto maybe = m.GetReflectMaybeItem(id);
         ASSERT_TRUE(maybe);
         // No review interval is configured in this fixture, and Maybe puts the review 720 hours
         // after kClarifyNow; the test at the end of the file sets 168 hours instead.
         EXPECT_TRUE(maybe->ReviewAfter.Equal(kClarifyNow.Add(720 * kHour)));
         EXPECT_EQ(maybe->Action, "phone the shop");
       }},
      {"Archive", Qt::Key_R,
       [](const views::ReadModel& m, const std::string& id) {
         EXPECT_EQ(OrganizeBucketOf(m, id), "archive");
       }},
      {"Do it now", Qt::Key_N,
       [](const views::ReadModel& m, const std::string& id) {
         EXPECT_EQ(OrganizeBucketOf(m, id), "none");
         auto done = m.GetReflectWeeklyActionsList(Time());
         ASSERT_TRUE(done);
         // Exactly one done action: the first item, decided by Do it now.
         ASSERT_EQ(done->size(), 1u);
         EXPECT_EQ((*done)[0].Id, id);
       }},
      {"Delegate", Qt::Key_G,
       [](const views::ReadModel& m, const std::string& id) {
         EXPECT_EQ(OrganizeBucketOf(m, id), "waiting");
         auto item = m.GetOrganizeDelegateItem(id);
         ASSERT_TRUE(item);
         EXPECT_EQ(item->Action, "phone the shop");
       }},
      {"Schedule", Qt::Key_L,
       [](const views::ReadModel& m, const std::string& id) {
         EXPECT_EQ(OrganizeBucketOf(m, id), "calendar");
       }},
      {"Defer", Qt::Key_D,
       [](const views::ReadModel& m, const std::string& id) {
         EXPECT_EQ(OrganizeBucketOf(m, id), "action");
         auto item = m.GetOrganizeEngageItem(id);
         ASSERT_TRUE(item);
         EXPECT_EQ(item->Outcome, "First thing");
         EXPECT_EQ(item->Description, "the details");
         EXPECT_EQ(item->Action, "phone the shop");
       }},
  };
  // Each case captures two fresh items. The previous case trashed its second item, so the inbox
  // starts empty each time.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string first = Captured("First thing", "the details");
    std::string second = Captured("Second thing");
    ShowClarify();
    ClarifyTab* tab = clarify_tab();
    ASSERT_EQ(tab->outcome()->text(), "First thing");
    EXPECT_EQ(WindowTitle(), "Tarnwick: Clarify: First thing");
    // With an item shown, the focus starts in the action field, so Type below fills it.
    ASSERT_EQ(FocusedWidget(), tab->action());
    Type("phone the shop");
    Shortcut(QKeyCombination(Qt::ControlModifier, c.key));

    // No clarify detail for the first item means it has left the clarify list.
    EXPECT_FALSE(model().GetClarifyItemDetail(first).has_value());
    c.check(model(), first);
    EXPECT_EQ(tab->outcome()->text(), "Second thing");
    EXPECT_EQ(tab->action()->Text(), "");
    EXPECT_EQ(FocusedWidget(), tab->action());
    EXPECT_EQ(tab->current_item()->Id, second);

    // Clear the inbox for the next case.
    TypeInto(tab->outcome(), "");
    // TypeInto with nothing only moves the focus to the outcome entry. "Second thing" is long
    // enough for Trash, so Ctrl+T trashes it there and the tab shows all clear.
    Shortcut(Qt::ControlModifier | Qt::Key_T);
    EXPECT_TRUE(ShowsAllClear());
  }
}

// "abc" is 3 bytes: below the outcome threshold, Trash, Maybe, Archive and the action entry are
// all disabled. One more byte enables them. The action has the same 3/4-byte boundary for the
// other four buttons.
TEST_F(ClarifyTest, ButtonsFollowTheByteThresholdsAndShortcutsOnlyTapEnabledButtons) {
  std::string id = Captured("abc");
  ShowClarify();
  ClarifyTab* tab = clarify_tab();
  for (auto d : {ClarifyTab::kTrash, ClarifyTab::kMaybe, ClarifyTab::kArchive}) {
    EXPECT_FALSE(tab->button(d)->isEnabled());
  }
  EXPECT_FALSE(tab->action()->isEnabled());
  TypeInto(tab->outcome(), "");  // a shortcut in the entry: the button is disabled
  Shortcut(Qt::ControlModifier | Qt::Key_T);
  // The item is still waiting, so Control+T did nothing while Trash was disabled.
  ASSERT_TRUE(model().GetClarifyItemDetail(id).has_value());

  TypeInto(tab->outcome(), "d");  // 4 bytes
  for (auto d : {ClarifyTab::kTrash, ClarifyTab::kMaybe, ClarifyTab::kArchive}) {
    EXPECT_TRUE(tab->button(d)->isEnabled());
  }
  ASSERT_TRUE(tab->action()->isEnabled());
  TypeInto(tab->action(), "abc");
  for (auto d :
       {ClarifyTab::kDoItNow, ClarifyTab::kDelegate, ClarifyTab::kSchedule, ClarifyTab::kDefer}) {
    EXPECT_FALSE(tab->button(d)->isEnabled());
  }
  // Each of these shortcuts is pressed while its button is disabled, and none sends a decision.
  for (Qt::Key key : {Qt::Key_N, Qt::Key_G, Qt::Key_L, Qt::Key_D}) {
    Shortcut(QKeyCombination(Qt::ControlModifier, key));
  }
  ASSERT_TRUE(model().GetClarifyItemDetail(id).has_value());

  // The focus is still in the action field, so it now holds "abcd", 4 bytes.
  Type("d");
  for (auto d :
       {ClarifyTab::kDoItNow, ClarifyTab::kDelegate, ClarifyTab::kSchedule, ClarifyTab::kDefer}) {
    EXPECT_TRUE(tab->button(d)->isEnabled());
  }
  // A shorter outcome disables the action entry but not the four buttons.
  tab->outcome()->setText("ab");
  EXPECT_FALSE(tab->action()->isEnabled());
  // The action still holds 4 bytes, so Defer stays enabled even though the outcome is back to 2
  // bytes.
  EXPECT_TRUE(tab->button(ClarifyTab::kDefer)->isEnabled());
}

TEST_F(ClarifyTest, ArchiveAndDelegateShortcutsActOnlyInsideTheEntries) {
  std::string id = Captured("Sort the photos");
  ShowClarify();
  Type("pick the album");
  // With no entry focused, Control+R and Control+G reach nothing, and the item stays.
  app().Unfocus();
  Shortcut(Qt::ControlModifier | Qt::Key_R);
  Shortcut(Qt::ControlModifier | Qt::Key_G);
  ASSERT_TRUE(model().GetClarifyItemDetail(id).has_value());
  // Control+T reaches Trash through the window.
  Shortcut(Qt::ControlModifier | Qt::Key_T);
  EXPECT_FALSE(model().GetClarifyItemDetail(id).has_value());
  EXPECT_TRUE(ShowsAllClear());
}

// After a decision the focus is where the next step is: the next item's
// action field, or the tab once all is clear; never the window's next
// control after the hidden button.
TEST_F(ClarifyTest, FocusGoesToTheNextActionOrToTheTab) {
  struct Case {
    const char* name;
    std::function<void()> decide;
  };
  const Case cases[] = {
      {"clicked", [this] { Click("Trash"); }},
      {"shortcut", [this] { Shortcut(Qt::ControlModifier | Qt::Key_T); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Captured("First thing");
    Captured("Second thing");
    ShowClarify();
    ClarifyTab* tab = clarify_tab();
    c.decide();
    ASSERT_EQ(tab->outcome()->text(), "Second thing");
    EXPECT_EQ(FocusedWidget(), tab->action());
    // The second decision is made with the focus in another field. Either way, once all is clear
    // the focus lands on the tab bar.
    tab->outcome()->setFocus();
    c.decide();
    ASSERT_TRUE(ShowsAllClear());
    EXPECT_EQ(FocusedWidget(), app().tabs()->tabBar());
    EXPECT_EQ(app().tabs()->currentIndex(), shell::kClarifyTab);
  }
}

TEST_F(ClarifyTest, ClickingADecisionSendsTheEditedTexts) {
  std::string id = Captured("Paint the fence", "white");
  ShowClarify();
  ClarifyTab* tab = clarify_tab();
  // Both fields differ from what was captured, so the engage item can only match if the decision
  // reads the fields as they are now.
  tab->outcome()->setText("Paint the garden fence");
  tab->description()->SetText("white, two coats");
  TypeInto(tab->action(), "buy paint");
  Click("Defer");
  auto item = model().GetOrganizeEngageItem(id);
  ASSERT_TRUE(item) << item.error().Message();
  EXPECT_EQ(item->Outcome, "Paint the garden fence");
  EXPECT_EQ(item->Description, "white, two coats");
  EXPECT_EQ(item->Action, "buy paint");
}

TEST_F(ClarifyTest, AllClearWithNothingWaitingAndDecisionsThenDoNothing) {
  ShowClarify();
  EXPECT_TRUE(ShowsAllClear());
  EXPECT_EQ(WindowTitle(), "Tarnwick: Clarify");
  std::string id = Captured("Late arrival");
  // The tab loaded while nothing was waiting, so it does not know the late capture, and none of
  // these shortcuts acts on it.
  for (Qt::Key key : {Qt::Key_T, Qt::Key_M, Qt::Key_N, Qt::Key_L, Qt::Key_D}) {
    Shortcut(QKeyCombination(Qt::ControlModifier, key));
  }
  Key(Qt::Key_Escape);
  EXPECT_TRUE(model().GetClarifyItemDetail(id).has_value());
  EXPECT_TRUE(ShowsAllClear());
  // The next visit shows it.
  Shortcut(Qt::ControlModifier | Qt::Key_1);
  ShowClarify();
  EXPECT_EQ(clarify_tab()->outcome()->text(), "Late arrival");
}

TEST_F(ClarifyTest, ItemDecidedElsewhereIsSkippedAtTheNextVisit) {
  std::string first = Captured("First thing");
  std::string second = Captured("Second thing");
  ShowClarify();
  ASSERT_EQ(clarify_tab()->current_item()->Id, first);
  Type("a half-typed action");

  // Trashed elsewhere (from the search view) while the tab shows it.
  ClarifyTrashItem trash{NewBaseCommand()};
  trash.Id = first;
  // The item's current version lets the trash command be accepted, as a trash sent from another
  // view would be.
  trash.OriginalVersion = VersionOf(first);
  SendOk(trash);

  // Deciding the stale item does not bring it back: the next one shows.
  Shortcut(Qt::ControlModifier | Qt::Key_D);
  EXPECT_EQ(app().error_dialog(), nullptr);
  EXPECT_EQ(BucketOf(first), "none");
  EXPECT_EQ(clarify_tab()->current_item()->Id, second);
  EXPECT_EQ(clarify_tab()->outcome()->text(), "Second thing");
  EXPECT_EQ(clarify_tab()->action()->Text(), "");

  // The same when the tab is shown again.
  trash.Id = second;
  trash.OriginalVersion = VersionOf(second);
  SendOk(trash);
  ShowClarify();
  EXPECT_TRUE(ShowsAllClear());
  EXPECT_EQ(app().error_dialog(), nullptr);
}

TEST_F(ClarifyTest, HalfTypedActionSurvivesAChangeOfTabs) {
  Captured("First thing");
  ShowClarify();
  Type("call");
  Shortcut(Qt::ControlModifier | Qt::Key_1);
  ShowClarify();
  // The text typed before the tab change is still there, and the title still names the shown item.
  EXPECT_EQ(clarify_tab()->action()->Text(), "call");
  EXPECT_EQ(WindowTitle(), "Tarnwick: Clarify: First thing");
}

TEST_F(ClarifyTest, FailedDecisionKeepsItemAndTexts) {
  std::string id = Captured("Renew passport");
  ShowClarify();
  Type("book an appointment");
  {
    // Saves are refused only while this object lives. The block ends before the checks, so the
    // later Defer saves normally.
    RefusedSaves refused(app().core());
    Shortcut(Qt::ControlModifier | Qt::Key_D);
  }
  // The refusal opens the error dialog and leaves the item, its outcome and the typed action as
  // they were.
  ASSERT_NE(app().error_dialog(), nullptr);
  EXPECT_TRUE(app().error_dialog()->isVisible());
  EXPECT_EQ(clarify_tab()->current_item()->Id, id);
  EXPECT_EQ(clarify_tab()->outcome()->text(), "Renew passport");
  EXPECT_EQ(clarify_tab()->action()->Text(), "book an appointment");
  Key(Qt::Key_Escape);
  EXPECT_FALSE(app().error_dialog() != nullptr && app().error_dialog()->isVisible());
  Click("Defer");
  EXPECT_EQ(app().error_dialog(), nullptr);
  EXPECT_EQ(BucketOf(id), "action");
}

TEST_F(ClarifyTest, MaybeTakesTheConfiguredReviewInterval) {
  app().app_conf().SetReviewAfterDuration(168 * kHour);
  std::string id = Captured("Learn the cello");
  ShowClarify();
  Shortcut(Qt::ControlModifier | Qt::Key_M);
  auto maybe = model().GetReflectMaybeItem(id);
  ASSERT_TRUE(maybe) << maybe.error().Message();
  // With 168 hours configured, the review falls 168 hours after kClarifyNow instead of 720.
  EXPECT_TRUE(maybe->ReviewAfter.Equal(kClarifyNow.Add(168 * kHour)));
}

TEST_F(ClarifyTest, OpenItemShowsTheItemAndKeepsTheTypedAction) {
  Captured("First thing");
  std::string second = Captured("Second thing", "more");
  ShowClarify();
  Type("draft");
  // Opening another item in the tab replaces the outcome and description but keeps the action
  // typed for the first item.
  app().OpenItemInTab(shell::kClarifyTab, second);
  ClarifyTab* tab = clarify_tab();
  EXPECT_EQ(tab->current_item()->Id, second);
  EXPECT_EQ(tab->outcome()->text(), "Second thing");
  EXPECT_EQ(tab->description()->Text(), "more");
  EXPECT_EQ(tab->action()->Text(), "draft");
  EXPECT_EQ(WindowTitle(), "Tarnwick: Clarify: Second thing");
  EXPECT_EQ(FocusedWidget(), tab->action());

  LogCapture log;
  // An unknown id is only logged; the shown item stays.
  tab->OpenItem("no-such-item");
  EXPECT_TRUE(log.Has("failed to get item: ")) << log.All();
  EXPECT_EQ(tab->current_item()->Id, second);
}

// A text stored before the limits (or received from another device) opens
// whole, not cut; a decision keeps it refused until it is shortened, with
// the form kept.
TEST_F(ClarifyTest, AStoredOutcomeLongerThanTheLimitOpensWholeAndMustBeShortened) {
  const std::string long_outcome(40000, 'o');
  // Saving through the repository skips the entry limits, so a 40000-byte outcome can be stored
  // the way an older or synced text would be.
  ItemRepository items(app().core().event_store_ptr());
  auto item = Item::CaptureNewItem(NewId(), long_outcome, "", kClarifyNow);
  ASSERT_TRUE(items.Save(CallContext(), *item, -1));
  ShowClarify();
  ClarifyTab* tab = clarify_tab();
  ASSERT_TRUE(tab->current_item().has_value());
  EXPECT_EQ(tab->outcome()->text().toStdString(), long_outcome);

  Type("call them");
  Shortcut(Qt::ControlModifier | Qt::Key_D);
  ASSERT_NE(app().error_dialog(), nullptr);
  EXPECT_TRUE(app().error_dialog()->isVisible());
  EXPECT_EQ(app().error_dialog()->text(),
            "Text too long: the outcome may hold at most 1,000 characters");
  // The refused Defer leaves the long outcome uncut and keeps the typed action.
  EXPECT_EQ(tab->outcome()->text().size(), 40000);
  EXPECT_EQ(tab->action()->Text(), "call them");
  Key(Qt::Key_Escape);

  // 1000 characters, exactly the limit, is accepted, and Defer files the item under action.
  tab->outcome()->setText(QString(1000, 'o'));
  Click("Defer");
  EXPECT_EQ(BucketOf(item->Id()), "action");
}

}  // namespace
}  // namespace tarnwick::testing
