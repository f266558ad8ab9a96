/*
 * Builds the widgets that the organize bucket screens share, plus the path a form's save takes.
 * BucketScreen stacks a list view (a back line over a tree placed later) and one detail view in a
 * single column, showing one at a time. ItemForm lays out the texts, the bucket's own fields and a
 * bottom row with the bucket select and Save, and rebuilds the Tab chain each time fields or the
 * select are added. frame::SaveItem resolves the project field to an identifier, then builds and
 * sends the bucket's command, stopping at the first failure.
 */
#include "screens/organize_frame.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "domain/bus.h"
#include "domain/command.h"
#include "domain/commands.h"
#include "screens/project_link.h"
#include "widgets/entries.h"
#include "widgets/focus_moves.h"
#include "widgets/i18n.h"
#include "widgets/icons.h"
#include "widgets/importance.h"
#include "widgets/labels.h"
#include "widgets/layout.h"
#include "widgets/select.h"

namespace tarnwick::screens {

using widgets::Tr;

// ---- BucketScreen ----

BucketScreen::BucketScreen(shell::ScreenHost& app, BucketTexts texts, widgets::Action back,
                           QWidget* trailing)
    : app_(app), texts_(std::move(texts)) {
  // The list view owns list_column_. PlaceTree later adds the tree below the back line added here.
  list_view_ = new QWidget(this);
  list_column_ = new QVBoxLayout(list_view_);
  list_column_->setContentsMargins(0, 0, 0, 0);
  list_back_line_ = new widgets::BackLine(texts_.back_title, std::move(back), trailing, list_view_);
  list_column_->addWidget(list_back_line_);

  // This becomes the widget's own layout. PlaceDetail casts layout() back to QVBoxLayout, which
  // holds only while no other layout replaces this one.
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->addWidget(list_view_, 1);
}

QIcon BucketScreen::GetIcon() const { return widgets::Icon(texts_.icon); }

void BucketScreen::PlaceTree(QWidget* tree) {
  tree->setAccessibleName(texts_.back_title);
  list_column_->addWidget(tree, 1);
}

void BucketScreen::PlaceDetail(QWidget* detail) {
  detail_view_ = detail;
  detail_view_->setParent(this);
  // The detail gets the same stretch as the list, so whichever of the two is shown fills the
  // screen.
  static_cast<QVBoxLayout*>(layout())->addWidget(detail_view_, 1);
  // Hidden so that only the list shows until ShowDetail runs.
  detail_view_->hide();
}

void BucketScreen::ShowList() {
  // The focus in the form goes to the bucket's tree before the form hides.
  widgets::ShowInPlaceOf(list_view_, {detail_view_});
}

// Does nothing before PlaceDetail has run, since detail_view_ starts null.
void BucketScreen::ShowDetail() {
  // The focus in the list goes to the form's back arrow before the list
  // hides, unless the form gave it to one of its fields.
  if (detail_view_ != nullptr) widgets::ShowInPlaceOf(detail_view_, {list_view_});
}

void BucketScreen::SetWindowTitle(const QString& suffix) { app_.SetTitle({texts_.title, suffix}); }

// ---- ItemForm ----

ItemForm::ItemForm(shell::ScreenHost& app, const QString& back_title, widgets::Action back,
                   QWidget* parent)
    : QWidget(parent), app_(app) {
  back_line_ = new widgets::BackLine(back_title, std::move(back), nullptr, this);
  outcome_ = new widgets::CustomEntry(this);
  outcome_->setPlaceholderText(Tr("outcome.placeholder", "Outcome"));
  outcome_->SetMaxChars(kMaxOutcomeChars);
  description_ = new widgets::CustomTextArea(this);
  description_->setPlaceholderText(Tr("description.placeholder", "Description"));
  description_->SetMaxChars(kMaxDescriptionChars);
  action_ = new widgets::CustomTextArea(this);
  action_->setPlaceholderText(Tr("action.placeholder", "Action"));
  // The action area shares the outcome's character cap, not the description's.
  action_->SetMaxChars(kMaxOutcomeChars);
  NameTextFields(outcome_, description_, action_);
  project_ = new widgets::CustomSelectEntry({}, this);

  save_ = new widgets::CustomButton(app_.ShortcutLabel(Tr("save", "Save"), 's'), {}, this);
  save_->setIcon(widgets::Icon("save"));
  widgets::SetImportance(save_, widgets::Importance::kHigh);

  auto* texts = new QGridLayout();
  texts->setContentsMargins(0, 0, 0, 0);
  texts->addWidget(description_, 0, 0);
  texts->addWidget(action_, 1, 0);
  texts->setRowStretch(0, 1);
  texts->setRowStretch(1, 1);

  fields_slot_ = new QVBoxLayout();
  fields_slot_->setContentsMargins(0, 0, 0, 0);
  bottom_row_ = new QHBoxLayout();
  bottom_row_->setContentsMargins(0, 0, 0, 0);
  bottom_row_->addStretch(1);
  bottom_row_->addWidget(save_);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(back_line_);
  column->addWidget(outcome_);
  column->addLayout(texts, 1);
  column->addLayout(fields_slot_);
  column->addLayout(bottom_row_);

  // The four built-in inputs get Control+S, the window keys and Escape from the start. Inputs a
  // bucket adds later get them through its own AddInputs call.
  AddInputs({outcome_, description_, action_, project_},
            {outcome_, description_, action_, project_},
            {outcome_, description_, action_, project_});
}

void ItemForm::SetFields(widgets::FlexibleForm* fields) {
  fields->setParent(this);
  fields_slot_->addWidget(fields);
  fields_ = fields;
  // Rebuilt after each placement, so the chain covers whatever exists at that moment. For example,
  // with fields F1 and F2 and a select, the order is: outcome, description, action, F1, F2,
  // select, Save.
  OrderTabs();
}

void ItemForm::SetBucketSelect(widgets::CustomSelect* select) {
  bucket_select_ = select;
  select->setParent(this);
  bottom_row_->insertWidget(0, select);
  OrderTabs();
}

void ItemForm::OrderTabs() {
  std::vector<QWidget*> order = {outcome_, description_, action_};
  if (fields_ != nullptr)
    order.insert(order.end(), fields_->Fields().begin(), fields_->Fields().end());
  if (bucket_select_ != nullptr) order.push_back(bucket_select_);
  order.push_back(save_);
  // Each setTabOrder(a, b) puts b right after a, so chaining neighbouring pairs links the whole
  // list end to end.
  for (size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

void ItemForm::AddInputs(const std::vector<widgets::Shortcuttable*>& save,
                         const std::vector<widgets::Shortcuttable*>& window_keys,
                         const std::vector<widgets::Inputable*>& escape) {
  // Control+S in any of the given inputs presses save_, which runs the same handler as a click.
  AddButtonShortcuts(save, {{Ctrl(Qt::Key_S), save_}});
  app_.AddGlobalShortcuts(window_keys);
  app_.AddEscapeHandler(escape);
}

void ItemForm::SetTexts(const std::string& outcome, const std::string& description,
                        const std::string& action) {
  outcome_->SetText(Q(outcome));
  description_->SetText(Q(description));
  action_->SetText(Q(action));
}

bool ItemForm::LoadProjects(const views::ReadModel& model, const std::string& project_id,
                            const std::string& item_id) {
  // Emptied first, so a failed read leaves the field blank instead of showing the previous item's
  // project.
  project_->SetText(QString());
  auto projects = model.GetProjects();
  if (!projects) {
    Logf("failed to get projects: {}", item_id);
    return false;
  }
  QStringList names;
  QString current;
  for (const views::OrganizeProjectNode& p : *projects) {
    names.push_back(Q(p.Title));
    // An empty project_id matches no project, so the field stays empty for an item without a
    // project.
    if (!project_id.empty() && p.Id == project_id) current = Q(p.Title);
  }
  project_->SetOptions(names);
  project_->SetText(current);
  return true;
}

ItemBucketContent ItemForm::Content(const std::string& id, const std::string& project_id,
                                    int64_t version, Time now) const {
  // ProjectName is the field's text as typed, while ProjectId is the item's stored project. The
  // two differ when the user edited the field before choosing "Move to".
  return {.Id = id,
          .Outcome = S(outcome_->text()),
          .Description = S(description_->Text()),
          .Action = S(action_->Text()),
          .ReclassifiedAt = now,
          .ProjectName = S(project_->Text()),
          .ProjectId = project_id,
          .OriginalVersion = version};
}

// ---- the save path ----

namespace frame {

bool SaveItem(shell::ScreenHost& app, ItemForm& form, const std::string& item_id,
              const std::string& previous_project_id,
              const std::function<std::unique_ptr<Command>(const std::string&, Time)>& make,
              const std::string& send_error) {
  // One time value serves both the project step and the command, so both carry the same moment.
  const Time now = app.Now();
  // Finds the project named in the field or creates it, and moves the item's link away from
  // previous_project_id. On success, the result holds the identifier passed to make.
  auto project = FindOrCreateProjectAndLinkItem(app.model(), app.bus(), S(form.project()->Text()),
                                                previous_project_id, item_id, now);
  if (!project) {
    app.ShowError(project.error());
    return false;
  }
  // make runs only after the project step succeeded. Project changes already sent stay in place if
  // the send below fails.
  std::unique_ptr<Command> command = make(*project, now);
  Status sent = app.bus().Send(CallContext(), *command);
  if (!sent) {
    // send_error is a runtime format string whose "{}" takes the error message; when it is empty,
    // nothing is logged.
    if (!send_error.empty()) Logf(fmt::runtime(send_error), sent.error().Message());
    app.ShowError(sent.error());
    return false;
  }
  return true;
}

}  // namespace frame
}  // namespace tarnwick::screens
