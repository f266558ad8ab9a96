// What a heal of events.db counts as lost: how far the numbers of the file
// go and which of those with nothing found were lost with its pages
// (RangeOf), and the saves of this run that the healed file lacks
// (CountRunSaves).
//
// How far the numbers go, and which numbers with nothing found were lost,
// is decided from the current tree and the pages the file lost, never number
// by number; the witnesses (the views and the command log) count what the
// file cannot.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "domain/ids.h"
#include "store/event_copies.h"
#include "store/event_store.h"
#include "store/event_store_salvage.h"

namespace tarnwick::store {
namespace {

// The fewest bytes a number takes in a file: its log key with the leaf
// element that holds it and the shortest value stored under it ("dropped "
// and one character). A page lost cannot have held more numbers than its
// bytes allow.
constexpr uint64_t kLeastBytesPerNumber = 11 + 16 + 9;

}  // namespace

KeelEventStore::HealRange KeelEventStore::RangeOf(Salvage& salvage,
                                                  const std::vector<uint64_t>& numbers,
                                                  const EventHealOptions& options) {
  using FoundNumber = Salvage::FoundNumber;
  using SpoiledCopies = Salvage::SpoiledCopies;
  using Named = Salvage::Named;
  using Span = HealRange::Span;
  const keeldb::FileScanStats& scan = salvage.scan;
  HealRange range;
  // The newest number a copy vouches for: one that opens (its number is
  // sealed), one that does not but stands in the current tree or under its
  // own number's key, a dropped one.
  uint64_t newest_found = 0;
  uint64_t newest_sound = 0;
  uint64_t sound_numbers = 0;
  std::vector<uint64_t> untrusted;  // numbers only a spoiled copy's "Serial" names
  for (uint64_t n : numbers) {
    const FoundNumber* f = salvage.Find(n);
    const bool sound = f != nullptr && f->first.copies > 0;
    if (sound) newest_sound = n;
    if (sound && !salvage.dropped.contains(n)) ++sound_numbers;
    bool vouched = sound || salvage.dropped.contains(n);
    if (!vouched && f != nullptr && f->spoiled) {
      const SpoiledCopies& s = salvage.spoiled[n];
      vouched = s.in_tree || s.keyed;
    }
    if (vouched) {
      newest_found = std::max(newest_found, n);
    } else {
      untrusted.push_back(n);
    }
  }
  // Which numbers the file may have lost every trace of. Every event saved
  // has its log copy in the current tree, so a number the log does not hold
  // was never used, unless pages were lost that may have held it: a page of
  // the log whose keys (as the pages above it tell) take it in, the tree
  // that holds the buckets themselves, or anything at all when the current
  // tree is not known, or may not be the newest (a meta page does not
  // validate).
  const uint64_t lost_pages =
      scan.tree.both_metas ? scan.lost_pages : std::max(scan.lost_pages, scan.lost_before_last);
  const uint64_t lost_bytes = lost_pages * static_cast<uint64_t>(std::max(scan.page_size, 0));
  // At most this many numbers can have lost every trace with the lost pages.
  const uint64_t room = lost_bytes / kLeastBytesPerNumber;
  std::vector<Span> lost_log;
  bool log_unknown = !scan.tree.found || !scan.tree.both_metas;
  for (const keeldb::FileScanStats::Tree::LostPage& page : scan.tree.lost_at) {
    if (page.buckets) log_unknown = true;
    if (page.buckets || page.bucket != kLogBucket) continue;
    // Bounds that are no serials are taken as none.
    auto number = [](const std::optional<std::string>& key) -> std::optional<uint64_t> {
      if (!key || key->size() != 11) return std::nullopt;
      auto n = Base64ToUint64(*key);
      return n ? std::optional<uint64_t>(*n) : std::nullopt;
    };
    const uint64_t first = number(page.lower).value_or(1);
    const std::optional<uint64_t> upper = number(page.upper);
    if (upper && *upper == 0) continue;
    lost_log.push_back({first, upper ? *upper - 1 : UINT64_MAX});
  }
  // Every event has two copies, its list's and its log entry's, in two
  // buckets of pages of their own: one lost page leaves every event a copy.
  // The root of the newest tree holds the buckets' headers, and their
  // records only while a bucket is small enough to be stored inline in it
  // (a quarter of a page); the log and the lists never lose an entry, so
  // once more events are found than a quarter page could hold, a lost root
  // held none. Then the copies found count every event: numbers with
  // nothing found were never used, and the newest is the newest found or
  // named.
  const uint64_t inline_room =
      static_cast<uint64_t>(std::max(scan.page_size, 0)) / 4 / kLeastBytesPerNumber;
  // A lost page of the tree that holds the buckets may have held both
  // copies of an event (both buckets inline in it), unless it is the root
  // and held none.
  const bool root_held_no_copy = scan.tree.root_lost && sound_numbers > inline_room;
  const bool buckets_page_lost =
      std::any_of(scan.tree.lost_at.begin(), scan.tree.lost_at.end(),
                  [](const keeldb::FileScanStats::Tree::LostPage& p) { return p.buckets; });
  // Slots the newest commit calls free held nothing of it, and the rest of a
  // page whose head was lost held that one page's records.
  const uint64_t pages_with_copies =
      lost_pages - std::min(lost_pages, scan.lost_free_pages + scan.lost_tail_pages +
                                            (root_held_no_copy ? 1 : 0));
  const bool copies_count_all = lost_pages > 0 && scan.tree.found && scan.tree.both_metas &&
                                (!buckets_page_lost || root_held_no_copy) && pages_with_copies <= 1;
  if (lost_pages == 0 || copies_count_all) {
    log_unknown = false;
    lost_log.clear();
  }
  const bool log_tail_lost =
      log_unknown || std::any_of(lost_log.begin(), lost_log.end(),
                                 [&](const Span& s) { return s.last > newest_found; });
  // What the numbers named say ("LastSerial", the log's sequence), trusted
  // only where the log's entries past the newest found may have been lost,
  // and only as far as the lost pages could have held numbers; the current
  // tree's, when both read and differ, the one the copies bear out.
  uint64_t last = newest_found;
  std::optional<uint64_t> tree_named;
  {
    std::optional<uint64_t> tree_last, tree_sequence;
    for (const Named& named : salvage.named) {
      if (!named.in_tree) continue;
      std::optional<uint64_t>& slot = named.sequence ? tree_sequence : tree_last;
      slot = std::max(slot.value_or(0), named.number);
    }
    if (tree_last && tree_sequence && *tree_last != *tree_sequence) {
      const uint64_t low = std::min(*tree_last, *tree_sequence);
      const uint64_t high = std::max(*tree_last, *tree_sequence);
      Logf("{}: \"LastSerial\" says {} and the log's sequence {}", path_, *tree_last,
           *tree_sequence);
      tree_named = low >= newest_found ? low : high;
    } else {
      tree_named = tree_last ? tree_last : tree_sequence;
    }
  }
  const bool tree_named_usable = tree_named.has_value() && *tree_named <= newest_found + room;
  auto consider_named = [&](uint64_t n, const char* what) {
    if (n <= newest_found) return;
    // Where the copies count every event, a number named past them was
    // drawn without an event kept: the next number is drawn above it all
    // the same.
    if ((!log_tail_lost && !copies_count_all) || n > newest_found + room) {
      Logf("{}: {} names event {}, past the newest found ({}): not trusted", path_, what, n,
           newest_found);
      return;
    }
    last = std::max(last, n);
  };
  if (tree_named) consider_named(*tree_named, "the current tree");
  for (const Named& named : salvage.named) {
    if (!named.in_tree) consider_named(named.number, "an old page");
  }
  for (uint64_t n : untrusted) consider_named(n, "a copy that does not open");

  // Numbers with nothing found up to the last, counted by ranges: those the
  // lost pages may have held are lost, the others were never used.
  std::vector<Span> missing;
  uint64_t missing_total = 0;
  uint64_t unused_total = 0;
  {
    auto gap = [&](uint64_t first, uint64_t last_in_gap) {
      std::vector<Span> in_gap;
      if (log_unknown) {
        in_gap.push_back({first, last_in_gap});
      } else {
        for (const Span& s : lost_log) {
          const uint64_t a = std::max(first, s.first);
          const uint64_t b = std::min(last_in_gap, s.last);
          if (a <= b) in_gap.push_back({a, b});
        }
        std::sort(in_gap.begin(), in_gap.end(),
                  [](const Span& x, const Span& y) { return x.first < y.first; });
      }
      // Overlapping spans (two lost pages of one range) count once.
      uint64_t next = first;
      for (const Span& s : in_gap) {
        const uint64_t a = std::max(next, s.first);
        if (a > s.last) continue;
        missing.push_back({a, s.last});
        missing_total += s.last - a + 1;
        next = s.last == UINT64_MAX ? s.last : s.last + 1;
      }
      unused_total += last_in_gap - first + 1;
    };
    uint64_t next = 1;
    for (uint64_t n : numbers) {
      if (n > last) break;
      if (n > next) gap(next, n - 1);
      next = n + 1;
    }
    if (last >= next) gap(next, last);
    unused_total -= missing_total;
  }
  // More numbers missing than the lost pages could hold: some were never
  // used, and which ones cannot be told.
  const bool too_many_missing = missing_total > room;
  const bool newest_known = copies_count_all || !log_tail_lost ||
                            (tree_named_usable && scan.tree.found && scan.tree.both_metas);
  range.newest_uncounted = lost_pages > 0 && (!newest_known || too_many_missing);
  // What the file cannot count, its witnesses may (HealWitness), and what
  // it counts they check: the views publish every event before the store
  // commits it, so the newest event they hold is at least as new as any
  // the file held, unless they are behind the events, which the command
  // log tells (its newest command's events are found among the newest).
  // Where the event found under the views' newest is that very one, the
  // file counted to the end; where the views held more than was found, the
  // events past the newest found were stored and are lost. Holes the
  // file's lost pages may have made are not the witnesses' to tell.
  if (!too_many_missing && options.witness && options.witness->number > 0 &&
      options.witness->number >= newest_found) {
    const HealWitness& w = *options.witness;
    // The identifier and causation of the event kept under `n`.
    auto header = [&](uint64_t n) -> std::optional<std::pair<std::string, std::string>> {
      const FoundNumber* f = salvage.Find(n);
      if (f == nullptr || f->first.copies == 0) return std::nullopt;
      auto text = salvage.kept.Read(f->first.kept);
      if (!text) return std::nullopt;
      if (auto plain = copies::ReadPlainCopy(*text)) {
        return std::pair(std::string(plain->id), std::string(plain->causation_id));
      }
      auto raw = RawJsonEventRecordFromJson(*text);
      if (!raw) return std::nullopt;
      return std::pair(raw->Record.Id, raw->Record.CausationId);
    };
    // The newest command's events lie among the newest found.
    auto command_found = [&] {
      constexpr uint64_t kLooked = 4096;
      for (uint64_t n = newest_found; n > 0 && n + kLooked > newest_found; --n) {
        auto at = header(n);
        if (at && at->second == w.command_id) return true;
      }
      return false;
    };
    bool vouches = false;
    if (w.number == newest_found) {
      auto at = header(w.number);
      vouches = at && at->first == w.event_id && (w.command_id.empty() || command_found());
    } else {
      // Past what was found: only with the command log to bear it out.
      vouches = !w.command_id.empty() && command_found();
    }
    if (vouches && w.number >= last && (range.newest_uncounted || w.number > last)) {
      Logf(
          "{}: the views hold events up to {}, and the command log agrees: the events are "
          "counted up to it",
          path_, w.number);
      if (w.number > last) {
        // Stored, as the views held them, and lost with the file's pages.
        missing.push_back({last + 1, w.number});
        missing_total += w.number - last;
        last = w.number;
      }
      range.newest_uncounted = false;
    }
  }
  if (unused_total > 0) {
    Logf("{}: {} numbers up to {} hold nothing and were never used", path_, unused_total, last);
  }

  range.last = last;
  range.newest_sound = newest_sound;
  range.lost_pages = lost_pages;
  range.missing = std::move(missing);
  range.too_many_missing = too_many_missing;
  return range;
}

void KeelEventStore::CountRunSaves(EventHealReport& report) {
  // The saves of this run that the fresh file lacks (the heal found no copy
  // of them) are written back from what the run kept: no loss. Those no
  // longer kept are lost, and named with their items.
  RunSavesReport back;
  {
    std::shared_lock swap(swap_mu_);
    const crypto::CipherPtr cipher = cipher_.Get();
    Status s = db_->Update([&](keeldb::Tx& tx) -> Status {
      back = RunSavesReport();
      return WriteBackLocked(tx, *cipher, &back);
    });
    if (!s) {
      Logf("failed to write this run's saves back into the healed {}: {}", path_,
           s.error().Message());
    }
  }
  if (back.newest > 0) head_.Drew(back.newest);
  // What the heal names as unreadable but this run kept is whole again.
  for (UnreadableEvents& u : report.unreadable) {
    std::erase_if(u.serials, [&](uint64_t n) { return run_saves_.Kept(n); });
  }
  std::erase_if(report.unreadable, [](const UnreadableEvents& u) { return u.serials.empty(); });
  // Numbers this run drew past what the heal accounts for: kept ones are
  // written back, the others are lost and named.
  std::map<std::string, UnreadableEvents> lost;
  uint64_t run_newest = 0;
  run_saves_.ForEach([&](uint64_t n, const RunSave* save) {
    run_newest = std::max(run_newest, n);
    if (n <= report.newest || (save != nullptr && !save->copy.empty())) return;
    const std::string aggregate = save != nullptr ? save->aggregate : std::string();
    UnreadableEvents& u = lost[aggregate];
    u.aggregate_id = aggregate;
    u.serials.push_back(n);
  });
  for (auto& [id, u] : lost) {
    std::sort(u.serials.begin(), u.serials.end());
    auto same = std::find_if(report.unreadable.begin(), report.unreadable.end(),
                             [&](const UnreadableEvents& e) { return e.aggregate_id == id; });
    if (same == report.unreadable.end()) {
      report.unreadable.push_back(std::move(u));
    } else {
      same->serials.insert(same->serials.end(), u.serials.begin(), u.serials.end());
    }
  }
  const uint64_t drawn = head_.Drawn();
  if (drawn > report.newest) {
    report.newest = drawn;
    // Every number up to what this run drew is accounted for now.
    if (report.newest_uncounted && run_newest == drawn) {
      report.newest_uncounted = false;
    }
  }
  if (back.lacked > 0) {
    Logf(
        "{}: the heal found no copy of {} events saved in this run; {} were written back from "
        "what the run kept{}",
        path_, back.lacked, back.written_back,
        back.lost > 0 ? fmt::format(", {} are lost", back.lost) : "");
  }
}

}  // namespace tarnwick::store
