// KeelEventStore::Heal: events.db written anew from every copy of its events
// found anywhere in the file.
//
// 1. Every page of the file is read as it lies on the disk
//    (keeldb::ScanFileRecords), the pages in use and the old ones alike,
//    each record knowing whether the tree of the newest commit reaches its
//    page. Every copy found is taken as event_store_salvage.h tells
//    (Salvage::Consider): the copy that stands for each event is kept in a
//    flat file beside events.db (events.db.heal-copies).
// 2. What each number is: one event, several (the one the current tree's
//    log holds keeps the number, the others take new ones after the newest),
//    an event none of whose copies opens, a number an earlier heal dropped,
//    or nothing found. Each event's item is what its copies say
//    (Salvage::ItemOf). How far the numbers go, and which numbers with
//    nothing found were lost, is decided from the current tree and the pages
//    the file lost (RangeOf, event_store_heal_count.cc), never number by
//    number.
// 3. The fresh file gets the log in number order and each aggregate's list
//    in id order, is flushed and, with the saves held off, takes the old
//    file's place (DataFile::ReplaceWith) after the events saved meanwhile
//    were carried over.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "base/log.h"
#include "crypto/key.h"
#include "domain/ids.h"
#include "store/event_copies.h"
#include "store/event_store.h"
#include "store/event_store_internal.h"
#include "store/event_store_salvage.h"
#include "store/heal_files.h"

namespace tarnwick::store {

const Error ErrDiskFull = Error::Sentinel("the disk is full");
const Error ErrNoMemory = Error::Sentinel("not enough memory");

namespace {

// Writes are committed about this many bytes at a time.
constexpr size_t kCommitBytes = size_t{8} << 20;

// A heal reads and writes files much larger than what it needs at once:
// their pages leave resident memory once the process holds more than the
// scrub's budget of files.
void ReleaseIfOver(keeldb::DB& db) {
  if (keeldb::ResidentFileBytes() > kScrubResidentBudget) db.ReleaseMappedPages();
}

// Whether a failure is that of a full disk (or of a user's quota).
bool IsNoRoom(const Error& e) {
  const std::string& m = e.Message();
  return m.find(std::strerror(ENOSPC)) != std::string::npos ||
         m.find(std::strerror(EDQUOT)) != std::string::npos;
}

// Whether a failure is that of memory the process could not get: a page
// store's own allocation, or a call of the system's (ENOMEM).
bool IsNoMemory(const Error& e) {
  const std::string& m = e.Message();
  return e.Is(ErrNoMemory) || m.find("out of memory") != std::string::npos ||
         m.find(std::strerror(ENOMEM)) != std::string::npos;
}

// Puts key/value pairs into one bucket of a file, a commit every
// kCommitBytes.
class BatchWriter {
 public:
  BatchWriter(keeldb::DB& db, std::string bucket, bool appending)
      : db_(db), bucket_(std::move(bucket)), appending_(appending) {}

  Status Put(std::string key, std::string value) {
    bytes_ += key.size() + value.size();
    pending_.emplace_back(std::move(key), std::move(value));
    return bytes_ >= kCommitBytes ? Flush() : Ok();
  }

  Status Flush() {
    if (pending_.empty()) return Ok();
    Status s = db_.Update([&](keeldb::Tx& tx) -> Status {
      auto bucket = tx.CreateBucketIfNotExists(bucket_);
      if (!bucket) return std::unexpected(bucket.error());
      if (appending_) (*bucket)->FillPercent = 1.0;
      for (const auto& [key, value] : pending_) {
        if (Status put = (*bucket)->Put(key, value); !put) return put;
      }
      return Ok();
    });
    pending_.clear();
    bytes_ = 0;
    ReleaseIfOver(db_);
    return s;
  }

 private:
  keeldb::DB& db_;
  const std::string bucket_;
  const bool appending_;
  std::vector<std::pair<std::string, std::string>> pending_;
  size_t bytes_ = 0;
};

std::string LogKey(uint64_t n) { return SerialText(n); }

// Whether a text can stand in a plain copy as it is.
bool IsPlainText(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; });
}

}  // namespace

Result<EventHealReport> KeelEventStore::Heal(const EventHealOptions& options,
                                             std::stop_token stop) {
  std::lock_guard one(heal_mu_);
  // Short of memory, the heal stops with nothing changed (its own files are
  // removed on the way out) and says so; it can run again.
  auto short_of_memory = [&](const Error& e) -> Result<EventHealReport> {
    Logf("failed to heal {}: {}", path_, e.Message());
    return Fail(Error::Joined(
        fmt::format("not enough memory: repairing {} needs more memory than the program could get",
                    path_),
        {ErrNoMemory, e}));
  };
  Result<EventHealReport> result = [&]() -> Result<EventHealReport> {
    try {
      return HealLocked(options, stop);
    } catch (const std::bad_alloc&) {
      return Fail(Error("out of memory"));
    }
  }();
  if (!result && !result.error().Is(ErrDiskFull) && IsNoMemory(result.error())) {
    return short_of_memory(result.error());
  }
  if (result && result->replaced) CountRunSaves(*result);
  return result;
}

Result<EventHealReport> KeelEventStore::HealLocked(const EventHealOptions& options,
                                                   std::stop_token stop) {
  using ScannedCopy = Salvage::ScannedCopy;
  const crypto::CipherPtr cipher = cipher_.Get();
  const Error stopped = keeldb::ErrCheckStopped;
  struct stat file_stat {};
  const uint64_t file_size =
      ::stat(path_.c_str(), &file_stat) == 0 ? static_cast<uint64_t>(file_stat.st_size) : 0;
  // A full disk is told as such, with about the room the heal needs: its
  // copies file and the fresh file together take at most about one and a
  // half times the old file.
  auto told = [&](Result<EventHealReport> result) -> Result<EventHealReport> {
    if (result || !IsNoRoom(result.error())) return result;
    const uint64_t need_mb =
        std::max<uint64_t>((file_size + file_size / 2 + (1 << 20) - 1) >> 20, 1);
    Logf("failed to heal {}: {}", path_, result.error().Message());
    return Fail(Error::Joined(
        fmt::format("the disk is full: repairing {} needs about {} MB free on its disk", path_,
                    need_mb),
        {ErrDiskFull, result.error()}));
  };

  Salvage salvage;
  salvage.cipher = cipher.get();
  salvage.file_size = file_size;
  // A file holds about one event per two kilobytes.
  salvage.dense.reserve(file_size / 1024 + 1024);
  // The heal's files go beside the file events.db stands for, under names of
  // their own (heal_files.h).
  auto file = FollowDataFileLink(path_);
  if (!file) return FailWrap("it could not be read", file.error());
  const HealLock folder_lock(*file);
  auto made_kept = MakeHealFile(*file, kHealCopiesFile);
  if (!made_kept) return told(std::unexpected(made_kept.error()));
  const std::string kept_path = *made_kept;
  struct RemoveKept {
    Salvage& salvage;
    std::string path;
    ~RemoveKept() {
      salvage.kept.Close();
      RemoveHealFile(path);
    }
  } remove_kept{salvage, kept_path};
  if (Status s = salvage.kept.Open(kept_path, db_->Options().opener); !s) {
    return told(FailWrap(fmt::format("failed to make {}", kept_path), s.error()));
  }
  Logf("healing {} from the copies of its events...", path_);

  // 1. Every copy in the file.
  uint64_t last_page = 0;
  std::string key_text;
  auto scanned = keeldb::ScanFileRecords(
      *file,
      [&](const keeldb::ScannedRecord& record) -> Status {
        if (stop.stop_requested()) return Fail(stopped);
        if (!salvage.kept_status) return salvage.kept_status;
        if (record.page != last_page) {
          last_page = record.page;
          if (options.progress && (last_page & 255) == 0 && file_size > 0) {
            options.progress(std::min<uint64_t>(last_page * 4096, file_size), file_size);
          }
        }
        Salvage::ReadRecord(
            record, [&](const Salvage::Named& named) { salvage.named.push_back(named); },
            [&](uint64_t number, std::string_view aggregate) {
              salvage.dropped.emplace(number, std::string(aggregate));
            },
            [&](const ScannedCopy& c) { salvage.Consider(c); });
        return Ok();
      },
      stop, db_->Options().opener);
  if (!scanned) {
    if (scanned.error().Is(stopped)) return Fail(stopped);
    if (!salvage.kept_status) {
      return told(
          FailWrap(fmt::format("failed to write {}", kept_path), salvage.kept_status.error()));
    }
    return FailWrap("it could not be read", scanned.error());
  }
  if (!salvage.kept_status) {
    return told(
        FailWrap(fmt::format("failed to write {}", kept_path), salvage.kept_status.error()));
  }
  if (Status s = salvage.kept.Flush(); !s) {
    return told(FailWrap(fmt::format("failed to write {}", kept_path), s.error()));
  }
  salvage.scan = *scanned;
  return told(WriteHealed(salvage, options, stop));
}

Result<EventHealReport> KeelEventStore::WriteHealed(Salvage& salvage,
                                                    const EventHealOptions& options,
                                                    std::stop_token stop) {
  const crypto::CipherPtr cipher = cipher_.Get();
  const Error stopped = keeldb::ErrCheckStopped;
  using CopiesFile = Salvage::CopiesFile;
  using FoundEvent = Salvage::FoundEvent;
  using FoundNumber = Salvage::FoundNumber;
  EventHealReport report;
  report.copies = salvage.copies;
  report.went_on_without = options.without_unreadable;

  // 2. What each number is, and how far the numbers go.
  const std::vector<uint64_t> numbers = salvage.Numbers();
  const keeldb::FileScanStats& scan = salvage.scan;
  HealRange range = RangeOf(salvage, numbers, options);
  report.newest = range.last;
  report.newest_uncounted = range.newest_uncounted;
  uint64_t last = range.last;
  const uint64_t lost_pages = range.lost_pages;

  // The aggregate of each kept event, the events that take new numbers, and
  // the unreadable ones by aggregate.
  struct Kept {
    uint32_t aggregate;
    uint64_t found_at;  // the number it was found under
    uint64_t number;    // the number it gets
    const FoundEvent* event;
  };
  std::vector<Kept> kept;
  kept.reserve(numbers.size());
  std::map<std::string, UnreadableEvents> unreadable;
  auto note_unreadable = [&](const std::string& id, uint64_t n) {
    UnreadableEvents& u = unreadable[id];
    u.aggregate_id = id;
    u.serials.push_back(n);
  };
  if (!range.too_many_missing) {
    for (const HealRange::Span& g : range.missing) {
      for (uint64_t n = g.first; n <= g.last; ++n) note_unreadable("", n);
    }
  }
  for (uint64_t n : numbers) {
    if (n > last) break;
    if (stop.stop_requested()) return Fail(stopped);
    if (salvage.dropped.contains(n)) continue;
    const FoundNumber* f = salvage.Find(n);
    if (f == nullptr || f->first.copies == 0) {
      const auto it = salvage.spoiled.find(n);
      const uint32_t named =
          it == salvage.spoiled.end() ? kNone : Salvage::SpoiledItemOf(it->second);
      note_unreadable(named == kNone ? std::string() : salvage.aggregates[named], n);
      continue;
    }
    // Several events under one number: the one the current tree's log holds
    // keeps it, else the one its list holds, else the one most copies show.
    const FoundEvent* keeper = &f->first;
    std::vector<const FoundEvent*> all{&f->first};
    if (f->others > 0) {
      for (const FoundEvent& e : salvage.others[n]) all.push_back(&e);
      auto rank = [](const FoundEvent* e) {
        return std::tuple(e->tree_log, e->tree_list, e->copies);
      };
      for (const FoundEvent* e : all) {
        if (rank(e) > rank(keeper)) keeper = e;
      }
    }
    for (const FoundEvent* e : all) {
      const uint32_t a = salvage.ItemOf(n, *e);
      if (a == kNone) {
        note_unreadable("", n);
        continue;
      }
      if (e->other_version && !report.other_version_type) {
        report.other_version_type = salvage.types[e->type];
      }
      // Number 0: a new one, given below.
      kept.push_back({a, n, e == keeper ? n : 0, e});
    }
  }
  // The moved ones take numbers after the newest, in the order found.
  const uint64_t range_last = last;
  for (Kept& k : kept) {
    if (k.number == 0) k.number = ++last;
  }
  std::vector<std::string> dropped_now;
  if (options.without_unreadable) {
    for (const auto& [id, u] : unreadable) {
      if (!id.empty()) dropped_now.push_back(id);
    }
  }
  // A kept copy's text, valid until the next read.
  auto kept_copy = [&](CopiesFile::Ref ref) { return salvage.kept.Read(ref); };
  // The readable events of the unreadable aggregates, for their names.
  {
    std::unordered_map<uint32_t, UnreadableEvents*> by_index;
    for (auto& [id, u] : unreadable) {
      if (auto it = salvage.aggregate_index.find(id); it != salvage.aggregate_index.end()) {
        by_index[it->second] = &u;
      }
    }
    for (const Kept& k : kept) {
      auto it = by_index.find(k.aggregate);
      if (it == by_index.end()) continue;
      auto text = kept_copy(k.event->kept);
      auto raw = text ? RawJsonEventRecordFromJson(*text) : Result<RawJsonEventRecord>(Fail(""));
      if (!raw) continue;
      copies::OpenedCopy copy = copies::OpenCopy(*cipher, *raw);
      if (copy.state == CopyState::kSound) it->second->readable.push_back(std::move(copy.event));
    }
  }
  // Nothing that opens: nothing is gained by a fresh file, and an empty one
  // would hide that everything is gone.
  if (range.newest_sound == 0) {
    return Fail("no event in it can be read");
  }
  // Whether the file is written anew: pages the scan found lost count as
  // damaged pages.
  const bool pages_damaged = options.pages_damaged || lost_pages > 0 || scan.tree.lost > 0;
  const bool whole = unreadable.empty() && !report.newest_uncounted;
  if (!whole && !options.without_unreadable && !pages_damaged) {
    for (auto& [id, u] : unreadable) report.unreadable.push_back(std::move(u));
    Logf("{}: {} events have no copy that opens; the file is left as it is", path_, [&] {
      size_t n = 0;
      for (const auto& u : report.unreadable) n += u.serials.size();
      return n;
    }());
    return report;
  }

  const std::vector<std::string> dropped_ids = dropped_now;
  auto is_dropped = [&](uint32_t a) {
    return std::binary_search(dropped_ids.begin(), dropped_ids.end(), salvage.aggregates[a]);
  };
  // The log copy's aggregate type of each type (none for another version's).
  std::vector<std::optional<std::string>> aggregate_types(salvage.types.size());
  auto aggregate_type = [&](const FoundEvent& e) -> const std::string& {
    static const std::string kNoType;
    if (e.other_version || e.type == kNone) return kNoType;
    std::optional<std::string>& t = aggregate_types[e.type];
    if (!t) t = AggregateTypeOf(salvage.types[e.type]);
    return *t;
  };
  // The moved events, sealed anew under their new numbers (the number is
  // part of what a body is sealed under).
  std::unordered_map<const FoundEvent*, std::pair<CopiesFile::Ref, uint32_t>> resealed;
  for (Kept& k : kept) {
    if (k.number == k.found_at) continue;
    auto text = kept_copy(k.event->kept);
    if (!text) return Fail(text.error());
    auto raw = RawJsonEventRecordFromJson(*text);
    if (!raw) return Failf("the kept copy of event {} does not read", k.found_at);
    auto opened =
        cipher->Decrypt(crypto::AsBytes(raw->Data), EventRecordAssociatedData(raw->Record));
    if (!opened) return Failf("the kept copy of event {} does not open", k.found_at);
    const std::string event_id = raw->Record.Id;
    raw->Record.Serial = SerialText(k.number);
    auto sealed = cipher->Encrypt(*opened, EventRecordAssociatedData(raw->Record));
    crypto::Wipe(*opened);
    if (!sealed) return std::unexpected(sealed.error());
    raw->Data = std::string(crypto::AsText(*sealed));
    const std::string list_copy = ListCopy(*raw);
    auto ref = salvage.kept.Append(list_copy);
    if (!ref) return Fail(ref.error());
    resealed[k.event] = {*ref, static_cast<uint32_t>(list_copy.rfind(",\"Data\":"))};
    std::string keeper_id;
    uint32_t keeper_item = kNone;
    for (const Kept& other : kept) {
      if (other.found_at != k.found_at || other.number != k.found_at) continue;
      keeper_item = other.aggregate;
      if (auto t = kept_copy(other.event->kept)) {
        if (auto c = copies::ReadPlainCopy(*t)) keeper_id = std::string(c->id);
      }
    }
    Logf(
        "{}: number {} held two different events: {} of item {} keeps it, {} of item {} "
        "takes number {}",
        path_, k.found_at, keeper_id.empty() ? std::string("(not known)") : keeper_id,
        keeper_item == kNone ? std::string("(not known)") : salvage.aggregates[keeper_item],
        event_id, salvage.aggregates[k.aggregate], k.number);
    report.renumbered.push_back({k.found_at, k.number, salvage.aggregates[k.aggregate]});
  }
  if (Status s = salvage.kept.Flush(); !s) return Fail(s.error());
  auto copy_of = [&](const Kept& k) -> std::pair<CopiesFile::Ref, uint32_t> {
    if (k.number != k.found_at) return resealed[k.event];
    return {k.event->kept, k.event->data_at};
  };

  // 3. The fresh file.
  auto file = FollowDataFileLink(path_);
  if (!file) return std::unexpected(file.error());
  auto made_fresh = MakeHealFile(*file, kHealingFile);
  if (!made_fresh) return std::unexpected(made_fresh.error());
  const std::string fresh_path = *made_fresh;
  std::unique_ptr<keeldb::DB> fresh;
  struct RemoveFresh {
    std::unique_ptr<keeldb::DB>& db;
    std::string path;
    bool armed = true;
    ~RemoveFresh() {
      if (!armed) return;
      if (db) (void)db->Close();
      RemoveHealFile(path);
    }
  } remove_fresh{fresh, fresh_path};
  {
    keeldb::OpenOptions open;
    open.NoSync = true;
    open.Opener = db_->Options().opener;
    auto made = keeldb::Open(fresh_path, kDataFileMode, open);
    if (!made) return FailWrap(fmt::format("failed to make {}", fresh_path), made.error());
    fresh = std::move(*made);
  }
  auto fail_write = [&](const Error& e) {
    return FailWrap(fmt::format("failed to write {}", fresh_path), e);
  };
  const uint64_t total = kept.size();
  uint64_t written = 0;
  auto progress = [&] {
    if (options.progress && (++written & 1023) == 0) options.progress(written, total * 2);
  };
  // The log, in number order: each kept copy with its aggregate's fields
  // put in before its body, the copies that do not open as found.
  std::sort(kept.begin(), kept.end(),
            [](const Kept& a, const Kept& b) { return a.number < b.number; });
  {
    BatchWriter log(*fresh, kLogBucket, /*appending=*/true);
    size_t k = 0;
    auto put_kept = [&](const Kept& entry) -> Status {
      const auto [ref, data_at] = copy_of(entry);
      auto text = kept_copy(ref);
      if (!text) return Fail(text.error());
      const std::string& aggregate = salvage.aggregates[entry.aggregate];
      const std::string& type = aggregate_type(*entry.event);
      std::string copy;
      if (IsPlainText(aggregate) && data_at < text->size()) {
        copy.reserve(text->size() + aggregate.size() + type.size() + 40);
        copy.append(text->substr(0, data_at));
        copy.append(",\"AggregateId\":\"").append(aggregate).push_back('"');
        if (!type.empty()) copy.append(",\"AggregateType\":\"").append(type).push_back('"');
        copy.append(text->substr(data_at));
      } else {
        auto raw = RawJsonEventRecordFromJson(*text);
        if (!raw) return Failf("the kept copy of {} does not read", entry.number);
        copy = LogCopy(*raw, aggregate, type);
      }
      return log.Put(LogKey(entry.number), std::move(copy));
    };
    // Numbers in order: the kept ones and the spoiled ones carried over.
    auto carry_spoiled = [&](uint64_t n) -> Status {
      if (options.without_unreadable) return Ok();
      auto it = salvage.spoiled.find(n);
      if (it == salvage.spoiled.end() || !it->second.log) return Ok();
      const FoundNumber* f = salvage.Find(n);
      if (f != nullptr && f->first.copies > 0) return Ok();
      auto text = kept_copy(*it->second.log);
      if (!text) return Fail(text.error());
      return log.Put(LogKey(n), std::string(*text));
    };
    for (uint64_t n : numbers) {
      if (n > range_last) break;
      if (stop.stop_requested()) return Fail(stopped);
      for (; k < kept.size() && kept[k].number <= n; ++k) {
        if (is_dropped(kept[k].aggregate)) continue;
        if (Status s = put_kept(kept[k]); !s) return fail_write(s.error());
        progress();
      }
      if (Status s = carry_spoiled(n); !s) return fail_write(s.error());
    }
    for (; k < kept.size(); ++k) {
      if (stop.stop_requested()) return Fail(stopped);
      if (is_dropped(kept[k].aggregate)) continue;
      if (Status s = put_kept(kept[k]); !s) return fail_write(s.error());
      progress();
    }
    if (Status s = log.Put(kLastSerialKey, SerialText(last)); !s) return fail_write(s.error());
    if (Status s = log.Flush(); !s) return fail_write(s.error());
    Status s = fresh->Update([&](keeldb::Tx& tx) -> Status {
      auto b = tx.CreateBucketIfNotExists(kLogBucket);
      if (!b) return std::unexpected(b.error());
      return (*b)->SetSequence(last);
    });
    if (!s) return fail_write(s.error());
  }
  // The lists, in aggregate order, each event where it was found (an event
  // that took a new number stays between its item's events before and after
  // it); the events carried over unreadable in their places.
  {
    struct Member {
      std::string_view aggregate;
      uint64_t found_at;
      CopiesFile::Ref ref;
    };
    std::vector<Member> members;
    members.reserve(kept.size());
    for (const Kept& k : kept) {
      if (!is_dropped(k.aggregate)) {
        members.push_back({salvage.aggregates[k.aggregate], k.found_at, copy_of(k).first});
      }
    }
    if (!options.without_unreadable) {
      for (const auto& [id, u] : unreadable) {
        if (id.empty()) continue;
        for (uint64_t n : u.serials) {
          auto it = salvage.spoiled.find(n);
          if (it != salvage.spoiled.end() && it->second.list) {
            members.push_back({id, n, *it->second.list});
          }
        }
      }
    }
    std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
      return std::tie(a.aggregate, a.found_at) < std::tie(b.aggregate, b.found_at);
    });
    BatchWriter lists(*fresh, kEventsBucket, /*appending=*/true);
    std::string list;
    for (size_t i = 0; i < members.size();) {
      if (stop.stop_requested()) return Fail(stopped);
      const std::string_view id = members[i].aggregate;
      list.assign("[");
      for (; i < members.size() && members[i].aggregate == id; ++i) {
        auto text = kept_copy(members[i].ref);
        if (!text) return fail_write(text.error());
        if (list.size() > 1) list.push_back(',');
        list.append(*text);
        progress();
      }
      list.push_back(']');
      if (list.size() > 2) {
        if (Status s = lists.Put(std::string(id), list); !s) return fail_write(s.error());
      }
    }
    if (Status s = lists.Flush(); !s) return fail_write(s.error());
  }
  // What is dropped, so that a later read or heal does not take it for
  // damage.
  if (!salvage.dropped.empty() || options.without_unreadable) {
    BatchWriter dropped(*fresh, kDroppedBucket, /*appending=*/true);
    std::map<uint64_t, std::string> all = salvage.dropped;
    if (options.without_unreadable) {
      for (const auto& [id, u] : unreadable) {
        for (uint64_t n : u.serials) all.emplace(n, id);
      }
      for (const Kept& k : kept) {
        if (is_dropped(k.aggregate)) all.emplace(k.number, salvage.aggregates[k.aggregate]);
      }
    }
    for (const auto& [n, id] : all) {
      if (Status s = dropped.Put(SerialText(n), std::string(kDroppedPrefix) + id); !s) {
        return fail_write(s.error());
      }
    }
    if (Status s = dropped.Flush(); !s) return fail_write(s.error());
  }
  // Both buckets, also when empty.
  if (Status s = fresh->Update([](keeldb::Tx& tx) -> Status {
        for (const char* name : {kEventsBucket, kLogBucket}) {
          if (auto b = tx.CreateBucketIfNotExists(name); !b) return std::unexpected(b.error());
        }
        return Ok();
      });
      !s) {
    return fail_write(s.error());
  }
  if (Status s = fresh->Sync(); !s) return fail_write(s.error());

  // 4. In place of the old file, with the saves held off; those saved since
  // the old file was read are carried over first.
  std::unique_lock swap(swap_mu_);
  if (db_->IsOpen()) {
    std::vector<std::pair<uint64_t, std::string>> saved;  // number, log copy
    bool too_many = false;
    Status s = db_->View([&](keeldb::Tx& tx) -> Status {
      keeldb::Bucket* log = tx.Bucket(kLogBucket);
      if (log == nullptr) return Ok();
      // The log's keys after the newest number the heal wrote, as they
      // stand (never number by number).
      keeldb::Cursor c = log->Cursor();
      for (keeldb::KeyValue kv = c.Seek(SerialText(last + 1)); kv; kv = c.Next()) {
        if (kv.key.size() != 11) continue;
        auto n = Base64ToUint64(kv.key);
        if (!n || *n <= last) continue;
        // A save writes its number into the entry: an entry that names
        // another is a spoiled key, not a save.
        if (kv.value.find(fmt::format("\"Serial\":\"{}\"", kv.key)) == std::string_view::npos) {
          continue;
        }
        if (saved.size() >= 100000) {
          too_many = true;
          break;
        }
        saved.emplace_back(*n, std::string(kv.value));
      }
      return Ok();
    });
    if (s && too_many) {
      return Failf(
          "{} took more events while it was healed than can be carried over; the heal runs "
          "again",
          path_);
    }
    if (s && !saved.empty() && !report.renumbered.empty()) {
      return Failf(
          "{} took events while it was healed, and events of it take new numbers; the heal "
          "runs again",
          path_);
    }
    if (s && !saved.empty()) {
      s = fresh->Update([&](keeldb::Tx& tx) -> Status {
        auto log = tx.CreateBucketIfNotExists(kLogBucket);
        auto events = tx.CreateBucketIfNotExists(kEventsBucket);
        if (!log || !events) return Fail("create bucket");
        for (const auto& [n, text] : saved) {
          auto raw = RawJsonEventRecordFromJson(text);
          if (!raw || raw->Record.AggregateId.empty() ||
              copies::OpenCopy(*cipher, *raw).state == CopyState::kSpoiled) {
            return Failf("event {} saved while the file was healed does not read", n);
          }
          std::string list(
              (*events)->Get(raw->Record.AggregateId).value_or(std::string_view("[]")));
          list.pop_back();
          if (list.size() > 1) list.push_back(',');
          list.append(ListCopy(*raw));
          list.push_back(']');
          if (Status put = (*events)->Put(raw->Record.AggregateId, list); !put) return put;
          if (Status put = (*log)->Put(SerialText(n), text); !put) return put;
        }
        const uint64_t now_last = saved.back().first;
        if (Status put = (*log)->Put(kLastSerialKey, SerialText(now_last)); !put) return put;
        return (*log)->SetSequence(now_last);
      });
      if (s) s = fresh->Sync();
      if (!s) return FailWrap("failed to carry over the events saved meanwhile", s.error());
      last = saved.back().first;
    }
  }
  if (Status s = fresh->Close(); !s) return fail_write(s.error());
  fresh.reset();
  // Named as whole only now: a start finds it so should this process stop.
  auto healed = NameHealed(fresh_path, *file, db_->Options().names);
  if (!healed) return std::unexpected(healed.error());
  remove_fresh.path = *healed;
  report.dropped = dropped_now;
  for (const Kept& k : kept) {
    if (!is_dropped(k.aggregate)) ++report.events;
  }
  if (!options.without_unreadable) {
    for (auto& [id, u] : unreadable) report.unreadable.push_back(std::move(u));
  } else {
    report.newest_uncounted = false;
  }
  if (options.before_replace) {
    if (Status s = options.before_replace(report, *healed); !s) return std::unexpected(s.error());
  }
  auto aside = db_->ReplaceWith(*healed);
  if (!aside) return std::unexpected(aside.error());
  remove_fresh.armed = false;

  report.replaced = true;
  report.aside = *aside;
  Logf(
      "healed {} from the copies of its events: {} events kept{}{}{}; the damaged file is kept "
      "as {}",
      path_, report.events,
      report.dropped.empty() ? std::string()
                             : fmt::format(", {} items left out", report.dropped.size()),
      report.unreadable.empty()
          ? std::string()
          : fmt::format(", {} items with events that do not read", report.unreadable.size()),
      report.newest_uncounted ? ", the newest events cannot be counted" : "",
      report.aside.empty() ? std::string("nothing") : report.aside);
  return report;
}

}  // namespace tarnwick::store
