#include "screens/context_flags.h"

#include <algorithm>
#include <utility>

namespace tarnwick::screens {
namespace {

struct Ranks {
  int time = 0;
  int energy = 0;
};

Ranks RanksOf(const EngageNodes& nodes, const std::string& id) {
  auto it = nodes.find(id);
  if (it == nodes.end()) return {};
  return {it->second.TimeNum, it->second.EnergyNum};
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
std::vector<std::string> SortBy(const EngageNodes& nodes, std::vector<std::string> ids,
                                bool energy_first, const ContextFlag& flag) {
  std::vector<std::pair<Ranks, std::string>> keyed;
  keyed.reserve(ids.size());
  for (std::string& id : ids) {
    Ranks ranks = RanksOf(nodes, id);
    keyed.emplace_back(ranks, std::move(id));
  }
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
  ids.clear();
  for (auto& entry : keyed) ids.push_back(std::move(entry.second));
  return ids;
}

}  // namespace

std::vector<std::string> NodeSortTime(const EngageNodes& nodes, const ContextFlag& flag,
                                      std::vector<std::string> ids) {
  return SortBy(nodes, std::move(ids), /*energy_first=*/false, flag);
}

std::vector<std::string> NodeSortEnergy(const EngageNodes& nodes, const ContextFlag& flag,
                                        std::vector<std::string> ids) {
  return SortBy(nodes, std::move(ids), /*energy_first=*/true, flag);
}

std::vector<std::string> SortEngageIds(const EngageNodes& nodes, const ContextFlag& flag,
                                       std::vector<std::string> ids) {
  return flag.EnergyFirst ? NodeSortEnergy(nodes, flag, std::move(ids))
                          : NodeSortTime(nodes, flag, std::move(ids));
}

}  // namespace tarnwick::screens
