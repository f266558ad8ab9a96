#include "views/organize_tree_guard.h"
#include "views/read_model.h"

namespace tarnwick::views {

Result<Tree<OrganizeArchiveItemNode>> ReadModel::GetOrganizeArchiveTree() const {
  auto leaves = ListRecords<OrganizeArchiveItemNode>(kOrganizeArchiveItemTreeBucket);
  if (!leaves) return std::unexpected(leaves.error());
  TreeBuilder<OrganizeArchiveItemNode> tree(RootNode<OrganizeArchiveItemNode>());
  auto& unarchived =
      tree.AddGroup(GroupNode<OrganizeArchiveItemNode>(OrganizeArchiveUnarchivedNode));
  auto& archived = tree.AddGroup(GroupNode<OrganizeArchiveItemNode>(OrganizeArchiveArchivedNode));
  for (auto& leaf : *leaves) {
    if (IsReservedNodeId(leaf.Id)) continue;
    auto& group = leaf.OrganizedAt.IsZero() ? unarchived : archived;
    tree.AddLeaf(std::move(leaf), group);
  }
  return std::move(tree).Build();
}

Result<OrganizeArchiveItemDetailData> ReadModel::GetOrganizeArchiveItem(std::string_view id) const {
  return GetRecord<OrganizeArchiveItemDetailData>(kOrganizeArchiveItemDetailBucket, id);
}

}  // namespace tarnwick::views
