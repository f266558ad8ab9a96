#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "views/organize_tree_guard.h"
#include "views/read_model.h"
#include "views/sorting.h"

namespace tarnwick::views {
namespace {

// The identifier of each context's group. As a rule it is the context text
// itself. Groups and leaves share one map, though, so a context that equals
// an action's identifier (or a fixed group's) would let that node list
// itself; such a context gets an identifier of its own, unused by any
// leaf, group or other context.
std::map<std::string, std::string> ContextGroupIds(
    const std::vector<OrganizeEngageItemNode>& leaves) {
  // Usually no context is an action's identifier or a fixed group's: each
  // names its own group. The contexts are few, so that is quick to see.
  std::map<std::string, std::string, std::less<>> contexts;
  for (const auto& leaf : leaves) {
    if (!leaf.Context.empty() && !contexts.contains(leaf.Context)) {
      contexts.emplace(leaf.Context, leaf.Context);
    }
  }
  bool clash = std::ranges::any_of(
      contexts, [](const auto& context) { return IsReservedNodeId(context.first); });
  for (const auto& leaf : leaves) {
    if (clash) break;
    clash = contexts.contains(leaf.Id);
  }
  if (!clash) return {contexts.begin(), contexts.end()};

  std::set<std::string, std::less<>> taken;
  for (const auto& leaf : leaves) taken.insert(leaf.Id);
  std::map<std::string, std::string> ids;
  std::vector<std::string> clashing;
  for (const auto& leaf : leaves) {
    const std::string& context = leaf.Context;
    if (context.empty() || ids.contains(context)) continue;
    if (taken.contains(context) || IsReservedNodeId(context)) {
      clashing.push_back(context);
      ids.emplace(context, "");  // decided below
    } else {
      ids.emplace(context, context);
    }
  }
  for (const auto& [context, id] : ids) taken.insert(id);
  for (const auto& context : clashing) {
    std::string id = "context:" + context;
    while (taken.contains(id) || IsReservedNodeId(id)) id.insert(0, "context:");
    taken.insert(id);
    ids[context] = std::move(id);
  }
  return ids;
}

}  // namespace

Result<Tree<OrganizeEngageItemNode>> ReadModel::GetOrganizeActionsTree() const {
  auto leaves = ListRecords<OrganizeEngageItemNode>(kOrganizeEngageItemTreeBucket);
  if (!leaves) return std::unexpected(leaves.error());
  std::erase_if(*leaves,
                [](const OrganizeEngageItemNode& leaf) { return IsReservedNodeId(leaf.Id); });
  const auto group_ids = ContextGroupIds(*leaves);

  TreeBuilder<OrganizeEngageItemNode> tree(RootNode<OrganizeEngageItemNode>());
  OrganizeEngageItemNode& unassigned =
      tree.AddGroup(GroupNode<OrganizeEngageItemNode>(OrganizeActionsUnassignedNode));
  for (auto& leaf : *leaves) {
    if (leaf.Context.empty()) {
      tree.AddLeaf(std::move(leaf), unassigned);
      continue;
    }
    const std::string& context = leaf.Context;
    OrganizeEngageItemNode& group = tree.GroupFor(
        group_ids.at(context),
        [&context](std::string_view id) { return GroupNode<OrganizeEngageItemNode>(id, context); });
    tree.AddLeaf(std::move(leaf), group);
  }

  // The root lists Unassigned first, then the contexts by title, byte order.
  std::vector<std::string>& top = *tree.Root().ChildIds;
  std::vector<std::string> contexts(top.begin() + 1, top.end());
  SortByKey(contexts, [&tree](const std::string& id) { return tree.FindGroup(id)->Title; });
  top.resize(1);
  top.insert(top.end(), contexts.begin(), contexts.end());
  return std::move(tree).Build();
}

Result<OrganizeEngageItemDetailData> ReadModel::GetOrganizeEngageItem(std::string_view id) const {
  auto detail = GetRecord<OrganizeEngageItemDetailData>(kOrganizeEngageItemDetailBucket, id);
  if (detail) detail->Time = TimeToString(detail->Time);
  return detail;
}

}  // namespace tarnwick::views
