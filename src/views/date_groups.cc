/*
 * Orders and groups history records by date. RecordOrder keeps an Entry for each record that has a
 * time and an identifier, sorted newest first by Rules, and GroupRecords works on that order
 * inside WithEntries. When the order changed, the set of identifiers stored under other keys is
 * rebuilt. Group then cuts the order at `until`, keeps only the newest record of each such
 * identifier, and walks the remaining entries, making one group per distinct year and month or
 * week. A group whose text equals a listed record's identifier is withheld, and its records go to
 * `ungrouped`.
 */
#include "views/date_groups.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "views/reflect_support.h"
#include "views/sorting.h"

namespace tarnwick::views {

DateGroupOrder::DateGroupOrder(Fields fields, Unit unit, GroupOrder group_order)
    : fields_(fields), unit_(unit), group_order_(group_order), order_(Rules(fields, unit)) {}

DateGroupOrder::Order::Rules DateGroupOrder::Rules(Fields fields, Unit unit) {
  return {
      .keep = [fields, unit](const store::DecodedRecord& record) -> std::optional<DateKey> {
        const Time t = fields.time(record);
        // Returning nullopt keeps the record out of the order, so it is never listed.
        if (t.IsZero() || fields.id(record).empty()) return std::nullopt;
        DateKey k{.seconds = t.UnixSeconds(), .nanos = t.Nanosecond()};
        if (unit == Unit::kIsoWeek) {
          // The year comes from IsoWeek, not ToCivil, because the last days of December can fall
          // in week 1 of the next ISO year.
          std::tie(k.year, k.part) = t.IsoWeek();
        } else {
          const Time::Civil c = t.ToCivil();
          k.year = c.year;
          k.part = c.month;
        }
        return k;
      },
      // Newest first.
      .compare =
          [](const Entry& a, const Entry& b, const std::vector<store::SharedRecord>&) {
            // A newer `a` returns -1 so it comes first; equal times return 0, which leaves the tie
            // to key order.
            if (a.kept.seconds != b.kept.seconds) return a.kept.seconds > b.kept.seconds ? -1 : 1;
            if (a.kept.nanos != b.kept.nanos) return a.kept.nanos > b.kept.nanos ? -1 : 1;
            return 0;
          },
  };
}

std::string DateGroupOrder::GroupText(const DateKey& k) const {
  return unit_ == Unit::kIsoWeek ? IsoWeekText(k.year, k.part) : MonthText(k.year, k.part);
}

void DateGroupOrder::GroupRecords(const std::vector<store::SharedRecord>& records,
                                  std::optional<Time> until, std::vector<DateGroup>& groups,
                                  std::vector<std::size_t>& ungrouped, std::vector<bool>& listed) {
  order_.WithEntries(records, [&](const std::vector<Entry>& order, bool changed) {
    // Skipped when WithEntries reports no change, which keeps an unchanged read to one pass.
    if (changed) {
      contested_.clear();
      for (const store::SharedRecord& record : records) {
        const std::string_view id = fields_.id(*record);
        // A record whose identifier differs from its key may share that identifier with another
        // record.
        if (id != record->key()) contested_.emplace(id);
      }
    }
    Group(records, order, until, groups, ungrouped, listed);
  });
}

void DateGroupOrder::Group(const std::vector<store::SharedRecord>& records,
                           const std::vector<Entry>& order, std::optional<Time> until,
                           std::vector<DateGroup>& groups, std::vector<std::size_t>& ungrouped,
                           std::vector<bool>& listed) const {
  groups.clear();
  ungrouped.clear();
  listed.assign(records.size(), false);
  auto first = order.begin();
  // Entries newer than `until` form a prefix of the newest-first order, so partition_point finds
  // its end by binary search. An entry exactly at `until` is kept.
  if (until) {
    const int64_t seconds = until->UnixSeconds();
    const int32_t nanos = until->Nanosecond();
    first = std::partition_point(order.begin(), order.end(), [&](const Entry& e) {
      return e.kept.seconds > seconds || (e.kept.seconds == seconds && e.kept.nanos > nanos);
    });
  }
  // The listed records: of an identifier that several records hold, the
  // newest.
  std::vector<const Entry*> admitted;
  admitted.reserve(static_cast<std::size_t>(order.end() - first));
  std::unordered_set<std::string_view> taken;  // contested identifiers listed so far
  for (auto it = first; it != order.end(); ++it) {
    if (!contested_.empty()) {
      const std::string_view id = fields_.id(*records[it->at]);
      // insert fails for the second and later records of a contested identifier. The walk is
      // newest first, so those are older, and only the newest is listed.
      if (contested_.contains(id) && !taken.insert(id).second) continue;
    }
    listed[it->at] = true;
    admitted.push_back(&*it);
  }
  auto names_listed_record = [&](const std::string& text) {
    // A contested text names a listed record exactly when some record with that identifier was
    // admitted above.
    if (contested_.contains(text)) return taken.contains(text);
    // `records` is in key order, so a binary search finds a key equal to the text. That record
    // counts only if its identifier matches its key and it was listed.
    auto at =
        std::partition_point(records.begin(), records.end(),
                             [&text](const store::SharedRecord& r) { return r->key() < text; });
    return at != records.end() && (*at)->key() == text && fields_.id(**at) == text &&
           listed[static_cast<std::size_t>(at - records.begin())];
  };
  // Each month or week: its group, or -1 when its text may not name one.
  std::unordered_map<int64_t, std::ptrdiff_t> group_of;
  int64_t last_key = std::numeric_limits<int64_t>::min();
  std::ptrdiff_t last_group = -1;
  for (const Entry* e : admitted) {
    // Year sits in the high 32 bits and the part, as unsigned, in the low ones: year y and month 3
    // give (y << 32) | 3.
    const int64_t key =
        (static_cast<int64_t>(e->kept.year) << 32) | static_cast<uint32_t>(e->kept.part);
    // Neighbouring entries mostly share a month or week, so the map is consulted only when the key
    // differs from the previous entry's.
    if (key != last_key) {
      auto [it, made] = group_of.try_emplace(key, -1);
      // The first entry seen for a key is its newest, so it supplies the group's Newest time.
      // Later entries of a withheld key find the stored -1 and go to `ungrouped`.
      if (made) {
        std::string text = GroupText(e->kept);
        if (!text.empty() && !names_listed_record(text)) {
          it->second = static_cast<std::ptrdiff_t>(groups.size());
          groups.push_back({.Id = std::move(text), .Newest = fields_.time(*records[e->at])});
        }
      }
      last_key = key;
      last_group = it->second;
    }
    if (last_group < 0) {
      ungrouped.push_back(e->at);
    } else {
      groups[static_cast<std::size_t>(last_group)].Items.push_back(e->at);
    }
  }
  // Groups are created in walk order, so for kNewestFirst they already come by their newest
  // record; only text order needs a sort.
  if (group_order_ == GroupOrder::kTextDescending) {
    std::sort(groups.begin(), groups.end(),
              [](const DateGroup& a, const DateGroup& b) { return ByteLess(b.Id, a.Id); });
  }
}

}  // namespace tarnwick::views
