/*
 * Implements the shared frame of the reflect views and small helpers they use. The frame stacks a
 * list part and a detail part in one column, each headed by a back line. ShowDetail swaps to the
 * detail and CloseDetail swaps back, and the setup's BackstackWiring chooses which back stack, if
 * any, each step pushes or pops. Load rereads through the subclass's ReadRows and may make the
 * view's stack current. The remaining functions build the text detail and the action form, read
 * project names into labels, and format times in local time.
 */
#include "screens/reflect_view.h"

#include <fmt/format.h>

#include <QAbstractItemView>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <utility>
#include <vector>

#include "base/log.h"
#include "domain/text_helpers.h"
#include "shell/navigation.h"
#include "shell/screen_host.h"
#include "views/read_model.h"
#include "widgets/focus_moves.h"
#include "widgets/i18n.h"
#include "widgets/labels.h"
#include "widgets/layout.h"
#include "widgets/markdown.h"

namespace tarnwick::screens {
namespace {

using Target = BackstackWiring::Target;
using Stack = BackstackWiring::Stack;

QVBoxLayout* NewColumn(QWidget* parent) {
  auto* column = new QVBoxLayout(parent);
  column->setContentsMargins(0, 0, 0, 0);
  return column;
}

}  // namespace

// An empty detail title falls back to the list title. The list's back line runs host_.back and the
// detail's runs CloseDetail; the detail starts hidden so the list shows first.
ReflectViewFrame::ReflectViewFrame(const ReflectHost& host, ReflectViewSetup setup, QWidget* parent)
    : QWidget(parent), host_(host), setup_(std::move(setup)) {
  if (setup_.detail_title.isEmpty()) setup_.detail_title = setup_.list_title;

  list_part_ = new QWidget();
  list_layout_ = NewColumn(list_part_);
  list_back_ = new widgets::BackLine(setup_.list_title, host_.back, setup_.list_trailing);
  list_layout_->addWidget(list_back_);

  detail_part_ = new QWidget();
  detail_layout_ = NewColumn(detail_part_);
  detail_back_ = new widgets::BackLine(
      setup_.detail_title, [this] { CloseDetail(); }, setup_.detail_trailing);
  detail_layout_->addWidget(detail_back_);
  detail_part_->hide();

  // Both parts in the same place; one of them is shown at a time.
  auto* column = NewColumn(this);
  column->addWidget(list_part_, 1);
  column->addWidget(detail_part_, 1);
}

// Each item view inside the body, and the body itself if it is one, gets the list title as its
// accessible name unless it already has one.
void ReflectViewFrame::SetListBody(QWidget* body) {
  // The rows are named after the list's title.
  QList<QAbstractItemView*> views = body->findChildren<QAbstractItemView*>();
  if (auto* view = qobject_cast<QAbstractItemView*>(body)) views.push_back(view);
  for (QAbstractItemView* view : views) {
    if (view->accessibleName().isEmpty()) view->setAccessibleName(setup_.list_title);
  }
  list_layout_->addWidget(body, 1);
}

void ReflectViewFrame::SetDetailBody(QWidget* body) { detail_layout_->addWidget(body, 1); }

// The selected row is checked against length() when it is chosen; with length 3, rows 0 to 2 open
// the id that id_of returns and anything else is ignored.
widgets::CustomList* ReflectViewFrame::SetListRows(std::function<int()> length,
                                                   std::function<widgets::RowData(int row)> row_of,
                                                   std::function<std::string(int row)> id_of) {
  auto* list = new widgets::CustomList({.length = length, .row = std::move(row_of)});
  connect(list, &widgets::CustomList::RowSelected, this,
          [this, list, length, id_of = std::move(id_of)](int row) {
            list->clearSelection();
            if (row >= 0 && row < length()) OpenRow(id_of(row));
          });
  SetListBody(list);
  return list;
}

bool ReflectViewFrame::DetailShown() const { return !detail_part_->isHidden(); }

// Maps the wiring's holds to a stack: the tab's, the frame's own, or null for kNone.
shell::Backstack* ReflectViewFrame::backstack() {
  switch (setup_.wiring.holds) {
    case Stack::kTab:
      return &host_.tab_backstack;
    case Stack::kOwn:
      return &own_backstack_;
    case Stack::kNone:
      break;
  }
  return nullptr;
}

// kView resolves through backstack(); kCurrent resolves to the stack the app has current at the
// moment of the call.
shell::Backstack* ReflectViewFrame::StackOf(Target target) {
  switch (target) {
    case Target::kView:
      return backstack();
    case Target::kCurrent:
      return app().backstack();
    case Target::kNowhere:
      break;
  }
  return nullptr;
}

void ReflectViewFrame::Load() {
  Reload();
  // The stack becomes current only when the wiring asks for it and the view holds a stack.
  if (setup_.wiring.load_makes_current && backstack() != nullptr) {
    app().set_backstack(backstack());
  }
}

void ReflectViewFrame::Reload() {
  // A failed read leaves the title as it was.
  if (!ReadRows()) return;
  UpdateTitle();
}

void ReflectViewFrame::UpdateTitle() {
  // The shown detail's outcome is the title's second part; it is empty while the list shows.
  app().SetTitle({setup_.title, shown_outcome_.value_or(QString())});
}

void ReflectViewFrame::OpenRow(const std::string& id) {
  // Focus is dropped before the subclass opens the item.
  app().Unfocus();
  OpenItem(id);
}

void ReflectViewFrame::ShowDetail(std::string_view outcome) {
  // The focus goes to the detail's back arrow before the list hides.
  widgets::ShowInPlaceOf(detail_part_, {list_part_});
  shown_outcome_ = Q(outcome);
  UpdateTitle();
  // The pushed action closes the detail, so Escape from the detail returns to the list.
  if (shell::Backstack* stack = StackOf(setup_.wiring.open_pushes)) {
    stack->Push([this] { CloseDetail(); });
  }
}

void ReflectViewFrame::CloseDetail() {
  // When set, the rows are reread before the list shows again, so changes made in the detail
  // appear in the list.
  if (setup_.reload_on_detail_back) Reload();
  // The list takes the focus before the detail hides.
  widgets::ShowInPlaceOf(list_part_, {detail_part_});
  if (shell::Backstack* stack = StackOf(setup_.wiring.back_pops)) stack->Pop();
  shown_outcome_.reset();
  UpdateTitle();
  // OnDetailClosed runs last, after the stack and the title are restored.
  OnDetailClosed();
}

// The outcome is plain, bold, selectable text. The description and action are markdown views in a
// grid that takes the spare height, and the optional form and buttons go beneath them.
TextDetail::TextDetail(QWidget* form, QWidget* buttons, QWidget* parent) : QWidget(parent) {
  outcome_ = new QLabel(widgets::Tr("outcome", "Outcome"));
  outcome_->setTextFormat(Qt::PlainText);
  outcome_->setWordWrap(true);
  outcome_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  widgets::ApplyTextStyle(outcome_, widgets::kBold);
  description_ = new widgets::MarkdownView();
  action_ = new widgets::MarkdownView();
  NameTextFields(nullptr, description_, action_);

  auto* column = NewColumn(this);
  column->setContentsMargins(6, 4, 6, 6);
  column->addWidget(outcome_);
  auto* texts = new QGridLayout();
  texts->addWidget(description_, 0, 0);
  texts->addWidget(action_, 1, 0);
  column->addLayout(texts, 1);
  if (form != nullptr) column->addWidget(form);
  if (buttons != nullptr) column->addWidget(buttons);
}

void TextDetail::Show(std::string_view outcome, std::string_view description,
                      std::string_view action, LinkMode links) {
  outcome_->setText(Q(outcome));
  // kConvertLinks passes both texts through ConvertLinks before rendering; any other mode renders
  // them unchanged.
  if (links == kConvertLinks) {
    description_->SetMarkdown(Q(ConvertLinks(description)));
    action_->SetMarkdown(Q(ConvertLinks(action)));
  } else {
    description_->SetMarkdown(Q(description));
    action_->SetMarkdown(Q(action));
  }
}

QLabel* NewValueLabel() {
  auto* label = new QLabel();
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// The context row is added only when a context widget is given. Project follows, then a separator,
// then duration and energy.
ActionForm::ActionForm(bool desktop, QWidget* context)
    : project(NewValueLabel()), time(NewValueLabel()), energy(NewValueLabel()) {
  using widgets::FlexibleForm;
  using widgets::Tr;
  std::vector<FlexibleForm::Item> rows;
  if (context != nullptr) rows.push_back(FlexibleForm::Row(Tr("context", "Context"), context));
  rows.push_back(FlexibleForm::Row(Tr("project", "Project"), project));
  rows.push_back(FlexibleForm::Separator());
  rows.push_back(FlexibleForm::Row(Tr("duration", "Duration"), time));
  rows.push_back(FlexibleForm::Row(Tr("energy", "Energy"), energy));
  form = new FlexibleForm(desktop, std::move(rows));
}

// An empty id means no project and gives an empty name without a lookup; a failed lookup gives
// nullopt.
std::optional<QString> ReadProjectName(shell::ScreenHost& app, const std::string& project_id) {
  if (project_id.empty()) return QString();
  auto project = app.model().GetProjectById(project_id);
  if (!project) {
    Logf("failed to get project: {}", project_id);
    return std::nullopt;
  }
  return Q(project->Name);
}

// The label is cleared first, so a failure leaves it empty.
bool ShowProjectName(shell::ScreenHost& app, const std::string& project_id, QLabel* label) {
  label->clear();
  std::optional<QString> name = ReadProjectName(app, project_id);
  if (!name) return false;
  label->setText(*name);
  return true;
}

// Reads the whole project list. An empty id, or an id not found in the list, leaves the label
// empty but still returns true; only a failed read returns false.
bool ShowListedProjectName(shell::ScreenHost& app, const std::string& project_id,
                           const std::string& item_id, QLabel* label) {
  label->clear();
  auto projects = app.model().GetProjects();
  if (!projects) {
    Logf("failed to get projects: {}", item_id);
    return false;
  }
  if (project_id.empty()) return true;
  for (const views::OrganizeProjectNode& project : *projects) {
    if (project.Id == project_id) {
      label->setText(Q(project.Title));
      break;
    }
  }
  return true;
}

QString DayTime(Time t) {
  Time local = t.Local();
  // The same year as itself: the year is never printed.
  return Q(FormatPrettyTime(local, local));
}

// The local date as weekday abbreviation, day number and month abbreviation, with no year and no
// time.
QString Day(Time t) {
  Time::Civil c = t.Local().ToCivil();
  return Q(fmt::format("{} {} {}", WeekdayAbbrev(c.weekday), c.day, MonthAbbrev(c.month)));
}

// A zero time gives an empty string; any other time is formatted in local time, zero-padded, as
// YYYY/MM/DD hh:mm.
QString SlashDateTime(Time t) {
  if (t.IsZero()) return QString();
  Time::Civil c = t.Local().ToCivil();
  return Q(fmt::format("{:04}/{:02}/{:02} {:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute));
}

}  // namespace tarnwick::screens
