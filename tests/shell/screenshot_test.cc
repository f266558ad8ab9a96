// Screenshots of the shell's screens for people to look at (written to
// build/screenshots, never compared).
#include <fmt/format.h>

#include <QSize>
#include <filesystem>
#include <optional>

#include "app/core.h"
#include "domain/commands.h"
#include "domain/ids.h"
#include "gui_support/gui_fixture.h"
#include "shell/login_widget.h"
#include "shell/toolbar.h"
#include "widgets/theme.h"

namespace tarnwick::shell {
namespace {

class ShellScreenshotTest : public testing::GuiTest {
 protected:
  void TearDown() override { widgets::ApplyTheme("light", 1.0); }
};

TEST_F(ShellScreenshotTest, PasswordScreenAndMainWindow) {
  Start();
  SaveScreenshot("shell-password-create");
  CreatePassword("secret");
  SaveScreenshot("shell-main-capture");
  app().toolbar()->ShowSettings();
  SaveScreenshot("shell-settings");
  app().ShowChangePasswordDialog();
  ProcessEvents();
  SaveScreenshot("shell-change-password");
  app().LockApp();
  app().login()->password()->setText("wrong");
  app().login()->Submit();
  // The key is derived on a thread of its own: the screen says it works.
  SaveScreenshot("shell-password-unlocking", /*settle=*/false);
  ASSERT_TRUE(WaitFor([&] { return !app().login()->Busy(); }));
  SaveScreenshot("shell-password-open-failed");
}

// The change-password dialog over the settings at a small and a large
// window, and the password screen of a Lock while a change runs, in both
// themes.
TEST_F(ShellScreenshotTest, ChangePasswordDialogAndLockDuringAChange) {
  StartAndCreatePassword("secret");
  for (const char* theme : {"light", "dark"}) {
    widgets::ApplyTheme(theme, 1.0);
    for (QSize size : {QSize(500, 400), QSize(1280, 800)}) {
      app().window()->resize(size);
      app().toolbar()->ShowSettings();
      app().ShowChangePasswordDialog();
      ProcessEvents();
      SaveScreenshot(
          fmt::format("shell-change-password-{}x{}-{}", size.width(), size.height(), theme));
      app().toolbar()->Reset();
    }
    app().toolbar()->ShowSettings();
    app().ShowChangePasswordDialog();
    auto* dialog = qobject_cast<ChangePasswordDialog*>(app().dialog_stack().Pop());
    ASSERT_NE(dialog, nullptr);
    app().dialog_stack().Push(dialog);
    std::optional<app::KeyFile::Hold> hold(app().core().key_file().Take());
    dialog->current()->setText("secret");
    dialog->new_password()->setText("secret");
    dialog->confirmation()->setText("secret");
    dialog->Change();
    app().LockApp();
    SaveScreenshot(std::string("shell-password-waiting-for-change-") + theme);
    hold.reset();
    ASSERT_TRUE(WaitFor([&] { return !app().login()->Busy(); }));
    SaveScreenshot(std::string("shell-password-after-change-") + theme);
    Unlock("secret");
    ASSERT_FALSE(app().LoginShown());
  }
}

// The password screen while the views are rebuilt at the unlock (models.db
// gone), held half way, in both themes.
TEST_F(ShellScreenshotTest, PasswordScreenWhileTheViewsAreRebuilt) {
  StartAndCreatePassword("secret");
  for (const char* outcome : {"Buy milk", "Call Anna"}) {
    CaptureItem cmd{NewBaseCommand()};
    cmd.Id = NewId();
    cmd.Outcome = outcome;
    cmd.CapturedAt = Time::Now();
    ASSERT_TRUE(app().bus().Send(CallContext(), cmd));
  }
  for (const char* theme : {"light", "dark"}) {
    Stop();
    ASSERT_TRUE(std::filesystem::remove(std::filesystem::path(data_dir()) / "models.db"));
    Start();
    widgets::ApplyTheme(theme, 1.0);
    HoldViewsRebuilds(1);
    app().login()->password()->setText("secret");
    app().login()->Submit();
    ASSERT_TRUE(WaitFor([&] { return ViewsRebuildWaits(); }));
    ASSERT_TRUE(WaitFor([&] { return app().login()->status()->text().contains("1 of 2"); }));
    SaveScreenshot(std::string("shell-password-rebuilding-") + theme);
    ReleaseViewsRebuilds();
    ASSERT_TRUE(WaitFor([&] { return !app().login()->Busy(); }));
  }
}

}  // namespace
}  // namespace tarnwick::shell
