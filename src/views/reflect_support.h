// Helpers shared by the reflect trees (daily and weekly actions, the archive
// of finished actions, the history archive and retrospective): the texts of
// date groups, the rules that keep a tree walk from looping, and the rebuild
// of an item from the event store.
//
// Date groups. A month is "2025-03" (four-digit year, two-digit month); an
// ISO week is "2025-W01" (ISO week-numbering year, two-digit week, weeks
// begin on Monday, week 1 holds the year's first Thursday). Both are taken in
// the zone the stored time carries: an item finished at 00:30 on Monday
// 1 March 2021 with offset +01:00 falls in March and in 2021-W09, although
// the instant is still Sunday 28 February in UTC.
//
// Safe trees. A tree map holds groups and leaves side by side, and the
// screens walk it from the root down through `ChildIds`. Stored records come
// from disk and are not trusted to be well formed, so GroupedLeaves decides
// before a tree is built:
//  - which leaves enter the map at all: not one with an empty identifier
//    (the root's), nor one whose identifier is a fixed group's, nor a second
//    record with an identifier already taken;
//  - under which group text a leaf may be grouped: not the empty text, not a
//    fixed group's identifier, and not the identifier of any leaf in the map
//    (a context that happens to equal an item identifier would otherwise
//    replace that leaf with a group, possibly listing itself). Such a leaf
//    stays in the map in no group.
// Leaves are put with their group flag false and `ChildIds` null, whatever
// the stored record says. So the root lists only groups, and groups list
// only leaves: a walk ends after two steps.
//
// Date trees. The archive and history trees group their leaves by the month
// or ISO week of one time field, newest first; DateGroupedTree builds them.
#ifndef TARNWICK_VIEWS_REFLECT_SUPPORT_H_
#define TARNWICK_VIEWS_REFLECT_SUPPORT_H_

#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "domain/event.h"
#include "domain/item.h"
#include "domain/store_contracts.h"
#include "views/tree.h"

namespace tarnwick::views {

// "2025-03": the month of `t` in its own zone.
std::string MonthText(const Time& t);

// "2025-W01": the ISO week of `t` in its own zone.
std::string IsoWeekText(const Time& t);

// The same texts from the numbers: year and month, ISO year and week.
std::string MonthText(int year, int month);
std::string IsoWeekText(int year, int week);

// The item `item_id` as it was just before `event`, one of its own events:
// its stored events, read from the
// event store with an empty call context, applied in stored order without
// recording them. Events are applied up to, not including, `event` itself
// when the store already holds it (a replay of stored history); while the
// event store publishes a new event it has not committed it yet, so then
// every stored event is applied. The store's error (ErrAggregateNotFound for
// an item without committed history) is returned unchanged.
Result<std::shared_ptr<Item>> RebuildItemBefore(EventStore& store, std::string_view item_id,
                                                const Event& event);

// The leaves of one tree, admitted and checked as the top of this file says.
template <typename Node>
class GroupedLeaves {
 public:
  // `leaves` in the order the tree lists them; `fixed_ids` the identifiers
  // of the tree's fixed groups. Leaves that may not enter the map are
  // dropped here.
  GroupedLeaves(std::vector<Node> leaves, std::initializer_list<std::string_view> fixed_ids = {})
      : reserved_(fixed_ids.begin(), fixed_ids.end()) {
    // The admitted identifiers are copied into one buffer, which never
    // grows past its first size, so that the set can see them whatever
    // becomes of the leaves.
    std::size_t bytes = 0;
    for (const auto& leaf : leaves) bytes += leaf.Id.size();
    id_bytes_.reserve(bytes);
    leaf_ids_.reserve(leaves.size());
    leaves_.reserve(leaves.size());
    for (auto& leaf : leaves) {
      if (leaf.Id.empty() || reserved_.contains(leaf.Id)) continue;
      const std::size_t at = id_bytes_.size();
      id_bytes_.append(leaf.Id);
      if (!leaf_ids_.insert(std::string_view(id_bytes_).substr(at)).second) {
        id_bytes_.resize(at);
        continue;
      }
      MakeLeaf(leaf);
      leaves_.push_back(std::move(leaf));
    }
  }

  // The admitted leaves, in the given order.
  std::vector<Node>& leaves() { return leaves_; }

  // Whether a group may be named `text`.
  bool CanNameGroup(std::string_view text) const {
    return !text.empty() && !reserved_.contains(text) && !leaf_ids_.contains(text);
  }

 private:
  std::set<std::string, std::less<>> reserved_;
  std::string id_bytes_;
  std::unordered_set<std::string_view> leaf_ids_;
  std::vector<Node> leaves_;
};

// A tree of date groups. `leaves` come newest first by their field `time`;
// each goes under the group named `group_text(leaf.*time)` (MonthText or
// IsoWeekText), admitted and checked as GroupedLeaves does; a leaf whose
// text cannot name a group stays in the map in no group. A group is made on
// its first, so newest, leaf and carries that leaf's time; the root lists
// the groups in the order of their newest leaves. Returns the builder, for a
// caller that orders the groups otherwise before Build:
//
//   auto tree = DateGroupedTree(std::move(leaves), &Node::ArchivedAt, MonthText);
//   return std::move(tree).Build();
template <typename Node>
TreeBuilder<Node> DateGroupedTree(std::vector<Node> leaves, Time Node::*time,
                                  std::string (*group_text)(const Time&)) {
  GroupedLeaves<Node> admitted(std::move(leaves));
  TreeBuilder<Node> tree(RootNode<Node>());
  for (auto& leaf : admitted.leaves()) {
    std::string text = group_text(leaf.*time);
    if (!admitted.CanNameGroup(text)) {
      tree.AddLeaf(std::move(leaf));
      continue;
    }
    const Time newest = leaf.*time;
    Node& group = tree.GroupFor(text, [time, &newest](std::string_view id) {
      Node node = GroupNode<Node>(id, id);
      node.*time = newest;
      return node;
    });
    tree.AddLeaf(std::move(leaf), group);
  }
  return tree;
}

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_REFLECT_SUPPORT_H_
