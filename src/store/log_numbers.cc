/*
 * Reads a log bucket's three counters and finds the numbers it lacks. It also keeps, in atomics
 * any thread may raise, the numbers a run drew or must skip. LogKeyNumber parses keys for both
 * readers, and NewestTaken combines a log's counters with what was drawn and the floor, so what it
 * returns only ever grows.
 */
#include "store/log_numbers.h"

#include <algorithm>

#include "domain/ids.h"

namespace tarnwick::store {

std::optional<uint64_t> LogKeyNumber(std::string_view key) {
  // Keys of any other length, such as "LastSerial", are no serial, and a key decoding to 0 is
  // treated the same way.
  if (key.size() != 11) return std::nullopt;
  auto n = Base64ToUint64(key);
  if (!n || *n == 0) return std::nullopt;
  return *n;
}

uint64_t LogCounters::Highest() const { return std::max({sequence, last_serial, newest_entry}); }

LogCounters ReadLogCounters(keeldb::Bucket* log, const LogEntryCheck& check) {
  LogCounters c;
  if (log == nullptr) return c;
  c.sequence = log->Sequence();
  if (std::optional<std::string_view> text = log->Get(kLastSerialKey)) {
    if (auto n = LogKeyNumber(*text)) c.last_serial = *n;
  }
  keeldb::Cursor cursor = log->Cursor();
  int looked = 0;
  // Walks back from the last key, at most 64 steps, past nested buckets and entries that `check`
  // rejects; if none passes, newest_entry stays 0.
  for (keeldb::KeyValue kv = cursor.Last(); kv && looked < 64; kv = cursor.Prev(), ++looked) {
    if (kv.bucket) continue;
    std::optional<uint64_t> n = LogKeyNumber(kv.key);
    if (!n || !check(kv.key, kv.value)) continue;
    c.newest_entry = *n;
    break;
  }
  return c;
}

std::vector<uint64_t> NumbersWithoutEntry(keeldb::Bucket* log, uint64_t after, uint64_t through) {
  std::vector<uint64_t> without;
  if (through <= after) return without;
  uint64_t next = after + 1;
  if (log != nullptr) {
    keeldb::Cursor cursor = log->Cursor();
    // Log keys sort as their numbers do.
    for (keeldb::KeyValue kv = cursor.Seek(SerialText(after + 1)); kv; kv = cursor.Next()) {
      std::optional<uint64_t> n = LogKeyNumber(kv.key);
      if (kv.bucket || !n) continue;
      if (*n > through) break;
      // Each gap between the previous entry and this one is reported: after 3, entries at 4 and 7
      // give 5 and 6, and then next becomes 8.
      for (; next < *n; ++next) without.push_back(next);
      next = *n + 1;
    }
  }
  for (; next <= through; ++next) without.push_back(next);
  return without;
}

uint64_t LogNumbers::NewestTaken(const LogCounters& counters) const {
  return std::max({counters.Highest(), drawn_.load(), floor_.load()});
}

void LogNumbers::Drew(uint64_t newest) { RaiseTo(drawn_, newest); }

void LogNumbers::Raise(uint64_t number) { RaiseTo(floor_, number); }

void LogNumbers::RaiseTo(std::atomic<uint64_t>& slot, uint64_t value) {
  uint64_t now = slot.load();
  // On a failed exchange `now` is reloaded, so the loop ends once the slot holds `value` or more;
  // a smaller value never lowers it.
  while (value > now && !slot.compare_exchange_weak(now, value)) {
  }
}

}  // namespace tarnwick::store
