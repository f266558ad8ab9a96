// The password screen, Lock and the change-password dialog, through the real
// window.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>

#include "app/core.h"
#include "domain/bus.h"
#include "domain/commands.h"
#include "domain/ids.h"
#include "gui_support/gui_fixture.h"
#include "shell/login_widget.h"
#include "shell/toolbar.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace tarnwick::shell {
namespace {

namespace fs = std::filesystem;
using testing::GuiTest;

class LoginTest : public GuiTest {
 protected:
  LoginWidget* login() { return app().login(); }
  bool KeyFileExists() { return fs::exists(fs::path(data_dir()) / "data.key"); }
  std::string KeyFile() { return testing::ReadFile(data_dir() + "/data.key"); }

  // Captures an item through the bus, as the capture tab does.
  std::string Capture(const std::string& outcome) {
    tarnwick::CaptureItem cmd{NewBaseCommand()};
    cmd.Id = NewId();
    cmd.Outcome = outcome;
    cmd.CapturedAt = Time::Now();
    auto sent = app().bus().Send(CallContext(), cmd);
    EXPECT_TRUE(sent) << sent.error().Message();
    return cmd.Id;
  }
};

TEST_F(LoginTest, CreateModeWithoutAKeyFile) {
  Start();
  EXPECT_TRUE(app().LoginShown());
  EXPECT_FALSE(login()->IsOpenMode());
  EXPECT_TRUE(login()->confirmation()->isVisible());
  EXPECT_EQ(login()->password()->placeholderText(), "New password");
  EXPECT_EQ(login()->button()->text(), "Create");
  EXPECT_EQ(WindowTitle(), "Tarnwick: Unlock");
  EXPECT_EQ(FocusedWidget(), login()->password());
}

TEST_F(LoginTest, MismatchWritesNoFile) {
  Start();
  TypeInto(login()->password(), "one");
  Key(Qt::Key_Return);
  EXPECT_EQ(FocusedWidget(), login()->confirmation());
  Type("two");
  Key(Qt::Key_Return);
  EXPECT_EQ(login()->status()->text(), "Password mismatch");
  EXPECT_FALSE(KeyFileExists());
  EXPECT_TRUE(app().LoginShown());
  EXPECT_EQ(login()->password()->text(), "one");
}

TEST_F(LoginTest, EmptyPasswordsCreateAKeyFileAndUnlock) {
  Start();
  login()->password()->setFocus();
  Key(Qt::Key_Return);
  Key(Qt::Key_Return);
  EXPECT_TRUE(KeyFileExists());
  EXPECT_FALSE(app().LoginShown());
  EXPECT_TRUE(app().core().IsUnlocked());
}

TEST_F(LoginTest, CreateLockAndOpenAgain) {
  StartAndCreatePassword("secret");
  EXPECT_TRUE(KeyFileExists());
  EXPECT_TRUE(login()->IsOpenMode());
  EXPECT_TRUE(login()->password()->text().isEmpty());
  EXPECT_TRUE(login()->confirmation()->text().isEmpty());
  std::string id = Capture("Buy milk");

  app().LockApp();
  EXPECT_TRUE(app().LoginShown());
  EXPECT_FALSE(app().core().IsUnlocked());
  EXPECT_TRUE(login()->IsOpenMode());
  EXPECT_FALSE(login()->confirmation()->isVisible());
  EXPECT_EQ(login()->password()->placeholderText(), "Password");
  EXPECT_EQ(login()->button()->text(), "Open");
  EXPECT_EQ(WindowTitle(), "Tarnwick: Unlock");

  Unlock("secret");
  EXPECT_FALSE(app().LoginShown());
  auto item = model().GetClarifyItemDetail(id);
  ASSERT_TRUE(item) << item.error().Message();
  EXPECT_EQ(item->Outcome, "Buy milk");
}

TEST_F(LoginTest, AWrongPasswordKeepsTheTextAndChangesNothing) {
  StartAndCreatePassword("secret");
  app().LockApp();
  testing::LogCapture log;
  Unlock("wrong");
  EXPECT_TRUE(app().LoginShown());
  EXPECT_EQ(login()->status()->text(), "Failed to open key file");
  EXPECT_EQ(login()->password()->text(), "wrong");
  EXPECT_FALSE(app().core().IsUnlocked());
  EXPECT_TRUE(log.Has("failed to open key file: ")) << log.All();
  EXPECT_FALSE(log.Has("wrong")) << log.All();

  // Backspace takes one character; the right password then opens.
  login()->password()->setFocus();
  for (int i = 0; i < 5; ++i) Key(Qt::Key_Backspace);
  EXPECT_EQ(login()->password()->text(), "");
  Type("secret");
  Key(Qt::Key_Return);
  EXPECT_FALSE(app().LoginShown());
  EXPECT_TRUE(login()->status()->text().isEmpty());
}

TEST_F(LoginTest, TheProgramStartsInOpenModeOnAnExistingKeyFile) {
  StartAndCreatePassword("secret");
  std::string id = Capture("Call Anna");
  Stop();
  Start();
  EXPECT_TRUE(login()->IsOpenMode());
  Unlock("secret");
  ASSERT_FALSE(app().LoginShown());
  auto item = model().GetClarifyItemDetail(id);
  ASSERT_TRUE(item) << item.error().Message();
  EXPECT_EQ(item->Outcome, "Call Anna");
}

TEST_F(LoginTest, TheSearchFieldWaitsForTheIndex) {
  Start();
  EXPECT_FALSE(app().toolbar()->SearchEnabled());
  CreatePassword("secret");
  EXPECT_TRUE(app().toolbar()->SearchEnabled());
  app().LockApp();
  EXPECT_FALSE(app().toolbar()->SearchEnabled());
  // The first screen shows before the index is rebuilt; the field waits.
  login()->password()->setText("secret");
  login()->Submit();
  EXPECT_FALSE(app().LoginShown());
  EXPECT_FALSE(app().toolbar()->SearchEnabled());
  EXPECT_TRUE(WaitFor([&] { return app().toolbar()->SearchEnabled(); }));

  // A Lock before the rebuild ran leaves the field disabled.
  app().LockApp();
  login()->password()->setText("secret");
  login()->Submit();
  app().LockApp();
  ProcessEvents();
  EXPECT_FALSE(app().toolbar()->SearchEnabled());
  EXPECT_FALSE(app().SearchReady());
}

class ChangePasswordTest : public LoginTest {
 protected:
  ChangePasswordDialog* OpenDialog() {
    app().ShowChangePasswordDialog();
    auto* dialog = qobject_cast<ChangePasswordDialog*>(app().dialog_stack().Pop());
    EXPECT_NE(dialog, nullptr);
    app().dialog_stack().Push(dialog);
    WaitFor([&] { return FocusedWidget() == dialog->current(); });
    return dialog;
  }
  void Fill(ChangePasswordDialog* d, const QString& current, const QString& fresh,
            const QString& confirm) {
    TypeInto(d->current(), current);
    Key(Qt::Key_Return);
    EXPECT_EQ(FocusedWidget(), d->new_password());
    Type(fresh);
    Key(Qt::Key_Return);
    EXPECT_EQ(FocusedWidget(), d->confirmation());
    Type(confirm);
    Key(Qt::Key_Return);
  }
};

TEST_F(ChangePasswordTest, AWrongCurrentPasswordChangesNothing) {
  StartAndCreatePassword("old");
  std::string before = KeyFile();
  ChangePasswordDialog* d = OpenDialog();
  EXPECT_EQ(FocusedWidget(), d->current());
  Fill(d, "not it", "new", "new");
  EXPECT_EQ(d->status()->text(), "Failed to change password");
  EXPECT_EQ(KeyFile(), before);

  // A mismatch is caught before anything is read.
  d->current()->clear();
  d->new_password()->clear();
  d->confirmation()->clear();
  Fill(d, "old", "new", "other");
  EXPECT_EQ(d->status()->text(), "Password mismatch");
  EXPECT_EQ(KeyFile(), before);

  app().LockApp();
  Unlock("old");
  EXPECT_FALSE(app().LoginShown());
}

TEST_F(ChangePasswordTest, TheNewPasswordOpensTheSameData) {
  StartAndCreatePassword("old");
  std::string id = Capture("Water the plants");
  ChangePasswordDialog* d = OpenDialog();
  Fill(d, "old", "new", "new");
  EXPECT_EQ(d->status()->text(), "Password changed");
  EXPECT_TRUE(d->current()->text().isEmpty());
  EXPECT_TRUE(d->new_password()->text().isEmpty());
  EXPECT_TRUE(d->confirmation()->text().isEmpty());
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(FocusedWidget(), d->current());

  // Escape in a field closes the dialog.
  Key(Qt::Key_Escape);
  EXPECT_TRUE(app().dialog_stack().Empty());

  app().LockApp();
  Unlock("old");
  EXPECT_TRUE(app().LoginShown());
  EXPECT_EQ(login()->status()->text(), "Failed to open key file");
  login()->password()->clear();
  Unlock("new");
  ASSERT_FALSE(app().LoginShown());
  auto item = model().GetClarifyItemDetail(id);
  ASSERT_TRUE(item) << item.error().Message();
  EXPECT_EQ(item->Outcome, "Water the plants");
}

TEST_F(ChangePasswordTest, AnUnreadableKeyFileIsReported) {
  StartAndCreatePassword("old");
  fs::remove(fs::path(data_dir()) / "data.key");
  ChangePasswordDialog* d = OpenDialog();
  Fill(d, "old", "new", "new");
  EXPECT_EQ(d->status()->text(), "Failed to read key data");
}

}  // namespace
}  // namespace tarnwick::shell
