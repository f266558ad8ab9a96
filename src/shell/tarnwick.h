// Tarnwick, the application object: one per process, made by the start-up
// routine (startup.h) and alive until the program ends.
//
// It holds the window with its password screen and main content (the
// toolbar over the five phase tabs, the search view and the settings view),
// the core (stores, bus, read model, keys), the sync client, the
// preferences and the shell's navigation objects. The screens see it as
// their ScreenHost (screen_host.h); the settings pages, made by the start-up
// routine, reach the whole of it.
//
// Everything here runs on the interface thread; what could hold it up longer
// than a frame (key derivation, the rebuild of the search index, the rebuild
// of views missing at start, the first reads of the tabs after an unlock,
// the scrub and the repairs of the data files) runs on threads of its own
// (RunApart) and comes back to it.
//
// Damaged data files: the core's DataHealth decides what was found and what
// is refused; the window repairs what waits (Core::HealWaiting,
// DamageWaiting, ViewsMissing), each step apart with the rebuild page in
// front: events.db written anew from the copies of its events, the
// replaceable files set aside, the views rebuilt; then back to the tabs,
// which read their records anew. What an unlock finds before its first focus
// move is repaired at once: the focus goes from the password field straight
// to the rebuild page. What is found once the person has the tabs (the index
// build, the other tabs' reads, the scrub, a window left open) does not take
// the focus from where it is: the repair bar under the toolbar says what was
// found, screen readers are told it, and its button (or a save that the
// damage refuses) starts the repair. What the user is to be told
// (DataHealth::TakeNotices) is shown after a repair: an information message,
// the error dialog, or for items that cannot be read a message that offers
// to go on without them (Core::GoOnWithoutUnreadable, asked twice).
//
// Reading ahead: after every unlock the records that the tabs read whole are
// read apart, tab by tab: the current tab's at once, the others' once the
// search index is built (views::ReadModel::ReadAhead; the view database
// keeps what was read). A tab selected before its records
// are read shows at once as it was, without its shortcuts and back stack,
// and loads (and opens the item asked for meanwhile) once they are.
#ifndef TARNWICK_SHELL_TARNWICK_H_
#define TARNWICK_SHELL_TARNWICK_H_

#include <QKeyCombination>
#include <QMainWindow>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data_health.h"
#include "base/error.h"
#include "base/time.h"
#include "shell/background.h"
#include "shell/config.h"
#include "shell/navigation.h"
#include "shell/rebuild_page.h"
#include "shell/screen_host.h"
#include "shell/tabs.h"
#include "widgets/input.h"

class QApplication;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QWidget;

namespace tarnwick {
class Command;
namespace app {
class Core;
struct SearchIndexBuild;
class UnlockKeys;
}  // namespace app
namespace sync {
class SyncClient;
}
namespace views {
class ReadModel;
}
}  // namespace tarnwick

namespace tarnwick::shell {

class KeyFileWrites;
class LoginWidget;
class Tarnwick;
class Toolbar;

enum class FormFactor { kDesktop, kMobile };

// The main window: reports Escape (desktop) or Back (mobile) to the
// application object while no widget that takes keys has the keyboard
// focus, and its closing.
class MainWindow final : public QMainWindow {
  Q_OBJECT
 public:
  MainWindow(Tarnwick& app);

  // Tells screen readers the title once the current step is over, when it
  // differs from the one they heard last; while an unlock holds the focus
  // (Tarnwick::UnlockFocusHeld) the title waits with it.
  void PostTitleTelling();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // A control that hides with the focus keeps it until the step that hid
  // it ends (Tarnwick::HoldFocusOfHiddenControl) rather than Qt passing it
  // on along the Tab chain; Tab and Shift+Tab go on as usual.
  bool focusNextPrevChild(bool next) override;
  // A new title is told to screen readers.
  void changeEvent(QEvent* event) override;

 private:
  // Whether the window's own keys act: no widget has the focus, or one
  // that takes no keys of its own (a button, a list, a tree, a text to
  // read), not an entry, a select, a check box or a radio button.
  bool KeysReachTheWindow() const;

  Tarnwick& app_;
  bool closed_ = false;
  // The title last told to screen readers, and whether a telling waits.
  QString announced_title_;
  bool title_announcement_posted_ = false;
};

class Tarnwick final : public QObject, public ScreenHost {
  Q_OBJECT
 public:
  // Made by the start-up routine; `core` is opened and wired, `sync` made on
  // its stores and held until the first unlock.
  Tarnwick(QApplication* application, Features features, FormFactor form,
           std::unique_ptr<app::Core> core, std::unique_ptr<sync::SyncClient> sync,
           std::function<Time()> clock);
  ~Tarnwick() override;

  // The parts.
  QApplication* App() const { return application_; }
  MainWindow* window() const override { return window_; }
  QTabWidget* tabs() const { return tabs_; }
  QWidget* content() const { return content_; }
  LoginWidget* login() const { return login_; }
  Toolbar* toolbar() const { return toolbar_; }
  QWidget* search_view() const { return search_view_; }
  QWidget* settings_view() const { return settings_view_; }
  bool is_desktop() const override { return form_ == FormFactor::kDesktop; }
  bool is_mobile() const { return form_ == FormFactor::kMobile; }
  const Features& features() const { return features_; }
  AppConf& app_conf() override { return app_conf_; }
  Preferences& preferences() override { return *preferences_; }
  app::Core& core() { return *core_; }
  Sender& bus() override;
  views::ReadModel& model() override;
  sync::SyncClient& sync_client() { return *sync_; }
  ShortcutMap& shortcut_map() override { return shortcut_map_; }
  // The sync server address that the Sync settings page logs into.
  const std::string& sync_server() const { return sync_server_; }
  void set_sync_server(std::string server) { sync_server_ = std::move(server); }
  DialogStack& dialog_stack() override { return dialog_stack_; }
  // The writes of the key file: a password change, a key import.
  KeyFileWrites& key_file_writes() { return *key_file_writes_; }

  // The current screen's back stack; null until the first screen loaded.
  Backstack* backstack() const override { return backstack_; }
  void set_backstack(Backstack* stack) override { backstack_ = stack; }

  // The current time, from the clock the program was started with.
  Time Now() const override { return clock_(); }

  // Adds the window's global shortcuts to each entry: Control+1 to 5 (tabs),
  // Control+F (search field), Control+Q (close) and Control+Alt+S
  // (screenshot).
  void AddGlobalShortcuts(const std::vector<widgets::Shortcuttable*>& entries) override;
  // Sets each entry's key hook: Escape runs the top of the current back
  // stack.
  void AddEscapeHandler(const std::vector<widgets::Inputable*>& entries) override;
  // Lets go of the keyboard focus, so that Escape walks the back stack:
  // once the step that asked for it has shown what it shows, the focus goes
  // to where the view in front rests it, unless a control took it meanwhile
  // (a field the screen asks for): the first list or tree of the view (its
  // current row drawn), else the view's back arrow or first control ahead
  // of its fields, else the tab bar (the search field in an empty search
  // view). Escape goes back from each of them. Until then the control that
  // had the focus keeps it: taken away at once, it would be heard by a
  // screen reader as it let go, and the window frame after it.
  void Unfocus() override;
  // `focused` hides with the keyboard focus: the focus stays there until
  // the current step ends and then goes where the view in front rests it,
  // without a stop on the way that a screen reader would hear.
  void HoldFocusOfHiddenControl(QWidget* focused);
  // "Tarnwick", then every non-empty text, joined by ": ". The texts are
  // the tabs'; while the settings or the search view is in front, the title
  // names that view ("Tarnwick: Settings: General", "Tarnwick: Search
  // results") and the tab's texts wait until the tabs show again.
  void SetTitle(const QStringList& texts) override;
  // The label of a button whose action has the Control+`letter` shortcut:
  // on a desktop the letter is marked with a combining low line.
  QString ShortcutLabel(const QString& label, QChar letter) const override;

  // Shows a failed command or action in the error dialog (non-modal, on the
  // dialog stack); the screen keeps its state. Damage of the data files is
  // told in the words of DataHealth::ForUser.
  void ShowError(const Error& error) override;
  // Sends the command on the bus (an empty call context, as every screen
  // does). On failure shows the error dialog and returns false; the screen
  // then keeps what the user typed. A save refused because events.db waits
  // for its heal starts the heal that the repair bar offers.
  bool Send(const Command& command) override;
  // The error dialog (or other message box: a notice, the question about
  // items that cannot be read) last shown, while it is open (for tests).
  QMessageBox* error_dialog() const { return error_dialog_; }

  // Selects the tab (Control+1 to Control+5); the tab loads when it was not
  // the selected one. An open search or settings view stays in front.
  void SelectTab(int index);
  // Selects the tab of `index` and opens the item there.
  void OpenItemInTab(int index, const std::string& id) override;

  // Escape (desktop) or Back (mobile) that no widget took: closes the top
  // dialog, else the open search or settings view, else runs the top of the
  // current back stack.
  void GoBack();
  // Control+W, D, L, M, N, O, P, S or T with no widget taking it: the
  // current screen's action of that name.
  void DispatchScreenShortcut(QKeyCombination shortcut);

  // Runs after every unlock, after the window shows the main content and the
  // selected tab has loaded. The search index is built meanwhile on a thread
  // of its own; once it is in place the search field is enabled.
  void OnUnlock(std::function<void()> hook);
  // Whether the search index was rebuilt since the last unlock.
  bool SearchReady() const;

  // Runs `work` on a thread of its own and hands its result to `done` on
  // the interface thread, unless `context` is gone by then (background.h).
  // Closing the stores stops and joins what still runs.
  template <typename T>
  void RunApart(QObject* context, std::function<T(std::stop_token)> work,
                std::function<void(T)> done) {
    background_.Run<T>(context, std::move(work), std::move(done));
  }

  // The password screen's actions. Each derives the keys from the password
  // on a thread of its own (the bytes are wiped there) and calls `done` on
  // the interface thread with the error that the screen reports as its
  // status, after the main content was opened on success. Views missing at
  // start are rebuilt on a thread of their own before the main content
  // opens, with the progress on the password screen; a rebuild that fails
  // is shown in the error dialog over the main content. When events.db
  // waits for a heal, `done` comes at once, and the heal and then the
  // rebuild of the views run on the rebuild page before the main content
  // opens.
  using PasswordDone = std::function<void(Status)>;
  void UnlockWithPassword(QByteArray password, PasswordDone done);
  void CreateKeyFile(QByteArray password, PasswordDone done);
  // Wipes the content key set, shows the password screen, disables the
  // search field and closes the search index. A rebuild of the index that
  // is still running is asked to stop, and its result is not used. During a
  // repair (a rebuild of the views, a heal of events.db), the repair is asked
  // to stop and the core is locked when it has ended; the password screen
  // stays, and what still waits is repaired at the next unlock. While the
  // key file is being written the password screen says so and waits for
  // the write, then tells its outcome.
  void LockApp();
  // Whether no work of the window runs apart (key derivation, rebuilds,
  // reads after an unlock) and none is still to come from the last unlock.
  bool IdleApart() { return background_.Idle() && !ReadingAhead(); }
  // How often a window left open looks whether the scrub's next pass is due
  // (an hour; tests shorten it).
  void SetScrubRecheck(Duration every) { scrub_recheck_ = every; }
  // Whether the records of some tab are still being read ahead since the
  // last unlock.
  bool ReadingAhead() const;
  // Runs on the thread of every read ahead before it reads anything; tests
  // hold the reads there.
  void SetReadAheadGate(std::function<void(std::stop_token)> gate) {
    read_ahead_gate_ = std::move(gate);
  }
  // Runs on the thread of every heal of events.db (and every going on
  // without the unreadable items) before it begins, with its stop token;
  // tests hold a heal there.
  void SetHealGate(std::function<void(std::stop_token)> gate) { heal_gate_ = std::move(gate); }
  // Whether a repair of the data files runs, or the rebuild page is still in
  // front (behind the note that tells what the repair did, until the note
  // has the focus).
  bool Repairing() const;
  // Opens the change-password dialog over the window, as wide as the
  // window allows up to what its texts need and as tall as its content; it
  // closes with the settings view.
  void ShowChangePasswordDialog();
  // Whether the password screen is the window's content.
  bool LoginShown() const;
  // Whether the first focus move of an unlock waits: the main content shows
  // (the current tab loads) over the password screen, whose field keeps the
  // focus until the current tab's own records are read (at once for a tab
  // that reads none ahead), never for the work that grows with the data (the
  // index build, the other tabs' reads, the scrub). Then the focus goes
  // once, to the tab, or to the rebuild page when damage was found
  // meanwhile; what is found later is offered in the repair bar
  // (RepairOffered). A key or a click ends the wait at once: the focus goes
  // to the tab first, and the key with it.
  bool UnlockFocusHeld() const { return unlock_focus_held_; }
  // Whether the repair bar shows: damage found while the person had the
  // tabs waits there for its button (or for a save that it refuses).
  bool RepairOffered() const;
  QPushButton* repair_button() const { return repair_bar_button_; }
  // Gives the five phase tabs their translated names, or icons only.
  void SetTabItemLabels(bool show);

  // Control+Alt+S.
  void MakeScreenshot();

  // The closing handler: logs "closing...", keeps the window size (desktop),
  // asks the work running apart to stop and stops the sync task, waiting for
  // a running sync.
  void OnWindowClosed();

  // Waits for the work running apart (a running index rebuild stops early;
  // its result and those still on their way are dropped), then closes the
  // data files (settings, views, events, then the command log).
  Status CloseStores();

  // Makes the settings view for the application object.
  using SettingsFactory = std::function<QWidget*(Tarnwick& app)>;
  // The start-up steps that make the window: the main window, the five tabs
  // from `make_tabs`, the settings view from `make_settings`, the toolbar
  // with the search view, the main content, the password screen (open mode
  // when `has_key_file`), the window size and shortcuts. The window is not
  // shown yet.
  void BuildWindow(const TabFactory& make_tabs, const SettingsFactory& make_settings,
                   bool has_key_file);

 private:
  // Seals the stores with `keys`, rebuilds views that were missing at start
  // apart (the password screen shows the progress), then opens the main
  // content and calls `done`.
  void OpenWithKeys(app::UnlockKeys keys, PasswordDone done);
  // Shows what the unlock has to tell, then the tabs (OpenTheTabs).
  void OpenMainContent();
  void OpenTheTabs();
  // Ends the wait of UnlockFocusHeld once the current tab's records are
  // read (it waits for nothing else).
  void EndUnlockHoldWhenRead();
  // Ends it now: the focus goes to the control the tab asked for meanwhile
  // (else where the tab rests it), then the password screen hides.
  void EndUnlockHold();
  // Ends it without moving the focus (another page comes in front: the
  // rebuild page, or the password screen at a Lock); the main content is
  // hidden. Whether it was held.
  bool DropUnlockHold();
  // While the focus is held: a key or a click ends the hold, and the main
  // content follows the size of the window. A key sent to the password
  // field once it hid goes on to the control with the focus.
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Unlocks with the password, or first makes the key file for it with
  // `create`; the password screen's two actions.
  void OpenWithPassword(QByteArray password, bool create, PasswordDone done);
  // Builds the search index for unlock number `unlock` apart, then puts it
  // in place if that unlock is still the current one.
  void StartSearchIndexBuild(int unlock);
  // Shows the outcome of a write of the key file whose dialog was closed:
  // on the password screen while it is shown, else in a message box.
  void ShowKeyFileOutcome(const QString& text, bool ok);
  // A message box (non-modal, on the dialog stack) with `text` and an OK
  // button, or the buttons that `buttons` adds to it before it shows.
  QMessageBox* ShowMessage(QMessageBox::Icon icon, const QString& text,
                           const std::function<void(QMessageBox*)>& buttons = {});
  void FinishSearchIndexBuild(int unlock, Result<app::SearchIndexBuild> build);
  // Reads ahead the records of the tabs in `order` for unlock number
  // `unlock`, one tab after the other, each apart.
  void ReadAhead(int unlock, std::vector<int> order);
  // Forgets which tabs' records were read (new views, or a new unlock): the
  // tabs that read ahead wait for their reads again, and every tab but
  // `current` is left for later.
  void ForgetTabReads(int current);
  // The records of `tab` are read: loads it if it waits for them.
  void TabRead(int tab);
  // Loads the tab, or leaves it waiting until its records are read ahead.
  void LoadTab(int index);
  // Goes on with the scrub of the data files apart for unlock number
  // `unlock`, at the lowest priority (paced by the core), and acts on what
  // it found. While a repair runs it pauses; the repair's end starts it
  // again.
  void StartScrub(int unlock);
  // Starts the scrub again once its next pass is due (a day after the last
  // one began), for a window left open: looks at most scrub_recheck_ from
  // now, and again then, so that a clock set forward is seen too.
  void ScrubWhenDue(int unlock);
  // Shows what DataHealth has to tell (TakeNotices) and what a repair of
  // the window met: information in an information message, errors in the
  // error dialog, items that cannot be read in their own message. Then,
  // once per unlock, why saves are refused, when no notice said it. Behind
  // the password screen only with `over_any_page` (an unlock on its way to
  // the tabs).
  void ShowNotices(bool over_any_page = false);
  // Shows the notices first when nothing more waits to be repaired, then
  // runs `then` (which brings the tabs) once the last note has the focus,
  // unless a Lock came meanwhile; runs it at once when no note shows.
  void NoticesFirst(std::function<void()> then);
  // The message about items that cannot be read: "Go on without these
  // items" (asked again, ConfirmGoOnWithout) or "Close".
  void ShowUnreadableItems(const QString& text);
  void ConfirmGoOnWithout();
  // Whether saves are refused for items that cannot be read (and no heal
  // waits), and how many items are named.
  bool UnreadableRefusal() const;
  int UnreadableCount() const;
  // Whether every change saves wait for is gone with a copy put back (none
  // is an unreadable one).
  bool GoneOnly() const;
  // How many changes are gone with a copy put back.
  int GoneCount() const;
  // The banner below the toolbar that says so for as long as it holds, with
  // a button that shows the message again; shown or hidden as it holds now.
  QWidget* MakeHealthBanner();
  void UpdateHealthBanner();
  // The message about items that cannot be read, from why saves are refused
  // now (the banner's button).
  void ShowUnreadableRefusal();
  // Repairs what the data files wait for when the tabs are in front and no
  // repair runs, else shows the notices; once the person has the tabs (the
  // unlock's focus moved), offers the repair in the repair bar instead.
  void ActOnHealth();
  // Whether a heal of events.db or a file to set aside waits.
  bool RepairWaits() const;
  // The bar under the toolbar that offers the repair found while the
  // person had the tabs; OfferRepair shows it with what waits and tells
  // screen readers (once for each text), without moving the focus.
  QWidget* MakeRepairBar();
  void OfferRepair();
  // The bar's button, or a save refused meanwhile: the repair offered runs
  // now, with the rebuild page in front.
  void RepairNow();
  // Sets aside the files found damaged; whether a repair is to run now (a
  // heal of events.db, or views to rebuild for what was set aside).
  bool SetAsideForRepair();
  // Runs the steps that the data files wait for, each apart with the
  // rebuild page in front: the heal of events.db (unless `heal_tried`), the
  // setting aside of the damaged files, the rebuild of the views; then
  // `then`, unless a Lock came meanwhile (the core is locked then) or the
  // window closed.
  void Repair(bool heal_tried, std::function<void()> then);
  // Runs one step apart: the rebuild of the views, the heal of events.db or
  // the going on without its unreadable items; then Repair again after
  // events.db's work, `then` after the views.
  void RunRepairStep(RebuildPage::Work work, std::function<void()> then);
  // After a repair while the tabs were in front: the notices are shown, and
  // back to the tabs, which read their records anew; the scrub goes on.
  void ResumeAfterRepair();
  void BackToTheTabs();
  // Whether the tabs, the search or the settings view are in front (not the
  // password screen nor the rebuild page).
  bool ContentShown() const;
  // Puts `page` (the main content, the password screen or the rebuild page)
  // in front: it shows over the page in front and `fill` runs (a tab loads);
  // when the focus was in the page in front, it moves once, straight to
  // where the new page puts or rests it (the tab's field or list, the
  // password field, the rebuild page's bar); then the old page hides. With
  // `hold_focus` (the main content at an unlock) the focus and the old page
  // stay until EndUnlockHold.
  void ShowPage(QWidget* page, const std::function<void()>& fill = {}, bool hold_focus = false);
  // Repairs the files a read, a save or the scrub finds damaged, as it finds
  // them.
  void WatchDamage();
  void OnTabSelected(int index);
  void RegisterWindowShortcuts();
  // Puts the title of what is in front in the window's title bar.
  void ShowTitle();
  // The focus went to `now`: a widget of the window that cannot be seen (a
  // field of a tab loading behind the settings view) does not keep it; it
  // goes back to `old` when that shows, else where the view in front rests
  // it (Unfocus). A focus lost with a widget that hid settles too.
  void KeepFocusInSight(QWidget* old, QWidget* now);
  // Settles the focus (SettleFocus) once the current event is handled.
  // `passed_on`: the control that Qt gave the focus of a widget that hid;
  // it does not keep it either.
  void PostFocusSettle(QWidget* passed_on);
  // While no shown control has the focus, or the control that it was
  // passed on to still has it, puts it where the view in front rests it.
  void SettleFocus();
  // The search view or the settings view when shown, else the current tab.
  QWidget* FrontView() const;
  // Where the focus rests in the view in front; null for nowhere.
  QWidget* RestingFocus() const;
  // Where it rests in `front`, a view of the main content that shows.
  QWidget* RestingFocusIn(QWidget* front) const;
  // Selects the tab of `index` while the focus is in the current one: the
  // new tab shows and loads, `then` runs (an item opens), the focus goes
  // into the new tab, then the old one hides.
  void SwitchTabWithFocus(int index, const std::function<void()>& then = {});
  // The search or the settings view closes (Toolbar::ViewsClosing): the
  // focus, when it is there (or with `from_toolbar` on the toolbar), goes
  // into the tab in front before the view hides.
  void FocusTabsBeforeViewsHide(bool from_toolbar);

  QApplication* application_;
  Features features_;
  FormFactor form_;
  std::unique_ptr<app::Core> core_;
  std::unique_ptr<sync::SyncClient> sync_;
  std::function<Time()> clock_;
  std::unique_ptr<Preferences> preferences_;
  AppConf app_conf_;
  ShortcutMap shortcut_map_;
  DialogStack dialog_stack_;
  Backstack* backstack_ = nullptr;
  std::unique_ptr<KeyFileWrites> key_file_writes_;
  // The texts of the tabs' title (SetTitle).
  QStringList tab_title_;
  std::vector<std::function<void()>> unlock_hooks_;
  std::string sync_server_;

  MainWindow* window_ = nullptr;  // owns the widgets below
  QStackedWidget* pages_ = nullptr;
  QWidget* content_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  std::array<Screen*, kTabCount> screens_{};  // the pages of `tabs_`
  LoginWidget* login_ = nullptr;
  RebuildPage* rebuild_page_ = nullptr;
  QWidget* health_banner_ = nullptr;
  QLabel* health_banner_text_ = nullptr;
  QPushButton* health_banner_button_ = nullptr;
  QWidget* repair_bar_ = nullptr;
  QLabel* repair_bar_text_ = nullptr;
  QPushButton* repair_bar_button_ = nullptr;
  Toolbar* toolbar_ = nullptr;
  QWidget* search_view_ = nullptr;
  QWidget* settings_view_ = nullptr;
  QPointer<QMessageBox> error_dialog_;
  bool focus_settle_posted_ = false;
  QPointer<QWidget> focus_passed_on_;
  // The control that had the focus when a step asked for it to move
  // (Unfocus); it keeps it until the settle.
  QPointer<QWidget> focus_released_;
  // UnlockFocusHeld.
  bool unlock_focus_held_ = false;
  bool window_closed_ = false;
  // Set once the window closed: results that arrive later are dropped.
  bool closing_ = false;
  // While the core is repaired apart (a rebuild of the views, a heal of
  // events.db: the interface thread leaves it alone), and whether a Lock
  // came meanwhile.
  bool repairing_ = false;
  bool lock_after_repair_ = false;
  // What the user is told after the repair: the notices taken for the
  // rebuild page, the failures of its steps.
  std::vector<app::DataHealth::Notice> notices_kept_;
  std::vector<Error> repair_errors_;
  // How many repairs this window started; what was read before one is not
  // used after it.
  int repairs_ = 0;
  // Whether the search index is built for the current unlock, the repairs
  // started before it began, and whether a build dropped because a repair
  // ran meanwhile waits for the repair's end to start again.
  bool search_building_ = false;
  int search_build_repairs_ = 0;
  bool search_after_repair_ = false;
  // Whether the scrub runs apart, whether it is to run once more when it
  // ends, and a pause asked of it (shared with its thread).
  bool scrub_running_ = false;
  bool scrub_again_ = false;
  Duration scrub_recheck_ = kHour;
  std::shared_ptr<std::atomic<bool>> scrub_paused_ = std::make_shared<std::atomic<bool>>(false);
  // Whether why saves are refused was told since the unlock.
  bool refusal_told_ = false;
  // How many Locks this window took.
  int locks_ = 0;
  int unlocks_ = 0;
  // Reading ahead: whether each tab's records are read since the last
  // unlock, the tab that waits to load (-1 for none) and the item it is to
  // open then.
  std::array<bool, kTabCount> tab_read_{};
  int tab_waiting_ = -1;
  std::optional<std::string> item_waiting_;
  // The tabs whose records are read once the search index is built.
  std::vector<int> read_ahead_later_;
  std::function<void(std::stop_token)> read_ahead_gate_;
  std::function<void(std::stop_token)> heal_gate_;
  // Declared last: destroyed first, after its threads were joined.
  Background background_;
};

}  // namespace tarnwick::shell

#endif  // TARNWICK_SHELL_TARNWICK_H_
