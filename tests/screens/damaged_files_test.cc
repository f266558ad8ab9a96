// Damaged data files and a data folder moved under the running window: the
// window says what happened in its error dialog, keeps what the user typed,
// and shows what can still be read.
#include <gmock/gmock.h>

#include <QMessageBox>
#include <filesystem>
#include <fstream>

#include "app/core.h"
#include "app/disk_faults.h"
#include "screens_support.h"
#include "shell/config.h"
#include "shell/login_widget.h"
#include "widgets/entries.h"
#include "widgets/theme.h"

namespace tarnwick::testing {
namespace {

using ::testing::HasSubstr;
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

  void Garble(const char* name) {
    std::ofstream(fs::path(data_dir()) / name, std::ios::trunc) << std::string(16384, 'Z');
  }

  void SpoilRecord(const char* name, const char* bucket) {
    app::testing::SpoilFirstRecord((fs::path(data_dir()) / name).string(), bucket);
  }

  void UnlockAgain() {
    app().LockApp();
    Unlock("secret");
  }
  // The text of the error dialog once it shows.
  std::string ErrorShown() {
    EXPECT_TRUE(WaitFor(
        [&] { return app().error_dialog() != nullptr && app().error_dialog()->isVisible(); }));
    return app().error_dialog() != nullptr ? app().error_dialog()->text().toStdString() : "";
  }

  void CloseError() {
    Key(Qt::Key_Escape);
    ActivateWindow();
  }

  std::string NextInInbox() {
    auto next = model().GetNextClarifyItemDetail();
    EXPECT_TRUE(next) << next.error().Message();
    return next && next->has_value() ? (*next)->Outcome : "";
  }
};

// events.db does not open: the window opens on the views all the same, says
// at the unlock that the store is damaged, and refuses every save with that
// message, keeping the form.
TEST_F(DamagedFilesWindowTest, ADamagedEventStoreIsShownAndRefusesEverySave) {
  ThreeItems();
  Garble("events.db");
  const std::string refused = "The event store " + (fs::path(data_dir()) / "events.db").string() +
                              " is damaged: restore it from a backup";
  Start();
  // (Nothing is read from the store: the search index is never ready.)
  TypeInto(app().login()->password(), "secret");
  Key(Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return !app().LoginShown(); }));
  EXPECT_EQ(ErrorShown(), refused);
  SaveScreenshot("damaged-event-store-at-unlock");
  CloseError();
  EXPECT_EQ(NextInInbox(), "Call the plumber");

  Shortcut(Ctrl(Qt::Key_1));
  Type("Buy milk");
  Shortcut(Ctrl(Qt::Key_S));
  EXPECT_EQ(ErrorShown(), refused);
  EXPECT_EQ(capture_tab()->outcome()->text(), "Buy milk");
  CloseError();
}

// One copy of an event that fails authentication is read from the other and
// healed without a word; both copies spoiled, the search index build finds
// it at the unlock, and the window says then that the store takes no more
// commands.
TEST_F(DamagedFilesWindowTest, ASpoiledEventHealsAndTwoSpoiledCopiesAreShownAtTheUnlock) {
  ThreeItems();
  SpoilRecord("events.db", "Events");
  Start();
  Unlock("secret");
  ASSERT_TRUE(WaitFor([&] { return app().SearchReady(); }));
  ProcessEvents();
  EXPECT_EQ(app().error_dialog(), nullptr);
  EXPECT_FALSE(app().core().health().Refusal());
  EXPECT_EQ(NextInInbox(), "Call the plumber");
  Stop();

  SpoilRecord("events.db", "Events");
  SpoilRecord("events.db", "Log");
  Start();
  Unlock("secret");
  EXPECT_EQ(ErrorShown(), "The event store " + (fs::path(data_dir()) / "events.db").string() +
                              " is damaged: restore it from a backup");
  CloseError();
  EXPECT_TRUE(app().SearchReady());
}

// A record of models.db that fails authentication when a screen reads it:
// the window sets the file aside at once, rebuilds the views on its rebuild
// page and says what it set aside.
TEST_F(DamagedFilesWindowTest, AViewRecordThatFailsWhenReadIsSetAsideAndRebuiltAtOnce) {
  ThreeItems();
  SpoilRecord("models.db", "ClarifyItemDetail");
  // The scrub would find it too: the read is first here.
  HoldScrubs();
  HoldViewsRebuilds(1);
  Start();
  Unlock("secret");
  Shortcut(Ctrl(Qt::Key_2));
  ASSERT_TRUE(WaitFor([&] { return ViewsRebuildWaits(); }));
  ProcessEvents();
  EXPECT_EQ(WindowTitle(), "Tarnwick: Rebuilding the views");
  EXPECT_TRUE(HasVisibleText("Rebuilding the views: 1 of 3"));
  for (const char* theme : {"dark", "light"}) {
    widgets::ApplyTheme(theme, 1.0);
    SaveScreenshot(std::string("damaged-views-rebuilding-") + theme);
  }
  ReleaseViewsRebuilds();
  const std::string models = (fs::path(data_dir()) / "models.db").string();
  const std::string shown = ErrorShown();
  EXPECT_THAT(shown, StartsWith(models + " is damaged ("));
  EXPECT_THAT(shown, HasSubstr("): kept as " + models + ".damaged-"));
  EXPECT_THAT(shown, HasSubstr("; the views are rebuilt from the events"));
  EXPECT_TRUE(WindowTitle().startsWith("Tarnwick: Clarify")) << WindowTitle().toStdString();
  CloseError();
  EXPECT_EQ(NextInInbox(), "Call the plumber");
  // Once: the next start finds a sound file.
  ReleaseScrubs();
  Stop();
  Start();
  Unlock("secret");
  ProcessEvents();
  EXPECT_EQ(app().error_dialog(), nullptr);
}

// The scrub after the unlock reads every record; a damaged one of models.db
// found there sets the file aside and the views are rebuilt, as for a read. A Lock
// stops a scrub that runs, and it starts again after the next unlock.
TEST_F(DamagedFilesWindowTest, TheScrubFindsWhatNoReadMetAndStopsAtALock) {
  ThreeItems();
  HoldScrubs();
  Start();
  Unlock("secret");
  ASSERT_TRUE(WaitFor([&] { return ScrubWaits(); }));
  app().LockApp();
  ASSERT_TRUE(WaitFor([&] { return !ScrubWaits(); }));
  ReleaseScrubs();
  Unlock("secret");
  ASSERT_TRUE(WaitFor([&] { return app().SearchReady(); }));
  Stop();

  // A record that only a search reads: the scrub is what finds it.
  SpoilRecord("models.db", "SearchItemList");
  Start();
  Unlock("secret");
  const std::string models = (fs::path(data_dir()) / "models.db").string();
  const std::string shown = ErrorShown();
  EXPECT_THAT(shown, StartsWith(models + " is damaged ("));
  EXPECT_THAT(shown, HasSubstr("; the views are rebuilt from the events"));
  CloseError();
  EXPECT_EQ(NextInInbox(), "Call the plumber");
}

// models.db does not open: it is set aside and the views are rebuilt from
// the events while the password screen shows the progress; the window then
// says what was set aside.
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
    const std::string shown = ErrorShown();
    EXPECT_THAT(shown, StartsWith((fs::path(data_dir()) / "models.db").string() +
                                  " is damaged (failed to open "));
    EXPECT_THAT(shown, HasSubstr("): kept as " + (fs::path(data_dir()) / "models.db").string() +
                                 ".damaged-"));
    EXPECT_THAT(shown, HasSubstr("; the views are rebuilt from the events"));
    SaveScreenshot(std::string("damaged-views-set-aside-") + theme);
    CloseError();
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
  CloseError();

  fs::rename(away, data_dir());
  Shortcut(Ctrl(Qt::Key_S));
  EXPECT_EQ(capture_tab()->outcome()->text(), "");
  EXPECT_EQ(NextInInbox(), "Buy milk");
}

}  // namespace
}  // namespace tarnwick::testing
