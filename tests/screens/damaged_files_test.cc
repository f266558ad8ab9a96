// Damaged data files and a data folder moved under the running window: the
// window repairs what can be repaired on its rebuild page, says what
// happened (an information note when nothing was lost, the error dialog when
// something keeps it from saving), keeps what the user typed, and shows what
// can still be read.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/core.h"
#include "app/disk_faults.h"
#include "screens_support.h"
#include "shell/config.h"
#include "shell/login_widget.h"
#include "shell/rebuild_page.h"
#include "store/data_file.h"
#include "widgets/entries.h"
#include "widgets/i18n.h"
#include "widgets/reader_events.h"
#include "widgets/theme.h"

namespace tarnwick::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
namespace fs = std::filesystem;

class DamagedFilesWindowTest : public ScreensTest {
 protected:
  // Three items captured; the window is stopped again.
  void ThreeItems() {
    StartAndCreatePassword();
    for (const char* outcome : {"Call the plumber", "Sketch the shed", "Book the ferry"}) {
      Captured(outcome);
    }
    Stop();
  }

  std::string Path(const char* name) const { return (fs::path(data_dir()) / name).string(); }

  void Garble(const char* name) {
    std::ofstream(Path(name), std::ios::trunc) << std::string(16384, 'Z');
  }

  void SpoilRecord(const char* name, const char* bucket) {
    app::testing::SpoilFirstRecord(Path(name), bucket);
  }

  // Zeroes a page of events.db in place, as a disk that lost it does, while
  // the window has it open: one that the file opens without and that its
  // page walk finds (tried on a copy first).
  void ZeroAPageOfTheEventStore() { app::testing::ZeroAPageTheCheckFinds(Path("events.db")); }

  // The message box on top once it shows, and its text.
  QMessageBox* MessageShown() {
    EXPECT_TRUE(WaitFor(
        [&] { return app().error_dialog() != nullptr && app().error_dialog()->isVisible(); }));
    return app().error_dialog();
  }
  std::string ErrorShown() {
    QMessageBox* box = MessageShown();
    if (box == nullptr) return "";
    EXPECT_EQ(box->icon(), QMessageBox::Critical) << box->text().toStdString();
    return box->text().toStdString();
  }
  std::string NoteShown() {
    QMessageBox* box = MessageShown();
    if (box == nullptr) return "";
    EXPECT_EQ(box->icon(), QMessageBox::Information) << box->text().toStdString();
    return box->text().toStdString();
  }

  // The password typed and Return pressed on the password screen, without
  // waiting for the search index (a held heal holds it up).
  void UnlockHeld() {
    TypeInto(app().login()->password(), "secret");
    Key(Qt::Key_Return);
  }

  void CloseMessage() {
    Key(Qt::Key_Escape);
    ActivateWindow();
  }

  // Unlocks with the search index's build held until the first focus has
  // landed in the tab, so that what the build meets is found after it, as a
  // repair the bar offers, however the threads happen to run.
  void UnlockThenBuild() {
    HoldSearchBuilds();
    UnlockHeld();
    ASSERT_TRUE(WaitFor([&] { return !app().LoginShown() && !app().UnlockFocusHeld(); }));
    ReleaseSearchBuilds();
  }

  // Damage found while the tabs were in front is offered in the repair bar
  // under the toolbar: its button starts the repair.
  void RepairNow() {
    ASSERT_TRUE(WaitFor([&] { return app().RepairOffered(); }));
    ActivateWindow();
    Click(widgets::Tr("repair.offer.now", "Repair now"));
  }

  // The rebuild page in front, with its work waiting at the heal gate. A
  // screen reader finds the page named by what it does and described by
  // its text and progress, and the keyboard focus on its bar, which says
  // the same.
  void ExpectHealPageHeld() {
    ASSERT_TRUE(WaitFor([&] { return HealWaits(); }));
    ProcessEvents();
    EXPECT_TRUE(app().Repairing());
    EXPECT_EQ(WindowTitle(), "Tarnwick: Repairing your items");
    const QString why =
        "events.db was found damaged. Tarnwick is writing it anew from the copies of your items; "
        "the damaged file is kept beside the new one.";
    EXPECT_TRUE(HasVisibleText(why));
    EXPECT_TRUE(HasVisibleText("Writing events.db anew: 0 %"));
    auto* page = app().window()->findChild<shell::RebuildPage*>();
    ASSERT_NE(page, nullptr);
    ASSERT_NE(FocusedWidget(), nullptr);
    EXPECT_EQ(FocusedWidget(), page->FocusStop());
    for (QWidget* w : {static_cast<QWidget*>(page), FocusedWidget()}) {
      EXPECT_EQ(w->accessibleName(), "Repairing your items");
      EXPECT_EQ(w->accessibleDescription(), why + "\nWriting events.db anew: 0 %");
    }
    // The description follows the progress.
    page->ShowProgress(40, 100);
    EXPECT_EQ(page->FocusStop()->accessibleDescription(), why + "\nWriting events.db anew: 40 %");
    page->ShowProgress(0, 0);
  }

  // Back on the tabs once the repair has ended and the tabs read again.
  void WaitForTheTabs() {
    ASSERT_TRUE(WaitFor([&] { return !app().Repairing() && !app().LoginShown(); }, 10000));
    ASSERT_TRUE(WaitFor([&] { return !app().ReadingAhead(); }));
    EXPECT_FALSE(WindowTitle().startsWith("Tarnwick: Repairing")) << WindowTitle().toStdString();
  }

  std::string NextInInbox() {
    auto next = model().GetNextClarifyItemDetail();
    EXPECT_TRUE(next) << next.error().Message();
    return next && next->has_value() ? (*next)->Outcome : "";
  }

  // The outcomes the search finds for `query`.
  std::vector<std::string> Found(const std::string& query) {
    std::vector<std::string> out;
    auto found = model().FindSearchItems(query);
    EXPECT_TRUE(found) << found.error().Message();
    for (const auto& row : found.value_or(std::vector<views::SearchItemListData>{})) {
      out.push_back(row.Outcome);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Types an outcome on the capture tab and saves it.
  void CaptureInTheWindow(const QString& outcome) {
    Shortcut(Ctrl(Qt::Key_1));
    Type(outcome);
    Shortcut(Ctrl(Qt::Key_S));
  }

  void SaveScreenshotsInBothThemes(const std::string& name) {
    for (const char* theme : {"dark", "light"}) {
      widgets::ApplyTheme(theme, 1.0);
      SaveScreenshot(name + "-" + theme);
    }
  }
};

// events.db does not open and holds nothing to heal from: the window tries
// on its rebuild page, then opens on the views all the same, says in the
// error dialog that the file could not be repaired and that a backup is to
// be put back, and refuses every save with that, keeping the form.
TEST_F(DamagedFilesWindowTest, AnEventStoreThatCannotBeRepairedIsNamedAndRefusesEverySave) {
  ThreeItems();
  Garble("events.db");
  Start();
  // (Nothing is read from the store: the search index is never ready.)
  UnlockHeld();
  WaitForTheTabs();
  const std::string shown = ErrorShown();
  const std::string not_repaired =
      "The file " + Path("events.db") + " is damaged and could not be repaired: ";
  EXPECT_THAT(shown, StartsWith(not_repaired));
  EXPECT_THAT(shown, HasSubstr("put events.db back from a backup and start Tarnwick again."));
  SaveScreenshot("damaged-event-store-at-unlock");
  CloseMessage();
  EXPECT_EQ(NextInInbox(), "Call the plumber");

  CaptureInTheWindow("Buy milk");
  const std::string refused = ErrorShown();
  EXPECT_THAT(refused, StartsWith(not_repaired));
  EXPECT_THAT(
      refused,
      HasSubstr("Close Tarnwick, put events.db back from a backup and start Tarnwick again."));
  EXPECT_EQ(capture_tab()->outcome()->text(), "Buy milk");
  CloseMessage();
}

// A page of events.db that no read meets is found by the window's own scrub:
// the repair bar offers the repair, leaving the focus where it was; its
// button brings the heal page while the file is written anew from the copies
// of the events, then the tabs come back with every item, a note says that
// nothing was lost, and saves go through.
TEST_F(DamagedFilesWindowTest, APageTheScrubFindsIsHealedOnTheHealPage) {
  HoldScrubs();
  HoldHeals();
  StartAndCreatePassword();
  for (const char* outcome : {"Call the plumber", "Sketch the shed", "Book the ferry"}) {
    Captured(outcome);
  }
  ZeroAPageOfTheEventStore();
  EXPECT_FALSE(app().core().HealWaiting());
  ReleaseScrubs();
  ASSERT_TRUE(WaitFor([&] { return app().RepairOffered(); }));
  EXPECT_FALSE(app().Repairing());
  EXPECT_EQ(FocusedWidget(), capture_tab()->outcome());
  SaveScreenshotsInBothThemes("damaged-event-store-repair-offered");
  RepairNow();
  ExpectHealPageHeld();
  SaveScreenshotsInBothThemes("damaged-event-store-healing");
  ReleaseHeals();
  WaitForTheTabs();
  EXPECT_THAT(NoteShown(),
              StartsWith("The file " + Path("events.db") +
                         " was damaged and has been repaired from the copies of its events: "
                         "nothing was lost. The damaged file is kept as " +
                         Path("events.db") + ".damaged-"));
  SaveScreenshotsInBothThemes("damaged-event-store-healed-note");
  CloseMessage();
  EXPECT_TRUE(WindowTitle().startsWith("Tarnwick: Capture")) << WindowTitle().toStdString();
  ASSERT_TRUE(WaitFor([&] { return app().SearchReady(); }));
  EXPECT_EQ(Found("plumber OR shed OR ferry"),
            (std::vector<std::string>{"Book the ferry", "Call the plumber", "Sketch the shed"}));

  CaptureInTheWindow("Buy milk");
  EXPECT_EQ(capture_tab()->outcome()->text(), "");
  EXPECT_EQ(app().error_dialog(), nullptr);
  EXPECT_EQ(Found("milk"), (std::vector<std::string>{"Buy milk"}));
}

// A save while the repair bar offers the heal of events.db is refused, as
// every save is until the heal ("is being repaired ... try again"), and
// starts the heal: the form keeps what was typed, and saves it once the
// tabs are back.
TEST_F(DamagedFilesWindowTest, ASaveRefusedWhileTheHealIsOfferedStartsIt) {
  HoldScrubs();
  HoldHeals();
  StartAndCreatePassword();
  for (const char* outcome : {"Call the plumber", "Sketch the shed", "Book the ferry"}) {
    Captured(outcome);
  }
  ZeroAPageOfTheEventStore();
  ReleaseScrubs();
  ASSERT_TRUE(WaitFor([&] { return app().RepairOffered(); }));
  CaptureInTheWindow("Buy milk");
  EXPECT_THAT(ErrorShown(), StartsWith("The file " + Path("events.db") +
                                       " is being repaired from the copies of its events: "
                                       "nothing was saved; try again in a moment."));
  ASSERT_TRUE(WaitFor([&] { return HealWaits(); }));
  EXPECT_TRUE(app().Repairing());
  EXPECT_FALSE(app().RepairOffered());
  ReleaseHeals();
  WaitForTheTabs();
  EXPECT_THAT(NoteShown(), HasSubstr("nothing was lost"));
  while (QWidget* dialog = app().dialog_stack().Pop()) dialog->close();
  ActivateWindow();
  EXPECT_EQ(capture_tab()->outcome()->text(), "Buy milk");
  Shortcut(Ctrl(Qt::Key_1));
  Shortcut(Ctrl(Qt::Key_S));
  EXPECT_EQ(capture_tab()->outcome()->text(), "");
  EXPECT_EQ(Found("milk"), (std::vector<std::string>{"Buy milk"}));
}

// A heal that Quit or a Lock stopped is remembered and runs at the next
// unlock, on the heal page, before the tabs open.
TEST_F(DamagedFilesWindowTest, AHealStoppedByQuitOrALockRunsAtTheNextUnlock) {
  HoldScrubs();
  HoldHeals();
  StartAndCreatePassword();
  for (const char* outcome : {"Call the plumber", "Sketch the shed", "Book the ferry"}) {
    Captured(outcome);
  }
  ZeroAPageOfTheEventStore();
  ReleaseScrubs();
  RepairNow();
  ExpectHealPageHeld();

  // Quit: the heal stops, and the next run finds it waiting in scrub.state.
  Stop();
  Start();
  UnlockHeld();
  ExpectHealPageHeld();

  // A Lock: the password screen comes back, and the next unlock heals.
  app().LockApp();
  EXPECT_TRUE(app().LoginShown());
  ASSERT_TRUE(WaitFor([&] { return !HealWaits() && !app().Repairing(); }));
  EXPECT_TRUE(app().LoginShown());
  EXPECT_FALSE(app().core().IsUnlocked());
  EXPECT_TRUE(app().core().HealWaiting());
  ReleaseHeals();
  Unlock("secret");
  WaitForTheTabs();
  EXPECT_THAT(NoteShown(), HasSubstr("has been repaired from the copies of its events: nothing "
                                     "was lost."));
  CloseMessage();
  EXPECT_FALSE(app().core().HealWaiting());
  EXPECT_EQ(NextInInbox(), "Call the plumber");
  CaptureInTheWindow("Buy milk");
  EXPECT_EQ(capture_tab()->outcome()->text(), "");
}

// One copy of an event that fails authentication is read from the other and
// healed without a word.
TEST_F(DamagedFilesWindowTest, ASpoiledCopyOfAnEventHealsWithoutAWord) {
  ThreeItems();
  for (const char* bucket : {"Events", "Log"}) {
    SCOPED_TRACE(bucket);
    if (started()) Stop();
    SpoilRecord("events.db", bucket);
    Start();
    Unlock("secret");
    ASSERT_TRUE(WaitFor([&] { return app().SearchReady() && app().IdleApart(); }));
    ProcessEvents();
    EXPECT_EQ(app().error_dialog(), nullptr);
    EXPECT_FALSE(app().core().health().Refusal());
    EXPECT_EQ(NextInInbox(), "Call the plumber");
  }
}

// Both copies of an event spoiled wherever they stand: the index build at
// the unlock meets it, the heal keeps everything else, and a message names
// the item that cannot be read, in words that count it. "Close" leaves
// saves refused with that text, which a banner says for as long as it
// holds; every refused save's message, and the banner's button, offer the
// way out again: "Go on without this item", asked again, writes events.db
// without it, the banner goes, and saves go through.
TEST_F(DamagedFilesWindowTest, UnreadableItemsAreNamedAndTheUserMayGoOnWithoutThem) {
  StartAndCreatePassword();
  Captured("Call the plumber");
  Captured("Sketch the shed");
  // Its capture (event 3) still reads and names it; its clarification
  // (event 4) does not.
  NextAction("Book the ferry");
  Stop();
  app::testing::SpoilBothCopies(Path("events.db"), 4);
  const std::string refused =
      "One item in " + Path("events.db") +
      " cannot be read: \"Book the ferry\". Nothing is saved until you either restore events.db "
      "from a backup (close Tarnwick, put the file back, start Tarnwick again) or go on without "
      "this item.";
  const QString banner = "Nothing is saved: 1 item cannot be read.";
  // The warning about the item, with its two ways.
  auto expect_warning = [&](const std::string& where) {
    SCOPED_TRACE(where);
    QMessageBox* box = MessageShown();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->text().toStdString(), refused);
    EXPECT_NE(FindButton("Go on without this item"), nullptr);
    // Return, or a key pressed by mistake, keeps everything: Close is where
    // the focus is.
    EXPECT_EQ(QApplication::focusWidget(), FindButton("Close"));
  };

  // The index build meets it once the focus is in the tab: the repair bar
  // offers the heal.
  Start();
  UnlockThenBuild();
  RepairNow();
  expect_warning("at the unlock");
  SaveScreenshotsInBothThemes("damaged-event-store-unreadable-items");
  EXPECT_EQ(QApplication::focusWidget(), FindButton("Close"));
  Click("Close");
  ActivateWindow();
  EXPECT_TRUE(HasVisibleText(banner));
  CaptureInTheWindow("Buy milk");
  expect_warning("a refused save");
  SaveScreenshotsInBothThemes("damaged-event-store-refused-save");
  Click("Close");
  ActivateWindow();
  EXPECT_EQ(capture_tab()->outcome()->text(), "Buy milk");
  EXPECT_TRUE(HasVisibleText(banner));
  SaveScreenshotsInBothThemes("damaged-event-store-unreadable-banner");
  Click("What can I do?");
  expect_warning("the banner's button");
  Click("Close");
  ActivateWindow();
  Stop();

  // The next start says it again; this time the user goes on without it,
  // from a refused save.
  Start();
  Unlock("secret");
  expect_warning("the next unlock");
  Click("Close");
  ActivateWindow();
  CaptureInTheWindow("Buy milk");
  expect_warning("a refused save");
  Click("Go on without this item");
  QMessageBox* question = MessageShown();
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->text(),
            "Go on without this item? It cannot be brought back by Tarnwick afterwards. The "
            "damaged file is kept beside the new one.");
  // Return, Space and Escape all answer No.
  EXPECT_EQ(PlainLabel(question->defaultButton()->text()), "No");
  EXPECT_EQ(question->focusWidget(), question->defaultButton());
  EXPECT_EQ(PlainLabel(question->escapeButton()->text()), "No");
  SaveScreenshotsInBothThemes("damaged-event-store-go-on-without");
  // The page says what it does in words for one item.
  HoldHeals();
  Click("Yes");
  ASSERT_TRUE(WaitFor([&] { return HealWaits(); }));
  ProcessEvents();
  EXPECT_EQ(WindowTitle(), "Tarnwick: Going on without the unreadable item");
  EXPECT_TRUE(
      HasVisibleText("Tarnwick is writing events.db anew without the item that cannot be "
                     "read. The damaged file is kept beside the new one."));
  SaveScreenshotsInBothThemes("damaged-event-store-going-on-without");
  ReleaseHeals();
  WaitForTheTabs();
  EXPECT_THAT(NoteShown(), StartsWith("Tarnwick goes on without the item that could not be read, "
                                      "and saves again. The damaged file is kept as "));
  CloseMessage();
  // Back on the form, the title names what the field holds.
  EXPECT_EQ(WindowTitle(), "Tarnwick: Capture: Buy milk");
  EXPECT_FALSE(app().core().health().Refusal());
  EXPECT_FALSE(HasVisibleText(banner));
  ASSERT_TRUE(WaitFor([&] { return app().SearchReady(); }));
  EXPECT_EQ(Found("plumber OR shed OR ferry"),
            (std::vector<std::string>{"Call the plumber", "Sketch the shed"}));
  // What the refused save kept is saved now.
  EXPECT_EQ(capture_tab()->outcome()->text(), "Buy milk");
  Shortcut(Ctrl(Qt::Key_1));
  Shortcut(Ctrl(Qt::Key_S));
  EXPECT_EQ(capture_tab()->outcome()->text(), "");
  EXPECT_EQ(Found("milk"), (std::vector<std::string>{"Buy milk"}));
}

// Every text about damaged files in German and Dutch, as in every other
// place of the window (German's labels are the longest): the repair bar, the
// heal page, the message about an item that cannot be read with its buttons
// and its banner, a refused save's message, the question, the note that
// Tarnwick goes on without the item, and the note about a file set aside;
// each in the language's words for one item.
struct DamageWords {
  std::string language;
  std::string heal_title;
  std::string heal_progress;
  std::string unreadable;  // after the item count and the path
  std::string unreadable_one;
  std::string banner;
  std::string show;
  std::string go_on;
  std::string close;
  std::string question;
  std::string yes;
  std::string no;
  std::string went_on;    // up to the file kept
  std::string set_aside;  // up to the file kept
  std::string going_on_title;
  std::string going_on_why;
  // The repair bar: what it says for events.db and for the other files, and
  // its button.
  std::string offer_events;
  std::string offer_files;
  std::string repair_now;
};

class DamagedFilesLanguageTest : public DamagedFilesWindowTest,
                                 public ::testing::WithParamInterface<DamageWords> {};

TEST_P(DamagedFilesLanguageTest, EveryDamageTextReadsInTheLanguage) {
  const DamageWords& w = GetParam();
  set_language(w.language);
  StartAndCreatePassword();
  NextAction("Book the ferry");
  Stop();
  app::testing::SpoilBothCopies(Path("events.db"), 2);
  HoldHeals();
  Start();
  UnlockThenBuild();
  // The index build finds the item that cannot be read once the focus is in
  // the tab: the repair bar offers the heal.
  ASSERT_TRUE(WaitFor([&] { return app().RepairOffered(); }));
  EXPECT_TRUE(HasVisibleText(QString::fromStdString(w.offer_events)));
  SaveScreenshot("damaged-event-store-repair-offered-" + w.language);
  Click(QString::fromStdString(w.repair_now));
  ASSERT_TRUE(WaitFor([&] { return HealWaits(); }));
  ProcessEvents();
  EXPECT_EQ(WindowTitle().toStdString(), w.heal_title);
  EXPECT_TRUE(HasVisibleText(QString::fromStdString(w.heal_progress)));
  SaveScreenshot("damaged-event-store-healing-" + w.language);
  ReleaseHeals();
  WaitForTheTabs();
  const std::string unreadable = w.unreadable_one + " " + Path("events.db") + w.unreadable;
  QMessageBox* box = MessageShown();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text().toStdString(), unreadable);
  EXPECT_NE(FindButton(QString::fromStdString(w.go_on)), nullptr);
  EXPECT_NE(FindButton(QString::fromStdString(w.close)), nullptr);
  SaveScreenshot("damaged-event-store-unreadable-items-" + w.language);
  Click(QString::fromStdString(w.close));
  ActivateWindow();
  EXPECT_TRUE(HasVisibleText(QString::fromStdString(w.banner)));
  EXPECT_NE(FindButton(QString::fromStdString(w.show)), nullptr);
  CaptureInTheWindow("Buy milk");
  box = MessageShown();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text().toStdString(), unreadable);
  SaveScreenshot("damaged-event-store-refused-save-" + w.language);
  Click(QString::fromStdString(w.go_on));
  box = MessageShown();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text().toStdString(), w.question);
  EXPECT_NE(FindButton(QString::fromStdString(w.no)), nullptr);
  SaveScreenshot("damaged-event-store-go-on-without-" + w.language);
  HoldHeals();
  Click(QString::fromStdString(w.yes));
  ASSERT_TRUE(WaitFor([&] { return HealWaits(); }));
  ProcessEvents();
  EXPECT_EQ(WindowTitle().toStdString(), w.going_on_title);
  EXPECT_TRUE(HasVisibleText(QString::fromStdString(w.going_on_why)));
  SaveScreenshot("damaged-event-store-going-on-without-" + w.language);
  ReleaseHeals();
  WaitForTheTabs();
  EXPECT_THAT(NoteShown(), StartsWith(w.went_on + " " + Path("events.db") + ".damaged-"));
  SaveScreenshot("damaged-event-store-went-on-without-" + w.language);
  CloseMessage();
  EXPECT_EQ(WindowTitle(), "Tarnwick: " + widgets::Tr("capture.title", "Capture") + ": Buy milk");
  Shortcut(Ctrl(Qt::Key_1));
  Shortcut(Ctrl(Qt::Key_S));
  Stop();

  // A record of models.db that does not open is set aside, the views rebuilt.
  SpoilRecord("models.db", "ClarifyItemDetail");
  HoldScrubs();
  Start();
  Unlock("secret");
  Shortcut(Ctrl(Qt::Key_2));
  ASSERT_TRUE(WaitFor([&] { return app().RepairOffered(); }));
  EXPECT_TRUE(HasVisibleText(QString::fromStdString(w.offer_files)));
  ActivateWindow();
  Click(QString::fromStdString(w.repair_now));
  EXPECT_THAT(NoteShown(), StartsWith(w.set_aside + " " + Path("models.db") + ".damaged-"));
  SaveScreenshot("damaged-views-rebuilt-note-" + w.language);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, DamagedFilesLanguageTest,
    ::testing::Values(
        DamageWords{
            .language = "de",
            .heal_title = "Tarnwick: Ihre Einträge werden repariert",
            .heal_progress = "events.db wird neu geschrieben: 0 %",
            .unreadable =
                " lässt sich nicht lesen: \"Book the ferry\". Es wird nichts gespeichert, bis Sie "
                "entweder events.db aus einer Sicherung wiederherstellen (Tarnwick schließen, die "
                "Datei zurücklegen, Tarnwick neu starten) oder ohne diesen Eintrag weitermachen.",
            .unreadable_one = "Ein Eintrag in",
            .banner = "Es wird nichts gespeichert: 1 Eintrag lässt sich nicht lesen.",
            .show = "Was kann ich tun?",
            .go_on = "Ohne diesen Eintrag weitermachen",
            .close = "Schließen",
            .question = "Ohne diesen Eintrag weitermachen? Tarnwick kann ihn danach nicht "
                        "zurückholen. Die beschädigte Datei bleibt neben der neuen erhalten.",
            .yes = "Ja",
            .no = "Nein",
            .went_on = "Tarnwick macht ohne den Eintrag weiter, der sich nicht lesen ließ, und "
                       "speichert wieder. Die beschädigte Datei bleibt als",
            .set_aside = "Die Datei models.db (die Listen, die Tarnwick anzeigt) war beschädigt: "
                         "Die Listen werden aus Ihren Einträgen neu aufgebaut. Von Ihren "
                         "Einträgen ging nichts verloren. Die beschädigte Datei bleibt als",
            .going_on_title = "Tarnwick: Weiter ohne den unlesbaren Eintrag",
            .going_on_why = "Tarnwick schreibt events.db ohne den Eintrag neu, der sich nicht "
                            "lesen lässt. Die beschädigte Datei bleibt neben der neuen erhalten.",
            .offer_events = "Die Datei events.db (Ihre Einträge) ist beschädigt: Es wird nichts "
                            "gespeichert, bis sie aus den Kopien Ihrer Einträge repariert ist.",
            .offer_files = "Eine Datei mit den Listen, dem Protokoll oder den Einstellungen von "
                           "Tarnwick ist beschädigt: Beim Reparieren wird sie neu angelegt, und "
                           "von Ihren Einträgen geht nichts verloren.",
            .repair_now = "Jetzt reparieren"},
        DamageWords{
            .language = "nl",
            .heal_title = "Tarnwick: Uw items worden hersteld",
            .heal_progress = "events.db wordt opnieuw geschreven: 0%",
            .unreadable =
                " is niet te lezen: \"Book the ferry\". Er wordt niets opgeslagen totdat u "
                "events.db uit een back-up terugzet (Tarnwick sluiten, het bestand terugzetten, "
                "Tarnwick opnieuw starten) of verdergaat zonder dit item.",
            .unreadable_one = "Eén item in",
            .banner = "Er wordt niets opgeslagen: 1 item is niet te lezen.",
            .show = "Wat kan ik doen?",
            .go_on = "Verder zonder dit item",
            .close = "Sluiten",
            .question = "Verder zonder dit item? Tarnwick kan het daarna niet meer terughalen. "
                        "Het beschadigde bestand blijft naast het nieuwe bewaard.",
            .yes = "Ja",
            .no = "Nee",
            .went_on = "Tarnwick gaat verder zonder het item dat niet te lezen was, en slaat weer "
                       "op. Het beschadigde bestand is bewaard als",
            .set_aside = "Het bestand models.db (de lijsten die Tarnwick toont) was beschadigd: "
                         "de lijsten worden opnieuw opgebouwd uit uw items. Van uw items is niets "
                         "verloren gegaan. Het beschadigde bestand is bewaard als",
            .going_on_title = "Tarnwick: Verder zonder het onleesbare item",
            .going_on_why = "Tarnwick schrijft events.db opnieuw zonder het item dat niet te "
                            "lezen is. Het beschadigde bestand blijft naast het nieuwe bewaard.",
            .offer_events = "Het bestand events.db (uw items) is beschadigd: er wordt niets "
                            "opgeslagen totdat het uit de kopieën van uw items is hersteld.",
            .offer_files = "Een bestand met de lijsten, het logboek of de instellingen van "
                           "Tarnwick is beschadigd: bij het herstellen wordt het opnieuw "
                           "aangemaakt, en van uw items gaat niets verloren.",
            .repair_now = "Nu herstellen"}),
    [](const ::testing::TestParamInfo<DamageWords>& info) { return info.param.language; });

// "No" to the second question changes nothing: saves stay refused.
TEST_F(DamagedFilesWindowTest, NoToGoingOnWithoutUnreadableItemsChangesNothing) {
  StartAndCreatePassword();
  NextAction("Book the ferry");
  Stop();
  app::testing::SpoilBothCopies(Path("events.db"), 2);
  Start();
  UnlockThenBuild();
  RepairNow();
  ASSERT_NE(MessageShown(), nullptr);
  Click("Go on without this item");
  ASSERT_NE(MessageShown(), nullptr);
  Click("No");
  ActivateWindow();
  ProcessEvents();
  EXPECT_FALSE(app().Repairing());
  EXPECT_TRUE(app().core().health().Refusal());
  EXPECT_THAT(app().core().health().Refusal()->Message(), HasSubstr("\"Book the ferry\""));
}

// A record of models.db that fails authentication when a screen reads it:
// the repair bar offers the repair; its button sets the file aside, rebuilds
// the views on the rebuild page and then says in an information note what
// was set aside.
TEST_F(DamagedFilesWindowTest, AViewRecordThatFailsWhenReadIsSetAsideAndRebuiltOnRequest) {
  ThreeItems();
  SpoilRecord("models.db", "ClarifyItemDetail");
  // The scrub would find it too: the read is first here.
  HoldScrubs();
  HoldViewsRebuilds(1);
  Start();
  Unlock("secret");
  Shortcut(Ctrl(Qt::Key_2));
  RepairNow();
  ASSERT_TRUE(WaitFor([&] { return ViewsRebuildWaits(); }));
  ProcessEvents();
  EXPECT_EQ(WindowTitle(), "Tarnwick: Rebuilding the views");
  EXPECT_TRUE(HasVisibleText("Rebuilding the views: 1 of 3"));
  SaveScreenshotsInBothThemes("damaged-views-rebuilding");
  ReleaseViewsRebuilds();
  const std::string models = Path("models.db");
  const std::string shown = NoteShown();
  EXPECT_THAT(shown,
              StartsWith("The file models.db (the lists Tarnwick shows) was damaged: the lists are "
                         "rebuilt from your items. Nothing of your items was lost. The "
                         "damaged file is kept as " +
                         models + ".damaged-"));
  // One note, its path named once.
  EXPECT_EQ(shown.find(models), shown.rfind(models));
  SaveScreenshotsInBothThemes("damaged-views-rebuilt-note");
  EXPECT_TRUE(WindowTitle().startsWith("Tarnwick: Clarify")) << WindowTitle().toStdString();
  CloseMessage();
  EXPECT_EQ(NextInInbox(), "Call the plumber");
  // Once: the next start finds a sound file.
  ReleaseScrubs();
  Stop();
  Start();
  Unlock("secret");
  ProcessEvents();
  EXPECT_EQ(app().error_dialog(), nullptr);
}

// The scrub goes on after the unlock, a slice at a time: a Lock stops it
// where it stands and the next unlock goes on with the same pass; a damaged
// record of models.db that only it meets is offered in the repair bar, set
// aside and the views rebuilt, as for a read.
TEST_F(DamagedFilesWindowTest, TheScrubFindsWhatNoReadMetAndStopsAtALock) {
  ThreeItems();
  NextScrubDay();
  HoldScrubs();
  Start();
  Unlock("secret");
  ASSERT_TRUE(WaitFor([&] { return ScrubWaits(); }));
  app().LockApp();
  ReleaseScrubs();
  ASSERT_TRUE(WaitFor([&] { return app().IdleApart(); }));
  const app::ScrubProgress stopped = app().core().health().Progress();
  EXPECT_FALSE(stopped.done);
  Unlock("secret");
  ASSERT_TRUE(WaitFor([&] { return app().core().health().Progress().done; }));
  EXPECT_EQ(app().core().health().Progress().started.UnixNanos(), stopped.started.UnixNanos());
  Stop();

  // A record that only a search reads: the scrub is what finds it.
  SpoilRecord("models.db", "SearchItemList");
  NextScrubDay();
  Start();
  Unlock("secret");
  RepairNow();
  EXPECT_THAT(NoteShown(),
              StartsWith("The file models.db (the lists Tarnwick shows) was damaged: the "
                         "lists are rebuilt from your items."));
  CloseMessage();
  EXPECT_EQ(NextInInbox(), "Call the plumber");
}

// A window left open scrubs again once the next pass is due (a day after
// the last began), and after a repair: it does not wait for the next unlock.
TEST_F(DamagedFilesWindowTest, AWindowLeftOpenScrubsAgainTheNextDay) {
  ThreeItems();
  NextScrubDay();
  Start();
  app().SetScrubRecheck(Duration(100 * kMillisecond));
  // The pass this unlock begins, not the one the last session finished
  // (which reads as done until the new one starts).
  const int64_t unlocked = ScrubNow().UnixNanos();
  Unlock("secret");
  ASSERT_TRUE(WaitFor(
      [&] {
        const app::ScrubProgress now = app().core().health().Progress();
        return now.done && now.started.UnixNanos() >= unlocked;
      },
      10000));
  const app::ScrubProgress first = app().core().health().Progress();
  // Looked at again meanwhile: not due yet.
  EXPECT_FALSE(WaitFor(
      [&] {
        return app().core().health().Progress().started.UnixNanos() != first.started.UnixNanos();
      },
      400));
  // A day later, with the window open all along.
  NextScrubDay();
  ASSERT_TRUE(WaitFor(
      [&] {
        const app::ScrubProgress now = app().core().health().Progress();
        return now.done && now.started.UnixNanos() != first.started.UnixNanos();
      },
      10000));
}

// models.db does not open: it is set aside and the views are rebuilt from
// the events while the password screen shows the progress; the window then
// says in a note what was set aside.
TEST_F(DamagedFilesWindowTest, DamagedViewsAreSetAsideRebuiltAndNamed) {
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    shell::Preferences().Set(shell::kThemeName, QString::fromLatin1(theme));
    if (!started()) {
      ThreeItems();
    } else {
      Stop();
    }
    for (const auto& entry : fs::directory_iterator(data_dir())) {
      if (entry.path().filename().string().starts_with("models.db.damaged-")) {
        fs::remove(entry.path());
      }
    }
    Garble("models.db");
    Start();
    Unlock("secret");
    const std::string shown = NoteShown();
    EXPECT_THAT(
        shown,
        StartsWith("The file models.db (the lists Tarnwick shows) was damaged: the lists are "
                   "rebuilt from your items. Nothing of your items was lost. The "
                   "damaged file is kept as " +
                   Path("models.db") + ".damaged-"));
    SaveScreenshot(std::string("damaged-views-set-aside-") + theme);
    CloseMessage();
    EXPECT_EQ(NextInInbox(), "Call the plumber");
  }
}

// The data folder moved away while the window runs: a save is refused with
// the folder named and the form kept; with the folder back it goes through.
TEST_F(DamagedFilesWindowTest, AFolderMovedAwayRefusesTheSaveAndKeepsTheForm) {
  StartAndCreatePassword();
  const std::string away = data_dir() + ".away";
  Shortcut(Ctrl(Qt::Key_1));
  Type("Buy milk");
  fs::rename(data_dir(), away);
  Shortcut(Ctrl(Qt::Key_S));
  const std::string shown = ErrorShown();
  EXPECT_THAT(shown, StartsWith("The data folder " + data_dir() +
                                " was moved, deleted or replaced while Tarnwick ran ("));
  SaveScreenshot("data-folder-moved-away");
  EXPECT_EQ(capture_tab()->outcome()->text(), "Buy milk");
  EXPECT_EQ(NextInInbox(), "");
  CloseMessage();

  fs::rename(away, data_dir());
  Shortcut(Ctrl(Qt::Key_S));
  EXPECT_EQ(capture_tab()->outcome()->text(), "");
  EXPECT_EQ(NextInInbox(), "Buy milk");
}

// The meta page of the newest commit of events.db does not read: the window
// opens at the commit before it, finds what the newest one wrote in the
// file while it unlocks, and puts it back: every item shows, a note says once
// that nothing was lost, and saves go on.
TEST_F(DamagedFilesWindowTest, ANewestCommitWhoseMetaPageDoesNotReadIsPutBack) {
  ThreeItems();
  app::testing::ZeroNewestMeta(Path("events.db"));
  Start();
  UnlockHeld();
  WaitForTheTabs();
  EXPECT_THAT(NoteShown(), HasSubstr("nothing was lost"));
  SaveScreenshot("lost-commit-put-back");
  CloseMessage();
  EXPECT_EQ(Found("the"),
            (std::vector<std::string>{"Book the ferry", "Call the plumber", "Sketch the shed"}));
  CaptureInTheWindow("Buy milk");
  ProcessEvents();
  EXPECT_EQ(app().error_dialog() != nullptr && app().error_dialog()->isVisible(), false);
  EXPECT_EQ(Found("milk"), (std::vector<std::string>{"Buy milk"}));
  Stop();
  Start();
  UnlockHeld();
  WaitForTheTabs();
  ProcessEvents();
  EXPECT_FALSE(app().error_dialog() != nullptr && app().error_dialog()->isVisible());
  EXPECT_EQ(Found("the"),
            (std::vector<std::string>{"Book the ferry", "Call the plumber", "Sketch the shed"}));
}

// The newest meta page of events.db zeroed while the window has it open,
// after three saves: the next save goes through and rolls nothing back, the
// window says once that the file was damaged and nothing was lost, and every
// item stays, also at the next start, with nothing more to say.
TEST_F(DamagedFilesWindowTest, AMetaPageZeroedUnderTheOpenWindowRollsNothingBack) {
  StartAndCreatePassword();
  for (const char* outcome : {"Call the plumber", "Sketch the shed", "Book the ferry"}) {
    Captured(outcome);
  }
  app::testing::ZeroNewestMeta(Path("events.db"));
  CaptureInTheWindow("Buy milk");
  EXPECT_THAT(NoteShown(),
              StartsWith("The file " + Path("events.db") + " was damaged while Tarnwick ran"));
  CloseMessage();
  EXPECT_EQ(capture_tab()->outcome()->text(), "");
  CaptureInTheWindow("Walk the dog");
  ProcessEvents();
  EXPECT_FALSE(app().error_dialog() != nullptr && app().error_dialog()->isVisible());
  EXPECT_EQ(Found("milk"), (std::vector<std::string>{"Buy milk"}));
  EXPECT_EQ(Found("the"), (std::vector<std::string>{"Book the ferry", "Call the plumber",
                                                    "Sketch the shed", "Walk the dog"}));
  Stop();
  Start();
  UnlockHeld();
  WaitForTheTabs();
  ProcessEvents();
  EXPECT_FALSE(app().error_dialog() != nullptr && app().error_dialog()->isVisible());
  EXPECT_EQ(Found("milk"), (std::vector<std::string>{"Buy milk"}));
  EXPECT_EQ(Found("the"), (std::vector<std::string>{"Book the ferry", "Call the plumber",
                                                    "Sketch the shed", "Walk the dog"}));
}

// events.db put back under the open window: a copy taken after two
// captures is written over it in place (as cp does) or moved over its name
// after a third. The next capture in the window is saved, the user is told
// in a box which file was put back and that the change it lacked was written
// back, every capture is found, and the next start has nothing to tell.
TEST_F(DamagedFilesWindowTest, AnEventsFilePutBackUnderTheOpenWindowKeepsEverySave) {
  const struct {
    const char* name;
    bool moved_over;
    const char* told;
  } kCases[] = {
      {"written over in place", false,
       "The file events.db (your items) was put back from an older copy while Tarnwick ran: it "
       "lacked the last change Tarnwick saved. It was written back into it: nothing was lost."},
      {"moved over its name", true,
       "The file events.db (your items) was replaced by another file while Tarnwick ran: it "
       "lacked one change Tarnwick saved. It was written into it: nothing was lost."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.moved_over) {
      Stop();
      fs::remove_all(data_dir());
      fs::create_directories(data_dir());
    }
    StartAndCreatePassword();
    Captured("Call the plumber");
    Captured("Sketch the shed");
    std::string older;
    {
      std::ifstream file(Path("events.db"), std::ios::binary);
      older.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    Captured("Book the ferry");
    if (c.moved_over) {
      const std::string copy = Path("events.db.copy");
      std::ofstream(copy, std::ios::binary | std::ios::trunc) << older;
      ASSERT_EQ(::rename(copy.c_str(), Path("events.db").c_str()), 0);
    } else {
      std::ofstream(Path("events.db"), std::ios::binary | std::ios::trunc) << older;
    }
    CaptureInTheWindow("Buy milk");
    EXPECT_EQ(NoteShown(), c.told);
    SaveScreenshot(std::string("events-db-") + (c.moved_over ? "replaced" : "put-back") +
                   "-under-the-window");
    CloseMessage();
    EXPECT_EQ(capture_tab()->outcome()->text(), "");
    EXPECT_EQ(Found("the"),
              (std::vector<std::string>{"Book the ferry", "Call the plumber", "Sketch the shed"}));
    EXPECT_EQ(Found("milk"), (std::vector<std::string>{"Buy milk"}));
    Stop();
    Start();
    UnlockHeld();
    WaitForTheTabs();
    ProcessEvents();
    EXPECT_FALSE(app().error_dialog() != nullptr && app().error_dialog()->isVisible());
    EXPECT_EQ(Found("the"),
              (std::vector<std::string>{"Book the ferry", "Call the plumber", "Sketch the shed"}));
    EXPECT_EQ(Found("milk"), (std::vector<std::string>{"Buy milk"}));
  }
}

// Yesterday's backup of events.db put back under the open window: a copy
// from before an earlier session (which saved "Sketch the shed"), put back
// while this one has saved "Book the ferry". This session's save goes back
// into it; the earlier one is named as gone, in a box that offers the way
// out, and a banner says why nothing is saved; the lists show what the file
// holds. Going on without it (asked again) lets saves go on.
TEST_F(DamagedFilesWindowTest, YesterdaysBackupUnderTheOpenWindowNamesWhatItLacks) {
  StartAndCreatePassword();
  Captured("Call the plumber");
  Stop();
  std::string backup;
  {
    std::ifstream file(Path("events.db"), std::ios::binary);
    backup.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  Start();
  Unlock("secret");
  WaitForTheTabs();
  Captured("Sketch the shed");
  Stop();
  Start();
  Unlock("secret");
  WaitForTheTabs();
  Captured("Book the ferry");
  std::ofstream(Path("events.db"), std::ios::binary | std::ios::trunc) << backup;
  CaptureInTheWindow("Buy milk");
  const std::string gone =
      "One change Tarnwick saved is not in " + Path("events.db") +
      ": \"Sketch the shed\". It went with an older copy of the file that was put back, or with "
      "a file that took its place. Nothing is saved until you either put back a copy of events.db "
      "that holds it (close Tarnwick, put the file back, start Tarnwick again) or go on without it.";
  ASSERT_TRUE(WaitFor([&] { return FindButton("Go on without this change") != nullptr; }, 10000));
  WaitForTheTabs();
  // Every box shown, and what each says.
  std::vector<std::string> told;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) {
      told.push_back(box->text().toStdString());
    }
  }
  EXPECT_THAT(told, ::testing::Contains(gone));
  for (const std::string& text : told) EXPECT_THAT(text, Not(HasSubstr("nothing was lost")));
  SaveScreenshotsInBothThemes("events-db-older-under-the-window");
  EXPECT_TRUE(HasVisibleText("Nothing is saved: changes Tarnwick saved are not in events.db."));
  EXPECT_EQ(Found("the"), (std::vector<std::string>{"Book the ferry", "Call the plumber"}));
  Click("Go on without this change");
  ASSERT_TRUE(WaitFor([&] {
    QMessageBox* box = app().error_dialog();
    return box != nullptr && box->isVisible() &&
           box->text() ==
               "Go on without this change? What events.db holds stays as it is, and Tarnwick "
               "will not ask for it again.";
  }));
  Click("Yes");
  WaitForTheTabs();
  EXPECT_EQ(NoteShown(), "Tarnwick goes on without the change that is not in events.db, and "
                         "saves again.");
  while (app().error_dialog() != nullptr && app().error_dialog()->isVisible()) CloseMessage();
  EXPECT_FALSE(app().core().health().Refusal());
  EXPECT_FALSE(HasVisibleText("Nothing is saved: changes Tarnwick saved are not in events.db."));
  // The refused capture kept what was typed: saved now.
  Shortcut(Ctrl(Qt::Key_1));
  EXPECT_EQ(capture_tab()->outcome()->text(), "Buy milk");
  Shortcut(Ctrl(Qt::Key_S));
  ASSERT_TRUE(WaitFor([&] { return capture_tab()->outcome()->text().isEmpty(); }));
  EXPECT_EQ(Found("milk"), (std::vector<std::string>{"Buy milk"}));
  EXPECT_EQ(Found("the"), (std::vector<std::string>{"Book the ferry", "Call the plumber"}));
}

// Damage met by the reads that follow Return at an unlock, and when: before
// the first focus move (the tab in front still waits for its own records)
// or once it has landed. How the case puts the damage in place and holds
// the reads, and the repair that follows with how the test holds its work.
class FoundAtTheUnlockTest;
struct FoundAtTheUnlock {
  std::string name;
  // The folder made damaged, the window started (or locked) with the
  // password to type; and, once Return was pressed and the focus has landed
  // or waits, what lets the damage be met.
  std::function<void(FoundAtTheUnlockTest&)> prepare;
  std::function<void(FoundAtTheUnlockTest&)> meet;
  // Met before the focus moved: the rebuild page takes it at once. Else the
  // repair bar offers the repair, in the words under `offer_key`.
  bool before = false;
  const char* offer_key = "";
  const char* offer = "";
  std::function<void(FoundAtTheUnlockTest&)> hold;
  std::function<bool(FoundAtTheUnlockTest&)> held;
  std::function<void(FoundAtTheUnlockTest&)> release;
  // The rebuild page's title: its key and its English words.
  const char* title_key;
  const char* title;
};

void PrintTo(const FoundAtTheUnlock& found, std::ostream* out) { *out << found.name; }

class FoundAtTheUnlockTest
    : public DamagedFilesWindowTest,
      public ::testing::WithParamInterface<std::tuple<FoundAtTheUnlock, std::string>> {
 public:
  // Made public for the table's functions.
  using DamagedFilesWindowTest::app;
  using DamagedFilesWindowTest::Captured;
  using DamagedFilesWindowTest::HealWaits;
  using DamagedFilesWindowTest::HoldHeals;
  using DamagedFilesWindowTest::HoldReadsAhead;
  using DamagedFilesWindowTest::HoldSearchBuilds;
  using DamagedFilesWindowTest::HoldViewsRebuilds;
  using DamagedFilesWindowTest::NextAction;
  using DamagedFilesWindowTest::NextScrubDay;
  using DamagedFilesWindowTest::Path;
  using DamagedFilesWindowTest::ReleaseHeals;
  using DamagedFilesWindowTest::ReleaseReadsAhead;
  using DamagedFilesWindowTest::ReleaseSearchBuilds;
  using DamagedFilesWindowTest::ReleaseViewsRebuilds;
  using DamagedFilesWindowTest::Shortcut;
  using DamagedFilesWindowTest::SpoilRecord;
  using DamagedFilesWindowTest::StartAndCreatePassword;
  using DamagedFilesWindowTest::TypeInto;
  using DamagedFilesWindowTest::ViewsRebuildWaits;
  using DamagedFilesWindowTest::ZeroAPageOfTheEventStore;

  // The folder with three items, damaged by `spoil` while no window has it
  // open; the window started on it (the Capture tab in front, which reads
  // nothing ahead) with the index build held until the focus has landed.
  void SpoiledAndStarted(const std::function<void()>& spoil) {
    StartAndCreatePassword();
    Captured("Call the plumber");
    Captured("Sketch the shed");
    NextAction("Book the ferry");
    Stop();
    spoil();
    Start();
    HoldSearchBuilds();
    TypeInto(app().login()->password(), "secret");
  }
};

// After Return the focus moves once: when the damage is met while the tab in
// front still waits for its records, from the password field straight to the
// rebuild page's bar; when it is met once the focus has landed in the tab's
// field, it stays there, the repair bar says what was found (and a screen
// reader is told, once), and the bar's button brings the rebuild page. A
// reader hears no other control on the way, and of the titles only those of
// the pages that show. In English, German and Dutch.
TEST_P(FoundAtTheUnlockTest, TheFocusMovesOnceAndLaterDamageIsOffered) {
  const auto& [found, language] = GetParam();
  set_language(language);
  found.prepare(*this);
  found.hold(*this);
  widgets::testing::ReaderEvents ear;
  std::vector<QPointer<QWidget>> moves;
  QObject watch;
  QObject::connect(qApp, &QApplication::focusChanged, &watch,
                   [&](QWidget*, QWidget* now) { moves.emplace_back(now); });
  ProcessEvents();
  (void)ear.Take();
  auto names_of = [](const std::vector<QPointer<QWidget>>& widgets) {
    std::vector<std::string> names;
    for (const QPointer<QWidget>& w : widgets) {
      names.push_back(w.isNull() ? "nothing" : w->accessibleName().toStdString());
    }
    return names;
  };
  struct Heard {
    std::vector<std::string> focus, titles, alerts;
  };
  auto take_heard = [&] {
    Heard heard;
    for (const auto& event : ear.Take()) {
      if (event.type == QAccessible::Focus) heard.focus.push_back(event.Describe());
      if (event.type == QAccessible::NameChanged && event.is_widget &&
          event.widget == app().window()) {
        heard.titles.push_back(event.name.toStdString());
      }
      if (event.type == QAccessible::Alert && event.visible) {
        heard.alerts.push_back(event.name.toStdString());
      }
    }
    return heard;
  };
  auto* page = app().window()->findChild<shell::RebuildPage*>();
  ASSERT_NE(page, nullptr);
  const std::string page_title = widgets::Tr(found.title_key, found.title).toStdString();
  // The page's bar is named by what the page does, once it does it.
  auto bar = [&] {
    return std::vector<std::string>{page->FocusStop()->accessibleName().toStdString()};
  };

  Key(Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return !app().LoginShown() || app().Repairing(); }));
  ProcessEvents();
  found.meet(*this);
  if (found.before) {
    ASSERT_TRUE(WaitFor([&] { return found.held(*this); }));
    ProcessEvents();
    EXPECT_EQ(FocusedWidget(), page->FocusStop());
    EXPECT_EQ(names_of(moves), bar());
    const Heard heard = take_heard();
    EXPECT_EQ(heard.focus.size(), 1u) << ::testing::PrintToString(heard.focus);
    EXPECT_EQ(heard.titles, std::vector<std::string>{page_title});
    EXPECT_FALSE(app().RepairOffered());
  } else {
    ASSERT_TRUE(WaitFor([&] { return app().RepairOffered(); }));
    ProcessEvents();
    EXPECT_FALSE(app().Repairing());
    const std::string offer = widgets::Tr(found.offer_key, found.offer).toStdString();
    EXPECT_TRUE(HasVisibleText(QString::fromStdString(offer)));
    EXPECT_EQ(FocusedWidget(), capture_tab()->outcome());
    const std::vector<std::string> landed = {
        capture_tab()->outcome()->accessibleName().toStdString()};
    EXPECT_EQ(names_of(moves), landed);
    Heard heard = take_heard();
    EXPECT_EQ(heard.focus.size(), 1u) << ::testing::PrintToString(heard.focus);
    EXPECT_EQ(heard.titles, std::vector<std::string>{WindowTitle().toStdString()});
    EXPECT_EQ(heard.alerts, std::vector<std::string>{offer});
    // The button, reached by Tab and pressed with Space.
    app().repair_button()->setFocus(Qt::TabFocusReason);
    ProcessEvents();
    (void)ear.Take();
    moves.clear();
    Key(Qt::Key_Space);
    ASSERT_TRUE(WaitFor([&] { return found.held(*this); }));
    ProcessEvents();
    EXPECT_EQ(FocusedWidget(), page->FocusStop());
    EXPECT_EQ(names_of(moves), bar());
    heard = take_heard();
    EXPECT_EQ(heard.focus.size(), 1u) << ::testing::PrintToString(heard.focus);
    EXPECT_EQ(heard.titles, std::vector<std::string>{page_title});
  }
  found.release(*this);
  ReleaseReadsAhead();
  WaitForTheTabs();
  MessageShown();
  CloseMessage();
  EXPECT_FALSE(app().RepairOffered());
}

INSTANTIATE_TEST_SUITE_P(
    Reads, FoundAtTheUnlockTest,
    ::testing::Combine(
        ::testing::Values(
            FoundAtTheUnlock{.name = "TabsOwnRecordsWait",
                             // Organize in front when the window was locked; a page of
                             // events.db lost meanwhile, which the index build or the
                             // day's pass meets while Organize's records are held.
                             .prepare =
                                 [](auto& t) {
                                   t.StartAndCreatePassword();
                                   t.Captured("Call the plumber");
                                   t.NextAction("Book the ferry");
                                   t.Shortcut(Ctrl(Qt::Key_3));
                                   t.app().LockApp();
                                   t.ZeroAPageOfTheEventStore();
                                   t.NextScrubDay();
                                   t.HoldReadsAhead();
                                   t.TypeInto(t.app().login()->password(), "secret");
                                 },
                             .meet = [](auto&) {},
                             .before = true,
                             .hold = [](auto& t) { t.HoldHeals(); },
                             .held = [](auto& t) { return t.HealWaits(); },
                             .release = [](auto& t) { t.ReleaseHeals(); },
                             .title_key = "heal.title",
                             .title = "Tarnwick: Repairing your items"},
            FoundAtTheUnlock{
                .name = "IndexBuild",
                // The newest record of "Book the ferry", which the index reads.
                .prepare =
                    [](auto& t) {
                      t.SpoiledAndStarted(
                          [&t] { app::testing::SpoilBothCopies(t.Path("events.db"), 4); });
                    },
                .meet = [](auto& t) { t.ReleaseSearchBuilds(); },
                .offer_key = "repair.offer.events",
                .offer = "The file events.db (your items) was found damaged: nothing is saved "
                         "until it is repaired from the copies of your items.",
                .hold = [](auto& t) { t.HoldHeals(); },
                .held = [](auto& t) { return t.HealWaits(); },
                .release = [](auto& t) { t.ReleaseHeals(); },
                .title_key = "heal.title",
                .title = "Tarnwick: Repairing your items"},
            FoundAtTheUnlock{
                .name = "OtherTabsReads",
                // The clarify tab's list, read ahead once the index is built.
                .prepare =
                    [](auto& t) {
                      t.SpoiledAndStarted([&t] { t.SpoilRecord("models.db", "ClarifyItemList"); });
                    },
                .meet = [](auto& t) { t.ReleaseSearchBuilds(); },
                .offer_key = "repair.offer.files",
                .offer = "A file of Tarnwick's lists, log or settings was found damaged: "
                         "repairing makes it anew, and nothing of your items is lost.",
                .hold = [](auto& t) { t.HoldViewsRebuilds(1); },
                .held = [](auto& t) { return t.ViewsRebuildWaits(); },
                .release = [](auto& t) { t.ReleaseViewsRebuilds(); },
                .title_key = "rebuild.title",
                .title = "Tarnwick: Rebuilding the views"},
            FoundAtTheUnlock{
                .name = "DaysPass",
                // A page no read of the unlock needs, met by the pass due.
                .prepare =
                    [](auto& t) {
                      t.SpoiledAndStarted([&t] {
                        t.ZeroAPageOfTheEventStore();
                        t.NextScrubDay();
                      });
                    },
                .meet = [](auto& t) { t.ReleaseSearchBuilds(); },
                .offer_key = "repair.offer.events",
                .offer = "The file events.db (your items) was found damaged: nothing is saved "
                         "until it is repaired from the copies of your items.",
                .hold = [](auto& t) { t.HoldHeals(); },
                .held = [](auto& t) { return t.HealWaits(); },
                .release = [](auto& t) { t.ReleaseHeals(); },
                .title_key = "heal.title",
                .title = "Tarnwick: Repairing your items"}),
        ::testing::Values("en", "de", "nl")),
    [](const ::testing::TestParamInfo<FoundAtTheUnlockTest::ParamType>& info) {
      return std::get<0>(info.param).name + "_" + std::get<1>(info.param);
    });

}  // namespace
}  // namespace tarnwick::testing
