// How the engage tab orders the actions of each context: by time estimate or
// by energy, each key ascending or descending, chosen per context with the
// two sort buttons of the context's row.
//
// The settings live in memory only: a context without an entry sorts by
// time with both direction flags clear, which puts the actions without a
// known estimate first, then the shortest estimates, and among equal
// estimates the lowest energy first. A set direction flag puts the larger
// rank first.
//
//   ContextFlags flags;
//   flags.SetEnergyFirst("Home");
//   items = SortEngageItems(nodes, flags.Get("Home"), std::move(items));
#ifndef TARNWICK_SCREENS_CONTEXT_FLAGS_H_
#define TARNWICK_SCREENS_CONTEXT_FLAGS_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "views/engage_views.h"
#include "views/record_tree.h"

namespace tarnwick::screens {

// The sort settings of one context.
struct ContextFlag {
  bool EnergyFirst = false;      // sort by energy instead of time
  bool EnergyAscending = false;  // larger energy first when set
  bool TimeAscending = false;    // larger time estimate first when set
};

class ContextFlags {
 public:
  bool IsTimeFirst(const std::string& context) const { return !Get(context).EnergyFirst; }
  bool IsEnergyFirst(const std::string& context) const { return Get(context).EnergyFirst; }
  bool IsTimeAscending(const std::string& context) const { return Get(context).TimeAscending; }
  bool IsEnergyAscending(const std::string& context) const { return Get(context).EnergyAscending; }

  // Each setter changes one flag; the other two keep their values (clear
  // for a context seen the first time).
  void SetEnergyFirst(const std::string& context) { flags_[context].EnergyFirst = true; }
  void SetTimeFirst(const std::string& context) { flags_[context].EnergyFirst = false; }
  void SetTimeAscending(const std::string& context) { flags_[context].TimeAscending = true; }
  void SetTimeDescending(const std::string& context) { flags_[context].TimeAscending = false; }
  void SetEnergyAscending(const std::string& context) { flags_[context].EnergyAscending = true; }
  void SetEnergyDescending(const std::string& context) { flags_[context].EnergyAscending = false; }

  // The settings of the context; the defaults when it has no entry.
  ContextFlag Get(const std::string& context) const {
    auto it = flags_.find(context);
    return it == flags_.end() ? ContextFlag{} : it->second;
  }

 private:
  std::map<std::string, ContextFlag> flags_;
};

using EngageNodes = views::RecordTree<views::EngageItemNode>;

// The actions of a context, as positions in `nodes.records()`, ordered by
// time estimate (TimeRank) under the context's time direction; equal
// estimates by energy (EnergyRank) under its energy direction.
std::vector<uint32_t> NodeSortTime(const EngageNodes& nodes, const ContextFlag& flag,
                                   std::vector<uint32_t> items);

// The actions ordered by energy: two actions with the same energy text are
// ordered by time estimate as above; otherwise EnergyRank decides under the
// energy direction (different texts of the same rank count as equal).
std::vector<uint32_t> NodeSortEnergy(const EngageNodes& nodes, const ContextFlag& flag,
                                     std::vector<uint32_t> items);

// The actions sorted by the context's active key.
std::vector<uint32_t> SortEngageItems(const EngageNodes& nodes, const ContextFlag& flag,
                                      std::vector<uint32_t> items);

}  // namespace tarnwick::screens

#endif  // TARNWICK_SCREENS_CONTEXT_FLAGS_H_
