/*
 * Builds the reflect tab's navigation tree from a static table of groups and leaves, attaches one
 * reflect view to each leaf that has one, and switches between the tree and those views in the
 * same column. The tree reads nodes_ for its shape and titles, and reads counts_ and last_review_
 * for the leaf values and for the weekly row's due date or Finish button; Reload refreshes both
 * through the read model. Choosing a leaf loads its view, shows it in place of the tree and pushes
 * host_.back onto whichever back stack is current after that load; Back undoes this and pops that
 * stack. OpenItem instead resets the tab's own stack and goes straight to an item's detail in the
 * view the read model names. FinishWeeklyReview sends a command on the bus and then rereads.
 */
#include "screens/reflect_tab.h"

#include <fmt/format.h>

#include <QVBoxLayout>
#include <utility>

#include "base/log.h"
#include "domain/bus.h"
#include "domain/commands.h"
#include "domain/text_helpers.h"
#include "screens/reflect_action_views.h"
#include "screens/reflect_calendar_views.h"
#include "screens/reflect_history_views.h"
#include "screens/reflect_weekly_views.h"
#include "shell/config.h"
#include "shell/navigation.h"
#include "shell/screen_host.h"
#include "widgets/focus_moves.h"
#include "widgets/i18n.h"
#include "widgets/icons.h"
#include "widgets/importance.h"
#include "widgets/views.h"

namespace tarnwick::screens {
namespace {

using widgets::Importance;
using widgets::Tr;

// The leaves in display order, under their groups.
struct LeafRow {
  // The node id, which is also the key of the leaf's count and of its view.
  const char* id;
  // The translation key; fallback is the text used when the key has no translation.
  const char* key;
  const char* fallback;
  // An icon name handed to widgets::Icon.
  const char* icon;
};
// A top-level branch; its id is one of the k*Node constants, so it is a string_view and is copied
// into a std::string wherever nodes_ needs it.
struct GroupRow {
  std::string_view id;
  const char* key;
  const char* fallback;
  std::vector<LeafRow> leaves;
};

// Built on the first call and shared by BuildNodes and MakeViews, so this order is both the tree's
// display order and the order in which leaves without a view are logged.
const std::vector<GroupRow>& Groups() {
  static const std::vector<GroupRow> groups = {
      {kDailyNode,
       "daily-review",
       "Daily Review",
       {
           {"daily-calendar", "calendar", "Calendar", "calendar"},
           {"daily-actions", "next-actions", "Next Actions", "engage"},
       }},
      {kWeeklyNode,
       "weekly-review",
       "Weekly Review",
       {
           {"weekly-past-events", "past-events", "Past Events", "calendar"},
           {"weekly-upcoming-events", "upcoming-events", "Upcoming Events", "calendar"},
           {"weekly-actions", "past-actions", "Past Actions", "engage"},
           {"weekly-waiting-items", "waiting-for", "Waiting For", "delegate"},
           {"weekly-maybe-items", "maybe", "Maybe", "maybe"},
           {"weekly-projects", "projects", "Projects", "project"},
       }},
      {kHistoryNode,
       "history",
       "History",
       {
           {"history-retrospective", "retrospective", "Retrospective", "engage"},
           {"history-archive", "archive", "Archive", "archive"},
       }},
  };
  return groups;
}

QString ReflectTitle() { return Tr("reflect.title", "Reflect"); }

}  // namespace

ReflectTab::ReflectTab(shell::ScreenHost& app, QWidget* parent)
    : shell::Screen(parent),
      app_(app),
      host_{
          .app = app,
          .back = [this] { Back(); },
          .tab_backstack = backstack_,
          .last_review = [this] { return last_review_.ReviewedAt; },
          .open_in_organize =
              [&app](const std::string& id) { app.OpenItemInTab(shell::kOrganizeTab, id); },
      } {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);

  // The node map is filled before the tree exists, so every id the tree's callbacks ask for is
  // already there.
  BuildNodes();
  tree_ = new widgets::CustomTree({
      .child_ids = [this](const std::string& id) { return ChildIds(id); },
      .is_branch = [this](const std::string& id) { return IsBranch(id); },
      .row =
          [this](const std::string& id, bool /*branch*/) {
            widgets::RowData row;
            auto it = nodes_.find(id);
            // An unknown id yields an empty row instead of a failure.
            if (it == nodes_.end()) return row;
            row.title = it->second.title;
            if (!it->second.is_branch) {
              row.icon = it->second.icon;
              // Until the counts are read (after an unlock the tab may show
              // before its records are), none rather than zeros.
              auto count = counts_.find(id);
              if (count != counts_.end()) {
                row.value = QString::number(count->second);
              } else if (!counts_.empty()) {
                row.value = QStringLiteral("0");
              }
            } else if (id == kWeeklyNode && !WeeklyOpen()) {
              // While closed, the day the next weekly review is due.
              const WeeklyDue due = NextDue();
              row.value = Day(due.date);
              row.value_importance = due.emphasis;
              row.value_bold = true;
            }
            return row;
          },
      .row_controls =
          [this](const std::string& id, bool /*branch*/) {
            std::vector<widgets::RowControl> controls;
            // While open, the Finish button in the colour of the due date.
            if (id == kWeeklyNode && WeeklyOpen()) {
              controls.push_back({.id = kFinishControl,
                                  .text = Tr("finish", "Finish"),
                                  .importance = NextDue().emphasis,
                                  .action = [this] { FinishWeeklyReview(); }});
            }
            return controls;
          },
  });
  tree_->setAccessibleName(Tr("reflect", "Reflect"));
  connect(tree_, &widgets::CustomTree::NodeSelected, this,
          [this](const std::string& id, bool branch) { OnNodeSelected(id, branch); });
  // Opening the weekly branch stamps the start of a review. Every open or close redraws the rows,
  // because the weekly row switches between its due date and the Finish button.
  connect(tree_, &widgets::CustomTree::BranchOpened, this, [this](const std::string& id) {
    if (id == kWeeklyNode) {
      weekly_review_started_at_ = app_.Now();
      Logf("weekly review started at: {}", weekly_review_started_at_.Rfc3339());
    }
    tree_->RefreshRows();
  });
  connect(tree_, &widgets::CustomTree::BranchClosed, this,
          [this](const std::string&) { tree_->RefreshRows(); });
  column->addWidget(tree_, 1);

  // The views are built after the tree, so their containers follow it in the tab's layout and
  // start out hidden.
  MakeViews();
}

ReflectTab::~ReflectTab() = default;

// The root has the empty id; each group becomes a branch under it and each leaf a non-branch node
// under its group. Titles are translated here, not when the rows are drawn.
void ReflectTab::BuildNodes() {
  Node& root = nodes_[""];
  root.is_branch = true;
  for (const GroupRow& group : Groups()) {
    root.child_ids.emplace_back(group.id);
    Node& node = nodes_[std::string(group.id)];
    node.id = group.id;
    node.title = Tr(group.key, group.fallback);
    node.is_branch = true;
    for (const LeafRow& leaf : group.leaves) {
      node.child_ids.emplace_back(leaf.id);
      // Each leaf is assigned whole, so is_branch stays false and child_ids stays empty.
      nodes_[leaf.id] = Node{
          .id = leaf.id, .title = Tr(leaf.key, leaf.fallback), .icon = widgets::Icon(leaf.icon)};
    }
  }
}

// These node ids must match the leaf ids in Groups(); a leaf missing from here only gets a log
// line below and opens nothing.
void ReflectTab::MakeViews() {
  AddView("daily-calendar", NewDailyCalendarView(host_));
  AddView("daily-actions", NewDailyActionsView(host_));
  AddView("weekly-actions", NewWeeklyActionsView(host_));
  AddView("weekly-past-events", NewWeeklyPastEventsView(host_));
  AddView("weekly-upcoming-events", NewWeeklyUpcomingEventsView(host_));
  AddView("weekly-waiting-items", NewWeeklyWaitingView(host_));
  AddView("weekly-projects", NewWeeklyProjectsView(host_));
  AddView("weekly-maybe-items", NewWeeklyMaybeView(host_));
  AddView("history-retrospective", NewHistoryRetrospectiveView(host_));
  AddView("history-archive", NewHistoryArchiveView(host_));
  for (const GroupRow& group : Groups()) {
    for (const LeafRow& leaf : group.leaves) {
      if (!views_.contains(leaf.id)) Logf("view with empty container: {}", leaf.id);
    }
  }
}

// A null view, or one without a container, is logged and dropped, so views_ holds only views whose
// container sits in the tab's layout.
void ReflectTab::AddView(const std::string& node_id, ReflectView* view) {
  if (view == nullptr || view->GetContainer() == nullptr) {
    Logf("view with empty container: {}", node_id);
    return;
  }
  QWidget* container = view->GetContainer();
  container->hide();
  layout()->addWidget(container);
  views_[node_id] = view;
}

// Lookup by string_view works because views_ uses std::less<> as its comparator.
ReflectView* ReflectTab::view(std::string_view node_id) const {
  auto it = views_.find(node_id);
  return it == views_.end() ? nullptr : it->second;
}

// An unknown id has no children, which ends the tree's walk at that node.
std::vector<std::string> ReflectTab::ChildIds(const std::string& id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? std::vector<std::string>{} : it->second.child_ids;
}

bool ReflectTab::IsBranch(const std::string& id) const {
  // The empty id is the root and counts as a branch without a map lookup.
  if (id.empty()) return true;
  auto it = nodes_.find(id);
  return it != nodes_.end() && it->second.is_branch;
}

bool ReflectTab::WeeklyOpen() const {
  // Treats a null tree_ as a closed group, which covers calls made before the constructor assigns
  // it.
  return tree_ != nullptr && tree_->IsBranchOpen(std::string(kWeeklyNode));
}

// Overdue takes precedence. Otherwise the emphasis is high only when reviewed_on_day is set and
// reviewed_after_day_began is not, and medium in every other case.
ReflectTab::WeeklyDue ReflectTab::NextDue() const {
  const int weekday = app_.preferences().Get(shell::kWeeklyReviewWeekday);
  const WeeklyReviewDate due = NextWeeklyReview(last_review_.ReviewedAt, app_.Now(), weekday);
  Importance emphasis = Importance::kMedium;
  if (due.overdue) {
    emphasis = Importance::kWarning;
  } else if (due.reviewed_on_day && !due.reviewed_after_day_began) {
    emphasis = Importance::kHigh;
  }
  return {.date = due.date, .emphasis = emphasis};
}

// A branch only toggles. A leaf loads its view and replaces the tree.
void ReflectTab::OnNodeSelected(const std::string& id, bool branch) {
  tree_->clearSelection();
  if (branch) {
    tree_->ToggleBranch(id);
    return;
  }
  if (!nodes_.contains(id)) {
    Logf("failed to find node: {}", id);
    return;
  }
  ReflectView* target = view(id);
  // A leaf whose view is not built opens nothing.
  if (target == nullptr) return;
  // The view shown brings its own shortcuts, if any.
  app_.shortcut_map().Clear();
  target->Load();
  // The focus goes into the view before the tree hides.
  widgets::ShowInPlaceOf(target->GetContainer(), {tree_});
  // After Load, which may have made the view's own stack current.
  view_backstack_ = app_.backstack();
  // host_.back goes onto whichever stack is current, so Escape from the view's rows runs Back.
  if (view_backstack_ != nullptr) view_backstack_->Push(host_.back);
}

// Rereads the counts before redrawing the rows, so the leaf values reflect changes made in the
// view. It then shows the tree in place of every view container, hidden ones included, pops the
// current stack and forgets view_backstack_.
void ReflectTab::Back() {
  app_.shortcut_map().Clear();
  Reload();
  tree_->RefreshRows();
  // The tree takes the focus before the view hides.
  std::vector<QWidget*> shown_views;
  for (const auto& [id, view] : views_) shown_views.push_back(view->GetContainer());
  widgets::ShowInPlaceOf(tree_, shown_views, tree_);
  if (shell::Backstack* current = app_.backstack()) current->Pop();
  view_backstack_ = nullptr;
  app_.SetTitle({ReflectTitle()});
}

// True when any view container is visible, that is, when a view has replaced the tree.
bool ReflectTab::AnyViewShown() const {
  for (const auto& [id, view] : views_) {
    if (!view->GetContainer()->isHidden()) return true;
  }
  return false;
}

// Only a visible view is reloaded; hidden views read their rows on their next Load.
void ReflectTab::Load() {
  app_.SetTitle({ReflectTitle()});
  for (const auto& [id, view] : views_) {
    if (!view->GetContainer()->isHidden()) view->Reload();
  }
  const bool view_shown = AnyViewShown();
  if (!view_shown) {
    tree_->show();
    // History is not checked, so a tab with only History open also gets Daily opened.
    if (!tree_->IsBranchOpen(std::string(kDailyNode)) &&
        !tree_->IsBranchOpen(std::string(kWeeklyNode))) {
      tree_->OpenBranch(std::string(kDailyNode));
    }
  }
  Reload();
  tree_->RefreshRows();
  // With a view shown, Escape goes on walking the stack that holds its
  // back action.
  app_.set_backstack(view_shown && view_backstack_ != nullptr ? view_backstack_ : &backstack_);
}

// On a failed read the earlier values are kept and the rest is skipped. If the review read fails
// the counts are not read either, because the counts query takes its cut-off from last_review_.
void ReflectTab::Reload() {
  auto last = app_.model().GetLastWeeklyReview();
  if (!last) {
    Logf("failed to get last weekly review: {}", last.error().Message());
    return;
  }
  last_review_ = *last;
  auto counts = app_.model().GetReflectStatusCounts(app_.Now(), last_review_.ReviewedAt);
  if (!counts) {
    Logf("failed to get reflect status counts: {}", counts.error().Message());
    return;
  }
  counts_ = std::move(*counts);
}

// The read model names the view that lists the item (item->View). The target is matched by leaf
// id, and every other container, together with the tree, is collected so it can be hidden.
void ReflectTab::OpenItem(const std::string& id) {
  auto item = app_.model().GetReflectItem(id);
  if (!item) {
    Logf("failed to get reflect item: {}", id);
    return;
  }
  ReflectView* target = nullptr;
  std::vector<QWidget*> others = {tree_};
  for (const auto& [node_id, view] : views_) {
    if (node_id == item->View) {
      target = view;
    } else {
      others.push_back(view->GetContainer());
    }
  }
  if (target == nullptr) {
    Logf("failed to find view for item: ReflectItemDetailData{{Id:{} View:{}}}", item->Id,
         item->View);
    return;
  }
  // The tab's stack is reduced to just the tab's back action, whatever it held before, and is made
  // current even if a view had its own stack current.
  backstack_.Clear();
  backstack_.Push(host_.back);
  // The view's detail back action goes above the tab's back action.
  app_.set_backstack(&backstack_);
  view_backstack_ = &backstack_;
  // The shortcuts of the view that showed until now go with it; the target
  // installs its own, if any.
  app_.shortcut_map().Clear();
  target->GetContainer()->show();
  target->OpenItem(item->Id);
  // A view id such as "history-archive" starts with "history", so the History branch opens and the
  // tree shows that group when the user backs out.
  if (item->View.starts_with(kHistoryNode)) tree_->OpenBranch(std::string(kHistoryNode));
  // The focus goes to the item before the tree and the other views hide.
  widgets::ShowInPlaceOf(target->GetContainer(), others);
}

// OriginalVersion carries the version read last, which is -1 while no review has been read. On
// success the tab rereads, so the weekly row shows the next due date.
void ReflectTab::FinishWeeklyReview() {
  Logf("finish weekly review: {}", last_review_.Version);
  tarnwick::FinishWeeklyReview command{NewBaseCommand()};
  command.ReviewedAt = app_.Now();
  command.OriginalVersion = last_review_.Version;
  // A failure is logged with its cause and shown in the error dialog; the
  // row keeps its emphasis.
  if (Status sent = app_.bus().Send(CallContext(), command); !sent) {
    Logf("failed to finish weekly review: {}", sent.error().Message());
    app_.ShowError(sent.error());
    return;
  }
  Reload();
  tree_->RefreshRows();
}

}  // namespace tarnwick::screens
