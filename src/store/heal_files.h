// The files a heal of events.db writes beside it (event_store_heal.cc), and
// what a start does with those that a heal stopped part way left.
//
// Every one is made under a name no other file has,
// "<file>.<what>-<digits>" ("healing" for the fresh file, "heal-copies" for
// the copies kept while the old file is read), created exclusively and
// never through a link (MakeHealFile): nothing at a name (a folder, a pipe,
// a file of another run) stands in a heal's way. <file> is the file that
// events.db stands for (store::FollowDataFileLink): a heal's files are on
// that file's disk, so the fresh one can be renamed over it.
//
// The fresh file is written whole, flushed and closed, and only then named
// "<file>.healed-<digits>" (NameHealed): a file of that name is complete on
// the disk. It then takes the old file's place (DataFile::ReplaceWith: the
// old file linked, or on a file system without hard links renamed, under
// its "damaged" name; the healed one renamed into place).
//
// A heal stopped anywhere is finished or undone by the next start
// (FinishStoppedHeal), before events.db is opened:
// - <file> missing and a healed file beside it (stopped between the two
//   renames of a file system without links): the healed file is put in
//   place;
// - <file> in place with a second "damaged" name on it and a healed file
//   beside it (stopped between the link and the rename): the same;
// - <file> in place and nothing else: a healed file is removed (the old
//   file is still the one in use; it heals again);
// - the files of a heal still being written are removed, as are those of
//   older builds ("<file>.healing", "<file>.heal-copies") while the file is
//   in place; nothing but regular files is ever removed.
// A heal holds a lock on the folder of <file> from its first file to its
// last rename (HealLock), and FinishStoppedHeal looks only under that lock:
// a start never takes a heal still running in another program for one that
// stopped.
#ifndef TARNWICK_STORE_HEAL_FILES_H_
#define TARNWICK_STORE_HEAL_FILES_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "store/data_file.h"

namespace tarnwick::store {

// What the heal's files are called after "<file>.".
inline constexpr char kHealingFile[] = "healing";
inline constexpr char kHealCopiesFile[] = "heal-copies";
inline constexpr char kHealedFile[] = "healed";

// The lock a heal holds on the folder of the file it heals (an advisory
// lock of the folder itself), waiting at most kDataFileLockTimeout for it.
// Where the file system has no such locks, nothing is held and nothing is
// busy.
class HealLock {
 public:
  explicit HealLock(const std::string& file);
  ~HealLock();
  HealLock(const HealLock&) = delete;
  HealLock& operator=(const HealLock&) = delete;

  // Another process held the lock for the whole wait.
  bool busy() const { return busy_; }

 private:
  int fd_ = -1;
  bool busy_ = false;
};

// Makes an empty file "<file>.<what>-<digits>" (mode 0600) under a name
// nothing else has, and returns its path. Errors: "failed to make a
// temporary file beside <file>: <cause>".
Result<std::string> MakeHealFile(const std::string& file, std::string_view what);

// Renames the fresh file `fresh` (made by MakeHealFile, written whole,
// flushed and closed) "<file>.healed-<its digits>" and flushes the folder;
// returns the new path. Errors: "failed to name <fresh> as healed: <cause>".
Result<std::string> NameHealed(const std::string& fresh, const std::string& file,
                               const FileNames& names);

// Removes a heal's file; a failure is logged.
void RemoveHealFile(const std::string& path);

// Finishes or undoes a heal of the data file at `path` (events.db, or a
// link to it) that stopped part way (see the top of this file), and removes
// what it left. Call it before the file is opened. Each step is logged.
// Fails only when the file is missing, a healed file is there to take its
// place and the rename does not go through: "failed to put <healed> in
// place of <file>: <cause>" (nothing is opened then, so no empty file takes
// the place).
Status FinishStoppedHeal(const std::string& path, const FileNames& names = {});

}  // namespace tarnwick::store

#endif  // TARNWICK_STORE_HEAL_FILES_H_
