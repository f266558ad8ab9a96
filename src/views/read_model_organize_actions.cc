#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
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
// leaf, group or other context. `leaves` are the records that enter the
// tree.
std::map<std::string, std::string, std::less<>> ContextGroupIds(
    const std::vector<const OrganizeEngageItemNode*>& leaves) {
  // Usually no context is an action's identifier or a fixed group's: each
  // names its own group. The contexts are few, so that is quick to see.
  std::map<std::string, std::string, std::less<>> contexts;
  for (const OrganizeEngageItemNode* leaf : leaves) {
    if (!leaf->Context.empty() && !contexts.contains(leaf->Context)) {
      contexts.emplace(leaf->Context, leaf->Context);
    }
  }
  bool clash = std::ranges::any_of(
      contexts, [](const auto& context) { return IsReservedNodeId(context.first); });
  for (const OrganizeEngageItemNode* leaf : leaves) {
    if (clash) break;
    clash = contexts.contains(leaf->Id);
  }
  if (!clash) return contexts;

  std::set<std::string, std::less<>> taken;
  for (const OrganizeEngageItemNode* leaf : leaves) taken.insert(leaf->Id);
  std::map<std::string, std::string, std::less<>> ids;
  std::vector<std::string> clashing;
  for (const OrganizeEngageItemNode* leaf : leaves) {
    const std::string& context = leaf->Context;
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

Result<RecordTree<OrganizeEngageItemNode>> ReadModel::GetOrganizeActionsRecordTree() const {
  using Node = OrganizeEngageItemNode;
  auto records = SharedRecords<Node>(kOrganizeEngageItemTreeBucket);
  if (!records) return std::unexpected(records.error());
  RecordTreeBuilder<Node> tree(std::move(*records), RootNode<Node>());
  std::vector<std::size_t> admitted;
  std::vector<const Node*> leaves;
  admitted.reserve(tree.size());
  leaves.reserve(tree.size());
  for (std::size_t i = 0; i < tree.size(); ++i) {
    if (IsReservedNodeId(tree.Record(i).Id)) continue;
    admitted.push_back(i);
    leaves.push_back(&tree.Record(i));
  }
  const auto group_ids = ContextGroupIds(leaves);

  auto& unassigned = tree.AddGroup(GroupNode<Node>(OrganizeActionsUnassignedNode));
  // Each context's group, found by hashing the context.
  std::unordered_map<std::string_view, RecordTreeBuilder<Node>::Group*> group_of;
  for (const std::size_t at : admitted) {
    const std::string& context = tree.Record(at).Context;
    if (context.empty()) {
      tree.AddLeaf(at, unassigned);
      continue;
    }
    auto [it, made] = group_of.try_emplace(context, nullptr);
    if (made) {
      it->second = &tree.GroupFor(group_ids.find(context)->second, [&context](std::string_view id) {
        return GroupNode<Node>(id, context);
      });
    }
    tree.AddLeaf(at, *it->second);
  }

  // The root lists Unassigned first, then the contexts by title, byte order.
  std::vector<std::string>& top = *tree.Root().ChildIds;
  std::vector<std::string> contexts(top.begin() + 1, top.end());
  SortByKey(contexts, [&tree](const std::string& id) { return tree.FindGroup(id)->node.Title; });
  top.resize(1);
  top.insert(top.end(), contexts.begin(), contexts.end());
  return std::move(tree).Build();
}

Result<Tree<OrganizeEngageItemNode>> ReadModel::GetOrganizeActionsTree() const {
  return ToTree(GetOrganizeActionsRecordTree());
}

Result<OrganizeEngageItemDetailData> ReadModel::GetOrganizeEngageItem(std::string_view id) const {
  auto detail = GetRecord<OrganizeEngageItemDetailData>(kOrganizeEngageItemDetailBucket, id);
  if (detail) detail->Time = TimeToString(detail->Time);
  return detail;
}

}  // namespace tarnwick::views
