#include "views/organize_tree_guard.h"
#include "views/read_model.h"

namespace tarnwick::views {

Result<Tree<OrganizeDelegateItemNode>> ReadModel::GetOrganizeDelegateTree() const {
  auto leaves = ListRecords<OrganizeDelegateItemNode>(kOrganizeDelegateItemTreeBucket);
  if (!leaves) return std::unexpected(leaves.error());
  return OrganizedAtTree(std::move(*leaves), OrganizeWaitingUnorganizedNode,
                         OrganizeWaitingArrangedNode);
}

Result<OrganizeDelegateItemDetailData> ReadModel::GetOrganizeDelegateItem(
    std::string_view id) const {
  return GetRecord<OrganizeDelegateItemDetailData>(kOrganizeDelegateItemDetailBucket, id);
}

}  // namespace tarnwick::views
