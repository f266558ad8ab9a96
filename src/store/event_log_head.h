// EventLogHead: where the event store asks how far events.db goes. The
// newest commit's log shows its counters (read in the caller's
// transaction); this run's saves drew numbers the file may no longer show
// (LogNumbers); and the newest commit itself may have been lost at open (its
// meta page did not read), holding every write but the one that puts back
// what it wrote. Every save, write-back, heal and salvage asks here, and so
// does every reader of how far the events go (NewestEvent).
#ifndef TARNWICK_STORE_EVENT_LOG_HEAD_H_
#define TARNWICK_STORE_EVENT_LOG_HEAD_H_

#include <cstdint>
#include <functional>
#include <optional>

#include "base/error.h"
#include "keeldb/keeldb.h"
#include "store/data_file.h"
#include "store/log_numbers.h"

namespace tarnwick::store {

class EventLogHead {
 public:
  // `file` is events.db; it must outlive the head.
  explicit EventLogHead(DataFile& file) : file_(file) {}
  EventLogHead(const EventLogHead&) = delete;
  EventLogHead& operator=(const EventLogHead&) = delete;

  // What the event log `log` (of the caller's transaction; null: none)
  // shows of its newest number.
  static LogCounters Shown(keeldb::Bucket* log);
  // The number of the newest event `log` holds (0: none): its newest entry,
  // as Shown finds it. Its sequence and "LastSerial" name where the next
  // number is drawn from, not how far the events go: one of them spoiled
  // low would hide events, spoiled high name events that are not there.
  static uint64_t NewestEvent(keeldb::Bucket* log) { return Shown(log).newest_entry; }

  // The newest number taken, in the file (`shown`) or by this run: the next
  // number drawn is one above it.
  uint64_t NewestTaken(const LogCounters& shown) const { return numbers_.NewestTaken(shown); }
  // Whether the file shows fewer numbers than this run drew (it was put
  // back or replaced, lost a commit, or a heal did not find them).
  bool FileLacksDrawn(const LogCounters& shown) const { return numbers_.Drawn() > shown.Highest(); }
  // A write of this run committed numbers up to `newest`.
  void Drew(uint64_t newest) { numbers_.Drew(newest); }
  // The highest number a write of this run committed (0: none).
  uint64_t Drawn() const { return numbers_.Drawn(); }
  // Numbers up to `number` are held elsewhere (the views): none is drawn.
  void Raise(uint64_t number) { numbers_.Raise(number); }
  // The file showed `shown` to this run (LogNumbers::Saw of its newest
  // entry); the newest it showed.
  void Saw(const LogCounters& shown) { numbers_.Saw(shown.newest_entry); }
  uint64_t Seen() const { return numbers_.Seen(); }
  // What Raise set.
  uint64_t Floor() const { return numbers_.Floor(); }

  // The newest commit's meta page did not read at open: what was found,
  // while writes wait for a look at what that commit wrote (none once the
  // look wrote the page anew, or when there was nothing).
  std::optional<keeldb::MetaPageFault> LostCommit() const { return file_.MetaFault(); }
  bool LostCommitWaiting() const { return LostCommit().has_value(); }
  // The one write let through while the lost commit holds writes: it puts
  // back what was found, and its commit writes the meta page anew. Without
  // a lost commit it is an ordinary write.
  Status WriteResolvingLostCommit(const std::function<Status(keeldb::Tx&)>& fn) {
    return file_.UpdateResolvingMetaFault(fn);
  }

 private:
  DataFile& file_;
  LogNumbers numbers_;
};

}  // namespace tarnwick::store

#endif  // TARNWICK_STORE_EVENT_LOG_HEAD_H_
