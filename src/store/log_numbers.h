// The numbers of a log: the event store's "Log" and the command log's "Log"
// count their entries 1, 2, ... across the whole file, each entry keyed by
// the serial text of its number, beside the bucket's sequence and
// "LastSerial" (the newest number as bare text). One rule draws every new
// number in both:
//
//   a save draws above every number the log shows (the sequence,
//   "LastSerial" and its newest entry, each written by every save: one of
//   them spoiled low must not hand out a number in use), above every number
//   a save of this run drew and committed (a file put back older, or a
//   commit lost under the open store, shows fewer: their numbers were
//   acknowledged and are not handed out twice), and above the numbers known
//   to be held elsewhere (the views' record of the newest event they hold,
//   raised at the start).
//
// Nothing resets what a run drew: a heal or a file put back in place of the
// open one changes what the file shows, not what was handed out.
#ifndef TARNWICK_STORE_LOG_NUMBERS_H_
#define TARNWICK_STORE_LOG_NUMBERS_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keeldb/keeldb.h"
#include "store/data_file.h"

namespace tarnwick::store {

// The log bucket of both stores, and the key of its newest serial.
inline constexpr char kLogBucket[] = "Log";
inline constexpr char kLastSerialKey[] = "LastSerial";

// The number of a log key, or none for a key that is no serial
// ("LastSerial", or a key spoiled into something else).
std::optional<uint64_t> LogKeyNumber(std::string_view key);

// What a log shows of its newest number.
struct LogCounters {
  uint64_t sequence = 0;
  uint64_t last_serial = 0;  // 0 when missing or spoiled
  uint64_t newest_entry = 0;
  // The highest number any of them names.
  uint64_t Highest() const;
  bool Agree() const { return sequence == last_serial && last_serial == newest_entry; }
};

// Whether a log entry is what the store wrote under its key (a spoiled one
// at the end is looked past).
using LogEntryCheck = std::function<bool(std::string_view key, std::string_view value)>;

// The counters of `log` (none: all zero). The newest entry is the last of
// the bucket's keys (looking past up to 64 that are no entry by `check`).
LogCounters ReadLogCounters(keeldb::Bucket* log, const LogEntryCheck& check);

// The numbers from `after` + 1 through `through` under which `log` (null:
// none) holds no entry, ascending; the caller bounds the span.
std::vector<uint64_t> NumbersWithoutEntry(keeldb::Bucket* log, uint64_t after, uint64_t through);

// The numbers handed out by one open log, whatever its file shows. Any
// thread.
class LogNumbers {
 public:
  // The newest number taken: the first number a save draws is one above.
  uint64_t NewestTaken(const LogCounters& counters) const;
  // A save drew numbers up to `newest` and committed them.
  void Drew(uint64_t newest);
  // Numbers up to `number` are held elsewhere (the views): none of them is
  // drawn again.
  void Raise(uint64_t number);
  // The highest number a save of this run drew (0: none).
  uint64_t Drawn() const { return drawn_.load(); }
  // What Raise set (0: nothing).
  uint64_t Floor() const { return floor_.load(); }
  // The file showed numbers up to `number` (its newest entry) to this run.
  void Saw(uint64_t number) { RaiseTo(seen_, number); }
  // The newest entry the file showed to this run (0: none): a witness of
  // how far it went, should it be put back older.
  uint64_t Seen() const { return seen_.load(); }

 private:
  static void RaiseTo(std::atomic<uint64_t>& slot, uint64_t value);

  std::atomic<uint64_t> drawn_{0};
  std::atomic<uint64_t> floor_{0};
  std::atomic<uint64_t> seen_{0};
};

// The saves of this run that a store's file lacked, found when the file was
// put back or replaced under the open store (`replaced`), or when a save or
// a heal found the file showing fewer numbers than this run drew. Each
// store keeps what this run saved (the event store its events, the command
// log its commands: their stored copies, in memory, up to a budget; past it
// the oldest keep only their number, identifier and item), and writes back
// those the file lacks under their own numbers, or under new ones where the
// file holds another entry under theirs.
struct RunSavesReport {
  std::optional<FileReplaced> replaced;
  // This run's saves that the file did not hold.
  uint64_t lacked = 0;
  // Of them, written back (`renumbered` of them under new numbers).
  uint64_t written_back = 0;
  uint64_t renumbered = 0;
  // Of them, not kept in memory: lost, with the items they belong to and
  // what the user knows those by (the outcome the lost change gave, where
  // it had one; else empty).
  uint64_t lost = 0;
  std::vector<std::string> lost_aggregates;
  std::vector<std::string> lost_names;
  // The newest number written back (0: none).
  uint64_t newest = 0;
  // The newest entry the file's log held before anything was written back.
  uint64_t file_newest = 0;
};

}  // namespace tarnwick::store

#endif  // TARNWICK_STORE_LOG_NUMBERS_H_
