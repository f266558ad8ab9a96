// The records of a history bucket in date groups, newest first, over the
// records read in place; the order is kept from one read to the next.
//
// The history archive lists archived items by month, the retrospective what
// was done by ISO week (reflect_support.h has both texts). Sorting every
// record by its time and working out each one's month or week on every read
// cost most of a reload at a hundred thousand items. A DateGroupOrder keeps
// the records of one bucket sorted newest first, each with its month or
// week, and brings that order up to date from the records that changed
// since the last read: the view database hands back the same decoded record
// objects for the records nobody wrote meanwhile (store/keel_database.h), so
// an unchanged record is known by its identity without being read. A read
// of unchanged records then costs one pass over them; a command that wrote
// a few costs their months or weeks and a merge.
//
//   DateGroupOrder order(DateGroupOrder::FieldsOf<Node, &Node::ArchivedAt>(),
//                        DateGroupOrder::Unit::kMonth,
//                        DateGroupOrder::GroupOrder::kNewestFirst);
//   DateGroups<Node> groups = GroupByDate(order, std::move(records), std::nullopt);
//
// Which records are listed, and where, is what the history trees have always
// listed (reflect_support.h, "Safe trees"):
//  - records without a time (the zero time) are left out, and with `until`
//    also those after it (calendar entries still to come);
//  - so are records without an identifier, and of records listed twice under
//    one identifier all but the newest;
//  - each record goes under the group named by the text of its month or week
//    in its own zone, unless that text names a listed record's identifier:
//    such records stay in no group (`Ungrouped`), so a group never takes a
//    record's place in a tree;
//  - a group is made on its first, so newest, record and carries that
//    record's time; groups come in the order of their newest records
//    (kNewestFirst) or by their text, largest first (kTextDescending).
// Records with equal times come in the order of their keys.
//
// A DateGroupOrder holds no record and no text of one: it keeps weak
// references, to know the records again, and each record's time and the
// numbers of its month or week. One order serves one bucket and may be used
// from several threads.
#ifndef TARNWICK_VIEWS_DATE_GROUPS_H_
#define TARNWICK_VIEWS_DATE_GROUPS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.h"
#include "store/decoded_record.h"
#include "views/record_order.h"
#include "views/tree.h"

namespace tarnwick::views {

// One month or week and its records.
struct DateGroup {
  std::string Id{};                  // its text ("2025-W01", "2025-03"), also its title
  Time Newest{};                     // the time of its newest record
  std::vector<std::size_t> Items{};  // positions in the records, newest first
};

// Records of one bucket in date groups; see the top of this file.
template <typename Node>
struct DateGroups {
  store::SharedRecords<Node> Records{};
  std::vector<DateGroup> Groups{};
  // Listed records in no group, newest first.
  std::vector<std::size_t> Ungrouped{};
  // Per record: whether a group or `Ungrouped` lists it.
  std::vector<bool> Listed{};

  // The listed record of `id`, or null.
  const Node* Find(std::string_view id) const {
    // Records are stored under their identifiers, in key order.
    const std::size_t low = Records.LowerBound(id);
    if (low < Records.size() && Listed[low] && Records[low].Id == id) return &Records[low];
    // A record stored under another key than its identifier (damaged data).
    for (std::size_t i = 0; i < Records.size(); ++i) {
      if (Listed[i] && Records[i].Id == id) return &Records[i];
    }
    return nullptr;
  }
};

class DateGroupOrder {
 public:
  enum class Unit { kMonth, kIsoWeek };
  enum class GroupOrder { kNewestFirst, kTextDescending };

  // How to read the time and the identifier of a decoded record.
  struct Fields {
    Time (*time)(const store::DecodedRecord&);
    std::string_view (*id)(const store::DecodedRecord&);
  };
  template <typename Node, Time Node::*kTime>
  static Fields FieldsOf() {
    return {
        .time = [](const store::DecodedRecord& r) { return store::RecordValue<Node>(r).*kTime; },
        .id = [](const store::DecodedRecord& r) -> std::string_view {
          return store::RecordValue<Node>(r).Id;
        },
    };
  }

  DateGroupOrder(Fields fields, Unit unit, GroupOrder group_order);

  // Fills `out`'s groups, ungrouped and listed records for `records` (a
  // whole bucket in key order, as the view database lists it), up to
  // `until` when given.
  template <typename Node>
  void Group(DateGroups<Node>& out, std::optional<Time> until) {
    GroupRecords(out.Records.shared(), until, out.Groups, out.Ungrouped, out.Listed);
  }

 private:
  // What the order keeps of a record with a time and an identifier: the
  // time (Unix seconds and nanoseconds) and the numbers of its month or
  // week. Records come newest first, then in key order.
  struct DateKey {
    int64_t seconds = 0;
    int32_t nanos = 0;
    int32_t year = 0;
    int32_t part = 0;  // month or ISO week
  };
  using Order = RecordOrder<DateKey>;
  using Entry = Order::Entry;

  static Order::Rules Rules(Fields fields, Unit unit);
  void GroupRecords(const std::vector<store::SharedRecord>& records, std::optional<Time> until,
                    std::vector<DateGroup>& groups, std::vector<std::size_t>& ungrouped,
                    std::vector<bool>& listed);
  // Fills the groups from the records' order.
  void Group(const std::vector<store::SharedRecord>& records, const std::vector<Entry>& order,
             std::optional<Time> until, std::vector<DateGroup>& groups,
             std::vector<std::size_t>& ungrouped, std::vector<bool>& listed) const;
  std::string GroupText(const DateKey& k) const;

  const Fields fields_;
  const Unit unit_;
  const GroupOrder group_order_;
  Order order_;
  // The identifiers of records stored under another key than their own,
  // which more than one record may hold (damaged data); empty as a rule.
  // Used under `order_`'s lock.
  std::set<std::string, std::less<>> contested_;
};

// The groups of `records` in `order`; see DateGroupOrder.
template <typename Node>
DateGroups<Node> GroupByDate(DateGroupOrder& order, store::SharedRecords<Node> records,
                             std::optional<Time> until) {
  DateGroups<Node> out;
  out.Records = std::move(records);
  order.Group(out, until);
  return out;
}

// The tree of the groups: the root lists the groups in their order, each
// group (`Id` and title its text, its time field the newest record's time)
// lists its records; the ungrouped records are in the map in no group.
template <typename Node>
Tree<Node> DateGroupTree(const DateGroups<Node>& groups, Time Node::*time) {
  TreeBuilder<Node> tree(RootNode<Node>());
  for (const DateGroup& g : groups.Groups) {
    Node group = GroupNode<Node>(g.Id, g.Id);
    group.*time = g.Newest;
    group.ChildIds->reserve(g.Items.size());
    for (const std::size_t i : g.Items) group.ChildIds->push_back(groups.Records[i].Id);
    tree.AddGroup(std::move(group));
  }
  // In key order, which the map places in constant time. No group's text
  // names a listed record.
  for (std::size_t i = 0; i < groups.Records.size(); ++i) {
    if (groups.Listed[i]) tree.AddLeaf(groups.Records[i]);
  }
  return std::move(tree).Build();
}

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_DATE_GROUPS_H_
