// The password screen, Lock and the change-password dialog, through the real
// window.
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "app/core.h"
#include "crypto/keydata.h"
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

// Counts the paint events of the widgets it filters.
class PaintCounter final : public QObject {
 public:
  int count = 0;
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
};

class LoginTest : public GuiTest {
 protected:
  LoginWidget* login() { return app().login(); }
  bool KeyFileExists() { return fs::exists(fs::path(data_dir()) / "data.key"); }
  std::string KeyFile() { return testing::ReadFile(data_dir() + "/data.key"); }

  // Types the password and presses Return; returns once the unlock ended,
  // without waiting for the search index.
  void OpenOnly(const QString& password) {
    TypeInto(login()->password(), password);
    Key(Qt::Key_Return);
    ASSERT_TRUE(WaitFor([this] { return !login()->Busy(); }));
  }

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

// An empty password is refused before anything is derived or written; the
// focus stays in the first field.
TEST_F(LoginTest, AnEmptyPasswordIsRefused) {
  Start();
  login()->password()->setFocus();
  Key(Qt::Key_Return);
  Key(Qt::Key_Return);
  EXPECT_EQ(login()->status()->text(), "The password must not be empty");
  EXPECT_EQ(FocusedWidget(), login()->password());
  EXPECT_FALSE(login()->Busy());
  EXPECT_FALSE(KeyFileExists());
  EXPECT_TRUE(app().LoginShown());

  CreatePassword("secret");
  EXPECT_TRUE(KeyFileExists());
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

TEST_F(LoginTest, AWrongPasswordEmptiesTheFieldAndChangesNothing) {
  StartAndCreatePassword("secret");
  app().LockApp();
  testing::LogCapture log;
  Unlock("wrong");
  EXPECT_TRUE(app().LoginShown());
  EXPECT_EQ(login()->status()->text(), "Failed to open key file");
  EXPECT_FALSE(app().core().IsUnlocked());
  EXPECT_TRUE(log.Has("failed to open key file: ")) << log.All();
  EXPECT_FALSE(log.Has("wrong")) << log.All();

  // The next attempt is typed into an empty field, which keeps the focus.
  EXPECT_EQ(login()->password()->text(), "");
  EXPECT_EQ(FocusedWidget(), login()->password());
  Type("secret");
  Key(Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return !login()->Busy(); }));
  EXPECT_FALSE(app().LoginShown());
  EXPECT_TRUE(login()->status()->text().isEmpty());
}

// The key is derived on a thread of its own: meanwhile the screen says that
// it works, takes no typing, and a second Return or click unlocks nothing
// more.
TEST_F(LoginTest, WhileTheKeyIsDerivedTheScreenWorksAndIgnoresASecondReturn) {
  StartAndCreatePassword("secret");
  int unlocks = 0;
  app().OnUnlock([&unlocks] { ++unlocks; });
  app().LockApp();
  login()->password()->setText("secret");
  login()->Submit();
  // No event was processed yet, so the derivation's result cannot be in.
  EXPECT_TRUE(login()->Busy());
  EXPECT_TRUE(app().LoginShown());
  EXPECT_EQ(login()->status()->text(), "Unlocking...");
  EXPECT_FALSE(login()->button()->isEnabled());
  EXPECT_TRUE(login()->password()->isReadOnly());
  QTest::keyClick(login()->password(), Qt::Key_Return);
  QTest::keyClicks(login()->password(), "more");
  login()->Submit();
  EXPECT_EQ(login()->password()->text(), "secret");

  ASSERT_TRUE(WaitFor([&] { return !login()->Busy(); }));
  EXPECT_FALSE(app().LoginShown());
  EXPECT_EQ(unlocks, 1);
  EXPECT_TRUE(login()->button()->isEnabled());
  EXPECT_FALSE(login()->password()->isReadOnly());
  EXPECT_TRUE(login()->password()->text().isEmpty());
  EXPECT_TRUE(WaitFor([&] { return app().SearchReady(); }));
  ProcessEvents();
  EXPECT_EQ(unlocks, 1);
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
  // The first screen shows while the index is built; the field waits.
  HoldSearchBuilds();
  OpenOnly("secret");
  EXPECT_FALSE(app().LoginShown());
  EXPECT_FALSE(app().toolbar()->SearchEnabled());
  ReleaseSearchBuilds();
  EXPECT_TRUE(WaitFor([&] { return app().toolbar()->SearchEnabled(); }));
}

// Lock while the index is built, at both moments: while the build runs (it
// stops) and after it ended but before its result was taken (the result is
// dropped). Either way the field stays disabled, no index is open, and the
// next unlock builds one that finds what was captured.
TEST_F(LoginTest, LockWhileTheIndexIsBuilt) {
  StartAndCreatePassword("secret");
  Capture("Buy milk");
  app().LockApp();

  testing::LogCapture log;
  HoldSearchBuilds();
  OpenOnly("secret");
  ASSERT_FALSE(app().LoginShown());
  app().LockApp();
  ReleaseSearchBuilds();
  ASSERT_TRUE(WaitFor([&] { return log.Has("search index rebuild stopped"); })) << log.All();
  ProcessEvents();
  EXPECT_FALSE(app().toolbar()->SearchEnabled());
  EXPECT_FALSE(app().SearchReady());
  EXPECT_FALSE(app().core().search().IsOpen());

  // The build ends on its thread; the Lock comes before the window takes
  // its result (no event is processed while waiting for it).
  HoldSearchBuilds();
  OpenOnly("secret");
  ASSERT_FALSE(app().LoginShown());
  ReleaseSearchBuilds();
  for (int i = 0; i < 500 && !log.Has("finished indexing events in "); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(log.Has("finished indexing events in ")) << log.All();
  app().LockApp();
  ASSERT_TRUE(WaitFor([&] { return log.Has("search index of an earlier unlock dropped"); }))
      << log.All();
  EXPECT_FALSE(app().toolbar()->SearchEnabled());
  EXPECT_FALSE(app().SearchReady());
  EXPECT_FALSE(app().core().search().IsOpen());

  Unlock("secret");
  ASSERT_TRUE(app().SearchReady());
  auto found = model().FindSearchItems("milk");
  ASSERT_TRUE(found) << found.error().Message();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].Outcome, "Buy milk");
}

// Closing the window while the index is built stops the build and closes
// the stores; the data opens again.
TEST_F(LoginTest, CloseWhileTheIndexIsBuilt) {
  StartAndCreatePassword("secret");
  std::string id = Capture("Call Anna");
  app().LockApp();
  HoldSearchBuilds();
  OpenOnly("secret");
  ASSERT_FALSE(app().LoginShown());
  testing::LogCapture log;
  Stop();
  EXPECT_TRUE(log.Has("search index rebuild stopped")) << log.All();

  ReleaseSearchBuilds();
  Start();
  Unlock("secret");
  ASSERT_TRUE(app().SearchReady());
  auto found = model().FindSearchItems("anna");
  ASSERT_TRUE(found) << found.error().Message();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].Id, id);
}

// models.db gone: the unlock rebuilds the views from the events on a thread
// of its own. Meanwhile the window goes on (held after the first event, the
// screen shows "1 of 3", repaints and ignores a second Return), the bar and
// the status follow the rebuild from none to all, and then the items are
// listed again.
TEST_F(LoginTest, MissingViewsAreRebuiltAtUnlockWithTheProgressShown) {
  StartAndCreatePassword("secret");
  const std::vector<std::pair<std::string, std::string>> items = {
      {Capture("Buy milk"), "Buy milk"},
      {Capture("Call Anna"), "Call Anna"},
      {Capture("Water the plants"), "Water the plants"}};
  Stop();
  ASSERT_TRUE(fs::remove(fs::path(data_dir()) / "models.db"));

  Start();
  ASSERT_TRUE(app().core().ViewsMissing());
  struct Shown {
    int value;
    int maximum;
    QString status;
    bool visible;
  };
  std::vector<Shown> shown;
  QProgressBar* bar = login()->progress();
  QObject::connect(bar, &QProgressBar::valueChanged, bar, [&](int value) {
    shown.push_back({value, bar->maximum(), login()->status()->text(), bar->isVisible()});
  });
  PaintCounter paints;
  bar->installEventFilter(&paints);

  HoldViewsRebuilds(1);
  TypeInto(login()->password(), "secret");
  Key(Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] {
    return ViewsRebuildWaits() && login()->status()->text() == "Rebuilding the views: 1 of 3";
  })) << login()->status()->text().toStdString();
  EXPECT_TRUE(app().LoginShown());
  EXPECT_TRUE(login()->Busy());
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->value(), bar->maximum() / 3);
  EXPECT_TRUE(WaitFor([&] { return paints.count > 0; }));
  Key(Qt::Key_Return);
  EXPECT_TRUE(login()->Busy());

  ReleaseViewsRebuilds();
  ASSERT_TRUE(WaitFor([this] { return !login()->Busy(); }));
  EXPECT_FALSE(app().LoginShown());
  EXPECT_FALSE(app().core().ViewsMissing());
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown.front().value, 0);
  EXPECT_EQ(shown.front().status, "Rebuilding the views: 0 of 3");
  EXPECT_EQ(shown.back().value, shown.back().maximum);
  EXPECT_EQ(shown.back().status, "Rebuilding the views: 3 of 3");
  for (const Shown& s : shown) EXPECT_TRUE(s.visible) << s.value;
  EXPECT_TRUE(bar->isHidden());
  EXPECT_TRUE(login()->status()->text().isEmpty());

  for (const auto& [id, outcome] : items) {
    auto item = model().GetClarifyItemDetail(id);
    ASSERT_TRUE(item) << item.error().Message();
    EXPECT_EQ(item->Outcome, outcome);
  }
  auto next = model().GetNextClarifyItemDetail();
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_TRUE(next->has_value());
}

// A Lock, or closing the window, while the views are rebuilt at the unlock:
// the rebuild stops, no view is left half-written (the views stay missing,
// the core locked or closed), and the next unlock rebuilds them whole.
enum class Leave { kLock, kClose };
void PrintTo(Leave leave, std::ostream* out) { *out << (leave == Leave::kLock ? "lock" : "close"); }

class LeaveWhileTheViewsAreRebuiltTest : public LoginTest,
                                         public ::testing::WithParamInterface<Leave> {};

TEST_P(LeaveWhileTheViewsAreRebuiltTest, TheRebuildStopsAndRunsAgainAtTheNextUnlock) {
  StartAndCreatePassword("secret");
  const std::string milk = Capture("Buy milk");
  const std::string anna = Capture("Call Anna");
  Stop();
  ASSERT_TRUE(fs::remove(fs::path(data_dir()) / "models.db"));

  Start();
  // Held once the first item is in the views of the rebuild's transaction.
  HoldViewsRebuilds(1);
  testing::LogCapture log;
  TypeInto(login()->password(), "secret");
  Key(Qt::Key_Return);
  ASSERT_TRUE(WaitFor([this] { return ViewsRebuildWaits(); }));
  if (GetParam() == Leave::kLock) {
    app().LockApp();
    ASSERT_TRUE(WaitFor([this] { return !login()->Busy(); }));
    EXPECT_TRUE(log.Has("views rebuild stopped")) << log.All();
    EXPECT_TRUE(app().LoginShown());
    EXPECT_TRUE(login()->IsOpenMode());
    EXPECT_FALSE(app().core().IsUnlocked());
    EXPECT_TRUE(app().core().ViewsMissing());
    EXPECT_TRUE(login()->progress()->isHidden());
    EXPECT_TRUE(login()->status()->text().isEmpty());
    EXPECT_FALSE(model().GetClarifyItemDetail(milk));
  } else {
    Stop();
    EXPECT_TRUE(log.Has("views rebuild stopped")) << log.All();
    Start();
    EXPECT_TRUE(app().core().ViewsMissing());
  }

  ReleaseViewsRebuilds();
  Unlock("secret");
  ASSERT_FALSE(app().LoginShown());
  EXPECT_FALSE(app().core().ViewsMissing());
  for (const auto& [id, outcome] : {std::pair{milk, "Buy milk"}, std::pair{anna, "Call Anna"}}) {
    auto item = model().GetClarifyItemDetail(id);
    ASSERT_TRUE(item) << item.error().Message();
    EXPECT_EQ(item->Outcome, outcome);
  }
}

INSTANTIATE_TEST_SUITE_P(LockAndClose, LeaveWhileTheViewsAreRebuiltTest,
                         ::testing::Values(Leave::kLock, Leave::kClose),
                         [](const ::testing::TestParamInfo<Leave>& info) {
                           return info.param == Leave::kLock ? "Lock" : "Close";
                         });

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
  // The dialog as a person opens it: the settings view, then its button.
  ChangePasswordDialog* OpenFromSettings() {
    app().toolbar()->ShowSettings();
    ProcessEvents();
    Click("Change password");
    auto* dialog = qobject_cast<ChangePasswordDialog*>(app().dialog_stack().Pop());
    EXPECT_NE(dialog, nullptr);
    app().dialog_stack().Push(dialog);
    ProcessEvents();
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
    // The key is re-wrapped on a thread of its own.
    ASSERT_TRUE(WaitFor([d] { return !d->Busy(); }));
  }
};

TEST_F(ChangePasswordTest, AWrongCurrentPasswordChangesNothing) {
  StartAndCreatePassword("old");
  std::string before = KeyFile();
  ChangePasswordDialog* d = OpenDialog();
  EXPECT_EQ(FocusedWidget(), d->current());
  Fill(d, "not it", "new", "new");
  EXPECT_EQ(d->status()->text(), "The current password is wrong; the password is unchanged");
  EXPECT_EQ(KeyFile(), before);

  // A mismatch and an empty new password are caught before anything is
  // read.
  struct Refused {
    const char* fresh;
    const char* confirm;
    const char* status;
  };
  for (const Refused& r : {Refused{"new", "other", "Password mismatch"},
                           Refused{"", "", "The password must not be empty"}}) {
    d->current()->clear();
    d->new_password()->clear();
    d->confirmation()->clear();
    Fill(d, "old", r.fresh, r.confirm);
    EXPECT_EQ(d->status()->text(), r.status);
    EXPECT_FALSE(d->Busy());
    EXPECT_EQ(KeyFile(), before);
  }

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
  // The answer has the focus, so that a screen reader says it.
  EXPECT_EQ(FocusedWidget(), d->status());

  // Escape there closes the dialog.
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

// The dialog is as tall as its content at the window sizes people use (no
// empty band above its fields or below its status line), no wider than the
// window allows, and it goes when the settings view goes.
TEST_F(ChangePasswordTest, FitsItsContentAndClosesWithTheSettings) {
  StartAndCreatePassword("old");
  for (QSize size : {QSize(500, 400), QSize(1280, 800)}) {
    SCOPED_TRACE(size.width());
    app().window()->resize(size);
    QPointer<ChangePasswordDialog> d = OpenFromSettings();
    ASSERT_NE(d, nullptr);
    const QMargins margins = d->layout()->contentsMargins();
    const int spacing = d->layout()->spacing();
    int buttons_top = d->height();
    for (auto* button : d->findChildren<QPushButton*>()) {
      buttons_top = std::min(buttons_top, button->geometry().top());
    }
    EXPECT_LE(d->current()->geometry().top(), margins.top());
    EXPECT_LE(buttons_top - d->status()->geometry().bottom(), 2 * spacing + 1);
    EXPECT_LE(d->width(), size.width() * 8 / 10);
    EXPECT_GE(d->current()->width(), 200);

    app().toolbar()->settings_button()->click();
    ProcessEvents();
    EXPECT_FALSE(app().settings_view()->isVisible());
    EXPECT_TRUE(d.isNull() || !d->isVisible());
    EXPECT_TRUE(app().dialog_stack().Empty());
  }
}

// A change still running when its dialog goes tells its outcome all the
// same, and the password it leaves opens the data. Lock shows the password
// screen waiting for the change ("Changing the password...", no password
// taken) and then its outcome; closing the settings view closes the dialog,
// and a message box tells the outcome.
struct DialogGoes {
  const char* name;
  const char* current;  // the current password typed
  bool lock;            // Lock pressed, else the settings closed
  const char* outcome;
  const char* opens;   // the password that opens the data afterwards
  const char* closed;  // and the one that does not
};
void PrintTo(const DialogGoes& c, std::ostream* out) { *out << c.name; }

class ChangeWhileTheDialogGoesTest : public ChangePasswordTest,
                                     public ::testing::WithParamInterface<DialogGoes> {};

TEST_P(ChangeWhileTheDialogGoesTest, TheOutcomeIsShownAndItsPasswordOpens) {
  const DialogGoes& c = GetParam();
  StartAndCreatePassword("old");
  const std::string id = Capture("Water the plants");
  QPointer<ChangePasswordDialog> d = OpenFromSettings();
  ASSERT_NE(d, nullptr);
  // The change waits for the key file, which the test holds meanwhile.
  std::optional<app::KeyFile::Hold> hold(app().core().key_file().Take());
  TypeInto(d->current(), c.current);
  Key(Qt::Key_Return);
  Type("new");
  Key(Qt::Key_Return);
  Type("new");
  Key(Qt::Key_Return);
  ASSERT_TRUE(d->Busy());

  if (c.lock) {
    Click("Lock");
    ASSERT_TRUE(app().LoginShown());
    EXPECT_TRUE(login()->Busy());
    EXPECT_EQ(login()->status()->text(), "Changing the password...");
    // No password is taken until the change has ended.
    TypeInto(login()->password(), c.opens);
    Key(Qt::Key_Return);
    EXPECT_TRUE(login()->password()->text().isEmpty());
    EXPECT_TRUE(app().LoginShown());
  } else {
    app().toolbar()->settings_button()->click();
  }
  ProcessEvents();
  EXPECT_TRUE(d.isNull() || !d->isVisible());

  hold.reset();
  if (c.lock) {
    ASSERT_TRUE(WaitFor([this] { return !login()->Busy(); }));
    EXPECT_EQ(login()->status()->text(), c.outcome);
    EXPECT_EQ(FocusedWidget(), login()->password());
  } else {
    ASSERT_TRUE(WaitFor([this] { return app().error_dialog() != nullptr; }));
    EXPECT_EQ(app().error_dialog()->text(), c.outcome);
    EXPECT_EQ(app().error_dialog()->icon(), QMessageBox::Information);
    app().LockApp();
  }
  Unlock(c.closed);
  EXPECT_TRUE(app().LoginShown());
  login()->password()->clear();
  Unlock(c.opens);
  ASSERT_FALSE(app().LoginShown());
  auto item = model().GetClarifyItemDetail(id);
  ASSERT_TRUE(item) << item.error().Message();
  EXPECT_EQ(item->Outcome, "Water the plants");
}

INSTANTIATE_TEST_SUITE_P(
    LockAndSettings, ChangeWhileTheDialogGoesTest,
    ::testing::Values(DialogGoes{"Lock", "old", true, "Password changed", "new", "old"},
                      DialogGoes{"LockWrongPassword", "wrong", true,
                                 "The current password is wrong; the password is unchanged", "old",
                                 "new"},
                      DialogGoes{"SettingsClosed", "old", false, "Password changed", "new", "old"}),
    [](const ::testing::TestParamInfo<DialogGoes>& info) { return info.param.name; });

// A key file of other data put in place of this one's: the change with its
// password is refused in the dialog's words, and the file stays as it is.
TEST_F(ChangePasswordTest, AKeyFileOfOtherDataIsNotSealedAnew) {
  StartAndCreatePassword("old");
  auto other = crypto::NewKeyDataFromPassword(crypto::AsBytes("other"), testing::kTestArgon2);
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(other->WriteFile(data_dir() + "/data.key").has_value());
  const std::string foreign = KeyFile();
  ChangePasswordDialog* d = OpenDialog();
  Fill(d, "other", "new", "new");
  EXPECT_EQ(d->status()->text(),
            "data.key protects another key than the data in use; the password is unchanged");
  EXPECT_EQ(KeyFile(), foreign);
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
