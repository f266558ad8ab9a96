/*
 * Runs the sync thread's wait loop and one sync pass. The mutex `mu_` guards every state flag, and
 * `cv_` wakes the loop whenever Trigger, SetInterval, Release or Shutdown changes them. Run waits,
 * applies a handed-over interval, decides whether a sync is due, and then calls DoSync with the
 * lock released and `syncing_` set. DoSync reads the preferences and the local events after the
 * last serial, posts them, and decodes the whole reply before saving each event; the serial is
 * stored only after all saves. Shutdown sets `cancel_`, which PostJson polls without the lock.
 */
#include "sync/sync_client.h"

#include <chrono>
#include <utility>
#include <vector>

#include "base/log.h"
#include "domain/context.h"
#include "sync/sync_message.h"
#include "sync/sync_url.h"

namespace tarnwick::sync {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A received record's header for a log line, with the size of its data
// but never the data; texts from the server are shortened and escaped.
std::string DescribeRecord(const store::RawJsonEventRecord& raw) {
  const EventRecord& r = raw.Record;
  return fmt::format(
      "EventRecord{{Id: \"{}\", Time: {}, Type: \"{}\", Version: {}, Serial: \"{}\", "
      "CausationId: \"{}\", CorrelationId: \"{}\", AggregateId: \"{}\", "
      "AggregateType: \"{}\", Data: <{} bytes>}}",
      Printable(r.Id), r.Time.Rfc3339(), Printable(r.Type), r.Version, Printable(r.Serial),
      Printable(r.CausationId), Printable(r.CorrelationId), Printable(r.AggregateId),
      Printable(r.AggregateType), raw.Data.size());
}

// An error's text for a log line, cut short: an error about received data
// may quote a header value of any length.
std::string Brief(const Error& e) {
  // Example: a 1000-byte message becomes its first 300 bytes plus "...", which is 303 bytes in
  // all.
  constexpr size_t kMax = 300;
  const std::string& m = e.Message();
  if (m.size() <= kMax) return m;
  return m.substr(0, kMax) + "...";
}

}  // namespace

SyncClient::SyncClient(EventStore& storage, CommandStore* queue, SyncPreferences& prefs,
                       SyncOptions options)
    : storage_(storage), queue_(queue), prefs_(prefs), options_(std::move(options)) {
  (void)queue_;
  // The flag is copied into `held_` so that Release can clear it under the mutex; `options_.held`
  // itself keeps its start value.
  held_ = options_.held;
}

// A std::thread still joinable when it is destroyed calls std::terminate, so the thread must be
// joined here, before the members go away.
SyncClient::~SyncClient() { Shutdown(); }

void SyncClient::Start() {
  std::lock_guard lock(mu_);
  // `stopped_` also blocks a Start after Shutdown, because Shutdown leaves `thread_` unjoinable.
  if (stopped_ || thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

void SyncClient::Run() {
  std::unique_lock lock(mu_);
  // A second Run, made concurrently or after Shutdown, returns at once and never touches the loop.
  if (stopped_ || running_) return;
  running_ = true;
  while (true) {
    auto ready = [this] {
      // A trigger does not wake the loop while held, but a new interval does, so settings still
      // apply while held.
      return stopped_ || (trigger_pending_ && !held_) || pending_interval_.has_value();
    };
    bool timer_fired = false;
    if (enabled_) {
      // The timer counts from the end of the previous pass. An interval too
      // large for the clock never fires.
      SteadyClock::time_point now = SteadyClock::now();
      // Adding the interval to now could overflow the time point, so it is checked against the
      // room left before the clock's maximum.
      auto room = SteadyClock::time_point::max() - now;
      if (std::chrono::duration_cast<SteadyClock::duration>(interval_) < room) {
        // wait_until returns the predicate's value, so false means the deadline passed with
        // nothing else ready, which counts as a timer tick.
        timer_fired = !cv_.wait_until(lock, now + interval_, ready);
      } else {
        cv_.wait(lock, ready);
      }
    } else {
      cv_.wait(lock, ready);
    }

    if (stopped_) break;
    if (pending_interval_) {
      Duration d = *pending_interval_;
      pending_interval_.reset();
      // Any interval of zero or less turns timed syncs off and parks the interval at kOffInterval.
      if (d > Duration::zero()) {
        enabled_ = true;
        interval_ = d;
      } else {
        enabled_ = false;
        interval_ = kOffInterval;
      }
      // Looping back restarts the wait, so the timer counts the new interval from now.
      continue;
    }
    // While held, a trigger waits for Release and timer ticks pass.
    bool triggered = trigger_pending_ && !held_;
    // A tick while held or off is skipped, but `trigger_pending_` stays set, so Release still runs
    // it.
    if (!triggered && (!timer_fired || !enabled_ || held_)) continue;
    // Set before the lock is let go, so that a trigger from now on sees the
    // sync running.
    trigger_pending_ = false;
    // A Trigger that arrives during DoSync sees `syncing_` and is dropped, not queued.
    syncing_ = true;
    lock.unlock();
    if (triggered) Log("triggered!");
    DoSync();
    lock.lock();
    syncing_ = false;
  }
  running_ = false;
  lock.unlock();
  // The notify wakes a Shutdown that is waiting for `running_` to clear when Run was called on a
  // caller's thread.
  cv_.notify_all();
}

void SyncClient::Release() {
  {
    std::lock_guard lock(mu_);
    held_ = false;
  }
  cv_.notify_all();
}

bool SyncClient::Held() const {
  std::lock_guard lock(mu_);
  return held_;
}

void SyncClient::SetInterval(Duration interval) {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    pending_interval_ = interval;
  }
  cv_.notify_all();
}

void SyncClient::Trigger() {
  {
    std::unique_lock lock(mu_);
    if (stopped_) return;
    if (!syncing_) {
      trigger_pending_ = true;
      lock.unlock();
      cv_.notify_all();
      return;
    }
  }
  Log("sync running, ignoring trigger");
}

void SyncClient::Shutdown() {
  std::unique_lock lock(mu_);
  stopped_ = true;
  // The flag is never reset, so every PostJson made after Shutdown ends as cancelled.
  cancel_.store(true);
  trigger_pending_ = false;
  pending_interval_.reset();
  cv_.notify_all();
  if (thread_.joinable()) {
    // A thread cannot join itself; the loop still ends after the current sync because `stopped_`
    // is set.
    if (thread_.get_id() == std::this_thread::get_id()) return;  // called from a sync
    // Moving the thread out lets a second Shutdown skip the join and wait on `running_` instead.
    // The lock is dropped before the join because Run needs `mu_` to leave its loop.
    std::thread t = std::move(thread_);
    lock.unlock();
    t.join();
    return;
  }
  // Run on a thread of the caller's: wait for it to leave its loop.
  cv_.wait(lock, [this] { return !running_; });
}

bool SyncClient::Syncing() const {
  std::lock_guard lock(mu_);
  return syncing_;
}

bool SyncClient::Enabled() const {
  std::lock_guard lock(mu_);
  return enabled_;
}

Duration SyncClient::Interval() const {
  std::lock_guard lock(mu_);
  return interval_;
}

void SyncClient::SyncOnce() {
  {
    std::lock_guard lock(mu_);
    // This skips the pass when the sync thread or another SyncOnce is already syncing.
    if (syncing_) return;
    syncing_ = true;
  }
  DoSync();
  std::lock_guard lock(mu_);
  syncing_ = false;
}

void SyncClient::DoSync() {
  if (auto s = prefs_.Update(); !s) {
    Logf("failed to update sync client prefs: {}", Brief(s.error()));
    return;
  }
  std::string server = prefs_.Server();
  std::string token = prefs_.Token();
  if (server.empty() || token.empty()) {
    Log("need server and token");
    return;
  }
  std::string last_serial = prefs_.LastSerial();

  CallContext ctx;
  auto events = storage_.GetEventsAfter(ctx, last_serial);
  if (!events) {
    Logf("failed to get sync events: {}", Brief(events.error()));
    return;
  }
  Logf("sending {} events, last serial={}", events->size(), Printable(last_serial));
  std::string request = EncodeSyncRequest(last_serial, *events);
  // The encoded request now holds the events, so the list is freed early.
  events->clear();

  auto endpoint = SyncEndpointFor(server);
  if (!endpoint) {
    Logf("failed to create request: {}", endpoint.error());
    return;
  }
  Logf("sending request: {} ({} bytes)", endpoint->url, request.size());
  auto reply = PostJson(*endpoint, token, request, options_.http, cancel_);
  request.clear();
  if (!reply) {
    Logf("post request failed: {}", reply.error());
    return;
  }
  if (reply->status != 200) {
    Logf("unsuccessful response: {}", StatusText(reply->status));
    return;
  }
  Logf("got response: {} bytes", reply->body.size());

  auto message = DecodeSyncReply(reply->body);
  reply->body.clear();
  if (!message) {
    Logf("failed to unmarshal sync events: {}", Brief(message.error()));
    return;
  }
  Logf("got new events from server: {}", message->Events.size());

  // Every record becomes its event before anything is saved.
  std::vector<EventRecord> received;
  // Every record is decoded before any save, so one bad record returns with nothing stored.
  received.reserve(message->Events.size());
  for (const store::RawJsonEventRecord& raw : message->Events) {
    auto record = DecodeReceivedEvent(raw);
    if (!record) {
      if (record.error().Is(ErrUnknownEventType)) {
        Logf("failed to find event constructor for type: {}", Printable(raw.Record.Type));
      } else {
        Logf("failed to decode event: {} (record {})", Brief(record.error()),
             Printable(raw.Record.Id));
      }
      return;
    }
    Logf("got sync event: {}", DescribeRecord(raw));
    received.push_back(std::move(*record));
  }
  message->Events.clear();

  for (const EventRecord& record : received) {
    CallContext save_ctx = ContextWithCausationIdAndCorrelationId(CallContext(), record.CausationId,
                                                                  record.CorrelationId);
    if (auto s =
            storage_.SaveEvents(save_ctx, record.AggregateId, {record.Data}, record.Version - 1);
        !s) {
      Logf("failed to save event: {}", Brief(s.error()));
      return;
    }
  }

  // This is reached only when every save succeeded. A failed store is just logged, so the next
  // sync resends from the old serial.
  if (auto s = prefs_.SetLastSerial(message->LastSerial); !s) {
    Logf("failed to set last serial: {}", s.error());
  }
  // The serial is read back from the preferences, so it shows the old serial when SetLastSerial
  // failed.
  Logf("got {} events, last received serial={}", received.size(), Printable(prefs_.LastSerial()));
}

}  // namespace tarnwick::sync
