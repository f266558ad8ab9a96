#include "views/organize_tree_guard.h"
#include "views/read_model.h"

namespace tarnwick::views {

Result<Tree<OrganizeDelegateItemNode>> ReadModel::GetOrganizeDelegateTree() const {
  auto leaves = ListRecords<OrganizeDelegateItemNode>(kOrganizeDelegateItemTreeBucket);
  if (!leaves) return std::unexpected(leaves.error());
  TreeBuilder<OrganizeDelegateItemNode> tree(RootNode<OrganizeDelegateItemNode>());
  auto& unorganized =
      tree.AddGroup(GroupNode<OrganizeDelegateItemNode>(OrganizeWaitingUnorganizedNode));
  auto& arranged = tree.AddGroup(GroupNode<OrganizeDelegateItemNode>(OrganizeWaitingArrangedNode));
  for (auto& leaf : *leaves) {
    if (IsReservedNodeId(leaf.Id)) continue;
    auto& group = leaf.OrganizedAt.IsZero() ? unorganized : arranged;
    tree.AddLeaf(std::move(leaf), group);
  }
  return std::move(tree).Build();
}

Result<OrganizeDelegateItemDetailData> ReadModel::GetOrganizeDelegateItem(
    std::string_view id) const {
  return GetRecord<OrganizeDelegateItemDetailData>(kOrganizeDelegateItemDetailBucket, id);
}

}  // namespace tarnwick::views
