// KeelEventStore's saves: numbers drawn, events sealed, written and
// published in one write transaction, and the events of a commit whose meta
// page did not read put back.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <unordered_set>

#include "base/log.h"
#include "crypto/key.h"
#include "domain/ids.h"
#include "store/data_file.h"
#include "store/dropped_numbers.h"
#include "store/event_copies.h"
#include "store/event_record.h"
#include "store/event_store.h"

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
