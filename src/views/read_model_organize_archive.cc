/*
 * Serves the organize archive view: OrganizedAtTree sorts the tree bucket's records into an
 * Unarchived and an Archived group, GetOrganizeArchiveTree converts that record tree, and single
 * items are read from the detail bucket.
 */
#include "views/organize_tree_guard.h"
#include "views/read_model.h"

namespace tarnwick::views {

Result<RecordTree<OrganizeArchiveItemNode>> ReadModel::GetOrganizeArchiveRecordTree() const {
  auto records = SharedRecords<OrganizeArchiveItemNode>(kOrganizeArchiveItemTreeBucket);
  if (!records) return std::unexpected(records.error());
  return OrganizedAtTree(std::move(*records), OrganizeArchiveUnarchivedNode,
                         OrganizeArchiveArchivedNode);
}

Result<Tree<OrganizeArchiveItemNode>> ReadModel::GetOrganizeArchiveTree() const {
  return ToTree(GetOrganizeArchiveRecordTree());
}

Result<OrganizeArchiveItemDetailData> ReadModel::GetOrganizeArchiveItem(std::string_view id) const {
  return GetRecord<OrganizeArchiveItemDetailData>(kOrganizeArchiveItemDetailBucket, id);
}

}  // namespace tarnwick::views
