#include "screens/engage_tab.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <array>

#include "base/log.h"
#include "domain/commands.h"
#include "domain/text_helpers.h"
#include "screens/screen_util.h"
#include "shell/navigation.h"
#include "shell/screen_host.h"
#include "views/read_model.h"
#include "widgets/focus_moves.h"
#include "widgets/i18n.h"
#include "widgets/icons.h"
#include "widgets/importance.h"
#include "widgets/labels.h"
#include "widgets/markdown.h"
#include "widgets/views.h"

namespace tarnwick::screens {
namespace {

using widgets::Icon;
using widgets::Tr;

// The icon of a time estimate rank (0 to 5).
QIcon TimeIcon(int rank) {
  static constexpr std::array<const char*, 6> kNames = {"circle-outline", "circle-slice-1",
                                                        "circle-slice-2", "circle-slice-4",
                                                        "circle-slice-6", "circle-slice-7"};
  return Icon(rank >= 1 && rank <= 5 ? kNames[rank] : kNames[0]);
}

// The icon of an energy rank (0 to 5).
QIcon EnergyIcon(int rank) {
  static constexpr std::array<const char*, 6> kNames = {
      "lightbulb-0", "lightbulb-1", "lightbulb-2", "lightbulb-3", "lightbulb-4", "lightbulb-5"};
  return Icon(rank >= 1 && rank <= 5 ? kNames[rank] : kNames[0]);
}

}  // namespace

EngageTab::EngageTab(shell::ScreenHost& app, QWidget* parent) : shell::Screen(parent), app_(app) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);

  tree_ = new widgets::CustomTree({
      .child_ids =
          [this](const std::string& id) {
            if (!id.empty()) SortContextChildIdsOnce(id);
            std::vector<std::string> children = nodes_.ChildIds(id);
            if (!id.empty()) return children;
            // Under the root only the contexts that hold actions.
            std::erase_if(children, [this](const std::string& child) {
              return nodes_.ChildCount(child) == 0;
            });
            return children;
          },
      .is_branch = [this](const std::string& id) { return nodes_.IsGroup(id); },
      .row =
          [this](const std::string& id, bool branch) {
            const views::EngageItemNode* node = nodes_.Find(id);
            if (node == nullptr) return widgets::RowData{};
            if (branch) {
              // An open context shows its sort buttons in place of the
              // count.
              const bool open = tree_ != nullptr && tree_->IsBranchOpen(id);
              return widgets::RowData{
                  .title = Q(node->Title),
                  .value = open ? QString() : QString::number(nodes_.ChildCount(id))};
            }
            // The stored records carry no ranks: they come from the texts.
            return widgets::RowData{
                .title = Q(node->Title),
                .trailing_icons = {TimeIcon(views::TimeRank(node->Time)),
                                   EnergyIcon(views::EnergyRank(node->Energy))}};
          },
      .row_controls =
          [this](const std::string& id, bool branch) {
            return branch ? SortControls(id) : std::vector<widgets::RowControl>{};
          },
  });
  connect(tree_, &widgets::CustomTree::NodeSelected, this,
          [this](const std::string& id, bool branch) {
            tree_->clearSelection();
            if (!branch) {
              app_.Unfocus();
              OpenItem(id);
              return;
            }
            if (tree_->IsBranchOpen(id)) {
              tree_->CloseBranch(id);
              return;
            }
            SortContextChildIds(id);
            tree_->Reload();
            tree_->OpenBranch(id);
          });
  // An open context row shows its sort buttons, a closed one its count.
  connect(tree_, &widgets::CustomTree::BranchOpened, this, [this] { tree_->RefreshRows(); });
  connect(tree_, &widgets::CustomTree::BranchClosed, this, [this] { tree_->RefreshRows(); });
  tree_->setAccessibleName(Tr("engage", "Engage"));
  layout->addWidget(tree_);

  clear_view_ = new QWidget();
  auto* clear_layout = new QVBoxLayout(clear_view_);
  clear_layout->addStretch(1);
  auto* all_done = new QLabel(Tr("engage.all-done", "All done"));
  all_done->setAlignment(Qt::AlignCenter);
  clear_layout->addWidget(all_done);
  clear_layout->addStretch(1);
  clear_view_->hide();
  layout->addWidget(clear_view_);

  MakeEngageDetail();
  item_view_->hide();
  layout->addWidget(item_view_);
}

void EngageTab::MakeEngageDetail() {
  item_view_ = new QWidget();
  auto* layout = new QVBoxLayout(item_view_);

  // Header: back icon and the context, both closing the view.
  auto* header = new QHBoxLayout();
  auto* back = new widgets::TapIcon(Icon("back"), [this] { DetailBack(); });
  back->SetName(Tr("back", "Back"));
  header->addWidget(back);
  context_label_ = new widgets::TapLabel(
      QString(), [this] { DetailBack(); }, Qt::AlignLeft, widgets::kBold);
  // One keyboard stop for the two, as in a back line.
  context_label_->setFocusProxy(back);
  header->addWidget(context_label_, 1);
  layout->addLayout(header);

  // Centre: the outcome, the description and action, the project.
  outcome_ = new QLabel(Tr("engage.outcome", "Outcome"));
  outcome_->setTextFormat(Qt::PlainText);
  widgets::ApplyTextStyle(outcome_, widgets::kBold);
  outcome_scroll_ = new QScrollArea();
  outcome_scroll_->setWidget(outcome_);
  outcome_scroll_->setWidgetResizable(true);
  outcome_scroll_->setFrameShape(QFrame::NoFrame);
  outcome_scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outcome_scroll_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // A frame to look through, not a stop for Tab.
  outcome_scroll_->setFocusPolicy(Qt::NoFocus);
  outcome_scroll_->setFixedHeight(outcome_->sizeHint().height() * 2);
  layout->addWidget(outcome_scroll_);

  description_ = new widgets::MarkdownView();
  action_ = new widgets::MarkdownView();
  NameTextFields(nullptr, description_, action_);
  layout->addWidget(description_, 1);
  layout->addWidget(action_, 1);

  auto* project_row = new QFormLayout();
  auto* project_caption = new QLabel(Tr("project", "Project"));
  widgets::ApplyTextStyle(project_caption, widgets::kBold);
  project_ = new QLabel();
  project_->setTextFormat(Qt::PlainText);
  project_row->addRow(project_caption, project_);
  layout->addLayout(project_row);

  // Bottom: Organize at the left, Archive and Finish at the right.
  auto* buttons = new QHBoxLayout();
  auto* organize = new widgets::CustomButton(app_.ShortcutLabel(Tr("organize", "Organize"), 'o'),
                                             [this] { OrganizeItem(); });
  organize->setIcon(Icon("organize"));
  widgets::SetImportance(organize, widgets::Importance::kMedium);
  auto* archive = new widgets::CustomButton(app_.ShortcutLabel(Tr("archive", "Archive"), 'r'),
                                            [this] { ArchiveItem(); });
  archive->setIcon(Icon("archive"));
  widgets::SetImportance(archive, widgets::Importance::kMedium);
  auto* finish = new widgets::CustomButton(app_.ShortcutLabel(Tr("finish", "Finish"), 'n'),
                                           [this] { FinishItem(); });
  finish->setIcon(Icon("finish"));
  widgets::SetImportance(finish, widgets::Importance::kHigh);
  buttons->addWidget(organize);
  buttons->addStretch(1);
  buttons->addWidget(archive);
  buttons->addWidget(finish);
  layout->addLayout(buttons);
  organize_button_ = organize;
  archive_button_ = archive;
  finish_button_ = finish;

  // Archive has no letter that the window passes to screens (Control+R is
  // not among them), so only Organize and Finish have shortcuts.
  item_shortcuts_ = ShortcutActionsOf({{Ctrl(Qt::Key_O), organize}, {Ctrl(Qt::Key_N), finish}});
}

std::vector<widgets::RowControl> EngageTab::SortControls(const std::string& id) {
  // A closed context keeps them hidden, and so the height they give the row.
  const bool hidden = tree_ == nullptr || !tree_->IsBranchOpen(id);
  const ContextFlag flag = flags_.Get(id);
  // The key in use is the success colour; a tap on the other makes it the
  // key, a tap on the key in use turns its direction.
  return {
      {.id = kSortByTimeControl,
       .icon = flag.TimeAscending ? "sort-clock-asc" : "sort-clock-desc",
       .importance =
           flag.EnergyFirst ? widgets::Importance::kMedium : widgets::Importance::kSuccess,
       .tooltip = Tr("engage.sort.time", "Sort by time"),
       .hidden = hidden,
       .checkable = true,
       .checked = !flag.EnergyFirst,
       .action = [this, id] { TapClock(id); }},
      {.id = kSortByEnergyControl,
       .icon = flag.EnergyAscending ? "sort-battery-asc" : "sort-battery-desc",
       .importance =
           flag.EnergyFirst ? widgets::Importance::kSuccess : widgets::Importance::kMedium,
       .tooltip = Tr("engage.sort.energy", "Sort by energy"),
       .hidden = hidden,
       .checkable = true,
       .checked = flag.EnergyFirst,
       .action = [this, id] { TapBattery(id); }},
  };
}

std::vector<std::string> EngageTab::ContextChildIds(const std::string& context) {
  SortContextChildIdsOnce(context);
  return nodes_.ChildIds(context);
}

void EngageTab::SortContextChildIds(const std::string& context) {
  unsorted_contexts_.erase(context);
  EngageNodes::Group* group = ContextGroup(context);
  if (group == nullptr) return;
  group->items = SortEngageItems(nodes_, flags_.Get(context), std::move(group->items));
}

EngageNodes::Group* EngageTab::ContextGroup(const std::string& context) {
  EngageNodes::Group* group = context.empty() ? nullptr : nodes_.FindGroup(context);
  return group != nullptr && group->node.IsContext ? group : nullptr;
}

void EngageTab::SortContextChildIdsOnce(const std::string& context) {
  if (unsorted_contexts_.contains(context)) SortContextChildIds(context);
}

void EngageTab::TapClock(const std::string& context) {
  // The row and its buttons are built again: the focus goes to the list,
  // where the sorted actions are.
  widgets::FocusIfShown(tree_);
  SortContextChildIdsOnce(context);
  if (flags_.IsEnergyFirst(context)) {
    flags_.SetTimeFirst(context);
  } else if (flags_.IsTimeAscending(context)) {
    flags_.SetTimeDescending(context);
  } else {
    flags_.SetTimeAscending(context);
  }
  if (EngageNodes::Group* group = ContextGroup(context)) {
    group->items = NodeSortTime(nodes_, flags_.Get(context), std::move(group->items));
  }
  tree_->Reload();
}

void EngageTab::TapBattery(const std::string& context) {
  widgets::FocusIfShown(tree_);
  SortContextChildIdsOnce(context);
  if (flags_.IsTimeFirst(context)) {
    flags_.SetEnergyFirst(context);
  } else if (flags_.IsEnergyAscending(context)) {
    flags_.SetEnergyDescending(context);
  } else {
    flags_.SetEnergyAscending(context);
  }
  if (EngageNodes::Group* group = ContextGroup(context)) {
    group->items = NodeSortEnergy(nodes_, flags_.Get(context), std::move(group->items));
  }
  tree_->Reload();
}

bool EngageTab::HasContexts() const { return nodes_.ChildCount(views::kRootId) > 0; }

void EngageTab::Show(Shown view) {
  QWidget* shown = view == Shown::kTree   ? static_cast<QWidget*>(tree_)
                   : view == Shown::kItem ? item_view_
                                          : clear_view_;
  // The focus in the part that hides goes to the one that shows first: the
  // tree, the item's back arrow, or with all done the tab.
  widgets::ShowInPlaceOf(shown, {tree_, item_view_, clear_view_});
}

bool EngageTab::ItemShown() const { return !item_view_->isHidden(); }

void EngageTab::ShowTreeOrAllDone() { Show(HasContexts() ? Shown::kTree : Shown::kAllDone); }

void EngageTab::SetEngageTitle() {
  app_.SetTitle({Tr("engage.title", "Engage"), current_ ? Q(current_->Outcome) : QString()});
}

void EngageTab::Reload() {
  auto tree = app_.model().GetEngageRecordTree();
  if (!tree) {
    Log("failed to get engage tree nodes");
    return;
  }
  nodes_ = std::move(*tree);
  unsorted_contexts_.clear();
  for (const auto& [id, group] : nodes_.groups()) {
    if (group.node.IsContext) unsorted_contexts_.insert(id);
  }
  tree_->Reload();
  if (!ItemShown()) ShowTreeOrAllDone();
  SetEngageTitle();
  // The tree has no shortcuts; an item view kept open across a change of
  // tabs gets its own again only when an action is opened.
  app_.shortcut_map().Clear();
}

void EngageTab::Load() {
  Reload();
  app_.set_backstack(&backstack_);
}

void EngageTab::OpenItem(const std::string& id) {
  auto item = app_.model().GetEngageItem(id);
  if (!item) {
    Logf("failed to get engage item: {}", id);
    return;
  }
  // The project is read first: a failed read leaves the view as it was.
  QString project;
  if (!item->ProjectId.empty()) {
    auto read = app_.model().GetProjectById(item->ProjectId);
    if (!read) {
      Logf("failed to get project: {}", item->ProjectId);
      return;
    }
    project = Q(read->Name);
  }
  context_label_->setText(Q(item->Context));
  if (!item->Context.empty() && !tree_->IsBranchOpen(item->Context)) {
    // The context is the user's text: the item's id names the branch.
    Logf("open branch: {}", item->Id);
    tree_->OpenBranch(item->Context);
  }
  outcome_->setText(Q(item->Outcome));
  // A long outcome shows from its start, wherever the last one was left.
  outcome_scroll_->horizontalScrollBar()->setValue(0);
  description_->SetMarkdown(Q(ConvertLinks(item->Description)));
  action_->SetMarkdown(Q(ConvertLinks(item->Action)));
  project_->setText(project);
  current_ = std::move(*item);

  bool was_shown = ItemShown();
  Show(Shown::kItem);
  app_.shortcut_map().Set(item_shortcuts_, item_view_);
  SetEngageTitle();
  if (!was_shown) backstack_.Push([this] { DetailBack(); });
}

void EngageTab::DetailBack() {
  ShowTreeOrAllDone();
  backstack_.Pop();
  current_.reset();
  SetEngageTitle();
  app_.shortcut_map().Clear();
}

void EngageTab::OrganizeItem() {
  if (!current_) return;
  app_.OpenItemInTab(shell::kOrganizeTab, current_->Id);
}

void EngageTab::ArchiveItem() {
  if (!current_) return;
  EngageArchiveItem command{NewBaseCommand()};
  command.Id = current_->Id;
  command.ArchivedAt = app_.Now();
  command.OriginalVersion = current_->Version;
  SendAndClose(command);
}

void EngageTab::FinishItem() {
  if (!current_) return;
  EngageFinishItem command{NewBaseCommand()};
  command.Id = current_->Id;
  command.FinishedAt = app_.Now();
  command.OriginalVersion = current_->Version;
  SendAndClose(command);
}

void EngageTab::SendAndClose(const Command& command) {
  // A failed command is shown in the error dialog and leaves the item view
  // as it was, the action still current.
  if (!app_.Send(command)) return;
  current_.reset();
  Load();
  // The focus goes from the item's view to the list, or to the tab when no
  // action is left (Show).
  DetailBack();
}

}  // namespace tarnwick::screens
