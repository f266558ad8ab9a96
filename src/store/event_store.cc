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

// Whether a cipher tells a changed body from a sound one: NullCipher opens
// anything.
bool Authenticates(const crypto::Cipher& cipher) {
  return dynamic_cast<const crypto::NullCipher*>(&cipher) == nullptr;
}

// What opening one stored copy of an event gave.
enum class CopyState {
  kSound,
  // Its JSON does not read, or its body does not open under its header:
  // changed since it was written.
  kSpoiled,
  // It opens under the store's key but this version cannot read it.
  kOtherVersion,
};

struct OpenedCopy {
  CopyState state = CopyState::kSpoiled;
  EventPtr event;  // set when sound
  std::optional<Error> error;
  std::string type;  // the record's type, as stored
};

// Opens a stored copy's body under its header and decodes it into a new
// event of its type, with the header set unless `header` is false. The
// record's own fields stay as stored (they are what its associated data is
// made of).
OpenedCopy OpenCopy(const crypto::Cipher& cipher, const RawJsonEventRecord& raw,
                    bool set_header = true) {
  OpenedCopy out;
  out.type = raw.Record.Type;
  auto opened = cipher.Decrypt(crypto::AsBytes(raw.Data), EventRecordAssociatedData(raw.Record));
  if (!opened) {
    out.error = opened.error();
    return out;
  }
  // Opened under this store's key: whatever follows was written so.
  if (!NewEventByName(raw.Record.Type)) {
    crypto::Wipe(*opened);
    out.state = CopyState::kOtherVersion;
    out.error = Error(fmt::format("missing event constructor: {}", raw.Record.Type));
    return out;
  }
  auto event = DecodeEventBody(raw.Record.Type, crypto::AsText(*opened));
  crypto::Wipe(*opened);
  if (!event) {
    out.state = Authenticates(cipher) ? CopyState::kOtherVersion : CopyState::kSpoiled;
    out.error = event.error();
    return out;
  }
  if (set_header) {
    EventRecord header = raw.Record;
    NameUnnamedRecord(header);
    SetEventHeader(**event, header);
  }
  out.state = CopyState::kSound;
  out.event = std::move(*event);
  return out;
}

// The copy a list holds of a record: without the aggregate's fields.
std::string ListCopy(const RawJsonEventRecord& raw) {
  return DumpJson(StoredEventRecordToJson(raw.Record, raw.Data, false));
}

// The copy the log holds of a record: with the aggregate's fields.
std::string LogCopy(const RawJsonEventRecord& raw, std::string_view aggregate_id,
                    std::string_view aggregate_type) {
  EventRecord header = raw.Record;
  header.AggregateId = std::string(aggregate_id);
  header.AggregateType = std::string(aggregate_type);
  return DumpJson(StoredEventRecordToJson(header, raw.Data, true));
}

// A digest of what both copies of a record share (the header and the sealed
// body, not the aggregate's fields): equal digests mean equal copies.
uint64_t CopyDigest(const RawJsonEventRecord& raw) {
  const EventRecord& r = raw.Record;
  std::string all;
  all.reserve(raw.Data.size() + 160);
  for (std::string_view part : {std::string_view(r.Id), std::string_view(r.Type),
                                std::string_view(r.Serial), std::string_view(r.CausationId),
                                std::string_view(r.CorrelationId)}) {
    all.append(part);
    all.push_back('\0');
  }
  all.append(r.Time.Rfc3339());
  all.push_back('\0');
  all.append(std::to_string(r.Version));
  all.push_back('\0');
  all.append(raw.Data);
  return std::hash<std::string_view>{}(all);
}

// The aggregate type of an event type of this version ("" when unknown).
std::string AggregateTypeOf(std::string_view type) {
  EventPtr event = NewEventByName(type);
  return event ? std::string(event->AggregateType()) : std::string();
}

// The serial texts a list's copies name, found in its text as the store
// writes it, even where the rest of the list no longer reads.
std::vector<uint64_t> SerialsNamedIn(std::string_view list) {
  constexpr std::string_view kKey = "\"Serial\":\"";
  std::vector<uint64_t> out;
  for (size_t p = list.find(kKey); p != std::string_view::npos; p = list.find(kKey, p + 1)) {
    const std::string_view text = list.substr(p + kKey.size(), 11);
    if (auto n = Base64ToUint64(text); n && text.size() == 11) out.push_back(*n);
  }
  return out;
}

// One element of a stored list: its text and, when it reads, its record.
struct ListElement {
  std::string_view text;
  std::optional<RawJsonEventRecord> raw;
};

// The elements of a stored list, each read on its own; an error when not
// even the elements can be told apart.
Result<std::vector<ListElement>> ListElements(std::string_view list) {
  auto texts = RawJsonArrayElements(list);
  if (!texts) return std::unexpected(texts.error());
  std::vector<ListElement> out;
  out.reserve(texts->size());
  for (std::string_view text : *texts) {
    auto raw = RawJsonEventRecordFromJson(text);
    out.push_back(ListElement{text, raw ? std::optional(std::move(*raw)) : std::nullopt});
  }
  return out;
}

// Every kReleaseBytes read, a long walk releases the pages it read once the
// process holds more than its budget of files resident.
constexpr size_t kReleaseBytes = size_t{8} << 20;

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
    {
      std::lock_guard lock(findings_mu_);
      findings_.damage = cause.Message();
    }
    TellFindings();
  }
  if (cause.Is(ErrEventStoreDamaged)) return cause;
  return Error::Joined(fmt::format("{}: {}", DamagedError().Message(), cause.Message()),
                       {ErrEventStoreDamaged, cause});
}

Error KeelEventStore::Unreadable(std::string_view aggregate_id, const Error& cause) {
  bool added = false;
  if (!aggregate_id.empty()) {
    std::lock_guard lock(findings_mu_);
    auto& ids = findings_.unreadable;
    auto at = std::lower_bound(ids.begin(), ids.end(), aggregate_id);
    if (at == ids.end() || *at != aggregate_id) {
      ids.insert(at, std::string(aggregate_id));
      added = true;
    }
  }
  if (added) {
    Logf("the events of aggregate {} in {} cannot be read: neither copy opens: {}", aggregate_id,
         path_, cause.Message());
  }
  const bool first = !damaged_.load();
  Error damage = Damage(aggregate_id.empty()
                            ? cause
                            : Error::Wrap(fmt::format("failed to get events for aggregate: {}",
                                                      aggregate_id),
                                          cause));
  if (added && !first) TellFindings();
  return damage;
}

bool KeelEventStore::HoldsOtherVersion() const { return other_version_.load(); }

Error KeelEventStore::OtherVersionError() const {
  std::string type;
  {
    std::lock_guard lock(findings_mu_);
    type = findings_.other_version_type.value_or("");
  }
  return Error::Joined(fmt::format("the event store {} holds events of type {} written by another "
                                   "version of Tarnwick: nothing is written until that version "
                                   "is used",
                                   path_, type),
                       {ErrOtherVersionEvents});
}

Error KeelEventStore::MarkOtherVersion(std::string_view type) {
  bool first = false;
  {
    std::lock_guard lock(findings_mu_);
    if (!findings_.other_version_type) {
      findings_.other_version_type = std::string(type);
      first = true;
    }
  }
  if (first) {
    other_version_ = true;
    Logf("the event store {} holds events of type {} of another version of Tarnwick; it takes no "
         "more writes",
         path_, type);
    TellFindings();
  }
  return OtherVersionError();
}

std::optional<Error> KeelEventStore::Refusal() const {
  if (damaged_.load()) return DamagedError();
  if (other_version_.load()) return OtherVersionError();
  return std::nullopt;
}

KeelEventStore::Findings KeelEventStore::CurrentFindings() const {
  std::lock_guard lock(findings_mu_);
  return findings_;
}

void KeelEventStore::Restore(const Findings& findings) {
  {
    std::lock_guard lock(findings_mu_);
    if (findings.damage && !findings_.damage) findings_.damage = findings.damage;
    for (const std::string& id : findings.unreadable) {
      auto at = std::lower_bound(findings_.unreadable.begin(), findings_.unreadable.end(), id);
      if (at == findings_.unreadable.end() || *at != id) findings_.unreadable.insert(at, id);
    }
    if (findings.other_version_type && !findings_.other_version_type) {
      findings_.other_version_type = findings.other_version_type;
    }
  }
  if (findings.damage && !damaged_.exchange(true)) {
    Logf("the event store {} was found damaged before ({}); it takes no more writes", path_,
         *findings.damage);
  }
  if (findings.other_version_type && !other_version_.exchange(true)) {
    Logf("the event store {} was found to hold events of type {} of another version before; it "
         "takes no more writes",
         path_, *findings.other_version_type);
  }
}

Result<DataFileState> KeelEventStore::State() const {
  if (!db_) return Fail(DamagedError());
  return db_->State();
}

void KeelEventStore::TellFindings() const {
  if (findings_observer_) findings_observer_();
}

Error KeelEventStore::ReadFailure(const Error& cause) {
  return IsDamage(cause) ? Damage(cause) : cause;
}

Status KeelEventStore::CheckStructure(std::stop_token stop) {
  if (!db_) return Fail(DamagedError());
  Status s = db_->CheckStructure(std::move(stop), kScrubResidentBudget);
  if (!s && !IsDamage(s.error())) return s;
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
      texts.emplace_back(v ? *v : std::string_view());
    }
    return Ok();
  });
  if (!s) return Fail(ReadFailure(s.error()));

  std::vector<EventRecord> out;
  out.reserve(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    const uint64_t number = *from + i + 1;
    auto raw = RawJsonEventRecordFromJson(texts[i]);
    OpenedCopy copy;
    if (raw) {
      Logf("{} ({} -> {}) metadata: {}", SerialText(number), number, last,
           DescribeEventRecord(raw->Record, raw->Data.size()));
      // The record carries the event's header; the event itself has none.
      copy = OpenCopy(*cipher, *raw, /*set_header=*/false);
      if (copy.state == CopyState::kOtherVersion) return Fail(MarkOtherVersion(raw->Record.Type));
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
      // The log copy is spoiled: its list twin stands in and heals it.
      auto twin = ListTwin(*cipher, number, raw ? raw->Record.AggregateId : std::string());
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
      auto raw = RawJsonEventRecordFromJson(texts[k]);
      OpenedCopy copy;
      if (raw) copy = OpenCopy(*cipher, *raw);
      if (copy.state == CopyState::kOtherVersion) return Fail(MarkOtherVersion(copy.type));
      std::string aggregate_id = raw ? raw->Record.AggregateId : std::string();
      EventPtr event = std::move(copy.event);
      if (copy.state != CopyState::kSound) {
        auto twin = ListTwin(*cipher, number, aggregate_id);
        if (!twin) return std::unexpected(twin.error());
        aggregate_id = twin->aggregate_id;
        event = std::move(twin->event);
      }
      if (Status s = fn(aggregate_id, event, number, total); !s) return s;
    }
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
    size_t read = 0;
    return events->ForEach([&](std::string_view key, std::string_view value) -> Status {
      if (found) return Ok();
      read += key.size() + value.size();
      if (read >= kReleaseBytes) {
        tx.ReleaseMappedPagesOver(keeldb::kResidentFileBudget);
        read = 0;
      }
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
  if (twin.aggregate_id.empty()) return Fail(Unreadable(aggregate_id, spoiled));
  std::optional<Error> why;
  for (ListElement& element : ListElements(list).value_or(std::vector<ListElement>{})) {
    if (!element.raw || element.raw->Record.Serial != serial) continue;
    RawJsonEventRecord& raw = *element.raw;
    OpenedCopy copy = OpenCopy(cipher, raw);
    if (copy.state == CopyState::kOtherVersion) return Fail(MarkOtherVersion(copy.type));
    if (copy.state != CopyState::kSound) {
      why = copy.error;
      break;
    }
    twin.raw = std::move(raw);
    twin.event = std::move(copy.event);
    ApplyHeal(Heal{.bucket = kLogBucket,
                   .key = serial,
                   .spoiled = std::move(log_text),
                   .sound = LogCopy(twin.raw, twin.aggregate_id, twin.event->AggregateType()),
                   .aggregate_id = twin.aggregate_id});
    return twin;
  }
  return Fail(Unreadable(twin.aggregate_id, why ? Error::Wrap(spoiled.Message(), *why) : spoiled));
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

  // The usual case: every copy opens.
  if (auto records = RawJsonEventRecordsFromJson(text); records) {
    std::vector<EventPtr> events;
    events.reserve(records->size());
    bool sound = true;
    for (const RawJsonEventRecord& raw : *records) {
      OpenedCopy copy = OpenCopy(*cipher, raw);
      if (copy.state == CopyState::kOtherVersion) return Fail(MarkOtherVersion(raw.Record.Type));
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
  if (repaired->other_version_type) return Fail(MarkOtherVersion(*repaired->other_version_type));
  return std::move(repaired->events);
}

Result<KeelEventStore::ListRead> KeelEventStore::RepairList(const crypto::Cipher& cipher,
                                                            std::string_view aggregate_id,
                                                            std::string_view list) {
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
  // Whether every element of the list reads, with its number: then only the
  // log copies of the spoiled ones are needed.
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
  } else {
    note(elements.error());
  }
  // The log's copies: those of the spoiled numbers, or, when the list does
  // not tell its numbers, every one whose aggregate is this one.
  size_t unattributed = 0;
  const std::string needle = fmt::format("\"AggregateId\":\"{}\"", aggregate_id);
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
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* log = tx.Bucket(kLogBucket);
    if (log == nullptr) return Ok();
    if (whole) {
      for (uint64_t number : wanted) {
        if (auto v = log->Get(SerialText(number))) take(*v);
      }
      return Ok();
    }
    size_t read = 0;
    return log->ForEach([&](std::string_view key, std::string_view value) -> Status {
      if (key == kLastSerialKey) return Ok();
      read += key.size() + value.size();
      if (read >= kReleaseBytes) {
        tx.ReleaseMappedPagesOver(keeldb::kResidentFileBudget);
        read = 0;
      }
      if (value.find(needle) != std::string_view::npos) {
        take(value);
      } else if (value.find("\"AggregateId\":\"") == std::string_view::npos) {
        // A log copy whose aggregate cannot be told may be one of this one's.
        ++unattributed;
      }
      return Ok();
    });
  });
  if (!s) return Fail(ReadFailure(s.error()));
  const bool complete =
      whole ? std::ranges::all_of(wanted, [&](uint64_t n) { return slots.contains(n); })
            : unattributed == 0 && !slots.empty() && slots.size() >= listed;
  if (!complete) {
    return Fail(Unreadable(aggregate_id,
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
  ApplyHeal(Heal{.bucket = kEventsBucket,
                 .key = std::string(aggregate_id),
                 .spoiled = std::string(list),
                 .sound = healed,
                 .aggregate_id = std::string(aggregate_id)});
  out.healed = std::move(healed);
  return out;
}

Result<EventScrubReport> KeelEventStore::Scrub(std::stop_token stop) {
  if (!db_) return Fail(DamagedError());
  const crypto::CipherPtr cipher = cipher_.Get();
  EventScrubReport report;
  // What the lists hold, by log number: the aggregate (an index into
  // `aggregates`) and a digest of the copy, for the log's copies to be
  // compared with.
  constexpr uint32_t kNone = ~uint32_t{0};
  std::vector<std::string> aggregates;
  std::vector<uint32_t> owner;
  std::vector<uint64_t> digest;
  std::vector<std::string> repair;  // aggregates whose list has a copy that does not open
  // Log numbers whose copy does not open or match, with the aggregate whose
  // list holds the number (empty when no list does).
  std::vector<std::pair<uint64_t, std::string>> log_repair;
  uint64_t last = 0;
  const Error stopped = keeldb::ErrCheckStopped;
  auto other_version = [&](std::string_view type) {
    if (!report.other_version_type) report.other_version_type = std::string(type);
  };

  // The lists, in one snapshot.
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    bool found = false;
    std::string last_text = CopyValue(tx, kLogBucket, kLastSerialKey, &found);
    if (found) {
      auto n = Base64ToUint64(last_text);
      if (!n) return Fail(Damage(Error::Wrap("failed to read the last serial", n.error())));
      last = *n;
    }
    owner.assign(last + 1, kNone);
    digest.assign(last + 1, 0);
    keeldb::Bucket* events = tx.Bucket(kEventsBucket);
    if (events == nullptr) return Ok();
    size_t read = 0;
    return events->ForEach([&](std::string_view key, std::string_view list) -> Status {
      if (stop.stop_requested()) return Fail(stopped);
      read += key.size() + list.size();
      if (read >= kReleaseBytes) {
        tx.ReleaseMappedPagesOver(kScrubResidentBudget);
        read = 0;
      }
      const auto index = static_cast<uint32_t>(aggregates.size());
      aggregates.emplace_back(key);
      auto records = RawJsonEventRecordsFromJson(list);
      if (!records) {
        repair.emplace_back(key);
        return Ok();
      }
      bool spoiled = false;
      for (const RawJsonEventRecord& raw : *records) {
        ++report.copies;
        auto number = Base64ToUint64(raw.Record.Serial);
        OpenedCopy copy = OpenCopy(*cipher, raw);
        if (copy.state == CopyState::kOtherVersion) other_version(copy.type);
        if (!number || copy.state == CopyState::kSpoiled) {
          spoiled = true;
          continue;
        }
        if (*number <= last) {
          owner[*number] = index;
          digest[*number] = CopyDigest(raw);
        }
      }
      if (spoiled) repair.emplace_back(key);
      return Ok();
    });
  });
  if (!s) return s.error().Is(stopped) ? Fail(stopped) : Fail(ReadFailure(s.error()));
  ReleaseMappedPages();

  // The log, in one snapshot: each copy is compared with its list copy, and
  // opened only where the two differ.
  std::vector<bool> logged(last + 1, false);
  s = db_->View([&](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* log = tx.Bucket(kLogBucket);
    if (log == nullptr) return Ok();
    size_t read = 0;
    return log->ForEach([&](std::string_view key, std::string_view text) -> Status {
      if (stop.stop_requested()) return Fail(stopped);
      if (key == kLastSerialKey) return Ok();
      read += key.size() + text.size();
      if (read >= kReleaseBytes) {
        tx.ReleaseMappedPagesOver(kScrubResidentBudget);
        read = 0;
      }
      auto number = Base64ToUint64(key);
      // Saved after the lists were read: sound as written.
      if (number && *number > last) return Ok();
      if (!number || *number == 0) {
        return Fail(Damage(Error(fmt::format("the log holds an entry under \"{}\"", key))));
      }
      ++report.copies;
      logged[*number] = true;
      auto raw = RawJsonEventRecordFromJson(text);
      const uint32_t index = owner[*number];
      if (raw && raw->Record.Serial == key && index != kNone &&
          raw->Record.AggregateId == aggregates[index] && CopyDigest(*raw) == digest[*number] &&
          raw->Record.AggregateType == AggregateTypeOf(raw->Record.Type)) {
        return Ok();
      }
      if (raw) {
        OpenedCopy copy = OpenCopy(*cipher, *raw);
        if (copy.state == CopyState::kOtherVersion) other_version(copy.type);
        // Sound, and its list copy is spoiled or gone: the list is healed
        // from it below.
        if (copy.state != CopyState::kSpoiled && raw->Record.Serial == key && index == kNone &&
            !raw->Record.AggregateId.empty()) {
          repair.push_back(raw->Record.AggregateId);
          return Ok();
        }
      }
      log_repair.emplace_back(*number, index != kNone ? aggregates[index] : std::string());
      return Ok();
    });
  });
  if (!s) return s.error().Is(stopped) ? Fail(stopped) : Fail(ReadFailure(s.error()));
  ReleaseMappedPages();
  // Log copies that are gone while their list copy is there.
  for (uint64_t n = 1; n <= last; ++n) {
    if (!logged[n] && owner[n] != kNone) log_repair.emplace_back(n, aggregates[owner[n]]);
  }
  owner.clear();
  digest.clear();
  aggregates.clear();

  // Heal: the lists first (from the log), then the log (from the lists,
  // healed by then).
  std::sort(repair.begin(), repair.end());
  repair.erase(std::unique(repair.begin(), repair.end()), repair.end());
  for (const std::string& id : repair) {
    if (stop.stop_requested()) return Fail(stopped);
    std::string list;
    bool found = false;
    if (Status r = db_->View([&](keeldb::Tx& tx) -> Status {
          list = CopyValue(tx, kEventsBucket, id, &found);
          return Ok();
        });
        !r) {
      return Fail(ReadFailure(r.error()));
    }
    auto repaired = RepairList(*cipher, id, list);
    if (!repaired) continue;  // unreadable: noted by RepairList
    if (repaired->other_version_type) other_version(*repaired->other_version_type);
    if (!repaired->healed.empty()) ++report.healed;
  }
  for (const auto& [n, id] : log_repair) {
    if (stop.stop_requested()) return Fail(stopped);
    auto twin = ListTwin(*cipher, n, id);
    if (twin) ++report.healed;
  }
  if (report.other_version_type) (void)MarkOtherVersion(*report.other_version_type);
  report.unreadable = CurrentFindings().unreadable;
  return report;
}

void KeelEventStore::ApplyHeal(Heal heal) {
  if (!db_ || Refusal()) return;
  if (saving_thread_.load() == std::this_thread::get_id()) {
    std::lock_guard lock(heals_mu_);
    deferred_heals_.push_back(std::move(heal));
    return;
  }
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
    written = false;
    Logf("failed to heal a spoiled copy of an event of aggregate {} in {}: {}", heal.aggregate_id,
         path_, ReadFailure(s.error()).Message());
    return;
  }
  if (written) {
    Logf("healed a spoiled copy of an event of aggregate {} in {} ({} {}) from its twin",
         heal.aggregate_id, path_, heal.bucket,
         heal.bucket == std::string_view(kLogBucket) ? heal.key : std::string("list"));
  }
}

void KeelEventStore::ApplyDeferredHeals() {
  std::vector<Heal> heals;
  {
    std::lock_guard lock(heals_mu_);
    heals.swap(deferred_heals_);
  }
  for (Heal& heal : heals) ApplyHeal(std::move(heal));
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
  // A damaged file, or one that holds another version's events, takes no
  // write.
  if (auto refusal = Refusal()) return Fail(*refusal);
  const std::string causation_id = CausationIdOf(ctx);
  const std::string correlation_id = CorrelationIdOf(ctx);
  const crypto::CipherPtr cipher = cipher_.Get();

  // A stored list that does not read is healed from the log first (outside
  // the save's transaction), then the save runs again.
  const Error unreadable_list = Error::Sentinel("stored list does not read");
  bool observed = false;
  auto save = [&](keeldb::Tx& tx) -> Status {
    saving_thread_ = std::this_thread::get_id();
    struct Done {
      std::atomic<std::thread::id>& thread;
      ~Done() { thread = std::thread::id(); }
    } done{saving_thread_};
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
  };
  Status result = db_->Update(save);
  if (!result && result.error().Is(unreadable_list)) {
    auto healed = GetEventsForAggregate(ctx, aggregate_id);
    result = healed ? db_->Update(save) : Fail(healed.error());
    if (!result && result.error().Is(unreadable_list)) {
      result = Fail(Unreadable(aggregate_id, Error("failed to decode json event record")));
    }
  }
  if (observed) observer_->AfterSave(aggregate_id, result);
  ApplyDeferredHeals();
  return result;
}

}  // namespace tarnwick::store
