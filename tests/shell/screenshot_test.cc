// Screenshots of the shell's screens for people to look at (written to
// build/screenshots, never compared).
#include "gui_support/gui_fixture.h"
#include "shell/login_widget.h"
#include "shell/toolbar.h"

namespace tarnwick::shell {
namespace {

class ShellScreenshotTest : public testing::GuiTest {};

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

}  // namespace
}  // namespace tarnwick::shell
