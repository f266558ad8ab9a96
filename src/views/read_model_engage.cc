#include "views/read_model.h"
#include "views/sorting.h"

namespace tarnwick::views {

Result<Tree<EngageItemNode>> ReadModel::GetEngageTree() const {
  auto leaves = ListRecords<EngageItemNode>(kEngageItemTreeBucket);
  if (!leaves) return std::unexpected(leaves.error());
  TreeBuilder<EngageItemNode> tree(RootNode<EngageItemNode>(kRootTitle, /*is_group=*/false));
  for (auto& leaf : *leaves) {
    leaf.EnergyNum = EnergyRank(leaf.Energy);
    leaf.TimeNum = TimeRank(leaf.Time);
    if (leaf.Context.empty()) {
      // Not reachable from the root: the engage tab never shows it.
      tree.AddLeaf(std::move(leaf));
      continue;
    }
    EngageItemNode& group = tree.GroupFor(leaf.Context);
    tree.AddLeaf(std::move(leaf), group);
  }
  SortByLowerCase(*tree.Root().ChildIds);
  return std::move(tree).Build();
}

Result<EngageItemDetailData> ReadModel::GetEngageItem(std::string_view id) const {
  return GetRecord<EngageItemDetailData>(kEngageItemDetailBucket, id);
}

}  // namespace tarnwick::views
