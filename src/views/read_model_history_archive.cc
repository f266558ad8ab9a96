#include <utility>

#include "views/read_model.h"
#include "views/reflect_support.h"
#include "views/sorting.h"

namespace tarnwick::views {

Result<Tree<ReflectHistoryArchiveItemNode>> ReadModel::GetReflectHistoryArchiveTree() const {
  auto records = ListRecords<ReflectHistoryArchiveItemNode>(kReflectHistoryArchiveItemTreeBucket);
  if (!records) return std::unexpected(records.error());
  SortByKey(
      *records, [](const ReflectHistoryArchiveItemNode& r) { return r.ArchivedAt; },
      InstantGreater);
  std::erase_if(*records,
                [](const ReflectHistoryArchiveItemNode& r) { return r.ArchivedAt.IsZero(); });
  GroupedLeaves<ReflectHistoryArchiveItemNode> leaves(std::move(*records));
  TreeBuilder<ReflectHistoryArchiveItemNode> tree(RootNode<ReflectHistoryArchiveItemNode>());
  for (auto& leaf : leaves.leaves()) {
    std::string month = MonthText(leaf.ArchivedAt);
    if (!leaves.CanNameGroup(month)) {
      tree.AddLeaf(std::move(leaf));
      continue;
    }
    // Newest first: a month's first leaf is its newest, and the months are
    // listed in the order their newest leaves come.
    const Time archived_at = leaf.ArchivedAt;
    auto& group = tree.GroupFor(month, [&archived_at](std::string_view text) {
      auto node = GroupNode<ReflectHistoryArchiveItemNode>(text, text);
      node.ArchivedAt = archived_at;
      return node;
    });
    tree.AddLeaf(std::move(leaf), group);
  }
  return std::move(tree).Build();
}

Result<ReflectHistoryArchiveItemDetailData> ReadModel::GetReflectHistoryArchiveDetail(
    std::string_view id) const {
  return GetRecord<ReflectHistoryArchiveItemDetailData>(kReflectHistoryArchiveItemDetailBucket, id);
}

}  // namespace tarnwick::views
