// What the event store's "Dropped" bucket (kDroppedBucket) says of the log's
// numbers, and runs of numbers to reason about them with.
#ifndef TARNWICK_STORE_DROPPED_NUMBERS_H_
#define TARNWICK_STORE_DROPPED_NUMBERS_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "keeldb/keeldb.h"

namespace tarnwick::store {

// A run of numbers, both ends included.
struct NumberRange {
  uint64_t first = 0;
  uint64_t last = 0;
};

// What kDroppedBucket says of the numbers that name no event on purpose:
// those a heal dropped, going on without their items ("dropped <aggregate
// id>"), and the runs a save passed over, drawing its number above a counter
// found higher than the log's newest entry ("skipped through <serial>"), each
// as ascending ranges. A dropped number's event is left out wherever the log
// is read; a skipped run only says that its numbers may name nothing (a list
// may still hold an event there, which is read).
struct DroppedNumbers {
  std::vector<NumberRange> dropped;
  std::vector<NumberRange> skipped;
};

// kDroppedBucket of `tx` (nothing when it is missing).
DroppedNumbers ReadDroppedNumbers(keeldb::Tx& tx);

// The first number of [first, last] that `accounted` does not cover, or
// none; `accounted` ascending.
std::optional<uint64_t> FirstUnaccounted(const std::vector<NumberRange>& accounted, uint64_t first,
                                         uint64_t last);

// [first, last] without what `accounted` covers, appended to `out`.
void AppendUnaccounted(const std::vector<NumberRange>& accounted, uint64_t first, uint64_t last,
                       std::vector<NumberRange>* out);

// Whether `ranges` (ascending, apart) cover `n`.
bool Covers(const std::vector<NumberRange>& ranges, uint64_t n);

}  // namespace tarnwick::store

#endif  // TARNWICK_STORE_DROPPED_NUMBERS_H_
