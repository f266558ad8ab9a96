#include <string>
#include <utility>

#include "base/text.h"
#include "views/read_model.h"
#include "views/sorting.h"

namespace tarnwick::views {
namespace {

// Whether a stored project can be a leaf of the organize project tree
// without breaking it: a record without an identifier would land on the
// root, one with a group's identifier would replace the group (which then
// lists itself), so that walking the tree would never end.
bool IsLeafId(std::string_view id) {
  return !id.empty() && id != OrganizeProjectsActiveNode.Id &&
         id != OrganizeProjectsInactiveNode.Id;
}

// Lower-cased title, then identifier.
std::pair<std::string, std::string> ProjectOrder(const OrganizeProjectNode& node) {
  return {LowerCaseKey(node.Title), node.Id};
}

}  // namespace

Result<std::vector<OrganizeProjectNode>> ReadModel::GetProjects() const {
  auto projects = ListRecords<OrganizeProjectNode>(kOrganizeProjectTreeBucket);
  if (!projects) return projects;
  SortByKey(*projects, ProjectOrder);
  return projects;
}

Result<Tree<OrganizeProjectNode>> ReadModel::GetOrganizeProjectTree() const {
  auto projects = ListRecords<OrganizeProjectNode>(kOrganizeProjectTreeBucket);
  if (!projects) return std::unexpected(projects.error());

  TreeBuilder<OrganizeProjectNode> tree(RootNode<OrganizeProjectNode>());
  auto& active = tree.AddGroup(GroupNode<OrganizeProjectNode>(OrganizeProjectsActiveNode));
  auto& inactive = tree.AddGroup(GroupNode<OrganizeProjectNode>(OrganizeProjectsInactiveNode));
  for (auto& project : *projects) {
    if (!IsLeafId(project.Id)) continue;
    auto& group = project.Active ? active : inactive;
    tree.AddLeaf(std::move(project), group);
  }
  for (auto* group : {&active, &inactive}) tree.SortChildIds(*group, ProjectOrder);
  return std::move(tree).Build();
}

Result<std::optional<OrganizeProjectDetailData>> ReadModel::GetProjectByName(
    std::string_view name) const {
  auto projects = ListRecords<OrganizeProjectDetailData>(kOrganizeProjectDetailBucket);
  if (!projects) return std::unexpected(projects.error());
  const std::string wanted = LowerCaseKey(TrimSpace(name));
  for (auto& project : *projects) {
    if (project.Id.empty()) continue;  // links seen before the project was created
    if (LowerCaseKey(project.Name) == wanted) return std::move(project);
  }
  return std::nullopt;
}

Result<std::string> ReadModel::GetProjectId(std::string_view name) const {
  auto project = GetProjectByName(name);
  if (!project) return std::unexpected(project.error());
  if (!*project) return std::string();
  return (*project)->Id;
}

Result<OrganizeProjectDetailData> ReadModel::GetProjectById(std::string_view id) const {
  return GetRecord<OrganizeProjectDetailData>(kOrganizeProjectDetailBucket, id);
}

Result<OrganizeProjectDetailData> ReadModel::GetOrganizeProject(std::string_view id) const {
  return GetProjectById(id);
}

Result<std::string> ReadModel::GetProjectName(std::string_view id) const {
  auto project = GetProjectById(id);
  if (!project) return std::unexpected(project.error());
  return std::move(project->Name);
}

}  // namespace tarnwick::views
