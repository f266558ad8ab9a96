#include "screens/context_flags.h"

#include <algorithm>
#include <utility>

namespace tarnwick::screens {
namespace {

struct Ranks {
  int time = 0;
  int energy = 0;
};

Ranks RanksOf(const EngageNodes& nodes, uint32_t at) {
  const views::EngageItemNode& action = nodes.records()[at];
  return {views::TimeRank(action.Time), views::EnergyRank(action.Energy)};
}

// Whether rank `a` comes before rank `b`: the smaller first, or the larger
// first when `larger_first`.
bool RankBefore(int a, int b, bool larger_first) { return larger_first ? a > b : a < b; }

// Sorts by a first and a second key. Ties of both keep the order they had,
// so a sort that is run again changes nothing.
//
// The energy sort compares the ranks, with the time as tie-break. Comparing
// the energy texts first and falling back to the rank only for different
// texts would not be a consistent order (two texts of rank 0, "" and
// "unknown", would be equal to each other but each ordered against a third
// action), and sorting with such an order is undefined behaviour.
std::vector<uint32_t> SortBy(const EngageNodes& nodes, std::vector<uint32_t> items,
                             bool energy_first, const ContextFlag& flag) {
  std::vector<std::pair<Ranks, uint32_t>> keyed;
  keyed.reserve(items.size());
  for (const uint32_t at : items) keyed.emplace_back(RanksOf(nodes, at), at);
  std::ranges::stable_sort(keyed, [&](const auto& a, const auto& b) {
    const Ranks& x = a.first;
    const Ranks& y = b.first;
    if (energy_first) {
      if (x.energy != y.energy) return RankBefore(x.energy, y.energy, flag.EnergyAscending);
      return RankBefore(x.time, y.time, flag.TimeAscending);
    }
    if (x.time != y.time) return RankBefore(x.time, y.time, flag.TimeAscending);
    return RankBefore(x.energy, y.energy, flag.EnergyAscending);
  });
  items.clear();
  for (const auto& entry : keyed) items.push_back(entry.second);
  return items;
}

}  // namespace

std::vector<uint32_t> NodeSortTime(const EngageNodes& nodes, const ContextFlag& flag,
                                   std::vector<uint32_t> items) {
  return SortBy(nodes, std::move(items), /*energy_first=*/false, flag);
}

std::vector<uint32_t> NodeSortEnergy(const EngageNodes& nodes, const ContextFlag& flag,
                                     std::vector<uint32_t> items) {
  return SortBy(nodes, std::move(items), /*energy_first=*/true, flag);
}

std::vector<uint32_t> SortEngageItems(const EngageNodes& nodes, const ContextFlag& flag,
                                      std::vector<uint32_t> items) {
  return flag.EnergyFirst ? NodeSortEnergy(nodes, flag, std::move(items))
                          : NodeSortTime(nodes, flag, std::move(items));
}

}  // namespace tarnwick::screens
