#include "views/organize_tree_guard.h"
#include "views/read_model.h"

namespace tarnwick::views {

Result<Tree<OrganizeArchiveItemNode>> ReadModel::GetOrganizeArchiveTree() const {
  auto leaves = ListRecords<OrganizeArchiveItemNode>(kOrganizeArchiveItemTreeBucket);
  if (!leaves) return std::unexpected(leaves.error());
  return OrganizedAtTree(std::move(*leaves), OrganizeArchiveUnarchivedNode,
                         OrganizeArchiveArchivedNode);
}

Result<OrganizeArchiveItemDetailData> ReadModel::GetOrganizeArchiveItem(std::string_view id) const {
  return GetRecord<OrganizeArchiveItemDetailData>(kOrganizeArchiveItemDetailBucket, id);
}

}  // namespace tarnwick::views
