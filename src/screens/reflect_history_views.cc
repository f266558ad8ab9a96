#include "screens/reflect_history_views.h"

#include <fmt/format.h>

#include <QLabel>
#include <QVBoxLayout>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "domain/text_helpers.h"
#include "shell/tarnwick.h"
#include "views/read_model.h"
#include "views/reflect_support.h"
#include "widgets/i18n.h"
#include "widgets/labels.h"
#include "widgets/layout.h"
#include "widgets/views.h"

namespace tarnwick::screens {
namespace {

using Stack = BackstackWiring::Stack;
using Target = BackstackWiring::Target;
using widgets::FlexibleForm;
using widgets::Tr;

// What tells the twins apart.

struct ArchiveKind {
  using Node = views::ReflectHistoryArchiveItemNode;
  using Detail = views::ReflectHistoryArchiveItemDetailData;

  static ReflectViewSetup Setup() {
    return {
        .title = Tr("reflect.history.archive", "Reflect: History: Archive"),
        .list_title = Tr("history.archive", "History: Archive"),
    };
  }
  static Result<views::Tree<Node>> ReadTree(shell::Tarnwick& app) {
    return app.model().GetReflectHistoryArchiveTree();
  }
  static Result<Detail> ReadDetail(shell::Tarnwick& app, const std::string& id) {
    return app.model().GetReflectHistoryArchiveDetail(id);
  }
  static Time TimeOf(const Node& node) { return node.ArchivedAt; }
  static Time TimeOf(const Detail& item) { return item.ArchivedAt; }
  // The month of the time, in the zone the tree groups it in.
  static std::string GroupOf(Time t) { return views::MonthText(t); }
  // "2024-03: Mar".
  static QString GroupText(const Node& group) {
    return Q(fmt::format("{}: {}", group.Title, MonthAbbrev(group.ArchivedAt.Month())));
  }
  static QString DetailTitle(const std::string& group, Time t) {
    return Q(fmt::format("History: Archive: {} ({})", group, S(Day(t))));
  }
  static constexpr const char* kTreeFailure = "failed to get reflect archive actions tree: {}";
  static constexpr const char* kDetailFailure = "failed to get reflect archive action item: {}";
  static constexpr const char* kRowFailure =
      "failed to find archive action node for tree update: {}";
};

struct RetrospectiveKind {
  using Node = views::ReflectHistoryRetrospectiveItemNode;
  using Detail = views::ReflectHistoryRetrospectiveItemDetailData;

  static ReflectViewSetup Setup() {
    return {
        .title = Tr("reflect.history.retrospective.title", "Reflect: History: Retrospective"),
        .list_title = Tr("history.retrospective", "History: Retrospective"),
    };
  }
  static Result<views::Tree<Node>> ReadTree(shell::Tarnwick& app) {
    return app.model().GetReflectHistoryRetrospectiveTree(app.Now());
  }
  static Result<Detail> ReadDetail(shell::Tarnwick& app, const std::string& id) {
    return app.model().GetReflectHistoryRetrospectiveDetail(id);
  }
  static Time TimeOf(const Node& node) { return node.HappenedAt; }
  static Time TimeOf(const Detail& item) { return item.HappenedAt; }
  // The ISO week of the time, in the zone the tree groups it in.
  static std::string GroupOf(Time t) { return views::IsoWeekText(t); }
  // "2025-W01: Dec 30 - Jan 5".
  static QString GroupText(const Node& group) {
    return Q(fmt::format("{}: {} - {}", group.Title, FormatWeekStart(group.HappenedAt),
                         FormatWeekStop(group.HappenedAt)));
  }
  static QString DetailTitle(const std::string& group, Time t) {
    return Tr("reflect.history.retrospective", "History: Retrospective: {{.Week}} ({{.Date}})",
              {{"Week", group}, {"Date", S(Day(t))}});
  }
  // The same log lines as the archive's.
  static constexpr const char* kTreeFailure = ArchiveKind::kTreeFailure;
  static constexpr const char* kDetailFailure = ArchiveKind::kDetailFailure;
  static constexpr const char* kRowFailure = ArchiveKind::kRowFailure;
};

template <typename Kind>
class HistoryView final : public ReflectViewFrame {
 public:
  using Node = typename Kind::Node;

  explicit HistoryView(const ReflectHost& host) : ReflectViewFrame(host, Setup()) {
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
                app().Unfocus();
                tree_->ToggleBranch(id);
              } else {
                OpenRow(id);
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
    // The history records carry no time estimate and no energy: the rows
    // are there for the layout that the other details share.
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
    auto item = Kind::ReadDetail(app(), id);
    if (!item) {
      Logf(Kind::kDetailFailure, item.error().Message());
      return;
    }
    current_ = *item;
    detail_->Show(item->Outcome, item->Description, item->Action, kConvertLinks);
    project_->clear();
    std::optional<QString> project = ReadProjectName(app(), item->ProjectId);
    if (!project) return;
    project_->setText(*project);
    const Time at = Kind::TimeOf(*item);
    const std::string group = Kind::GroupOf(at);
    detail_back_line()->SetTitle(Kind::DetailTitle(group, at));
    // Back from the detail, the tree shows the item's group open. An item
    // opened from search comes before the view has read its tree.
    if (!tree_->Contains(group)) ReadRows();
    if (tree_->Contains(group)) {
      tree_->OpenBranch(group);
      tree_->scrollTo(tree_->IndexOf(group));
    }
    ShowDetail(item->Outcome);
  }

  widgets::CustomTree* tree() const { return tree_; }

 protected:
  bool ReadRows() override {
    auto nodes = Kind::ReadTree(app());
    if (!nodes) {
      Logf(Kind::kTreeFailure, nodes.error().Message());
      return false;
    }
    nodes_ = std::move(*nodes);
    tree_->Reload();
    const bool empty = ChildIds(std::string()).empty();
    tree_->setVisible(!empty);
    clear_view_->setVisible(empty);
    return true;
  }

  void OnDetailClosed() override { current_.reset(); }

 private:
  static ReflectViewSetup Setup() {
    ReflectViewSetup setup = Kind::Setup();
    setup.wiring = {Stack::kTab, true, Target::kView, Target::kView};
    setup.reload_on_detail_back = true;
    return setup;
  }

  std::vector<std::string> ChildIds(const std::string& id) const {
    auto it = nodes_.find(id);
    if (it == nodes_.end() || !it->second.ChildIds) return {};
    if (!id.empty()) return *it->second.ChildIds;
    // Only the groups that hold items.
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
      Logf(Kind::kRowFailure, id);
      return {};
    }
    const Node& node = it->second;
    if (branch) {
      return {.title = Kind::GroupText(node),
              .value = QString::number(node.ChildIds ? node.ChildIds->size() : 0)};
    }
    return {.title = Q(node.Title), .value = DayTime(Kind::TimeOf(node))};
  }

  views::Tree<Node> nodes_;
  std::optional<typename Kind::Detail> current_;
  widgets::CustomTree* tree_;
  QWidget* clear_view_;
  TextDetail* detail_;
  QLabel* project_;
  QLabel* time_;
  QLabel* energy_;
};

}  // namespace

ReflectViewFrame* NewHistoryArchiveView(const ReflectHost& host) {
  return new HistoryView<ArchiveKind>(host);
}

ReflectViewFrame* NewHistoryRetrospectiveView(const ReflectHost& host) {
  return new HistoryView<RetrospectiveKind>(host);
}

}  // namespace tarnwick::screens
