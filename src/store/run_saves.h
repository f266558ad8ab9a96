// RunSaves: what a store keeps of the saves of this run, so that a file put
// back older, replaced, or healed without them gets them back
// (RunSavesReport in log_numbers.h). The event store keeps its events here
// (their log copies), the command log its commands (their sealed values);
// both write them back through WriteBackRunSaves, which holds the one rule
// for what the file is found holding, which number a save is written under
// and how the log's counters follow.
//
// Memory. What is kept is counted as the heap holds it (each string's
// capacity, each entry's node), in two budgets, never more than both:
//  - the saves with their copies: while that budget lasts every save keeps
//    its stored copy; past it the oldest copies go first, and such a save
//    keeps its number, identifier, item and name, so that a file that lacks
//    it is told as having lost it, with its item;
//  - the saves without: past that budget the oldest keep only their number,
//    in runs of consecutive numbers, so that a file that lacks one is told
//    as having lost a change whose item cannot be told.
// So a session of any length holds at most the two budgets, and a short
// one (the usual case) everything.
//
// Threads: any; one lock guards the entries. WriteBackRunSaves holds it
// while it writes (inside the caller's write transaction), so nothing that
// runs there may call Keep.
#ifndef TARNWICK_STORE_RUN_SAVES_H_
#define TARNWICK_STORE_RUN_SAVES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "keeldb/keeldb.h"
#include "store/dropped_numbers.h"
#include "store/log_numbers.h"

namespace tarnwick::store {

// One save of this run.
struct RunSave {
  std::string id;         // the event's or the command's identifier
  std::string aggregate;  // the item it belongs to ("" when not known)
  std::string copy;       // what the store wrote; empty once no longer kept
  std::string name;       // what the user knows the item by ("": nothing)
};

class RunSaves {
 public:
  // What is kept of the saves without their copies, at most.
  static constexpr size_t kRestBudget = size_t{2} << 20;

  explicit RunSaves(size_t copies_budget, size_t rest_budget = kRestBudget)
      : copies_budget_(copies_budget), rest_budget_(rest_budget) {}
  RunSaves(const RunSaves&) = delete;
  RunSaves& operator=(const RunSaves&) = delete;

  // Other budgets (tests); what is kept shrinks to them at once.
  void SetBudgets(size_t copies, size_t rest = kRestBudget);
  // Saves committed under their numbers.
  void Keep(std::vector<std::pair<uint64_t, RunSave>> saves);

  // Whether no save was kept.
  bool Empty() const;
  // The heap the copies take, and the rest, as counted against the
  // budgets.
  size_t CopyBytes() const;
  size_t RestBytes() const;
  // Hands `fn` every save in number order: those kept whole or in part,
  // then (with a null save) the numbers kept alone. Under the lock: `fn`
  // must not call Keep.
  void ForEach(const std::function<void(uint64_t number, const RunSave* save)>& fn) const;
  // Whether the save numbered `number` still has its copy.
  bool Kept(uint64_t number) const;

 private:
  // The heap one entry takes without its copy, with it, and a string's.
  static size_t RestBytes(const RunSave& save);
  static size_t CopyEntryBytes(const RunSave& save);
  static size_t StringBytes(const std::string& s);
  size_t RestBytesLocked() const;
  // Drops copies, then whole entries, oldest first, until the budgets hold.
  void ShrinkLocked();
  // Keeps `number` alone.
  void KeepBareLocked(uint64_t number);
  // Takes what `save` counts off its budget.
  void Forget(const RunSave& save);

  mutable std::mutex mu_;
  size_t copies_budget_;               // guarded by mu_
  size_t rest_budget_;                 // guarded by mu_
  std::map<uint64_t, RunSave> saves_;  // guarded by mu_
  std::vector<NumberRange> bare_;      // guarded by mu_: numbers kept alone, ascending
  size_t copy_bytes_ = 0;              // guarded by mu_: entries with their copies, whole
  size_t rest_bytes_ = 0;              // guarded by mu_: the other entries (bare_ apart)
  uint64_t copies_from_ = 0;           // guarded by mu_: the oldest number that may keep a copy
};

// How a store writes the saves of this run back into its file, inside the
// write transaction of WriteBackRunSaves.
class RunSaveFile {
 public:
  virtual ~RunSaveFile() = default;
  // What the file holds for the save numbered `number` (null: only its
  // number is known).
  enum class Holds {
    kIt,       // the save, as it was written (or renumbered by an earlier write-back)
    kNothing,  // nothing under its number: it is written there
    kOther,    // another entry under its number: it takes a new one
  };
  virtual Result<Holds> Look(uint64_t number, const RunSave* save) = 0;
  // Writes `save` (numbered `number` when it was saved) under `at`, which
  // is a new number where another entry holds its own; what Look said last
  // was of this save. False when it could not be written (it is lost).
  virtual Result<bool> Write(uint64_t number, uint64_t at, const RunSave& save) = 0;
  // After the last Write.
  virtual Status Finish() { return Ok(); }
};

// Writes back every save of `saves` that the log `log` (of the caller's
// write transaction; its counters as read: `counters`) lacks, through
// `file`: under its own number, or above every number taken
// (`newest_taken` and the log's counters) where another entry holds it.
// Then "LastSerial" and the log's sequence name the newest number written,
// where they named less. Fills `report` (all but `replaced`).
Status WriteBackRunSaves(const RunSaves& saves, keeldb::Bucket& log, const LogCounters& counters,
                         uint64_t newest_taken, RunSaveFile& file, RunSavesReport* report);

}  // namespace tarnwick::store

#endif  // TARNWICK_STORE_RUN_SAVES_H_
