#include "screens/reflect_action_views.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "shell/tarnwick.h"
#include "views/read_model.h"
#include "widgets/i18n.h"
#include "widgets/icons.h"
#include "widgets/importance.h"
#include "widgets/labels.h"
#include "widgets/layout.h"
#include "widgets/views.h"

namespace tarnwick::screens {
namespace {

using Stack = BackstackWiring::Stack;
using Target = BackstackWiring::Target;
using widgets::FlexibleForm;
using widgets::Tr;

// Both views hold the tab's stack and walk it both ways.
constexpr BackstackWiring kTabStack{Stack::kTab, true, Target::kView, Target::kView};

// ---- Daily next actions --------------------------------------------------

class DailyActionsView final : public ReflectViewFrame {
 public:
  using Node = views::ReflectDailyActionItemNode;

  explicit DailyActionsView(const ReflectHost& host) : DailyActionsView(host, NewFoldButton()) {}

  DailyActionsView(const ReflectHost& host, QPushButton* fold_button)
      : ReflectViewFrame(host, Setup(fold_button)), fold_button_(fold_button) {
    tree_ = new widgets::CustomTree({
        .child_ids = [this](const std::string& id) { return ChildIds(id); },
        .is_branch =
            [this](const std::string& id) {
              if (id.empty()) return true;
              auto it = nodes_.find(id);
              return it != nodes_.end() && it->second.IsBranch;
            },
        .row = [this](const std::string& id, bool branch) { return Row(id, branch); },
    });
    connect(tree_, &widgets::CustomTree::NodeSelected, this,
            [this](const std::string& id, bool branch) {
              tree_->clearSelection();
              if (branch) {
                tree_->ToggleBranch(id);
                app().Unfocus();
              } else {
                OpenRow(id);
              }
            });
    connect(tree_, &widgets::CustomTree::BranchOpened, this,
            [this](const std::string&) { SetFoldIcon(true); });
    connect(tree_, &widgets::CustomTree::BranchClosed, this, [this](const std::string&) {
      if (!tree_->IsAnyBranchOpen()) SetFoldIcon(false);
    });
    connect(fold_button_, &QPushButton::clicked, this, [this] {
      if (tree_->IsAnyBranchOpen()) {
        tree_->CloseAllBranches();
        SetFoldIcon(false);
      } else {
        tree_->OpenAllBranches();
        SetFoldIcon(true);
      }
    });

    clear_view_ = new QWidget();
    auto* clear = new QVBoxLayout(clear_view_);
    clear->addStretch(1);
    auto* label = new QLabel(Tr("all-clear", "All clear"));
    label->setAlignment(Qt::AlignCenter);
    clear->addWidget(label);
    clear->addStretch(1);
    clear_view_->hide();
    auto* body = new QWidget();
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(tree_, 1);
    column->addWidget(clear_view_, 1);
    SetListBody(body);

    project_ = NewValueLabel();
    time_ = NewValueLabel();
    energy_ = NewValueLabel();
    detail_ = new TextDetail(new FlexibleForm(
        app().is_desktop(), {
                                FlexibleForm::Row(Tr("project", "Project"), project_),
                                FlexibleForm::Separator(),
                                FlexibleForm::Row(Tr("duration", "Duration"), time_),
                                FlexibleForm::Row(Tr("energy", "Energy"), energy_),
                            }));
    SetDetailBody(detail_);
    detail_back_line()->SetTitle(QString());
  }

  void OpenItem(const std::string& id) override {
    auto item = app().model().GetReflectDailyActionItem(id);
    if (!item) {
      Logf("failed to get reflect daily action item: {}", item.error().Message());
      return;
    }
    current_ = *item;
    detail_->Show(item->Outcome, item->Description, item->Action, kKeepLinks);
    project_->clear();
    std::optional<QString> project = ReadProjectName(app(), item->ProjectId);
    if (!project) return;
    project_->setText(*project);
    // The daily record has no time estimate and no energy; the action's
    // organize record has them while the action is still a next action.
    time_->clear();
    energy_->clear();
    if (auto organized = app().model().GetOrganizeEngageItem(id)) {
      time_->setText(Q(organized->Time));
      energy_->setText(Q(organized->Energy));
    }
    detail_back_line()->SetTitle(Tr("daily-review.next-actions.context",
                                    "Daily Review: Next Actions: {{.Context}}",
                                    {{"Context", item->Context}}));
    ShowDetail(item->Outcome);
  }

 protected:
  bool ReadRows() override {
    auto nodes = app().model().GetReflectDailyActionsTree();
    if (!nodes) {
      Logf("failed to get reflect daily actions tree: {}", nodes.error().Message());
      return false;
    }
    nodes_ = std::move(*nodes);
    tree_->Reload();
    bool empty = ChildIds(std::string()).empty();
    tree_->setVisible(!empty);
    clear_view_->setVisible(empty);
    return true;
  }

  void OnDetailClosed() override { current_.reset(); }

 private:
  static QPushButton* NewFoldButton() {
    auto* button = new QPushButton(widgets::Icon("unfold-more-horizontal"), QString());
    widgets::SetImportance(button, widgets::Importance::kLow);
    return button;
  }

  static ReflectViewSetup Setup(QPushButton* fold_button) {
    return {
        .title = Tr("reflect.daily.actions.title", "Reflect: Daily Review: Actions"),
        .list_title = Tr("daily-review.next-actions", "Daily Review: Next Actions"),
        .wiring = kTabStack,
        .reload_on_detail_back = true,
        .list_trailing = fold_button,
    };
  }

  std::vector<std::string> ChildIds(const std::string& id) const {
    auto it = nodes_.find(id);
    if (it == nodes_.end() || !it->second.ChildIds) return {};
    if (!id.empty()) return *it->second.ChildIds;
    // Only the groups that hold actions.
    std::vector<std::string> groups;
    for (const std::string& child : *it->second.ChildIds) {
      auto group = nodes_.find(child);
      if (group != nodes_.end() && group->second.ChildIds && !group->second.ChildIds->empty()) {
        groups.push_back(child);
      }
    }
    return groups;
  }

  widgets::RowData Row(const std::string& id, bool branch) const {
    auto it = nodes_.find(id);
    if (it == nodes_.end()) {
      Logf("failed to find daily action node for tree update: {}", id);
      return {};
    }
    widgets::RowData row{.title = Q(it->second.Title)};
    if (branch) row.value = QString::number(it->second.ChildIds ? it->second.ChildIds->size() : 0);
    return row;
  }

  void SetFoldIcon(bool open) {
    fold_button_->setIcon(
        widgets::Icon(open ? "unfold-less-horizontal" : "unfold-more-horizontal"));
  }

  QPushButton* fold_button_;
  views::Tree<Node> nodes_;
  std::optional<views::ReflectDailyActionItemDetailData> current_;
  widgets::CustomTree* tree_;
  QWidget* clear_view_;
  TextDetail* detail_;
  QLabel* project_;
  QLabel* time_;
  QLabel* energy_;
};

// ---- Weekly finished actions ---------------------------------------------

class WeeklyActionsView final : public ReflectViewFrame {
 public:
  explicit WeeklyActionsView(const ReflectHost& host)
      : ReflectViewFrame(
            host,
            {
                .title = Tr("reflect.weekly.actions.title", "Reflect: Weekly Review: Next Actions"),
                .list_title = Tr("weekly-review.past-actions", "Weekly Review: Past Actions"),
                .wiring = kTabStack,
            }) {
    list_ = new widgets::CustomList({
        .length = [this] { return static_cast<int>(nodes_.size()); },
        .row =
            [this](int i) {
              return widgets::RowData{.title = Q(nodes_[i].Title),
                                      .value = DayTime(nodes_[i].FinishedAt)};
            },
    });
    connect(list_, &widgets::CustomList::RowSelected, this, [this](int row) {
      list_->clearSelection();
      if (row >= 0 && row < static_cast<int>(nodes_.size())) OpenRow(nodes_[row].Id);
    });
    SetListBody(list_);

    context_ = new widgets::TapLabel(QString(), [this] { CloseDetail(); });
    context_->setTextFormat(Qt::PlainText);
    project_ = NewValueLabel();
    time_ = NewValueLabel();
    energy_ = NewValueLabel();
    detail_ = new TextDetail(new FlexibleForm(
        app().is_desktop(), {
                                FlexibleForm::Row(Tr("context", "Context"), context_),
                                FlexibleForm::Row(Tr("project", "Project"), project_),
                                FlexibleForm::Separator(),
                                FlexibleForm::Row(Tr("duration", "Duration"), time_),
                                FlexibleForm::Row(Tr("energy", "Energy"), energy_),
                            }));
    SetDetailBody(detail_);
  }

  void OpenItem(const std::string& id) override {
    auto item = app().model().GetReflectWeeklyActionItem(id);
    if (!item) {
      Logf("failed to find item: {}", id);
      return;
    }
    current_ = *item;
    detail_->Show(item->Outcome, item->Description, item->Action, kConvertLinks);
    context_->setText(Q(item->Context));
    time_->setText(Q(item->Time));
    energy_->setText(Q(item->Energy));
    project_->clear();
    auto projects = app().model().GetProjects();
    if (!projects) {
      Logf("failed to get projects: {}", id);
      return;
    }
    for (const views::OrganizeProjectNode& project : *projects) {
      if (!item->ProjectId.empty() && project.Id == item->ProjectId) {
        project_->setText(Q(project.Title));
      }
    }
    ShowDetail(item->Outcome);
  }

 protected:
  bool ReadRows() override {
    auto nodes = app().model().GetReflectWeeklyActionsList(host().last_review());
    if (!nodes) {
      Log("failed to get weekly action items list");
      return false;
    }
    nodes_ = std::move(*nodes);
    list_->Reload();
    return true;
  }

  void OnDetailClosed() override { current_.reset(); }

 private:
  std::vector<views::ReflectWeeklyActionItemNode> nodes_;
  std::optional<views::ReflectWeeklyActionItemDetailData> current_;
  widgets::CustomList* list_;
  TextDetail* detail_;
  widgets::TapLabel* context_;
  QLabel* project_;
  QLabel* time_;
  QLabel* energy_;
};

}  // namespace

ReflectViewFrame* NewDailyActionsView(const ReflectHost& host) {
  return new DailyActionsView(host);
}

ReflectViewFrame* NewWeeklyActionsView(const ReflectHost& host) {
  return new WeeklyActionsView(host);
}

}  // namespace tarnwick::screens
