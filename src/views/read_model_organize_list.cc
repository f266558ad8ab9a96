/*
 * Serves the organize maybe view: records of the maybe list bucket split into an Unorganized and
 * an Organized group by IsOrganized, and records with reserved identifiers are skipped.
 * GetOrganizeMaybeNode answers for a single node and rebuilds a group's child list when a group is
 * asked for. Item and detail lookups read their own buckets.
 */
#include "views/organize_tree_guard.h"
#include "views/read_model.h"

namespace tarnwick::views {
namespace {

// Fresh copies of the two group nodes, filled in by GetOrganizeMaybeNode; For picks the one a leaf
// belongs in by its IsOrganized flag.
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

Result<RecordTree<OrganizeMaybeNode>> ReadModel::GetOrganizeMaybeRecordTree() const {
  auto records = SharedRecords<OrganizeMaybeNode>(kOrganizeMaybeListBucket);
  if (!records) return std::unexpected(records.error());
  RecordTreeBuilder<OrganizeMaybeNode> tree(std::move(*records),
                                            RootNode<OrganizeMaybeNode>(/*title=*/""));
  auto& unorganized = tree.AddGroup(GroupNode<OrganizeMaybeNode>(OrganizeMaybeUnorganizedNode));
  auto& organized = tree.AddGroup(GroupNode<OrganizeMaybeNode>(OrganizeMaybeOrganizedNode));
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const OrganizeMaybeNode& leaf = tree.Record(i);
    if (IsReservedNodeId(leaf.Id)) continue;
    tree.AddLeaf(i, leaf.IsOrganized ? organized : unorganized);
  }
  return std::move(tree).Build();
}

Result<Tree<OrganizeMaybeNode>> ReadModel::GetOrganizeMaybeNodes() const {
  // The leaves as stored.
  return ToTree(GetOrganizeMaybeRecordTree(), /*plain_leaves=*/false);
}

Result<OrganizeMaybeNode> ReadModel::GetOrganizeMaybeNode(std::string_view id) const {
  if (id == kRootId) return OrganizeMaybeRootNode();
  // A group's node is rebuilt rather than read: its children come from every record in the list
  // bucket, in listing order. Example: asking for the Organized group's identifier returns that
  // group holding the ids of all non-reserved records whose IsOrganized is true.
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
