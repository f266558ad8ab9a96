// What the event store tells of how far events.db goes and what it holds,
// for the core's count of changes a file put back or replaced lacks, and the
// way out when the user goes on without them.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/log.h"
#include "domain/ids.h"
#include "store/event_copies.h"
#include "store/event_record.h"
#include "store/event_store.h"

namespace tarnwick::store {

inline constexpr char kGonePrefix[] = "gone ";

Result<LogCounters> KeelEventStore::LogShown() {
  LogCounters counters;
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    counters = EventLogHead::Shown(tx.Bucket(kLogBucket));
    if (tx.Err()) return Fail(*tx.Err());
    return Ok();
  });
  if (!s) return Fail(ReadFailure(s.error()));
  return counters;
}

Result<std::vector<uint64_t>> KeelEventStore::NumbersWithoutEntry(uint64_t after,
                                                                   uint64_t through) {
  std::vector<uint64_t> without;
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    without = store::NumbersWithoutEntry(tx.Bucket(kLogBucket), after, through);
    if (tx.Err()) return Fail(*tx.Err());
    return Ok();
  });
  if (!s) return Fail(ReadFailure(s.error()));
  return without;
}

Result<std::vector<std::string>> KeelEventStore::AggregatesLacking(
    const std::vector<std::string>& aggregate_ids) {
  std::vector<std::string> lacking;
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    lacking.clear();
    keeldb::Bucket* lists = tx.Bucket(kEventsBucket);
    for (const std::string& id : aggregate_ids) {
      if (lists == nullptr || !lists->Get(id)) lacking.push_back(id);
    }
    if (tx.Err()) return Fail(*tx.Err());
    return Ok();
  });
  if (!s) return Fail(ReadFailure(s.error()));
  // The pages read are not needed again.
  db_->ReleaseMappedPages();
  return lacking;
}

Result<bool> KeelEventStore::ListNamesEvent(std::string_view aggregate_id,
                                            std::string_view event_id) {
  if (aggregate_id.empty() || event_id.empty()) return false;
  return ListNames(aggregate_id, fmt::format("\"Id\":\"{}\"", event_id));
}

Result<bool> KeelEventStore::ListNamesCausation(std::string_view aggregate_id,
                                                std::string_view causation_id) {
  if (aggregate_id.empty() || causation_id.empty()) return false;
  // The list's headers are in clear: the causation is found without
  // opening a body.
  return ListNames(aggregate_id, fmt::format("\"CausationId\":\"{}\"", causation_id));
}

Result<bool> KeelEventStore::ListNames(std::string_view aggregate_id, const std::string& wanted) {
  bool names = false;
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* lists = tx.Bucket(kEventsBucket);
    if (lists == nullptr) return Ok();
    if (std::optional<std::string_view> list = lists->Get(aggregate_id)) {
      names = list->find(wanted) != std::string_view::npos;
    }
    if (tx.Err()) return Fail(*tx.Err());
    return Ok();
  });
  if (!s) return Fail(ReadFailure(s.error()));
  return names;
}

Status KeelEventStore::GoOnWithoutGone(const std::vector<uint64_t>& numbers) {
  if (numbers.empty()) return Ok();
  SwapHold swap(swap_mu_);
  uint64_t newest = 0;
  Status s = db_->Update([&](keeldb::Tx& tx) -> Status {
    auto log = tx.CreateBucketIfNotExists(kLogBucket);
    if (!log) return std::unexpected(log.error());
    const LogCounters counters = EventLogHead::Shown(*log);
    auto dropped = tx.CreateBucketIfNotExists(kDroppedBucket);
    if (!dropped) return std::unexpected(dropped.error());
    for (uint64_t n : numbers) {
      // A number the file holds an event under again is no gap.
      if ((*log)->Get(SerialText(n))) continue;
      if (Status put = (*dropped)->Put(SerialText(n), kGonePrefix); !put) return put;
      newest = std::max(newest, n);
    }
    // The numbers stay taken: the next save draws above them.
    if (newest > counters.last_serial || newest > counters.sequence) {
      const uint64_t last = std::max(newest, counters.Highest());
      if (Status put = (*log)->Put(kLastSerialKey, SerialText(last)); !put) return put;
      if (Status put = (*log)->SetSequence(last); !put) return put;
    }
    if (tx.Err()) return Fail(ReadFailure(*tx.Err()));
    return Ok();
  });
  if (!s) {
    Logf("failed to note the changes gone from {}: {}", path_, s.error().Message());
    return s;
  }
  head_.Raise(newest);
  Logf("{}: the numbers of {} changes gone with a copy put back are kept as dropped", path_,
       numbers.size());
  return Ok();
}

Result<bool> KeelEventStore::ReadsUnderItsKey() {
  const crypto::CipherPtr cipher = cipher_.Get();
  // Without the folder's key (locked, or no encryption) nothing tells.
  if (cipher == nullptr || dynamic_cast<const crypto::NullCipher*>(cipher.get()) != nullptr) {
    return true;
  }
  // The newest entries, and the oldest: one that opens tells the file is
  // this folder's (damage spoils a copy here and there, never all).
  std::vector<std::string> copies;
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* log = tx.Bucket(kLogBucket);
    if (log == nullptr) return Ok();
    keeldb::Cursor cursor = log->Cursor();
    for (keeldb::KeyValue kv = cursor.Last(); kv && copies.size() < 4; kv = cursor.Prev()) {
      if (!kv.bucket && LogKeyNumber(kv.key)) copies.emplace_back(kv.value);
    }
    keeldb::Cursor first = log->Cursor();
    size_t looked = 0;
    for (keeldb::KeyValue kv = first.First(); kv && looked < 4; kv = first.Next(), ++looked) {
      if (!kv.bucket && LogKeyNumber(kv.key)) copies.emplace_back(kv.value);
    }
    if (tx.Err()) return Fail(*tx.Err());
    return Ok();
  });
  if (!s) return Fail(ReadFailure(s.error()));
  if (copies.empty()) return true;
  for (const std::string& copy : copies) {
    auto raw = RawJsonEventRecordFromJson(copy);
    if (!raw) continue;
    if (copies::OpenCopy(*cipher, *raw).state != copies::CopyState::kSpoiled) return true;
  }
  return false;
}

}  // namespace tarnwick::store
