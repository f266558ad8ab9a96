/*
 * Shows the captured items one at a time, either in a detail form or in an "All clear" view when
 * none is left. The kDecisions table, in Decision order, supplies each of the seven buttons with
 * its label, icon and Control shortcut. The first three buttons and the action entry depend on the
 * outcome's length; the other four depend on the action's length. Load asks the read model again
 * for the current item or, failing that, for the next one. Show fills the texts only when the item
 * is new. Decide re-checks that the item still exists, sends the command that matches the button,
 * and on success calls Load to move to the next item.
 */
#include "screens/clarify_tab.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QVBoxLayout>

#include "base/log.h"
#include "domain/commands.h"
#include "screens/screen_util.h"
#include "shell/config.h"
#include "shell/navigation.h"
#include "shell/screen_host.h"
#include "views/read_model.h"
#include "widgets/entries.h"
#include "widgets/focus_moves.h"
#include "widgets/i18n.h"
#include "widgets/icons.h"
#include "widgets/importance.h"
#include "widgets/labels.h"

namespace tarnwick::screens {
namespace {

using widgets::Tr;

// One row of the decision table: the translation key and its fallback label, the icon name, the
// letter marked in the label, and the key used with Control.
struct DecisionSpec {
  const char* key;
  const char* fallback;
  const char* icon;
  char letter;
  Qt::Key shortcut;
};

// The rows follow the Decision enum: index d is used both as buttons_[d] and as
// static_cast<Decision>(d), so the table and the enum must be reordered together.
constexpr DecisionSpec kDecisions[ClarifyTab::kDecisionCount] = {
    {"clarify.trash.label", "Trash", "trash", 't', Qt::Key_T},
    {"clarify.maybe.label", "Maybe", "maybe", 'm', Qt::Key_M},
    {"clarify.archive.label", "Archive", "archive", 'r', Qt::Key_R},
    {"clarify.engage.label", "Do it now", "engage", 'n', Qt::Key_N},
    {"clarify.delegate.label", "Delegate", "delegate", 'g', Qt::Key_G},
    {"clarify.schedule.label", "Schedule", "calendar", 'l', Qt::Key_L},
    {"clarify.defer.label", "Defer", "defer", 'd', Qt::Key_D},
};

// A clarify command with the fields every decision carries; the caller sets
// the decision's time field.
template <typename C>
C NewClarifyCommand(const std::string& id, const std::string& outcome,
                    const std::string& description, const std::string& action, int64_t version) {
  // Every decision command starts from a fresh base command; OriginalVersion carries the version
  // of the record that was shown.
  C command{NewBaseCommand()};
  command.Id = id;
  command.Outcome = outcome;
  command.Description = description;
  command.Action = action;
  command.OriginalVersion = version;
  return command;
}

// A question row: the bold question at the left, its buttons at the right
// end.
QWidget* QuestionRow(const QString& question, std::initializer_list<QWidget*> buttons) {
  // The row is created without a parent and is adopted by the caller's layout when that layout
  // adds it.
  auto* row = new QWidget();
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->addWidget(
      new widgets::CustomLabel(question, Qt::AlignLeading | Qt::AlignVCenter, widgets::kBold));
  line->addStretch(1);
  for (QWidget* button : buttons) line->addWidget(button);
  return row;
}

}  // namespace

ClarifyTab::ClarifyTab(shell::ScreenHost& app) : app_(app) {
  // The empty view: "All clear", centred.
  empty_view_ = new QWidget(this);
  auto* empty_column = new QVBoxLayout(empty_view_);
  empty_column->addStretch(1);
  empty_column->addWidget(new widgets::CustomLabel(Tr("clarify.all-clear", "All clear"),
                                                   Qt::AlignCenter, widgets::TextStyle{}));
  empty_column->addStretch(1);

  // This must run before the shortcut setup below, which reads buttons_ and the three text fields
  // that BuildDetailView creates.
  BuildDetailView();

  auto* stack = new QVBoxLayout(this);
  // Both views share the column with equal stretch; only one of them is shown at a time.
  stack->addWidget(empty_view_, 1);
  stack->addWidget(detail_view_, 1);
  detail_view_->hide();

  // Control+letters: the seven decisions, then Control+Q; then the window's
  // own shortcuts.
  std::vector<ButtonShortcut> shortcuts;
  for (int d = 0; d < kDecisionCount; ++d) {
    // Shortcut d triggers button d; for example, d = 3 binds Control+N to "Do it now".
    shortcuts.push_back({Ctrl(kDecisions[d].shortcut), buttons_[d]});
  }
  shortcuts_ = ShortcutActionsOf(shortcuts);
  auto close = [this] { app_.window()->close(); };
  // Control+Q goes into the map as a plain action, since it has no button.
  shortcuts_->emplace(widgets::ShortcutName(Ctrl(Qt::Key_Q)), close);
  std::vector<widgets::Shortcuttable*> entries = {outcome_, description_, action_};
  AddButtonShortcuts(entries, shortcuts);
  for (widgets::Shortcuttable* entry : entries) entry->AddShortcut(Ctrl(Qt::Key_Q), close);
  app_.AddGlobalShortcuts(entries);

  connect(outcome_, &QLineEdit::textChanged, this, &ClarifyTab::OnOutcomeChanged);
  // QPlainTextEdit's textChanged carries no text, so the lambda reads the field itself.
  connect(action_, &QPlainTextEdit::textChanged, this,
          [this] { OnActionChanged(action_->Text()); });
  // Everything starts disabled: no outcome, no action (the title is set when
  // the tab is shown).
  EnableForOutcome(false);
  // An empty action disables Do it now, Delegate, Schedule and Defer.
  OnActionChanged(QString());
}

void ClarifyTab::BuildDetailView() {
  detail_view_ = new QWidget(this);
  outcome_ = new widgets::CustomEntry(detail_view_);
  outcome_->setPlaceholderText(Tr("outcome.placeholder", "Desired outcome?"));
  outcome_->SetMaxChars(kMaxOutcomeChars);
  description_ = new widgets::CustomTextArea(detail_view_);
  description_->setPlaceholderText(Tr("description.placeholder", "Relevant details?"));
  description_->SetMaxChars(kMaxDescriptionChars);
  action_ = new widgets::CustomTextArea(detail_view_);
  action_->setPlaceholderText(Tr("action.placeholder", "Very next physical action step?"));
  // The action shares the outcome's character limit.
  action_->SetMaxChars(kMaxOutcomeChars);
  NameTextFields(outcome_, description_, action_);

  for (int d = 0; d < kDecisionCount; ++d) {
    const DecisionSpec& spec = kDecisions[d];
    auto* button = new widgets::CustomButton(
        app_.ShortcutLabel(Tr(spec.key, spec.fallback), QChar(spec.letter)),
        [this, d] { Decide(static_cast<Decision>(d)); }, detail_view_);
    button->setIcon(widgets::Icon(spec.icon));
    widgets::SetImportance(button, widgets::Importance::kHigh);
    buttons_[d] = button;
  }

  // The grid's two rows stretch equally: the description above the unactionable question, and the
  // action above the two-minute question. The "Takes more?" row sits under the grid.
  auto* cells = new QGridLayout();
  cells->setContentsMargins(0, 0, 0, 0);
  auto* upper = new QVBoxLayout();
  upper->addWidget(description_, 1);
  upper->addWidget(QuestionRow(Tr("clarify.unactionable", "Unactionable?"),
                               {buttons_[kTrash], buttons_[kMaybe], buttons_[kArchive]}));
  auto* lower = new QVBoxLayout();
  lower->addWidget(action_, 1);
  lower->addWidget(
      QuestionRow(Tr("clarify.takes-less", "Takes less than 2 minutes?"), {buttons_[kDoItNow]}));
  cells->addLayout(upper, 0, 0);
  cells->addLayout(lower, 1, 0);
  cells->setRowStretch(0, 1);
  cells->setRowStretch(1, 1);

  auto* column = new QVBoxLayout(detail_view_);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(outcome_);
  column->addLayout(cells, 1);
  column->addWidget(QuestionRow(Tr("clarify.takes-more", "Takes more?"),
                                {buttons_[kDelegate], buttons_[kSchedule], buttons_[kDefer]}));
}

void ClarifyTab::OnOutcomeChanged(const QString& text) {
  // Shortening the outcome leaves the action's text alone, so the four action buttons keep their
  // own state.
  EnableForOutcome(HasMinBytes(text));
  app_.SetTitle({Tr("clarify.title", "Clarify"), text});
}

void ClarifyTab::EnableForOutcome(bool enough) {
  for (Decision d : {kTrash, kMaybe, kArchive}) buttons_[d]->setEnabled(enough);
  action_->setEnabled(enough);
}

void ClarifyTab::OnActionChanged(const QString& text) {
  const bool enough = HasMinBytes(text);
  for (Decision d : {kDoItNow, kDelegate, kSchedule, kDefer}) buttons_[d]->setEnabled(enough);
}

void ClarifyTab::Decide(Decision decision) {
  // With no item shown, for example when a shortcut fires over the empty view, nothing happens.
  if (!current_) return;
  // An item decided elsewhere since it was shown (from the search view) is
  // not decided again: that would bring a trashed or finished item back.
  if (auto again = app_.model().GetClarifyItemDetail(current_->Id);
      !again && again.error().Is(ErrDataNotFound)) {
    Logf("item decided elsewhere: {}", current_->Id);
    current_.reset();
    Load();
    return;
  }
  // The time and texts are read once before the switch, so whichever command is built gets the
  // same values.
  const Time now = app_.Now();
  const std::string id = current_->Id;
  const int64_t version = current_->Version;
  const std::string outcome = S(outcome_->text());
  const std::string description = S(description_->Text());
  const std::string action = S(action_->Text());
  bool sent = false;
  switch (decision) {
    case kTrash: {
      auto c = NewClarifyCommand<ClarifyTrashItem>(id, outcome, description, action, version);
      c.TrashedAt = now;
      sent = app_.Send(c);
      break;
    }
    case kMaybe: {
      auto c = NewClarifyCommand<ClarifyMaybeItem>(id, outcome, description, action, version);
      c.ClarifiedAt = now;
      // The review date is derived from now by the app configuration.
      c.ReviewAfter = app_.app_conf().GetReviewAfter(now);
      sent = app_.Send(c);
      break;
    }
    case kArchive: {
      auto c = NewClarifyCommand<ClarifyArchiveItem>(id, outcome, description, action, version);
      c.ClarifiedAt = now;
      sent = app_.Send(c);
      break;
    }
    case kDoItNow: {
      auto c = NewClarifyCommand<ClarifyFinishItem>(id, outcome, description, action, version);
      c.ClarifiedAt = now;
      sent = app_.Send(c);
      break;
    }
    case kDelegate: {
      auto c = NewClarifyCommand<ClarifyDelegateItem>(id, outcome, description, action, version);
      c.ClarifiedAt = now;
      sent = app_.Send(c);
      break;
    }
    case kSchedule: {
      auto c = NewClarifyCommand<ClarifyCalendarItem>(id, outcome, description, action, version);
      c.ClarifiedAt = now;
      sent = app_.Send(c);
      break;
    }
    case kDefer: {
      auto c = NewClarifyCommand<ClarifyEngageItem>(id, outcome, description, action, version);
      c.ClarifiedAt = now;
      sent = app_.Send(c);
      break;
    }
  }
  if (!sent) return;  // the item and the texts stay as they are
  // The current item is cleared before Load, so Load fetches the next item instead of reloading
  // this one.
  current_.reset();
  Load();
  // The next item's action field has the focus (Show); with none left, the
  // tab.
  if (!current_) widgets::FocusTabOf(this);
}

void ClarifyTab::Load() {
  // The title starts without an outcome; Show adds the outcome once a record is found.
  app_.SetTitle({Tr("clarify.title", "Clarify")});
  app_.shortcut_map().Set(shortcuts_, this);

  std::optional<views::ClarifyItemDetailData> record;
  if (current_) {
    // The current item is refreshed by id. An error other than not-found is logged and leaves the
    // view as it is.
    auto again = app_.model().GetClarifyItemDetail(current_->Id);
    if (again) {
      record = std::move(*again);
    } else if (!again.error().Is(ErrDataNotFound)) {
      Logf("failed to get item detail: {}", again.error());
      return;
    }
    // Not found: decided elsewhere meanwhile; the next one follows.
  }
  if (!record) {
    auto next = app_.model().GetNextClarifyItemDetail();
    // A failed query logs and returns; a successful query with no value means no item is waiting.
    if (!next) {
      Logf("failed to get next item detail: {}", next.error());
      return;
    }
    record = std::move(*next);
  }

  // No record found means no item is waiting, so the empty view replaces the form.
  if (!record) {
    current_.reset();
    // A focus in the form goes to the tab before the form hides, not on to
    // the window's next control.
    widgets::ShowInPlaceOf(empty_view_, {detail_view_});
    app_.set_backstack(&backstack_);
    return;
  }
  Show(*record);
}

void ClarifyTab::Show(const views::ClarifyItemDetailData& record) {
  app_.SetTitle({Tr("clarify.title", "Clarify"), Q(record.Outcome)});
  empty_view_->hide();
  detail_view_->show();
  app_.set_backstack(&backstack_);
  // Only a different id resets the form. For the same item, only the version is updated, so the
  // next decision sends the version just read.
  if (!current_ || current_->Id != record.Id) {
    current_ = record;
    outcome_->SetText(Q(record.Outcome));
    description_->SetText(Q(record.Description));
    action_->SetText(QString());
    widgets::FocusIfShown(action_);
  } else {
    // The same item: keep what the user typed, take the new version.
    current_->Version = record.Version;
  }
  QWidget* focused = app_.window()->focusWidget();
  // The focus lands on the action unless the user is already in the outcome or the description.
  if (focused != outcome_ && focused != description_) widgets::FocusIfShown(action_);
}

void ClarifyTab::OpenItem(const std::string& id) {
  // The item asked for by id replaces whatever item was shown; if the lookup fails, it is logged
  // and the tab stays unchanged.
  auto record = app_.model().GetClarifyItemDetail(id);
  if (!record) {
    Logf("failed to get item: {}", record.error());
    return;
  }
  current_ = *record;
  outcome_->SetText(Q(record->Outcome));
  description_->SetText(Q(record->Description));
  app_.SetTitle({Tr("clarify.title", "Clarify"), Q(record->Outcome)});
  app_.shortcut_map().Set(shortcuts_, this);
  widgets::FocusIfShown(action_);
}

}  // namespace tarnwick::screens
