// The saves of this run, kept so that a file put back or replaced under the
// open store gets them back (RunSavesReport in event_store.h).
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "base/log.h"
#include "crypto/key.h"
#include "domain/ids.h"
#include "store/event_copies.h"
#include "store/event_record.h"
#include "store/event_store.h"

namespace tarnwick::store {
namespace {

// The log copy `log_copy` under the number `number`: the body opened and
// sealed again under the new header (the number is part of what the body is
// sealed under).
Result<std::string> Renumbered(const crypto::Cipher& cipher, std::string_view log_copy,
                               uint64_t number) {
  auto raw = RawJsonEventRecordFromJson(log_copy);
  if (!raw) return std::unexpected(raw.error());
  copies::OpenedCopy opened = copies::OpenCopy(cipher, *raw);
  if (opened.state != copies::CopyState::kSound || !opened.event) {
    return Fail(opened.error.value_or(Error("the copy does not open")));
  }
  EventRecord record = raw->Record;
  record.Serial = SerialText(number);
  std::string body = DumpJson(opened.event->ToJson());
  auto sealed = cipher.Encrypt(crypto::AsBytes(body), EventRecordAssociatedData(record));
  crypto::Wipe(body);
  if (!sealed) return std::unexpected(sealed.error());
  return DumpJson(StoredEventRecordToJson(record, crypto::AsText(*sealed)));
}

}  // namespace

void KeelEventStore::SetRunSavesBudget(size_t bytes) {
  std::lock_guard lock(run_mu_);
  run_budget_ = bytes;
  KeepRunSaves({});
}

void KeelEventStore::KeepRunSaves(std::vector<std::pair<uint64_t, RunSave>> saves) {
  std::unique_lock lock(run_mu_, std::defer_lock);
  // SetRunSavesBudget calls it with the lock held and nothing to add.
  if (!saves.empty()) lock.lock();
  for (auto& [number, save] : saves) {
    run_bytes_ += save.log_copy.size();
    run_saves_[number] = std::move(save);
  }
  // Past the budget the oldest copies go; their number, identifier and item
  // stay, so that a file that lacks them is told as having lost them.
  for (auto it = run_saves_.lower_bound(run_kept_from_);
       run_bytes_ > run_budget_ && it != run_saves_.end(); ++it) {
    run_bytes_ -= it->second.log_copy.size();
    it->second.log_copy = std::string();
    run_kept_from_ = it->first + 1;
  }
}

Status KeelEventStore::WriteBackLocked(keeldb::Tx& tx, const crypto::Cipher& cipher,
                                       RunSavesReport* report) {
  std::map<uint64_t, RunSave> saves;
  {
    std::lock_guard lock(run_mu_);
    saves = run_saves_;
  }
  if (saves.empty()) return Ok();
  auto lists = tx.CreateBucketIfNotExists(kEventsBucket);
  if (!lists) return std::unexpected(lists.error());
  auto log = tx.CreateBucketIfNotExists(kLogBucket);
  if (!log) return std::unexpected(log.error());
  const LogCounters counters = EventLogHead::Shown(*log);
  if (tx.Err()) return Fail(ReadFailure(*tx.Err()));
  // Numbers for saves whose own is taken by another event: above all.
  uint64_t top = std::max({counters.Highest(), head_.NewestTaken(counters), saves.rbegin()->first});
  uint64_t newest = 0;
  // The lists as they are rewritten, by item.
  std::map<std::string, std::string, std::less<>> changed;
  auto list_of = [&](const std::string& aggregate) -> std::string {
    if (auto it = changed.find(aggregate); it != changed.end()) return it->second;
    return std::string((*lists)->Get(aggregate).value_or(std::string_view()));
  };
  std::map<std::string, std::string> lost;  // item -> its name
  for (const auto& [number, save] : saves) {
    const std::string serial = SerialText(number);
    const std::optional<std::string_view> entry = (*log)->Get(serial);
    const bool entry_is_an_event = entry && copies::EntryNamesItsKey(serial, *entry);
    const bool entry_is_ours = entry_is_an_event && copies::NamesEvent(*entry, save.event_id);
    std::string list = list_of(save.aggregate_id);
    if (tx.Err()) return Fail(ReadFailure(*tx.Err()));
    const bool listed = copies::NamesEvent(list, save.event_id);
    // Held: nothing of it is written again. A list that holds it under
    // another event's log entry holds it renumbered by an earlier write-back.
    if (listed && (entry_is_ours || entry_is_an_event)) continue;
    ++report->lacked;
    if (save.log_copy.empty()) {
      ++report->lost;
      if (!save.name.empty() || !lost.contains(save.aggregate_id))
        lost[save.aggregate_id] = save.name;
      continue;
    }
    std::string log_copy = save.log_copy;
    uint64_t at = number;
    if (entry_is_an_event && !entry_is_ours) {
      // Another event holds its number (a file from elsewhere): it takes a
      // new one.
      if (top == UINT64_MAX) return Fail("the event log has no number left to give");
      auto moved = Renumbered(cipher, log_copy, top + 1);
      if (!moved) {
        Logf("{}: event {} of {} saved in this run could not be given a new number: {}", path_,
             save.event_id, save.aggregate_id, moved.error().Message());
        ++report->lost;
        if (!save.name.empty() || !lost.contains(save.aggregate_id)) {
          lost[save.aggregate_id] = save.name;
        }
        continue;
      }
      at = ++top;
      log_copy = std::move(*moved);
      ++report->renumbered;
      Logf(
          "{}: event {} of {} saved in this run as number {} is written back as number {}: the "
          "file holds another event under {}",
          path_, save.event_id, save.aggregate_id, number, at, number);
    }
    if (!entry_is_ours || at != number) {
      if (Status put = (*log)->Put(SerialText(at), log_copy); !put) return put;
    }
    if (!listed) {
      auto copy = copies::ReadPlainCopy(log_copy);
      std::string element;
      if (copy) {
        element = copies::PlainListCopy(log_copy, *copy);
      } else if (auto raw = RawJsonEventRecordFromJson(log_copy)) {
        element = copies::ListCopy(*raw);
      } else {
        return Failf("event {} saved in this run does not read: {}", save.event_id,
                     raw.error().Message());
      }
      if (list.empty()) list = "[]";
      if (list.size() < 2 || list.back() != ']') {
        // A list that does not read keeps its text: the log copy just
        // written is what a read of it puts back.
        Logf("{}: the list of {} does not read; event {} is written back to the log only", path_,
             save.aggregate_id, save.event_id);
        ++report->written_back;
        newest = std::max(newest, at);
        continue;
      }
      list.pop_back();
      if (list.size() > 1) list.push_back(',');
      list.append(element);
      list.push_back(']');
      changed[save.aggregate_id] = std::move(list);
    }
    ++report->written_back;
    newest = std::max(newest, at);
  }
  for (const auto& [aggregate, list] : changed) {
    if (Status put = (*lists)->Put(aggregate, list); !put) return put;
  }
  if (newest > counters.last_serial || newest > counters.sequence) {
    const uint64_t last = std::max(newest, counters.Highest());
    if (Status put = (*log)->Put(kLastSerialKey, SerialText(last)); !put) return put;
    if (Status put = (*log)->SetSequence(last); !put) return put;
  }
  for (const auto& [aggregate, name] : lost) {
    report->lost_aggregates.push_back(aggregate);
    report->lost_names.push_back(name);
  }
  report->newest = newest;
  if (tx.Err()) return Fail(ReadFailure(*tx.Err()));
  return Ok();
}

Status KeelEventStore::WriteBackRunSaves(const std::optional<FileReplaced>& replaced) {
  {
    std::lock_guard lock(run_mu_);
    if (run_saves_.empty() && !replaced) return Ok();
  }
  // A damaged file takes no write; this run's saves are written back by the
  // first save it takes again.
  if (write_gate_) {
    if (Status gate = write_gate_(); !gate) {
      Logf("{}: this run's saves are written back once it takes saves again: {}", path_,
           gate.error().Message());
      if (replaced) {
        RunSavesReport report;
        report.replaced = replaced;
        TellWrittenBack(report);
      }
      return gate;
    }
  }
  const crypto::CipherPtr cipher = cipher_.Get();
  RunSavesReport report;
  // No heal puts another file in place meanwhile (a save that writes back
  // holds the lock already).
  SwapHold swap(swap_mu_);
  Status s = db_->Update([&](keeldb::Tx& tx) -> Status {
    report = RunSavesReport();
    report.replaced = replaced;
    return WriteBackLocked(tx, *cipher, &report);
  });
  if (!s) {
    Logf("failed to write this run's saves back into {}: {}", path_, s.error().Message());
    return s;
  }
  if (report.newest > 0) head_.Drew(report.newest);
  if (replaced || report.lacked > 0) TellWrittenBack(report);
  return Ok();
}

void KeelEventStore::TellWrittenBack(const RunSavesReport& report) {
  Logf("{}{}: it lacked {} of the events saved in this run; {} written back{}{}", path_,
       report.replaced ? (report.replaced->moved_over
                              ? " was replaced by another file"
                              : (report.replaced->older ? " was put back from an older copy"
                                                        : " was written over by another file"))
                       : "",
       report.lacked, report.written_back,
       report.renumbered > 0 ? fmt::format(" ({} under new numbers)", report.renumbered) : "",
       report.lost > 0 ? fmt::format(", {} no longer kept and lost", report.lost) : "");
  if (EventStoreObserver* o = Observer()) o->RunSavesWrittenBack(report);
}

}  // namespace tarnwick::store
