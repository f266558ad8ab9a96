// Counting stored records the way the tree queries place them, without
// building the trees: the status counts of the organize and reflect tabs
// read whole buckets in place (store::SharedRecords) and count what the
// matching tree query would list.
#ifndef TARNWICK_VIEWS_RECORD_COUNTS_H_
#define TARNWICK_VIEWS_RECORD_COUNTS_H_

#include <cstdint>
#include <string_view>
#include <unordered_set>

#include "store/decoded_record.h"

namespace tarnwick::views {

// The number of records that `keep` accepts, counted once per identifier
// (`Id`) and never for the empty one: the leaves a tree map holds after
// keeping the first record of each identifier. The identifiers are usually
// the records' keys, which are distinct already; only when one is not are
// they collected.
template <typename R, typename Keep>
int64_t CountDistinctIds(const store::SharedRecords<R>& records, const Keep& keep) {
  int64_t n = 0;
  bool by_key = true;
  for (const auto& [key, record] : records) {
    if (record.Id.empty() || !keep(record)) continue;
    if (record.Id != key) {
      by_key = false;
      break;
    }
    ++n;
  }
  if (by_key) return n;
  std::unordered_set<std::string_view> ids;
  for (const auto& [key, record] : records) {
    if (!record.Id.empty() && keep(record)) ids.insert(record.Id);
  }
  return static_cast<int64_t>(ids.size());
}

// The number of records that `keep` accepts.
template <typename R, typename Keep>
int64_t CountIf(const store::SharedRecords<R>& records, const Keep& keep) {
  int64_t n = 0;
  for (const auto& [key, record] : records) n += keep(record) ? 1 : 0;
  return n;
}

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_RECORD_COUNTS_H_
