// KeelEventStore::Heal: events.db written anew from every copy of its events
// found anywhere in the file.
//
// 1. Every page of the file is read as it lies on the disk
//    (keeldb::ScanFileRecords), the pages in use and the old ones alike,
//    each record knowing whether the tree of the newest commit reaches its
//    page. Every list and log copy found is read; copies alike (the same
//    header and sealed body) are counted without being opened again. A copy
//    that differs from those found under its number is opened: the same
//    event (the same Id and opened body, e.g. sealed anew) counts as one; a
//    different one is a second event under that number. The first copy of
//    each event is kept, as its list copy, in a flat file beside events.db
//    (events.db.heal-copies), so that the heal holds little in memory and
//    carries a copy over as it stands. Copies that do not open are kept too,
//    for a number of which no copy opens.
// 2. What each number is: one event, several (the one the current tree's
//    log holds keeps the number, the others take new ones after the newest),
//    an event none of whose copies opens, a number an earlier heal dropped,
//    or nothing found. Each event's item is what its list copies say (the
//    authority the reads use), the current tree's first; only without a list
//    copy do the log copies' "AggregateId" tell it. How far the numbers go,
//    and which numbers with nothing found were lost, is decided from the
//    current tree and the pages the file lost (HealRange), never number by
//    number.
// 3. The fresh file gets the log in number order and each aggregate's list
//    in id order, is flushed and, with the saves held off, takes the old
//    file's place (DataFile::ReplaceWith) after the events saved meanwhile
//    were carried over.
//
// The look for what a commit whose meta page did not read wrote
// (SalvageLostCommit, behind RecoverLostCommit) reads the pages the commit
// before it does not use with the same reader of a found record
// (Salvage::ReadRecord), and puts back into the open file the events found
// beyond what that commit knows.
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
#include "store/heal_files.h"

namespace tarnwick::store {

using copies::AggregateTypeOf;
using copies::CopyDigest;
using copies::CopyState;
using copies::ListCopy;
using copies::LogCopy;
using copies::OpenCopy;
using copies::OpenedCopy;
using copies::PlainCopy;

const Error ErrDiskFull = Error::Sentinel("the disk is full");
const Error ErrNoMemory = Error::Sentinel("not enough memory");

namespace {

// The prefix of a dropped number's value in kDroppedBucket.
constexpr std::string_view kDroppedPrefix = "dropped ";
// Writes are committed about this many bytes at a time.
constexpr size_t kCommitBytes = size_t{8} << 20;
constexpr uint32_t kNone = ~uint32_t{0};
// The fewest bytes a number takes in a file: its log key with the leaf
// element that holds it and the shortest value stored under it ("dropped "
// and one character). A page lost cannot have held more numbers than its
// bytes allow.
constexpr uint64_t kLeastBytesPerNumber = 11 + 16 + 9;
// The copies file is written this many bytes at a time.
constexpr size_t kCopiesBuffer = size_t{1} << 20;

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

// Digests, not stable from one run to the next.
uint64_t DigestPart(uint64_t h, std::string_view part) {
  const uint64_t p = std::hash<std::string_view>{}(part);
  return h ^ (p + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// What both copies of a record share (the header and the sealed body, not
// the aggregate's fields): equal digests mean equal copies.
uint64_t PlainDigest(const PlainCopy& c) {
  uint64_t h = 0;
  for (std::string_view part :
       {c.id, c.time, c.type, c.version, c.serial, c.causation_id, c.correlation_id, c.data}) {
    h = DigestPart(h, part);
  }
  return h;
}
// The same for a copy that only the full reader reads: the fields as the
// plain form writes them.
uint64_t RawDigest(const RawJsonEventRecord& raw) {
  const EventRecord& r = raw.Record;
  uint64_t h = 0;
  const std::string time = r.Time.Rfc3339();
  const std::string version = std::to_string(r.Version);
  const std::string data = EncodeStdBase64(raw.Data);
  for (std::string_view part :
       {std::string_view(r.Id), std::string_view(time), std::string_view(r.Type),
        std::string_view(version), std::string_view(r.Serial), std::string_view(r.CausationId),
        std::string_view(r.CorrelationId), std::string_view(data)}) {
    h = DigestPart(h, part);
  }
  return h;
}

// An event's identity: its Id and its opened body. A copy sealed anew (with
// another nonce) is the same event.
uint64_t EventIdentity(std::string_view id, std::string_view body) {
  return DigestPart(DigestPart(0x5bd1e995, id), body);
}

std::string LogKey(uint64_t n) { return SerialText(n); }

// Whether a text can stand in a plain copy as it is.
bool IsPlainText(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; });
}

}  // namespace

struct KeelEventStore::Salvage {
  // The copies kept while the old file is read: texts appended one after
  // another to a flat file, read back by where they lie. Written through the
  // store's file seam, never mapped: the system's cache holds it, not the
  // process.
  class CopiesFile {
   public:
    // Where a text lies.
    struct Ref {
      uint64_t at = 0;
      uint32_t size = 0;
    };

    Status Open(const std::string& path, const keeldb::FileOpener& opener) {
      keeldb::FileOpener open = opener ? opener : keeldb::FileOpener(keeldb::OpenPlatformFile);
      auto file = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, kDataFileMode);
      if (!file) return std::unexpected(file.error());
      file_ = std::move(*file);
      buffer_.reserve(kCopiesBuffer);
      return Ok();
    }

    Result<Ref> Append(std::string_view text) {
      if (buffer_.size() + text.size() > kCopiesBuffer) {
        if (Status s = Flush(); !s) return std::unexpected(s.error());
      }
      const Ref ref{written_ + buffer_.size(), static_cast<uint32_t>(text.size())};
      if (text.size() > kCopiesBuffer) {
        if (Status s = file_->WriteAt(text.data(), text.size(), written_); !s) {
          return std::unexpected(s.error());
        }
        written_ += text.size();
        return ref;
      }
      buffer_.append(text);
      return ref;
    }

    Status Flush() {
      if (buffer_.empty()) return Ok();
      if (Status s = file_->WriteAt(buffer_.data(), buffer_.size(), written_); !s) return s;
      written_ += buffer_.size();
      buffer_.clear();
      return Ok();
    }

    // The text at `ref`, valid until the next call.
    Result<std::string_view> Read(Ref ref) {
      if (ref.at >= written_) {
        return std::string_view(buffer_).substr(ref.at - written_, ref.size);
      }
      read_.resize(ref.size);
      auto got = file_->ReadAt(read_.data(), ref.size, ref.at);
      if (!got) return std::unexpected(got.error());
      if (*got != ref.size) return Fail("a kept copy was cut short");
      return std::string_view(read_);
    }

    uint64_t Bytes() const { return written_ + buffer_.size(); }

    void Close() {
      if (file_) (void)file_->Close();
      file_.reset();
    }

   private:
    std::unique_ptr<keeldb::File> file_;
    std::string buffer_;
    std::string read_;
    uint64_t written_ = 0;
  };

  // Which copies say which item an event belongs to: a list (what the reads
  // take an event's item from) outranks a log copy's "AggregateId", which is
  // not sealed; the current tree's copies and the old ones count alike, the
  // current tree's breaking a tie (Decide).
  enum CopyClass { kTreeList = 0, kOldList = 1, kTreeLog = 2, kOldLog = 3, kClasses = 4 };

  // The items the copies of one event name, by class.
  struct Votes {
    uint32_t leader[kClasses] = {kNone, kNone, kNone, kNone};  // the first named
    uint32_t count[kClasses] = {};
    bool contested = false;  // some copy named another item (Salvage::contested)
  };

  // One event found under a number: its copies open (or are of another
  // version).
  struct FoundEvent {
    uint64_t identity = 0;
    uint64_t digest = 0;   // of the kept copy
    CopiesFile::Ref kept;  // its list copy
    uint32_t data_at = 0;  // where the kept copy's ",\"Data\":" starts
    uint32_t copies = 0;
    uint32_t type = kNone;  // Salvage::types
    bool tree_list = false;
    bool tree_log = false;
    bool kept_from_tree_list = false;
    bool other_version = false;
    Votes votes;
  };

  // What was found under one number.
  struct FoundNumber {
    FoundEvent first;      // when first.copies > 0
    uint8_t others = 0;    // more events under it (Salvage::others)
    bool spoiled = false;  // copies that do not open (Salvage::spoiled)
  };

  // Copies under a number of which none opens, kept to be carried over.
  struct SpoiledCopies {
    std::optional<CopiesFile::Ref> list, log;
    uint64_t list_digest = 0, log_digest = 0;
    Votes votes;
    bool in_tree = false;
    bool keyed = false;  // a log copy under the key of the number its Serial names
  };

  // A number that "LastSerial" or the log's sequence names.
  struct Named {
    uint64_t number = 0;
    bool in_tree = false;
    bool sequence = false;  // else "LastSerial"
  };

  // A copy as the scan finds it.
  struct ScannedCopy {
    uint64_t number = 0;
    bool list = false;  // an element of a list (else a log value)
    bool in_tree = false;
    bool keyed = false;
    std::string_view aggregate;  // the list's key, or the log copy's "AggregateId"
    // The list's key stands on a page whose keys are out of order: it does
    // not say whose the copy is.
    bool aggregate_doubtful = false;
    std::string_view text;  // the whole text the copy was read from
    const PlainCopy* plain = nullptr;
    const RawJsonEventRecord* raw = nullptr;  // when not plain
  };

  const crypto::Cipher* cipher = nullptr;
  CopiesFile kept;
  Status kept_status = Ok();
  uint64_t copies = 0;

  std::vector<std::string> aggregates;
  std::unordered_map<std::string, uint32_t> aggregate_index;
  std::vector<std::string> types;
  std::unordered_map<std::string, uint32_t> type_index;

  // The numbers found, by number (index n - 1) as far as they run on from
  // one another, the others apart (a spoiled serial may name any number:
  // it takes no more room than one).
  std::vector<FoundNumber> dense;
  std::map<uint64_t, FoundNumber> sparse;
  std::unordered_map<uint64_t, std::vector<FoundEvent>> others;
  std::unordered_map<uint64_t, SpoiledCopies> spoiled;
  // Votes beside each class's leader: (number, event's identity) -> class and
  // item -> copies.
  std::map<std::pair<uint64_t, uint64_t>, std::map<std::pair<int, uint32_t>, uint32_t>> contested;
  // Numbers dropped by an earlier heal, with their aggregates.
  std::map<uint64_t, std::string> dropped;
  std::vector<Named> named;
  keeldb::FileScanStats scan;
  uint64_t file_size = 0;

  // Scratch of the copy being opened.
  std::string data_bytes;

  uint32_t Intern(std::string_view id) {
    auto [it, added] =
        aggregate_index.try_emplace(std::string(id), static_cast<uint32_t>(aggregates.size()));
    if (added) aggregates.emplace_back(id);
    return it->second;
  }
  uint32_t InternType(std::string_view type) {
    auto it = type_index.find(std::string(type));
    if (it != type_index.end()) return it->second;
    const uint32_t i = static_cast<uint32_t>(types.size());
    types.emplace_back(type);
    type_index.emplace(std::string(type), i);
    return i;
  }

  FoundNumber& At(uint64_t n) {
    if (n <= dense.size()) return dense[n - 1];
    // Numbers a little past those found so far join them (and the ones
    // kept apart that they reach).
    const uint64_t reach = dense.size() + dense.size() / 2 + 65536;
    if (n > reach) return sparse[n];
    const uint64_t from = dense.size();
    dense.resize(reach);
    for (auto it = sparse.lower_bound(from + 1); it != sparse.end() && it->first <= reach;) {
      dense[it->first - 1] = std::move(it->second);
      it = sparse.erase(it);
    }
    return dense[n - 1];
  }
  const FoundNumber* Find(uint64_t n) const {
    if (n <= dense.size()) return &dense[n - 1];
    auto it = sparse.find(n);
    return it == sparse.end() ? nullptr : &it->second;
  }

  void Vote(uint64_t n, FoundEvent& e, CopyClass cls, uint32_t aggregate) {
    if (aggregate == kNone) return;
    Votes& v = e.votes;
    if (v.leader[cls] == kNone || v.leader[cls] == aggregate) {
      v.leader[cls] = aggregate;
      ++v.count[cls];
      return;
    }
    v.contested = true;
    ++contested[{n, e.identity}][{cls, aggregate}];
  }
  void VoteSpoiled(SpoiledCopies& s, CopyClass cls, uint32_t aggregate) {
    if (aggregate == kNone) return;
    if (s.votes.leader[cls] == kNone) s.votes.leader[cls] = aggregate;
    if (s.votes.leader[cls] == aggregate) ++s.votes.count[cls];
  }

  // The item of an event: the class of highest authority that names one,
  // the item most of its copies name (the first found on a tie).
  uint32_t ItemOf(uint64_t n, const FoundEvent& e) const {
    const std::map<std::pair<int, uint32_t>, uint32_t>* others_named = nullptr;
    if (e.votes.contested) {
      if (auto it = contested.find({n, e.identity}); it != contested.end()) {
        others_named = &it->second;
      }
    }
    return Decide(e.votes, others_named);
  }
  // The lists' copies decide when there are any, else the log's: the item
  // most of them name, on a tie the one the current tree's copies name more
  // often, then the one found first.
  static uint32_t Decide(const Votes& votes,
                         const std::map<std::pair<int, uint32_t>, uint32_t>* others_named) {
    for (int tree_cls : {kTreeList, kTreeLog}) {
      const int old_cls = tree_cls + 1;
      struct Tally {
        uint32_t all = 0, tree = 0;
        int first = 0;  // 0: named first in the tree, 1: first in old pages, 2: elsewhere
      };
      std::map<uint32_t, Tally> tally;
      for (int cls : {tree_cls, old_cls}) {
        if (votes.leader[cls] == kNone) continue;
        Tally& t = tally[votes.leader[cls]];
        t.all += votes.count[cls];
        if (cls == tree_cls) t.tree += votes.count[cls];
        if (t.all == votes.count[cls]) t.first = cls == tree_cls ? 0 : 1;
      }
      if (others_named != nullptr) {
        for (const auto& [key, count] : *others_named) {
          if (key.first != tree_cls && key.first != old_cls) continue;
          auto [it, added] = tally.try_emplace(key.second);
          if (added) it->second.first = 2;
          it->second.all += count;
          if (key.first == tree_cls) it->second.tree += count;
        }
      }
      uint32_t best = kNone;
      const Tally* best_tally = nullptr;
      for (const auto& [item, t] : tally) {
        if (best_tally == nullptr ||
            std::tuple(t.all, t.tree, -t.first) >
                std::tuple(best_tally->all, best_tally->tree, -best_tally->first)) {
          best = item;
          best_tally = &t;
        }
      }
      if (best != kNone) return best;
    }
    return kNone;
  }
  static uint32_t SpoiledItemOf(const SpoiledCopies& s) { return Decide(s.votes, nullptr); }

  // The list copy of a copy that opens, kept in the copies file.
  Result<FoundEvent> Keep(const ScannedCopy& c) {
    FoundEvent e;
    std::string owned;
    std::string_view text;
    if (c.plain != nullptr) {
      if (c.plain->aggregate_at == c.plain->data_at) {
        text = c.text.substr(c.plain->start, c.plain->end - c.plain->start);
      } else {
        owned = copies::PlainListCopy(c.text, *c.plain);
        text = owned;
      }
      e.data_at = static_cast<uint32_t>(c.plain->aggregate_at - c.plain->start);
    } else {
      owned = ListCopy(*c.raw);
      text = owned;
      e.data_at = static_cast<uint32_t>(owned.rfind(",\"Data\":"));
    }
    auto ref = kept.Append(text);
    if (!ref) return std::unexpected(ref.error());
    e.kept = *ref;
    return e;
  }

  // Opens a copy: its state and, when it opens, the event's identity.
  CopyState Open(const ScannedCopy& c, uint64_t* identity) {
    if (c.plain != nullptr && copies::DecodePlainData(c.plain->data, &data_bytes)) {
      auto opened =
          cipher->Decrypt(crypto::AsBytes(data_bytes), copies::PlainAssociatedData(*c.plain));
      if (opened) {
        *identity = EventIdentity(c.plain->id, crypto::AsText(*opened));
        std::optional<Error> why;
        return copies::JudgeOpenedBody(*cipher, c.plain->type, *opened, &why);
      }
    }
    // Read in full: its time may be written another way than the plain form
    // writes it.
    std::optional<RawJsonEventRecord> read;
    const RawJsonEventRecord* raw = c.raw;
    if (raw == nullptr) {
      auto parsed = RawJsonEventRecordFromJson(
          c.plain != nullptr ? c.text.substr(c.plain->start, c.plain->end - c.plain->start)
                             : c.text);
      if (!parsed) return CopyState::kSpoiled;
      read = std::move(*parsed);
      raw = &*read;
    }
    auto opened =
        cipher->Decrypt(crypto::AsBytes(raw->Data), EventRecordAssociatedData(raw->Record));
    if (!opened) return CopyState::kSpoiled;
    *identity = EventIdentity(raw->Record.Id, crypto::AsText(*opened));
    std::optional<Error> why;
    return copies::JudgeOpenedBody(*cipher, raw->Record.Type, *opened, &why);
  }

  void Consider(const ScannedCopy& c) {
    if (!kept_status) return;
    ++copies;
    const uint64_t digest = c.plain != nullptr ? PlainDigest(*c.plain) : RawDigest(*c.raw);
    const CopyClass cls =
        c.list ? (c.in_tree ? kTreeList : kOldList) : (c.in_tree ? kTreeLog : kOldLog);
    const uint32_t aggregate =
        c.aggregate.empty() || c.aggregate_doubtful ? kNone : Intern(c.aggregate);
    FoundNumber& number = At(c.number);
    auto saw = [&](FoundEvent& e) {
      ++e.copies;
      if (c.in_tree && c.list) e.tree_list = true;
      if (c.in_tree && !c.list) e.tree_log = true;
      Vote(c.number, e, cls, aggregate);
    };
    // A copy alike to one found before needs no opening.
    auto find = [&](auto match) -> FoundEvent* {
      if (number.first.copies > 0 && match(number.first)) return &number.first;
      if (number.others == 0) return nullptr;
      for (FoundEvent& e : others[c.number]) {
        if (match(e)) return &e;
      }
      return nullptr;
    };
    if (FoundEvent* e = find([&](const FoundEvent& f) { return f.digest == digest; })) {
      saw(*e);
      return;
    }
    if (number.spoiled) {
      SpoiledCopies& s = spoiled[c.number];
      if ((s.list && s.list_digest == digest) || (s.log && s.log_digest == digest)) {
        VoteSpoiled(s, cls, aggregate);
        s.in_tree = s.in_tree || c.in_tree;
        s.keyed = s.keyed || c.keyed;
        return;
      }
    }
    uint64_t identity = 0;
    const CopyState state = Open(c, &identity);
    if (state == CopyState::kSpoiled) {
      number.spoiled = true;
      SpoiledCopies& s = spoiled[c.number];
      VoteSpoiled(s, cls, aggregate);
      s.in_tree = s.in_tree || c.in_tree;
      s.keyed = s.keyed || c.keyed;
      // Kept to be carried over should no copy of it open.
      std::optional<CopiesFile::Ref>& slot = c.list ? s.list : s.log;
      if (!slot) {
        const std::string_view text =
            c.plain != nullptr ? c.text.substr(c.plain->start, c.plain->end - c.plain->start)
                               : c.text;
        auto ref = kept.Append(text);
        if (!ref) {
          kept_status = std::unexpected(ref.error());
          return;
        }
        slot = *ref;
        (c.list ? s.list_digest : s.log_digest) = digest;
      }
      return;
    }
    const std::string_view type = c.plain != nullptr ? c.plain->type : c.raw->Record.Type;
    // The same event sealed anew: one event. Its copy from the current
    // tree's list is the one kept.
    if (FoundEvent* e = find([&](const FoundEvent& f) { return f.identity == identity; })) {
      saw(*e);
      if (c.list && c.in_tree && !e->kept_from_tree_list) {
        auto fresh = Keep(c);
        if (!fresh) {
          kept_status = std::unexpected(fresh.error());
          return;
        }
        e->kept = fresh->kept;
        e->data_at = fresh->data_at;
        e->digest = digest;
        e->kept_from_tree_list = true;
      }
      return;
    }
    auto made = Keep(c);
    if (!made) {
      kept_status = std::unexpected(made.error());
      return;
    }
    FoundEvent& e = number.first.copies == 0 ? number.first : others[c.number].emplace_back();
    if (&e != &number.first) ++number.others;
    e = *made;
    e.identity = identity;
    e.digest = digest;
    e.type = InternType(type);
    e.other_version = state == CopyState::kOtherVersion;
    e.kept_from_tree_list = c.list && c.in_tree;
    saw(e);
  }

  // Reads one record found in the file's pages as both salvages do (Heal,
  // every page; SalvageLostCommit, the pages the opened commit does not use):
  // `named` gets a number the log's sequence or "LastSerial" names,
  // `dropped` a number an earlier heal dropped with its aggregate, and
  // `take_copy` every copy of an event, a list's elements one by one.
  template <typename NamedFn, typename DroppedFn, typename CopyFn>
  static void ReadRecord(const keeldb::ScannedRecord& record, NamedFn&& named, DroppedFn&& dropped,
                         CopyFn&& take_copy) {
    const std::string_view key = record.key;
    const std::string_view value = record.value;
    if (record.bucket) {
      // The log's sequence: the number of the newest event saved.
      if (key == kLogBucket && value.size() >= 16) {
        uint64_t sequence = 0;
        for (int i = 7; i >= 0; --i) {
          sequence = (sequence << 8) | static_cast<unsigned char>(value[8 + i]);
        }
        named(Named{sequence, record.in_tree, true});
      }
      return;
    }
    if (key == kLastSerialKey) {
      if (auto n = Base64ToUint64(value); n && value.size() == 11) {
        named(Named{*n, record.in_tree, false});
      }
      return;
    }
    if (value.starts_with(kDroppedPrefix) && key.size() == 11) {
      if (auto n = Base64ToUint64(key); n && *n > 0) {
        dropped(*n, value.substr(kDroppedPrefix.size()));
      }
      return;
    }
    if (value.starts_with("[")) {
      // A list: its elements in the plain form one after another, else
      // whatever of it reads.
      ScannedCopy c;
      c.list = true;
      c.in_tree = record.in_tree;
      c.aggregate = key;
      c.aggregate_doubtful = record.key_doubtful;
      c.text = value;
      std::vector<PlainCopy> plain;
      size_t at = 1;
      bool whole = value.size() > 2;
      while (whole) {
        auto copy = copies::ReadPlainCopy(value, at);
        if (!copy) {
          whole = false;
          break;
        }
        plain.push_back(*copy);
        at = copy->end;
        if (at < value.size() && value[at] == ',') {
          ++at;
          continue;
        }
        whole = at + 1 == value.size() && value[at] == ']';
        break;
      }
      if (whole) {
        for (const PlainCopy& copy : plain) {
          auto number = Base64ToUint64(copy.serial);
          if (!number || *number == 0) continue;
          c.number = *number;
          c.plain = &copy;
          take_copy(c);
        }
        return;
      }
      for (const copies::ListElement& element : copies::SalvageListElements(value)) {
        if (!element.raw) continue;
        auto number = Base64ToUint64(element.raw->Record.Serial);
        if (!number || *number == 0) continue;
        c.number = *number;
        c.text = element.text;
        c.plain = nullptr;
        c.raw = &*element.raw;
        take_copy(c);
      }
      return;
    }
    if (value.starts_with("{")) {
      ScannedCopy c;
      c.in_tree = record.in_tree;
      c.text = value;
      std::optional<PlainCopy> plain = copies::ReadPlainCopy(value);
      std::optional<RawJsonEventRecord> raw;
      std::string_view serial;
      if (plain && plain->end == value.size()) {
        c.plain = &*plain;
        c.aggregate = plain->aggregate_id;
        serial = plain->serial;
      } else {
        auto read = RawJsonEventRecordFromJson(value);
        if (!read) return;
        raw = std::move(*read);
        c.raw = &*raw;
        c.aggregate = raw->Record.AggregateId;
        serial = raw->Record.Serial;
      }
      auto number = Base64ToUint64(serial);
      if (!number || *number == 0) {
        // A copy whose own number does not read may still be a log
        // copy, filed under its number.
        number = Base64ToUint64(key);
        if (!number || *number == 0 || key.size() != 11) return;
      }
      c.number = *number;
      c.keyed = key.size() == 11 && key == serial;
      take_copy(c);
    }
  }

  // Every number found, in order: with events, spoiled copies or dropped.
  std::vector<uint64_t> Numbers() const {
    std::vector<uint64_t> out;
    for (uint64_t i = 0; i < dense.size(); ++i) {
      if (dense[i].first.copies > 0 || dense[i].spoiled) out.push_back(i + 1);
    }
    for (const auto& [n, f] : sparse) {
      if (f.first.copies > 0 || f.spoiled) out.push_back(n);
    }
    for (const auto& [n, id] : dropped) out.push_back(n);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
};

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
  using SpoiledCopies = Salvage::SpoiledCopies;
  using Named = Salvage::Named;
  EventHealReport report;
  report.copies = salvage.copies;
  report.went_on_without = options.without_unreadable;

  // 2. What each number is, and how far the numbers go.
  const std::vector<uint64_t> numbers = salvage.Numbers();
  const keeldb::FileScanStats& scan = salvage.scan;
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
  struct Span {
    uint64_t first, last;
  };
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
  report.newest_uncounted = lost_pages > 0 && (!newest_known || too_many_missing);
  report.newest = last;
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
    if (vouches && w.number >= last && (report.newest_uncounted || w.number > last)) {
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
      report.newest = last;
      report.newest_uncounted = false;
    }
  }
  if (unused_total > 0) {
    Logf("{}: {} numbers up to {} hold nothing and were never used", path_, unused_total, last);
  }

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
  if (!too_many_missing) {
    for (const Span& g : missing) {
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
  if (newest_sound == 0) {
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

// A commit of events.db whose meta page does not read: the file opened at
// the commit before it, and the page store holds writes (DataFile::MetaFault)
// until the pages that older commit does not use were looked through, since
// the newer commit's pages can only lie there. Every copy found there with a
// number beyond what the older commit knows is one of the lost commit's
// events: when every such number has a copy that opens, they are put back
// into the log and the lists, as they were, and published to the views, in
// the one write that also writes the meta page anew; when something the
// lost commit named does not read, events.db waits for a heal (PageDamage),
// which reads every copy in the file. Where nothing lies beyond, the meta
// page is just written anew.
Status KeelEventStore::SalvageLostCommit() {
  std::lock_guard one(recover_mu_);
  std::optional<keeldb::MetaPageFault> fault = head_.LostCommit();
  if (!fault) return Ok();
  const crypto::CipherPtr cipher = cipher_.Get();

  // What the commit the file opened at knows.
  LogCounters known;
  std::optional<Error> damage;
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    known = EventLogHead::Shown(tx.Bucket(kLogBucket));
    if (tx.Err()) damage = *tx.Err();
    return Ok();
  });
  if (!s) return Fail(ReadFailure(s.error()));
  if (damage) return Fail(ReadFailure(*damage));
  const uint64_t newest = known.Highest();

  // What the pages it does not use hold beyond that: copies of events, and
  // what the lost commit's counters named.
  struct Copy {
    std::string text;       // as stored
    std::string aggregate;  // the list's key, or the log copy's aggregate
    bool from_list = false;
  };
  std::map<uint64_t, std::vector<Copy>> found;
  uint64_t named = newest;
  s = db_->ScanUnusedPages([&](const keeldb::ScannedRecord& record) -> Status {
    Salvage::ReadRecord(
        record,
        [&](const Salvage::Named& counter) {
          if (counter.number > newest) named = std::max(named, counter.number);
        },
        [](uint64_t, std::string_view) {},
        [&](const Salvage::ScannedCopy& c) {
          // A log copy counts under the key of its own number only.
          if (c.number <= newest || (!c.list && !c.keyed)) return;
          const std::string_view text =
              c.plain != nullptr ? c.text.substr(c.plain->start, c.plain->end - c.plain->start)
                                 : c.text;
          found[c.number].push_back(Copy{std::string(text), std::string(c.aggregate), c.list});
        });
    return Ok();
  });
  if (!s) return Fail(ReadFailure(s.error()));

  // Each number's event: a copy that opens; its item is the one whose list
  // held it (the log copy's aggregate is not sealed).
  struct Event {
    uint64_t number = 0;
    RawJsonEventRecord raw;
    std::string aggregate;
    EventPtr event;
  };
  std::vector<Event> events;
  uint64_t last = newest;
  std::optional<std::string> why;
  for (auto& [number, candidates] : found) {
    std::optional<Event> chosen;
    std::optional<uint64_t> digest;
    bool listed = false;
    for (const Copy& c : candidates) {
      auto raw = RawJsonEventRecordFromJson(c.text);
      if (!raw || raw->Record.Serial != SerialText(number)) continue;
      OpenedCopy opened = OpenCopy(*cipher, *raw);
      if (opened.state != CopyState::kSound) continue;
      const uint64_t d = CopyDigest(*raw);
      if (digest && *digest != d && raw->Record.Id != chosen->raw.Record.Id) {
        why = fmt::format("two different events are numbered {}", number);
        break;
      }
      digest = d;
      if (!chosen || (c.from_list && !listed)) {
        chosen = Event{number, std::move(*raw), c.aggregate, std::move(opened.event)};
        listed = c.from_list;
      }
    }
    if (why) break;
    if (!chosen || chosen->aggregate.empty()) continue;
    events.push_back(std::move(*chosen));
    last = std::max(last, number);
  }
  last = std::max(last, named);
  if (!why) {
    // Every number the lost commit named has an event that opens.
    uint64_t expected = newest + 1;
    for (const Event& e : events) {
      if (e.number != expected) break;
      ++expected;
    }
    if (expected <= last) {
      why = fmt::format("no copy of the event numbered {} opens", expected);
    }
  }
  if (why) {
    // A heal reads every copy anywhere in the file.
    const Error cause = Error::WithDetail(
        keeldb::ErrCorrupted,
        fmt::format("the meta page of its newest commit does not read ({}), and of what that "
                    "commit wrote beyond change {}: {}",
                    fault->cause.Message(), newest, *why));
    return Fail(ReadFailure(cause));
  }

  // Put back, in the write that writes the meta page anew.
  bool observed = false;
  auto restore = [&](keeldb::Tx& tx) -> Status {
    if (events.empty()) return Ok();
    saving_thread_ = std::this_thread::get_id();
    struct Done {
      std::atomic<std::thread::id>& thread;
      ~Done() { thread = std::thread::id(); }
    } done{saving_thread_};
    auto lists = tx.CreateBucketIfNotExists(kEventsBucket);
    if (!lists) return std::unexpected(lists.error());
    auto log = tx.CreateBucketIfNotExists(kLogBucket);
    if (!log) return std::unexpected(log.error());
    for (Event& e : events) {
      const std::string serial = SerialText(e.number);
      std::string list((*lists)->Get(e.aggregate).value_or(std::string_view()));
      if (tx.Err()) return Fail(ReadFailure(*tx.Err()));
      if (list.find(fmt::format("\"Id\":\"{}\"", e.raw.Record.Id)) == std::string::npos ||
          e.raw.Record.Id.empty()) {
        if (list.size() < 2) list = "[]";
        list.pop_back();
        if (list.size() > 1) list.push_back(',');
        list.append(copies::ListCopy(e.raw));
        list.push_back(']');
        if (Status put = (*lists)->Put(e.aggregate, list); !put) return put;
      }
      if (Status put =
              (*log)->Put(serial, copies::LogCopy(e.raw, e.aggregate, e.event->AggregateType()));
          !put) {
        return put;
      }
      if (publisher_ != nullptr) {
        if (observer_save_ != nullptr) {
          observed = true;
          if (Status st = observer_save_->BeforePublish(e.aggregate, *e.event, e.number); !st) {
            return st;
          }
        }
        if (Status st = publisher_->Publish(*e.event); !st) return st;
      }
    }
    if (Status put = (*log)->Put(kLastSerialKey, SerialText(last)); !put) return put;
    if (Status put = (*log)->SetSequence(last); !put) return put;
    return tx.Err() ? Fail(ReadFailure(*tx.Err())) : Ok();
  };
  Status result;
  {
    // No heal of the whole file puts another in place meanwhile (a save
    // that looks first holds the lock already).
    SwapHold swap(swap_mu_);
    result = head_.WriteResolvingLostCommit(restore);
  }
  if (observed) observer_save_->AfterSave(events.front().aggregate, result);
  ApplyDeferredHeals();
  if (!result) {
    Logf("failed to put back the newest events of {}: {}", path_, result.error().Message());
    return result;
  }
  if (events.empty()) {
    Logf(
        "{}: nothing beyond change {} lies in the pages its last readable commit does not use; "
        "its meta page was written anew",
        path_, newest);
    return Ok();
  }
  Logf(
      "{}: {} events (numbers {} to {}) of a commit whose meta page did not read were found in "
      "the file and put back",
      path_, events.size(), newest + 1, last);
  if (EventStoreObserver* o = Observer()) o->LostCommitRecovered(events.size());
  return Ok();
}

}  // namespace tarnwick::store
