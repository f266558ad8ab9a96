/*
 * Keeps, for each event a save writes into the views database, the values that its view writes
 * replaced, so that the views can be put back when the save is not kept. BeforePublish marks the
 * thread as the saver and stores the pending event. InTransaction then captures the replaced
 * values through Keep, UpdateJson and UpdateHeld, and writes the view position and a journal entry
 * in the same views transaction. AfterSave either marks those entries committed or puts their
 * writes back. Committed entries are deleted in the next InTransaction or in Close, and entries
 * left behind by a failed put-back are settled by Heal against the event store. Hold, taken by
 * Heal and InOneTransaction, and the saver_ field keep those two and a save from running at the
 * same time.
 */
#include "app/view_journal.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/log.h"

namespace tarnwick::app {
namespace {

// One before-image as stored: Before is null for a record that did not
// exist.
struct JournalWrite {
  std::string Bucket;
  std::string Key;
  Nullable<Json> Before;
  TARNWICK_JSON_FIELDS(Bucket, Key, Before)
};

// One entry: the views' writes of one event of a save in flight.
struct JournalEntry {
  // Drawn from next_number_. Heal sorts entries by it and puts them back from the highest number
  // down.
  int64_t Number = 0;
  std::string AggregateId;
  std::string EventId;
  int64_t Version = 0;
  std::vector<JournalWrite> Writes;
  // The command that made the event ("" in entries of an older build).
  std::string CausationId;
  TARNWICK_JSON_FIELDS(Number, AggregateId, EventId, Version, Writes, CausationId)
};

// A bucket and a key as one text (no bucket name holds a NUL).
std::string SeenKey(std::string_view bucket, std::string_view key) {
  // For example, bucket "a" with key "bc" gives "a\0bc", which cannot match bucket "ab" with key
  // "c", which gives "ab\0c".
  std::string out(bucket);
  out.push_back('\0');
  out.append(key);
  return out;
}

// Keys sort as the numbers do.
std::string EntryKey(uint64_t number) { return fmt::format("{:020}", number); }

}  // namespace

ViewJournal::ViewJournal(std::shared_ptr<store::KeelDatabase> views,
                         std::shared_ptr<EventStore> events)
    : views_(std::move(views)), events_(std::move(events)) {}

// Keyed by thread id, so a save's capture, pending event and saved entries are seen only by the
// thread that runs that save.
ViewJournal::ThreadState& ViewJournal::State() {
  std::lock_guard lock(mu_);
  return threads_[std::this_thread::get_id()];
}

// Waits until no other thread has a save in flight or holds the journal,
// then holds it: saves wait in BeforePublish until it is let go.
ViewJournal::Hold::Hold(ViewJournal& j) : j_(j) {
  std::unique_lock lock(j_.mu_);
  const auto self = std::this_thread::get_id();
  j_.cv_.wait(lock, [&] {
    return (j_.holder_ == std::thread::id() || j_.holder_ == self) &&
           (j_.saver_ == std::thread::id() || j_.saver_ == self);
  });
  // A Hold taken again on a thread that already holds the journal passes at once; nested_ leaves
  // the release to the outer Hold.
  nested_ = j_.holder_ == self;
  j_.holder_ = self;
}

ViewJournal::Hold::~Hold() {
  // Only the outermost Hold clears holder_ and wakes the threads waiting in Hold and
  // BeforePublish.
  if (nested_) return;
  std::lock_guard lock(j_.mu_);
  j_.holder_ = std::thread::id();
  j_.cv_.notify_all();
}

Status ViewJournal::Create(const std::vector<const store::Createable*>& createables) {
  return views_->Create(createables);
}

// Reads go straight to the views database and record nothing; only writes are journaled.
Result<Json> ViewJournal::GetJson(std::string_view bucket, std::string_view key) {
  return views_->GetJson(bucket, key);
}

Result<std::vector<Json>> ViewJournal::ListJson(std::string_view bucket) {
  return views_->ListJson(bucket);
}

Result<store::SharedRecordList> ViewJournal::ListDecoded(std::string_view bucket,
                                                         const store::RecordType& type) {
  return views_->ListDecoded(bucket, type);
}

Result<store::SharedRecord> ViewJournal::GetDecoded(std::string_view bucket, std::string_view key,
                                                    const store::RecordType& type) {
  return views_->GetDecoded(bucket, key, type);
}

Status ViewJournal::SetNoSync(bool no_sync) { return views_->SetNoSync(no_sync); }

void ViewJournal::KeepValue(Capture& capture, std::string_view bucket, std::string_view key,
                            std::optional<Json> before) {
  // Marking the key seen keeps only the first write of an event, so what is kept is the value from
  // before the event, not one the same event wrote earlier.
  capture.seen.insert(SeenKey(bucket, key));
  capture.writes.push_back({std::string(bucket), std::string(key), std::move(before)});
  ++former_values_;
}

Status ViewJournal::Keep(std::string_view bucket, std::string_view key) {
  // Without a capture (no save in flight on this thread, or a bulk run with capture turned off),
  // writes pass through unrecorded.
  Capture* capture = State().capture;
  if (capture == nullptr) return Ok();
  if (capture->seen.contains(SeenKey(bucket, key))) return Ok();
  // Read inside the running transaction: the value as this event found it.
  // A value that does not open is put back as absent.
  auto stored = views_->GetJson(bucket, key);
  KeepValue(*capture, bucket, key, stored ? std::optional<Json>(std::move(*stored)) : std::nullopt);
  return Ok();
}

Status ViewJournal::Delete(std::string_view bucket, std::string_view key) {
  // Keep must run before the write so that it reads the value being replaced.
  if (Status s = Keep(bucket, key); !s) return s;
  return views_->Delete(bucket, key);
}

Status ViewJournal::PutJson(std::string_view bucket, std::string_view key, const Json& value) {
  if (Status s = Keep(bucket, key); !s) return s;
  return views_->PutJson(bucket, key, value);
}

Status ViewJournal::UpdateJson(std::string_view bucket, std::string_view key,
                               const JsonChange& change) {
  Capture* capture = State().capture;
  // Already kept or not capturing: the change passes through as it is.
  if (capture == nullptr || capture->seen.contains(SeenKey(bucket, key))) {
    return views_->UpdateJson(bucket, key, change);
  }
  // The stored value reaches `change` anyway: keep it from there.
  return views_->UpdateJson(bucket, key, [&](const Json* stored) -> Result<Json> {
    KeepValue(*capture, bucket, key,
              stored != nullptr ? std::optional<Json>(*stored) : std::nullopt);
    return change(stored);
  });
}

std::optional<Status> ViewJournal::UpdateHeld(std::string_view bucket, std::string_view key,
                                              const std::type_info& type, const HeldDecode& decode,
                                              const HeldChange& change) {
  // Does nothing and returns std::nullopt when the views database is not holding updates.
  if (!views_->HoldingUpdates()) return std::nullopt;
  Capture* capture = State().capture;
  if (capture != nullptr && !capture->seen.contains(SeenKey(bucket, key))) {
    // A held record is kept as a clone rather than as JSON; when no clone comes back, Keep reads
    // it as JSON instead.
    if (std::unique_ptr<store::HeldRecord> held = views_->CloneHeld(bucket, key)) {
      capture->seen.insert(SeenKey(bucket, key));
      capture->writes.push_back(
          {std::string(bucket), std::string(key), std::nullopt, std::move(held)});
      ++former_values_;
    } else if (Status s = Keep(bucket, key); !s) {
      return s;
    }
  }
  return views_->UpdateHeld(bucket, key, type, decode, change);
}

Status ViewJournal::PutBack(const std::vector<Write>& writes) {
  // Newest first, so that where the list holds one key twice, the oldest before-image is written
  // last and stays.
  for (auto it = writes.rbegin(); it != writes.rend(); ++it) {
    if (it->before_held) {
      views_->RestoreHeld(it->bucket, it->key, it->before_held->Clone());
      continue;
    }
    Status s = it->before ? views_->PutJson(it->bucket, it->key, *it->before)
                          : views_->Delete(it->bucket, it->key);
    // A bucket that no longer exists has nothing to put back, so ErrNoSuchBucket is passed over.
    if (!s && !s.error().Is(store::ErrNoSuchBucket)) return s;
  }
  return Ok();
}

Status ViewJournal::InTransaction(const std::function<Status()>& work) {
  ThreadState& t = State();
  // A nested call on the same thread joins the outer capture and its transaction.
  if (t.capture != nullptr) return work();
  Capture capture;
  struct Close {
    ThreadState& t;
    // Clears the thread's pointer to `capture` on every way out, since `capture` lives in this
    // call's frame.
    ~Close() { t.capture = nullptr; }
  };

  if (t.bulk) {
    // The caller undoes the writes of a failed event itself.
    if (!t.bulk_capture) return work();
    // Inside one transaction for many events: undo this event's writes
    // there when one of its views fails.
    Status s;
    {
      Close close{t};
      t.capture = &capture;
      s = work();
    }
    if (!s) {
      // Only the first put-back failure is kept; InOneTransaction turns it into the result of the
      // whole transaction even when the work succeeds.
      if (Status back = PutBack(capture.writes); !back && !t.bulk_error)
        t.bulk_error = back.error();
    }
    return s;
  }

  // The pending event is taken by this call alone, so later InTransaction calls of the same save
  // write no position and no entry.
  std::optional<Pending> pending = std::move(t.pending);
  t.pending.reset();
  std::vector<uint64_t> clearing;
  {
    std::lock_guard lock(mu_);
    // Committed entries to delete in this transaction. They leave committed_ only after it
    // succeeds, so a failed transaction leaves them for the next one or for Close.
    clearing.assign(committed_.begin(), committed_.end());
  }
  uint64_t number = 0;
  Status s = views_->InTransaction([&]() -> Status {
    {
      Close close{t};
      t.capture = &capture;
      if (Status w = work(); !w) return w;
      // The views now hold the save's event: so says their position, put
      // back with them should the save not be kept.
      if (pending) {
        if (Status p = PutJson(kViewPositionBucket, kViewPositionKey,
                               ToJson(ViewPosition{.Number = static_cast<int64_t>(pending->number),
                                                   .EventId = pending->event_id,
                                                   .AggregateId = pending->aggregate_id,
                                                   .Version = pending->version,
                                                   .Type = pending->type}));
            !p) {
          return p;
        }
        // Put back with the views, too, should the save not be kept: its
        // numbers are drawn again.
        if (Status r = RaiseTaken(pending->number, command_number_ ? command_number_() : 0); !r) {
          return r;
        }
      }
    }
    // An entry is stored only when the event changed some view. The capture has closed by now, so
    // the entry and the deletions below are not journaled, while the position and numbers written
    // above are.
    if (pending && !capture.writes.empty()) {
      JournalEntry entry{.AggregateId = pending->aggregate_id,
                         .EventId = pending->event_id,
                         .Version = pending->version,
                         .Writes = {},
                         .CausationId = pending->causation_id};
      {
        std::lock_guard lock(mu_);
        // Drawn under mu_ because saves on other threads draw from the same counter.
        number = next_number_++;
      }
      entry.Number = static_cast<int64_t>(number);
      entry.Writes.reserve(capture.writes.size());
      for (const Write& w : capture.writes) entry.Writes.push_back({w.bucket, w.key, w.before});
      if (Status p = views_->Put(kViewJournalBucket, EntryKey(number), entry); !p) return p;
    }
    // Entries of saves that the event store has committed since.
    for (uint64_t n : clearing) {
      if (Status d = views_->Delete(kViewJournalBucket, EntryKey(n)); !d) return d;
    }
    return Ok();
  });
  // On failure, committed_ and the thread's saved entries are left untouched.
  if (!s) return s;
  {
    std::lock_guard lock(mu_);
    for (uint64_t n : clearing) committed_.erase(n);
  }
  // Kept per thread until AfterSave learns the result: marked committed, or put back.
  if (number != 0) t.saved.push_back({number, std::move(capture.writes)});
  return Ok();
}

Status ViewJournal::BeforePublish(std::string_view aggregate_id, const Event& event,
                                  uint64_t number) {
  {
    std::unique_lock lock(mu_);
    const auto self = std::this_thread::get_id();
    // Waits while another thread holds the journal. Setting saver_ then makes any new Hold wait
    // until AfterSave clears it.
    cv_.wait(lock, [&] { return holder_ == std::thread::id() || holder_ == self; });
    saver_ = self;
  }
  // Entries left by a failed put-back are settled before this save writes anything new.
  if (heal_pending_.load()) {
    if (auto healed = Heal(); !healed)
      return FailWrap("failed to repair the views", healed.error());
  }
  if (before_save_) {
    if (Status s = before_save_(); !s) return s;
  }
  // Read by the next InTransaction on this thread, which writes the position and the journal entry
  // for this event.
  State().pending = Pending{std::string(aggregate_id), event.EventId(), event.Version(), number,
                            std::string(event.EventName()), event.CausationId()};
  return Ok();
}

void ViewJournal::AfterSave(std::string_view aggregate_id, const Status& result) {
  ThreadState& t = State();
  // Cleared whether or not an InTransaction used it.
  t.pending.reset();
  std::vector<Stored> saved = std::move(t.saved);
  t.saved.clear();
  if (result) {
    std::lock_guard lock(mu_);
    // Committed entries are not deleted here; the next InTransaction or Close deletes them from
    // the views database.
    for (const Stored& s : saved) committed_.insert(s.number);
  } else {
    if (!saved.empty()) {
      // Newest entry first, each put back and its journal entry deleted within one views
      // transaction.
      Status back = views_->InTransaction([&]() -> Status {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
          if (Status s = PutBack(it->writes); !s) return s;
          if (Status s = views_->Delete(kViewJournalBucket, EntryKey(it->number)); !s) return s;
        }
        return Ok();
      });
      if (back) {
        put_back_ += static_cast<int64_t>(saved.size());
        Logf("put back the views of a failed save: aggregate {}", aggregate_id);
      } else {
        // The entries are stored: Heal finds them before the next save.
        Logf("failed to put back the views of a failed save: aggregate {}: {}", aggregate_id,
             back.error());
        heal_pending_ = true;
      }
    }
    // Called on every failed save, including when nothing was captured or the put-back failed.
    if (on_put_back_) on_put_back_(aggregate_id);
  }
  std::function<void()> after;
  {
    std::lock_guard lock(mu_);
    // The numbers taken were put back with the views (or not): read again.
    if (!result) taken_.reset();
    saver_ = std::thread::id();
    cv_.notify_all();
    // Copied under mu_ and called after the lock is released, so the callback runs without mu_
    // held.
    after = after_save_;
  }
  if (after) after();
}

bool ViewJournal::SaveInFlight() {
  std::lock_guard lock(mu_);
  return saver_ != std::thread::id();
}

Result<bool> ViewJournal::EventStored(std::string_view aggregate_id, std::string_view event_id,
                                      int64_t version) {
  // An aggregate that is not found means the event was never stored, which is answered as false
  // rather than as an error.
  auto events = events_->GetEventsForAggregate(CallContext(), aggregate_id);
  if (!events) {
    if (events.error().Is(ErrAggregateNotFound)) return false;
    return std::unexpected(events.error());
  }
  for (const EventPtr& e : *events) {
    // An entry with an empty event id is matched by version instead.
    if (event_id.empty() ? e->Version() == version : e->EventId() == event_id) return true;
  }
  return false;
}

Result<int> ViewJournal::Heal() {
  Hold hold(*this);
  auto listed = views_->ListJson(kViewJournalBucket);
  if (!listed && !listed.error().Is(store::ErrNoSuchBucket)) {
    Logf("failed to read the view journal: {}", listed.error());
    return std::unexpected(listed.error());
  }
  std::vector<JournalEntry> entries;
  if (listed) {
    entries.reserve(listed->size());
    for (const Json& json : *listed) {
      JournalEntry entry;
      if (Status s = FromJson(json, entry); !s) {
        Logf("failed to read a view journal entry: {}", s.error());
        return std::unexpected(s.error());
      }
      entries.push_back(std::move(entry));
    }
  }
  // Sorted by number so that the put-back loop below can walk from the newest entry down.
  std::ranges::sort(entries, {}, &JournalEntry::Number);
  if (!entries.empty()) {
    std::lock_guard lock(mu_);
    // Keeps numbers drawn after this Heal from reusing a stored entry's key: with entries up to 7,
    // next_number_ becomes at least 8.
    next_number_ = std::max(next_number_, static_cast<uint64_t>(entries.back().Number) + 1);
  }

  // Which entries belong to events that the store does not hold.
  std::vector<bool> back(entries.size(), false);
  for (size_t i = 0; i < entries.size(); ++i) {
    const JournalEntry& e = entries[i];
    auto stored = EventStored(e.AggregateId, e.EventId, e.Version);
    if (!stored) {
      Logf("failed to read the events of aggregate {}: its view records are left as they are: {}",
           e.AggregateId, stored.error());
      // An entry whose events cannot be read is neither put back nor counted, but it is still
      // deleted below.
      continue;
    }
    // The command log logged the command that made it: the save was
    // committed, and the file that held the event was put back or replaced
    // since (what it lacks is counted apart). Its views stay.
    if (!*stored && !e.CausationId.empty() && logged_) {
      if (logged_(e.CausationId)) {
        Logf("the event {} of {} is not in the event store, but its command was logged: the file "
             "lost it after it was saved; its view records stay",
             e.EventId, e.AggregateId);
        continue;
      }
    }
    // Put back only when the store lacks the event.
    back[i] = !*stored;
  }

  int count = 0;
  if (!entries.empty()) {
    Status s = views_->InTransaction([&]() -> Status {
      // From the highest number down, so a key written by several events ends with the
      // before-image of the oldest one.
      for (size_t i = entries.size(); i-- > 0;) {
        const JournalEntry& e = entries[i];
        if (back[i]) {
          std::vector<Write> writes;
          writes.reserve(e.Writes.size());
          for (const JournalWrite& w : e.Writes) writes.push_back({w.Bucket, w.Key, w.Before});
          if (Status p = PutBack(writes); !p) return p;
          ++count;
        }
        // Every entry is deleted, whether it was put back or not.
        if (Status d =
                views_->Delete(kViewJournalBucket, EntryKey(static_cast<uint64_t>(e.Number)));
            !d) {
          return d;
        }
      }
      return Ok();
    });
    if (!s) {
      Logf("failed to repair the views: {}", s.error());
      // Set again so that the next BeforePublish tries once more.
      heal_pending_ = true;
      return std::unexpected(s.error());
    }
  }
  {
    std::lock_guard lock(mu_);
    // Every entry has been deleted from the bucket, so committed_ has nothing left to clear.
    committed_.clear();
  }
  heal_pending_ = false;
  put_back_ += count;
  if (count > 0) Logf("put back the views of {} events that were not stored", count);
  return count;
}

Status ViewJournal::InOneTransaction(const std::function<Status()>& work) {
  Hold hold(*this);
  ThreadState& t = State();
  t.bulk = true;
  t.bulk_capture = true;
  t.bulk_error.reset();
  Status s = views_->InTransaction([&]() -> Status {
    Status w = work();
    // The work succeeded, but a failed event's put-back did not, so the whole transaction fails
    // with that error.
    if (w && t.bulk_error) return std::unexpected(*t.bulk_error);
    return w;
  });
  t.bulk = false;
  // Restored to capturing, the default for the next bulk run.
  t.bulk_capture = true;
  t.bulk_error.reset();
  return s;
}

void ViewJournal::CaptureInBulk(bool capture) {
  ThreadState& t = State();
  // Outside InOneTransaction the flag is ignored.
  if (t.bulk) t.bulk_capture = capture;
}

Result<std::optional<ViewPosition>> ViewJournal::Position() {
  auto stored = views_->GetJson(kViewPositionBucket, kViewPositionKey);
  if (!stored) {
    // A missing bucket or key means there is no position yet, returned as an empty optional.
    if (stored.error().Is(store::ErrNoSuchBucket) || stored.error().Is(ErrDataNotFound)) {
      return std::optional<ViewPosition>();
    }
    return std::unexpected(stored.error());
  }
  ViewPosition position;
  if (Status s = FromJson(*stored, position); !s) return std::unexpected(s.error());
  return std::optional<ViewPosition>(std::move(position));
}

Status ViewJournal::WritePosition(const ViewPosition& position) {
  if (Status s = views_->PutJson(kViewPositionBucket, kViewPositionKey, ToJson(position)); !s) {
    return s;
  }
  // A negative position counts as 0. Passing 0 for commands never raises a maximum, so commands
  // stay as they are.
  return RaiseTaken(static_cast<uint64_t>(std::max<int64_t>(position.Number, 0)), 0);
}

Result<NumbersTaken> ViewJournal::Taken() {
  auto stored = views_->GetJson(kNumbersTakenBucket, kNumbersTakenKey);
  NumbersTaken taken;
  if (!stored) {
    if (stored.error().Is(store::ErrNoSuchBucket) || stored.error().Is(ErrDataNotFound)) {
      return taken;
    }
    return std::unexpected(stored.error());
  }
  if (Status s = FromJson(*stored, taken); !s) return std::unexpected(s.error());
  return taken;
}

Status ViewJournal::RaiseTaken(uint64_t events, uint64_t commands) {
  std::optional<NumbersTaken> known;
  {
    std::lock_guard lock(mu_);
    // taken_ caches the stored numbers. It is empty after Forget or a failed save, and is then
    // read from the views.
    known = taken_;
  }
  if (!known) {
    auto stored = Taken();
    // Unread, it is written from what this run knows.
    known = stored ? *stored : NumbersTaken();
  }
  NumbersTaken raised = *known;
  // For example, a stored Events of 40 with events 42 gives 42, while events 35 keeps 40.
  raised.Events = std::max<int64_t>(raised.Events, static_cast<int64_t>(events));
  raised.Commands = std::max<int64_t>(raised.Commands, static_cast<int64_t>(commands));
  // Nothing rose, so only the cache is updated and nothing is written.
  if (raised == *known) {
    std::lock_guard lock(mu_);
    taken_ = raised;
    return Ok();
  }
  // Through the capture of a save in flight: put back with its views.
  if (Status s = PutJson(kNumbersTakenBucket, kNumbersTakenKey, ToJson(raised)); !s) return s;
  std::lock_guard lock(mu_);
  taken_ = raised;
  return Ok();
}

void ViewJournal::Forget() {
  std::lock_guard lock(mu_);
  // Drops what this run knows of the stored state without touching the views database.
  committed_.clear();
  taken_.reset();
  heal_pending_ = false;
}

Status ViewJournal::Close() {
  std::vector<uint64_t> clearing;
  {
    std::lock_guard lock(mu_);
    clearing.assign(committed_.begin(), committed_.end());
  }
  // Deletes committed entries as the start of a save does; on failure they stay in committed_.
  if (clearing.empty()) return Ok();
  Status s = views_->InTransaction([&]() -> Status {
    for (uint64_t n : clearing) {
      if (Status d = views_->Delete(kViewJournalBucket, EntryKey(n)); !d) return d;
    }
    return Ok();
  });
  if (!s) return s;
  std::lock_guard lock(mu_);
  for (uint64_t n : clearing) committed_.erase(n);
  return Ok();
}

}  // namespace tarnwick::app
