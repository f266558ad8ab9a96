/*
 * Keeps the saves of a run in a number-ordered map, counting their heap against two budgets, and
 * writes back what a file lacks. Keep adds entries and ShrinkLocked sheds them: first copies from
 * the oldest upward, then whole copyless entries from the front into bare_ ranges. Every change
 * holds mu_. WriteBackRunSaves walks ForEach once to bound new numbers and again to look up, write
 * or lose each save, then raises the log's counters.
 */
#include "store/run_saves.h"

#include <algorithm>
#include <map>
#include <string>

#include "domain/ids.h"

namespace tarnwick::store {
namespace {

// What a node of the map takes beside its value: the tree's links and
// colour, and the key.
constexpr size_t kNodeBytes = 4 * sizeof(void*) + sizeof(uint64_t);

}  // namespace

size_t RunSaves::StringBytes(const std::string& s) {
  // Short strings live inside the object.
  std::string empty;
  // A default string's capacity is its inline room; with 15, say, a 10-character string counts 0
  // and one of capacity 30 counts 31, the terminator included.
  return s.capacity() > empty.capacity() ? s.capacity() + 1 : 0;
}

size_t RunSaves::RestBytes(const RunSave& save) {
  return kNodeBytes + sizeof(RunSave) + StringBytes(save.id) + StringBytes(save.aggregate) +
         StringBytes(save.name);
}

size_t RunSaves::RestBytesLocked() const {
  // The ranges of bare_ count against the rest's budget by their capacity, so merging numbers into
  // runs keeps that share small.
  return rest_bytes_ + bare_.capacity() * sizeof(NumberRange);
}

void RunSaves::SetBudgets(size_t copies, size_t rest) {
  std::lock_guard lock(mu_);
  copies_budget_ = copies;
  rest_budget_ = rest;
  ShrinkLocked();
}

// An entry with its copy counts whole against the copies' budget; without
// it, against the rest's.
size_t RunSaves::CopyEntryBytes(const RunSave& save) {
  return save.copy.empty() ? 0 : StringBytes(save.copy) + RestBytes(save);
}

void RunSaves::Keep(std::vector<std::pair<uint64_t, RunSave>> saves) {
  std::lock_guard lock(mu_);
  for (auto& [number, save] : saves) {
    // Trimming first makes the counted capacity the one actually held from here on.
    save.copy.shrink_to_fit();
    // A number kept again replaces its entry, and its old counts are taken off first so the totals
    // stay exact.
    if (auto it = saves_.find(number); it != saves_.end()) {
      Forget(it->second);
      saves_.erase(it);
    }
    if (save.copy.empty()) {
      rest_bytes_ += RestBytes(save);
    } else {
      copy_bytes_ += CopyEntryBytes(save);
    }
    saves_.emplace(number, std::move(save));
  }
  ShrinkLocked();
}

void RunSaves::Forget(const RunSave& save) {
  if (save.copy.empty()) {
    rest_bytes_ -= RestBytes(save);
  } else {
    copy_bytes_ -= CopyEntryBytes(save);
  }
}

void RunSaves::ShrinkLocked() {
  // The oldest copies go first: a string emptied by assignment keeps its
  // buffer, so each is swapped with a fresh one.
  for (auto it = saves_.lower_bound(copies_from_);
       copy_bytes_ > copies_budget_ && it != saves_.end(); ++it) {
    if (!it->second.copy.empty()) {
      copy_bytes_ -= CopyEntryBytes(it->second);
      std::string().swap(it->second.copy);
      // The entry now counts against the rest's budget, which the loop below may then find over
      // its limit.
      rest_bytes_ += RestBytes(it->second);
    }
    copies_from_ = it->first + 1;
  }
  // Then the oldest saves without a copy keep only their numbers.
  while (RestBytesLocked() > rest_budget_ && !saves_.empty() &&
         saves_.begin()->second.copy.empty()) {
    auto oldest = saves_.begin();
    rest_bytes_ -= RestBytes(oldest->second);
    const uint64_t number = oldest->first;
    saves_.erase(oldest);
    KeepBareLocked(number);
  }
}

void RunSaves::KeepBareLocked(uint64_t number) {
  // Numbers usually arrive ascending, so one past the last run extends it: [1,3] and 4 give [1,4].
  if (!bare_.empty() && bare_.back().last + 1 == number) {
    bare_.back().last = number;
    return;
  }
  auto at = std::lower_bound(bare_.begin(), bare_.end(), number,
                             [](const NumberRange& r, uint64_t n) { return r.last < n; });
  // at is the first range ending at or after `number`. If it already covers it (say [1,4] and 2),
  // nothing changes; otherwise [n,n] goes in before it, not merged with its neighbours.
  if (at != bare_.end() && at->first <= number) return;
  bare_.insert(at, NumberRange{number, number});
}

bool RunSaves::Empty() const {
  std::lock_guard lock(mu_);
  return saves_.empty() && bare_.empty();
}

size_t RunSaves::CopyBytes() const {
  std::lock_guard lock(mu_);
  return copy_bytes_;
}

size_t RunSaves::RestBytes() const {
  std::lock_guard lock(mu_);
  return RestBytesLocked();
}

bool RunSaves::Kept(uint64_t number) const {
  std::lock_guard lock(mu_);
  auto it = saves_.find(number);
  return it != saves_.end() && !it->second.copy.empty();
}

void RunSaves::ForEach(const std::function<void(uint64_t, const RunSave*)>& fn) const {
  std::lock_guard lock(mu_);
  for (const NumberRange& r : bare_) {
    // Breaking on r.last, rather than testing n <= r.last, keeps a run that ends at UINT64_MAX
    // from wrapping.
    for (uint64_t n = r.first;; ++n) {
      fn(n, nullptr);
      if (n == r.last) break;
    }
  }
  // The callback sees the bare numbers first and then the map's entries, each part ascending.
  for (const auto& [number, save] : saves_) fn(number, &save);
}

Status WriteBackRunSaves(const RunSaves& saves, keeldb::Bucket& log, const LogCounters& counters,
                         uint64_t newest_taken, RunSaveFile& file, RunSavesReport* report) {
  report->file_newest = counters.newest_entry;
  // Numbers for saves whose own is held by another entry: above all.
  uint64_t top = std::max(counters.Highest(), newest_taken);
  // Every kept number, bare ones included, raises top, so a renumbered save lands above any number
  // this run may still write back under its own.
  saves.ForEach([&](uint64_t number, const RunSave*) { top = std::max(top, number); });
  uint64_t newest = 0;
  std::map<std::string, std::string> lost;  // item -> its name
  auto lose = [&](const RunSave* save) {
    ++report->lost;
    if (save == nullptr) return;
    // An empty name never replaces one already recorded for the item, so an item keeps a name
    // wherever any of its lost saves gave one.
    if (!save->name.empty() || !lost.contains(save->aggregate)) lost[save->aggregate] = save->name;
  };
  Status result;
  saves.ForEach([&](uint64_t number, const RunSave* save) {
    // ForEach cannot be stopped, so after the first failure every remaining call returns at once.
    if (!result) return;
    auto holds = file.Look(number, save);
    if (!holds) {
      result = Fail(holds.error());
      return;
    }
    if (*holds == RunSaveFile::Holds::kIt) return;
    // Known by its number alone: a file that holds something there may
    // hold it.
    if (save == nullptr && *holds == RunSaveFile::Holds::kOther) return;
    ++report->lacked;
    if (save == nullptr || save->copy.empty()) {
      lose(save);
      return;
    }
    uint64_t at = number;
    if (*holds == RunSaveFile::Holds::kOther) {
      if (top == UINT64_MAX) {
        result = Fail("the log has no number left to give");
        return;
      }
      // Example: counters at 10, newest_taken 12 and kept numbers 5 and 11 give top 12. Another
      // entry under 5 sends that save to 13, and top follows, so a second renumbered save would
      // get 14.
      at = top + 1;
    }
    auto written = file.Write(number, at, *save);
    if (!written) {
      result = Fail(written.error());
      return;
    }
    if (!*written) {
      lose(save);
      return;
    }
    if (at != number) {
      top = at;
      ++report->renumbered;
    }
    ++report->written_back;
    newest = std::max(newest, at);
  });
  if (!result) return result;
  if (Status s = file.Finish(); !s) return s;
  // The counters only rise: with newest 13 and Highest 10, LastSerial and the sequence both become
  // 13. When every save went back under a number both already named, nothing is written.
  if (newest > counters.last_serial || newest > counters.sequence) {
    const uint64_t last = std::max(newest, counters.Highest());
    if (Status put = log.Put(kLastSerialKey, SerialText(last)); !put) return put;
    if (Status put = log.SetSequence(last); !put) return put;
  }
  for (const auto& [aggregate, name] : lost) {
    report->lost_aggregates.push_back(aggregate);
    report->lost_names.push_back(name);
  }
  report->newest = newest;
  return Ok();
}

}  // namespace tarnwick::store
