/*
 * Builds the capture form: an outcome entry, a description area, a Save button and a list of
 * attached files. Every change to the outcome re-checks whether Save may be enabled and updates
 * the window title. Save builds a CaptureItem from the two texts and sends it through the host;
 * the form is emptied only when the send succeeds. A picked file is read whole into memory and
 * appended to the AttachmentList, which reloads its rows and resizes itself after each change.
 * Load must run each time the tab is shown, to install its shortcuts and backstack and to place
 * the focus.
 */
#include "screens/capture_tab.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QUrl>
#include <QVBoxLayout>

#include "base/log.h"
#include "domain/commands.h"
#include "domain/ids.h"
#include "screens/screen_util.h"
#include "shell/navigation.h"
#include "shell/screen_host.h"
#include "widgets/entries.h"
#include "widgets/focus_moves.h"
#include "widgets/i18n.h"
#include "widgets/icons.h"
#include "widgets/importance.h"
#include "widgets/labels.h"
#include "widgets/views.h"

namespace tarnwick::screens {

using widgets::Tr;

// ---- AttachmentList ----

AttachmentList::AttachmentList(QWidget* parent) : QWidget(parent) {
  // CustomList pulls its data through these callbacks on each Reload, reading atts_ directly, so
  // every change to atts_ must be followed by Refresh to keep the rows in step.
  list_ = new widgets::CustomList(
      {
          .length = [this] { return Count(); },
          .row =
              [this](int i) {
                // An index past the end yields an empty title instead of reading outside the
                // vector.
                return widgets::RowData{.title = i < Count() ? atts_[i].name : QString()};
              },
          // The delete button before the file's name.
          .row_controls =
              [this](int i) {
                // The delete action keeps the index the row had when it was built; Remove
                // re-checks the bounds, so an index that is out of range by then does nothing.
                return std::vector<widgets::RowControl>{
                    {.id = kRemoveAttachmentControl,
                     .icon = "delete",
                     .tooltip = Tr("capture.attachment.remove", "Remove attachment"),
                     .leading = true,
                     .action = [this, i] { Remove(i); }}};
              },
      },
      this);
  list_->setAccessibleName(Tr("capture.attachments", "Attachments"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(list_);
  // Running Refresh once here makes an empty list start hidden and with zero height.
  Refresh();
}

void AttachmentList::Add(Attachment attachment) {
  atts_.push_back(std::move(attachment));
  Refresh();
}

void AttachmentList::Clear() {
  atts_.clear();
  Refresh();
}

int AttachmentList::Count() const { return static_cast<int>(atts_.size()); }

// Erasing shifts later attachments down by one; Refresh rebuilds the rows, so their delete buttons
// get the new indices.
void AttachmentList::Remove(int index) {
  if (index < 0 || index >= Count()) return;
  atts_.erase(atts_.begin() + index);
  Refresh();
}

void AttachmentList::Refresh() {
  list_->Reload();
  // At most three rows high; no height at all while empty.
  const int rows = std::min(Count(), 3);
  setVisible(rows > 0);
  // The fallback covers a list with no usable row hint. For example, with a row height of 20 and a
  // frame width of 1, three attachments give 3*20+2 = 62 pixels, and a fourth attachment adds no
  // height.
  const int row_height =
      list_->sizeHintForRow(0) > 0 ? list_->sizeHintForRow(0) : fontMetrics().height() + 8;
  list_->setFixedHeight(rows * row_height + 2 * list_->frameWidth());
  // The size hints depend on Count, so the layout is told they changed.
  updateGeometry();
}

// Reporting a zero size while the list is empty keeps the bottom bar from reserving room for it.
QSize AttachmentList::sizeHint() const { return Count() == 0 ? QSize(0, 0) : QWidget::sizeHint(); }

QSize AttachmentList::minimumSizeHint() const {
  return Count() == 0 ? QSize(0, 0) : QWidget::minimumSizeHint();
}

// ---- CaptureTab ----

CaptureTab::CaptureTab(shell::ScreenHost& app) : app_(app) {
  outcome_ = new widgets::CustomEntry(this);
  outcome_->setPlaceholderText(Tr("outcome.placeholder", "Desired outcome?"));
  outcome_->SetMaxChars(kMaxOutcomeChars);
  description_ = new widgets::CustomTextArea(this);
  description_->setPlaceholderText(Tr("description.placeholder", "Relevant details?"));
  description_->SetMaxChars(kMaxDescriptionChars);
  // The capture form has no action field, so the third field is null.
  NameTextFields(outcome_, description_, nullptr);

  save_ = new widgets::CustomButton(
      app_.ShortcutLabel(Tr("save", "Save"), 's'), [this] { Save(); }, this);
  save_->setIcon(widgets::Icon("save"));
  widgets::SetImportance(save_, widgets::Importance::kHigh);

  attach_ = new widgets::CustomButton(
      Tr("capture.attach", "Attach"), [this] { PickAttachment(); }, this);
  attach_->setIcon(widgets::Icon("attach"));
  attach_->hide();
  attachments_ = new AttachmentList(this);

  // The bar at the bottom: the attachment list over the Save button at the
  // right edge.
  auto* bar = new QVBoxLayout();
  bar->addWidget(attachments_);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(save_);
  bar->addLayout(buttons);

  auto* column = new QVBoxLayout(this);
  column->addWidget(outcome_);
  column->addWidget(description_, 1);
  column->addLayout(bar);

  // Besides the screen's shortcut map, which Load installs, each entry binds Control+S and
  // Control+Q itself.
  const std::vector<ButtonShortcut> shortcuts = {{Ctrl(Qt::Key_S), save_}};
  shortcuts_ = ShortcutActionsOf(shortcuts);
  for (widgets::Shortcuttable* entry :
       std::vector<widgets::Shortcuttable*>{outcome_, description_}) {
    entry->AddShortcut(Ctrl(Qt::Key_S), shell::GenButtonCall(save_));
    entry->AddShortcut(Ctrl(Qt::Key_Q), [this] { app_.window()->close(); });
  }
  app_.AddGlobalShortcuts({outcome_, description_});

  connect(outcome_, &QLineEdit::textChanged, this, &CaptureTab::OnOutcomeChanged);
  save_->setEnabled(false);  // until the outcome has 4 bytes
}

void CaptureTab::OnOutcomeChanged(const QString& text) {
  // This runs on every edit of the outcome; the description plays no part in whether Save is
  // enabled.
  save_->setEnabled(HasMinBytes(text));
  app_.SetTitle({Tr("capture.title", "Capture"), text});
}

void CaptureTab::Load() {
  // The title follows the form, as it does while the outcome is typed: a
  // tab loaded again (after a repair) keeps what the field holds.
  app_.SetTitle({Tr("capture.title", "Capture"), outcome_->text()});
  // The host's shortcut map is pointed back at this tab on every load, replacing whatever the
  // previous screen set.
  app_.shortcut_map().Set(shortcuts_, this);
  app_.set_backstack(&backstack_);
  QWidget* focused = app_.window()->focusWidget();
  // The focus moves only when it is in neither field, so returning to the tab keeps the cursor
  // where the user left it.
  if (focused != outcome_ && focused != description_) widgets::FocusIfShown(outcome_);
}

void CaptureTab::OpenItem(const std::string& /*id*/) {}

void CaptureTab::Save() {
  CaptureItem capture{};
  capture.Id = NewId();
  capture.CapturedAt = app_.Now();
  // Assigning through a BaseCommand reference replaces only the base-class part of capture.
  static_cast<BaseCommand&>(capture) = NewBaseCommand();
  capture.Outcome = S(outcome_->text());
  capture.Description = S(description_->Text());
  if (!app_.Send(capture)) return;  // the form keeps what was typed
  // The form is cleared only after a successful send, attachments included.
  outcome_->setText(QString());
  description_->SetText(QString());
  attachments_->Clear();
  // The focus goes back to the outcome, ready for the next capture.
  outcome_->setFocus(Qt::OtherFocusReason);
}

void CaptureTab::PickAttachment() {
  Log("click attachment button");
  auto* dialog = new QFileDialog(app_.window());
  // The dialog frees itself when it closes; open() returns at once, so the chosen file is handled
  // in the fileSelected slot below.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  // Passing this as the context object means Qt drops the connection if the tab is destroyed
  // before a file is chosen.
  connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
    if (path.isEmpty()) return;
    QFile file(path);
    // On an open or read failure, the file's errorString fills {{.Cause}} in the error message and
    // the attachment list stays unchanged.
    if (!file.open(QIODevice::ReadOnly)) {
      app_.ShowError(
          Error(S(Tr("capture.attachment.open-failed", "failed to open attachment: {{.Cause}}",
                     {{"Cause", S(file.errorString())}}))));
      return;
    }
    // The whole file is held in memory; the recorded size is the number of bytes actually read.
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
      app_.ShowError(
          Error(S(Tr("capture.attachment.read-failed", "failed to read attachment: {{.Cause}}",
                     {{"Cause", S(file.errorString())}}))));
      return;
    }
    QFileInfo info(path);
    // The uri is built from the local path, path is the absolute path, and name is the bare file
    // name shown in the row.
    attachments_->Add({.uri = QUrl::fromLocalFile(path).toString(),
                       .path = info.absoluteFilePath(),
                       .name = info.fileName(),
                       .size = data.size(),
                       .data = data});
    Logf("atts: {}", attachments_->Count());
  });
  // The dialog is pushed onto the host's dialog stack before it is opened.
  app_.dialog_stack().Push(dialog);
  dialog->open();
}

}  // namespace tarnwick::screens
