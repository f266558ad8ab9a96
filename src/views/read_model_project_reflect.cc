#include <string>
#include <utility>

#include "views/read_model.h"
#include "views/sorting.h"

namespace tarnwick::views {
namespace {

// Whether a stored project can be a leaf of the project tree without
// breaking it: a record that an item event made before ProjectCreated has
// no identifier and would land on the root; one with a group's identifier
// would replace the group. Either would make walking the tree endless.
bool IsLeafId(std::string_view id) {
  return !id.empty() && id != ProjectTreeActiveNode.Id && id != ProjectTreeInactiveNode.Id;
}

// Lower-cased name, then identifier.
std::pair<std::string, std::string> ProjectOrder(const ReflectProjectNode& project) {
  return {LowerCaseKey(project.Name), project.Id};
}

// The weekly review's cut: items still open (zero time) or done or ending
// at or after `since`. Always a map, empty when nothing passes.
ProjectItemTimes ItemsSince(const Nullable<ProjectItemTimes>& items, Time since) {
  ProjectItemTimes kept;
  if (!items) return kept;
  for (const auto& [id, at] : *items) {
    if (at.IsZero() || !at.Before(since)) kept.emplace(id, at);
  }
  return kept;
}

// Fills the node's counts at `now`: closed = done or ended before now,
// open = everything else. The items become a map of their own.
void CountActions(ProjectTreeNode& node, Time now) {
  node.Items = node.Items.value_or(ProjectItemTimes{});
  node.ClosedActions = 0;
  node.OpenActions = 0;
  for (const auto& [id, at] : *node.Items) {
    if (!at.IsZero() && at.Before(now)) {
      ++node.ClosedActions;
    } else {
      ++node.OpenActions;
    }
  }
  node.IsBranch = false;
  node.ChildIds.reset();
}

}  // namespace

Result<std::vector<ReflectProjectNode>> ReadModel::GetReflectProjects(Time since) const {
  auto projects = ListRecords<ReflectProjectNode>(kReflectProjectListBucket);
  if (!projects) return projects;
  std::vector<ReflectProjectNode> active;
  for (auto& project : *projects) {
    if (project.Deactivated || project.Id.empty()) continue;
    project.Items = ItemsSince(project.Items, since);
    active.push_back(std::move(project));
  }
  SortByKey(active, ProjectOrder);
  return active;
}

Result<ReflectProjectNode> ReadModel::GetReflectProject(std::string_view project_id,
                                                        Time since) const {
  auto project = GetRecord<ReflectProjectNode>(kReflectProjectListBucket, project_id);
  if (!project) return project;
  project->Items = ItemsSince(project->Items, since);
  return project;
}

Result<RecordTree<ProjectTreeNode>> ReadModel::GetProjectRecordTree() const {
  auto projects = SharedRecords<ProjectTreeNode>(kReflectProjectListBucket);
  if (!projects) return std::unexpected(projects.error());

  RecordTreeBuilder<ProjectTreeNode> tree(std::move(*projects), RootNode<ProjectTreeNode>());
  auto& active = tree.AddGroup(GroupNode<ProjectTreeNode>(ProjectTreeActiveNode));
  auto& inactive = tree.AddGroup(GroupNode<ProjectTreeNode>(ProjectTreeInactiveNode));
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const ProjectTreeNode& project = tree.Record(i);
    if (!IsLeafId(project.Id)) continue;
    tree.AddLeaf(i, project.Deactivated ? inactive : active);
  }
  for (auto* group : {&active, &inactive}) {
    tree.SortItems(*group, [](const ProjectTreeNode& project) { return ProjectOrder(project); });
  }
  return std::move(tree).Build();
}

Result<Tree<ProjectTreeNode>> ReadModel::GetProjectTree(Time now) const {
  auto records = GetProjectRecordTree();
  if (!records) return std::unexpected(records.error());
  Tree<ProjectTreeNode> tree = ToTree(*records);
  for (auto& [id, node] : tree) {
    if (!records->IsGroup(id)) CountActions(node, now);
  }
  return tree;
}

Result<ProjectTreeNode> ReadModel::GetProject(std::string_view project_id, Time now) const {
  auto project = GetRecord<ProjectTreeNode>(kReflectProjectListBucket, project_id);
  if (!project) return project;
  CountActions(*project, now);
  return project;
}

}  // namespace tarnwick::views
