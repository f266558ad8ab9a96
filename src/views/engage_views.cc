/*
 * Two projections of the engage tab, each a BucketView keyed by item id: both write a record on
 * EngageItemOrganized and delete it on any of the LeaveEvents, so the tree and detail buckets hold
 * the same ids. The rank helpers turn the stored energy and time texts into 0..5 numbers, which
 * the nodes carry but do not store.
 */
#include "views/engage_views.h"

#include <utility>

namespace tarnwick::views {
namespace {

// The events that take an action out of the engage tab.
using LeaveEvents =
    EventTypes<TrashItemReclassified, MaybeItemReclassified, ArchiveItemReclassified,
               FinishItemReclassified, DelegateItemReclassified, CalendarItemReclassified,
               EngageItemReclassified, FinishItemEngaged, ArchiveItemEngaged>;

}  // namespace

// A linear scan of five exact, case-sensitive texts. "Low" or " low" matches none of them and
// gives 0, which is below every known rank.
int EnergyRank(std::string_view energy) {
  static constexpr std::pair<std::string_view, int> kRanks[] = {
      {"very low", 1}, {"low", 2}, {"moderate", 3}, {"high", 4}, {"very high", 5},
  };
  for (const auto& [text, rank] : kRanks) {
    if (energy == text) return rank;
  }
  return 0;
}

// Each rank has three spellings: the word, the digit and a duration text. So "2", "short" and "30
// minutes" all give 2, while "20 minutes" matches none and gives 0.
int TimeRank(std::string_view time) {
  static constexpr std::pair<std::string_view, int> kRanks[] = {
      {"quick", 1},    {"1", 1}, {"10 minutes", 1},     {"short", 2}, {"2", 2}, {"30 minutes", 2},
      {"moderate", 3}, {"3", 3}, {"45 minutes", 3},     {"long", 4},  {"4", 4}, {"1 hour", 4},
      {"extended", 5}, {"5", 5}, {"1 hour or more", 5},
  };
  for (const auto& [text, rank] : kRanks) {
    if (time == text) return rank;
  }
  return 0;
}

EngageItemTreeView::EngageItemTreeView(std::shared_ptr<store::Database> db)
    : BucketView("EngageItemTreeView", std::string(kEngageItemTreeBucket), std::move(db)) {
  // Title holds the outcome. EnergyNum and TimeNum stay 0 here because they are not among the
  // stored fields.
  On<EngageItemOrganized>([this](const EngageItemOrganized& e) {
    return Put(e.Id, EngageItemNode{.Id = e.Id,
                                    .Title = e.Outcome,
                                    .Context = e.Context,
                                    .Energy = e.Energy,
                                    .Time = e.Time});
  });
  // EngageItemReclassified is in this set too, so reclassifying an action as a next action again
  // takes it off the engage tab until it is organized anew.
  DeleteOn(LeaveEvents{});
}

EngageItemDetailView::EngageItemDetailView(std::shared_ptr<store::Database> db)
    : BucketView("EngageItemDetailView", std::string(kEngageItemDetailBucket), std::move(db)) {
  On<EngageItemOrganized>([this](const EngageItemOrganized& e) {
    return Put(e.Id, EngageItemDetailData{.Id = e.Id,
                                          .Outcome = e.Outcome,
                                          .Description = e.Description,
                                          .Action = e.Action,
                                          .ProjectId = e.ProjectId,
                                          .Context = e.Context,
                                          .OrganizedAt = e.OrganizedAt,
                                          .Version = e.Version()});
  });
  DeleteOn(LeaveEvents{});
}

}  // namespace tarnwick::views
