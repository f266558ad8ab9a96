#include "shell/tarnwick.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/core.h"
#include "base/log.h"
#include "crypto/key.h"
#include "domain/bus.h"
#include "domain/command.h"
#include "domain/text_helpers.h"
#include "shell/key_file_writes.h"
#include "shell/login_widget.h"
#include "shell/rebuild_page.h"
#include "shell/resources.h"
#include "shell/toolbar.h"
#include "sync/sync_client.h"
#include "views/read_model.h"
#include "widgets/accessible.h"
#include "widgets/entries.h"
#include "widgets/focus_moves.h"
#include "widgets/i18n.h"
#include "widgets/icons.h"
#include "widgets/importance.h"

namespace tarnwick::shell {
namespace {

using widgets::Tr;
using widgets::TrN;

constexpr QKeyCombination Ctrl(Qt::Key key) { return QKeyCombination(Qt::ControlModifier, key); }

// The Control+letters that the window hands to the current screen's map.
constexpr Qt::Key kScreenLetters[] = {Qt::Key_W, Qt::Key_D, Qt::Key_L, Qt::Key_M, Qt::Key_N,
                                      Qt::Key_O, Qt::Key_P, Qt::Key_S, Qt::Key_T};
constexpr Qt::Key kTabKeys[] = {Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4, Qt::Key_5};
// The priority (nice value) of the threads that read the tabs' records
// ahead after an unlock.
constexpr int kReadAheadNice = 10;
// How long the tabs wait behind a note for the note to take the focus.
constexpr int kNoteActivationMs = 250;

// Whether the keyboard focus can be put on `w` in `window` now: a shown,
// enabled widget of the window.
bool CanTakeFocus(const QWidget* w, const QWidget* window) {
  return w != nullptr && w->window() == window && w->isVisible() && w->isEnabled();
}

// A rebuild's progress, passed from its thread to `show` on `widget`'s
// thread: a few hundred updates at most (every half percent, and the last).
// The widget outlives the rebuild: the window joins the thread before it goes.
template <typename Widget>
app::Core::RebuildObserver ProgressShownOn(Widget* widget, void (Widget::*show)(int64_t, int64_t)) {
  return [widget, show, shown = int64_t{-1}](const app::Core::RebuildProgress& p) mutable {
    const int64_t total = p.maximum;
    const auto replayed = static_cast<int64_t>(p.value);
    const int64_t step = std::max<int64_t>(1, total / 200);
    if (shown >= 0 && replayed < total && replayed - shown < step) return;
    shown = replayed;
    QMetaObject::invokeMethod(
        widget, [widget, show, replayed, total] { (widget->*show)(replayed, total); },
        Qt::QueuedConnection);
  };
}

}  // namespace

MainWindow::MainWindow(Tarnwick& app) : app_(app) {}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  bool back = app_.is_desktop() ? event->key() == Qt::Key_Escape : event->key() == Qt::Key_Back;
  if (back && event->modifiers() == Qt::NoModifier && KeysReachTheWindow()) {
    event->accept();
    app_.GoBack();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

bool MainWindow::KeysReachTheWindow() const {
  // A key that a focused widget left alone travels up to the window; it
  // still belongs to that widget when the widget takes keys of its own. A
  // button keeps the focus after a click: were it to keep Escape, a click
  // would take Escape away.
  QWidget* focused = focusWidget();
  return focused == nullptr || focused == this || !widgets::KeepsItsKeys(focused);
}

bool MainWindow::focusNextPrevChild(bool next) {
  // Qt passes the focus of a control that hides (or whose part of the
  // window hides) on to the next control of the Tab chain: a control on the
  // way, which a screen reader would start to say. It stays until the step
  // that hid it has shown what comes instead, and then goes straight there.
  if (QWidget* focused = QApplication::focusWidget();
      focused != nullptr && focused != this && focused->window() == this && !focused->isVisible()) {
    app_.HoldFocusOfHiddenControl(focused);
    return true;
  }
  return QMainWindow::focusNextPrevChild(next);
}

void MainWindow::changeEvent(QEvent* event) {
  // A screen reader that stays running reads the new title: once the step
  // that changed it is over (a step may set it more than once), and only
  // when it differs from the one it heard last.
  if (event->type() == QEvent::WindowTitleChange) PostTitleTelling();
  QMainWindow::changeEvent(event);
}

void MainWindow::PostTitleTelling() {
  if (title_announcement_posted_) return;
  title_announcement_posted_ = true;
  QTimer::singleShot(0, this, [this] {
    title_announcement_posted_ = false;
    // An unlock that holds the focus tells the title once it moves it.
    if (app_.UnlockFocusHeld() || windowTitle() == announced_title_) return;
    announced_title_ = windowTitle();
    widgets::AnnounceTitle(this);
  });
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!closed_) {
    closed_ = true;
    app_.OnWindowClosed();
  }
  event->accept();
}

Tarnwick::Tarnwick(QApplication* application, Features features, FormFactor form,
                   std::unique_ptr<app::Core> core, std::unique_ptr<sync::SyncClient> sync,
                   std::function<Time()> clock)
    : application_(application),
      features_(std::move(features)),
      form_(form),
      core_(std::move(core)),
      sync_(std::move(sync)),
      clock_(clock ? std::move(clock) : std::function<Time()>([] { return Time::Now(); })),
      preferences_(std::make_unique<Preferences>()) {
  // Until the first unlock no tab waits for records read ahead.
  tab_read_.fill(true);
  // An entry that refuses a paste too long for it says so in the error
  // dialog, like a refused command.
  widgets::SetTooLongReporter(
      [this](QWidget*, const QString& message) { ShowError(Error(message.toStdString())); });
  key_file_writes_ = std::make_unique<KeyFileWrites>(*core_, background_);
  connect(key_file_writes_.get(), &KeyFileWrites::Unclaimed, this,
          [this](const QString& text, bool ok) { ShowKeyFileOutcome(text, ok); });
  connect(key_file_writes_.get(), &KeyFileWrites::Idle, this, [this] {
    if (login_ != nullptr) login_->EndKeyFileWait();
  });
  WatchDamage();
}

Tarnwick::~Tarnwick() {
  // The work running apart uses the core: it ends first.
  closing_ = true;
  application_->removeEventFilter(this);
  background_.StopAll();
  widgets::SetTooLongReporter({});
  core_->OnHealthChange({});
  // The widgets go next: they hold references to the parts below.
  delete window_;
  window_ = nullptr;
  if (sync_) sync_->Shutdown();
}

Sender& Tarnwick::bus() { return core_->bus(); }
views::ReadModel& Tarnwick::model() { return core_->model(); }

void Tarnwick::AddGlobalShortcuts(const std::vector<widgets::Shortcuttable*>& entries) {
  for (widgets::Shortcuttable* entry : entries) {
    for (int i = 0; i < kTabCount; ++i) {
      entry->AddShortcut(Ctrl(kTabKeys[i]), [this, i] { SelectTab(i); });
    }
    entry->AddShortcut(Ctrl(Qt::Key_F), [this] { toolbar_->FocusSearch(); });
    entry->AddShortcut(Ctrl(Qt::Key_Q), [this] { window_->close(); });
    entry->AddShortcut(QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_S),
                       [this] { MakeScreenshot(); });
  }
}

void Tarnwick::AddEscapeHandler(const std::vector<widgets::Inputable*>& entries) {
  for (widgets::Inputable* entry : entries) {
    entry->SetOnTypedKey([this](QKeyEvent* event) {
      if (event->key() != Qt::Key_Escape || backstack_ == nullptr) return;
      // Taken here: the window must not run a second back step.
      event->accept();
      backstack_->Top()();
      // The step may have closed the form of the entry.
      PostFocusSettle(nullptr);
    });
  }
}

void Tarnwick::Unfocus() {
  // The control keeps the focus until the step has shown what it shows:
  // taken away now, the focus would be heard on the control as it lets go
  // and on the window frame on the way.
  focus_released_ = window_->focusWidget();
  PostFocusSettle(nullptr);
}

void Tarnwick::HoldFocusOfHiddenControl(QWidget* focused) {
  // The step that hid it goes on; the settle moves the focus once it ends.
  PostFocusSettle(focused);
}

void Tarnwick::PostFocusSettle(QWidget* passed_on) {
  if (passed_on != nullptr) focus_passed_on_ = passed_on;
  if (focus_settle_posted_) return;
  focus_settle_posted_ = true;
  QTimer::singleShot(0, this, [this] { SettleFocus(); });
}

void Tarnwick::SettleFocus() {
  focus_settle_posted_ = false;
  const QPointer<QWidget> passed_on = std::exchange(focus_passed_on_, nullptr);
  // A held unlock moves the focus itself when the hold ends.
  if (closing_ || window_ == nullptr || pages_ == nullptr || LoginShown() || unlock_focus_held_) {
    return;
  }
  const QPointer<QWidget> released = std::exchange(focus_released_, nullptr);
  QWidget* focused = window_->focusWidget();
  // The window itself, or a container given the focus for want of a
  // control, is no place a person sees; nor is the control a step let go.
  const bool nowhere = focused == nullptr || focused == window_ || !focused->isVisible() ||
                       focused->focusPolicy() == Qt::NoFocus || focused == released;
  if (!nowhere && (passed_on.isNull() || focused != passed_on)) return;
  QWidget* rest = RestingFocus();
  // A view with no place to rest it (a search view whose field waits for
  // the index): the first control that shows, rather than one that hides.
  if (rest == nullptr && focused != nullptr && focused != window_ && !focused->isVisible()) {
    rest = widgets::FirstShownStop(window_);
  }
  if (rest != nullptr) rest->setFocus(Qt::OtherFocusReason);
}

QWidget* Tarnwick::FrontView() const {
  if (!settings_view_->isHidden()) return settings_view_;
  if (!search_view_->isHidden()) return search_view_;
  return tabs_->currentWidget();
}

QWidget* Tarnwick::RestingFocus() const { return RestingFocusIn(FrontView()); }

QWidget* Tarnwick::RestingFocusIn(QWidget* front) const {
  if (front == nullptr) return nullptr;
  if (QWidget* stop = widgets::RestingStopIn(front)) return stop;
  // A view that starts with its fields (capture, clarify), or shows a text
  // alone ("All clear", a search that found nothing).
  if (tabs_->indexOf(front) >= 0 && CanTakeFocus(tabs_->tabBar(), window_)) {
    return tabs_->tabBar();
  }
  if (front == search_view_ && CanTakeFocus(toolbar_->search_field(), window_)) {
    return toolbar_->search_field();
  }
  return nullptr;
}

void Tarnwick::SetTitle(const QStringList& texts) {
  tab_title_ = texts;
  ShowTitle();
}

void Tarnwick::ShowTitle() {
  // The password screen keeps its own title.
  if (window_ == nullptr || (pages_ != nullptr && LoginShown())) return;
  // The search and the settings view name themselves in their own
  // windowTitle.
  QStringList texts = tab_title_;
  for (QWidget* view : {settings_view_, search_view_}) {
    if (view != nullptr && !view->isHidden()) texts = {view->windowTitle()};
  }
  QString title = QStringLiteral("Tarnwick");
  for (const QString& text : texts) {
    if (!text.isEmpty()) title += QStringLiteral(": ") + text;
  }
  window_->setWindowTitle(title);
}

void Tarnwick::KeepFocusInSight(QWidget* old, QWidget* now) {
  // A control that hides with the focus keeps it until its step ends
  // (MainWindow::focusNextPrevChild); one that lost it to no control at all
  // settles too.
  if (window_ != nullptr && old != nullptr && now == nullptr && old->window() == window_ &&
      !old->isVisible()) {
    PostFocusSettle(nullptr);
  }
  if (now == nullptr || window_ == nullptr || now->window() != window_ || now->isVisible()) {
    return;
  }
  // Focusing `old` or the window sends focusChanged again, for a shown
  // widget: this runs once more and stops at the test above.
  if (old != nullptr && old != now && old->window() == window_ && old->isVisible()) {
    old->setFocus(Qt::OtherFocusReason);
  } else {
    Unfocus();
  }
}

QString Tarnwick::ShortcutLabel(const QString& label, QChar letter) const {
  if (!is_desktop()) return label;
  return QString::fromStdString(UnderlineChar(label.toStdString(), QString(letter).toStdString()));
}

void Tarnwick::ShowError(const Error& error) {
  // The page store's own words name pages, not what to do.
  const Error shown = core_->health().ForUser(error);
  QString text = widgets::Translated(core_->health().ForUserText(error));
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  // A save refused for items that cannot be read offers the way out.
  if (UnreadableRefusal() && shown.Is(store::ErrEventStoreDamaged)) {
    ShowUnreadableItems(text);
    return;
  }
  ShowMessage(QMessageBox::Critical, text);
}

bool Tarnwick::UnreadableRefusal() const {
  return core_->IsUnlocked() && !core_->health().HealWaiting() &&
         !core_->health().UnreadableItems().empty() && core_->health().Refusal().has_value();
}

int Tarnwick::GoneCount() const {
  size_t count = 0;
  for (const app::FileFinding::Item& item : core_->health().GoneItems()) {
    count += std::max<size_t>(item.Count(), 1);
  }
  return static_cast<int>(count);
}

bool Tarnwick::GoneOnly() const {
  const std::vector<app::FileFinding::Item> items = core_->health().UnreadableItems();
  return !items.empty() && std::all_of(items.begin(), items.end(),
                                       [](const app::FileFinding::Item& item) { return item.gone; });
}

int Tarnwick::UnreadableCount() const {
  int count = 0;
  for (const app::FileFinding::Item& item : core_->health().UnreadableItems()) {
    if (!item.aggregate_id.empty()) ++count;
  }
  return count;
}

void Tarnwick::UpdateHealthBanner() {
  const bool refused = UnreadableRefusal();
  if (refused) {
    const int count = UnreadableCount();
    health_banner_text_->setText(
        GoneOnly() ? Tr("unreadable.banner.gone",
                        "Nothing is saved: changes Tarnwick saved are not in events.db.")
        : count == 0
            ? Tr("unreadable.banner.changes", "Nothing is saved: some changes cannot be read.")
            : TrN("unreadable.banner",
                  count == 1 ? "Nothing is saved: {{.Count}} item cannot be read."
                             : "Nothing is saved: {{.Count}} items cannot be read.",
                  count, {{"Count", std::to_string(count)}}));
    // A screen reader that meets the button alone hears what it is about.
    health_banner_button_->setAccessibleDescription(health_banner_text_->text());
  }
  health_banner_->setVisible(refused);
}

void Tarnwick::ShowUnreadableRefusal() {
  if (!UnreadableRefusal()) return;
  ShowUnreadableItems(widgets::Translated(*core_->health().RefusalText()));
}

QMessageBox* Tarnwick::ShowMessage(QMessageBox::Icon icon, const QString& text,
                                   const std::function<void(QMessageBox*)>& buttons) {
  auto* box = new QMessageBox(icon, QStringLiteral("Tarnwick"), text, QMessageBox::Ok, window_);
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  // Before it shows: the box gives the focus to its default button then.
  if (buttons) {
    box->setStandardButtons(QMessageBox::NoButton);
    buttons(box);
  }
  box->show();
  box->activateWindow();
  dialog_stack_.Push(box);
  error_dialog_ = box;
  return box;
}

bool Tarnwick::Send(const Command& command) {
  Status sent = core_->bus().Send(CallContext(), command);
  if (!sent) {
    ShowError(sent.error());
    // A save refused because events.db waits for its heal ("is being
    // repaired"): the heal runs now, once the screen has kept what the
    // person typed, rather than when the repair bar's button is pressed.
    if (core_->HealWaiting() &&
        core_->health().ForUser(sent.error()).Is(store::ErrEventStoreDamaged)) {
      QTimer::singleShot(0, this, [this] {
        if (core_->HealWaiting()) RepairNow();
      });
    }
    return false;
  }
  return true;
}

void Tarnwick::SelectTab(int index) {
  if (index < 0 || index >= tabs_->count()) return;
  // With the search or the settings view open the tab is selected behind
  // it and the view stays until it is closed; the tab loading there cannot
  // take the keyboard focus (KeepFocusInSight) nor the title (SetTitle).
  if (index != tabs_->currentIndex() && !tabs_->isHidden() &&
      (widgets::HasFocusIn(tabs_->currentWidget()) || tabs_->tabBar()->hasFocus())) {
    SwitchTabWithFocus(index);
  } else {
    tabs_->setCurrentIndex(index);
  }
  // Also on the tab already chosen: the focus comes back into it.
  PostFocusSettle(nullptr);
}

void Tarnwick::SwitchTabWithFocus(int index, const std::function<void()>& then) {
  // Left to Qt, the page with the focus would hide first and pass it on to
  // the toolbar, the new page would give it to the control it last had,
  // shown or not, and a focused tab bar would name the new tab on the way:
  // each heard by a screen reader. Instead the new page shows over the old
  // one and loads, the focus goes into it (to the field its screen asks
  // for, the control it had there, where the page rests it, or for a page
  // that shows a text alone to its tab), and only then does the old page
  // hide.
  QWidget* old_page = tabs_->currentWidget();
  QWidget* new_page = tabs_->widget(index);
  QTabBar* bar = tabs_->tabBar();
  auto* stack = tabs_->findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly);
  if (stack == nullptr || stack->indexOf(new_page) != index) {
    tabs_->setCurrentIndex(index);
    if (then) then();
    return;
  }
  QWidget* last = new_page->focusWidget();
  new_page->setGeometry(old_page->geometry());
  new_page->show();
  new_page->raise();
  shortcut_map_.Clear();
  LoadTab(index);
  if (then) then();
  QWidget* to = nullptr;
  if (widgets::HasFocusIn(old_page) || bar->hasFocus()) {
    const bool last_shows = last != nullptr && last != new_page && new_page->isAncestorOf(last) &&
                            last->isVisible() && last->isEnabled() &&
                            (last->focusPolicy() & Qt::TabFocus) != 0;
    to = !then && last_shows ? last : RestingFocusIn(new_page);
  }
  // The tab bar is told of the new tab after the focus left it, or, when
  // it takes the focus itself, before: a focused bar names its current tab.
  if (to != nullptr && to != bar) to->setFocus(Qt::OtherFocusReason);
  {
    // The pages change below.
    const QSignalBlocker quiet(bar);
    bar->setCurrentIndex(index);
  }
  widgets::AnnounceTabBarName(bar);
  if (to == bar) bar->setFocus(Qt::OtherFocusReason);
  stack->setCurrentIndex(index);
  tabs_->update();
  screens_[index]->update();
}

void Tarnwick::OpenItemInTab(int index, const std::string& id) {
  if (index < 0 || index >= tabs_->count()) return;
  auto open = [this, index, id] {
    if (!tab_read_[index]) {
      tab_waiting_ = index;
      item_waiting_ = id;
      return;
    }
    screens_[index]->OpenItem(id);
  };
  // The tab shows (still beside an open search or settings view) and is
  // chosen before it opens the item, so that the field the item opens in
  // can take the focus; the focus goes there, or where the item's view
  // rests it, before the page or the view that had it hides.
  const bool views_open = tabs_->isHidden();
  if (views_open) tabs_->show();
  focus_released_ = window_->focusWidget();
  if (index != tabs_->currentIndex() && widgets::HasFocusIn(tabs_->currentWidget())) {
    SwitchTabWithFocus(index, open);
  } else {
    tabs_->setCurrentIndex(index);
    open();
  }
  if (views_open) toolbar_->Reset();
  PostFocusSettle(nullptr);
}

void Tarnwick::GoBack() {
  if (LoginShown()) return;
  if (QWidget* dialog = dialog_stack_.Pop()) {
    dialog->close();
    return;
  }
  // Behind the rebuild page the screens are left alone.
  if (!ContentShown()) return;
  if (search_view_->isHidden() && settings_view_->isHidden()) {
    if (backstack_ != nullptr) backstack_->Top()();
    // The step may have left the focus with no control.
    PostFocusSettle(nullptr);
    return;
  }
  // Back in the tab in front, the focus goes there too, also from the
  // toolbar's button that opened the view (FocusTabsBeforeViewsHide).
  toolbar_->Reset();
  PostFocusSettle(nullptr);
}

void Tarnwick::FocusTabsBeforeViewsHide(bool from_toolbar) {
  QWidget* focused = window_->focusWidget();
  const bool in_view = widgets::HasFocusIn(settings_view_) || widgets::HasFocusIn(search_view_);
  const bool on_toolbar = from_toolbar && focused != nullptr && toolbar_->isAncestorOf(focused);
  if (!in_view && !on_toolbar) return;
  if (QWidget* rest = RestingFocusIn(tabs_->currentWidget())) rest->setFocus(Qt::OtherFocusReason);
}

void Tarnwick::DispatchScreenShortcut(QKeyCombination shortcut) {
  QString name = widgets::ShortcutName(shortcut);
  Logf("shortcut pressed: {}", name.toStdString());
  if (Action action = shortcut_map_.Get(name)) {
    Log("found callback in shortcutmap");
    action();
  } else {
    Log("failed to find callback in shortcutmap");
  }
}

void Tarnwick::OnUnlock(std::function<void()> hook) { unlock_hooks_.push_back(std::move(hook)); }

void Tarnwick::UnlockWithPassword(QByteArray password, PasswordDone done) {
  OpenWithPassword(std::move(password), /*create=*/false, std::move(done));
}

void Tarnwick::CreateKeyFile(QByteArray password, PasswordDone done) {
  OpenWithPassword(std::move(password), /*create=*/true, std::move(done));
}

void Tarnwick::OpenWithPassword(QByteArray password, bool create, PasswordDone done) {
  app::Core* core = core_.get();
  RunApart<Result<app::UnlockKeys>>(
      this,
      [core, create, password = std::move(password)](std::stop_token) mutable {
        auto keys = create ? core->MakeKeyFile(PasswordView(password))
                           : core->DeriveUnlockKeys(PasswordView(password));
        WipeBytes(password);
        return keys;
      },
      [this, create, done = std::move(done)](Result<app::UnlockKeys> keys) {
        if (closing_) return;
        if (!keys) {
          done(std::unexpected(keys.error()));
          return;
        }
        if (create) login_->SetMode(LoginWidget::kOpen);
        OpenWithKeys(std::move(*keys), std::move(done));
      });
}

void Tarnwick::OpenWithKeys(app::UnlockKeys keys, PasswordDone done) {
  if (repairing_) {
    // A repair stopped by a Lock has not given its result back yet; that
    // locks the core, so this unlock waits for it.
    auto held = std::make_shared<app::UnlockKeys>(std::move(keys));
    QTimer::singleShot(10, this, [this, held, done = std::move(done)] {
      if (!closing_) OpenWithKeys(std::move(*held), done);
    });
    return;
  }
  core_->AcceptKeys(std::move(keys));
  if (core_->HealWaiting()) {
    // events.db is written anew first, then the views missing are rebuilt,
    // both on the rebuild page; the tabs open after them.
    done(Ok());
    Repair(/*heal_tried=*/false, [this] {
      core_->FinishUnlock();
      OpenMainContent();
    });
    return;
  }
  if (!core_->ViewsMissing() && !core_->LostCommitWaiting()) {
    core_->FinishUnlock();
    OpenMainContent();
    done(Ok());
    return;
  }
  // The views are rebuilt from the events on a thread of their own while the
  // password screen shows how far it got. This thread leaves the core alone
  // until the result is back: the password screen stays, its keys reach no
  // screen, and a Lock meanwhile waits for the result (LockApp).
  repairing_ = true;
  lock_after_repair_ = false;
  app::Core::RebuildObserver observer = ProgressShownOn(login_, &LoginWidget::ShowRebuildProgress);
  app::Core* core = core_.get();
  RunApart<Status>(
      this,
      [core, observer = std::move(observer)](std::stop_token stop) {
        // What the newest commit of events.db wrote, where its meta page
        // did not read, is put back first (it reads the pages that commit
        // may have used; its findings go to the core's health).
        (void)core->RecoverLostCommit();
        return core->RestoreMissingViews(observer, std::move(stop));
      },
      [this, done = std::move(done)](Status rebuilt) {
        repairing_ = false;
        if (closing_) return;
        if (lock_after_repair_) {
          // Locked meanwhile: the rebuild stopped (or had just ended), and
          // the password screen stays for the next unlock.
          lock_after_repair_ = false;
          core_->Lock();
          done(Ok());
          return;
        }
        if (!rebuilt) {
          repair_errors_.push_back(
              Error::Wrap("failed to rebuild the views from the events", rebuilt.error()));
        }
        core_->FinishUnlock();
        OpenMainContent();
        done(Ok());
      });
}

void Tarnwick::OpenMainContent() {
  refusal_told_ = false;
  NoticesFirst([this] { OpenTheTabs(); });
}

void Tarnwick::OpenTheTabs() {
  // The index is built while the first screen loads; the search field stays
  // disabled until it is in place. The data files are scrubbed after it.
  StartSearchIndexBuild(++unlocks_);
  // The records of the tabs are read apart, the current tab's now and the
  // others' once the index is built (the two together would hold the pages
  // and copies of both at once) or once the tab is chosen; each tab waits
  // for its own.
  const int current = tabs_->currentIndex();
  ForgetTabReads(current);
  // A repair that the unlock found comes before the tabs: the focus goes
  // from the password field straight to the repair page (not by way of the
  // tab's field), and the tabs open once the repair has ended.
  const bool repair_first = !closing_ && core_->IsUnlocked() && SetAsideForRepair();
  if (!repair_first) {
    if (current >= 0) ReadAhead(unlocks_, {current});
    // The tab shows and loads now; the focus stays in the password field
    // until the tab's own records are read, and then goes once, to the tab
    // or to the rebuild page when they found damage (UnlockFocusHeld).
    ShowPage(
        content_,
        [this, current] {
          if (current >= 0) LoadTab(current);
        },
        /*hold_focus=*/true);
    ShowTitle();
  }
  // The stores are sealed now (the core reloaded the sync preferences during
  // the unlock), so syncs may run.
  sync_->Release();
  for (const auto& hook : unlock_hooks_) hook();
  if (repair_first) {
    Repair(/*heal_tried=*/false, [this] { ResumeAfterRepair(); });
    return;
  }
  // What the last run remembered, or the unlock found or repaired; what the
  // rebuild of the views found waits no longer.
  ActOnHealth();
  // A tab that reads nothing ahead takes the focus now.
  EndUnlockHoldWhenRead();
}

namespace {

// Runs `run` once when `window` becomes the active window, or at the latest
// after `most` milliseconds (also when the window goes first). It lives as
// long as `owner`, and not longer than that.
class ActivationWatch final : public QObject {
 public:
  ActivationWatch(QObject* owner, QWidget* window, int most, std::function<void()> run)
      : QObject(owner), run_(std::move(run)) {
    window->installEventFilter(this);
    QTimer::singleShot(most, this, [this] { Run(); });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowActivate) {
      // Once the activation is handled: the window's focus is in place.
      QTimer::singleShot(0, this, [this] { Run(); });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void Run() {
    if (!run_) return;
    std::function<void()> run = std::exchange(run_, nullptr);
    deleteLater();
    run();
  }

  std::function<void()> run_;
};

}  // namespace

void Tarnwick::NoticesFirst(std::function<void()> then) {
  // With nothing more to repair, the notes show first, over the page in
  // front, and the page behind them changes once the last of them has the
  // focus: the focus then moves in a window that is not the active one,
  // which no screen reader hears, and a reader hears the note alone, not
  // the tab's field on the way to it.
  if (closing_ || !core_->IsUnlocked() || core_->HealWaiting() || core_->DamageWaiting()) {
    then();
    return;
  }
  const QPointer<QMessageBox> before = error_dialog_;
  ShowNotices(/*over_any_page=*/true);
  QMessageBox* note = error_dialog_;
  if (note == nullptr || note == before || !note->isVisible() ||
      QApplication::activeWindow() == note) {
    then();
    return;
  }
  // A Lock or a close meanwhile drops `then` (the next unlock opens anew).
  new ActivationWatch(this, note, kNoteActivationMs,
                      [this, locks = locks_, then = std::move(then)] {
                        if (!closing_ && locks == locks_) then();
                      });
}

void Tarnwick::StartSearchIndexBuild(int unlock) {
  toolbar_->SetSearchEnabled(false);
  search_building_ = true;
  search_build_repairs_ = repairs_;
  app::Core* core = core_.get();
  RunApart<Result<app::SearchIndexBuild>>(
      this,
      [core](std::stop_token stop) {
        auto build = core->BuildSearchIndex(stop);
        // The word lists that patterns expand over are read here too, so
        // that the first pattern search does not wait for them (some 50 ms
        // of one core at 100,000 items); they follow every change from then
        // on.
        if (build && !stop.stop_requested()) {
          if (auto s = build->engine->PrepareWordLists(); !s) Log(s.error().Message());
        }
        return build;
      },
      [this, unlock](Result<app::SearchIndexBuild> build) {
        FinishSearchIndexBuild(unlock, std::move(build));
      });
}

void Tarnwick::FinishSearchIndexBuild(int unlock, Result<app::SearchIndexBuild> build) {
  const bool current = unlock == unlocks_ && !closing_;
  if (current) search_building_ = false;
  // A repair ran while it was built: the index may hold items the repair
  // took away. It is built again once the repair has ended.
  const bool stale = current && search_build_repairs_ != repairs_;
  if (stale) {
    if (repairing_) {
      search_after_repair_ = true;
    } else if (!LoginShown()) {
      StartSearchIndexBuild(unlocks_);
    }
  }
  // Built or not, the other tabs' records are read now, and the data files
  // scrubbed.
  if (current && !stale && ContentShown()) {
    ReadAhead(unlock, std::exchange(read_ahead_later_, {}));
    StartScrub(unlock);
  }
  if (closing_ || !build) return;  // a failed build was logged; the field stays disabled
  // A Lock, a later unlock or a repair since this build started: its index
  // is not used, and it is taken down apart, as it was built. Behind the
  // password screen the core is not asked: a rebuild of the views may be
  // using it.
  if (stale || unlock != unlocks_ || LoginShown() || !core_->IsUnlocked()) {
    Log("search index of an earlier unlock dropped");
    auto engine = std::move(build->engine);
    RunApart<bool>(
        this,
        [engine = std::move(engine)](std::stop_token) mutable {
          engine.reset();
          return true;
        },
        [](bool) {});
    return;
  }
  (void)core_->InstallSearchIndex(std::move(*build));
  toolbar_->SetSearchEnabled(core_->SearchReady());
}

void Tarnwick::ForgetTabReads(int current) {
  read_ahead_later_.clear();
  for (int i = 0; i < kTabCount; ++i) {
    tab_read_[i] = !views::ReadModel::ReadsAhead(kPhases[i]);
    if (i != current) read_ahead_later_.push_back(i);
  }
  tab_waiting_ = -1;
  item_waiting_.reset();
}

void Tarnwick::StartScrub(int unlock) {
  if (scrub_running_) {
    scrub_again_ = true;
    return;
  }
  scrub_running_ = true;
  scrub_paused_->store(false);
  app::Core* core = core_.get();
  RunApart<app::Core::ScrubOutcome>(
      this,
      [core, paused = scrub_paused_](std::stop_token stop) {
        // It may take minutes, and nothing waits for it: not even the
        // unlock's first focus move, which what it finds never takes back.
        app::LowerThreadForScrub();
        return core->ContinueScrub([&] { return !stop.stop_requested() && !paused->load(); });
      },
      [this, unlock](app::Core::ScrubOutcome outcome) {
        scrub_running_ = false;
        const bool again = std::exchange(scrub_again_, false);
        // Behind the password screen the next unlock starts it; the end of
        // a repair starts it again.
        if (closing_ || LoginShown() || repairing_) return;
        if (again) {
          StartScrub(unlocks_);
        } else if (unlock == unlocks_ && (outcome.pass_done || outcome.idle)) {
          ScrubWhenDue(unlock);
        }
        // A pass that met damage of events.db comes back blocked, with a
        // heal waiting.
        if (unlock == unlocks_) ActOnHealth();
      });
}

void Tarnwick::ScrubWhenDue(int unlock) {
  const Duration due = std::min(std::max(core_->UntilScrubDue(), kSecond), scrub_recheck_);
  QTimer::singleShot(static_cast<int>(due / kMillisecond), this, [this, unlock] {
    // Locked, or unlocked again (that unlock started its own), or busy.
    if (closing_ || unlock != unlocks_ || LoginShown() || repairing_ || scrub_running_) return;
    StartScrub(unlock);
  });
}

bool Tarnwick::ContentShown() const {
  return pages_->currentWidget() == content_ || unlock_focus_held_;
}

bool Tarnwick::Repairing() const {
  return repairing_ ||
         (pages_ != nullptr && pages_->currentWidget() == rebuild_page_ && !unlock_focus_held_);
}

QWidget* Tarnwick::MakeHealthBanner() {
  auto* banner = new QFrame();
  banner->setObjectName("healthBanner");
  banner->setFrameShape(QFrame::StyledPanel);
  health_banner_ = banner;
  health_banner_text_ = new QLabel(health_banner_);
  health_banner_text_->setWordWrap(true);
  health_banner_text_->setTextFormat(Qt::PlainText);
  widgets::SetImportance(health_banner_text_, widgets::Importance::kWarning);
  health_banner_button_ =
      new QPushButton(Tr("unreadable.banner.show", "What can I do?"), health_banner_);
  connect(health_banner_button_, &QPushButton::clicked, this, [this] { ShowUnreadableRefusal(); });
  auto* row = new QHBoxLayout(health_banner_);
  row->addWidget(health_banner_text_, 1);
  row->addWidget(health_banner_button_);
  health_banner_->hide();
  return health_banner_;
}

void Tarnwick::ShowPage(QWidget* page, const std::function<void()>& fill, bool hold_focus) {
  // A held unlock ends here: with the main content, the focus goes into
  // it; with another page (the rebuild page, the password screen at a
  // Lock) it moves from the password field, still the stack's page, once.
  if (page == content_) {
    EndUnlockHold();
  } else {
    DropUnlockHold();
  }
  QWidget* old_page = pages_->currentWidget();
  if (old_page == page) {
    if (fill) fill();
    return;
  }
  // Left to the stack, the page in front would let go of the focus as it
  // hides (heard as the window's frame), and the new page would give it to
  // the control it had last (the Lock button, the search button) before its
  // screen puts it where it goes: each heard by a screen reader. Instead the
  // new page shows over the old one and is filled (a tab loads and focuses
  // its field), the focus goes where the page rests it unless it is there
  // already, and only then does the old page hide.
  QWidget* focused = window_->focusWidget();
  const bool focus_leaves =
      focused == nullptr || focused == window_ || old_page->isAncestorOf(focused);
  page->setGeometry(old_page->geometry());
  page->show();
  page->raise();
  if (hold_focus) {
    // The screens' own focus moves wait too (widgets::HoldFocusMoves).
    unlock_focus_held_ = true;
    widgets::HoldFocusMoves(window_);
    application_->installEventFilter(this);
    if (fill) fill();
    return;
  }
  if (fill) fill();
  focused = window_->focusWidget();
  if (focus_leaves && (focused == nullptr || !page->isAncestorOf(focused))) {
    QWidget* to = nullptr;
    if (page == rebuild_page_) {
      to = rebuild_page_->FocusStop();
    } else if (page == login_) {
      to = login_->password();
    } else {
      to = RestingFocusIn(FrontView());
    }
    if (to != nullptr) to->setFocus(Qt::OtherFocusReason);
  }
  pages_->setCurrentWidget(page);
}

void Tarnwick::EndUnlockHoldWhenRead() {
  // The tab's own records are the one read the focus waits for: what it
  // found reached ActOnHealth before its result did (both come in order from
  // its thread), and a repair took the focus straight to the rebuild page.
  // The index build, the other tabs' reads and the scrub take as long as
  // the data is large; what they find is offered in the repair bar.
  if (!unlock_focus_held_) return;
  const int current = tabs_->currentIndex();
  if (current >= 0 && !tab_read_[current]) return;
  EndUnlockHold();
}

void Tarnwick::EndUnlockHold() {
  if (!unlock_focus_held_) return;
  unlock_focus_held_ = false;
  application_->removeEventFilter(this);
  QWidget* asked = widgets::EndFocusHold(window_);
  QWidget* focused = window_->focusWidget();
  // The focus is still on the page under the content (the password field,
  // the rebuild page's bar after a repair at the unlock) unless a click put
  // it into the content.
  if (focused == nullptr || focused == window_ || !content_->isAncestorOf(focused)) {
    // Where the tab asked for it while it loaded (its field, its list),
    // else where the tab rests it.
    QWidget* to = asked;
    if (to == nullptr || !content_->isAncestorOf(to) || !CanTakeFocus(to, window_)) {
      to = RestingFocusIn(FrontView());
    }
    if (to != nullptr) to->setFocus(Qt::OtherFocusReason);
  }
  pages_->setCurrentWidget(content_);
  window_->PostTitleTelling();
}

bool Tarnwick::DropUnlockHold() {
  if (!unlock_focus_held_) return false;
  unlock_focus_held_ = false;
  application_->removeEventFilter(this);
  (void)widgets::EndFocusHold(window_);
  content_->hide();
  window_->PostTitleTelling();
  return true;
}

bool Tarnwick::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // The stack sizes its own page alone: the content over it follows.
  if (type == QEvent::Resize && watched == pages_ && unlock_focus_held_) {
    content_->setGeometry(pages_->contentsRect());
    return false;
  }
  const bool key = type == QEvent::KeyPress || type == QEvent::KeyRelease;
  const bool acts = type == QEvent::KeyPress || type == QEvent::ShortcutOverride ||
                    type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
                    type == QEvent::TouchBegin;
  if (!key && !acts) return false;
  // A person who acts before the reads are done gets the tab at once.
  if (acts && unlock_focus_held_ && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == window_) {
    EndUnlockHold();
  }
  // The keys that were on their way to the password field (typed as the
  // hold ended) go to the control that has the focus now.
  if (key && login_ != nullptr && watched == login_->password() && !login_->isVisible()) {
    QWidget* to = window_->focusWidget();
    if (to != nullptr && to != watched && to->isVisible()) {
      std::unique_ptr<QEvent> copy(event->clone());
      QCoreApplication::sendEvent(to, copy.get());
      return true;
    }
  }
  return false;
}

void Tarnwick::WatchDamage() {
  // Called on the thread of the read, the save or the scrub that found the
  // damage.
  core_->OnHealthChange([this] {
    QMetaObject::invokeMethod(
        this, [this] { ActOnHealth(); }, Qt::QueuedConnection);
  });
}

void Tarnwick::ActOnHealth() {
  // At the unlock and after a repair the window looks for itself; behind
  // the password screen the core is locked or being repaired.
  if (closing_ || repairing_ || !ContentShown() || !core_->IsUnlocked()) return;
  // The person has the tabs: the focus stays where it is, and what waits is
  // offered. The notices wait for the repair, which tells what it did.
  if (!unlock_focus_held_ && RepairWaits()) {
    OfferRepair();
    return;
  }
  repair_bar_->hide();
  if (SetAsideForRepair()) {
    Repair(/*heal_tried=*/false, [this] { ResumeAfterRepair(); });
    return;
  }
  ShowNotices();
}

bool Tarnwick::RepairWaits() const { return core_->HealWaiting() || core_->DamageWaiting(); }

bool Tarnwick::RepairOffered() const { return repair_bar_ != nullptr && !repair_bar_->isHidden(); }

QWidget* Tarnwick::MakeRepairBar() {
  auto* bar = new QFrame();
  bar->setObjectName("repairBar");
  bar->setFrameShape(QFrame::StyledPanel);
  repair_bar_ = bar;
  repair_bar_text_ = new QLabel(repair_bar_);
  repair_bar_text_->setWordWrap(true);
  repair_bar_text_->setTextFormat(Qt::PlainText);
  widgets::SetImportance(repair_bar_text_, widgets::Importance::kWarning);
  repair_bar_button_ = new QPushButton(Tr("repair.offer.now", "Repair now"), repair_bar_);
  connect(repair_bar_button_, &QPushButton::clicked, this, [this] { RepairNow(); });
  auto* row = new QHBoxLayout(repair_bar_);
  row->addWidget(repair_bar_text_, 1);
  row->addWidget(repair_bar_button_);
  repair_bar_->hide();
  return repair_bar_;
}

void Tarnwick::OfferRepair() {
  const QString text =
      core_->HealWaiting()
          ? Tr("repair.offer.events",
               "The file events.db (your items) was found damaged: nothing is saved until it is "
               "repaired from the copies of your items.")
          : Tr("repair.offer.files",
               "A file of Tarnwick's lists, log or settings was found damaged: repairing makes it "
               "anew, and nothing of your items is lost.");
  const bool told = RepairOffered() && repair_bar_text_->text() == text;
  repair_bar_text_->setText(text);
  // A screen reader that meets the button alone hears what it is about.
  repair_bar_button_->setAccessibleDescription(text);
  repair_bar_->show();
  // Said once, wherever the focus is; it stays there.
  if (!told) widgets::AnnounceStatus(repair_bar_text_, nullptr, text);
}

void Tarnwick::RepairNow() {
  if (closing_ || repairing_ || !ContentShown() || unlock_focus_held_ || !core_->IsUnlocked()) {
    return;
  }
  // The bar hides behind the rebuild page, which takes the focus from its
  // button first (RunRepairStep). With nothing to rebuild (a file set aside
  // and made anew) the note that says so takes the focus, and the bar hides
  // behind it.
  if (SetAsideForRepair()) {
    Repair(/*heal_tried=*/false, [this] { ResumeAfterRepair(); });
    return;
  }
  ShowNotices();
  repair_bar_->hide();
}

bool Tarnwick::SetAsideForRepair() {
  // Views that a rebuild could not make again are not rebuilt over and over:
  // only once something new was set aside.
  bool set_aside = false;
  if (core_->DamageWaiting() && !core_->HealWaiting()) {
    core_->SetAsideDamagedFiles();
    set_aside = true;
  }
  // events.db put back or replaced under the window: the views are made
  // again from the file followed.
  if (core_->TakeViewsOwedByFollow()) set_aside = true;
  return core_->HealWaiting() || (set_aside && core_->ViewsMissing());
}

void Tarnwick::Repair(bool heal_tried, std::function<void()> then) {
  // As the terminal program does: heal, set aside, rebuild. A heal that
  // failed is not tried again in this run (HealWaiting says no then); one
  // that stopped without a Lock is left for the next unlock.
  if (!heal_tried && core_->HealWaiting()) {
    RunRepairStep(RebuildPage::Work::kHeal, std::move(then));
    return;
  }
  core_->SetAsideDamagedFiles();
  if (core_->ViewsMissing()) {
    RunRepairStep(RebuildPage::Work::kViews, std::move(then));
    return;
  }
  then();
}

void Tarnwick::RunRepairStep(RebuildPage::Work work, std::function<void()> then) {
  // Dialogs over the page would act on the core while it is repaired; the
  // messages (a refused save's, a notice) only tell, and stay.
  std::vector<QWidget*> messages;
  while (QWidget* dialog = dialog_stack_.Pop()) {
    if (qobject_cast<QMessageBox*>(dialog) != nullptr) {
      messages.push_back(dialog);
    } else {
      dialog->close();
    }
  }
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) dialog_stack_.Push(*it);
  // The page says what was set aside; those notices are shown again, with
  // the others, once the tabs are back.
  QString why;
  if (work == RebuildPage::Work::kViews) {
    for (app::DataHealth::Notice& notice : core_->health().TakeNotices()) {
      if (notice.kind == app::DataHealth::Notice::Kind::kInformation) {
        if (!why.isEmpty()) why += "\n";
        why += widgets::Translated(notice.words);
      }
      notices_kept_.push_back(std::move(notice));
    }
  }
  repairing_ = true;
  lock_after_repair_ = false;
  ++repairs_;
  scrub_paused_->store(true);
  if (work == RebuildPage::Work::kGoOnWithout && GoneOnly()) {
    why = Tr("heal.without.gone.why",
             "Tarnwick keeps the numbers of the changes that are not in events.db as taken, and "
             "saves again.");
  }
  rebuild_page_->Start(work, why, work == RebuildPage::Work::kGoOnWithout ? UnreadableCount() : 0);
  ShowPage(rebuild_page_);
  // Behind the page now: what it offered is under way.
  repair_bar_->hide();
  window_->setWindowTitle(rebuild_page_->Title());
  app::Core::RebuildObserver observer = ProgressShownOn(rebuild_page_, &RebuildPage::ShowProgress);
  app::Core* core = core_.get();
  const int unlock = unlocks_;
  RunApart<Status>(
      this,
      [core, work, gate = heal_gate_, observer = std::move(observer)](std::stop_token stop) {
        switch (work) {
          case RebuildPage::Work::kViews:
            break;
          case RebuildPage::Work::kHeal:
            if (gate) gate(stop);
            return core->HealEventStore(observer, std::move(stop));
          case RebuildPage::Work::kGoOnWithout:
            if (gate) gate(stop);
            return core->GoOnWithoutUnreadable(observer, std::move(stop));
        }
        return core->RestoreMissingViews(observer, std::move(stop));
      },
      [this, unlock, work, then = std::move(then)](Status done) mutable {
        repairing_ = false;
        if (closing_) return;
        if (lock_after_repair_) {
          // Locked meanwhile: the work stopped (or had just ended), the
          // password screen is in front, and what still waits is done at
          // the next unlock.
          lock_after_repair_ = false;
          core_->Lock();
          return;
        }
        if (unlock != unlocks_) return;
        if (work == RebuildPage::Work::kViews) {
          if (!done) {
            repair_errors_.push_back(
                Error::Wrap("failed to rebuild the views from the events", done.error()));
          }
          then();
          return;
        }
        // A heal that failed is told by DataHealth (a notice); going on
        // without the items is the user's choice, and its failure is shown.
        if (!done && work == RebuildPage::Work::kGoOnWithout) {
          repair_errors_.push_back(done.error());
        }
        Repair(/*heal_tried=*/true, std::move(then));
      });
}

void Tarnwick::ResumeAfterRepair() {
  NoticesFirst([this] { BackToTheTabs(); });
}

void Tarnwick::BackToTheTabs() {
  // Back to the tabs, which read their records anew.
  const int current = tabs_->currentIndex();
  ForgetTabReads(current);
  if (search_after_repair_) {
    // The index is built again; the other tabs are read after it, and the
    // scrub goes on then.
    search_after_repair_ = false;
    StartSearchIndexBuild(unlocks_);
  }
  std::vector<int> order{current};
  if (!search_building_) {
    order.insert(order.end(), read_ahead_later_.begin(), read_ahead_later_.end());
    read_ahead_later_.clear();
    StartScrub(unlocks_);
  }
  if (current >= 0) ReadAhead(unlocks_, std::move(order));
  ShowPage(content_, [this, current] {
    if (current >= 0) LoadTab(current);
  });
  ShowTitle();
  // What the repair found waits no longer; then the notices.
  ActOnHealth();
}

void Tarnwick::ShowNotices(bool over_any_page) {
  if (closing_ || (LoginShown() && !over_any_page)) return;
  using Kind = app::DataHealth::Notice::Kind;
  std::vector<app::DataHealth::Notice> notices = std::exchange(notices_kept_, {});
  for (app::DataHealth::Notice& notice : core_->health().TakeNotices()) {
    notices.push_back(std::move(notice));
  }
  // One message of each kind, the information first: what asks something
  // of the user ends on top.
  QString information, errors, unreadable;
  auto add = [](QString& text, const QString& line) {
    if (!text.isEmpty()) text += "\n\n";
    text += line;
  };
  for (const app::DataHealth::Notice& notice : notices) {
    switch (notice.kind) {
      case Kind::kInformation:
        add(information, widgets::Translated(notice.words));
        break;
      case Kind::kError:
        add(errors, widgets::Translated(notice.words));
        break;
      case Kind::kUnreadableItems:
        add(unreadable, widgets::Translated(notice.words));
        break;
    }
  }
  for (const Error& error : std::exchange(repair_errors_, {})) {
    QString text = QString::fromStdString(core_->health().ForUser(error).Message());
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    add(errors, text);
  }
  UpdateHealthBanner();
  if (!information.isEmpty()) ShowMessage(QMessageBox::Information, information);
  if (!errors.isEmpty()) ShowMessage(QMessageBox::Critical, errors);
  if (!unreadable.isEmpty()) ShowUnreadableItems(unreadable);
  if (!errors.isEmpty() || !unreadable.isEmpty()) refusal_told_ = true;
  // A refusal that no notice of this unlock told (the store found damaged
  // by a read, a save of another version's events): once per unlock.
  if (refusal_told_) return;
  std::optional<Error> refusal = core_->health().Refusal();
  if (!refusal || core_->HealWaiting()) return;
  refusal_told_ = true;
  if (!core_->health().UnreadableItems().empty()) {
    ShowUnreadableRefusal();
  } else {
    ShowError(*refusal);
  }
}

void Tarnwick::ShowUnreadableItems(const QString& text) {
  const int count = UnreadableCount();
  const bool gone = GoneOnly();
  ShowMessage(QMessageBox::Warning, text, [this, count, gone](QMessageBox* box) {
    QPushButton* go_on = box->addButton(
        gone ? TrN("unreadable.go-on.gone",
                   GoneCount() == 1 ? "Go on without this change" : "Go on without these changes",
                   GoneCount())
             : TrN("unreadable.go-on",
                   count == 1 ? "Go on without this item" : "Go on without these items", count),
        QMessageBox::AcceptRole);
    QPushButton* close = box->addButton(Tr("close", "Close"), QMessageBox::RejectRole);
    box->setDefaultButton(close);
    box->setEscapeButton(close);
    connect(box, &QMessageBox::buttonClicked, this, [this, go_on](QAbstractButton* clicked) {
      if (clicked == go_on) ConfirmGoOnWithout();
    });
  });
}

void Tarnwick::ConfirmGoOnWithout() {
  const int count = UnreadableCount();
  const QString question =
      GoneOnly()
          ? TrN("unreadable.confirm.gone",
                GoneCount() == 1
                    ? "Go on without this change? What events.db holds stays as it is, and "
                      "Tarnwick will not ask for it again."
                    : "Go on without these changes? What events.db holds stays as it is, and "
                      "Tarnwick will not ask for them again.",
                GoneCount())
          : TrN(
      "unreadable.confirm",
      count == 1 ? "Go on without this item? It cannot be brought back by Tarnwick afterwards. The "
                   "damaged file is kept beside the new one."
                 : "Go on without these items? They cannot be brought back by Tarnwick "
                   "afterwards. The damaged file is kept beside the new one.",
      count);
  ShowMessage(QMessageBox::Question, question, [this](QMessageBox* box) {
    QPushButton* yes = box->addButton(Tr("yes", "Yes"), QMessageBox::YesRole);
    QPushButton* no = box->addButton(Tr("no", "No"), QMessageBox::NoRole);
    box->setDefaultButton(no);
    box->setEscapeButton(no);
    connect(box, &QMessageBox::buttonClicked, this, [this, yes](QAbstractButton* clicked) {
      if (clicked != yes) return;
      // Asked while the tabs were in front; a Lock or a repair since then
      // closed the question.
      if (closing_ || repairing_ || !ContentShown() || !core_->IsUnlocked()) return;
      RunRepairStep(RebuildPage::Work::kGoOnWithout, [this] { ResumeAfterRepair(); });
    });
  });
}

void Tarnwick::ReadAhead(int unlock, std::vector<int> order) {
  std::erase_if(order, [this](int tab) { return tab_read_[tab]; });
  if (order.empty()) return;
  const int tab = order.front();
  const views::ReadModel* model = &core_->model();
  store::KeelDatabase* views = &core_->views_database();
  RunApart<Status>(
      this,
      [model, views, tab, gate = read_ahead_gate_](std::stop_token stop) {
        if (gate) gate(stop);
        // Gives way to the interface thread on a busy machine: the tab
        // waits a little longer rather than the window stalling. (Linux
        // gives each thread its own priority; the reading threads that
        // this one starts inherit it.)
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kReadAheadNice);
        Status read = model->ReadAhead(kPhases[tab], stop);
        // The records read are kept decoded; the file's pages are not needed.
        views->ReleaseMappedPages();
        return read;
      },
      [this, unlock, repairs = repairs_, tab, order = std::move(order)](Status read) mutable {
        // Locked, or unlocked again, meanwhile: the next unlock reads anew;
        // repaired meanwhile: the end of the repair reads anew.
        if (closing_ || unlock != unlocks_ || repairs != repairs_ || LoginShown()) return;
        // The tab's own reads will meet the failure again and report it.
        if (!read) {
          Logf("failed to read ahead the {} tab: {}", kPhases[tab], read.error().Message());
        }
        TabRead(tab);
        EndUnlockHoldWhenRead();
        order.erase(order.begin());
        ReadAhead(unlock, std::move(order));
      });
}

void Tarnwick::TabRead(int tab) {
  tab_read_[tab] = true;
  if (tab_waiting_ != tab) return;
  tab_waiting_ = -1;
  std::optional<std::string> item = std::exchange(item_waiting_, std::nullopt);
  if (tabs_->currentIndex() != tab) return;  // left meanwhile: it loads when selected
  LoadTab(tab);
  if (item) screens_[tab]->OpenItem(*item);
}

bool Tarnwick::ReadingAhead() const {
  return std::ranges::any_of(tab_read_, [](bool read) { return !read; });
}

void Tarnwick::LoadTab(int index) {
  if (!tab_read_[index]) {
    // Shown as it was until its records are read; meanwhile no shortcut
    // and no back step of another screen act on it.
    if (tab_waiting_ != index) item_waiting_.reset();
    tab_waiting_ = index;
    backstack_ = nullptr;
    // A tab chosen before its turn is read now rather than once the search
    // index is built (seconds at a hundred thousand items).
    if (!LoginShown() && std::erase(read_ahead_later_, index) > 0) ReadAhead(unlocks_, {index});
    return;
  }
  screens_[index]->Load();
}

void Tarnwick::LockApp() {
  ++locks_;
  if (repairing_) {
    // The views are being rebuilt, or events.db written anew, on a thread
    // of their own: the core is locked once that thread has given its
    // result back.
    lock_after_repair_ = true;
  } else {
    core_->Lock();
  }
  // A rebuild of the index or of the views still running is of no use now.
  background_.RequestStop();
  // Open dialogs would stay usable over the password screen: close them.
  while (QWidget* dialog = dialog_stack_.Pop()) dialog->close();
  ShowPage(login_, [this] { login_->SetMode(LoginWidget::kOpen); });
  // What it offered is repaired at the next unlock, before the tabs.
  repair_bar_->hide();
  window_->activateWindow();
  toolbar_->SetSearchEnabled(false);
  // A password change goes on: until it ends, the user could not know which
  // password opens the data.
  if (key_file_writes_->Running()) login_->WaitForKeyFile(key_file_writes_->working());
}

void Tarnwick::ShowKeyFileOutcome(const QString& text, bool ok) {
  if (closing_) return;
  if (LoginShown()) {
    login_->ShowKeyFileOutcome(text);
  } else {
    ShowMessage(ok ? QMessageBox::Information : QMessageBox::Critical, text);
  }
}

void Tarnwick::ShowChangePasswordDialog() {
  auto* dialog =
      new ChangePasswordDialog(*key_file_writes_, dialog_stack_,
                               settings_view_->isVisible() ? settings_view_ : nullptr, window_);
  dialog->Fit(/*grow_only=*/false);
  dialog->show();
  dialog->activateWindow();
  dialog_stack_.Push(dialog);
  dialog->current()->setFocus();
}

bool Tarnwick::SearchReady() const { return core_->SearchReady(); }

bool Tarnwick::LoginShown() const {
  return pages_->currentWidget() == login_ && !unlock_focus_held_;
}

void Tarnwick::MakeScreenshot() {
  shell::MakeScreenshot(window_, core_->directory(), is_desktop(), preferences_->Get(kThemeName));
}

void Tarnwick::OnWindowClosed() {
  if (window_closed_) return;
  window_closed_ = true;
  Log("closing...");
  closing_ = true;
  background_.RequestStop();
  if (is_desktop()) {
    QSize size = window_->size();
    preferences_->Set(kWindowHeight, size.height());
    preferences_->Set(kWindowWidth, size.width());
  }
  sync_->Shutdown();
}

Status Tarnwick::CloseStores() {
  closing_ = true;
  background_.StopAll();
  return core_->Close();
}

void Tarnwick::OnTabSelected(int index) {
  tabs_->update();
  if (index < 0 || index >= kTabCount) return;
  shortcut_map_.Clear();
  LoadTab(index);
  screens_[index]->update();
}

void Tarnwick::SetTabItemLabels(bool show) {
  if (tabs_->count() < kTabCount) return;
  for (int i = 0; i < kTabCount; ++i) {
    const QString name = Tr(kPhases[i], kPhases[i]);
    tabs_->setTabText(i, show ? name : QString());
    // Icons alone name their tab in a tooltip; a screen reader reads the
    // name either way.
    tabs_->setTabToolTip(i, show ? QString() : name);
    tabs_->tabBar()->setAccessibleTabName(i, name);
  }
}

void Tarnwick::RegisterWindowShortcuts() {
  auto add = [this](QKeyCombination keys, bool behind_login, std::function<void()> action) {
    auto* shortcut = new QShortcut(QKeySequence(keys), window_);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this, behind_login, action] {
      // Behind the password screen and the rebuild page only closing and
      // screenshots act.
      if (!behind_login && !ContentShown()) return;
      action();
    });
  };
  add(Ctrl(Qt::Key_Q), true, [this] { window_->close(); });
  add(Ctrl(Qt::Key_F), false, [this] { toolbar_->FocusSearch(); });
  for (int i = 0; i < kTabCount; ++i) add(Ctrl(kTabKeys[i]), false, [this, i] { SelectTab(i); });
  add(QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_S), true,
      [this] { MakeScreenshot(); });
  for (Qt::Key key : kScreenLetters) {
    add(Ctrl(key), false, [this, key] { DispatchScreenShortcut(Ctrl(key)); });
  }
}

}  // namespace tarnwick::shell

namespace tarnwick::shell {

void Tarnwick::BuildWindow(const TabFactory& make_tabs, const SettingsFactory& make_settings,
                           bool has_key_file) {
  window_ = new MainWindow(*this);
  window_->setWindowTitle(Tr("app.capture.title", "Tarnwick: Capture"));
  window_->setWindowIcon(application_->windowIcon());

  // The five tabs; no tab loads until the first unlock.
  tabs_ = new QTabWidget();
  tabs_->setDocumentMode(true);
  screens_ = make_tabs(*this);
  for (int i = 0; i < kTabCount; ++i) {
    tabs_->addTab(screens_[i], widgets::Icon(kPhases[i]), QString());
  }
  tabs_->setCurrentIndex(0);
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) { OnTabSelected(index); });
  widgets::TellTabBarNames(tabs_->tabBar());
  // A click on a tab chooses it as Control+1 to 5 do: with the focus in
  // the tab that was in front, the focus goes into the new one first.
  connect(tabs_->tabBar(), &QTabBar::tabBarClicked, this, [this](int index) {
    if (index >= 0 && index != tabs_->currentIndex() && !tabs_->isHidden()) SelectTab(index);
  });

  settings_view_ = make_settings(*this);
  toolbar_ = new Toolbar(model(), settings_view_);
  search_view_ = toolbar_->search_view();
  connect(toolbar_, &Toolbar::TabsShown, tabs_, &QWidget::setVisible);
  connect(toolbar_, &Toolbar::ShownViewChanged, this, [this] { ShowTitle(); });
  for (QWidget* view : {settings_view_, search_view_}) {
    connect(view, &QWidget::windowTitleChanged, this, [this] { ShowTitle(); });
  }
  connect(toolbar_, &Toolbar::UnfocusRequested, this, [this] { Unfocus(); });
  connect(toolbar_, &Toolbar::ViewsClosing, this,
          [this](bool from_toolbar) { FocusTabsBeforeViewsHide(from_toolbar); });
  connect(toolbar_, &Toolbar::ItemOpenRequested, this,
          [this](int tab, const QString& id) { OpenItemInTab(tab, id.toStdString()); });
  SetTabItemLabels(preferences_->Get(kTabLabels));
  toolbar_->SetSearchEnabled(false);
  AddGlobalShortcuts({toolbar_->search_field()});

  // The main content: the toolbar, the banner of saves refused for items
  // that cannot be read, the bar that offers a repair, and one of the tabs,
  // the settings view and the search view.
  content_ = new QWidget();
  // It shows over the password screen while an unlock holds the focus:
  // nothing of that page may show through where no part of it draws.
  content_->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(toolbar_);
  column->addWidget(MakeHealthBanner());
  column->addWidget(MakeRepairBar());
  column->addWidget(tabs_, 1);
  column->addWidget(settings_view_, 1);
  column->addWidget(search_view_, 1);

  login_ = new LoginWidget(
      [this](QByteArray pw, PasswordDone done) { CreateKeyFile(std::move(pw), std::move(done)); },
      [this](QByteArray pw, PasswordDone done) {
        UnlockWithPassword(std::move(pw), std::move(done));
      });
  connect(login_, &LoginWidget::TitleChanged, window_, &QWidget::setWindowTitle);
  // Keys typed as an unlock's held focus moves on (eventFilter).
  login_->password()->installEventFilter(this);
  rebuild_page_ = new RebuildPage();
  pages_ = new QStackedWidget();
  pages_->addWidget(login_);
  pages_->addWidget(content_);
  pages_->addWidget(rebuild_page_);
  pages_->setCurrentWidget(login_);
  window_->setCentralWidget(pages_);
  login_->SetMode(has_key_file ? LoginWidget::kOpen : LoginWidget::kCreate);

  if (is_desktop()) {
    window_->resize(preferences_->Get(kWindowWidth), preferences_->Get(kWindowHeight));
    RegisterWindowShortcuts();
  }
  // Keys go to the focused widget: it must be one that shows.
  connect(application_, &QApplication::focusChanged, this,
          [this](QWidget* old, QWidget* now) { KeepFocusInSight(old, now); });
}

}  // namespace tarnwick::shell
