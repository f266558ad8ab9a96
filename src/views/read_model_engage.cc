/*
 * Builds the engage tab's tree from the engage tree bucket: each record with a context is placed
 * under that context's group, records without one stay off the root, and GetEngageTree converts
 * the result and gives each leaf numeric energy and time ranks. Single items come from the detail
 * bucket.
 */
#include "views/read_model.h"
#include "views/sorting.h"

namespace tarnwick::views {

Result<RecordTree<EngageItemNode>> ReadModel::GetEngageRecordTree() const {
  auto records = SharedRecords<EngageItemNode>(kEngageItemTreeBucket);
  if (!records) return std::unexpected(records.error());
  RecordTreeBuilder<EngageItemNode> tree(std::move(*records),
                                         RootNode<EngageItemNode>(kRootTitle, /*is_group=*/false));
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const std::string& context = tree.Record(i).Context;
    if (context.empty()) {
      // Not reachable from the root: the engage tab never shows it.
      tree.AddLeaf(i);
      continue;
    }
    tree.AddLeaf(i, tree.GroupFor(context));
  }
  SortByLowerCase(*tree.Root().ChildIds);
  return std::move(tree).Build();
}

Result<Tree<EngageItemNode>> ReadModel::GetEngageTree() const {
  auto records = GetEngageRecordTree();
  if (!records) return std::unexpected(records.error());
  Tree<EngageItemNode> tree = ToTree(*records);
  for (auto& [id, node] : tree) {
    // Group nodes are skipped, so the ranks are filled in for leaves only.
    if (records->IsGroup(id)) continue;
    node.EnergyNum = EnergyRank(node.Energy);
    node.TimeNum = TimeRank(node.Time);
  }
  return tree;
}

Result<EngageItemDetailData> ReadModel::GetEngageItem(std::string_view id) const {
  return GetRecord<EngageItemDetailData>(kEngageItemDetailBucket, id);
}

}  // namespace tarnwick::views
