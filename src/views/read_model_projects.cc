#include <string>
#include <utility>

#include "views/read_model.h"
#include "views/sorting.h"

namespace tarnwick::views {
namespace {

// Whether the byte at `text[i]` starts a white-space character, and how
// long that character is in bytes (0 when it is none). White space is what
// Unicode calls so: the ASCII blanks and controls \t \n \v \f \r, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
size_t SpaceAt(std::string_view text, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  size_t left = text.size() - i;
  unsigned char b = byte(i);
  if (b == ' ' || (b >= '\t' && b <= '\r')) return 1;
  if (b == 0xC2 && left >= 2 && (byte(i + 1) == 0x85 || byte(i + 1) == 0xA0)) return 2;
  if (left < 3) return 0;
  unsigned char b1 = byte(i + 1), b2 = byte(i + 2);
  if (b == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
  if (b == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
  if (b == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
  if (b == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  return 0;
}

// `text` without leading and trailing white space.
std::string_view TrimSpace(std::string_view text) {
  size_t n;
  while (!text.empty() && (n = SpaceAt(text, 0)) > 0) text.remove_prefix(n);
  // Trailing: find the end of the last non-space character by scanning
  // forward, since UTF-8 cannot be read backwards without care.
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    if ((n = SpaceAt(text, i)) > 0) {
      i += n;
    } else {
      ++i;
      end = i;
    }
  }
  return text.substr(0, end);
}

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
