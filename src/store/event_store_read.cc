// KeelEventStore's reads: the aggregates, the log in number order (the
// replay), single events, and the newest records of every list, whole or in
// pieces in the order they lie in the file.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>

#include "base/log.h"
#include "crypto/key.h"
#include "domain/event_constructors.h"
#include "domain/ids.h"
#include "store/data_file.h"
#include "store/dropped_numbers.h"
#include "store/event_copies.h"
#include "store/event_record.h"
#include "store/event_store.h"
#include "store/event_store_internal.h"
#include "store/event_store_twins.h"

namespace tarnwick::store {
namespace {

// The budget of a walk that reads each page once (a count): what it let go
// is never read again, so a small one costs nothing.
constexpr uint64_t kCountResidentBudget = uint64_t{64} << 20;

// The numbers of the log entries of `tx` from `from` + 1 on, in order, read
// by its keys (never number by number: a counter spoiled high makes no walk
// longer): at most `most` entries, and the runs of numbers between them
// that have no entry and that the Dropped bucket does not account for. When
// the walk reaches the newest entry, `tail` is the run from there up to the
// highest number the log's counters name (none when they name nothing
// further).
struct LogWalk {
  std::vector<std::pair<uint64_t, std::string>> entries;
  std::vector<NumberRange> gaps;
  std::vector<NumberRange> tail;
  std::vector<NumberRange> dropped;
  bool end = false;
};

LogWalk WalkLogEntries(keeldb::Tx& tx, uint64_t from, uint64_t most) {
  LogWalk walk;
  walk.dropped = ReadDroppedNumbers(tx).dropped;
  keeldb::Bucket* log = tx.Bucket(kLogBucket);
  if (log == nullptr) {
    walk.end = true;
    return walk;
  }
  uint64_t expected = from + 1;
  keeldb::Cursor cursor = log->Cursor();
  for (keeldb::KeyValue kv = cursor.Seek(SerialText(expected)); kv; kv = cursor.Next()) {
    if (walk.entries.size() >= most) return walk;
    if (kv.bucket) continue;
    std::optional<uint64_t> n = LogKeyNumber(kv.key);
    if (!n || *n < expected) continue;
    // An entry that does not name its own key as its number is no entry of
    // that number (a key spoiled into another number's, or a spoiled
    // entry): its number counts as missing, and is read from its list.
    if (!EntryNamesItsKey(kv.key, kv.value)) continue;
    if (*n > expected) AppendUnaccounted(walk.dropped, expected, *n - 1, &walk.gaps);
    walk.entries.emplace_back(*n, std::string(kv.value));
    if (*n == UINT64_MAX) break;
    expected = *n + 1;
  }
  walk.end = true;
  const LogCounters counters = EventLogHead::Shown(log);
  if (counters.Highest() >= expected) {
    AppendUnaccounted(walk.dropped, expected, counters.Highest(), &walk.tail);
  }
  return walk;
}

}  // namespace

Result<std::vector<std::string>> KeelEventStore::GetAggregateIds(const CallContext&) {
  std::vector<std::string> ids;
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* b = tx.Bucket(kEventsBucket);
    if (b == nullptr) return Ok();
    return b->ForEach([&](std::string_view key, std::string_view) -> Status {
      ids.emplace_back(key);
      return Ok();
    });
  });
  if (!s) return Fail(ReadFailure(s.error()));
  return ids;
}

Result<size_t> KeelEventStore::CountAggregates() {
  size_t count = 0;
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* b = tx.Bucket(kEventsBucket);
    if (b == nullptr) return Ok();
    keeldb::ReleasePacer pacer(tx, kCountResidentBudget);
    return b->ForEach([&](std::string_view key, std::string_view value) -> Status {
      ++count;
      pacer.Read(key, value);
      return Ok();
    });
  });
  db_->ReleaseMappedPages();
  if (!s) return Fail(ReadFailure(s.error()));
  return count;
}

Result<std::string> KeelEventStore::GetLastSerial(const CallContext&) {
  auto newest = NewestEventNumber();
  if (!newest) return std::unexpected(newest.error());
  return *newest == 0 ? std::string() : SerialText(*newest);
}

Result<uint64_t> KeelEventStore::NewestEventNumber() {
  uint64_t newest = 0;
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    newest = EventLogHead::NewestEvent(tx.Bucket(kLogBucket));
    if (tx.Err()) return Fail(*tx.Err());
    return Ok();
  });
  if (!s) return Fail(ReadFailure(s.error()));
  return newest;
}

Result<std::vector<EventRecord>> KeelEventStore::GetEventsAfter(const CallContext&,
                                                                std::string_view serial) {
  auto from = Base64ToUint64(serial.empty() ? SerialText(0) : serial);
  if (!from) return std::unexpected(from.error());
  return EventsAfter(*from, UINT64_MAX);
}

Result<std::vector<EventRecord>> KeelEventStore::GetEvent(uint64_t number) {
  if (number == 0) return Fail("no event is numbered 0");
  return EventsAfter(number - 1, 1);
}

Result<std::optional<EventRecord>> KeelEventStore::GetLogHeader(uint64_t number) {
  if (number == 0) return std::optional<EventRecord>();
  std::string text;
  bool found = false;
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    text = CopyValue(tx, kLogBucket, SerialText(number), &found);
    if (tx.Err()) return Fail(*tx.Err());
    return Ok();
  });
  if (!s) return Fail(ReadFailure(s.error()));
  if (!found) return std::optional<EventRecord>();
  auto raw = RawJsonEventRecordFromJson(text);
  if (!raw) return std::optional<EventRecord>();
  return std::optional<EventRecord>(std::move(raw->Record));
}

Result<std::vector<KeelEventStore::LogItem>> KeelEventStore::ReadLog(uint64_t from, uint64_t most) {
  LogWalk walk;
  std::optional<Error> damage;
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    walk = WalkLogEntries(tx, from, most);
    // A page of the log that does not read is passed over: its entries
    // are read from their list twins below.
    if (tx.Err()) damage = *tx.Err();
    return Ok();
  });
  if (!s) return Fail(ReadFailure(s.error()));
  if (damage) (void)ReadFailure(*damage);

  std::vector<LogItem> items;
  items.reserve(walk.entries.size());
  for (auto& [number, text] : walk.entries) {
    // A heal that went on without an item left its numbers out.
    if (Covers(walk.dropped, number)) continue;
    items.push_back(LogItem{.number = number, .text = std::move(text), .list_aggregate = {}});
  }
  if (walk.gaps.empty() && walk.tail.empty()) return items;

  // Numbers the log has no entry for: the lists may hold their copies (one
  // walk over the lists for all of them).
  std::vector<NumberRange> wanted = walk.gaps;
  wanted.insert(wanted.end(), walk.tail.begin(), walk.tail.end());
  std::map<uint64_t, std::string> named;
  Status listed = db_->View([&](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* events = tx.Bucket(kEventsBucket);
    if (events == nullptr) return Ok();
    keeldb::ReleasePacer pacer(tx, keeldb::kResidentFileBudget);
    (void)events->ForEach([&](std::string_view key, std::string_view list) -> Status {
      pacer.Read(key, list);
      for (uint64_t n : SerialsNamedIn(list)) {
        if (Covers(walk.gaps, n) || Covers(walk.tail, n)) named.emplace(n, std::string(key));
      }
      return Ok();
    });
    if (tx.Err()) damage = *tx.Err();
    return Ok();
  });
  if (!listed) return Fail(ReadFailure(listed.error()));
  if (damage) (void)ReadFailure(*damage);
  for (const auto& [number, aggregate] : named) {
    items.push_back(LogItem{.number = number, .text = {}, .list_aggregate = aggregate});
  }
  // A run between two entries that no list holds either names no event
  // that the file's trees still know of: numbers a save passed over, or
  // events whose every copy is gone (a heal, reading the old pages too,
  // tells which).
  for (const NumberRange& gap : walk.gaps) {
    const auto held = static_cast<uint64_t>(
        std::distance(named.lower_bound(gap.first), named.upper_bound(gap.last)));
    if (held <= gap.last - gap.first) {
      Logf("{}: {} of the numbers {} to {} name an event in no list and not in the log", path_,
           gap.last - gap.first + 1 - held, gap.first, gap.last);
    }
  }
  // Past the newest entry, what only a counter names is not taken for
  // events gone missing: a save mends the counters.
  if (!walk.tail.empty()) {
    size_t in_lists = 0;
    for (const auto& [number, aggregate] : named) in_lists += Covers(walk.tail, number) ? 1 : 0;
    Logf(
        "{}: the log's counters name numbers up to {} beyond its newest entry; {} of them are "
        "held by lists",
        path_, walk.tail.back().last, in_lists);
  }
  std::sort(items.begin(), items.end(),
            [](const LogItem& a, const LogItem& b) { return a.number < b.number; });
  if (items.size() > most) items.resize(most);
  return items;
}

Result<std::vector<EventRecord>> KeelEventStore::EventsAfter(uint64_t from, uint64_t most) {
  const crypto::CipherPtr cipher = cipher_.Get();

  // Copy the log entries out, then open them outside the read transaction.
  auto items = ReadLog(from, most);
  if (!items) return std::unexpected(items.error());

  std::vector<EventRecord> out;
  out.reserve(items->size());
  for (LogItem& item : *items) {
    const uint64_t number = item.number;
    auto raw = RawJsonEventRecordFromJson(item.text);
    OpenedCopy copy;
    if (raw) {
      Logf("{} ({} -> {}) metadata: {}", SerialText(number), number, items->back().number,
           DescribeEventRecord(raw->Record, raw->Data.size()));
      // The record carries the event's header; the event itself has none.
      copy = OpenCopy(*cipher, *raw, /*set_header=*/false);
      if (copy.state == CopyState::kOtherVersion) {
        return Fail(OtherVersion(raw->Record.Type, raw->Record.AggregateId));
      }
    }
    // What the log copy says of its aggregate is not sealed: a peer must get
    // the aggregate whose list holds the event.
    if (copy.state == CopyState::kSound && !ListNames(raw->Record.AggregateId, number)) {
      copy.state = CopyState::kSpoiled;
    }
    EventRecord record;
    if (copy.state == CopyState::kSound) {
      record = std::move(raw->Record);
      record.Data = std::move(copy.event);
    } else {
      // The log copy is spoiled or gone: its list twin stands in and heals it.
      auto twin = ListTwin(*cipher, number, raw ? raw->Record.AggregateId : item.list_aggregate);
      if (!twin) return std::unexpected(twin.error());
      record = twin->raw.Record;
      record.AggregateId = twin->aggregate_id;
      record.AggregateType = std::string(twin->event->AggregateType());
      record.Data = std::move(twin->event);
    }
    Logf("sync event to return: {}", DescribeEventRecord(record, 0));
    out.push_back(std::move(record));
  }
  return out;
}

Status KeelEventStore::ForEachStoredEvent(const StoredEventFn& fn, size_t batch,
                                          const UnreadableEventFn& unreadable, uint64_t after) {
  const crypto::CipherPtr cipher = cipher_.Get();
  if (batch == 0) batch = 1;
  // How many there are, for the caller's progress: the log's entries,
  // counted by its keys (the values are not read). The leaf pages hold the
  // values all the same: those the count mapped are let go as it goes, and
  // when it ends, so that the walk below starts with none of them resident.
  uint64_t total = 0;
  Status counted = db_->View([&](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* log = tx.Bucket(kLogBucket);
    if (log == nullptr) return Ok();
    keeldb::Cursor c = log->Cursor();
    keeldb::ReleasePacer pacer(tx, kCountResidentBudget);
    for (keeldb::KeyValue kv = c.First(); kv; kv = c.Next()) {
      if (!kv.bucket && LogKeyNumber(kv.key)) ++total;
      pacer.Read(kv.key, kv.value);
    }
    return Ok();
  });
  db_->ReleaseMappedPages();
  if (!counted) return Fail(ReadFailure(counted.error()));
  uint64_t done = 0;
  for (uint64_t from = after;;) {
    auto items = ReadLog(from, batch);
    if (!items) return std::unexpected(items.error());
    if (items->empty()) break;
    from = items->back().number;
    for (LogItem& item : *items) {
      const uint64_t number = item.number;
      auto raw = RawJsonEventRecordFromJson(item.text);
      OpenedCopy copy;
      if (raw) copy = OpenCopy(*cipher, *raw);
      std::string aggregate_id = raw ? raw->Record.AggregateId : item.list_aggregate;
      EventPtr event = std::move(copy.event);
      Error failure("");
      bool failed = false;
      if (copy.state == CopyState::kOtherVersion) {
        failure = OtherVersion(copy.type, aggregate_id);
        failed = true;
      } else if (copy.state != CopyState::kSound) {
        auto twin = ListTwin(*cipher, number, aggregate_id);
        if (twin) {
          aggregate_id = twin->aggregate_id;
          event = std::move(twin->event);
        } else {
          failure = twin.error();
          failed = true;
        }
      }
      total = std::max(total, ++done);
      if (failed) {
        if (!unreadable) return Fail(failure);
        if (!IsDamage(failure) && !failure.Is(ErrEventStoreDamaged) &&
            !failure.Is(ErrOtherVersionEvents)) {
          return Fail(failure);  // the file cannot be read at all
        }
        unreadable(aggregate_id, number, failure);
        continue;
      }
      if (Status s = fn(aggregate_id, event, number, total); !s) return s;
    }
    if (from == UINT64_MAX) break;
  }
  return Ok();
}

Result<std::vector<EventPtr>> KeelEventStore::GetEventsForAggregate(const CallContext&,
                                                                    std::string_view aggregate_id) {
  const crypto::CipherPtr cipher = cipher_.Get();
  std::string text;
  bool found = false;
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    text = CopyValue(tx, kEventsBucket, aggregate_id, &found);
    return tx.Err() ? Fail(*tx.Err()) : Ok();
  });
  // The list's page does not read: a heal of the whole file brings it back
  // from the log (a walk over the log here would hold up the caller).
  if (!s) return Fail(ReadFailure(s.error()));
  if (text.empty()) return std::unexpected(AggregateNotFound(aggregate_id));

  // The usual case: every copy opens.
  if (auto records = RawJsonEventRecordsFromJson(text); records) {
    std::vector<EventPtr> events;
    events.reserve(records->size());
    bool sound = true;
    for (const RawJsonEventRecord& raw : *records) {
      OpenedCopy copy = OpenCopy(*cipher, raw);
      if (copy.state == CopyState::kOtherVersion) {
        return Fail(OtherVersion(raw.Record.Type, aggregate_id));
      }
      if (copy.state != CopyState::kSound) {
        EventRecord header = raw.Record;
        header.AggregateId = std::string(aggregate_id);
        Logf("failed to decrypt event data: {}: {}", *copy.error,
             DescribeEventRecord(header, raw.Data.size()));
        sound = false;
        break;
      }
      events.push_back(std::move(copy.event));
    }
    if (sound) return events;
  }
  // A spoiled copy: the log's copies stand in and heal the list.
  auto repaired = RepairList(*cipher, aggregate_id, text);
  if (!repaired) return std::unexpected(repaired.error());
  if (repaired->other_version_type) {
    return Fail(OtherVersion(*repaired->other_version_type, aggregate_id));
  }
  return std::move(repaired->events);
}

Result<uint64_t> KeelEventStore::ReadNewestRecords(
    const std::function<bool(std::string_view type)>& wanted,
    const std::function<bool(StoredAggregate)>& take) {
  uint64_t newest = 0;
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    newest = EventLogHead::NewestEvent(tx.Bucket(kLogBucket));
    keeldb::Bucket* b = tx.Bucket(kEventsBucket);
    if (b == nullptr) return Ok();
    bool go_on = true;
    keeldb::ReleasePacer pacer(tx, keeldb::kResidentFileBudget);
    Status walked = b->ForEach([&](std::string_view key, std::string_view value) -> Status {
      if (!go_on) return Ok();
      pacer.Read(key, value);
      go_on = TakeNewestRecord(key, value, wanted, take);
      return Ok();
    });
    return walked;
  });
  if (!s) return Fail(ReadFailure(s.error()));
  return newest;
}

bool KeelEventStore::TakeNewestRecord(std::string_view key, std::string_view value,
                                      const std::function<bool(std::string_view type)>& wanted,
                                      const std::function<bool(StoredAggregate)>& take) {
  auto records = ScanRecordTypes(value);
  if (!records) return take(StoredAggregate{std::string(key), std::string(value)});
  for (auto it = records->rbegin(); it != records->rend(); ++it) {
    if (!wanted(it->type)) continue;
    std::string list;
    list.reserve(it->text.size() + 2);
    list.push_back('[');
    list.append(it->text);
    list.push_back(']');
    return take(StoredAggregate{std::string(key), std::move(list)});
  }
  return true;
}

Result<uint64_t> KeelEventStore::ReadNewestRecordsInPieces(
    const std::function<bool(std::string_view type)>& wanted,
    const std::function<Status(const NewestRecordPieces& pieces)>& body) {
  // 128 KiB a read call: the room each thread reads into stays in its
  // processor's cache and takes few fresh pages, whose first touch costs
  // more than the copy into them (pieces of a MiB took 7 ms of faults per
  // thread and copied at half the speed); the calls still cost little beside
  // the copying.
  constexpr size_t kPieceBytes = size_t{128} << 10;
  uint64_t newest = 0;
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    newest = EventLogHead::NewestEvent(tx.Bucket(kLogBucket));
    NewestRecordPieces pieces;
    pieces.tx_ = &tx;
    pieces.wanted_ = &wanted;
    pieces.bucket_ = tx.Bucket(kEventsBucket);
    // Without the bucket (nothing stored yet) there is no piece.
    if (pieces.bucket_ != nullptr) {
      auto plan = pieces.bucket_->PlanLeafReads(kPieceBytes);
      if (!plan) return std::unexpected(plan.error());
      pieces.plan_ = std::move(*plan);
    }
    return body(pieces);
  });
  if (!s) return Fail(ReadFailure(s.error()));
  return newest;
}

Status KeelEventStore::NewestRecordPieces::ReadPiece(
    size_t i, std::string& buffer, const std::function<bool(StoredAggregate)>& take) const {
  bool go_on = true;
  auto each = [&](std::string_view key, std::string_view value) -> Status {
    if (!go_on) return Ok();
    // A nested bucket has no list (ReadNewestRecords's walk hands it over
    // empty, and so does this).
    go_on = KeelEventStore::TakeNewestRecord(key, value, *wanted_, take);
    return go_on ? Ok() : Status(Fail(Error("stopped")));
  };
  if (plan_.in_place) {
    if (i != 0) return Ok();
    Status walked = bucket_->ForEach(each);
    return go_on ? walked : Ok();
  }
  if (i >= plan_.pieces.size()) return Ok();
  Status read = tx_->ReadLeafPiece(plan_.pieces[i], buffer, each);
  return go_on ? read : Ok();
}

void KeelEventStore::ReleaseMappedPages() { db_->ReleaseMappedPages(); }

Result<std::optional<OpenedRecord>> OpenNewestStoredRecord(
    const crypto::Cipher& cipher, const StoredAggregate& aggregate,
    const std::function<bool(std::string_view type)>& wanted) {
  if (aggregate.list.empty()) return std::unexpected(AggregateNotFound(aggregate.id));
  auto records = RawJsonEventRecordsFromJson(aggregate.list);
  if (!records) return FailWrap("failed to decode json event record", records.error());
  for (auto it = records->rbegin(); it != records->rend(); ++it) {
    EventRecord& record = it->Record;
    if (!wanted(record.Type)) continue;
    if (!NewEventByName(record.Type)) return Failf("missing event constructor: {}", record.Type);
    auto opened = cipher.Decrypt(crypto::AsBytes(it->Data), EventRecordAssociatedData(record));
    if (!opened) {
      record.AggregateId = aggregate.id;
      Logf("failed to decrypt event data: {}: {}", opened.error(),
           DescribeEventRecord(record, it->Data.size()));
      return std::unexpected(opened.error());
    }
    OpenedRecord out{.header = std::move(record), .body = std::string(crypto::AsText(*opened))};
    crypto::Wipe(*opened);
    NameUnnamedRecord(out.header);
    return std::optional<OpenedRecord>(std::move(out));
  }
  return std::optional<OpenedRecord>();
}

Result<EventPtr> DecodeOpenedRecord(std::string_view aggregate_id, const OpenedRecord& record) {
  auto event = DecodeEventBody(record.header.Type, record.body);
  if (!event) {
    EventRecord header = record.header;
    header.AggregateId = std::string(aggregate_id);
    Logf("failed to decrypt event data: {}: {}", event.error(),
         DescribeEventRecord(header, record.body.size()));
    return std::unexpected(event.error());
  }
  SetEventHeader(**event, record.header);
  return std::move(*event);
}

Result<EventPtr> OpenNewestStoredEvent(const crypto::Cipher& cipher,
                                       const StoredAggregate& aggregate,
                                       const std::function<bool(std::string_view type)>& wanted) {
  auto opened = OpenNewestStoredRecord(cipher, aggregate, wanted);
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return EventPtr();
  auto event = DecodeOpenedRecord(aggregate.id, **opened);
  crypto::Wipe((*opened)->body);
  return event;
}

}  // namespace tarnwick::store
