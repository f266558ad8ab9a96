// Screenshots of the shell's screens for people to look at (written to
// build/screenshots, never compared).
#include <fmt/format.h>

#include <QLabel>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core.h"
#include "domain/commands.h"
#include "domain/ids.h"
#include "gui_support/gui_fixture.h"
#include "shell/login_widget.h"
#include "shell/toolbar.h"
#include "widgets/i18n.h"
#include "widgets/theme.h"

namespace tarnwick::shell {
namespace {

class ShellScreenshotTest : public testing::GuiTest {
 protected:
  void TearDown() override { widgets::ApplyTheme("light", 1.0); }
};

// The password screen, the main window, the settings and a wrong password,
// each shown as the shot names it.
TEST_F(ShellScreenshotTest, PasswordScreenAndMainWindow) {
  Start();
  EXPECT_TRUE(app().LoginShown());
  SaveScreenshot("shell-password-create");
  CreatePassword("secret");
  EXPECT_FALSE(app().LoginShown());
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
  EXPECT_TRUE(app().LoginShown());
  EXPECT_EQ(app().login()->status()->text(), "Failed to open key file");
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

// The change-password dialog with each of its answers at the scale
// "large", in both themes and in English and German: the answers that a
// change gives (a mismatch, an empty password, a wrong current password, a
// changed one), and those of a key file that fails, each shown as the
// dialog shows a change's answer. Written as
// shell-change-password-large-<language>-<answer>-<theme>.png.
class ChangePasswordAnswersScreenshotTest : public ShellScreenshotTest,
                                            public ::testing::WithParamInterface<const char*> {};

TEST_P(ChangePasswordAnswersScreenshotTest, EveryAnswerAtTheLargeScale) {
  const std::string language = GetParam();
  set_language(language);
  StartAndCreatePassword("secret");
  for (const char* theme : {"light", "dark"}) {
    widgets::ApplyTheme(theme, 1.2);
    app().toolbar()->ShowSettings();
    app().ShowChangePasswordDialog();
    ProcessEvents();
    auto* dialog = qobject_cast<ChangePasswordDialog*>(app().dialog_stack().Pop());
    ASSERT_NE(dialog, nullptr);
    app().dialog_stack().Push(dialog);
    // The answer is what the status line says, whole (each line of it
    // within the dialog, none cut off), and what has the keyboard focus, so
    // that a screen reader says it.
    auto shot = [&](const std::string& answer, const QString& expected) {
      SCOPED_TRACE(answer + " " + theme);
      ProcessEvents();
      QLabel* status = dialog->status();
      EXPECT_EQ(status->text(), expected);
      EXPECT_TRUE(status->isVisible());
      EXPECT_TRUE(status->hasFocus());
      const QRect at(status->mapTo(dialog, QPoint(0, 0)), status->size());
      EXPECT_TRUE(dialog->rect().contains(at))
          << "status at " << at.x() << "," << at.y() << " " << at.width() << "x" << at.height()
          << " in a dialog of " << dialog->width() << "x" << dialog->height();
      if (status->wordWrap()) {
        EXPECT_GE(status->height(), status->heightForWidth(status->width()));
      } else {
        EXPECT_GE(status->width(), status->sizeHint().width());
      }
      SaveScreenshot(fmt::format("shell-change-password-large-{}-{}-{}", language, answer, theme));
    };
    auto change = [&](const char* current, const char* fresh, const char* confirm) {
      dialog->current()->setText(current);
      dialog->new_password()->setText(fresh);
      dialog->confirmation()->setText(confirm);
      dialog->Change();
      ASSERT_TRUE(WaitFor([&] { return !dialog->Busy(); }));
    };
    change("secret", "one", "other");
    shot("mismatch", widgets::Tr("password.mismatch", "Password mismatch"));
    change("secret", "", "");
    shot("empty", widgets::Tr("password.empty", "The password must not be empty"));
    change("not the password", "new", "new");
    shot("wrong", widgets::Tr("settings.password.wrong",
                              "The current password is wrong; the password is unchanged"));
    for (const auto& [answer, text] : std::vector<std::pair<std::string, QString>>{
             {"read-failed",
              widgets::Tr("settings.password.keydata.fail", "Failed to read key data")},
             {"write-failed",
              widgets::Tr("settings.password.write.fail", "Failed to write key data")},
             {"other-key", widgets::Tr("settings.password.other-key",
                                       "data.key protects another key than the data in use; the "
                                       "password is unchanged")},
             {"failed",
              widgets::Tr("settings.password.update.fail", "Failed to change password")}}) {
      dialog->ShowAnswer(text);
      shot(answer, text);
    }
    change("secret", "secret", "secret");
    shot("changed", widgets::Tr("password.changed", "Password changed"));
    app().toolbar()->Reset();
    ProcessEvents();
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, ChangePasswordAnswersScreenshotTest,
                         ::testing::Values("en", "de"));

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
