#include "views/record_order.h"

#include <string_view>

namespace tarnwick::views::record_order_internal {
namespace {

// Whether `seen` refers to the very record object `record` holds. A weak
// reference keeps its record's control block, so no other record can take
// its place while it exists.
bool SameRecordObject(const std::weak_ptr<const store::DecodedRecord>& seen,
                      const store::SharedRecord& record) {
  return !seen.owner_before(record) && !record.owner_before(seen);
}

}  // namespace

bool SameRecords(const Seen& seen, const std::vector<store::SharedRecord>& records) {
  if (seen.size() != records.size()) return false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!SameRecordObject(seen[i], records[i])) return false;
  }
  return true;
}

Changes Compare(const Seen& seen, const std::vector<store::SharedRecord>& records) {
  // Walks the records seen last and the new ones side by side, both in key
  // order: a record object seen before keeps its place (at its new
  // position); the others are gone, or new, or written anew under a key
  // seen before.
  Changes changes{.moved = std::vector<int64_t>(seen.size(), -1), .fresh = {}};
  std::size_t i = 0;
  for (std::size_t j = 0; j < records.size();) {
    if (i < seen.size() && SameRecordObject(seen[i], records[j])) {
      changes.moved[i++] = static_cast<int64_t>(j++);
      continue;
    }
    if (i < seen.size()) {
      const store::SharedRecord old = seen[i].lock();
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
    changes.fresh.push_back(j++);
  }
  return changes;
}

}  // namespace tarnwick::views::record_order_internal
