#include <optional>
#include <utility>
#include <vector>

#include "views/organize_tree_guard.h"
#include "views/read_model.h"
#include "views/sorting.h"

namespace tarnwick::views {

Result<Tree<OrganizeCalendarItemNode>> ReadModel::GetOrganizeCalendarTree(
    std::span<const Time> references) const {
  // The day of the last reference time, from its midnight in its own zone;
  // without one, the zero time keeps every planned entry.
  const Time cutoff = references.empty() ? Time() : references.back().Midnight();

  auto leaves = ListRecords<OrganizeCalendarItemNode>(kOrganizeCalendarItemTreeBucket);
  if (!leaves) return std::unexpected(leaves.error());
  TreeBuilder<OrganizeCalendarItemNode> tree(RootNode<OrganizeCalendarItemNode>());
  auto& unplanned =
      tree.AddGroup(GroupNode<OrganizeCalendarItemNode>(OrganizeCalendarUnplannedNode));
  auto& planned = tree.AddGroup(GroupNode<OrganizeCalendarItemNode>(OrganizeCalendarPlannedNode));

  std::vector<std::pair<Time, std::string>> starts;  // of the planned entries
  for (auto& leaf : *leaves) {
    if (IsReservedNodeId(leaf.Id)) continue;
    if (leaf.StartsAt.IsZero()) {
      tree.AddLeaf(std::move(leaf), unplanned);
    } else if (!leaf.StartsAt.Before(cutoff)) {
      starts.emplace_back(leaf.StartsAt, leaf.Id);
      tree.AddLeaf(std::move(leaf));
    }
    // An entry that began before the reference day is left out entirely.
  }
  SortByKey(
      starts, [](const auto& entry) { return entry.first; }, InstantLess);
  for (auto& [start, id] : starts) AppendChild(planned, std::move(id));
  return std::move(tree).Build();
}

Result<Tree<OrganizeCalendarItemNode>> ReadModel::GetOrganizeCalendarTree(
    std::initializer_list<Time> references) const {
  return GetOrganizeCalendarTree(std::span<const Time>(references.begin(), references.size()));
}

Result<OrganizeCalendarItemDetailData> ReadModel::GetOrganizeCalendarItem(
    std::string_view id) const {
  return GetRecord<OrganizeCalendarItemDetailData>(kOrganizeCalendarItemDetailBucket, id);
}

Result<std::vector<CalendarItemDetailData>> ReadModel::GetCalendarItems() const {
  return ListRecords<CalendarItemDetailData>(kCalendarItemDetailBucket);
}

Result<CalendarItemDetailData> ReadModel::GetCalendarItem(std::string_view id) const {
  return GetRecord<CalendarItemDetailData>(kCalendarItemDetailBucket, id);
}

}  // namespace tarnwick::views
