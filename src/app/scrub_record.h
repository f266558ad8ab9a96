// ScrubRecord: what was last found in each data file of a folder, kept
// across runs in "scrub.state" beside the files, so that damage found once
// is not forgotten at exit: the next start of either program (the window or
// the terminal program) acts on it at once, before anything is written.
//
// One finding per file: the file's state when it was made (identity, newest
// commit, size, last change: store::DataFileState), the outcome (sound,
// damaged, another version's events) and what explains it. A finding holds
// for a file only while that file is the one it was made on: for events.db,
// which a damaged store never writes, the same identity, newest commit,
// size and last change; for the files that are made again from the events
// (models.db, commands.db, settings.db), the same identity. A file put back
// from a backup is another file, and is looked at afresh.
//
// The record is sealed with the cipher it is given (the core hands it the
// settings database's), under associated data of its own, and written whole
// each time through a temporary file that is renamed over it. It holds
// nothing that is not found again by a scrub: a record that is missing,
// does not open or does not read is as good as none (the reason is logged).
//
//   ScrubRecord record(directory);
//   auto findings = record.Load(*cipher);
//   if (const FileFinding* f = Holding(findings, "events.db", state)) ...
//   record.Put(*cipher, finding);
//
// Load and Put may be called from any thread; Put calls follow each other.
#ifndef TARNWICK_APP_SCRUB_RECORD_H_
#define TARNWICK_APP_SCRUB_RECORD_H_

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "crypto/cipher.h"
#include "store/data_file.h"

namespace tarnwick::app {

// The file name of the record in its folder.
inline constexpr char kScrubRecordFileName[] = "scrub.state";

struct FileFinding {
  enum class Outcome { kSound, kDamaged, kOtherVersion };
  // The data file's name in its folder ("events.db", ...).
  std::string name;
  store::DataFileState state;
  Outcome outcome = Outcome::kSound;
  // Why it is damaged (the error's text), or the other version's event type.
  std::string cause;
  // events.db: the aggregates with an event that cannot be read.
  std::vector<std::string> unreadable;
  Time at;
};

// The finding for `name` that still holds for the file in `state`, or null.
const FileFinding* Holding(const std::vector<FileFinding>& findings, std::string_view name,
                           const store::DataFileState& state);

class ScrubRecord {
 public:
  explicit ScrubRecord(std::string directory);
  ScrubRecord(const ScrubRecord&) = delete;
  ScrubRecord& operator=(const ScrubRecord&) = delete;

  const std::string& path() const { return path_; }

  // Every finding kept (none when the record is missing or unreadable).
  std::vector<FileFinding> Load(const crypto::Cipher& cipher) const;

  // Keeps `finding` in place of the one of the same file and writes the
  // record. Errors name the record's path.
  Status Put(const crypto::Cipher& cipher, FileFinding finding);

 private:
  Status Write(const crypto::Cipher& cipher, const std::vector<FileFinding>& findings) const;

  const std::string directory_;
  const std::string path_;
  mutable std::mutex mu_;
};

}  // namespace tarnwick::app

#endif  // TARNWICK_APP_SCRUB_RECORD_H_
