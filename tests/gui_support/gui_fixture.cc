/*
 * Runs the whole program in a test window. The fixture points preferences and data at fresh
 * temporary folders, swaps in a settable clock and the test key-derivation settings, and adds
 * gates that let a test pause the search build, read-ahead, a views rebuild at a chosen event
 * count, the scrub and the heal. All gates share one BuildGate through shared pointers, so
 * background threads still waiting on it outlive nothing they use. Start brings the window up, and
 * CreatePassword or Unlock passes the login. The key, typing and clicking helpers settle the event
 * queue before and after each step, and SaveScreenshot composes the window with its dialogs into a
 * PNG.
 */
#include "gui_support/gui_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPainter>
#include <QSettings>
#include <QTest>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "app/core.h"
#include "screens/tabs.h"
#include "shell/login_widget.h"
#include "widgets/i18n.h"

namespace tarnwick::testing {

// Strips each 0x0332 character and each ampersand, Qt's shortcut marker, so a label is compared by
// its plain words.
QString PlainLabel(const QString& text) {
  QString out = text;
  out.remove(QChar(0x0332));
  out.remove('&');
  return out;
}

namespace {

// A day and an hour: past the scrub's pace of a pass a day.
constexpr Duration kScrubDay = 25 * kHour;

}  // namespace

// One mutex and one condition variable serve every gate. Each release clears its flag under the
// lock and wakes all waiters, and each waiter rechecks only its own condition.
struct GuiTest::BuildGate {
  std::mutex mu;
  std::condition_variable_any changed;
  bool held = false;
  bool reads_held = false;
  // A rebuild of the views waits once this many events are replayed.
  std::optional<uint64_t> views_held_at;
  // The waiting flags are true only while a thread is blocked at that gate, so a test can poll
  // whether the work has reached it.
  bool views_waiting = false;
  bool scrubs_held = false;
  bool scrub_waiting = false;
  bool heals_held = false;
  bool heal_waiting = false;
};

// now_ and scrub_day_offset_ sit behind shared pointers so that the clocks captured in config_ see
// later changes from SetNow and NextScrubDay.
GuiTest::GuiTest()
    : dir_(std::make_unique<TempDir>()),
      settings_dir_(std::make_unique<TempDir>()),
      now_(std::make_shared<Time>()),
      scrub_day_offset_(std::make_shared<Duration>()) {
  // Every test has preferences of its own.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromStdString(settings_dir_->path()));
  config_.argon2 = kTestArgon2;
  config_.handle_signals = false;
  std::shared_ptr<Time> now = now_;
  // While now_ is zero the clock reads Time::Now; after SetNow it returns the time that was set.
  config_.clock = [now] { return now->IsZero() ? Time::Now() : *now; };
  build_gate_ = std::make_shared<BuildGate>();
  config_.search_build_gate = [gate = build_gate_](std::stop_token stop) {
    std::unique_lock lock(gate->mu);
    // Blocks until search builds are released or the thread is asked to stop; the stop_token
    // overload of wait returns on a stop request.
    gate->changed.wait(lock, stop, [&gate] { return !gate->held; });
  };
  config_.views_rebuild_gate = [gate = build_gate_](std::stop_token stop, uint64_t replayed) {
    std::unique_lock lock(gate->mu);
    // Only the rebuild whose replay count equals the held count waits. While views_held_at is
    // empty no count matches, so rebuilds pass straight through.
    if (gate->views_held_at != replayed) return;
    // Never for long: a rebuild held on the interface thread fails the test
    // instead of hanging it.
    gate->views_waiting = true;
    gate->changed.wait_for(lock, stop, std::chrono::seconds(10),
                           [&] { return gate->views_held_at != replayed; });
    gate->views_waiting = false;
  };
  // Each NextScrubDay adds 25 hours, so the scrub sees a day and an hour go by while real time
  // barely moves.
  config_.scrub_clock = [offset = scrub_day_offset_] { return Time::Now().Add(*offset); };
  config_.scrub_gate = [gate = build_gate_](std::stop_token stop) {
    std::unique_lock lock(gate->mu);
    // scrub_waiting is raised only when scrubs are held, so ScrubWaits reports a scrub that is
    // really blocked here.
    gate->scrub_waiting = gate->scrubs_held;
    gate->changed.wait(lock, stop, [&gate] { return !gate->scrubs_held; });
    gate->scrub_waiting = false;
  };
}

void GuiTest::HoldScrubs() {
  std::lock_guard lock(build_gate_->mu);
  build_gate_->scrubs_held = true;
}

// Clearing the flag under the lock means a waiter cannot read the old value and then miss the
// notify.
void GuiTest::ReleaseScrubs() {
  {
    std::lock_guard lock(build_gate_->mu);
    build_gate_->scrubs_held = false;
  }
  build_gate_->changed.notify_all();
}

bool GuiTest::ScrubWaits() {
  std::lock_guard lock(build_gate_->mu);
  return build_gate_->scrub_waiting;
}

void GuiTest::NextScrubDay() { *scrub_day_offset_ += kScrubDay; }

Time GuiTest::ScrubNow() const { return Time::Now().Add(*scrub_day_offset_); }

void GuiTest::HoldHeals() {
  std::lock_guard lock(build_gate_->mu);
  build_gate_->heals_held = true;
}

void GuiTest::ReleaseHeals() {
  {
    std::lock_guard lock(build_gate_->mu);
    build_gate_->heals_held = false;
  }
  build_gate_->changed.notify_all();
}

bool GuiTest::HealWaits() {
  std::lock_guard lock(build_gate_->mu);
  return build_gate_->heal_waiting;
}

GuiTest::~GuiTest() {
  // A test that stopped early (a failed assertion) leaves nothing held: the
  // window's threads are joined as it closes.
  ReleaseSearchBuilds();
  ReleaseReadsAhead();
  ReleaseViewsRebuilds();
  ReleaseScrubs();
  ReleaseHeals();
  if (app_) Stop();
  // Translations are process-wide, so a test that picked a language sets English back for the next
  // test.
  if (!language_.empty()) widgets::Translations().SetLanguage("en");
}

// Passing a zero Time hands the clock back to Time::Now.
void GuiTest::SetNow(Time now) { *now_ = now; }

void GuiTest::HoldSearchBuilds() {
  std::lock_guard lock(build_gate_->mu);
  build_gate_->held = true;
}

void GuiTest::ReleaseSearchBuilds() {
  {
    std::lock_guard lock(build_gate_->mu);
    build_gate_->held = false;
  }
  build_gate_->changed.notify_all();
}

void GuiTest::HoldReadsAhead() {
  std::lock_guard lock(build_gate_->mu);
  build_gate_->reads_held = true;
}

void GuiTest::ReleaseReadsAhead() {
  {
    std::lock_guard lock(build_gate_->mu);
    build_gate_->reads_held = false;
  }
  build_gate_->changed.notify_all();
}

bool GuiTest::ReadsAheadHeld() {
  std::lock_guard lock(build_gate_->mu);
  return build_gate_->reads_held;
}

void GuiTest::HoldViewsRebuilds(uint64_t replayed) {
  std::lock_guard lock(build_gate_->mu);
  build_gate_->views_held_at = replayed;
}

void GuiTest::ReleaseViewsRebuilds() {
  {
    std::lock_guard lock(build_gate_->mu);
    build_gate_->views_held_at.reset();
  }
  build_gate_->changed.notify_all();
}

bool GuiTest::ViewsRebuildWaits() {
  std::lock_guard lock(build_gate_->mu);
  return build_gate_->views_waiting;
}

void GuiTest::Start() {
  // The tabs are made after start-up chose the system's language and before
  // any other widget of the window.
  std::string language = language_;
  // The language is captured by value rather than through this.
  auto make_tabs = [language](shell::ScreenHost& host) {
    if (!language.empty()) widgets::Translations().SetLanguage(language);
    return screens::MakeTabs(host);
  };
  auto app = shell::StartUp(*qApp, {.dir = dir_->path()}, config_, make_tabs);
  // A failed ASSERT only returns from Start, so callers such as StartAndCreatePassword check
  // HasFailure before going on.
  ASSERT_TRUE(app.has_value()) << app.error().Message();
  app_ = std::move(*app);
  // The read-ahead and heal gates are given to the running program and wait on the same BuildGate
  // as the gates in config_.
  app_->SetReadAheadGate([gate = build_gate_](std::stop_token stop) {
    std::unique_lock lock(gate->mu);
    gate->changed.wait(lock, stop, [&gate] { return !gate->reads_held; });
  });
  app_->SetHealGate([gate = build_gate_](std::stop_token stop) {
    std::unique_lock lock(gate->mu);
    gate->heal_waiting = gate->heals_held;
    gate->changed.wait(lock, stop, [&gate] { return !gate->heals_held; });
    gate->heal_waiting = false;
  });
  app_->window()->show();
  QApplication::setActiveWindow(app_->window());
  // Keys go to the focused widget, so the window must be active before any typing.
  ASSERT_TRUE(QTest::qWaitForWindowActive(app_->window()));
  ProcessEvents();
}

// Returns the start-up error. If start-up succeeds instead, the test fails and the program is kept
// in app_ so the destructor closes it.
Error GuiTest::StartFails() {
  auto app = shell::StartUp(*qApp, {.dir = dir_->path()}, config_, screens::MakeTabs);
  if (app) {
    app_ = std::move(*app);
    ADD_FAILURE() << "start-up succeeded";
    return Error("start-up succeeded");
  }
  return app.error();
}

void GuiTest::StartAndCreatePassword(const QString& password) {
  Start();
  if (HasFailure()) return;
  CreatePassword(password);
}

void GuiTest::Stop() {
  if (!app_) return;
  // The window is closed and its events handled before the stores are closed; the close status is
  // ignored.
  app_->window()->close();
  ProcessEvents();
  (void)app_->CloseStores();
  app_.reset();
}

// Expects the first-run login: the password, Return to move to the confirmation field, the
// password again, then Return.
void GuiTest::CreatePassword(const QString& password) {
  shell::LoginWidget* login = app_->login();
  ASSERT_FALSE(login->IsOpenMode());
  TypeInto(login->password(), password);
  Key(Qt::Key_Return);
  ASSERT_EQ(FocusedWidget(), login->confirmation());
  Type(password);
  Key(Qt::Key_Return);
  // The key is derived on a thread of its own.
  ASSERT_TRUE(WaitFor([login] { return !login->Busy(); }));
  ASSERT_FALSE(app_->LoginShown()) << login->status()->text().toStdString();
  // The search index is built after login, so a held search build makes this wait time out and
  // fail the test.
  ASSERT_TRUE(WaitFor([this] { return app_->SearchReady(); }));
  // With reads held, waiting for read-ahead to finish could only time out, so the wait is skipped.
  if (!ReadsAheadHeld()) {
    ASSERT_TRUE(WaitFor([this] { return !app_->ReadingAhead(); }));
  }
}

// Unlike CreatePassword, the waits after login are not asserted: a login that stays shown skips
// them, and after a timeout the test checks the state itself.
void GuiTest::Unlock(const QString& password) {
  shell::LoginWidget* login = app_->login();
  ASSERT_TRUE(login->IsOpenMode());
  TypeInto(login->password(), password);
  Key(Qt::Key_Return);
  ASSERT_TRUE(WaitFor([login] { return !login->Busy(); }));
  // Once open, the search index is built while the first screen loads.
  if (!app_->LoginShown()) WaitFor([this] { return app_->SearchReady(); });
  // Then the tabs' records are read ahead, and a tab waiting for them loads.
  if (!app_->LoginShown() && !ReadsAheadHeld()) WaitFor([this] { return !app_->ReadingAhead(); });
}

QWidget* GuiTest::FocusedWidget() const { return QApplication::focusWidget(); }

void GuiTest::Key(Qt::Key key, Qt::KeyboardModifiers modifiers) {
  // A person's key comes once the window has handled what came before:
  // the focus has settled where the last step put it.
  ProcessEvents();
  // Falls back from the focused widget to the active window and then to the program window, so a
  // key still lands when nothing has focus.
  QWidget* target = QApplication::focusWidget();
  if (target == nullptr) target = QApplication::activeWindow();
  if (target == nullptr && app_) target = app_->window();
  QTest::keyClick(target, key, modifiers);
  ProcessEvents();
}

void GuiTest::Shortcut(QKeyCombination keys) { Key(keys.key(), keys.keyboardModifiers()); }

void GuiTest::Type(const QString& text) {
  ProcessEvents();
  QWidget* target = QApplication::focusWidget();
  ASSERT_NE(target, nullptr) << "no widget has the focus";
  QTest::keyClicks(target, text);
  ProcessEvents();
}

void GuiTest::TypeInto(QWidget* widget, const QString& text) {
  ASSERT_NE(widget, nullptr);
  widget->setFocus(Qt::OtherFocusReason);
  ProcessEvents();
  Type(text);
}

// Lists each visible top-level widget followed by its visible descendants.
std::vector<QWidget*> GuiTest::VisibleWidgets() const {
  std::vector<QWidget*> out;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    out.push_back(top);
    for (QWidget* w : top->findChildren<QWidget*>()) {
      if (w->isVisible()) out.push_back(w);
    }
  }
  return out;
}

QAbstractButton* GuiTest::FindButton(const QString& text) const {
  for (QWidget* w : VisibleWidgets()) {
    auto* button = qobject_cast<QAbstractButton*>(w);
    // The first visible button whose plain label matches is returned.
    if (button != nullptr && PlainLabel(button->text()) == text) return button;
  }
  return nullptr;
}

void GuiTest::Click(const QString& text) {
  QAbstractButton* button = FindButton(text);
  ASSERT_NE(button, nullptr) << "no visible button " << text.toStdString();
  QTest::mouseClick(button, Qt::LeftButton);
  ProcessEvents();
}

bool GuiTest::HasVisibleText(const QString& text) const {
  for (QWidget* w : VisibleWidgets()) {
    // Only labels and buttons count, and their whole plain text must match.
    if (auto* label = qobject_cast<QLabel*>(w); label && PlainLabel(label->text()) == text) {
      return true;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w);
        button && PlainLabel(button->text()) == text) {
      return true;
    }
  }
  return false;
}

QString GuiTest::WindowTitle() const { return app_->window()->windowTitle(); }

// Checks done before starting to wait, then polls every 10 ms while qWait keeps the event loop
// running. False means the time ran out.
bool GuiTest::WaitFor(const std::function<bool()>& done, int timeout_ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeout_ms) return false;
    QTest::qWait(10);
  }
  return true;
}

void GuiTest::ProcessEvents() {
  // Events posted while the first batch is handled are sent and then processed in turn.
  QApplication::processEvents();
  QApplication::sendPostedEvents();
  QApplication::processEvents();
}

QString GuiTest::ScreenshotFolder() {
  // The TARNWICK_SCREENSHOTS environment variable overrides the built-in folder, and mkpath
  // creates the folder when it is missing.
  const char* folder = std::getenv("TARNWICK_SCREENSHOTS");
  QString dir = folder != nullptr ? QString::fromLocal8Bit(folder)
                                  : QString::fromUtf8(TARNWICK_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  return dir;
}

void GuiTest::SaveScreenshot(const std::string& name, bool settle) {
  const QString dir = ScreenshotFolder();
  if (settle) ProcessEvents();
  // The window with its open dialogs drawn where they stand over it;
  // before the program started (a failed start), the one window shown.
  QWidget* window = app_ ? app_->window() : QApplication::activeModalWidget();
  if (window == nullptr) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      // With neither a program nor a modal widget, the last visible top-level widget is used.
      if (top->isVisible()) window = top;
    }
  }
  ASSERT_NE(window, nullptr);
  QPixmap shot = window->grab();
  QPainter painter(&shot);
  for (QWidget* top : QApplication::topLevelWidgets()) {
    // Skips the window itself, hidden widgets and widgets inside it. Only separate top-level
    // windows whose parent belongs to it, such as dialogs, are painted over the shot.
    if (top == window || !top->isVisible() || top->window() == window) continue;
    if (top->parentWidget() == nullptr || top->parentWidget()->window() != window) continue;
    // Both geometries are in screen coordinates, so their difference places the dialog within the
    // shot, where it is outlined in the palette's dark color.
    QPoint at = top->geometry().topLeft() - window->geometry().topLeft();
    painter.drawPixmap(at, top->grab());
    painter.setPen(window->palette().color(QPalette::Dark));
    painter.drawRect(QRect(at, top->size()).adjusted(0, 0, -1, -1));
  }
  painter.end();
  ASSERT_TRUE(shot.save(dir + "/" + QString::fromStdString(name) + ".png"));
}

}  // namespace tarnwick::testing
