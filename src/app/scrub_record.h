// ScrubRecord: "scrub.state", where DataHealth (data_health.h) keeps across
// runs what it found in each data file and how far the scrub got, so that
// damage found once is acted on at the next start of either program (the
// window or the terminal program) before anything is written, and a scrub
// goes on where the last run of either program stopped.
//
// The record is sealed with the cipher it is given (the core hands it the
// settings database's) under associated data of its own, in the data folder
// opened at start (DataFolder). It holds nothing that a scrub does not find
// again: a record that is missing, does not open or does not read is as good
// as none (the reason is logged), and deleting it is always safe. Anything
// at its name, or at its temporary file's, that is no regular file (a
// folder, a pipe, a link) is set aside as "<name>.damaged-<date>-<time>"
// without being opened, so nothing waits on it or stands in its way.
//
// Two writes:
// - Write: the whole record, through a temporary file renamed over it.
//   Findings reach the disk before it returns; a record without one is not
//   flushed unless asked.
// - WriteProgress: where the scrub stands, alone, written in place into a
//   slot of fixed size at the head of the file (one small positioned write:
//   no new file, no rename, never flushed), so that the end of a short
//   slice of the scrub costs next to nothing. A write cut short by a crash
//   spoils only that slot, which then reads as no progress (the pass begins
//   again); the findings after it are never written in place.
//
// Format 3:
//   "TWSCRUB3", the slot's size (4 bytes, little-endian), 4 zero bytes;
//   the slot: the length of what is sealed in it (4 bytes, little-endian),
//     {"Scrub":{...}} sealed under the progress's associated data, zeros up
//     to the slot's size;
//   to the end of the file, sealed: {"Format":3,"Files":[...]}.
// Formats 1 and 2 (read as far as they go) are the sealed JSON alone, the
// progress in it (format 2):
//   {"Format":2,
//    "Files":[{"Name":"events.db","Outcome":"unreadable","Cause":"...",
//              "Unreadable":[{"Id":"F5...","Serials":[12,13],"Name":"Buy milk",
//                             "Uncounted":false[,"Gone":true,"Changes":["<id>"]]}],
//              "Type":"","Aggregate":"","Bucket":"","Key":"","Pages":false,
//              "Time":"2026-..."[,"HealedAs":"<device>:<inode>"][,"GoneUpTo":true]
//              [,"KeptAs":"<path>"]}],
//    "Scrub":{"Started":"...","Done":false,"Ended":"","Step":0,"PageBuckets":[..],
//             "PageKey":"<base64>","PagesDone":false,"RecordBucket":"<base64>",
//             "RecordKey":"<base64>","RecordsDone":false,"CpuNs":0,"SliceDebtNs":0}}
// ("SliceDebtNs" may be missing: none.) A record of format 1 or 2 is
// written whole as format 3 the first time anything is written.
#ifndef TARNWICK_APP_SCRUB_RECORD_H_
#define TARNWICK_APP_SCRUB_RECORD_H_

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data_folder.h"
#include "base/error.h"
#include "base/time.h"
#include "crypto/cipher.h"
#include "keeldb/keeldb.h"
#include "store/data_file.h"

namespace tarnwick::app {

// The file name of the record in its folder, and of the temporary file each
// write makes beside it.
inline constexpr char kScrubRecordFileName[] = "scrub.state";
inline constexpr char kScrubRecordTempName[] = "scrub.state.new";

// What was found in one data file, and what it names.
struct FileFinding {
  enum class Outcome {
    kSound,
    // models.db, commands.db, settings.db: to be set aside and made again.
    kDamaged,
    // events.db: to be written anew from the copies of its events.
    kHealWaiting,
    // events.db: events with no copy that opens anywhere in the file.
    kUnreadable,
    // events.db: events of another version of Tarnwick.
    kOtherVersion,
  };
  // An item (aggregate) with events that cannot be read.
  struct Item {
    std::string aggregate_id;  // "" when not known
    std::vector<uint64_t> serials;
    std::string name;  // what the user knows it by (its outcome), or ""
    // Not an item: the events from serials[0] on may be gone, and how many
    // cannot be counted (a heal found the file short of pages that may have
    // held them). aggregate_id is "".
    bool uncounted = false;
    // The changes are not in the file at all: they went with an older copy
    // of it put back, or with the file another one replaced (not damage:
    // nothing of them is there to heal). `serials` are their numbers where
    // known, `changes` the commands that made them where known.
    bool gone = false;
    std::vector<std::string> changes;
    // How many changes the item names.
    size_t Count() const { return std::max(serials.size(), changes.size()); }
  };
  std::string name;  // the data file's name in its folder ("events.db", ...)
  Outcome outcome = Outcome::kSound;
  std::string cause;  // what was found, for the log
  std::vector<Item> unreadable;
  std::string type;       // kOtherVersion: the event type
  std::string aggregate;  // kOtherVersion: an aggregate that holds one
  std::string bucket;     // kDamaged: the record found spoiled ("" when a page)
  std::string key;
  bool pages_damaged = false;  // kHealWaiting: pages of the file do not read
  // events.db: the changes `unreadable` names as gone are counted as the
  // most that may be gone, and where the file Tarnwick had is kept ("":
  // nowhere).
  bool gone_up_to = false;
  std::string kept_as;
  // events.db: the identity of a heal's fresh file that was about to take
  // the file's place (DataHealth::HealPlacing); the rest of the finding is
  // what that heal found. "" when none.
  std::string healed_as;
  Time at;
};

// How far the scrub got in its pass (scrubber.h).
struct ScrubProgress {
  Time started;       // the pass's start; the zero time before the first
  bool done = false;  // the pass went through every file
  Time ended;
  int step = 0;  // which file and what of it (Scrubber)
  keeldb::PageWalkPosition pages;
  store::RecordPosition records;
  uint64_t cpu_ns = 0;  // processor time the pass took so far
  // How far the one-shot slices ran over their time, not yet made up for
  // (Scrubber::OneShotSlice); kept across passes.
  uint64_t slice_debt_ns = 0;
};

// Everything the record holds.
struct ScrubState {
  std::vector<FileFinding> files;
  ScrubProgress progress;
};

class ScrubRecord {
 public:
  explicit ScrubRecord(std::shared_ptr<const DataFolder> folder);
  ScrubRecord(const ScrubRecord&) = delete;
  ScrubRecord& operator=(const ScrubRecord&) = delete;

  const std::string& path() const { return path_; }

  // What the record holds; an empty state when it is missing, does not open
  // or does not read (logged), or when something else is at its name (set
  // aside).
  ScrubState Load(const crypto::Cipher& cipher) const;

  // Writes `state` in place of the record; with `flush` it reaches the disk
  // before this returns. Errors: "failed to write <path>: <cause>". Calls
  // must not overlap (DataHealth writes one at a time).
  Status Write(const crypto::Cipher& cipher, const ScrubState& state, bool flush) const;

  // Writes `progress` into the slot of the record at its name, in place and
  // not flushed, leaving the findings as they are. False when there is no
  // slot to write into (no record of format 3 at the name, something else
  // there, or progress too large for its slot): the caller writes the
  // record whole (Write). Errors as Write's.
  Result<bool> WriteProgress(const crypto::Cipher& cipher, const ScrubProgress& progress) const;

 private:
  struct FileIdentity {
    dev_t device;
    ino_t inode;
  };
  // Sets aside what is at `name` in the folder (the record's or its
  // temporary file's) when it is no regular file; false when something is
  // still in the way.
  bool SetAsideOddFile(const char* name) const;
  // The progress sealed in a slot of format 3.
  Result<ScrubProgress> ReadSlot(const crypto::Cipher& cipher, std::string_view slot) const;
  // The record of format 3 that WriteProgress writes into (none: it writes
  // nothing), and its slot's size.
  void SlotWritten(std::optional<FileIdentity> file, size_t slot_bytes) const;

  const std::shared_ptr<const DataFolder> folder_;
  const std::string path_;
  mutable std::mutex slot_mu_;
  mutable std::optional<FileIdentity> slot_file_;  // guarded by slot_mu_
  mutable size_t slot_bytes_ = 0;                  // guarded by slot_mu_
};

}  // namespace tarnwick::app

#endif  // TARNWICK_APP_SCRUB_RECORD_H_
