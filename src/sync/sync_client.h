// The sync client: exchanges event records with a sync server.
//
// The client runs a thread of its own for the whole life of the program. On
// a timer, or at once when triggered, it sends the server every event logged
// locally after the last serial it knows, receives the server's events in
// return, saves each of them through the event store (so the views see
// them) and then stores the serial the server returned. The server address,
// the bearer token and the last serial come from the SyncPreferences.
//
//   SyncClient client(event_store, &command_store, prefs);
//   client.Start();                          // the sync thread
//   client.SetInterval(5 * kMinute);         // timed syncs on
//   client.Trigger();                        // one sync now
//   ...
//   client.Shutdown();                       // joins the thread
//
// The thread, repeated until shutdown: wait for the first of
//  - the timer (Interval after the previous pass ended): a sync when timed
//    syncs are on, else nothing;
//  - a new interval: above zero turns timed syncs on with that interval,
//    zero or less turns them off; the timer restarts from now;
//  - a trigger: logs "triggered!" and syncs, timed syncs on or off; the timer
//    restarts after it;
//  - shutdown: the thread ends.
// SetInterval and Trigger only hand their value over and return at once;
// triggers that arrive before the thread takes the first are one trigger,
// and of several intervals handed over before the thread looks, the last
// counts.
//
// One sync:
//  1. Update the preferences ("failed to update sync client prefs: ...").
//  2. Without a server or a token: "need server and token", nothing sent.
//  3. Read the events logged after the stored last serial.
//  4. POST them as JSON (sync_message.h) to the server's "/api/v1/sync"
//     (sync_url.h) with "Authorization: Bearer <token>", over HTTPS, or plain
//     HTTP to a loopback server only. The exchange is bounded by a connect
//     time-out, a total time-out and a cap on the reply size (SyncOptions),
//     and a shutdown cancels it.
//  5. Any status but 200 ends the sync ("unsuccessful response: 401
//     Unauthorized").
//  6. Decode the whole reply, every record turned into its event, before
//     anything is saved: a record of an unknown type or with unreadable data
//     ends the sync with nothing saved.
//  7. Save each event, in order, with SaveEvents(aggregate id, {event},
//     version - 1) in a context carrying the record's causation and
//     correlation identifiers. The first failed save ends the sync; events
//     saved before it stay and the last serial is not changed.
//  8. Store the reply's "LastSerial" (also when empty).
// Every failure ends the sync with one log line and nothing is retried
// before the next timer tick or trigger. Log lines name counts, sizes,
// serials, identifiers and status codes, never a body, the token or an
// event's data.
#ifndef TARNWICK_SYNC_SYNC_CLIENT_H_
#define TARNWICK_SYNC_SYNC_CLIENT_H_

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/time.h"
#include "domain/store_contracts.h"
#include "sync/http_post.h"
#include "sync/sync_preferences.h"

namespace tarnwick::sync {

struct SyncOptions {
  // Bounds of each HTTP exchange (connect and total time-out, reply cap).
  HttpLimits http;
  // Start held: no sync runs until Release. The shell holds the client until
  // the first unlock has set the store ciphers, so that nothing received
  // from a server is written to the files unsealed.
  bool held = false;
};

class SyncClient {
 public:
  // The interval the client starts with; timed syncs start off.
  static constexpr Duration kDefaultInterval = 5 * kMinute;
  // The interval kept while timed syncs are off.
  static constexpr Duration kOffInterval = kHour;

  // `storage` and `prefs` must outlive the client; `queue` (the command log)
  // is kept for the shell's wiring and never called; it may be null.
  SyncClient(EventStore& storage, CommandStore* queue, SyncPreferences& prefs,
             SyncOptions options = {});
  // Shuts down and joins the thread if that has not been done.
  ~SyncClient();

  SyncClient(const SyncClient&) = delete;
  SyncClient& operator=(const SyncClient&) = delete;

  // Starts the sync thread running Run. Does nothing when the client was
  // started already or has been shut down.
  void Start();

  // The body of the sync thread; returns after Shutdown. For callers that
  // run it on a thread of their own instead of Start; call it once.
  void Run();

  // Hands a new interval to the sync thread without waiting for it. Zero or
  // less turns timed syncs off. Ignored after Shutdown.
  void SetInterval(Duration interval);

  // Asks for a sync now without waiting for it. While a sync runs, logs
  // "sync running, ignoring trigger" and does nothing. Ignored after
  // Shutdown.
  void Trigger();

  // Lets syncs run from now on (see SyncOptions::held). A trigger that came
  // while held runs now; timer ticks while held were skipped.
  void Release();
  bool Held() const;

  // Stops the thread: an HTTP exchange in flight is cancelled (its sync then
  // ends like on a transport error), a sync saving events finishes first.
  // Waits until the thread has ended (joining it when Start made it);
  // returns at once when the thread never ran. Intervals and triggers not
  // yet taken are dropped. Safe to call more than once.
  void Shutdown();

  // Whether a sync is running now.
  bool Syncing() const;
  // Whether timed syncs are on, and their interval (as the thread last took
  // them).
  bool Enabled() const;
  Duration Interval() const;

  // Runs one sync on the calling thread, as the sync thread does (for
  // tests and tools; never while the thread may sync too).
  void SyncOnce();

 private:
  // One sync; `syncing_` is set by the caller and cleared after it.
  void DoSync();

  EventStore& storage_;
  CommandStore* queue_;
  SyncPreferences& prefs_;
  SyncOptions options_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool enabled_ = false;                      // timed syncs on
  bool held_ = false;                         // syncs wait for Release
  bool stopped_ = false;                      // Shutdown was called
  bool syncing_ = false;                      // a sync runs
  bool running_ = false;                      // Run is in its loop
  bool trigger_pending_ = false;              // a trigger waits for the thread
  std::optional<Duration> pending_interval_;  // an interval waits for the thread
  Duration interval_ = kDefaultInterval;
  std::atomic<bool> cancel_{false};  // read by the HTTP exchange
  std::thread thread_;
};

}  // namespace tarnwick::sync

#endif  // TARNWICK_SYNC_SYNC_CLIENT_H_
