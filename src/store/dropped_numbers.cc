/*
 * Reads the dropped-numbers bucket into two lists of ranges sorted by first number, and works out
 * coverage over such ascending lists. FirstUnaccounted, AppendUnaccounted and Covers all assume
 * that order.
 */
#include "store/dropped_numbers.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "base/error.h"
#include "domain/ids.h"
#include "store/event_store.h"

namespace tarnwick::store {

DroppedNumbers ReadDroppedNumbers(keeldb::Tx& tx) {
  DroppedNumbers out;
  keeldb::Bucket* bucket = tx.Bucket(kDroppedBucket);
  if (bucket == nullptr) return out;
  (void)bucket->ForEach([&](std::string_view key, std::string_view value) -> Status {
    // Keys are 11-character base64 serials. Any other length, a failed decode or a zero number is
    // passed over instead of failing the read.
    auto n = key.size() == 11 ? Base64ToUint64(key) : Result<uint64_t>(Fail(""));
    if (!n || *n == 0) return Ok();
    if (value.starts_with(kSkippedPrefix)) {
      std::string_view through = value.substr(std::string_view(kSkippedPrefix).size());
      auto last = through.size() == 11 ? Base64ToUint64(through) : Result<uint64_t>(Fail(""));
      // A skipped run ending below its start is left out, so every kept range has first <= last.
      if (last && *last >= *n) out.skipped.push_back(NumberRange{*n, *last});
      return Ok();
    }
    out.dropped.push_back(NumberRange{*n, *n});
    return Ok();
  });
  auto by_first = [](const NumberRange& a, const NumberRange& b) { return a.first < b.first; };
  std::sort(out.dropped.begin(), out.dropped.end(), by_first);
  std::sort(out.skipped.begin(), out.skipped.end(), by_first);
  return out;
}

// The first number of [first, last] that `accounted` does not cover, or
// none; `accounted` ascending.
std::optional<uint64_t> FirstUnaccounted(const std::vector<NumberRange>& accounted, uint64_t first,
                                         uint64_t last) {
  for (const NumberRange& r : accounted) {
    if (first > last) return std::nullopt;
    if (r.last < first) continue;
    if (r.first > first) return first;
    // Stops here because r.last + 1 would wrap to zero.
    if (r.last == UINT64_MAX) return std::nullopt;
    // With accounted {[3,5],[6,9]} and [3,10], first moves to 6, then to 10, and 10 is returned.
    first = r.last + 1;
  }
  if (first > last) return std::nullopt;
  return first;
}

// [first, last] without what `accounted` covers, appended to `out`.
void AppendUnaccounted(const std::vector<NumberRange>& accounted, uint64_t first, uint64_t last,
                       std::vector<NumberRange>* out) {
  while (first <= last) {
    std::optional<uint64_t> start = FirstUnaccounted(accounted, first, last);
    if (!start) return;
    uint64_t end = last;
    for (const NumberRange& r : accounted) {
      if (r.first > *start) {
        // The gap ends just below the next range starting after it. With accounted {[3,5]} and
        // [1,8], this appends [1,2], then [6,8].
        end = std::min(end, r.first - 1);
        break;
      }
    }
    out->push_back(NumberRange{*start, end});
    if (end == UINT64_MAX) return;
    first = end + 1;
  }
}

bool Covers(const std::vector<NumberRange>& ranges, uint64_t n) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), n,
                             [](uint64_t v, const NumberRange& r) { return v < r.first; });
  // Only the last range starting at or below n can hold it, which needs the ranges ascending and
  // apart.
  return it != ranges.begin() && std::prev(it)->last >= n;
}

}  // namespace tarnwick::store
