// KeelEventStore::Heal: events.db written anew from every copy of its events
// found anywhere in the file.
//
// 1. Every page of the file is read as it lies on the disk
//    (keeldb::ScanFileRecords), the pages in use and the old ones alike, and
//    every list and log copy found is opened: the first copy of each number
//    that opens is kept (in a temporary file beside events.db, so that the
//    heal holds little in memory), and each copy that opens votes for the
//    aggregate it was found under (a list's key, a log copy's
//    "AggregateId"). A copy that does not open only tells which aggregate
//    an unreadable event belongs to.
// 2. Every number from 1 to the newest one found is then a kept event, a
//    dropped one (kDroppedBucket) or an unreadable one; the options decide
//    whether the file is written anew (EventHealOptions).
// 3. The fresh file gets the log in number order and each aggregate's list
//    in id order, is flushed and, with the saves held off, takes the old
//    file's place (DataFile::ReplaceWith) after the events saved meanwhile
//    were carried over.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "base/log.h"
#include "domain/ids.h"
#include "store/event_copies.h"
#include "store/event_store.h"
#include "store/heal_files.h"

namespace tarnwick::store {

using copies::AggregateTypeOf;
using copies::CopyDigest;
using copies::CopyState;
using copies::ListCopy;
using copies::LogCopy;
using copies::OpenCopy;

namespace {

constexpr char kCopiesBucket[] = "Copies";
// The prefix of a dropped number's value in kDroppedBucket.
constexpr std::string_view kDroppedPrefix = "dropped ";
// Writes are committed about this many bytes at a time.
constexpr size_t kCommitBytes = size_t{8} << 20;
constexpr uint32_t kNoAggregate = ~uint32_t{0};

// A heal reads and writes files much larger than what it needs at once:
// their pages leave resident memory once the process holds more than the
// scrub's budget of files.
void ReleaseIfOver(keeldb::DB& db) {
  if (keeldb::ResidentFileBytes() > kScrubResidentBudget) db.ReleaseMappedPages();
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

// What the copies found say of one event number.
struct Found {
  bool sound = false;                 // a copy that opens was kept
  bool other_version = false;         // it is of another version's type
  uint64_t digest = 0;                // of the kept copy (CopyDigest)
  uint32_t copies = 0;                // copies found alike to the kept one
  uint32_t aggregate = kNoAggregate;  // the aggregate most copies that open were found under
  uint32_t votes = 0;
  uint32_t spoiled_aggregate = kNoAggregate;  // what a copy that does not open names
  bool spoiled_list_kept = false;             // a spoiled list copy is kept, to carry over
  bool spoiled_log_kept = false;              // a spoiled log copy is kept, to carry over
  std::string type;
};

// Another copy that opens under the same number but differs from the one
// kept (from another file of the same key pasted in): the number goes to
// whichever of them more copies agree on.
struct Rival {
  uint32_t copies = 0;
  std::map<uint32_t, uint32_t> votes;  // aggregate -> copies found under it
  bool other_version = false;
  std::string type;
};

std::string LogKey(uint64_t n) { return SerialText(n); }
std::string RivalKey(uint64_t n, uint64_t digest) {
  return fmt::format("r{}:{:016x}", SerialText(n), digest);
}
// Keys in the copies file: the sound list copy under the number, spoiled
// copies kept to be carried over under "s" (list) and "l" (log) prefixes.
std::string SpoiledListKey(uint64_t n) { return "s" + SerialText(n); }
std::string SpoiledLogKey(uint64_t n) { return "l" + SerialText(n); }

}  // namespace

struct KeelEventStore::Salvage {
  std::vector<std::string> aggregates;
  std::unordered_map<std::string, uint32_t> aggregate_index;
  std::unordered_map<uint64_t, Found> found;
  // Votes that differ from a number's leading one: number -> aggregate -> votes.
  std::unordered_map<uint64_t, std::map<uint32_t, uint32_t>> other_votes;
  // Other copies that open under a number: number -> digest -> rival.
  std::unordered_map<uint64_t, std::map<uint64_t, Rival>> rivals;
  // Numbers dropped by an earlier heal, with their aggregates.
  std::map<uint64_t, std::string> dropped;
  // The newest number that "LastSerial" or the log's sequence names.
  std::vector<uint64_t> named_last;
  uint64_t copies = 0;
  std::unique_ptr<keeldb::DB> kept;  // the copies file
  std::unique_ptr<BatchWriter> kept_writer;

  uint32_t Intern(std::string_view id) {
    auto [it, added] =
        aggregate_index.try_emplace(std::string(id), static_cast<uint32_t>(aggregates.size()));
    if (added) aggregates.emplace_back(id);
    return it->second;
  }

  void Vote(uint64_t n, Found& f, std::string_view id) {
    if (id.empty()) return;
    const uint32_t a = Intern(id);
    if (f.aggregate == kNoAggregate || f.aggregate == a) {
      f.aggregate = a;
      ++f.votes;
      return;
    }
    ++other_votes[n][a];
  }

  // The aggregate of number n as the copies that open tell it, or
  // kNoAggregate.
  uint32_t AggregateOf(uint64_t n, const Found& f) const {
    uint32_t best = f.aggregate;
    uint32_t most = f.votes;
    if (auto it = other_votes.find(n); it != other_votes.end()) {
      for (const auto& [a, votes] : it->second) {
        if (votes > most) {
          best = a;
          most = votes;
        }
      }
    }
    return best;
  }
};

Result<EventHealReport> KeelEventStore::Heal(const EventHealOptions& options,
                                             std::stop_token stop) {
  std::lock_guard one(heal_mu_);
  const crypto::CipherPtr cipher = cipher_.Get();
  const Error stopped = keeldb::ErrCheckStopped;
  Salvage salvage;
  // The heal's files go beside the file events.db stands for, under names of
  // their own (heal_files.h).
  auto file = FollowDataFileLink(path_);
  if (!file) return FailWrap("it could not be read", file.error());
  const HealLock folder_lock(*file);
  auto made_kept = MakeHealFile(*file, kHealCopiesFile);
  if (!made_kept) return std::unexpected(made_kept.error());
  const std::string kept_path = *made_kept;
  struct RemoveKept {
    Salvage& salvage;
    std::string path;
    ~RemoveKept() {
      salvage.kept_writer.reset();
      if (salvage.kept) (void)salvage.kept->Close();
      RemoveHealFile(path);
    }
  } remove_kept{salvage, kept_path};
  {
    keeldb::OpenOptions open;
    open.NoSync = true;
    open.Opener = db_->Options().opener;
    auto kept = keeldb::Open(kept_path, kDataFileMode, open);
    if (!kept) return FailWrap(fmt::format("failed to make {}", kept_path), kept.error());
    salvage.kept = std::move(*kept);
    salvage.kept_writer = std::make_unique<BatchWriter>(*salvage.kept, kCopiesBucket, false);
  }
  Logf("healing {} from the copies of its events...", path_);

  // 1. Every copy in the file.
  struct stat file_stat {};
  const uint64_t file_size =
      ::stat(path_.c_str(), &file_stat) == 0 ? static_cast<uint64_t>(file_stat.st_size) : 0;
  uint64_t last_page = 0;
  Status kept_status = Ok();
  auto consider = [&](const RawJsonEventRecord& raw, std::string_view text, std::string_view id,
                      bool from_list, std::string_view key) {
    auto number = Base64ToUint64(raw.Record.Serial);
    if (!number || *number == 0) {
      // A copy whose own number does not read may still be a log copy,
      // filed under its number.
      if (from_list) return;
      number = Base64ToUint64(key);
      if (!number || *number == 0 || key.size() != 11) return;
    }
    ++salvage.copies;
    Found& f = salvage.found[*number];
    const uint64_t digest = CopyDigest(raw);
    if (f.sound && digest == f.digest) {
      ++f.copies;
      salvage.Vote(*number, f, id);
      return;
    }
    if (f.sound) {
      if (auto n_it = salvage.rivals.find(*number); n_it != salvage.rivals.end()) {
        if (auto it = n_it->second.find(digest); it != n_it->second.end()) {
          ++it->second.copies;
          if (!id.empty()) ++it->second.votes[salvage.Intern(id)];
          return;
        }
      }
    }
    copies::OpenedCopy copy = OpenCopy(*cipher, raw, /*set_header=*/false);
    if (copy.state == CopyState::kSpoiled) {
      if (f.spoiled_aggregate == kNoAggregate && !id.empty()) {
        f.spoiled_aggregate = salvage.Intern(id);
      }
      // Kept to be carried over should no copy of it open.
      bool& kept = from_list ? f.spoiled_list_kept : f.spoiled_log_kept;
      if (!f.sound && !kept && kept_status) {
        kept = true;
        kept_status = salvage.kept_writer->Put(
            from_list ? SpoiledListKey(*number) : SpoiledLogKey(*number), std::string(text));
      }
      return;
    }
    if (f.sound) {
      Rival& rival = salvage.rivals[*number][digest];
      rival.copies = 1;
      if (!id.empty()) ++rival.votes[salvage.Intern(id)];
      rival.other_version = copy.state == CopyState::kOtherVersion;
      rival.type = raw.Record.Type;
      if (kept_status)
        kept_status = salvage.kept_writer->Put(RivalKey(*number, digest), ListCopy(raw));
      return;
    }
    salvage.Vote(*number, f, id);
    f.sound = true;
    f.copies = 1;
    f.digest = digest;
    f.type = raw.Record.Type;
    f.other_version = copy.state == CopyState::kOtherVersion;
    if (kept_status) kept_status = salvage.kept_writer->Put(LogKey(*number), ListCopy(raw));
  };
  auto scanned = keeldb::ScanFileRecords(
      *file,
      [&](const keeldb::ScannedRecord& record) -> Status {
        if (stop.stop_requested()) return Fail(stopped);
        if (!kept_status) return kept_status;
        if (record.page != last_page) {
          last_page = record.page;
          if (options.progress && (last_page & 255) == 0 && file_size > 0) {
            options.progress(std::min<uint64_t>(last_page * 4096, file_size), file_size);
          }
        }
        const std::string_view key = record.key;
        const std::string_view value = record.value;
        if (record.bucket) {
          // The log's sequence: the number of the newest event saved.
          if (key == kLogBucket && value.size() >= 16) {
            uint64_t sequence = 0;
            for (int i = 7; i >= 0; --i) {
              sequence = (sequence << 8) | static_cast<unsigned char>(value[8 + i]);
            }
            salvage.named_last.push_back(sequence);
          }
          return Ok();
        }
        if (key == kLastSerialKey) {
          if (auto n = Base64ToUint64(value); n && value.size() == 11) {
            salvage.named_last.push_back(*n);
          }
          return Ok();
        }
        if (value.starts_with(kDroppedPrefix) && key.size() == 11) {
          if (auto n = Base64ToUint64(key)) {
            salvage.dropped.emplace(*n, std::string(value.substr(kDroppedPrefix.size())));
          }
          return Ok();
        }
        if (value.starts_with("[")) {
          for (const copies::ListElement& element : copies::SalvageListElements(value)) {
            if (element.raw) consider(*element.raw, element.text, key, true, key);
          }
          return Ok();
        }
        if (value.starts_with("{")) {
          if (auto raw = RawJsonEventRecordFromJson(value)) {
            const std::string id = raw->Record.AggregateId;
            consider(*raw, value, id, false, key);
          }
        }
        return Ok();
      },
      stop, db_->Options().opener);
  if (!scanned) {
    if (scanned.error().Is(stopped)) return Fail(stopped);
    return FailWrap("it could not be read", scanned.error());
  }
  if (!kept_status)
    return FailWrap(fmt::format("failed to write {}", kept_path), kept_status.error());
  if (Status s = salvage.kept_writer->Flush(); !s) {
    return FailWrap(fmt::format("failed to write {}", kept_path), s.error());
  }
  return WriteHealed(salvage, options, stop);
}

Result<EventHealReport> KeelEventStore::WriteHealed(Salvage& salvage,
                                                    const EventHealOptions& options,
                                                    std::stop_token stop) {
  const crypto::CipherPtr cipher = cipher_.Get();
  const Error stopped = keeldb::ErrCheckStopped;
  EventHealReport report;
  report.copies = salvage.copies;

  // 2. What each number is. Where copies that open differ, the one more
  // copies agree on.
  for (auto& [n, rivals] : salvage.rivals) {
    Found& f = salvage.found[n];
    const std::pair<const uint64_t, Rival>* best = nullptr;
    for (const auto& entry : rivals) {
      if (entry.second.copies > (best ? best->second.copies : f.copies)) best = &entry;
    }
    if (best == nullptr) continue;
    std::optional<std::string> text;
    (void)salvage.kept->View([&](keeldb::Tx& tx) -> Status {
      keeldb::Bucket* b = tx.Bucket(kCopiesBucket);
      if (auto v = b ? b->Get(RivalKey(n, best->first)) : std::nullopt) text.emplace(*v);
      return Ok();
    });
    if (!text) continue;
    Logf("{}: event {} has copies that differ; the one {} copies agree on is kept", path_, n,
         best->second.copies);
    if (Status s = salvage.kept->Update([&](keeldb::Tx& tx) -> Status {
          auto b = tx.CreateBucketIfNotExists(kCopiesBucket);
          if (!b) return std::unexpected(b.error());
          return (*b)->Put(LogKey(n), *text);
        });
        !s) {
      return FailWrap("failed to keep a copy", s.error());
    }
    f.digest = best->first;
    f.copies = best->second.copies;
    f.other_version = best->second.other_version;
    f.type = best->second.type;
    f.aggregate = kNoAggregate;
    f.votes = 0;
    salvage.other_votes.erase(n);
    for (const auto& [a, votes] : best->second.votes) {
      if (votes > f.votes) {
        f.aggregate = a;
        f.votes = votes;
      }
    }
  }
  uint64_t newest_sound = 0;
  for (const auto& [n, f] : salvage.found) {
    if (f.sound) newest_sound = std::max(newest_sound, n);
  }
  // A number that a spoiled "LastSerial" or sequence makes up is not
  // trusted far beyond what the copies show.
  uint64_t last = newest_sound;
  for (uint64_t named : salvage.named_last) {
    if (named > last && named <= newest_sound + 1024) last = named;
  }
  for (const auto& [n, id] : salvage.dropped) last = std::max(last, n);

  // The aggregate of each kept number, and the unreadable ones by aggregate.
  std::vector<std::pair<uint32_t, uint64_t>> kept;  // aggregate, number
  std::map<std::string, UnreadableEvents> unreadable;
  auto note_unreadable = [&](const std::string& id, uint64_t n) {
    UnreadableEvents& u = unreadable[id];
    u.aggregate_id = id;
    u.serials.push_back(n);
  };
  for (uint64_t n = 1; n <= last; ++n) {
    if (salvage.dropped.contains(n)) continue;
    auto it = salvage.found.find(n);
    if (it == salvage.found.end()) {
      note_unreadable("", n);
      continue;
    }
    const Found& f = it->second;
    const uint32_t a = f.sound ? salvage.AggregateOf(n, f) : kNoAggregate;
    if (a == kNoAggregate) {
      const uint32_t named = f.sound ? kNoAggregate : f.spoiled_aggregate;
      note_unreadable(named == kNoAggregate ? std::string() : salvage.aggregates[named], n);
      continue;
    }
    if (f.other_version && !report.other_version_type) report.other_version_type = f.type;
    kept.emplace_back(a, n);
  }
  std::vector<std::string> dropped_now;
  if (options.without_unreadable) {
    for (const auto& [id, u] : unreadable) {
      if (!id.empty()) dropped_now.push_back(id);
    }
  }
  // The sound copies kept, read back as records.
  uint64_t kept_reads = 0;
  auto kept_copy = [&](const std::string& key) -> std::optional<std::string> {
    if ((++kept_reads & 4095) == 0) ReleaseIfOver(*salvage.kept);
    std::optional<std::string> out;
    (void)salvage.kept->View([&](keeldb::Tx& tx) -> Status {
      keeldb::Bucket* b = tx.Bucket(kCopiesBucket);
      if (auto v = b ? b->Get(key) : std::nullopt) out.emplace(*v);
      return Ok();
    });
    return out;
  };
  // The readable events of the unreadable aggregates, for their names.
  {
    std::unordered_map<uint32_t, UnreadableEvents*> by_index;
    for (auto& [id, u] : unreadable) {
      if (auto it = salvage.aggregate_index.find(id); it != salvage.aggregate_index.end()) {
        by_index[it->second] = &u;
      }
    }
    for (const auto& [a, n] : kept) {
      auto it = by_index.find(a);
      if (it == by_index.end()) continue;
      auto text = kept_copy(LogKey(n));
      auto raw = text ? RawJsonEventRecordFromJson(*text) : Result<RawJsonEventRecord>(Fail(""));
      if (!raw) continue;
      copies::OpenedCopy copy = OpenCopy(*cipher, *raw);
      if (copy.state == CopyState::kSound) it->second->readable.push_back(std::move(copy.event));
    }
  }
  // Nothing that opens: nothing is gained by a fresh file, and an empty one
  // would hide that everything is gone.
  if (newest_sound == 0) {
    return Fail("no event in it can be read");
  }
  // Whether the file is written anew.
  const bool whole = unreadable.empty();
  if (!whole && !options.without_unreadable && !options.pages_damaged) {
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

  // 3. The fresh file.
  auto file = FollowDataFileLink(path_);
  if (!file) return std::unexpected(file.error());
  auto made_fresh = MakeHealFile(*file, kHealingFile);
  if (!made_fresh) return std::unexpected(made_fresh.error());
  const std::string fresh_path = *made_fresh;
  std::unique_ptr<keeldb::DB> fresh;
  {
    keeldb::OpenOptions open;
    open.NoSync = true;
    open.Opener = db_->Options().opener;
    auto made = keeldb::Open(fresh_path, kDataFileMode, open);
    if (!made) return FailWrap(fmt::format("failed to make {}", fresh_path), made.error());
    fresh = std::move(*made);
  }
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
  auto fail_write = [&](const Error& e) {
    return FailWrap(fmt::format("failed to write {}", fresh_path), e);
  };
  const uint64_t total = kept.size();
  uint64_t written = 0;
  auto progress = [&] {
    if (options.progress && (++written & 1023) == 0) options.progress(written, total * 2);
  };
  // The log, in number order; a number's aggregate as the votes tell it.
  std::vector<uint32_t> aggregate_of_kept;
  {
    BatchWriter log(*fresh, kLogBucket, /*appending=*/true);
    size_t k = 0;
    for (uint64_t n = 1; n <= last; ++n) {
      if (stop.stop_requested()) return Fail(stopped);
      if (salvage.dropped.contains(n)) continue;
      if (k < kept.size() && kept[k].second == n) {
        const uint32_t a = kept[k++].first;
        if (is_dropped(a)) continue;
        auto text = kept_copy(LogKey(n));
        auto raw = text ? RawJsonEventRecordFromJson(*text) : Result<RawJsonEventRecord>(Fail(""));
        if (!raw) return fail_write(Error(fmt::format("the kept copy of {} does not read", n)));
        const Found& f = salvage.found[n];
        const std::string type =
            f.other_version ? std::string() : AggregateTypeOf(raw->Record.Type);
        if (Status s = log.Put(LogKey(n), LogCopy(*raw, salvage.aggregates[a], type)); !s) {
          return fail_write(s.error());
        }
        progress();
        continue;
      }
      // Unreadable: carried over as the copy found, unless dropped.
      if (options.without_unreadable) continue;
      const Found* f = salvage.found.contains(n) ? &salvage.found[n] : nullptr;
      if (f != nullptr && f->spoiled_log_kept) {
        if (auto text = kept_copy(SpoiledLogKey(n))) {
          if (Status s = log.Put(LogKey(n), *text); !s) return fail_write(s.error());
        }
      }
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
  // The lists, in aggregate order, each event in number order; the events
  // carried over unreadable in their places.
  {
    std::vector<std::pair<std::string_view, uint64_t>> members;  // aggregate, number
    members.reserve(kept.size());
    for (const auto& [a, n] : kept) {
      if (!is_dropped(a)) members.emplace_back(salvage.aggregates[a], n);
    }
    if (!options.without_unreadable) {
      for (const auto& [id, u] : unreadable) {
        if (id.empty()) continue;
        for (uint64_t n : u.serials) {
          auto it = salvage.found.find(n);
          if (it != salvage.found.end() && it->second.spoiled_list_kept) {
            members.emplace_back(id, n);
          }
        }
      }
    }
    std::sort(members.begin(), members.end());
    BatchWriter lists(*fresh, kEventsBucket, /*appending=*/true);
    for (size_t i = 0; i < members.size();) {
      if (stop.stop_requested()) return Fail(stopped);
      const std::string_view id = members[i].first;
      std::string list = "[";
      for (; i < members.size() && members[i].first == id; ++i) {
        const uint64_t n = members[i].second;
        const Found& f = salvage.found[n];
        auto text = kept_copy(f.sound ? LogKey(n) : SpoiledListKey(n));
        if (!text) continue;
        if (list.size() > 1) list.push_back(',');
        list.append(*text);
        progress();
      }
      list.push_back(']');
      if (list.size() > 2) {
        if (Status s = lists.Put(std::string(id), std::move(list)); !s)
          return fail_write(s.error());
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
      for (const auto& [a, n] : kept) {
        if (is_dropped(a)) all.emplace(n, salvage.aggregates[a]);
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
    uint64_t now_last = 0;
    std::vector<std::string> texts;
    Status s = db_->View([&](keeldb::Tx& tx) -> Status {
      keeldb::Bucket* log = tx.Bucket(kLogBucket);
      if (log == nullptr) return Ok();
      if (auto v = log->Get(kLastSerialKey)) {
        if (auto n = Base64ToUint64(*v)) now_last = *n;
      }
      for (uint64_t n = last + 1; n <= now_last && n <= last + 100000; ++n) {
        auto v = log->Get(SerialText(n));
        texts.emplace_back(v ? *v : std::string_view());
      }
      return Ok();
    });
    if (s && now_last > last) {
      if (now_last > last + 100000) {
        return Failf(
            "{} took more events while it was healed than can be carried over; the heal "
            "runs again",
            path_);
      }
      s = fresh->Update([&](keeldb::Tx& tx) -> Status {
        auto log = tx.CreateBucketIfNotExists(kLogBucket);
        auto events = tx.CreateBucketIfNotExists(kEventsBucket);
        if (!log || !events) return Fail("create bucket");
        for (size_t i = 0; i < texts.size(); ++i) {
          const uint64_t n = last + 1 + i;
          auto raw = RawJsonEventRecordFromJson(texts[i]);
          if (!raw || raw->Record.AggregateId.empty() ||
              OpenCopy(*cipher, *raw).state == CopyState::kSpoiled) {
            return Failf("event {} saved while the file was healed does not read", n);
          }
          std::string list(
              (*events)->Get(raw->Record.AggregateId).value_or(std::string_view("[]")));
          list.pop_back();
          if (list.size() > 1) list.push_back(',');
          list.append(ListCopy(*raw));
          list.push_back(']');
          if (Status put = (*events)->Put(raw->Record.AggregateId, list); !put) return put;
          if (Status put = (*log)->Put(SerialText(n), texts[i]); !put) return put;
        }
        if (Status put = (*log)->Put(kLastSerialKey, SerialText(now_last)); !put) return put;
        return (*log)->SetSequence(now_last);
      });
      if (s) s = fresh->Sync();
      if (!s) return FailWrap("failed to carry over the events saved meanwhile", s.error());
      last = now_last;
    }
  }
  if (Status s = fresh->Close(); !s) return fail_write(s.error());
  fresh.reset();
  // Named as whole only now: a start finds it so should this process stop.
  auto healed = NameHealed(fresh_path, *file, db_->Options().names);
  if (!healed) return std::unexpected(healed.error());
  remove_fresh.path = *healed;
  auto aside = db_->ReplaceWith(*healed);
  if (!aside) return std::unexpected(aside.error());
  remove_fresh.armed = false;

  report.replaced = true;
  report.aside = *aside;
  report.dropped = dropped_now;
  for (const auto& [a, n] : kept) {
    if (!is_dropped(a)) ++report.events;
  }
  if (!options.without_unreadable) {
    for (auto& [id, u] : unreadable) report.unreadable.push_back(std::move(u));
  }
  Logf(
      "healed {} from the copies of its events: {} events kept{}{}; the damaged file is kept as "
      "{}",
      path_, report.events,
      report.dropped.empty() ? std::string()
                             : fmt::format(", {} items left out", report.dropped.size()),
      report.unreadable.empty()
          ? std::string()
          : fmt::format(", {} items with events that do not read", report.unreadable.size()),
      report.aside.empty() ? std::string("nothing") : report.aside);
  return report;
}

}  // namespace tarnwick::store
