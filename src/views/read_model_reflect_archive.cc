#include <algorithm>
#include <utility>

#include "views/read_model.h"
#include "views/reflect_support.h"
#include "views/sorting.h"

namespace tarnwick::views {
namespace {

// The daily calendar list, which the calendar archive reads.
constexpr std::string_view kCalendarListBucket = "ReflectDailyCalendarItemList";

}  // namespace

Result<ReflectArchiveActionItemDetailData> ReadModel::GetReflectArchiveActionItem(
    std::string_view id) const {
  return GetRecord<ReflectArchiveActionItemDetailData>(kReflectArchiveActionItemDetailBucket, id);
}

Result<Tree<ReflectArchiveActionItemNode>> ReadModel::GetReflectArchiveActionsTree() const {
  auto records = ListRecords<ReflectArchiveActionItemNode>(kReflectArchiveActionItemTreeBucket);
  if (!records) return std::unexpected(records.error());
  SortByKey(
      *records, [](const ReflectArchiveActionItemNode& r) { return r.ArchivedAt; }, InstantGreater);
  GroupedLeaves<ReflectArchiveActionItemNode> leaves(std::move(*records));
  TreeBuilder<ReflectArchiveActionItemNode> tree(RootNode<ReflectArchiveActionItemNode>());
  for (auto& leaf : leaves.leaves()) {
    std::string week = IsoWeekText(leaf.ArchivedAt);
    if (!leaves.CanNameGroup(week)) {
      tree.AddLeaf(std::move(leaf));
      continue;
    }
    // The first leaf of a week is its latest: the group carries its time.
    const Time archived_at = leaf.ArchivedAt;
    auto& group = tree.GroupFor(week, [&archived_at](std::string_view text) {
      auto node = GroupNode<ReflectArchiveActionItemNode>(text, text);
      node.ArchivedAt = archived_at;
      return node;
    });
    tree.AddLeaf(std::move(leaf), group);
  }
  auto& weeks = *tree.Root().ChildIds;
  std::sort(weeks.begin(), weeks.end(),
            [](const auto& a, const auto& b) { return ByteLess(b, a); });
  return std::move(tree).Build();
}

Result<Tree<ReflectArchiveCalendarItemNode>> ReadModel::GetReflectArchiveCalendarTree(
    Time now) const {
  auto records = ListRecords<ReflectArchiveCalendarItemListData>(kCalendarListBucket);
  if (!records) return std::unexpected(records.error());
  SortByKey(
      *records, [](const ReflectArchiveCalendarItemListData& r) { return r.StartsAt; },
      InstantGreater);
  const Time midnight = now.Midnight();
  std::vector<ReflectArchiveCalendarItemNode> started;
  for (auto& r : *records) {
    if (r.StartsAt.IsZero() || r.StartsAt.After(midnight)) continue;
    started.push_back(ReflectArchiveCalendarItemNode{
        .Id = std::move(r.Id), .Title = std::move(r.Outcome), .StartsAt = r.StartsAt});
  }
  GroupedLeaves<ReflectArchiveCalendarItemNode> leaves(std::move(started));
  TreeBuilder<ReflectArchiveCalendarItemNode> tree(RootNode<ReflectArchiveCalendarItemNode>());
  for (auto& leaf : leaves.leaves()) {
    std::string month = MonthText(leaf.StartsAt);
    if (!leaves.CanNameGroup(month)) {
      tree.AddLeaf(std::move(leaf));
      continue;
    }
    const Time starts_at = leaf.StartsAt;
    auto& group = tree.GroupFor(month, [&starts_at](std::string_view text) {
      auto node = GroupNode<ReflectArchiveCalendarItemNode>(text, text);
      node.StartsAt = starts_at;
      return node;
    });
    tree.AddLeaf(std::move(leaf), group);
  }
  // The months are already latest first, from the sort of the entries.
  return std::move(tree).Build();
}

Result<std::vector<ReflectArchiveCalendarItemListData>> ReadModel::GetReflectArchiveCalendarItems(
    Time now) const {
  auto records = ListRecords<ReflectArchiveCalendarItemListData>(kCalendarListBucket);
  if (!records) return std::unexpected(records.error());
  const Time midnight = now.Midnight();
  std::erase_if(*records, [&midnight](const ReflectArchiveCalendarItemListData& r) {
    return r.StartsAt.After(midnight);
  });
  SortByKey(
      *records, [](const ReflectArchiveCalendarItemListData& r) { return r.StartsAt; },
      InstantGreater);
  return std::move(*records);
}

}  // namespace tarnwick::views
