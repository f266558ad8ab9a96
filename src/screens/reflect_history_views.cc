/*
 * Archive and retrospective history views share one HistoryView template. A Kind struct supplies
 * the titles, the model reads, the time field of a node and of a detail record, the month or ISO
 * week text a time maps to, and the group and detail titles. ReadRows builds a two-level tree: a
 * root whose children are group nodes carrying their newest item's time. The items stay in groups_
 * and are reached through GroupItems, GroupSize and FindItem. OpenItem shows one record and opens
 * its group in the tree, reading the tree first when the group is missing.
 */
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
  static Result<views::ArchiveMonths> ReadGroups(shell::ScreenHost& app) {
    return app.model().GetReflectHistoryArchiveMonths();
  }
  // ShowDateGroups uses this member pointer to write a group's newest time into the group node,
  // and GroupText reads it back.
  static constexpr Time Node::*kTime = &Node::ArchivedAt;
  static Result<Detail> ReadDetail(shell::ScreenHost& app, const std::string& id) {
    return app.model().GetReflectHistoryArchiveDetail(id);
  }
  static Time TimeOf(const Node& node) { return node.ArchivedAt; }
  static Time TimeOf(const Detail& item) { return item.ArchivedAt; }
  // The month of the time, in the zone the tree groups it in.
  static std::string GroupOf(Time t) { return views::MonthText(t); }
  // "2024-03: Mar".
  static QString GroupText(const Node& group) {
    // group.ArchivedAt is the newest item's time in the group, so the abbreviation names that
    // item's month.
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
  static Result<views::RetrospectiveWeeks> ReadGroups(shell::ScreenHost& app) {
    // Weeks are read against the current time.
    return app.model().GetReflectHistoryRetrospectiveWeeks(app.Now());
  }
  // Plays the same role as in ArchiveKind, using HappenedAt.
  static constexpr Time Node::*kTime = &Node::HappenedAt;
  static Result<Detail> ReadDetail(shell::ScreenHost& app, const std::string& id) {
    return app.model().GetReflectHistoryRetrospectiveDetail(id);
  }
  static Time TimeOf(const Node& node) { return node.HappenedAt; }
  static Time TimeOf(const Detail& item) { return item.HappenedAt; }
  // The ISO week of the time, in the zone the tree groups it in.
  static std::string GroupOf(Time t) { return views::IsoWeekText(t); }
  // "2025-W01: Dec 30 - Jan 5".
  static QString GroupText(const Node& group) {
    // The week's start and stop are derived from the newest time in the group, which lies inside
    // that week.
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

  // Both kinds pass "archive" to the base constructor.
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
    // The group text must equal the Id of one of the read groups for Contains and OpenBranch to
    // find it.
    const Time at = Kind::TimeOf(*item);
    const std::string group = Kind::GroupOf(at);
    detail_back_line()->SetTitle(Kind::DetailTitle(group, at));
    // Back from the detail, the tree shows the item's group open. An item
    // opened from search comes before the view has read its tree.
    if (!tree()->Contains(group)) ReadRows();
    // If the group is still missing after the read, no branch is opened, but the detail is shown
    // anyway.
    if (tree()->Contains(group)) {
      tree()->OpenBranch(group);
      tree()->scrollTo(tree()->IndexOf(group));
    }
    this->ShowDetail(item->Outcome);
  }

 protected:
  bool ReadRows() override { return ShowDateGroups(Kind::ReadGroups(app())); }

  // The months or weeks as groups; their items stay in the records read,
  // listed and found through GroupItems, GroupSize and FindItem.
  bool ShowDateGroups(Result<views::DateGroups<Node>> read) {
    // Passes the error on as a failed tree, so ShowNodes handles it in the same way as it does for
    // other tree views.
    if (!read) return this->ShowNodes(std::unexpected(read.error()));
    groups_ = std::move(*read);
    // group_at_ is rebuilt together with groups_, so its indexes point into the new Groups.
    group_at_.clear();
    views::Tree<Node> nodes;
    Node root = views::RootNode<Node>();
    // For example, groups "2024-03" then "2024-02" become the root's children in that order and
    // map to 0 and 1 in group_at_.
    for (std::size_t g = 0; g < groups_.Groups.size(); ++g) {
      const std::string& id = groups_.Groups[g].Id;
      root.ChildIds->push_back(id);
      Node group = views::GroupNode<Node>(id, id);
      // Writes the newest time into the Kind's time field through the member pointer.
      group.*Kind::kTime = groups_.Groups[g].Newest;
      nodes.insert_or_assign(id, std::move(group));
      group_at_.emplace(id, g);
    }
    // The root is inserted only after every group id has been pushed onto its children.
    nodes.insert_or_assign(std::string(views::kRootId), std::move(root));
    return this->ShowNodes(std::move(nodes));
  }

  const views::DateGroup* GroupOfNode(const Node& group) const {
    auto it = group_at_.find(group.Id);
    // A node id that is not among the groups yields nullptr, which GroupItems and GroupSize treat
    // as an empty group.
    return it == group_at_.end() ? nullptr : &groups_.Groups[it->second];
  }
  std::vector<std::string> GroupItems(const Node& group) const override {
    std::vector<std::string> ids;
    if (const views::DateGroup* g = GroupOfNode(group)) {
      ids.reserve(g->Items.size());
      // A group's Items are indexes into groups_.Records, so each is turned into that record's Id.
      for (const std::size_t i : g->Items) ids.push_back(groups_.Records[i].Id);
    }
    return ids;
  }
  std::size_t GroupSize(const Node& group) const override {
    const views::DateGroup* g = GroupOfNode(group);
    return g == nullptr ? 0 : g->Items.size();
  }
  // Looks up an item node among the read records by id.
  const Node* FindItem(const std::string& id) const override { return groups_.Find(id); }

  QString GroupTitle(const Node& group) const override { return Kind::GroupText(group); }
  widgets::RowData ItemRow(const Node& item) const override {
    return {.title = Q(item.Title), .value = DayTime(Kind::TimeOf(item))};
  }

  void OnDetailClosed() override { current_.reset(); }

 private:
  // Whatever Kind::Setup returns, the wiring is replaced with the tab's stack and reloading on
  // detail back is turned on.
  static ReflectViewSetup Setup() {
    ReflectViewSetup setup = Kind::Setup();
    setup.wiring = kTabStackWiring;
    setup.reload_on_detail_back = true;
    return setup;
  }

  std::optional<typename Kind::Detail> current_;
  // The groups shown, and each one's place by its text.
  views::DateGroups<Node> groups_;
  std::unordered_map<std::string, std::size_t> group_at_;
  ActionForm form_;
  TextDetail* detail_;
};

}  // namespace

// Each factory returns its concrete view through the shared ReflectViewFrame type.
ReflectViewFrame* NewHistoryArchiveView(const ReflectHost& host) {
  return new HistoryView<ArchiveKind>(host);
}

ReflectViewFrame* NewHistoryRetrospectiveView(const ReflectHost& host) {
  return new HistoryView<RetrospectiveKind>(host);
}

}  // namespace tarnwick::screens
