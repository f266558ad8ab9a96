/*
 * Serves the organize calendar view: entries without a start go under Unplanned, entries starting
 * on or after the last reference day go under Planned in start order, and earlier ones are
 * dropped. Both tree overloads share the record tree, while detail lookups and the plain listing
 * of calendar items read their own buckets.
 */
#include <optional>
#include <utility>
#include <vector>

#include "views/organize_tree_guard.h"
#include "views/read_model.h"
#include "views/sorting.h"

namespace tarnwick::views {

Result<RecordTree<OrganizeCalendarItemNode>> ReadModel::GetOrganizeCalendarRecordTree(
    std::span<const Time> references) const {
  using Node = OrganizeCalendarItemNode;
  // The day of the last reference time, from its midnight in its own zone;
  // without one, the zero time keeps every planned entry.
  const Time cutoff = references.empty() ? Time() : references.back().Midnight();

  auto records = SharedRecords<Node>(kOrganizeCalendarItemTreeBucket);
  if (!records) return std::unexpected(records.error());
  RecordTreeBuilder<Node> tree(std::move(*records), RootNode<Node>());
  auto& unplanned = tree.AddGroup(GroupNode<Node>(OrganizeCalendarUnplannedNode));
  auto& planned = tree.AddGroup(GroupNode<Node>(OrganizeCalendarPlannedNode));

  std::vector<std::pair<Time, std::size_t>> starts;  // of the planned entries
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const Node& leaf = tree.Record(i);
    if (IsReservedNodeId(leaf.Id)) continue;
    if (leaf.StartsAt.IsZero()) {
      tree.AddLeaf(i, unplanned);
    } else if (!leaf.StartsAt.Before(cutoff)) {
      starts.emplace_back(leaf.StartsAt, i);
      // Registered without a group here; Append below lists it under Planned once the starts are
      // sorted, so Planned follows start time rather than record order.
      tree.AddLeaf(i);
    }
    // An entry that began before the reference day is left out entirely.
  }
  SortByKey(
      starts, [](const auto& entry) { return entry.first; }, InstantLess);
  for (const auto& [start, at] : starts) tree.Append(planned, at);
  return std::move(tree).Build();
}

Result<Tree<OrganizeCalendarItemNode>> ReadModel::GetOrganizeCalendarTree(
    std::span<const Time> references) const {
  return ToTree(GetOrganizeCalendarRecordTree(references));
}

// Lets callers pass a braced list of times, such as {now}.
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
