/*
 * Provides the password screen, the change-password dialog, and helpers that read field text as
 * bytes and wipe them. LoginWidget checks one or two passwords, marks itself busy and moves the
 * bytes into its create or open action, whose callback ends the busy state. The window can also
 * keep it busy while a key-file write runs, from WaitForKeyFile to EndKeyFileWait, and feed it
 * rebuild progress. ChangePasswordDialog checks the new password against its confirmation and runs
 * the change through KeyFileWrites, showing the answer while it stays open. PasswordEntry lets
 * both route keys such as Return through a hook set on each field.
 */
#include "shell/login_widget.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <string>

#include "app/core.h"
#include "base/log.h"
#include "crypto/cipher.h"
#include "crypto/key.h"
#include "shell/key_file_writes.h"
#include "shell/navigation.h"
#include "widgets/accessible.h"
#include "widgets/i18n.h"
#include "widgets/icons.h"
#include "widgets/importance.h"
#include "widgets/labels.h"

namespace tarnwick::shell {
namespace {

using widgets::Tr;

// The field's text as UTF-8 bytes. The caller wipes them.
QByteArray PasswordBytes(const QLineEdit* field) { return field->text().toUtf8(); }

// Empties a field. The field's own buffers are released, not overwritten:
// Qt gives no way to reach them.
void ClearField(QLineEdit* field) { field->clear(); }

// The main Return key and the keypad Enter key both count.
bool IsReturn(const QKeyEvent* e) {
  return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}

// What the change-password dialog says to the outcome of a change.
QString ChangeOutcomeText(const KeyFileWrites::Outcome& outcome) {
  // A successful status wins whatever step is recorded. Otherwise the failed step picks the text,
  // and any step without a text of its own falls through to the general failure at the end.
  if (outcome.status) return Tr("password.changed", "Password changed");
  switch (outcome.failed) {
    case app::KeyFileStep::kEmptyPassword:
      return Tr("password.empty", "The password must not be empty");
    case app::KeyFileStep::kReadKeyFile:
      return Tr("settings.password.keydata.fail", "Failed to read key data");
    case app::KeyFileStep::kWriteKeyFile:
      return Tr("settings.password.write.fail", "Failed to write key data");
    case app::KeyFileStep::kKeyNotInUse:
      return Tr("settings.password.other-key",
                "data.key protects another key than the data in use; the password is unchanged");
    case app::KeyFileStep::kCurrentPassword:
      // The step also fails when the key cannot be wrapped anew: only a key
      // file that the password does not open means a wrong password.
      if (outcome.status.error().Is(crypto::ErrAuthenticationFailed)) {
        return Tr("settings.password.wrong",
                  "The current password is wrong; the password is unchanged");
      }
      break;
    default:
      break;
  }
  return Tr("settings.password.update.fail", "Failed to change password");
}

QLabel* StatusLabel(QWidget* parent) {
  auto* status = new QLabel(parent);
  status->setAlignment(Qt::AlignCenter);
  status->setWordWrap(true);
  // The text is shown as plain text, so a message is never read as markup.
  status->setTextFormat(Qt::PlainText);
  return status;
}

}  // namespace

// Built from the array's own data pointer and size. It is used only while the array still holds
// the password, that is, before WipeBytes.
crypto::ByteView PasswordView(const QByteArray& bytes) {
  return crypto::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                          static_cast<size_t>(bytes.size()));
}

void WipeBytes(QByteArray& bytes) {
  // An empty array has nothing to overwrite, so only the clear runs.
  if (!bytes.isEmpty()) {
    crypto::Wipe(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(bytes.data()),
                                         static_cast<size_t>(bytes.size())));
  }
  bytes.clear();
}

PasswordEntry::PasswordEntry(QWidget* parent) : QLineEdit(parent) {
  setEchoMode(QLineEdit::Password);
}

void PasswordEntry::SetMinWidth(int width) {
  // The width is kept so that minimumSizeHint reports it too. updateGeometry lets the layout pick
  // up the new hint.
  min_width_ = width;
  setMinimumWidth(width);
  updateGeometry();
}

QSize PasswordEntry::minimumSizeHint() const {
  QSize size = QLineEdit::minimumSizeHint();
  // Example: Qt's hint of 120 and a min_width_ of 200 give 200.
  size.setWidth(std::max(size.width(), min_width_));
  return size;
}

void PasswordEntry::keyPressEvent(QKeyEvent* event) {
  // The hook sees the key before the field edits with it, so it acts on the text as it was when
  // the key was pressed.
  if (on_typed_key_) on_typed_key_(event);
  QLineEdit::keyPressEvent(event);
  // Return is the hooks' (moving the focus or submitting): it must not also
  // press a dialog's default button.
  if (on_typed_key_ && IsReturn(event)) event->accept();
}

// The stretches on all four sides keep the column centred. Its stretch factor of 1 lets it take
// the spare width, up to its own maximum.
void CenterColumn(QWidget* page, QWidget* column) {
  auto* outer = new QVBoxLayout(page);
  outer->addStretch();
  auto* row = new QHBoxLayout();
  row->addStretch();
  row->addWidget(column, 1);
  row->addStretch();
  outer->addLayout(row);
  outer->addStretch();
}

// The fields and button start with the create texts; SetMode switches them for opening.
LoginWidget::LoginWidget(PasswordAction create, PasswordAction open, QWidget* parent)
    : QWidget(parent), create_(std::move(create)), open_(std::move(open)) {
  // The logo block.
  auto* logo = new QLabel(this);
  logo->setAlignment(Qt::AlignCenter);
  logo->setMinimumSize(200, 200);
  logo->setPixmap(widgets::Icon("tarnwick-logo").pixmap(200, 200));
  auto* title = new widgets::CustomText(QStringLiteral("Tarnwick"), this);
  QFont title_font = title->font();
  title_font.setBold(true);
  title->setFont(title_font);

  p1_ = new PasswordEntry(this);
  // The fields have no labels: their placeholders name them for screen
  // readers too.
  p1_->setPlaceholderText(Tr("login.password.new", "New password"));
  p1_->setAccessibleName(p1_->placeholderText());
  p1_->SetMinWidth(200);
  // In open mode the confirmation field is hidden, so Return submits from here. In create mode
  // Return moves on to the confirmation.
  p1_->SetOnTypedKey([this](QKeyEvent* e) {
    if (!IsReturn(e)) return;
    if (is_open_mode_) {
      Submit();
    } else {
      p2_->setFocus();
    }
  });
  p2_ = new PasswordEntry(this);
  p2_->setPlaceholderText(Tr("password.confirm", "Confirm password"));
  p2_->setAccessibleName(p2_->placeholderText());
  p2_->SetMinWidth(200);
  p2_->SetOnTypedKey([this](QKeyEvent* e) {
    if (IsReturn(e)) Submit();
  });
  status_ = StatusLabel(this);
  progress_ = new QProgressBar(this);
  progress_->setTextVisible(false);
  progress_->hide();
  button_ = new QPushButton(Tr("login.create", "Create"), this);
  widgets::SetImportance(button_, widgets::Importance::kHigh);
  connect(button_, &QPushButton::clicked, this, [this] { Submit(); });

  // Centred in the window: the logo on top, the fields in the middle, the
  // button at the bottom right.
  auto* column = new QWidget(this);
  column->setMaximumWidth(420);
  auto* box = new QVBoxLayout(column);
  box->addWidget(logo);
  box->addWidget(title);
  box->addSpacing(12);
  box->addWidget(p1_);
  box->addWidget(p2_);
  box->addWidget(status_);
  box->addWidget(progress_);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  buttons->addWidget(button_);
  box->addLayout(buttons);
  CenterColumn(this, column);
}

// Every mode other than kOpen gets the create layout, with the confirmation field shown.
void LoginWidget::SetMode(int mode) {
  p1_->setFocus();
  emit TitleChanged(Tr("login.title.unlock", "Tarnwick: Unlock"));
  if (mode == kOpen) {
    p1_->setPlaceholderText(Tr("login.password", "Password"));
    p1_->setAccessibleName(p1_->placeholderText());
    p2_->hide();
    button_->setText(Tr("login.open", "Open"));
    is_open_mode_ = true;
  } else {
    p1_->setPlaceholderText(Tr("login.password.new", "New password"));
    p1_->setAccessibleName(p1_->placeholderText());
    p2_->show();
    button_->setText(Tr("login.create", "Create"));
    is_open_mode_ = false;
  }
}

void LoginWidget::ShowAnswer(const QString& text) {
  status_->setText(text);
  // The focus stays in the field to type into again; a reader hears the
  // answer there.
  QWidget* focused = p2_->hasFocus() ? static_cast<QWidget*>(p2_) : p1_;
  widgets::AnnounceStatus(status_, focused, text);
}

void LoginWidget::SetBusy(bool busy, const QString& text) {
  // busy_ stops Submit from starting a second attempt, and lets ShowRebuildProgress act.
  busy_ = busy;
  // The last answer goes with the next attempt.
  for (QWidget* field : {static_cast<QWidget*>(p1_), static_cast<QWidget*>(p2_)}) {
    widgets::AnnounceStatus(nullptr, field, {});
  }
  // Read-only fields cannot be edited while the attempt runs.
  p1_->setReadOnly(busy);
  p2_->setReadOnly(busy);
  button_->setEnabled(!busy);
  if (busy) {
    status_->setText(text);
    setCursor(Qt::BusyCursor);
  } else {
    status_->clear();
    progress_->hide();
    progress_->reset();
    unsetCursor();
  }
}

void LoginWidget::ShowRebuildProgress(int64_t done, int64_t total) {
  // A report that arrives after the attempt ended does not bring the bar back.
  if (!busy_) return;
  status_->setText(Tr("login.rebuilding", "Rebuilding the views: {{.Done}} of {{.Total}}",
                      {{"Done", std::to_string(done)}, {"Total", std::to_string(total)}}));
  // Screen readers read the bar as the status line says it.
  progress_->setAccessibleName(status_->text());
  progress_->show();
  // The bar counts in thousandths: a QProgressBar holds ints.
  constexpr int kSteps = 1000;
  progress_->setRange(0, kSteps);
  progress_->setValue(
      total <= 0 ? kSteps : static_cast<int>(std::clamp<int64_t>(done, 0, total) * kSteps / total));
}

void LoginWidget::WaitForKeyFile(const QString& working) {
  // The flag makes EndKeyFileWait act only after a wait began, so an attempt's own busy state is
  // not ended by it.
  waiting_for_key_file_ = true;
  SetBusy(true, working);
}

// Only the text changes; the screen stays busy until EndKeyFileWait.
void LoginWidget::ShowKeyFileOutcome(const QString& outcome) { status_->setText(outcome); }

void LoginWidget::EndKeyFileWait() {
  if (!waiting_for_key_file_) return;
  waiting_for_key_file_ = false;
  // SetBusy(false) clears the status, so the outcome is saved here and put back afterwards.
  const QString outcome = status_->text();
  SetBusy(false);
  status_->setText(outcome);
  p1_->setFocus();
}

void LoginWidget::Submit() {
  // A second Return while the key is derived.
  if (busy_) return;
  // The bytes are moved into the action, so this widget keeps no copy of them.
  QByteArray password = PasswordBytes(p1_);
  if (is_open_mode_) {
    SetBusy(true, Tr("login.unlocking", "Unlocking..."));
    open_(std::move(password), [this](Status opened) {
      // The busy state ends first so the fields can be edited again before they are cleared and
      // focused.
      SetBusy(false);
      // The next attempt starts in an empty field.
      ClearField(p1_);
      if (!opened) {
        Logf("failed to open key file: {}", opened.error().Message());
        p1_->setFocus();
        ShowAnswer(QStringLiteral("Failed to open key file"));
      }
    });
    return;
  }
  QByteArray confirmation = PasswordBytes(p2_);
  // The mismatch is checked before emptiness. Two empty fields get the empty-password answer,
  // while one empty and one filled field get the mismatch answer.
  bool same = password == confirmation;
  WipeBytes(confirmation);
  if (!same) {
    WipeBytes(password);
    ShowAnswer(Tr("login.password.mismatch", "Password mismatch"));
    return;
  }
  // The fields match and are empty here, so there are no password bytes left to wipe.
  if (password.isEmpty()) {
    p1_->setFocus();
    ShowAnswer(Tr("password.empty", "The password must not be empty"));
    return;
  }
  SetBusy(true, Tr("login.creating", "Creating the key file..."));
  create_(std::move(password), [this](Status created) {
    SetBusy(false);
    if (!created) {
      Logf("failed to create key file: {}", created.error().Message());
      ShowAnswer(Tr("failed-to-create-key-file", "Failed to create key file"));
      return;
    }
    // The fields are cleared only after a successful creation; after a failure they stay as typed
    // for another try.
    ClearField(p1_);
    ClearField(p2_);
  });
}

ChangePasswordDialog::ChangePasswordDialog(KeyFileWrites& writes, DialogStack& dialogs,
                                           QWidget* owner, QWidget* parent)
    : QDialog(parent), writes_(writes), dialogs_(dialogs) {
  setWindowTitle(Tr("password.change", "Change password"));
  // The dialog is deleted when it closes. A write still running then finds its QPointer empty and
  // reports through Unclaimed.
  setAttribute(Qt::WA_DeleteOnClose);
  auto make_field = [this](const char* key, const char* fallback) {
    auto* field = new PasswordEntry(this);
    field->setPlaceholderText(Tr(key, fallback));
    field->setAccessibleName(field->placeholderText());
    field->SetMinWidth(200);
    return field;
  };
  current_ = make_field("password.current", "Current password");
  new_ = make_field("password.new", "New password");
  confirm_ = make_field("password.confirm", "Confirm password");
  // Escape closes the dialog from any field. Return moves to the next field, or runs Change from
  // the last one.
  auto hook = [this](QLineEdit* next, bool change) {
    return [this, next, change](QKeyEvent* e) {
      if (e->key() == Qt::Key_Escape) {
        Close();
      } else if (IsReturn(e)) {
        if (change) {
          Change();
        } else {
          next->setFocus();
        }
      }
    };
  };
  current_->SetOnTypedKey(hook(new_, false));
  new_->SetOnTypedKey(hook(confirm_, false));
  confirm_->SetOnTypedKey(hook(nullptr, true));
  status_ = StatusLabel(this);
  // A line for the status even while it is empty: the dialog keeps its size
  // when one shows.
  status_->setMinimumHeight(status_->fontMetrics().lineSpacing());

  auto* close = new QPushButton(Tr("settings.password.close", "Close"), this);
  auto* change = new QPushButton(Tr("settings.change", "Change"), this);
  for (QPushButton* b : {close, change}) {
    // No button is a default, so Return in a field is handled only by the hooks.
    b->setAutoDefault(false);
    b->setDefault(false);
  }
  widgets::SetImportance(change, widgets::Importance::kHigh);
  connect(close, &QPushButton::clicked, this, [this] { Close(); });
  connect(change, &QPushButton::clicked, this, [this] { Change(); });

  // The fields, the status and the buttons, as tall as they need: room
  // the dialog is given beyond that goes below the status line.
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  buttons->addWidget(close);
  buttons->addWidget(change);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(current_);
  layout->addWidget(new_);
  layout->addWidget(confirm_);
  layout->addWidget(status_);
  layout->addStretch(1);
  layout->addLayout(buttons);

  // Shown over the settings view, it goes when that view goes.
  if (owner != nullptr) owner->installEventFilter(this);
}

bool ChangePasswordDialog::eventFilter(QObject* watched, QEvent* event) {
  // When the owner is hidden, the dialog closes with it. The isVisible check skips hides that come
  // while the dialog itself is hidden.
  if (event->type() == QEvent::Hide && isVisible()) Close();
  return QDialog::eventFilter(watched, event);
}

void ChangePasswordDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() != QEvent::FontChange && event->type() != QEvent::StyleChange) return;
  // Once every widget has its new font and the layout its new sizes.
  if (fit_posted_) return;
  // Several font or style changes in one pass post only one fit, which runs after Qt has applied
  // them all.
  fit_posted_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        fit_posted_ = false;
        // The empty status line keeps one line's height in the new font.
        status_->setMinimumHeight(status_->fontMetrics().lineSpacing());
        if (isVisible()) Fit(/*grow_only=*/true);
      },
      Qt::QueuedConnection);
}

void ChangePasswordDialog::reject() {
  // Qt calls reject for Escape and the window's close button. The stack drops the dialog here, as
  // Close does.
  dialogs_.Remove(this);
  QDialog::reject();
}

void ChangePasswordDialog::Fit(bool grow_only) {
  if (QLayout* box = layout()) box->activate();
  // Example: a parent 1000 wide caps the width at 800. A size hint of 300 is raised to 420, and
  // with a parent 500 wide it is then capped at 400. The minimum hint still wins over the cap, and
  // grow_only never shrinks the current size.
  const int most = parentWidget() != nullptr ? parentWidget()->width() * 8 / 10 : 0;
  int width = std::max(sizeHint().width(), 420);
  if (most > 0) width = std::min(width, most);
  width = std::max(width, minimumSizeHint().width());
  if (grow_only) width = std::max(width, this->width());
  // A wrapping status needs more height at narrow widths, so the height follows the chosen width
  // when the layout can say so.
  int height = hasHeightForWidth() ? heightForWidth(width) : sizeHint().height();
  height = std::max(height, minimumSizeHint().height());
  if (grow_only) height = std::max(height, this->height());
  resize(width, height);
}

void ChangePasswordDialog::SetStatus(const QString& text) {
  status_->setText(text);
  // Tab reaches the status only while it has text to read.
  status_->setFocusPolicy(text.isEmpty() ? Qt::NoFocus : Qt::TabFocus);
  // A text longer than the line it had wraps: the dialog grows.
  if (isVisible()) Fit(/*grow_only=*/true);
}

void ChangePasswordDialog::ShowAnswer(const QString& text) {
  SetStatus(text);
  // The focus moves to the answer so that a screen reader reads it.
  if (!text.isEmpty()) status_->setFocus(Qt::OtherFocusReason);
}

void ChangePasswordDialog::SetBusy(bool busy) {
  busy_ = busy;
  for (PasswordEntry* field : {current_, new_, confirm_}) field->setReadOnly(busy);
  if (busy) {
    SetStatus(Tr("password.changing", "Changing the password..."));
    setCursor(Qt::BusyCursor);
  } else {
    SetStatus({});
    unsetCursor();
  }
}

void ChangePasswordDialog::Change() {
  if (busy_) return;
  QByteArray fresh = PasswordBytes(new_);
  QByteArray confirmation = PasswordBytes(confirm_);
  bool same = fresh == confirmation;
  WipeBytes(confirmation);
  // Mismatch is checked first, so the empty-password text appears only when both new fields are
  // empty.
  if (!same || fresh.isEmpty()) {
    WipeBytes(fresh);
    ShowAnswer(same ? Tr("password.empty", "The password must not be empty")
                    : Tr("password.mismatch", "Password mismatch"));
    return;
  }
  // The current password is read only once the new one is accepted. All three buffers move into
  // the work, which wipes them after ChangePassword returns.
  QByteArray old = PasswordBytes(current_);
  SetBusy(true);
  // Passing this as the dialog routes the outcome to the callback below while the dialog is open;
  // otherwise it goes to Unclaimed.
  writes_.Run(this,
              {.working = Tr("password.changing", "Changing the password..."),
               .work =
                   [old = std::move(old), fresh = std::move(fresh)](app::Core& core) mutable {
                     KeyFileWrites::Outcome out;
                     out.status =
                         core.ChangePassword(PasswordView(old), PasswordView(fresh), &out.failed);
                     WipeBytes(old);
                     WipeBytes(fresh);
                     return out;
                   },
               .text = ChangeOutcomeText},
              [this](const KeyFileWrites::Outcome& out, const QString& text) {
                SetBusy(false);
                // The fields are cleared only on success; after a failure they stay as typed for a
                // correction.
                if (out.status) {
                  ClearField(current_);
                  ClearField(new_);
                  ClearField(confirm_);
                }
                ShowAnswer(text);
              });
}

void ChangePasswordDialog::Close() {
  // The stack drops the dialog before close deletes it.
  dialogs_.Remove(this);
  close();
}

}  // namespace tarnwick::shell
