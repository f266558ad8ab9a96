#include "store/event_store.h"

#include <fmt/format.h>

#include <optional>
#include <unordered_set>

#include "base/log.h"
#include "crypto/key.h"
#include "domain/event_constructors.h"
#include "domain/ids.h"
#include "store/data_file.h"
#include "store/event_copies.h"
#include "store/event_record.h"

namespace tarnwick::store {
namespace {

using copies::AggregateTypeOf;
using copies::CopyDigest;
using copies::CopyState;
using copies::CopyValue;
using copies::EntryNamesItsKey;
using copies::ListCopy;
using copies::ListElement;
using copies::ListElements;
using copies::LogCopy;
using copies::NameUnnamedRecord;
using copies::OpenCopy;
using copies::OpenedCopy;
using copies::ReadEventLogCounters;
using copies::SerialsNamedIn;

// The budget of a walk that reads each page once (a count): what it let go
// is never read again, so a small one costs nothing.
constexpr uint64_t kCountResidentBudget = uint64_t{64} << 20;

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

DroppedNumbers ReadDroppedNumbers(keeldb::Tx& tx) {
  DroppedNumbers out;
  keeldb::Bucket* bucket = tx.Bucket(kDroppedBucket);
  if (bucket == nullptr) return out;
  (void)bucket->ForEach([&](std::string_view key, std::string_view value) -> Status {
    auto n = key.size() == 11 ? Base64ToUint64(key) : Result<uint64_t>(Fail(""));
    if (!n || *n == 0) return Ok();
    if (value.starts_with(kSkippedPrefix)) {
      std::string_view through = value.substr(std::string_view(kSkippedPrefix).size());
      auto last = through.size() == 11 ? Base64ToUint64(through) : Result<uint64_t>(Fail(""));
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
    if (r.last == UINT64_MAX) return std::nullopt;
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
  return it != ranges.begin() && std::prev(it)->last >= n;
}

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
  const LogCounters counters = ReadEventLogCounters(log);
  if (counters.Highest() >= expected) {
    AppendUnaccounted(walk.dropped, expected, counters.Highest(), &walk.tail);
  }
  return walk;
}

// After a save that drew `first_new` and on, whose log counters (as read
// before) disagreed or named less than it drew from: the counters were
// mended by the save itself (each names its newest number now); what it
// passed over between the log's newest entry and its first number (a
// counter spoiled high, numbers this run drew that the file no longer
// holds, numbers the views hold), beyond the numbers a heal dropped, is
// kept as skipped, so that a heal does not count those numbers as events
// gone.
Status MendLogCounters(keeldb::Tx& tx, const LogCounters& counters, uint64_t first_new) {
  std::vector<NumberRange> passed;
  if (first_new > counters.newest_entry + 1) {
    AppendUnaccounted(ReadDroppedNumbers(tx).dropped, counters.newest_entry + 1, first_new - 1,
                      &passed);
  }
  // Numbers a heal dropped at the end are what the counters name beyond
  // the newest entry then: nothing to tell.
  if (passed.empty() && counters.sequence == counters.last_serial &&
      counters.newest_entry <= counters.sequence) {
    return Ok();
  }
  Logf(
      "events.db: the log's counters {} (sequence {}, \"LastSerial\" {}, newest entry {}); "
      "numbers are drawn from {} on{}",
      counters.Agree() ? "name less than was drawn" : "disagreed", counters.sequence,
      counters.last_serial, counters.newest_entry, first_new,
      passed.empty() ? std::string()
                     : fmt::format(", and {} to {} are kept as skipped", passed.front().first,
                                   passed.back().last));
  if (passed.empty()) return Ok();
  auto bucket = tx.CreateBucketIfNotExists(kDroppedBucket);
  if (!bucket) return std::unexpected(bucket.error());
  for (const NumberRange& r : passed) {
    if (Status s = (*bucket)->Put(SerialText(r.first), kSkippedPrefix + SerialText(r.last)); !s) {
      return s;
    }
  }
  return Ok();
}

}  // namespace

const Error ErrEventStoreDamaged = Error::Sentinel("event store damaged");
const Error ErrOtherVersionEvents = Error::Sentinel("events of another version");

// The events of one list as read, the spoiled copies replaced by their twins.
struct KeelEventStore::ListRead {
  std::vector<EventPtr> events;
  // The list's text with the spoiled copies replaced; empty when none was.
  std::string healed;
  // The first event of another version, when one was met.
  std::optional<std::string> other_version_type;
};

// The list copy of a log entry.
struct KeelEventStore::Twin {
  std::string aggregate_id;
  RawJsonEventRecord raw;
  EventPtr event;
};

KeelEventStore::KeelEventStore(std::string path, std::unique_ptr<DataFile> db, Publisher* publisher)
    : path_(std::move(path)), db_(std::move(db)), publisher_(publisher) {
  // A file put back or replaced under the store gets this run's saves back
  // as soon as it is found, on the thread that found it.
  db_->OnReplaced([this](const FileReplaced& what) { (void)WriteBackRunSaves(what); });
}

bool& KeelEventStore::SwapLockHeld() {
  thread_local bool held = false;
  return held;
}

KeelEventStore::~KeelEventStore() { (void)db_->Close(); }

std::unique_ptr<KeelEventStore> NewDamagedEventStore(std::string_view directory,
                                                     Publisher* publisher, const Error& cause,
                                                     const DataFileOptions& options) {
  std::string path = JoinPath(directory, kEventStoreFileName);
  auto file = DataFile::Unopened(path, options, {kEventsBucket, kLogBucket}, cause);
  return std::unique_ptr<KeelEventStore>(
      new KeelEventStore(std::move(path), std::move(file), publisher));
}

Error KeelEventStore::DamageError(const Error& cause) const {
  if (cause.Is(ErrEventStoreDamaged)) return cause;
  return Error::Joined(fmt::format("the event store {} is damaged: {}", path_, cause.Message()),
                       {ErrEventStoreDamaged, cause});
}

Error KeelEventStore::OtherVersionError(std::string_view type) const {
  return Error::Joined(fmt::format("the event store {} holds events of type {} written by another "
                                   "version of Tarnwick",
                                   path_, type),
                       {ErrOtherVersionEvents});
}

Error KeelEventStore::ReadFailure(const Error& cause) {
  // Writes held for a look at the pages a lost commit may have used are no
  // damage of their own (RecoverLostCommit).
  if (!IsDamage(cause) || cause.Is(ErrEventStoreDamaged) || cause.Is(keeldb::ErrMetaFault)) {
    return cause;
  }
  if (EventStoreObserver* o = Observer()) o->PageDamage(cause);
  return DamageError(cause);
}

Error KeelEventStore::Unreadable(std::string_view aggregate_id, uint64_t serial,
                                 const Error& cause) {
  Logf("an event of aggregate {} (number {}) in {} cannot be read: no copy of it opens: {}",
       aggregate_id.empty() ? std::string_view("(not known)") : aggregate_id, serial, path_,
       cause.Message());
  if (EventStoreObserver* o = Observer()) o->Unreadable(aggregate_id, serial, cause);
  return DamageError(
      aggregate_id.empty()
          ? cause
          : Error::Wrap(fmt::format("failed to get events for aggregate: {}", aggregate_id),
                        cause));
}

Error KeelEventStore::OtherVersion(std::string_view type, std::string_view aggregate_id) {
  if (EventStoreObserver* o = Observer()) o->OtherVersion(type, aggregate_id);
  return OtherVersionError(type);
}

Result<keeldb::PageWalkSlice> KeelEventStore::CheckPages(const keeldb::PageWalkPosition& from,
                                                         const std::function<bool()>& more) {
  auto slice = db_->CheckPages(from, more);
  if (!slice) return Fail(ReadFailure(slice.error()));
  for (const Error& fault : slice->faults) {
    if (EventStoreObserver* o = Observer()) o->PageDamage(fault);
  }
  if (slice->freelist_rebuilt) {
    Logf("{}: a page in use was listed as free; the free list is rebuilt before the next write",
         path_);
  }
  return slice;
}

Status KeelEventStore::CheckInPlace() const { return db_->CheckInPlace(); }

Result<std::unique_ptr<KeelEventStore>> NewKeelEventStore(std::string_view directory,
                                                          Publisher* publisher,
                                                          const DataFileOptions& options) {
  std::string path = JoinPath(directory, kEventStoreFileName);
  // Every event is kept in this file alone: a meta page that does not read
  // holds writes until RecoverLostCommit looked for what its commit wrote.
  DataFileOptions own = options;
  own.keep_meta_fault = true;
  auto db = DataFile::Open(path, own, {kEventsBucket, kLogBucket});
  if (!db) return std::unexpected(db.error());
  return std::unique_ptr<KeelEventStore>(
      new KeelEventStore(std::move(path), std::move(*db), publisher));
}

Status KeelEventStore::Close() {
  // A file put back or replaced since the last transaction gets this run's
  // saves before the store lets go of it.
  (void)db_->LookForReplacedFile();
  return db_->Close();
}

Status KeelEventStore::SetNoSync(bool no_sync) {
  if (!db_->IsOpen()) return Ok();
  if (db_->NoSync() == no_sync) return Ok();
  if (Status s = db_->Sync(); !s) return s;
  db_->SetNoSync(no_sync);
  return Ok();
}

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
  std::string last;
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    bool found = false;
    last = CopyValue(tx, kLogBucket, kLastSerialKey, &found);
    return Ok();
  });
  if (!s) return Fail(ReadFailure(s.error()));
  return last;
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

bool KeelEventStore::ListNames(std::string_view aggregate_id, uint64_t number) {
  if (aggregate_id.empty()) return false;
  std::string list;
  bool found = false;
  if (!db_->View([&](keeldb::Tx& tx) -> Status {
        list = CopyValue(tx, kEventsBucket, aggregate_id, &found);
        return Ok();
      })) {
    return false;
  }
  const std::vector<uint64_t> named = SerialsNamedIn(list);
  return std::find(named.begin(), named.end(), number) != named.end();
}

Result<KeelEventStore::Twin> KeelEventStore::ListTwin(const crypto::Cipher& cipher, uint64_t number,
                                                      std::string_view aggregate_id) {
  const std::string serial = SerialText(number);
  std::string log_text;
  bool log_present = false;
  Twin twin;
  std::string list;
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    log_text = CopyValue(tx, kLogBucket, serial, &log_present);
    keeldb::Bucket* events = tx.Bucket(kEventsBucket);
    if (events == nullptr) return Ok();
    bool found = false;
    if (!aggregate_id.empty()) {
      list = CopyValue(tx, kEventsBucket, aggregate_id, &found);
      // A log copy's aggregate may be what was spoiled.
      if (found) {
        const std::vector<uint64_t> named = SerialsNamedIn(list);
        found = std::find(named.begin(), named.end(), number) != named.end();
      }
      if (found) twin.aggregate_id = std::string(aggregate_id);
    }
    if (found) return Ok();
    // Which list names the serial: only a walk over them tells.
    keeldb::ReleasePacer pacer(tx, keeldb::kResidentFileBudget);
    return events->ForEach([&](std::string_view key, std::string_view value) -> Status {
      if (found) return Ok();
      pacer.Read(key, value);
      if (value.find(serial) == std::string_view::npos) return Ok();
      const std::vector<uint64_t> named = SerialsNamedIn(value);
      if (std::find(named.begin(), named.end(), number) == named.end()) return Ok();
      found = true;
      twin.aggregate_id = std::string(key);
      list = std::string(value);
      return Ok();
    });
  });
  if (!s) return Fail(ReadFailure(s.error()));
  const Error spoiled(fmt::format("failed to read event log: {}: the log copy is spoiled", serial));
  if (twin.aggregate_id.empty()) return Fail(Unreadable(aggregate_id, number, spoiled));
  std::optional<Error> why;
  for (ListElement& element : ListElements(list).value_or(std::vector<ListElement>{})) {
    if (!element.raw || element.raw->Record.Serial != serial) continue;
    RawJsonEventRecord& raw = *element.raw;
    OpenedCopy copy = OpenCopy(cipher, raw);
    if (copy.state == CopyState::kOtherVersion) {
      return Fail(OtherVersion(copy.type, twin.aggregate_id));
    }
    if (copy.state != CopyState::kSound) {
      why = copy.error;
      break;
    }
    twin.raw = std::move(raw);
    twin.event = std::move(copy.event);
    ApplyHeal(CopyHeal{.bucket = kLogBucket,
                       .key = serial,
                       .spoiled = std::move(log_text),
                       .sound = LogCopy(twin.raw, twin.aggregate_id, twin.event->AggregateType()),
                       .aggregate_id = twin.aggregate_id});
    return twin;
  }
  return Fail(
      Unreadable(twin.aggregate_id, number, why ? Error::Wrap(spoiled.Message(), *why) : spoiled));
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

Result<KeelEventStore::ListRead> KeelEventStore::RepairList(const crypto::Cipher& cipher,
                                                            std::string_view aggregate_id,
                                                            std::string_view list, bool whole_log) {
  // One slot per event: its list copy's text when that opens, else the
  // copy that stands in for it.
  struct Slot {
    std::optional<std::string_view> sound_text;  // the list copy, kept as it stands
    std::optional<RawJsonEventRecord> twin;      // else the log copy
    OpenedCopy copy;
  };
  std::map<uint64_t, Slot> slots;
  std::optional<Error> why;
  auto note = [&why](const Error& e) {
    if (!why) why = e;
  };
  // Whether every element of the list reads, with its number: then the log
  // copies of the spoiled ones are looked up by their numbers first.
  bool whole = false;
  size_t listed = 0;
  std::vector<uint64_t> wanted;
  auto elements = ListElements(list);
  if (elements) {
    whole = true;
    listed = elements->size();
    for (ListElement& element : *elements) {
      auto number = element.raw ? Base64ToUint64(element.raw->Record.Serial)
                                : Result<uint64_t>(Fail("unreadable copy"));
      if (!number) {
        whole = false;
        if (!element.raw) note(Error("a list copy does not read"));
        continue;
      }
      OpenedCopy copy = OpenCopy(cipher, *element.raw);
      if (copy.state == CopyState::kSpoiled) {
        note(*copy.error);
        wanted.push_back(*number);
        continue;
      }
      Slot& slot = slots[*number];
      slot.sound_text = element.text;
      slot.copy = std::move(copy);
    }
  } else if (!list.empty()) {
    note(elements.error());
  }
  // A log copy of this aggregate (by its text), unless its number has a
  // slot already.
  auto take = [&](std::string_view text) {
    auto raw = RawJsonEventRecordFromJson(text);
    if (!raw || raw->Record.AggregateId != aggregate_id) return;
    auto number = Base64ToUint64(raw->Record.Serial);
    if (!number || slots.contains(*number)) return;
    OpenedCopy copy = OpenCopy(cipher, *raw);
    if (copy.state == CopyState::kSpoiled) {
      note(*copy.error);
      return;
    }
    Slot& slot = slots[*number];
    slot.twin = std::move(*raw);
    slot.copy = std::move(copy);
  };
  // First the log copies of the spoiled numbers, as the list tells them.
  bool complete = false;
  if (whole && !whole_log) {
    Status s = db_->View([&](keeldb::Tx& tx) -> Status {
      keeldb::Bucket* log = tx.Bucket(kLogBucket);
      if (log == nullptr) return Ok();
      for (uint64_t number : wanted) {
        if (auto v = log->Get(SerialText(number))) take(*v);
      }
      return tx.Err() ? Fail(*tx.Err()) : Ok();
    });
    if (!s && !IsDamage(s.error())) return std::unexpected(s.error());
    complete = s && std::ranges::all_of(wanted, [&](uint64_t n) { return slots.contains(n); });
  }
  // Else, where the list's numbers cannot be trusted or events are missing
  // from it, every log copy whose aggregate is this one.
  if (!complete) {
    size_t unattributed = 0;
    const std::string needle = fmt::format("\"AggregateId\":\"{}\"", aggregate_id);
    Status s = db_->View([&](keeldb::Tx& tx) -> Status {
      keeldb::Bucket* log = tx.Bucket(kLogBucket);
      if (log == nullptr) return Ok();
      keeldb::ReleasePacer pacer(tx, keeldb::kResidentFileBudget);
      Status walked = log->ForEach([&](std::string_view key, std::string_view value) -> Status {
        if (key == kLastSerialKey) return Ok();
        pacer.Read(key, value);
        if (value.find(needle) != std::string_view::npos) {
          take(value);
        } else if (value.find("\"AggregateId\":\"") == std::string_view::npos) {
          // A log copy whose aggregate cannot be told may be one of this one's.
          ++unattributed;
        }
        return Ok();
      });
      if (!walked) return walked;
      return tx.Err() ? Fail(*tx.Err()) : Ok();
    });
    if (!s) return Fail(ReadFailure(s.error()));
    complete = unattributed == 0 && !slots.empty() && slots.size() >= listed;
  }
  if (!complete) {
    return Fail(Unreadable(aggregate_id, wanted.empty() ? 0 : wanted.front(),
                           Error::Wrap("failed to decode json event record",
                                       why ? *why : Error("no copy of an event opens"))));
  }
  ListRead out;
  std::string healed = "[";
  for (auto& [number, slot] : slots) {
    if (healed.size() > 1) healed.push_back(',');
    if (slot.sound_text) {
      healed.append(*slot.sound_text);
    } else {
      healed.append(ListCopy(*slot.twin));
    }
    if (slot.copy.state == CopyState::kOtherVersion) {
      if (!out.other_version_type) out.other_version_type = slot.copy.type;
      continue;
    }
    out.events.push_back(std::move(slot.copy.event));
  }
  healed.push_back(']');
  if (healed != list) {
    ApplyHeal(CopyHeal{.bucket = kEventsBucket,
                       .key = std::string(aggregate_id),
                       .spoiled = std::string(list),
                       .sound = healed,
                       .aggregate_id = std::string(aggregate_id)});
    out.healed = std::move(healed);
  }
  return out;
}

Result<EventScrubSlice> KeelEventStore::ScrubRecords(const EventScrubPosition& from,
                                                     const std::function<bool()>& more) {
  const crypto::CipherPtr cipher = cipher_.Get();
  EventScrubSlice slice;
  // What the walk found to heal, acted on once its read transaction ended:
  // lists with a spoiled or missing copy (with `whole_log` when the log may
  // hold copies the list lacks), log numbers whose copy is spoiled, gone or
  // names another aggregate (with the aggregate whose list holds them).
  std::vector<std::pair<std::string, bool>> lists;
  std::vector<std::pair<uint64_t, std::string>> log_numbers;
  std::vector<std::pair<std::string, std::string>> other_versions;  // type, aggregate
  auto scrub_list = [&](keeldb::Tx& tx, std::string_view id, std::string_view list) {
    auto elements = ListElements(list);
    if (!elements) {
      lists.emplace_back(id, true);
      return;
    }
    keeldb::Bucket* log = tx.Bucket(kLogBucket);
    bool repair = false;
    for (const ListElement& element : *elements) {
      ++slice.copies;
      if (!element.raw) {
        repair = true;
        continue;
      }
      const RawJsonEventRecord& raw = *element.raw;
      auto number = Base64ToUint64(raw.Record.Serial);
      OpenedCopy copy = OpenCopy(*cipher, raw);
      if (copy.state == CopyState::kOtherVersion) other_versions.emplace_back(copy.type, id);
      if (!number || copy.state == CopyState::kSpoiled) {
        repair = true;
        continue;
      }
      // Its log twin holds the same copy, under the same aggregate.
      std::optional<std::string_view> twin =
          log == nullptr ? std::nullopt : log->Get(raw.Record.Serial);
      bool same = false;
      if (twin) {
        auto twin_raw = RawJsonEventRecordFromJson(*twin);
        same = twin_raw && twin_raw->Record.Serial == raw.Record.Serial &&
               twin_raw->Record.AggregateId == id && CopyDigest(*twin_raw) == CopyDigest(raw) &&
               (copy.state == CopyState::kOtherVersion ||
                twin_raw->Record.AggregateType == AggregateTypeOf(twin_raw->Record.Type));
      }
      if (!same) log_numbers.emplace_back(*number, std::string(id));
    }
    if (repair) lists.emplace_back(id, false);
  };
  auto scrub_log_entry = [&](keeldb::Tx& tx, std::string_view key, std::string_view text) {
    if (key == kLastSerialKey) return;
    auto number = Base64ToUint64(key);
    if (!number || key.size() != 11) {
      Logf("{}: the log holds an entry under \"{}\", which is no event's number", path_, key);
      return;
    }
    ++slice.copies;
    auto raw = RawJsonEventRecordFromJson(text);
    // A sound copy of another number's event (its number is sealed with it):
    // the key was spoiled. Reads pass it over; the number it names is read
    // from its own key or its list.
    if (raw && raw->Record.Serial != key && OpenCopy(*cipher, *raw).state != CopyState::kSpoiled) {
      Logf(
          "{}: the log holds a copy of event {} under \"{}\", which is not its number; it is "
          "passed over",
          path_, raw->Record.Serial, key);
      return;
    }
    const std::string id = raw ? raw->Record.AggregateId : std::string();
    // The list of its aggregate names it: the lists' walk compared the two.
    if (!id.empty()) {
      keeldb::Bucket* events = tx.Bucket(kEventsBucket);
      std::optional<std::string_view> list = events ? events->Get(id) : std::nullopt;
      if (list) {
        const std::vector<uint64_t> named = SerialsNamedIn(*list);
        if (std::find(named.begin(), named.end(), *number) != named.end()) return;
      }
    }
    // Its list copy is gone (the list is healed from the log), or the copy
    // names another aggregate or is spoiled (it is healed from its twin).
    if (raw && raw->Record.Serial == key && !id.empty()) {
      OpenedCopy copy = OpenCopy(*cipher, *raw);
      if (copy.state != CopyState::kSpoiled) {
        lists.emplace_back(id, true);
        return;
      }
    }
    log_numbers.emplace_back(*number, std::string());
  };
  auto next = db_->WalkRecords(
      from, {kEventsBucket, kLogBucket},
      [&](keeldb::Tx& tx, std::string_view bucket, std::string_view key,
          std::string_view value) -> Status {
        if (bucket == kEventsBucket) {
          scrub_list(tx, key, value);
        } else {
          scrub_log_entry(tx, key, value);
        }
        return Ok();
      },
      more);
  if (!next) return Fail(ReadFailure(next.error()));
  slice.next = std::move(*next);

  for (const auto& [type, id] : other_versions) (void)OtherVersion(type, id);
  // Heal: the lists first (from the log), then the log (from the lists,
  // healed by then).
  std::sort(lists.begin(), lists.end());
  for (size_t i = 0; i < lists.size(); ++i) {
    const auto& [id, whole_log] = lists[i];
    if (i + 1 < lists.size() && lists[i + 1].first == id) continue;  // the whole_log one follows
    std::string list;
    bool found = false;
    Status r = db_->View([&](keeldb::Tx& tx) -> Status {
      list = CopyValue(tx, kEventsBucket, id, &found);
      return tx.Err() ? Fail(*tx.Err()) : Ok();
    });
    if (!r) return Fail(ReadFailure(r.error()));
    auto repaired = RepairList(*cipher, id, list, whole_log);
    if (repaired && !repaired->healed.empty()) ++slice.healed;
  }
  for (const auto& [number, id] : log_numbers) {
    if (ListTwin(*cipher, number, id)) ++slice.healed;
  }
  return slice;
}

bool KeelEventStore::ApplyHeal(CopyHeal heal) {
  // Not before what a lost commit wrote was looked for (RecoverLostCommit),
  // nor while writes are refused: a file waiting to be written anew may have
  // a page whose keys no longer say whose copy stands beside them, and a
  // copy rewritten from it would spread the damage. The next read heals it.
  if (!db_->IsOpen() || db_->MetaFault()) return false;
  if (write_gate_ && !write_gate_()) return false;
  if (saving_thread_.load() == std::this_thread::get_id()) {
    std::lock_guard lock(heals_mu_);
    deferred_heals_.push_back(std::move(heal));
    return false;
  }
  // Not into a file that a heal of the whole of it is about to replace.
  std::shared_lock<std::shared_mutex> swap;
  if (!SwapLockHeld()) swap = std::shared_lock(swap_mu_);
  bool written = false;
  Status s = db_->Update([&](keeldb::Tx& tx) -> Status {
    auto bucket = tx.CreateBucketIfNotExists(heal.bucket);
    if (!bucket) return std::unexpected(bucket.error());
    std::optional<std::string_view> now = (*bucket)->Get(heal.key);
    if (tx.Err()) return Fail(*tx.Err());
    // Changed since it was read: the next read looks again. (A copy that is
    // gone and one that is empty are alike.)
    if (now.value_or(std::string_view()) != heal.spoiled) return Ok();
    if (Status put = (*bucket)->Put(heal.key, heal.sound); !put) return put;
    written = true;
    return tx.Err() ? Fail(*tx.Err()) : Ok();
  });
  if (!s) {
    Logf("failed to heal a spoiled copy of an event of aggregate {} in {}: {}", heal.aggregate_id,
         path_, ReadFailure(s.error()).Message());
    return false;
  }
  if (written) {
    Logf("healed a spoiled copy of an event of aggregate {} in {} ({} {}) from its twin",
         heal.aggregate_id, path_, heal.bucket,
         heal.bucket == std::string_view(kLogBucket) ? heal.key : std::string("list"));
  }
  return written;
}

void KeelEventStore::ApplyDeferredHeals() {
  std::vector<CopyHeal> heals;
  {
    std::lock_guard lock(heals_mu_);
    heals.swap(deferred_heals_);
  }
  for (CopyHeal& heal : heals) (void)ApplyHeal(std::move(heal));
}

Result<std::string> KeelEventStore::ReadNewestRecords(
    const std::function<bool(std::string_view type)>& wanted,
    const std::function<bool(StoredAggregate)>& take) {
  std::string last_serial;
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    bool found = false;
    last_serial = CopyValue(tx, kLogBucket, kLastSerialKey, &found);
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
  return last_serial;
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

Result<std::string> KeelEventStore::ReadNewestRecordsInPieces(
    const std::function<bool(std::string_view type)>& wanted,
    const std::function<Status(const NewestRecordPieces& pieces)>& body) {
  // About a MiB a read call: large enough that the calls cost little beside
  // the copying, small enough that a few threads share out even a small
  // file.
  constexpr size_t kPieceBytes = size_t{1} << 20;
  std::string last_serial;
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    bool found = false;
    last_serial = CopyValue(tx, kLogBucket, kLastSerialKey, &found);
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
  return last_serial;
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

Status KeelEventStore::SaveEvents(const CallContext& ctx, std::string_view aggregate_id,
                                  const std::vector<EventPtr>& events, int64_t expected_version) {
  // Checked before anything is numbered or published: the page store would
  // refuse the empty key only at the end, after the views had run.
  if (aggregate_id.empty()) return Fail("missing aggregate id");
  // A file that did not open: why saves are refused says more than that.
  if (!db_->IsOpen() && write_gate_) {
    if (Status gate = write_gate_(); !gate) return gate;
  }
  // A meta page that did not read at open holds writes until what its
  // commit wrote was looked for.
  if (Status recovered = RecoverLostCommit(); !recovered) return recovered;
  const std::string causation_id = CausationIdOf(ctx);
  const std::string correlation_id = CorrelationIdOf(ctx);
  const crypto::CipherPtr cipher = cipher_.Get();

  // A stored list that does not read is healed from the log first (outside
  // the save's transaction), then the save runs again.
  const Error unreadable_list = Error::Sentinel("stored list does not read");
  bool observed = false;
  uint64_t drew = 0;  // the newest number this save drew
  // What the save writes, kept once it is committed (RunSavesReport).
  std::vector<std::pair<uint64_t, RunSave>> saved;
  RunSavesReport written_back;
  auto save = [&](keeldb::Tx& tx) -> Status {
    drew = 0;
    saved.clear();
    written_back = RunSavesReport();
    saving_thread_ = std::this_thread::get_id();
    struct Done {
      std::atomic<std::thread::id>& thread;
      ~Done() { thread = std::thread::id(); }
    } done{saving_thread_};
    // A damaged file, or one that holds another version's events, takes no
    // write: asked here, inside the transaction, so that a damage found by
    // another thread up to now is seen.
    if (write_gate_) {
      if (Status gate = write_gate_(); !gate) return gate;
    }
    auto events_bucket = tx.CreateBucketIfNotExists(kEventsBucket);
    if (!events_bucket) return std::unexpected(events_bucket.error());
    auto log = tx.CreateBucketIfNotExists(kLogBucket);
    if (!log) return std::unexpected(log.error());
    // Numbers are drawn above every number the log shows (its sequence,
    // "LastSerial" and its newest entry, all three written by every save:
    // where they disagree one was spoiled, and trusting the lowest could
    // hand out a number in use), and above what this run drew and the views
    // hold (LogNumbers).
    LogCounters counters = ReadEventLogCounters(*log);
    if (tx.Err()) return Fail(ReadFailure(*tx.Err()));
    // The file shows fewer numbers than this run drew: it was put back or
    // replaced under the store, or lost a commit, or a heal did not find
    // them. This run's saves it lacks are written back first.
    if (numbers_.Drawn() > counters.Highest()) {
      if (Status back = WriteBackLocked(tx, *cipher, &written_back); !back) return back;
      counters = ReadEventLogCounters(*log);
      if (tx.Err()) return Fail(ReadFailure(*tx.Err()));
    }
    uint64_t last = numbers_.NewestTaken(counters);
    const uint64_t first_new = last == UINT64_MAX ? UINT64_MAX : last + 1;

    // The aggregate's stored list. New records are appended to its text, so
    // earlier records are written back exactly as they were.
    std::string list = "[";
    std::unordered_set<std::string> stored_ids;
    std::optional<std::string_view> stored = (*events_bucket)->Get(aggregate_id);
    if (tx.Err()) return Fail(ReadFailure(*tx.Err()));
    if (stored && !stored->empty()) {
      auto records = RawJsonEventRecordsFromJson(*stored);
      if (!records) return Fail(unreadable_list);
      for (const RawJsonEventRecord& r : *records) {
        if (!r.Record.Id.empty()) stored_ids.insert(r.Record.Id);
      }
      if (!records->empty()) {
        // A non-empty JSON array: everything up to its closing bracket.
        list.assign(stored->substr(0, stored->find_last_of(']')));
      }
    } else if (expected_version != -1) {
      return Fail(VersionMismatch(expected_version, -1, aggregate_id));
    }

    int64_t version = expected_version;
    bool added = false;
    for (const EventPtr& event : events) {
      if (!event) return Failf("missing event in save of aggregate {}", aggregate_id);
      const std::string id = event->EventId();
      if (!id.empty() && stored_ids.contains(id)) {
        Logf("event already stored, skipped: {} {} (aggregate={})", event->EventName(), id,
             aggregate_id);
        continue;
      }
      if (last == UINT64_MAX) return Fail("the event log has no number left to give");
      const std::string serial = SerialText(++last);

      ++version;
      event->SetVersion(version);
      event->SetCausationId(causation_id);
      event->SetCorrelationId(correlation_id);

      EventRecord record;
      record.Id = id;
      record.Time = event->EventTime();
      record.Type = std::string(event->EventName());
      record.Version = version;
      record.Serial = serial;
      record.CausationId = causation_id;
      record.CorrelationId = correlation_id;

      const Json json = event->ToJson();
      std::string name;
      if (auto outcome = json.find("Outcome"); outcome != json.end() && outcome->is_string()) {
        name = outcome->get<std::string>();
      }
      std::string body = DumpJson(json);
      auto sealed = cipher->Encrypt(crypto::AsBytes(body), EventRecordAssociatedData(record));
      crypto::Wipe(body);
      if (!sealed) return std::unexpected(sealed.error());

      if (list.size() > 1) list.push_back(',');
      list.append(DumpJson(StoredEventRecordToJson(record, crypto::AsText(*sealed), false)));
      record.AggregateId = std::string(aggregate_id);
      record.AggregateType = std::string(event->AggregateType());
      std::string log_copy = DumpJson(StoredEventRecordToJson(record, crypto::AsText(*sealed)));
      if (Status st = (*log)->Put(serial, log_copy); !st) return st;
      saved.emplace_back(
          last, RunSave{std::string(aggregate_id), id, std::move(log_copy), std::move(name)});
      if (Status st = (*log)->Put(kLastSerialKey, serial); !st) return st;
      if (!id.empty()) stored_ids.insert(id);
      added = true;

      if (publisher_ != nullptr) {
        if (observer_save_ != nullptr) {
          observed = true;
          if (Status st = observer_save_->BeforePublish(aggregate_id, *event, last); !st) return st;
        }
        if (Status st = publisher_->Publish(*event); !st) return st;
      }
    }
    if (!added) return Ok();
    drew = last;
    list.push_back(']');
    if (Status st = (*events_bucket)->Put(aggregate_id, list); !st) return st;
    if (Status st = (*log)->SetSequence(last); !st) return st;
    if (!counters.Agree() || first_new > counters.newest_entry + 1) {
      if (Status st = MendLogCounters(tx, counters, first_new); !st) return st;
    }
    if (tx.Err()) return Fail(ReadFailure(*tx.Err()));
    // Damage found by another thread while the events were published holds
    // too.
    if (write_gate_) {
      if (Status gate = write_gate_(); !gate) return gate;
    }
    if (commit_check_) return commit_check_();
    return Ok();
  };
  Status result;
  {
    // No heal of the whole file puts another in place while this save runs.
    std::shared_lock swap(swap_mu_);
    SwapLockHeld() = true;
    result = db_->Update(save);
    if (!result && result.error().Is(keeldb::ErrFileReplaced)) {
      // The file at the path was found put back or replaced after the save
      // had begun: the views it reached are put back, the file at the path
      // is followed (and this run's saves written back into it), and the
      // save runs again there.
      if (observed) {
        observer_save_->AfterSave(aggregate_id, result);
        observed = false;
      }
      (void)db_->FollowReplacedFile();
      result = db_->Update(save);
    }
    if (!result && result.error().Is(keeldb::ErrMetaFault)) {
      // The file was opened anew after a failed write, and its meta page
      // does not read (again): looked into first.
      Status recovered = RecoverLostCommit();
      result = recovered ? db_->Update(save) : recovered;
    }
    if (!result && result.error().Is(unreadable_list)) {
      auto healed = GetEventsForAggregate(ctx, aggregate_id);
      result = healed ? db_->Update(save) : Fail(healed.error());
      if (!result && result.error().Is(unreadable_list)) {
        result = Fail(Unreadable(aggregate_id, 0, Error("failed to decode json event record")));
      }
    }
    SwapLockHeld() = false;
  }
  if (result && drew > 0) {
    numbers_.Drew(drew);
    KeepRunSaves(std::move(saved));
  }
  if (observed) observer_save_->AfterSave(aggregate_id, result);
  if (result && written_back.lacked > 0) TellWrittenBack(written_back);
  ApplyDeferredHeals();
  return result;
}

// A commit of events.db whose meta page does not read: the file opened at
// the commit before it, and the page store holds writes (DataFile::MetaFault)
// until the pages that older commit does not use were looked through, since
// the newer commit's pages can only lie there. Every copy found there with a
// number beyond what the older commit knows is one of the lost commit's
// events: when every such number has a copy that opens, they are put back
// into the log and the lists, as they were, and published to the views, in
// the one write that also writes the meta page anew; when something the
// lost commit named does not read, events.db waits for a heal (PageDamage),
// which reads every copy in the file. Where nothing lies beyond, the meta
// page is just written anew.
Status KeelEventStore::RecoverLostCommit() {
  if (!db_->MetaFault()) return Ok();
  std::lock_guard one(recover_mu_);
  std::optional<keeldb::MetaPageFault> fault = db_->MetaFault();
  if (!fault) return Ok();
  const crypto::CipherPtr cipher = cipher_.Get();

  // What the commit the file opened at knows.
  LogCounters known;
  std::optional<Error> damage;
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    known = ReadEventLogCounters(tx.Bucket(kLogBucket));
    if (tx.Err()) damage = *tx.Err();
    return Ok();
  });
  if (!s) return Fail(ReadFailure(s.error()));
  if (damage) return Fail(ReadFailure(*damage));
  const uint64_t newest = known.Highest();

  // What the pages it does not use hold beyond that: copies of events, and
  // what the lost commit's counters named.
  struct Copy {
    std::string text;       // as stored
    std::string aggregate;  // the list's key, or the log copy's aggregate
    bool from_list = false;
  };
  std::map<uint64_t, std::vector<Copy>> found;
  uint64_t named = newest;
  s = db_->ScanUnusedPages([&](const keeldb::ScannedRecord& r) -> Status {
    if (r.bucket) {
      if (r.key == kLogBucket && r.value.size() >= 16) {
        uint64_t sequence = 0;
        for (int i = 7; i >= 0; --i) {
          sequence = (sequence << 8) | static_cast<unsigned char>(r.value[8 + i]);
        }
        if (sequence > newest) named = std::max(named, sequence);
      }
      return Ok();
    }
    if (r.key == kLastSerialKey) {
      if (auto n = LogKeyNumber(r.value); n && *n > newest) named = std::max(named, *n);
      return Ok();
    }
    if (r.value.starts_with("[")) {
      for (const copies::ListElement& element : copies::SalvageListElements(r.value)) {
        if (!element.raw) continue;
        auto n = LogKeyNumber(element.raw->Record.Serial);
        if (!n || *n <= newest) continue;
        found[*n].push_back(Copy{std::string(element.text), std::string(r.key), true});
      }
      return Ok();
    }
    if (r.value.starts_with("{")) {
      auto n = LogKeyNumber(r.key);
      if (!n || *n <= newest) return Ok();
      auto raw = RawJsonEventRecordFromJson(r.value);
      if (!raw) return Ok();
      found[*n].push_back(Copy{std::string(r.value), raw->Record.AggregateId, false});
    }
    return Ok();
  });
  if (!s) return Fail(ReadFailure(s.error()));

  // Each number's event: a copy that opens; its item is the one whose list
  // held it (the log copy's aggregate is not sealed).
  struct Event {
    uint64_t number = 0;
    RawJsonEventRecord raw;
    std::string aggregate;
    EventPtr event;
  };
  std::vector<Event> events;
  uint64_t last = newest;
  std::optional<std::string> why;
  for (auto& [number, candidates] : found) {
    std::optional<Event> chosen;
    std::optional<uint64_t> digest;
    bool listed = false;
    for (const Copy& c : candidates) {
      auto raw = RawJsonEventRecordFromJson(c.text);
      if (!raw || raw->Record.Serial != SerialText(number)) continue;
      OpenedCopy opened = OpenCopy(*cipher, *raw);
      if (opened.state != CopyState::kSound) continue;
      const uint64_t d = CopyDigest(*raw);
      if (digest && *digest != d && raw->Record.Id != chosen->raw.Record.Id) {
        why = fmt::format("two different events are numbered {}", number);
        break;
      }
      digest = d;
      if (!chosen || (c.from_list && !listed)) {
        chosen = Event{number, std::move(*raw), c.aggregate, std::move(opened.event)};
        listed = c.from_list;
      }
    }
    if (why) break;
    if (!chosen || chosen->aggregate.empty()) continue;
    events.push_back(std::move(*chosen));
    last = std::max(last, number);
  }
  last = std::max(last, named);
  if (!why) {
    // Every number the lost commit named has an event that opens.
    uint64_t expected = newest + 1;
    for (const Event& e : events) {
      if (e.number != expected) break;
      ++expected;
    }
    if (expected <= last) {
      why = fmt::format("no copy of the event numbered {} opens", expected);
    }
  }
  if (why) {
    // A heal reads every copy anywhere in the file.
    const Error cause = Error::WithDetail(
        keeldb::ErrCorrupted,
        fmt::format("the meta page of its newest commit does not read ({}), and of what that "
                    "commit wrote beyond change {}: {}",
                    fault->cause.Message(), newest, *why));
    return Fail(ReadFailure(cause));
  }

  // Put back, in the write that writes the meta page anew.
  bool observed = false;
  auto restore = [&](keeldb::Tx& tx) -> Status {
    if (events.empty()) return Ok();
    saving_thread_ = std::this_thread::get_id();
    struct Done {
      std::atomic<std::thread::id>& thread;
      ~Done() { thread = std::thread::id(); }
    } done{saving_thread_};
    auto lists = tx.CreateBucketIfNotExists(kEventsBucket);
    if (!lists) return std::unexpected(lists.error());
    auto log = tx.CreateBucketIfNotExists(kLogBucket);
    if (!log) return std::unexpected(log.error());
    for (Event& e : events) {
      const std::string serial = SerialText(e.number);
      std::string list((*lists)->Get(e.aggregate).value_or(std::string_view()));
      if (tx.Err()) return Fail(ReadFailure(*tx.Err()));
      if (list.find(fmt::format("\"Id\":\"{}\"", e.raw.Record.Id)) == std::string::npos ||
          e.raw.Record.Id.empty()) {
        if (list.size() < 2) list = "[]";
        list.pop_back();
        if (list.size() > 1) list.push_back(',');
        list.append(copies::ListCopy(e.raw));
        list.push_back(']');
        if (Status put = (*lists)->Put(e.aggregate, list); !put) return put;
      }
      if (Status put =
              (*log)->Put(serial, copies::LogCopy(e.raw, e.aggregate, e.event->AggregateType()));
          !put) {
        return put;
      }
      if (publisher_ != nullptr) {
        if (observer_save_ != nullptr) {
          observed = true;
          if (Status st = observer_save_->BeforePublish(e.aggregate, *e.event, e.number); !st) {
            return st;
          }
        }
        if (Status st = publisher_->Publish(*e.event); !st) return st;
      }
    }
    if (Status put = (*log)->Put(kLastSerialKey, SerialText(last)); !put) return put;
    if (Status put = (*log)->SetSequence(last); !put) return put;
    return tx.Err() ? Fail(ReadFailure(*tx.Err())) : Ok();
  };
  Status result;
  {
    // No heal of the whole file puts another in place meanwhile (a save
    // that looks first holds the lock already).
    std::shared_lock<std::shared_mutex> swap;
    const bool held = SwapLockHeld();
    if (!held) swap = std::shared_lock(swap_mu_);
    SwapLockHeld() = true;
    result = db_->UpdateResolvingMetaFault(restore);
    SwapLockHeld() = held;
  }
  if (observed) observer_save_->AfterSave(events.front().aggregate, result);
  ApplyDeferredHeals();
  if (!result) {
    Logf("failed to put back the newest events of {}: {}", path_, result.error().Message());
    return result;
  }
  if (events.empty()) {
    Logf(
        "{}: nothing beyond change {} lies in the pages its last readable commit does not use; "
        "its meta page was written anew",
        path_, newest);
    return Ok();
  }
  Logf(
      "{}: {} events (numbers {} to {}) of a commit whose meta page did not read were found in "
      "the file and put back",
      path_, events.size(), newest + 1, last);
  if (EventStoreObserver* o = Observer()) o->LostCommitRecovered(events.size());
  return Ok();
}

}  // namespace tarnwick::store
