#include "views/date_groups.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "views/reflect_support.h"
#include "views/sorting.h"

namespace tarnwick::views {
namespace {

// Whether `seen` refers to the very record object `record` holds. A weak
// reference keeps its record's control block, so no other record can take
// its place while it exists.
bool SameRecordObject(const std::weak_ptr<const store::DecodedRecord>& seen,
                      const store::SharedRecord& record) {
  return !seen.owner_before(record) && !record.owner_before(seen);
}

}  // namespace

DateGroupOrder::DateGroupOrder(Fields fields, Unit unit, GroupOrder group_order)
    : fields_(fields), unit_(unit), group_order_(group_order) {}

bool DateGroupOrder::Before(const Entry& a, const Entry& b) {
  if (a.seconds != b.seconds) return a.seconds > b.seconds;
  if (a.nanos != b.nanos) return a.nanos > b.nanos;
  return a.at < b.at;
}

bool DateGroupOrder::Unchanged(const std::vector<store::SharedRecord>& records) const {
  if (seen_.size() != records.size()) return false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!SameRecordObject(seen_[i], records[i])) return false;
  }
  return true;
}

void DateGroupOrder::AddEntry(const std::vector<store::SharedRecord>& records, std::size_t at,
                              std::vector<Entry>& entries) const {
  const store::DecodedRecord& record = *records[at];
  const Time t = fields_.time(record);
  if (t.IsZero() || fields_.id(record).empty()) return;
  Entry e{.seconds = t.UnixSeconds(), .nanos = t.Nanosecond(), .at = static_cast<uint32_t>(at)};
  if (unit_ == Unit::kIsoWeek) {
    std::tie(e.year, e.part) = t.IsoWeek();
  } else {
    const Time::Civil c = t.ToCivil();
    e.year = c.year;
    e.part = c.month;
  }
  entries.push_back(e);
}

std::string DateGroupOrder::GroupText(const Entry& e) const {
  return unit_ == Unit::kIsoWeek ? IsoWeekText(e.year, e.part) : MonthText(e.year, e.part);
}

void DateGroupOrder::Refresh(const std::vector<store::SharedRecord>& records) {
  if (Unchanged(records)) return;
  // Walks the records seen last and the new ones side by side, both in key
  // order: a record object seen before keeps its entry (at its new
  // position); the others are gone, or new, or written anew under a key
  // seen before.
  std::vector<int64_t> moved(seen_.size(), -1);
  std::vector<Entry> fresh;
  std::size_t i = 0;
  for (std::size_t j = 0; j < records.size();) {
    if (i < seen_.size() && SameRecordObject(seen_[i], records[j])) {
      moved[i++] = static_cast<int64_t>(j++);
      continue;
    }
    if (i < seen_.size()) {
      const store::SharedRecord old = seen_[i].lock();
      if (old == nullptr) {  // no list holds it any more
        ++i;
        continue;
      }
      const std::string_view old_key = old->key(), new_key = records[j]->key();
      if (old_key < new_key) {  // gone
        ++i;
        continue;
      }
      if (old_key == new_key) ++i;  // written anew
    }
    AddEntry(records, j++, fresh);
  }
  std::erase_if(order_, [&moved](const Entry& e) { return moved[e.at] < 0; });
  for (Entry& e : order_) e.at = static_cast<uint32_t>(moved[e.at]);
  std::sort(fresh.begin(), fresh.end(), Before);
  std::vector<Entry> merged;
  merged.reserve(order_.size() + fresh.size());
  std::merge(order_.begin(), order_.end(), fresh.begin(), fresh.end(), std::back_inserter(merged),
             Before);
  order_ = std::move(merged);

  contested_.clear();
  for (const store::SharedRecord& record : records) {
    const std::string_view id = fields_.id(*record);
    if (id != record->key()) contested_.emplace(id);
  }
  seen_.assign(records.begin(), records.end());
}

void DateGroupOrder::GroupRecords(const std::vector<store::SharedRecord>& records,
                                  std::optional<Time> until, std::vector<DateGroup>& groups,
                                  std::vector<std::size_t>& ungrouped, std::vector<bool>& listed) {
  std::lock_guard lock(mu_);
  Refresh(records);
  groups.clear();
  ungrouped.clear();
  listed.assign(records.size(), false);
  auto first = order_.begin();
  if (until) {
    const int64_t seconds = until->UnixSeconds();
    const int32_t nanos = until->Nanosecond();
    first = std::partition_point(order_.begin(), order_.end(), [&](const Entry& e) {
      return e.seconds > seconds || (e.seconds == seconds && e.nanos > nanos);
    });
  }
  // The listed records: of an identifier that several records hold, the
  // newest.
  std::vector<const Entry*> admitted;
  admitted.reserve(static_cast<std::size_t>(order_.end() - first));
  std::unordered_set<std::string_view> taken;  // contested identifiers listed so far
  for (auto it = first; it != order_.end(); ++it) {
    if (!contested_.empty()) {
      const std::string_view id = fields_.id(*records[it->at]);
      if (contested_.contains(id) && !taken.insert(id).second) continue;
    }
    listed[it->at] = true;
    admitted.push_back(&*it);
  }
  auto names_listed_record = [&](const std::string& text) {
    if (contested_.contains(text)) return taken.contains(text);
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
    const int64_t key = (static_cast<int64_t>(e->year) << 32) | static_cast<uint32_t>(e->part);
    if (key != last_key) {
      auto [it, made] = group_of.try_emplace(key, -1);
      if (made) {
        std::string text = GroupText(*e);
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
  if (group_order_ == GroupOrder::kTextDescending) {
    std::sort(groups.begin(), groups.end(),
              [](const DateGroup& a, const DateGroup& b) { return ByteLess(b.Id, a.Id); });
  }
}

}  // namespace tarnwick::views
