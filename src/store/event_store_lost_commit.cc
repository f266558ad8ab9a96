// KeelEventStore::SalvageLostCommit: the events of a commit of events.db
// whose meta page did not read, looked for in the pages the commit before it
// does not use, read and chosen among as a heal reads and chooses among the
// copies of every page (event_store_salvage.h), and put back into the open
// file.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "domain/ids.h"
#include "store/event_copies.h"
#include "store/event_store.h"
#include "store/event_store_internal.h"
#include "store/event_store_salvage.h"

namespace tarnwick::store {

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
Status KeelEventStore::SalvageLostCommit() {
  std::lock_guard one(recover_mu_);
  std::optional<keeldb::MetaPageFault> fault = head_.LostCommit();
  if (!fault) return Ok();
  const crypto::CipherPtr cipher = cipher_.Get();

  // What the commit the file opened at knows.
  LogCounters known;
  std::optional<Error> damage;
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    known = EventLogHead::Shown(tx.Bucket(kLogBucket));
    if (tx.Err()) damage = *tx.Err();
    return Ok();
  });
  if (!s) return Fail(ReadFailure(s.error()));
  if (damage) return Fail(ReadFailure(*damage));
  const uint64_t newest = known.Highest();

  // What the pages it does not use hold beyond that: copies of events, taken
  // as a heal takes them (Salvage::Consider), and what the lost commit's
  // counters named.
  Salvage salvage;
  salvage.cipher = cipher.get();
  uint64_t named = newest;
  s = db_->ScanUnusedPages([&](const keeldb::ScannedRecord& record) -> Status {
    Salvage::ReadRecord(
        record,
        [&](const Salvage::Named& counter) {
          if (counter.number > newest) named = std::max(named, counter.number);
        },
        [](uint64_t, std::string_view) {},
        [&](const Salvage::ScannedCopy& c) {
          // A log copy counts under the key of its own number only.
          if (c.number <= newest || (!c.list && !c.keyed)) return;
          salvage.Consider(c);
        });
    return salvage.kept_status;
  });
  if (!s) return Fail(ReadFailure(s.error()));

  // Each number's event: the one event its copies that open are of, with
  // the copy that stands for it and the item its copies name
  // (Salvage::ItemOf); two events under one number wait for a heal, which
  // gives one of them a new number.
  struct Event {
    uint64_t number = 0;
    RawJsonEventRecord raw;
    std::string aggregate;
    EventPtr event;
  };
  std::vector<Event> events;
  uint64_t last = newest;
  std::optional<std::string> why;
  for (uint64_t number : salvage.Numbers()) {
    const Salvage::FoundNumber* found = salvage.Find(number);
    if (found->others > 0) {
      why = fmt::format("two different events are numbered {}", number);
      break;
    }
    const Salvage::FoundEvent& event = found->first;
    if (event.copies == 0 || event.other_version) continue;
    const uint32_t item = salvage.ItemOf(number, event);
    if (item == kNone) continue;
    auto text = salvage.kept.Read(event.kept);
    if (!text) return Fail(text.error());
    auto raw = RawJsonEventRecordFromJson(*text);
    if (!raw || raw->Record.Serial != SerialText(number)) continue;
    OpenedCopy opened = OpenCopy(*cipher, *raw);
    if (opened.state != CopyState::kSound) continue;
    events.push_back(
        Event{number, std::move(*raw), salvage.aggregates[item], std::move(opened.event)});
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
    SwapHold swap(swap_mu_);
    result = head_.WriteResolvingLostCommit(restore);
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
