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
#include "store/event_store_internal.h"

namespace tarnwick::store {
namespace {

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
  uint64_t owed = 0;  // the write-backs refused before this save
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
    LogCounters counters = EventLogHead::Shown(*log);
    if (tx.Err()) return Fail(ReadFailure(*tx.Err()));
    head_.Saw(counters);
    // The file shows fewer numbers than this run drew: it was put back or
    // replaced under the store, or lost a commit, or a heal did not find
    // them; or the write-back of a file followed was refused, and the file
    // may show as many numbers or more (a file from elsewhere). This run's
    // saves it lacks are written back first.
    owed = write_back_owed_.load();
    if (head_.FileLacksDrawn(counters) || owed > 0) {
      if (Status back = WriteBackLocked(tx, *cipher, &written_back); !back) return back;
      counters = EventLogHead::Shown(*log);
      if (tx.Err()) return Fail(ReadFailure(*tx.Err()));
    }
    uint64_t last = head_.NewestTaken(counters);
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
          last, RunSave{id, std::string(aggregate_id), std::move(log_copy), std::move(name)});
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
    SwapHold swap(swap_mu_);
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
  }
  if (result && owed > 0) write_back_owed_.compare_exchange_strong(owed, 0);
  if (result && drew > 0) {
    head_.Drew(drew);
    run_saves_.Keep(std::move(saved));
  }
  if (observed) observer_save_->AfterSave(aggregate_id, result);
  if (result && written_back.lacked > 0) TellWrittenBack(written_back);
  ApplyDeferredHeals();
  return result;
}

Status KeelEventStore::RecoverLostCommit() {
  if (!LostCommitWaiting()) return Ok();
  return SalvageLostCommit();
}

}  // namespace tarnwick::store
