#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "views/read_model.h"
#include "views/reflect_support.h"
#include "views/sorting.h"

namespace tarnwick::views {

Result<RetrospectiveWeeks> ReadModel::GetReflectHistoryRetrospectiveWeeks(Time now) const {
  using Node = ReflectHistoryRetrospectiveItemNode;
  auto records = SharedRecords<Node>(kReflectHistoryRetrospectiveItemTreeBucket);
  if (!records) return std::unexpected(records.error());
  RetrospectiveWeeks out;
  out.Records = std::move(*records);
  const auto& leaves = out.Records;
  // Newest first (as SortByKey orders the records in key order).
  std::vector<std::pair<Time, std::size_t>> order;
  order.reserve(leaves.size());
  for (std::size_t i = 0; i < leaves.size(); ++i) order.emplace_back(leaves[i].HappenedAt, i);
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return InstantGreater(a.first, b.first); });
  // Calendar items still to come, and records without a time, are left
  // out; as in every tree, so are records without an identifier and the
  // older ones of an identifier listed twice.
  std::unordered_set<std::string_view> ids;
  ids.reserve(order.size());
  std::vector<std::size_t> admitted;
  admitted.reserve(order.size());
  for (const auto& [happened, i] : order) {
    if (happened.IsZero() || happened.After(now)) continue;
    const std::string& id = leaves[i].Id;
    if (id.empty() || !ids.insert(id).second) continue;
    admitted.push_back(i);
  }
  // A week is made on its first, so newest, item and carries its time.
  std::unordered_map<std::string, std::size_t> week_at;
  for (const std::size_t i : admitted) {
    std::string text = IsoWeekText(leaves[i].HappenedAt);
    if (text.empty() || ids.contains(text)) {
      out.Ungrouped.push_back(i);
      continue;
    }
    auto [at, made] = week_at.try_emplace(std::move(text), out.Weeks.size());
    if (made) out.Weeks.push_back({.Id = at->first, .HappenedAt = leaves[i].HappenedAt});
    out.Weeks[at->second].Items.push_back(i);
  }
  // The weeks by their text, latest first.
  std::sort(out.Weeks.begin(), out.Weeks.end(),
            [](const auto& a, const auto& b) { return ByteLess(b.Id, a.Id); });
  return out;
}

Result<Tree<ReflectHistoryRetrospectiveItemNode>> ReadModel::GetReflectHistoryRetrospectiveTree(
    Time now) const {
  using Node = ReflectHistoryRetrospectiveItemNode;
  auto weeks = GetReflectHistoryRetrospectiveWeeks(now);
  if (!weeks) return std::unexpected(weeks.error());
  TreeBuilder<Node> tree(RootNode<Node>());
  for (const RetrospectiveWeeks::Week& week : weeks->Weeks) {
    Node& group = tree.AddGroup([&week] {
      Node node = GroupNode<Node>(week.Id, week.Id);
      node.HappenedAt = week.HappenedAt;
      return node;
    }());
    for (const std::size_t i : week.Items) tree.AddLeaf(weeks->Records[i], group);
  }
  for (const std::size_t i : weeks->Ungrouped) tree.AddLeaf(weeks->Records[i]);
  return std::move(tree).Build();
}

Result<ReflectHistoryRetrospectiveItemDetailData> ReadModel::GetReflectHistoryRetrospectiveDetail(
    std::string_view id) const {
  return GetRecord<ReflectHistoryRetrospectiveItemDetailData>(
      kReflectHistoryRetrospectiveItemDetailBucket, id);
}

}  // namespace tarnwick::views
