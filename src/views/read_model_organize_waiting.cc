/*
 * Builds the organize phase's views of delegated items. The shared records of the delegate tree
 * bucket go to OrganizedAtTree with the unorganized and arranged group nodes. The plain tree is
 * converted from that record tree, and single items are read by identifier from the detail bucket.
 */
#include "views/organize_tree_guard.h"
#include "views/read_model.h"

namespace tarnwick::views {

Result<RecordTree<OrganizeDelegateItemNode>> ReadModel::GetOrganizeDelegateRecordTree() const {
  auto records = SharedRecords<OrganizeDelegateItemNode>(kOrganizeDelegateItemTreeBucket);
  if (!records) return std::unexpected(records.error());
  return OrganizedAtTree(std::move(*records), OrganizeWaitingUnorganizedNode,
                         OrganizeWaitingArrangedNode);
}

Result<Tree<OrganizeDelegateItemNode>> ReadModel::GetOrganizeDelegateTree() const {
  return ToTree(GetOrganizeDelegateRecordTree());
}

Result<OrganizeDelegateItemDetailData> ReadModel::GetOrganizeDelegateItem(
    std::string_view id) const {
  return GetRecord<OrganizeDelegateItemDetailData>(kOrganizeDelegateItemDetailBucket, id);
}

}  // namespace tarnwick::views
