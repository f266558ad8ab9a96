#include "screens/reflect_history_views.h"

#include <fmt/format.h>

#include <QLabel>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/log.h"
#include "domain/text_helpers.h"
#include "screens/reflect_tree_view.h"
#include "shell/screen_host.h"
#include "views/read_model.h"
#include "views/reflect_support.h"
#include "widgets/i18n.h"
#include "widgets/labels.h"
#include "widgets/layout.h"
#include "widgets/views.h"

namespace tarnwick::screens {
namespace {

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
  static Result<views::Tree<Node>> ReadTree(shell::ScreenHost& app) {
    return app.model().GetReflectHistoryArchiveTree();
  }
  static Result<Detail> ReadDetail(shell::ScreenHost& app, const std::string& id) {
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
  static Result<views::RetrospectiveWeeks> ReadWeeks(shell::ScreenHost& app) {
    return app.model().GetReflectHistoryRetrospectiveWeeks(app.Now());
  }
  static Result<Detail> ReadDetail(shell::ScreenHost& app, const std::string& id) {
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
};

// Both views log as the archive does.
template <typename Kind>
class HistoryView final : public ReflectTreeView<typename Kind::Node> {
 public:
  using Base = ReflectTreeView<typename Kind::Node>;
  using Node = typename Kind::Node;
  using Base::app;
  using Base::detail_back_line;
  using Base::tree;

  explicit HistoryView(const ReflectHost& host)
      : Base(host, Setup(), "archive"), form_(app().is_desktop()) {
    // The history records carry no time estimate and no energy: the rows
    // are there for the layout that the other details share.
    detail_ = new TextDetail(form_.form);
    this->SetDetailBody(detail_);
    detail_back_line()->SetTitle(QString());
  }

  void OpenItem(const std::string& id) override {
    auto item = Kind::ReadDetail(app(), id);
    if (!item) {
      Logf("failed to get reflect archive action item: {}", item.error().Message());
      return;
    }
    current_ = *item;
    detail_->Show(item->Outcome, item->Description, item->Action, kConvertLinks);
    if (!ShowProjectName(app(), item->ProjectId, form_.project)) return;
    const Time at = Kind::TimeOf(*item);
    const std::string group = Kind::GroupOf(at);
    detail_back_line()->SetTitle(Kind::DetailTitle(group, at));
    // Back from the detail, the tree shows the item's group open. An item
    // opened from search comes before the view has read its tree.
    if (!tree()->Contains(group)) ReadRows();
    if (tree()->Contains(group)) {
      tree()->OpenBranch(group);
      tree()->scrollTo(tree()->IndexOf(group));
    }
    this->ShowDetail(item->Outcome);
  }

 protected:
  bool ReadRows() override {
    if constexpr (requires { Kind::ReadWeeks(app()); }) {
      return ShowWeeks(Kind::ReadWeeks(app()));
    } else {
      return this->ShowNodes(Kind::ReadTree(app()));
    }
  }

  // The weeks as groups; their items stay in the records read and are
  // found, when their rows are drawn, through an index made on the first.
  bool ShowWeeks(Result<views::RetrospectiveWeeks> read) {
    if (!read) return this->ShowNodes(std::unexpected(read.error()));
    auto weeks = std::make_shared<const views::RetrospectiveWeeks>(std::move(*read));
    views::Tree<Node> groups;
    Node root = views::RootNode<Node>();
    for (const views::RetrospectiveWeeks::Week& week : weeks->Weeks) {
      root.ChildIds->push_back(week.Id);
      Node group = views::GroupNode<Node>(week.Id, week.Id);
      group.HappenedAt = week.HappenedAt;
      group.ChildIds->reserve(week.Items.size());
      for (const std::size_t i : week.Items) group.ChildIds->push_back(weeks->Records[i].Id);
      groups.insert_or_assign(week.Id, std::move(group));
    }
    groups.insert_or_assign(std::string(views::kRootId), std::move(root));
    auto index = std::make_shared<std::unordered_map<std::string_view, std::size_t>>();
    auto find = [weeks, index](const std::string& id) -> const Node* {
      if (index->empty()) {
        for (const auto& week : weeks->Weeks) {
          for (const std::size_t i : week.Items) index->emplace(weeks->Records[i].Id, i);
        }
      }
      auto it = index->find(id);
      return it == index->end() ? nullptr : &weeks->Records[it->second];
    };
    return this->ShowGroups(std::move(groups), std::move(find));
  }

  QString GroupTitle(const Node& group) const override { return Kind::GroupText(group); }
  widgets::RowData ItemRow(const Node& item) const override {
    return {.title = Q(item.Title), .value = DayTime(Kind::TimeOf(item))};
  }

  void OnDetailClosed() override { current_.reset(); }

 private:
  static ReflectViewSetup Setup() {
    ReflectViewSetup setup = Kind::Setup();
    setup.wiring = kTabStackWiring;
    setup.reload_on_detail_back = true;
    return setup;
  }

  std::optional<typename Kind::Detail> current_;
  ActionForm form_;
  TextDetail* detail_;
};

}  // namespace

ReflectViewFrame* NewHistoryArchiveView(const ReflectHost& host) {
  return new HistoryView<ArchiveKind>(host);
}

ReflectViewFrame* NewHistoryRetrospectiveView(const ReflectHost& host) {
  return new HistoryView<RetrospectiveKind>(host);
}

}  // namespace tarnwick::screens
