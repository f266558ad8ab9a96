// The capture tab through the real window.
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <fstream>

#include "screens/tree_clicks.h"
#include "screens_support.h"
#include "support/log_capture.h"
#include "widgets/entries.h"
#include "widgets/labels.h"
#include "widgets/views.h"

namespace tarnwick::testing {
namespace {

// Each test starts the window, creates a password and presses Ctrl+1, after which the capture
// tab's outcome entry has the focus.
class CaptureTest : public ScreensTest {
 protected:
  void SetUp() override {
    StartAndCreatePassword();
    Shortcut(Qt::ControlModifier | Qt::Key_1);
  }
  // The items waiting in the clarify tab, oldest first.
  std::vector<views::ClarifyItemDetailData> Inbox() {
    // Drains the clarify queue: each item read is trashed, so the next read yields the following
    // one, and the queue is empty afterwards. It stops when a read fails or returns nothing, or
    // when trashing fails, which would otherwise repeat the same item.
    std::vector<views::ClarifyItemDetailData> items;
    auto next = model().GetNextClarifyItemDetail();
    while (next && next->has_value()) {
      items.push_back(**next);
      ClarifyTrashItem trash{NewBaseCommand()};
      trash.Id = (*next)->Id;
      trash.OriginalVersion = (*next)->Version;
      if (!app().bus().Send(CallContext(), trash)) break;
      next = model().GetNextClarifyItemDetail();
    }
    return items;
  }
};

// A successful save empties both fields, disables Save, drops the outcome from the title and gives
// the focus back to the outcome.
TEST_F(CaptureTest, SavesOutcomeAndDescriptionThenStartsAgain) {
  screens::CaptureTab* tab = capture_tab();
  ASSERT_EQ(FocusedWidget(), tab->outcome());
  Type("Buy milk");
  EXPECT_EQ(WindowTitle(), "Tarnwick: Capture: Buy milk");
  TypeInto(tab->description(), "two litres, organic");
  Shortcut(Qt::ControlModifier | Qt::Key_S);

  auto inbox = Inbox();
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0].Outcome, "Buy milk");
  EXPECT_EQ(inbox[0].Description, "two litres, organic");
  EXPECT_EQ(tab->outcome()->text(), "");
  EXPECT_EQ(tab->description()->Text(), "");
  EXPECT_FALSE(tab->save_button()->isEnabled());
  EXPECT_EQ(WindowTitle(), "Tarnwick: Capture");
  EXPECT_EQ(FocusedWidget(), tab->outcome());
}

// The threshold counts UTF-8 bytes, not characters: "äb" is two characters but three bytes and
// stays disabled, while "äbc" is four bytes and enables Save.
TEST_F(CaptureTest, SaveNeedsFourBytesOfOutcome) {
  struct Case {
    QString outcome;
    bool enabled;
  };
  const Case cases[] = {
      {"abc", false},
      {"abcd", true},
      {QString::fromUtf8("\xc3\xa4"
                         "b"),
       false},  // ä is two bytes: 3 in all
      {QString::fromUtf8("\xc3\xa4"
                         "bc"),
       true},
      {"    ", true},  // blanks count and are kept
  };
  screens::CaptureTab* tab = capture_tab();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome.toStdString());
    // Each case starts from an empty, focused outcome, and Inbox() empties the queue, so no case
    // sees another's saved item.
    tab->outcome()->clear();
    tab->outcome()->setFocus();
    tab->outcome()->insert(c.outcome);  // as typed (the test keyboard knows no umlauts)
    EXPECT_EQ(tab->save_button()->isEnabled(), c.enabled);
    Shortcut(Qt::ControlModifier | Qt::Key_S);
    auto inbox = Inbox();
    if (c.enabled) {
      ASSERT_EQ(inbox.size(), 1u);
      EXPECT_EQ(inbox[0].Outcome, c.outcome.toStdString());
      EXPECT_EQ(inbox[0].Description, "");
    } else {
      EXPECT_TRUE(inbox.empty());
    }
  }
}

TEST_F(CaptureTest, SaveButtonAndShortcutWorkWithoutFocusInAnEntry) {
  screens::CaptureTab* tab = capture_tab();
  Type("Call the bank");
  // With no entry focused, the save shortcut still reaches the tab.
  app().Unfocus();
  Shortcut(Qt::ControlModifier | Qt::Key_S);
  ASSERT_EQ(Inbox().size(), 1u);
  TypeInto(tab->outcome(), "Water plants");
  Click("Save");
  auto inbox = Inbox();
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0].Outcome, "Water plants");
}

TEST_F(CaptureTest, FailedSaveKeepsTheForm) {
  screens::CaptureTab* tab = capture_tab();
  Type("Buy milk");
  TypeInto(tab->description(), "organic");
  {
    // The save is refused only inside this scope; the later Click("Save") succeeds and stores the
    // description the failed save left in place.
    RefusedSaves refused(app().core());
    Shortcut(Qt::ControlModifier | Qt::Key_S);
  }
  ASSERT_NE(app().error_dialog(), nullptr);
  EXPECT_TRUE(app().error_dialog()->isVisible());
  EXPECT_EQ(tab->outcome()->text(), "Buy milk");
  EXPECT_EQ(tab->description()->Text(), "organic");
  EXPECT_TRUE(tab->save_button()->isEnabled());
  EXPECT_TRUE(Inbox().empty());

  Key(Qt::Key_Escape);  // closes the dialog
  Click("Save");
  auto inbox = Inbox();
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0].Description, "organic");
}

// The limits of the core reach the window: a text over its limit is
// refused in the error dialog with the form kept, and a huge paste is
// refused at once.
TEST_F(CaptureTest, TextsOverTheirLimitsAreRefusedWithTheFormKept) {
  screens::CaptureTab* tab = capture_tab();
  // 1001 characters, one over the outcome's limit of 1,000.
  const QString outcome(1001, 'a');
  tab->outcome()->insert(outcome);  // as typed
  TypeInto(tab->description(), "details");
  Shortcut(Qt::ControlModifier | Qt::Key_S);
  ASSERT_NE(app().error_dialog(), nullptr);
  EXPECT_TRUE(app().error_dialog()->isVisible());
  EXPECT_EQ(app().error_dialog()->text(),
            "Text too long: the outcome may hold at most 1,000 characters");
  EXPECT_EQ(tab->outcome()->text(), outcome);
  EXPECT_EQ(tab->description()->Text(), "details");
  EXPECT_TRUE(Inbox().empty());
  Key(Qt::Key_Escape);
  // The main window is activated again so the next focus change and shortcuts reach the tab.
  ActivateWindow();

  // Fifty megabytes pasted into the description.
  tab->description()->setFocus();
  ASSERT_EQ(FocusedWidget(), tab->description());
  // 52,428,800 characters against a limit of 100,000: the paste is refused whole and the
  // description keeps "details". The clipboard is cleared afterwards.
  QApplication::clipboard()->setText(QString(50 * 1024 * 1024, 'd'));
  Shortcut(Qt::ControlModifier | Qt::Key_V);
  QApplication::clipboard()->clear();
  ASSERT_NE(app().error_dialog(), nullptr);
  EXPECT_EQ(app().error_dialog()->text(),
            "The text is too long: this field holds at most 100,000 characters.");
  EXPECT_EQ(tab->description()->Text(), "details");
  Key(Qt::Key_Escape);
  ActivateWindow();

  // Exactly 1,000 characters are accepted.
  tab->outcome()->setText(QString(1000, 'a'));
  Click("Save");
  auto inbox = Inbox();
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0].Outcome, std::string(1000, 'a'));
}

// Load leaves the focus in whichever entry has it, and focuses the outcome only when no entry has
// it; Escape neither clears the form nor hides the tab.
TEST_F(CaptureTest, LoadKeepsTheFocusOfAnEntryAndEscapeDoesNothing) {
  screens::CaptureTab* tab = capture_tab();
  TypeInto(tab->description(), "notes");
  tab->Load();
  EXPECT_EQ(FocusedWidget(), tab->description());
  app().Unfocus();
  ProcessEvents();
  tab->Load();
  EXPECT_EQ(FocusedWidget(), tab->outcome());

  Type("Buy");
  Key(Qt::Key_Escape);
  EXPECT_EQ(tab->outcome()->text(), "Buy");
  EXPECT_TRUE(tab->isVisible());
}

TEST_F(CaptureTest, AttachButtonIsNotPlacedAndOpenItemChangesNothing) {
  screens::CaptureTab* tab = capture_tab();
  EXPECT_EQ(PlainLabel(tab->attach_button()->text()), "Attach");
  EXPECT_FALSE(tab->attach_button()->isVisible());
  EXPECT_EQ(FindButton("Attach"), nullptr);
  EXPECT_EQ(tab->attachments()->Count(), 0);
  // The product is zero when the list is hidden or has no height.
  EXPECT_EQ(tab->attachments()->height() * tab->attachments()->isVisible(), 0);

  Type("Some outcome");
  tab->OpenItem("anything");
  EXPECT_EQ(tab->outcome()->text(), "Some outcome");
}

// The list of attachments (no button adds one as built): each row's delete
// button removes that file; the list takes no room once it is empty.
TEST_F(CaptureTest, TheDeleteButtonOfAnAttachmentRemovesIt) {
  screens::AttachmentList* list = capture_tab()->attachments();
  // Attachments are added directly, since no button in the tab adds one.
  list->Add({.name = "plan.pdf"});
  list->Add({.name = "photo.jpg"});
  ProcessEvents();
  ASSERT_TRUE(list->isVisible());
  ASSERT_EQ(list->list()->RowCount(), 2);

  ClickControl(list->list(), 0, screens::kRemoveAttachmentControl);
  ASSERT_EQ(list->Count(), 1);
  EXPECT_EQ(list->list()->Row(0).title, "photo.jpg");
  // After the first removal "photo.jpg" moves up to row 0, so the same row is clicked again.
  ClickControl(list->list(), 0, screens::kRemoveAttachmentControl);
  EXPECT_EQ(list->Count(), 0);
  EXPECT_FALSE(list->isVisible());
}

// The address space this process holds now, in bytes.
uint64_t AddressSpaceHeld() {
  // The first field of /proc/self/statm is the total program size in pages: 262,144 pages of 4096
  // bytes make 1 GiB.
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// A limit on the address space (ulimit -v) smaller than the room the data
// files are mapped with up front: each map then follows its file, and the
// window starts, saves and opens its items again.
class CaptureUnderALimitTest : public CaptureTest {
 protected:
  // Nothing starts here, so the test can set the limit before the window starts.
  void SetUp() override {}
};

TEST_F(CaptureUnderALimitTest, TheWindowStartsAndSavesWithFourGibibytesOfAddressSpace) {
  // 4 << 30 is 4,294,967,296 bytes.
  constexpr rlim_t kLimit = rlim_t{4} << 30;
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &old), 0);
  // A soft limit above the hard limit could not be set, so the test is skipped instead.
  if (old.rlim_max != RLIM_INFINITY && old.rlim_max < kLimit) {
    GTEST_SKIP() << "the address space is limited below 4 GiB already";
  }
  // At least 1 GiB of room must remain below the limit for the window to start.
  if (AddressSpaceHeld() + (uint64_t{1} << 30) > kLimit) {
    GTEST_SKIP() << "this test process holds too much address space to be limited";
  }
  // Only the soft limit is lowered and the hard limit stays, so the limit can be raised back
  // afterwards.
  const rlimit limit{.rlim_cur = kLimit, .rlim_max = old.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &limit), 0);
  struct Restore {
    rlimit old;
    // Restores the old limit on any way out of the test, a failed ASSERT included.
    ~Restore() { ::setrlimit(RLIMIT_AS, &old); }
  } restore{old};

  LogCapture log;
  StartAndCreatePassword();
  // This log line shows the files were mapped to follow their size rather than with their full
  // room up front.
  EXPECT_TRUE(log.Has("the file is mapped as it grows")) << log.All();
  Shortcut(Qt::ControlModifier | Qt::Key_1);
  Type("Buy milk");
  Shortcut(Qt::ControlModifier | Qt::Key_S);
  // Stopping and starting again checks the saved item survives reopening the files under the same
  // limit.
  Stop();

  Start();
  Unlock("secret");
  auto inbox = Inbox();
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0].Outcome, "Buy milk");
}

}  // namespace
}  // namespace tarnwick::testing
