#include "store/event_store.h"

#include <fmt/format.h>

#include <optional>
#include <unordered_set>

#include "base/log.h"
#include "crypto/key.h"
#include "domain/event_constructors.h"
#include "domain/ids.h"
#include "store/data_file.h"
#include "store/event_record.h"

namespace tarnwick::store {
namespace {

// Three early records were stored without an identifier. They get a fixed
// identifier and time when read back, so that every event has one; the
// stored (empty) values still form their associated data.
struct UnnamedRecord {
  uint64_t serial;
  const char* id;
  int year, month, day, hour, minute, second, nanosecond;
};
constexpr UnnamedRecord kUnnamedRecords[] = {
    {113, "F5BkAQXEMOJigrKyjW-F92", 2023, 12, 31, 17, 17, 20, 70010814},
    {119, "F5BkAQXEMOJigrKyjW-F93", 2023, 12, 31, 17, 35, 31, 277645987},
    {252, "F5BkAQXEMOJigrKyjW-F94", 2024, 1, 5, 20, 37, 54, 768396197},
};

void NameUnnamedRecord(EventRecord& r) {
  if (!r.Id.empty()) return;
  for (const auto& u : kUnnamedRecords) {
    if (r.Serial == SerialText(u.serial)) {
      r.Id = u.id;
      r.Time = Time::FromDate(u.year, u.month, u.day, u.hour, u.minute, u.second, u.nanosecond,
                              Zone::Local());
      return;
    }
  }
}

std::string CopyValue(keeldb::Tx& tx, const char* bucket, std::string_view key, bool* found) {
  *found = false;
  keeldb::Bucket* b = tx.Bucket(bucket);
  if (b == nullptr) return {};
  std::optional<std::string_view> v = b->Get(key);
  if (!v) return {};
  *found = true;
  return std::string(*v);
}

// Opens a record's body and decodes it into a new event of its type.
Result<EventPtr> OpenEvent(const crypto::Cipher& cipher, const EventRecord& header,
                           std::string_view data) {
  crypto::Digest ad = EventRecordAssociatedData(header);
  auto opened = cipher.Decrypt(crypto::AsBytes(data), ad);
  if (!opened) return std::unexpected(opened.error());
  auto event = DecodeEventBody(header.Type, crypto::AsText(*opened));
  crypto::Wipe(*opened);
  return event;
}

}  // namespace

const Error ErrEventStoreDamaged = Error::Sentinel("event store damaged");

KeelEventStore::KeelEventStore(std::string path, std::unique_ptr<DataFile> db, Publisher* publisher)
    : path_(std::move(path)), db_(std::move(db)), publisher_(publisher) {}

KeelEventStore::~KeelEventStore() {
  if (db_) (void)db_->Close();
}

std::unique_ptr<KeelEventStore> NewDamagedEventStore(std::string_view directory,
                                                     Publisher* publisher, const Error& cause) {
  std::unique_ptr<KeelEventStore> store(
      new KeelEventStore(JoinPath(directory, kEventStoreFileName), nullptr, publisher));
  (void)store->Damage(cause);
  return store;
}

Error KeelEventStore::DamagedError() const {
  return Error::Joined(
      fmt::format("the event store {} is damaged: restore it from a backup", path_),
      {ErrEventStoreDamaged});
}

Error KeelEventStore::Damage(const Error& cause) {
  if (!damaged_.exchange(true)) {
    Logf("the event store {} is damaged: {}; it takes no more writes", path_, cause.Message());
  }
  if (cause.Is(ErrEventStoreDamaged)) return cause;
  return Error::Joined(fmt::format("{}: {}", DamagedError().Message(), cause.Message()),
                       {ErrEventStoreDamaged, cause});
}

Error KeelEventStore::ReadFailure(const Error& cause) {
  return IsDamage(cause) ? Damage(cause) : cause;
}

Status KeelEventStore::CheckStructure(std::stop_token stop) {
  if (!db_) return Fail(DamagedError());
  Status s = db_->CheckStructureOnce(std::move(stop));
  if (!s && !IsDamage(s.error())) return s;
  // The cause goes with the error only when the check is what found it.
  if (damaged_.load()) return Fail(DamagedError());
  if (!s) return Fail(Damage(s.error()));
  return Ok();
}

Status KeelEventStore::CheckInPlace() const {
  if (!db_) return Ok();
  return db_->CheckInPlace();
}

Result<std::unique_ptr<KeelEventStore>> NewKeelEventStore(std::string_view directory,
                                                          Publisher* publisher,
                                                          const DataFileOptions& options) {
  std::string path = JoinPath(directory, kEventStoreFileName);
  auto db = DataFile::Open(path, options, {kEventsBucket, kLogBucket});
  if (!db) return std::unexpected(db.error());
  return std::unique_ptr<KeelEventStore>(
      new KeelEventStore(std::move(path), std::move(*db), publisher));
}

Status KeelEventStore::Close() { return db_ ? db_->Close() : Ok(); }

Status KeelEventStore::SetNoSync(bool no_sync) {
  if (!db_) return Fail(DamagedError());
  if (db_->NoSync() == no_sync) return Ok();
  if (Status s = db_->Sync(); !s) return s;
  db_->SetNoSync(no_sync);
  return Ok();
}

Result<std::vector<std::string>> KeelEventStore::GetAggregateIds(const CallContext&) {
  if (!db_) return Fail(DamagedError());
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

Result<std::string> KeelEventStore::GetLastSerial(const CallContext&) {
  if (!db_) return Fail(DamagedError());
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
  if (!db_) return Fail(DamagedError());
  const crypto::CipherPtr cipher = cipher_.Get();

  // Copy the log entries out, then open them outside the read transaction.
  uint64_t last = 0;
  std::vector<std::string> texts;
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    bool found = false;
    std::string last_text = CopyValue(tx, kLogBucket, kLastSerialKey, &found);
    if (!found) return Ok();
    auto n = Base64ToUint64(last_text);
    if (!n) return Fail(Damage(n.error()));
    last = *n;
    keeldb::Bucket* log = tx.Bucket(kLogBucket);
    for (uint64_t i = *from; i < last; ++i) {
      std::optional<std::string_view> v = log->Get(SerialText(i + 1));
      // A missing entry fails below, as empty input; nothing after it is
      // read (a damaged "LastSerial" must not make us walk a huge range).
      texts.emplace_back(v ? *v : std::string_view());
      if (!v) break;
    }
    return Ok();
  });
  if (!s) return Fail(ReadFailure(s.error()));

  std::vector<EventRecord> out;
  out.reserve(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    auto raw = RawJsonEventRecordFromJson(texts[i]);
    if (!raw) return Fail(Damage(raw.error()));
    EventRecord& record = raw->Record;
    Logf("{} ({} -> {}) metadata: {}", SerialText(*from + i + 1), *from + i + 1, last,
         DescribeEventRecord(record, raw->Data.size()));
    if (!NewEventByName(record.Type)) {
      return Fail(Damage(Error(fmt::format("missing event constructor: {}", record.Type))));
    }
    auto event = OpenEvent(*cipher, record, raw->Data);
    if (!event) return Fail(Damage(event.error()));
    record.Data = std::move(*event);
    Logf("sync event to return: {}", DescribeEventRecord(record, raw->Data.size()));
    out.push_back(std::move(record));
  }
  return out;
}

Status KeelEventStore::ForEachStoredEvent(const StoredEventFn& fn, size_t batch) {
  if (!db_) return Fail(DamagedError());
  const crypto::CipherPtr cipher = cipher_.Get();
  if (batch == 0) batch = 1;
  uint64_t total = 0;
  if (Status s = db_->View([&](keeldb::Tx& tx) -> Status {
        bool found = false;
        std::string last = CopyValue(tx, kLogBucket, kLastSerialKey, &found);
        if (!found) return Ok();
        auto n = Base64ToUint64(last);
        if (!n) return Fail(Damage(n.error()));
        total = *n;
        return Ok();
      });
      !s) {
    return Fail(ReadFailure(s.error()));
  }
  std::vector<std::string> texts;
  for (uint64_t first = 1; first <= total; first += texts.size()) {
    texts.clear();
    if (Status s = db_->View([&](keeldb::Tx& tx) -> Status {
          keeldb::Bucket* log = tx.Bucket(kLogBucket);
          for (uint64_t i = first; i <= total && texts.size() < batch; ++i) {
            std::optional<std::string_view> v =
                log == nullptr ? std::nullopt : log->Get(SerialText(i));
            texts.emplace_back(v ? *v : std::string_view());
          }
          return Ok();
        });
        !s) {
      return Fail(ReadFailure(s.error()));
    }
    for (size_t k = 0; k < texts.size(); ++k) {
      const uint64_t number = first + k;
      auto failed = [&](std::string_view aggregate_id, const Error& e) -> Status {
        if (aggregate_id.empty()) {
          return Fail(Damage(
              Error::Wrap(fmt::format("failed to read event log: {}", SerialText(number)), e)));
        }
        return Fail(Damage(
            Error::Wrap(fmt::format("failed to get events for aggregate: {}", aggregate_id), e)));
      };
      auto raw = RawJsonEventRecordFromJson(texts[k]);
      if (!raw) return failed("", raw.error());
      EventRecord& record = raw->Record;
      if (!NewEventByName(record.Type)) {
        return failed(record.AggregateId,
                      Error(fmt::format("missing event constructor: {}", record.Type)));
      }
      auto event = OpenEvent(*cipher, record, raw->Data);
      if (!event) return failed(record.AggregateId, event.error());
      NameUnnamedRecord(record);
      SetEventHeader(**event, record);
      if (Status s = fn(record.AggregateId, *event, number, total); !s) return s;
    }
  }
  return Ok();
}

Result<std::vector<EventPtr>> KeelEventStore::GetEventsForAggregate(const CallContext&,
                                                                    std::string_view aggregate_id) {
  if (!db_) return Fail(DamagedError());
  const crypto::CipherPtr cipher = cipher_.Get();
  std::string text;
  bool found = false;
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    text = CopyValue(tx, kEventsBucket, aggregate_id, &found);
    return Ok();
  });
  if (!s) return Fail(ReadFailure(s.error()));
  if (text.empty()) return std::unexpected(AggregateNotFound(aggregate_id));

  auto records = RawJsonEventRecordsFromJson(text);
  if (!records) {
    return Fail(Damage(Error::Wrap("failed to decode json event record", records.error())));
  }
  std::vector<EventPtr> events;
  events.reserve(records->size());
  for (RawJsonEventRecord& raw : *records) {
    EventRecord& record = raw.Record;
    if (!NewEventByName(record.Type)) {
      return Fail(Damage(Error(fmt::format("missing event constructor: {}", record.Type))));
    }
    auto event = OpenEvent(*cipher, record, raw.Data);
    if (!event) {
      record.AggregateId = std::string(aggregate_id);
      Logf("failed to decrypt event data: {}: {}", event.error(),
           DescribeEventRecord(record, raw.Data.size()));
      return Fail(Damage(event.error()));
    }
    NameUnnamedRecord(record);
    SetEventHeader(**event, record);
    events.push_back(std::move(*event));
  }
  return events;
}

Result<std::string> KeelEventStore::ReadNewestRecords(
    const std::function<bool(std::string_view type)>& wanted,
    const std::function<bool(StoredAggregate)>& take) {
  if (!db_) return Fail(DamagedError());
  std::string last_serial;
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    bool found = false;
    last_serial = CopyValue(tx, kLogBucket, kLastSerialKey, &found);
    keeldb::Bucket* b = tx.Bucket(kEventsBucket);
    if (b == nullptr) return Ok();
    bool go_on = true;
    // Every kReleaseBytes read, the pages read so far leave resident memory
    // once the process holds more than its budget of files resident, so
    // that a walk over a large file keeps a window of it, not all of it.
    constexpr size_t kReleaseBytes = size_t{8} << 20;
    size_t read = 0;
    Status walked = b->ForEach([&](std::string_view key, std::string_view value) -> Status {
      if (!go_on) return Ok();
      read += key.size() + value.size();
      if (read >= kReleaseBytes) {
        tx.ReleaseMappedPagesOver(keeldb::kResidentFileBudget);
        read = 0;
      }
      auto records = ScanRecordTypes(value);
      if (!records) {
        go_on = take(StoredAggregate{std::string(key), std::string(value)});
        return Ok();
      }
      for (auto it = records->rbegin(); it != records->rend(); ++it) {
        if (!wanted(it->type)) continue;
        std::string list;
        list.reserve(it->text.size() + 2);
        list.push_back('[');
        list.append(it->text);
        list.push_back(']');
        go_on = take(StoredAggregate{std::string(key), std::move(list)});
        break;
      }
      return Ok();
    });
    return walked;
  });
  if (!s) return Fail(ReadFailure(s.error()));
  return last_serial;
}

void KeelEventStore::ReleaseMappedPages() {
  if (db_) db_->ReleaseMappedPages();
}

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
  // A damaged file takes no write: the check runs here unless it ran
  // already, or waits for the one running.
  if (Status s = CheckStructure(); !s) return s;
  const std::string causation_id = CausationIdOf(ctx);
  const std::string correlation_id = CorrelationIdOf(ctx);
  const crypto::CipherPtr cipher = cipher_.Get();

  bool observed = false;
  Status result = db_->Update([&](keeldb::Tx& tx) -> Status {
    auto events_bucket = tx.CreateBucketIfNotExists(kEventsBucket);
    if (!events_bucket) return std::unexpected(events_bucket.error());
    auto log = tx.CreateBucketIfNotExists(kLogBucket);
    if (!log) return std::unexpected(log.error());

    // The aggregate's stored list. New records are appended to its text, so
    // earlier records are written back exactly as they were.
    std::string list = "[";
    std::unordered_set<std::string> stored_ids;
    std::optional<std::string_view> stored = (*events_bucket)->Get(aggregate_id);
    if (tx.Err()) return Fail(Damage(*tx.Err()));
    if (stored && !stored->empty()) {
      auto records = RawJsonEventRecordsFromJson(*stored);
      if (!records) return Fail(Damage(records.error()));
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
      auto number = (*log)->NextSequence();
      if (!number) return std::unexpected(number.error());
      const std::string serial = SerialText(*number);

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

      std::string body = DumpJson(event->ToJson());
      auto sealed = cipher->Encrypt(crypto::AsBytes(body), EventRecordAssociatedData(record));
      crypto::Wipe(body);
      if (!sealed) return std::unexpected(sealed.error());

      if (list.size() > 1) list.push_back(',');
      list.append(DumpJson(StoredEventRecordToJson(record, crypto::AsText(*sealed), false)));
      record.AggregateId = std::string(aggregate_id);
      record.AggregateType = std::string(event->AggregateType());
      if (Status st = (*log)->Put(
              serial, DumpJson(StoredEventRecordToJson(record, crypto::AsText(*sealed))));
          !st) {
        return st;
      }
      if (Status st = (*log)->Put(kLastSerialKey, serial); !st) return st;
      if (!id.empty()) stored_ids.insert(id);
      added = true;

      if (publisher_ != nullptr) {
        if (observer_ != nullptr) {
          observed = true;
          if (Status st = observer_->BeforePublish(aggregate_id, *event); !st) return st;
        }
        if (Status st = publisher_->Publish(*event); !st) return st;
      }
    }
    if (!added) return Ok();
    list.push_back(']');
    if (Status st = (*events_bucket)->Put(aggregate_id, list); !st) return st;
    if (tx.Err()) return Fail(Damage(*tx.Err()));
    if (commit_check_) return commit_check_();
    return Ok();
  });
  if (observed) observer_->AfterSave(aggregate_id, result);
  return result;
}

}  // namespace tarnwick::store
