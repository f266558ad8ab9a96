// The GUI fixture: each test starts the whole desktop program on a new
// temporary data directory, with its own preferences, exactly as main does
// (shell::StartUp with the real tabs), and drives the real main window as a
// person would: typing, pressing keys and shortcuts, clicking buttons by
// their text; then it reads what the window shows and what the read model
// holds.
//
//   class CaptureTest : public tarnwick::testing::GuiTest {};
//
//   TEST_F(CaptureTest, SavesAnItem) {
//     StartAndCreatePassword();
//     Shortcut(Qt::ControlModifier | Qt::Key_1);
//     TypeInto(FocusedWidget(), "Buy milk");
//     Shortcut(Qt::ControlModifier | Qt::Key_S);
//     EXPECT_EQ(WindowTitle(), "Tarnwick: Capture");
//     auto next = model().GetNextClarifyItemDetail();
//   }
//
// Window tests link tarnwick_gui_test_support, whose main makes the one
// QApplication (offscreen) and keeps every test away from the user's real
// preferences and data.
#ifndef TARNWICK_TESTS_GUI_SUPPORT_GUI_FIXTURE_H_
#define TARNWICK_TESTS_GUI_SUPPORT_GUI_FIXTURE_H_

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QKeyCombination>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/time.h"
#include "shell/startup.h"
#include "shell/tarnwick.h"
#include "support/files.h"
#include "views/read_model.h"

namespace tarnwick::testing {

// Key-derivation costs small enough for tests.
inline constexpr crypto::Argon2Params kTestArgon2{.iterations = 1, .memory_kib = 64, .threads = 1};

// Control and the key, for Shortcut.
inline QKeyCombination Ctrl(Qt::Key key) { return QKeyCombination(Qt::ControlModifier, key); }

class GuiTest : public ::testing::Test {
 protected:
  GuiTest();
  ~GuiTest() override;

  // The configuration the next Start uses: desktop, small key costs, no
  // signal handling, the clock below. Tests change it before Start.
  shell::ShellConfig& config() { return config_; }
  // The language of the texts from the next Start on, in place of the
  // system's ("de", "nl"); empty keeps the system's. The test's end puts
  // English back.
  void set_language(std::string language) { language_ = std::move(language); }

  // Starts the program on the test's data directory (or `dir` when given)
  // and shows the window. Fails the test when start-up fails.
  void Start();
  // Start, then create the password "secret" on the password screen.
  void StartAndCreatePassword(const QString& password = "secret");
  // From now on every rebuild of the search index that starts waits there
  // until ReleaseSearchBuilds (or until it is asked to stop), so that a test
  // can act while a rebuild runs.
  void HoldSearchBuilds();
  void ReleaseSearchBuilds();
  // From now on every rebuild of the views waits once `replayed` events are
  // replayed, until ReleaseViewsRebuilds (or until it is asked to stop);
  // ViewsRebuildWaits tells whether one waits there now.
  void HoldViewsRebuilds(uint64_t replayed);
  // From now on every read ahead of a tab's records after an unlock waits
  // before it reads until ReleaseReadsAhead (or until it is asked to stop);
  // Unlock then does not wait for the reads.
  void HoldReadsAhead();
  void ReleaseReadsAhead();
  bool ReadsAheadHeld();
  void ReleaseViewsRebuilds();
  bool ViewsRebuildWaits();
  // From now on every scrub of the data files waits before it reads until
  // ReleaseScrubs (or until it is asked to stop); ScrubWaits tells whether
  // one waits there now.
  void HoldScrubs();
  void ReleaseScrubs();
  bool ScrubWaits();
  // The scrub paces itself to a pass a day: from now on its clock reads a
  // day later than before, so that the next unlock begins a new pass.
  void NextScrubDay();
  // What the scrub's clock reads now.
  Time ScrubNow() const;
  // From now on every heal of events.db (and every going on without its
  // unreadable items) waits before it begins until ReleaseHeals (or until
  // it is asked to stop); HealWaits tells whether one waits there now.
  void HoldHeals();
  void ReleaseHeals();
  bool HealWaits();
  // Start-up's error, for tests of failing start-ups.
  Error StartFails();
  // Closes the window as Control+Q would and closes the stores; Start may
  // follow on the same data directory.
  void Stop();

  // The password screen: types the password (twice in create mode) and
  // presses Return.
  void CreatePassword(const QString& password);
  void Unlock(const QString& password);

  shell::Tarnwick& app() { return *app_; }
  bool started() const { return app_ != nullptr; }
  views::ReadModel& model() { return app_->model(); }
  const std::string& data_dir() const { return dir_->path(); }
  // The clock the program reads: fixed once SetNow was called, else the
  // system clock.
  void SetNow(Time now);

  // Keys, sent to the widget with the keyboard focus (the window when none
  // has it), as a person types them: once the window has handled what came
  // before. Shortcuts go through Qt's shortcut handling first.
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
  void Shortcut(QKeyCombination keys);
  void Type(const QString& text);
  // Focuses the widget and types into it.
  void TypeInto(QWidget* widget, const QString& text);
  QWidget* FocusedWidget() const;

  // Buttons and labels that a person sees: visible, in the window or an
  // open dialog, found by their text (shortcut marks and "&" ignored).
  QAbstractButton* FindButton(const QString& text) const;
  void Click(const QString& text);
  bool HasVisibleText(const QString& text) const;
  std::vector<QWidget*> VisibleWidgets() const;
  QString WindowTitle() const;

  // Processes pending events until `done` holds or `timeout_ms` passed.
  bool WaitFor(const std::function<bool()>& done, int timeout_ms = 5000);
  void ProcessEvents();

  // Writes a PNG of the window to the screenshot folder of the build
  // (TARNWICK_SCREENSHOTS), named after `name`, once pending events are
  // processed; with `settle` false at once, as the window stands (a state
  // that the next event would end). Before a start, of the one window shown.
  void SaveScreenshot(const std::string& name, bool settle = true);
  // The screenshot folder (made when missing), for other records of a test
  // that a person reads.
  static QString ScreenshotFolder();

 private:
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<TempDir> settings_dir_;
  shell::ShellConfig config_;
  std::string language_;
  std::shared_ptr<Time> now_;
  std::shared_ptr<Duration> scrub_day_offset_;
  std::unique_ptr<shell::Tarnwick> app_;
  struct BuildGate;
  std::shared_ptr<BuildGate> build_gate_;
};

// Removes shortcut marks (combining low lines) and mnemonic ampersands.
QString PlainLabel(const QString& text);

}  // namespace tarnwick::testing

#endif  // TARNWICK_TESTS_GUI_SUPPORT_GUI_FIXTURE_H_
