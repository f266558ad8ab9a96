// The six bucket screens of the organize tab, one line each.
#include <functional>

#include "screens/organize_actions.h"
#include "screens/organize_frame.h"
#include "screens/organize_tab.h"
#include "widgets/i18n.h"

namespace tarnwick::screens {
namespace {

using widgets::Tr;

// A bucket whose screen shows its tree only: entries do not open.
template <typename Node>
class TreeOnlyBucket final : public TreeBucket<Node> {
 public:
  using Nodes = typename TreeBucket<Node>::Nodes;
  using Query = std::function<Result<Nodes>(shell::Tarnwick& app)>;

  TreeOnlyBucket(shell::Tarnwick& app, BucketTexts texts, widgets::Action back, Query query)
      : TreeBucket<Node>(app, std::move(texts), std::move(back)), query_(std::move(query)) {}

  void OpenItem(const std::string& /*id*/) override {}

 private:
  Result<Nodes> ReadTree() override { return query_(this->app_); }
  Query query_;
};

BucketTexts Texts(const QString& name, const char* icon, const QString& title, GroupLabels groups) {
  return {.name = name,
          .icon = icon,
          .back_title = name,
          .title = title,
          .groups = std::move(groups),
          .tree_error = "failed to get organize tree nodes",
          .read_error = {}};
}

std::string Id(const views::FixedGroup& group) { return std::string(group.Id); }

}  // namespace

std::map<std::string, OrganizeBucket*, std::less<>> MakeOrganizeBuckets(shell::Tarnwick& app,
                                                                        widgets::Action back) {
  std::map<std::string, OrganizeBucket*, std::less<>> buckets;
  buckets["calendar"] = new TreeOnlyBucket<views::OrganizeCalendarItemNode>(
      app,
      Texts(Tr("calendar", "Calendar"), "calendar",
            Tr("organize.calendar.title", "Organize Calendar"),
            {{Id(views::OrganizeCalendarUnplannedNode), Tr("unplanned", "Unplanned")},
             {Id(views::OrganizeCalendarPlannedNode), Tr("planned", "Planned")}}),
      back, [](shell::Tarnwick& a) { return a.model().GetOrganizeCalendarTree({a.Now()}); });
  buckets["action"] = new OrganizeActionsBucket(app, back);
  buckets["waiting"] = new TreeOnlyBucket<views::OrganizeDelegateItemNode>(
      app,
      Texts(Tr("waiting-for", "Waiting For"), "delegate",
            Tr("organize.waiting.title", "Organize: Waiting For"),
            {{Id(views::OrganizeWaitingUnorganizedNode), Tr("unorganized", "Unorganized")},
             {Id(views::OrganizeWaitingArrangedNode), Tr("arranged", "Arranged")}}),
      back, [](shell::Tarnwick& a) { return a.model().GetOrganizeDelegateTree(); });
  buckets["maybe"] = new TreeOnlyBucket<views::OrganizeMaybeNode>(
      app,
      Texts(Tr("maybe", "Maybe"), "maybe", Tr("organize.maybe.title", "Organize: Maybe"),
            {{Id(views::OrganizeMaybeUnorganizedNode), Tr("unorganized", "Unorganized")},
             {Id(views::OrganizeMaybeOrganizedNode), Tr("organized", "Organized")}}),
      back, [](shell::Tarnwick& a) { return a.model().GetOrganizeMaybeNodes(); });
  buckets["project"] = new TreeOnlyBucket<views::ProjectTreeNode>(
      app,
      Texts(Tr("projects", "Projects"), "project",
            Tr("organize.projects.title", "Organize: Projects"),
            {{Id(views::ProjectTreeActiveNode), Tr("active", "Active")},
             {Id(views::ProjectTreeInactiveNode), Tr("inactive", "Inactive")}}),
      back, [](shell::Tarnwick& a) { return a.model().GetProjectTree(a.Now()); });
  buckets["archive"] = new TreeOnlyBucket<views::OrganizeArchiveItemNode>(
      app,
      Texts(Tr("archive", "Archive"), "archive", Tr("organize.archive.title", "Organize Archive"),
            {{Id(views::OrganizeArchiveUnarchivedNode), Tr("unarchived", "Unarchived")},
             {Id(views::OrganizeArchiveArchivedNode), Tr("archived", "Archived")}}),
      back, [](shell::Tarnwick& a) { return a.model().GetOrganizeArchiveTree(); });
  return buckets;
}

}  // namespace tarnwick::screens
