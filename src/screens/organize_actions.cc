/*
 * Builds the next-actions bucket on top of ItemBucket, which supplies the shared list, back line
 * and form. The bucket reads its tree and items through the read model, fills the context, time
 * and energy fields of an opened action, and on Save turns the form into an OrganizeEngageItem
 * command. The Choice tables feed two selects whose labels are translated while the stored values
 * stay the English words. A fold button on the list's back line opens or closes every group, and
 * its look follows the tree's BranchOpened and BranchClosed signals.
 */
#include "screens/organize_actions.h"

#include <algorithm>
#include <set>

#include "domain/commands.h"
#include "widgets/entries.h"
#include "widgets/focus_moves.h"
#include "widgets/i18n.h"
#include "widgets/icons.h"
#include "widgets/importance.h"
#include "widgets/labels.h"
#include "widgets/layout.h"
#include "widgets/select.h"

namespace tarnwick::screens {
namespace {

using widgets::Tr;

// One selectable entry. The value, not the translated label, is what a command carries, so a
// translation changes only what the user sees.
struct Choice {
  const char* key;
  const char* value;  // also the English label
  const char* icon;
};

// The time estimates, shortest first, with the clock slice of each.
constexpr Choice kTimes[] = {
    {"duration.quick", "quick", "circle-slice-1"},
    {"duration.short", "short", "circle-slice-2"},
    {"duration.moderate", "moderate", "circle-slice-4"},
    {"duration.long", "long", "circle-slice-6"},
    {"duration.extended", "extended", "circle-slice-7"},
};

// The energy levels, lowest first, with the lightbulb of each.
constexpr Choice kEnergies[] = {
    {"energy.very-low", "very low", "lightbulb-1"},   {"energy.low", "low", "lightbulb-2"},
    {"energy.moderate", "moderate", "lightbulb-3"},   {"energy.high", "high", "lightbulb-4"},
    {"energy.very-high", "very high", "lightbulb-5"},
};

// A context offered by default, looked up in the current language each time the options are built.
struct DefaultContext {
  const char* key;
  const char* fallback;
};
constexpr DefaultContext kDefaultContexts[] = {
    {"context.agendas", "Agendas"},     {"context.anywhere", "Anywhere"},
    {"context.calls", "Calls"},         {"context.computer", "Computer"},
    {"context.errands", "Errands"},     {"context.home", "Home"},
    {"context.workplace", "Workplace"},
};

// Labels, values and icons are all taken in array order, so the index i used for the icon matches
// the entry added in the first loop. The tables' order is the order the select shows.
template <size_t N>
widgets::CustomSelect* NewChoiceSelect(const Choice (&choices)[N]) {
  QStringList labels, values;
  for (const Choice& c : choices) {
    labels.push_back(Tr(c.key, c.value));
    values.push_back(QString::fromLatin1(c.value));
  }
  auto* select = new widgets::CustomSelect(labels, values);
  for (size_t i = 0; i < N; ++i) {
    select->setItemIcon(static_cast<int>(i), widgets::Icon(choices[i].icon));
  }
  return select;
}

// Chooses the label of `value`; nothing when it is empty or unknown.
void SelectValue(widgets::CustomSelect* select, const std::string& value) {
  // Clearing first stops the choice of a previously opened item from carrying over when this one
  // has no value.
  select->ClearSelected();
  if (!value.empty()) select->SetSelectedValue(Q(value));
}

// Starts in the closed look, since the tree is built with every group closed. The base class puts
// this button on the list's back line.
widgets::CustomButton* NewFoldButton() {
  auto* button = new widgets::CustomButton(QString());
  widgets::ShowFoldState(button, false);
  widgets::SetImportance(button, widgets::Importance::kLow);
  return button;
}

BucketTexts ActionsTexts() {
  return {.name = Tr("bucket.next-actions", "Next Actions"),
          .icon = "engage",
          .back_title = Tr("next-actions", "Next Actions"),
          .title = Tr("organize.actions.title", "Organize Actions"),
          .groups = {{std::string(views::OrganizeActionsUnassignedNode.Id),
                      Tr("unassigned", "Unassigned")}},
          .tree_error = "failed to get engage tree nodes",
          .read_error = "failed to get action item to organize: {}"};
}

}  // namespace

OrganizeActionsBucket::OrganizeActionsBucket(shell::ScreenHost& app, widgets::Action back)
    : ItemBucket(app, ActionsTexts(), std::move(back), NewFoldButton()) {
  // The cast holds only because the trailing widget is the button that NewFoldButton passed to the
  // base constructor.
  fold_ = static_cast<widgets::CustomButton*>(list_back_line()->Trailing());
  fold_->SetAction([this] { ToggleAllBranches(); });
  connect(tree_, &widgets::CustomTree::BranchOpened, this,
          [this](const std::string&) { widgets::ShowFoldState(fold_, true); });
  // Closing one group keeps the open look while any other group is still open. Opening any group
  // switches it to open at once.
  connect(tree_, &widgets::CustomTree::BranchClosed, this, [this](const std::string&) {
    if (!tree_->IsAnyBranchOpen()) widgets::ShowFoldState(fold_, false);
  });

  context_ = new widgets::CustomSelectEntry();
  context_->SetPlaceholder(Tr("context.placeholder", "Environment/tools?"));
  form()->project()->SetPlaceholder(Tr("project.placeholder", "Multiple actions?"));
  time_ = NewChoiceSelect(kTimes);
  energy_ = NewChoiceSelect(kEnergies);
  using Form = widgets::FlexibleForm;
  form()->SetFields(
      new Form(app_.is_desktop(), {
                                      Form::Row(Tr("context", "Context"), context_),
                                      Form::Row(Tr("project", "Project"), form()->project()),
                                      Form::Separator(),
                                      Form::Row(Tr("duration", "Duration"), time_),
                                      Form::Row(Tr("energy", "Energy"), energy_),
                                  }));
  form()->AddInputs({context_});
}

Result<OrganizeActionsBucket::Nodes> OrganizeActionsBucket::ReadTree() {
  return app_.model().GetOrganizeActionsRecordTree();
}

Result<views::OrganizeEngageItemDetailData> OrganizeActionsBucket::ReadItem(const std::string& id) {
  return app_.model().GetOrganizeEngageItem(id);
}

QStringList OrganizeActionsBucket::ContextOptions() const {
  std::set<std::string> contexts;
  for (const auto& [id, group] : nodes_.groups()) {
    const std::string& title = group.node.Title;
    // The root and the "Unassigned" group are tree nodes but not contexts, so their titles are not
    // offered.
    if (title == views::kRootTitle || title == views::OrganizeActionsUnassignedNode.Title) continue;
    contexts.insert(title);
  }
  // The set keeps a default that is already in use only once. For example, "Home" found in the
  // tree and "Home" among the defaults give one option.
  for (const DefaultContext& c : kDefaultContexts) contexts.insert(S(Tr(c.key, c.fallback)));
  QStringList options;
  // Byte order puts every uppercase ASCII letter before lowercase, so "Zoo" comes before
  // "agendas".
  for (const std::string& c : contexts) options.push_back(Q(c));  // std::set: byte order
  return options;
}

void OrganizeActionsBucket::FillFields(const views::OrganizeEngageItemDetailData& item) {
  // The options are rebuilt for each opened item, so they reflect the contexts of the latest tree
  // read.
  context_->SetOptions(ContextOptions());
  context_->SetText(Q(item.Context));
  SelectValue(energy_, item.Energy);
  SelectValue(time_, item.Time);
}

void OrganizeActionsBucket::OnOpened(const views::OrganizeEngageItemDetailData& /*item*/) {
  // The cursor jumps to the context only when the action has none yet. An action that already has
  // one keeps the base class's focus.
  if (context_->Text().isEmpty()) widgets::FocusIfShown(context_);
}

void OrganizeActionsBucket::Save() {
  // SaveWith supplies the chosen project's id and the current time. The empty text of an
  // unselected select is sent as an empty string.
  SaveWith([this](const std::string& project_id, Time now) -> std::unique_ptr<Command> {
    return std::make_unique<OrganizeEngageItem>(NewOrganizeEngageItemCommand(
        current_->Id, S(form()->outcome()->text()), S(form()->description()->Text()),
        S(form()->action()->Text()), current_->Version, now, project_id, S(context_->Text()),
        S(energy_->SelectedValue()), S(time_->SelectedValue())));
  });
}

// With any group open, a tap closes all groups; only when every group is closed does it open all
// of them.
void OrganizeActionsBucket::ToggleAllBranches() {
  if (tree_->IsAnyBranchOpen()) {
    tree_->CloseAllBranches();
    widgets::ShowFoldState(fold_, false);
  } else {
    tree_->OpenAllBranches();
    widgets::ShowFoldState(fold_, true);
  }
}

}  // namespace tarnwick::screens
