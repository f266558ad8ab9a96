// The copies of events found in the pages of events.db, and the one rule that
// tells which of them are one event, which copy stands for it and what its
// item is (KeelEventStore::Salvage): what a heal of the whole file
// (event_store_heal.cc) reads from every page, and the look for what a lost
// commit wrote (event_store_lost_commit.cc) from the pages the opened commit
// does not use. Internal to the store.
//
// Every list and log copy found is read (ReadRecord); copies alike (the same
// header and sealed body) are counted without being opened again. A copy
// that differs from those found under its number is opened: the same event
// (the same Id and opened body, e.g. sealed anew) counts as one; a
// different one is a second event under that number. The first copy of
// each event is kept, as its list copy, in a flat file (CopiesFile), so
// that a heal holds little in memory and carries a copy over as it stands;
// a later copy of the same event from the current tree's list, or from an
// old list where a log copy was kept, takes its place (KeptRank). Copies
// that do not open are kept too, for a number of which no copy opens. An
// event's item is what its list copies say (the authority the reads use),
// the current tree's first; only without a list copy do the log copies'
// "AggregateId" tell it (ItemOf).
#ifndef TARNWICK_STORE_EVENT_STORE_SALVAGE_H_
#define TARNWICK_STORE_EVENT_STORE_SALVAGE_H_

#include <fcntl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "crypto/cipher.h"
#include "domain/ids.h"
#include "keeldb/keeldb.h"
#include "store/data_file.h"
#include "store/event_copies.h"
#include "store/event_record.h"
#include "store/event_store.h"
#include "store/event_store_internal.h"

namespace tarnwick::store {

// No item, type or class: an index that was not given.
inline constexpr uint32_t kNone = ~uint32_t{0};
// The prefix of a dropped number's value in kDroppedBucket.
inline constexpr std::string_view kDroppedPrefix = "dropped ";

struct KeelEventStore::Salvage {
  // The copies kept while the old file is read: texts appended one after
  // another to a flat file, read back by where they lie. Written through the
  // store's file seam, never mapped: the system's cache holds it, not the
  // process. Until it is opened (as for the few pages a lost commit's look
  // reads), the texts stay in memory.
  class CopiesFile {
   public:
    // The copies file is written this many bytes at a time.
    static constexpr size_t kBuffer = size_t{1} << 20;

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
      buffer_.reserve(kBuffer);
      return Ok();
    }

    Result<Ref> Append(std::string_view text) {
      if (file_ && buffer_.size() + text.size() > kBuffer) {
        if (Status s = Flush(); !s) return std::unexpected(s.error());
      }
      const Ref ref{written_ + buffer_.size(), static_cast<uint32_t>(text.size())};
      if (file_ && text.size() > kBuffer) {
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
      if (buffer_.empty() || !file_) return Ok();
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
  // Which copy of an event stands for it (FoundEvent::kept): the current
  // tree's list copy, else an old list's, else the first found; lower ranks
  // first.
  static int KeptRank(CopyClass cls) { return cls == kTreeList ? 0 : cls == kOldList ? 1 : 2; }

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
    int kept_rank = 2;  // KeptRank of the kept copy's class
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

  // The index of an item's id in `aggregates`, of a type in `types`.
  uint32_t Intern(std::string_view id);
  uint32_t InternType(std::string_view type);

  // What was found under `n`: made where nothing was (At), null (Find).
  FoundNumber& At(uint64_t n);
  const FoundNumber* Find(uint64_t n) const;

  // A copy of class `cls` names `aggregate` (kNone: none) as its item.
  void Vote(uint64_t n, FoundEvent& e, CopyClass cls, uint32_t aggregate);
  void VoteSpoiled(SpoiledCopies& s, CopyClass cls, uint32_t aggregate);

  // The item of an event: the class of highest authority that names one,
  // the item most of its copies name (the first found on a tie).
  uint32_t ItemOf(uint64_t n, const FoundEvent& e) const;
  // The lists' copies decide when there are any, else the log's: the item
  // most of them name, on a tie the one the current tree's copies name more
  // often, then the one found first.
  static uint32_t Decide(const Votes& votes,
                         const std::map<std::pair<int, uint32_t>, uint32_t>* others_named);
  static uint32_t SpoiledItemOf(const SpoiledCopies& s) { return Decide(s.votes, nullptr); }

  // The list copy of a copy that opens, kept in the copies file.
  Result<FoundEvent> Keep(const ScannedCopy& c);

  // Opens a copy: its state and, when it opens, the event's identity.
  CopyState Open(const ScannedCopy& c, uint64_t* identity);

  // Takes one copy found: counted with the event it is a copy of, or kept
  // as the first copy of another event under its number, or as a copy that
  // does not open (kept_status says whether keeping it failed).
  void Consider(const ScannedCopy& c);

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
  std::vector<uint64_t> Numbers() const;
};

// How far a heal's numbers go, and which numbers with nothing found were
// lost (KeelEventStore::RangeOf).
struct KeelEventStore::HealRange {
  struct Span {
    uint64_t first, last;
  };
  uint64_t last = 0;          // the newest number the file accounts for
  uint64_t newest_sound = 0;  // the newest number with a copy that opens
  uint64_t lost_pages = 0;    // pages the file lost
  // Numbers with nothing found that the lost pages may have held.
  std::vector<Span> missing;
  // More numbers missing than the lost pages could hold: which were lost
  // cannot be told.
  bool too_many_missing = false;
  // The newest numbers cannot be counted (EventHealReport).
  bool newest_uncounted = false;
};

}  // namespace tarnwick::store

#endif  // TARNWICK_STORE_EVENT_STORE_SALVAGE_H_
