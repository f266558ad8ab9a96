// The password screen (create and open modes), its password field, and the
// change-password dialog.
//
// Create mode asks for a new password twice; open mode for the password.
// The button action copies the password's bytes and hands them to the create
// or open action, which derives the keys on a thread of its own and wipes
// the copy; meanwhile the screen shows that it is working and ignores the
// button and Return. On success the fields are emptied. On failure the
// status says what failed: a failed unlock empties the password field and
// keeps the focus there for the next attempt; a failed creation keeps the
// texts. An empty new password is refused before anything is derived. When
// the views are rebuilt from the events during the unlock, the screen shows
// how far the rebuild is ("Rebuilding the views: N of M" and a bar). When the
// window locks while the key file is being written (a password change), the
// screen says so and takes no password until the write has ended; then it
// tells the write's outcome.
#ifndef TARNWICK_SHELL_LOGIN_WIDGET_H_
#define TARNWICK_SHELL_LOGIN_WIDGET_H_

#include <QByteArray>
#include <QDialog>
#include <QLineEdit>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "base/error.h"
#include "crypto/key.h"
#include "widgets/input.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tarnwick::shell {

class DialogStack;
class KeyFileWrites;

// A password copy's bytes as the key functions take them; valid while
// `bytes` is unchanged.
crypto::ByteView PasswordView(const QByteArray& bytes);
// Overwrites the bytes of a password copy.
void WipeBytes(QByteArray& bytes);

// A masked one-line field with a forced minimum width and a key hook that
// runs before the field's own handling of every key.
class PasswordEntry final : public QLineEdit {
  Q_OBJECT
 public:
  explicit PasswordEntry(QWidget* parent = nullptr);

  void SetMinWidth(int width);
  void SetOnTypedKey(widgets::KeyHook hook) { on_typed_key_ = std::move(hook); }
  QSize minimumSizeHint() const override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int min_width_ = 0;
  widgets::KeyHook on_typed_key_;
};

// Lays `column` out in the middle of `page`, with space on every side that
// grows with the page: the password screen and the rebuild page.
void CenterColumn(QWidget* page, QWidget* column);

class LoginWidget final : public QWidget {
  Q_OBJECT
 public:
  // The action gets the password's bytes (its own copy, to wipe when done)
  // and calls `done` on the interface thread with the error to report.
  using PasswordAction = std::function<void(QByteArray password, std::function<void(Status)> done)>;

  // Made in create mode.
  LoginWidget(PasswordAction create, PasswordAction open, QWidget* parent = nullptr);

  enum Mode { kCreate = 0, kOpen = 1 };
  // Focuses the password field, asks for the window title and switches the
  // placeholder, the confirmation field and the button; any mode other than
  // kOpen is create mode.
  void SetMode(int mode);
  bool IsOpenMode() const { return is_open_mode_; }

  PasswordEntry* password() const { return p1_; }
  PasswordEntry* confirmation() const { return p2_; }
  QLabel* status() const { return status_; }
  QPushButton* button() const { return button_; }
  // The bar of a rebuild of the views; hidden while none runs.
  QProgressBar* progress() const { return progress_; }

  // The button's action. Does nothing while the last one is still working.
  void Submit();
  // Whether an unlock or a creation is running.
  bool Busy() const { return busy_; }

  // While busy: shows that `done` of `total` stored events were replayed
  // into the views.
  void ShowRebuildProgress(int64_t done, int64_t total);

  // A write of the key file runs: the screen shows `working` and takes no
  // password until EndKeyFileWait.
  void WaitForKeyFile(const QString& working);
  // Shows the outcome of a write of the key file in the status line.
  void ShowKeyFileOutcome(const QString& outcome);
  // The writes have ended: the password field takes a password again; the
  // status keeps the last outcome.
  void EndKeyFileWait();

 signals:
  // The window is to show this title.
  void TitleChanged(const QString& title);

 private:
  // Shows the working state with `text` in the status line, or ends it: the
  // fields stay focused but take no typing, the button is disabled.
  void SetBusy(bool busy, const QString& text = {});
  // Shows an answer (a failed unlock, a mismatch) in the status line and
  // tells screen readers of it where the focus is.
  void ShowAnswer(const QString& text);

  PasswordAction create_;
  PasswordAction open_;
  PasswordEntry* p1_;
  PasswordEntry* p2_;
  QLabel* status_;
  QProgressBar* progress_;
  QPushButton* button_;
  bool is_open_mode_ = false;
  bool busy_ = false;
  bool waiting_for_key_file_ = false;
};

// The change-password dialog: the current password, the new one twice, a
// status line, and the buttons Close and Change, sized to its content. It
// closes with `owner` (the settings view, hidden by the settings button or by
// a Lock). A change runs on as the dialog closes; the window then tells its
// outcome (key_file_writes.h). An answer (a changed password, a wrong
// current one, a mismatch) takes the keyboard focus to the status line, so
// that a screen reader says it; the dialog grows to hold it, and to hold its
// texts at a new interface scale.
class ChangePasswordDialog final : public QDialog {
  Q_OBJECT
 public:
  // Changes the password through `writes`; sits on `dialogs` while open.
  ChangePasswordDialog(KeyFileWrites& writes, DialogStack& dialogs, QWidget* owner,
                       QWidget* parent);

  PasswordEntry* current() const { return current_; }
  PasswordEntry* new_password() const { return new_; }
  PasswordEntry* confirmation() const { return confirm_; }
  QLabel* status() const { return status_; }

  // The Change button's action: refuses a mismatch or an empty new
  // password, else re-wraps the key on a thread of its own (the dialog
  // shows that it is working meanwhile and ignores a second Change).
  void Change();
  // Closes the dialog and drops it from the dialog stack.
  void Close();
  // Whether a change is running.
  bool Busy() const { return busy_; }

  // Shows an answer in the status line and gives it the keyboard focus
  // (Tab and Shift+Tab lead on from there; Escape closes the dialog).
  void ShowAnswer(const QString& text);
  // Sizes the dialog to its content: as wide as its texts want (420 pixels
  // at least), at most 80 % of the window over which it opens, and as tall
  // as its content at that width; with `grow_only`, never smaller than it
  // is.
  void Fit(bool grow_only);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // A new font or style (the interface scale): the dialog grows to hold its
  // texts.
  void changeEvent(QEvent* event) override;
  // Escape where no field takes it (on the status line).
  void reject() override;

 private:
  void SetBusy(bool busy);
  // The status line's text; a line with a text takes the focus by Tab.
  void SetStatus(const QString& text);

  KeyFileWrites& writes_;
  DialogStack& dialogs_;
  PasswordEntry* current_;
  PasswordEntry* new_;
  PasswordEntry* confirm_;
  QLabel* status_;
  bool busy_ = false;
  bool fit_posted_ = false;
};

}  // namespace tarnwick::shell

#endif  // TARNWICK_SHELL_LOGIN_WIDGET_H_
