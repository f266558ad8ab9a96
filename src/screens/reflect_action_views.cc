/*
 * Two reflect-tab views of actions, built by factory functions. DailyActionsView is a tree of
 * grouped actions whose list header carries a fold button. The button's icon follows whether any
 * branch is open, and a click opens or closes all branches. WeeklyActionsView is a flat list of
 * actions read relative to the host's last review, each row showing its finish time. In each view,
 * OpenItem reads the item's detail record, keeps it in current_ until the detail closes, and fills
 * the shared ActionForm before showing the detail.
 */
#include "screens/reflect_action_views.h"

#include <QLabel>
#include <QPushButton>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "screens/reflect_tree_view.h"
#include "shell/screen_host.h"
#include "views/read_model.h"
#include "widgets/i18n.h"
#include "widgets/icons.h"
#include "widgets/importance.h"
#include "widgets/labels.h"
#include "widgets/layout.h"
#include "widgets/views.h"

namespace tarnwick::screens {
namespace {

using widgets::Tr;

// ---- Daily next actions --------------------------------------------------

class DailyActionsView final : public ReflectTreeView<views::ReflectDailyActionItemNode> {
 public:
  // The fold button must exist before the base constructor runs, because Setup places it in the
  // list header. This delegating constructor creates it first, and fold_button_ keeps it.
  explicit DailyActionsView(const ReflectHost& host) : DailyActionsView(host, NewFoldButton()) {}

  DailyActionsView(const ReflectHost& host, QPushButton* fold_button)
      : ReflectTreeView(host, Setup(fold_button), "daily"),
        fold_button_(fold_button),
        form_(app().is_desktop()) {
    // Opening any branch switches the button to the open state.
    connect(tree(), &widgets::CustomTree::BranchOpened, this,
            [this](const std::string&) { SetFoldIcon(true); });
    connect(tree(), &widgets::CustomTree::BranchClosed, this, [this](const std::string&) {
      // Closing a branch shows the closed state only once no branch is left open.
      if (!tree()->IsAnyBranchOpen()) SetFoldIcon(false);
    });
    connect(fold_button_, &QPushButton::clicked, this, [this] {
      // The button toggles everything: with at least one branch open it closes all of them,
      // otherwise it opens all of them.
      if (tree()->IsAnyBranchOpen()) {
        tree()->CloseAllBranches();
        SetFoldIcon(false);
      } else {
        tree()->OpenAllBranches();
        SetFoldIcon(true);
      }
    });

    detail_ = new TextDetail(form_.form);
    SetDetailBody(detail_);
    // The back-line title starts empty, and OpenItem sets it for each item.
    detail_back_line()->SetTitle(QString());
  }

  void OpenItem(const std::string& id) override {
    auto item = app().model().GetReflectDailyActionItem(id);
    if (!item) {
      Logf("failed to get reflect daily action item: {}", item.error().Message());
      return;
    }
    // The record is kept only after a successful read, so a failed read leaves current_ and the
    // detail as they were.
    current_ = *item;
    detail_->Show(item->Outcome, item->Description, item->Action, kKeepLinks);
    // If the project name cannot be shown, the time and energy fields, the title and the detail
    // are all left untouched.
    if (!ShowProjectName(app(), item->ProjectId, form_.project)) return;
    // The daily record has no time estimate and no energy; the action's
    // organize record has them while the action is still a next action.
    form_.time->clear();
    form_.energy->clear();
    // A failed organize read leaves both fields empty, as they were cleared above.
    if (auto organized = app().model().GetOrganizeEngageItem(id)) {
      form_.time->setText(Q(organized->Time));
      form_.energy->setText(Q(organized->Energy));
    }
    detail_back_line()->SetTitle(Tr("daily-review.next-actions.context",
                                    "Daily Review: Next Actions: {{.Context}}",
                                    {{"Context", item->Context}}));
    ShowDetail(item->Outcome);
  }

 protected:
  bool ReadRows() override { return ShowNodes(app().model().GetReflectDailyActionsTree()); }

  QString GroupTitle(const Node& group) const override { return Q(group.Title); }
  widgets::RowData ItemRow(const Node& item) const override { return {.title = Q(item.Title)}; }

  // Drops the kept record once the detail closes.
  void OnDetailClosed() override { current_.reset(); }

 private:
  static QPushButton* NewFoldButton() {
    auto* button = new QPushButton();
    widgets::ShowFoldState(button, false);
    widgets::SetImportance(button, widgets::Importance::kLow);
    return button;
  }

  // Places the fold button as the list title's trailing widget and uses the tab's back-stack
  // wiring.
  static ReflectViewSetup Setup(QPushButton* fold_button) {
    return {
        .title = Tr("reflect.daily.actions.title", "Reflect: Daily Review: Actions"),
        .list_title = Tr("daily-review.next-actions", "Daily Review: Next Actions"),
        .wiring = kTabStackWiring,
        .reload_on_detail_back = true,
        .list_trailing = fold_button,
    };
  }

  void SetFoldIcon(bool open) { widgets::ShowFoldState(fold_button_, open); }

  QPushButton* fold_button_;
  std::optional<views::ReflectDailyActionItemDetailData> current_;
  ActionForm form_;
  TextDetail* detail_;
};

// ---- Weekly finished actions ---------------------------------------------

class WeeklyActionsView final : public ReflectViewFrame {
 public:
  // The context label is created first so that the form and this view share it. Tapping it closes
  // the detail.
  explicit WeeklyActionsView(const ReflectHost& host)
      : WeeklyActionsView(host, new widgets::TapLabel(QString())) {}

  void OpenItem(const std::string& id) override {
    auto item = app().model().GetReflectWeeklyActionItem(id);
    // On true, current_ holds the record that the lines below read. On false, the method stops
    // before touching the form.
    if (!KeepAndShowTexts(std::move(item), id, current_, *detail_)) return;
    context_->setText(Q(current_->Context));
    form_.time->setText(Q(current_->Time));
    form_.energy->setText(Q(current_->Energy));
    // A false result stops before the detail is shown, leaving the fields just set in place.
    if (!ShowListedProjectName(app(), current_->ProjectId, id, form_.project)) return;
    ShowDetail(current_->Outcome);
  }

 protected:
  bool ReadRows() override {
    // Rows are read relative to the host's last weekly review.
    auto nodes = app().model().GetReflectWeeklyActionsRecords(host().last_review());
    if (!nodes) {
      Log("failed to get weekly action items list");
      return false;
    }
    // The list callback reads nodes_, so nodes_ must be replaced before Reload.
    nodes_ = std::move(*nodes);
    list_->Reload();
    return true;
  }

  void OnDetailClosed() override { current_.reset(); }

 private:
  WeeklyActionsView(const ReflectHost& host, widgets::TapLabel* context)
      : ReflectViewFrame(
            host,
            {
                .title = Tr("reflect.weekly.actions.title", "Reflect: Weekly Review: Next Actions"),
                .list_title = Tr("weekly-review.past-actions", "Weekly Review: Past Actions"),
                .wiring = kTabStackWiring,
            }),
        context_(context),
        form_(app().is_desktop(), context) {
    // Each row shows the action's title and the day and time it finished.
    list_ = SetListRows(nodes_, [](const views::ReflectWeeklyActionItemNode& node) {
      return widgets::RowData{.title = Q(node.Title), .value = DayTime(node.FinishedAt)};
    });
    context_->SetOnTapped([this] { CloseDetail(); });
    detail_ = new TextDetail(form_.form);
    SetDetailBody(detail_);
  }

  views::OrderedRecords<views::ReflectWeeklyActionItemNode> nodes_;
  std::optional<views::ReflectWeeklyActionItemDetailData> current_;
  widgets::CustomList* list_;
  widgets::TapLabel* context_;
  ActionForm form_;
  TextDetail* detail_;
};

}  // namespace

ReflectViewFrame* NewDailyActionsView(const ReflectHost& host) {
  return new DailyActionsView(host);
}

ReflectViewFrame* NewWeeklyActionsView(const ReflectHost& host) {
  return new WeeklyActionsView(host);
}

}  // namespace tarnwick::screens
