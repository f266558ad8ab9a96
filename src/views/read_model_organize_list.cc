#include "views/organize_tree_guard.h"
#include "views/read_model.h"

namespace tarnwick::views {
namespace {

struct MaybeGroups {
  OrganizeMaybeNode unorganized = GroupNode<OrganizeMaybeNode>(OrganizeMaybeUnorganizedNode);
  OrganizeMaybeNode organized = GroupNode<OrganizeMaybeNode>(OrganizeMaybeOrganizedNode);

  OrganizeMaybeNode& For(const OrganizeMaybeNode& leaf) {
    return leaf.IsOrganized ? organized : unorganized;
  }
};

}  // namespace

Result<OrganizeItemListData> ReadModel::GetOrganizeItem(std::string_view id) const {
  return GetRecord<OrganizeItemListData>(kOrganizeListBucket, id);
}

Result<OrganizeMaybeItemDetailData> ReadModel::GetOrganizeMaybeItem(std::string_view id) const {
  return GetRecord<OrganizeMaybeItemDetailData>(kOrganizeMaybeDetailBucket, id);
}

Result<Tree<OrganizeMaybeNode>> ReadModel::GetOrganizeMaybeNodes() const {
  auto leaves = ListRecords<OrganizeMaybeNode>(kOrganizeMaybeListBucket);
  if (!leaves) return std::unexpected(leaves.error());
  MaybeGroups groups;
  Tree<OrganizeMaybeNode> tree;
  for (auto& leaf : *leaves) {
    if (IsReservedNodeId(leaf.Id)) continue;
    AppendChild(groups.For(leaf), leaf.Id);
    std::string id = leaf.Id;
    tree.insert_or_assign(std::move(id), std::move(leaf));
  }
  tree.insert_or_assign(std::string(kRootId), OrganizeMaybeRootNode());
  tree.insert_or_assign(std::string(OrganizeMaybeUnorganizedNode.Id),
                        std::move(groups.unorganized));
  tree.insert_or_assign(std::string(OrganizeMaybeOrganizedNode.Id), std::move(groups.organized));
  return tree;
}

Result<OrganizeMaybeNode> ReadModel::GetOrganizeMaybeNode(std::string_view id) const {
  if (id == kRootId) return OrganizeMaybeRootNode();
  const bool unorganized = id == OrganizeMaybeUnorganizedNode.Id;
  if (!unorganized && id != OrganizeMaybeOrganizedNode.Id) {
    return GetRecord<OrganizeMaybeNode>(kOrganizeMaybeListBucket, id);
  }
  auto leaves = ListRecords<OrganizeMaybeNode>(kOrganizeMaybeListBucket);
  if (!leaves) return std::unexpected(leaves.error());
  MaybeGroups groups;
  for (const auto& leaf : *leaves) {
    if (IsReservedNodeId(leaf.Id)) continue;
    AppendChild(groups.For(leaf), leaf.Id);
  }
  return unorganized ? std::move(groups.unorganized) : std::move(groups.organized);
}

}  // namespace tarnwick::views
