// The records of one bucket in an order of their own, kept from one read to
// the next.
//
// A list sorted by time or by a lower-cased text sorted every record of its
// bucket again on every read, which cost most of a reload at a hundred
// thousand items. A RecordOrder keeps the positions of the records in the
// order and brings them up to date from the records that changed since the
// last read: the view database hands back the same decoded record objects
// for the records nobody wrote meanwhile (store/keel_database.h), so an
// unchanged record is known by its identity without being read. A read of
// unchanged records costs one pass over the record pointers; a command that
// wrote a few records costs their places in the order (found by halving)
// and one pass to put them there.
//
//   RecordOrder<Time> order({
//       .keep = [](const store::DecodedRecord& r) -> std::optional<Time> { ... },
//       .compare = [](const auto& a, const auto& b, const auto& records) { ... },
//   });
//   std::vector<uint32_t> shown = order.Positions(records.shared());
//
// Records with equal places (`compare` gives 0) come in key order, so the
// order is the same whatever the records were read before.
//
// An entry keeps what `keep` takes of its record and nothing else: no text
// of it, for the order outlives the records (they are wiped when the last
// reader lets them go), and weak references to know the records again. A
// rule that orders by a text reads it from the records in `compare` and may
// give `sort`, which sorts many entries at once with each text's key made
// once. One order serves one bucket and may be used from several threads.
#ifndef TARNWICK_VIEWS_RECORD_ORDER_H_
#define TARNWICK_VIEWS_RECORD_ORDER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "store/decoded_record.h"

namespace tarnwick::views {

namespace record_order_internal {

using Seen = std::vector<std::weak_ptr<const store::DecodedRecord>>;

// Whether `seen` holds the very record objects of `records`, in that order.
bool SameRecords(const Seen& seen, const std::vector<store::SharedRecord>& records);

// How the records seen last became `records` (both in key order).
struct Changes {
  // Per record seen last: its position in `records`, or -1 when it is gone
  // or was written anew.
  std::vector<int64_t> moved;
  // The positions in `records` of the records not seen before.
  std::vector<std::size_t> fresh;
};
Changes Compare(const Seen& seen, const std::vector<store::SharedRecord>& records);

}  // namespace record_order_internal

template <typename Kept>
class RecordOrder {
 public:
  using Records = std::vector<store::SharedRecord>;
  struct Entry {
    Kept kept{};
    uint32_t at = 0;  // position in the records
  };
  struct Rules {
    // What an entry keeps of the record (no text of it); nothing leaves the
    // record out of the order.
    std::function<std::optional<Kept>(const store::DecodedRecord&)> keep;
    // Below, at or above 0 as the record of `a` comes before, with or after
    // the record of `b`.
    std::function<int(const Entry& a, const Entry& b, const Records& records)> compare;
    // Optional: sorts many entries at once into the order that `compare`
    // and then the positions give.
    std::function<void(std::vector<Entry>& entries, const Records& records)> sort{};
  };

  explicit RecordOrder(Rules rules) : rules_(std::move(rules)) {}

  // Brings the order up to date with `records` (a whole bucket in key
  // order) and returns what `use(entries, changed)` returns, called with the
  // entries of the records in the order and whether they changed since the
  // last call; the order stays locked meanwhile.
  template <typename Use>
  auto WithEntries(const Records& records, Use use) {
    std::lock_guard lock(mu_);
    const bool changed = Refresh(records);
    return use(static_cast<const std::vector<Entry>&>(order_), changed);
  }

  // The positions of the records in the order.
  std::vector<uint32_t> Positions(const Records& records) {
    return WithEntries(records, [](const std::vector<Entry>& entries, bool /*changed*/) {
      std::vector<uint32_t> positions;
      positions.reserve(entries.size());
      for (const Entry& e : entries) positions.push_back(e.at);
      return positions;
    });
  }

 private:
  bool Before(const Entry& a, const Entry& b, const Records& records) const {
    const int c = rules_.compare(a, b, records);
    return c != 0 ? c < 0 : a.at < b.at;
  }

  void Sort(std::vector<Entry>& entries, const Records& records) const {
    if (rules_.sort) {
      rules_.sort(entries, records);
    } else {
      std::sort(entries.begin(), entries.end(),
                [&](const Entry& a, const Entry& b) { return Before(a, b, records); });
    }
  }

  bool Refresh(const Records& records) {
    if (record_order_internal::SameRecords(seen_, records)) return false;
    const record_order_internal::Changes changes = record_order_internal::Compare(seen_, records);
    std::erase_if(order_, [&changes](const Entry& e) { return changes.moved[e.at] < 0; });
    for (Entry& e : order_) e.at = static_cast<uint32_t>(changes.moved[e.at]);
    std::vector<Entry> fresh;
    for (const std::size_t at : changes.fresh) {
      if (auto kept = rules_.keep(*records[at])) {
        fresh.push_back({.kept = std::move(*kept), .at = static_cast<uint32_t>(at)});
      }
    }
    if (fresh.size() * 4 > order_.size()) {
      // Many: all sorted at once.
      order_.insert(order_.end(), std::make_move_iterator(fresh.begin()),
                    std::make_move_iterator(fresh.end()));
      Sort(order_, records);
    } else if (!fresh.empty()) {
      // A few: each one's place found by halving, all put in in one pass.
      Sort(fresh, records);
      std::vector<Entry> merged;
      merged.reserve(order_.size() + fresh.size());
      auto from = order_.begin();
      for (Entry& e : fresh) {
        auto to = std::lower_bound(from, order_.end(), e, [&](const Entry& a, const Entry& b) {
          return Before(a, b, records);
        });
        merged.insert(merged.end(), std::make_move_iterator(from), std::make_move_iterator(to));
        merged.push_back(std::move(e));
        from = to;
      }
      merged.insert(merged.end(), std::make_move_iterator(from),
                    std::make_move_iterator(order_.end()));
      order_ = std::move(merged);
    }
    seen_.assign(records.begin(), records.end());
    return true;
  }

  const Rules rules_;
  std::mutex mu_;
  // The records `order_` was made from, in key order.
  record_order_internal::Seen seen_;
  std::vector<Entry> order_;
};

// A list over the records of one bucket read in place: the records in key
// order, and the positions of those the list shows, in its order.
template <typename Node>
struct OrderedRecords {
  store::SharedRecords<Node> Records{};
  std::vector<uint32_t> Order{};

  std::size_t size() const { return Order.size(); }
  bool empty() const { return Order.empty(); }
  // The record shown at `i`.
  const Node& operator[](std::size_t i) const { return Records[Order[i]]; }
  // Copies of the records shown, in the list's order.
  std::vector<Node> Copies() const {
    std::vector<Node> copies;
    copies.reserve(Order.size());
    for (const uint32_t at : Order) copies.push_back(Records[at]);
    return copies;
  }
};

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_RECORD_ORDER_H_
