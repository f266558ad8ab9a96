// A file seam for the core's data files that fails writes as a full disk
// does, or stops the process at a chosen write, as a crash does.
//
//   FaultyDisk disk;
//   auto core = Core::Open({.directory = dir, .opener = disk.Opener()});
//   disk.Fill("events.db");   // writes to events.db fail: no space left
//   ...
//   disk.Free();              // space is back
#ifndef TARNWICK_TESTS_APP_DISK_FAULTS_H_
#define TARNWICK_TESTS_APP_DISK_FAULTS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "keeldb/keeldb.h"

namespace tarnwick::app::testing {

class FaultyDisk {
 public:
  FaultyDisk();

  // Opens files as the platform does; their writes pass through this disk.
  keeldb::FileOpener Opener() const;

  // From now on every write to a file whose path ends with `name`, or with
  // `name` followed by "-<digits>" (a heal's files; every file for ""), fails with "write <path>:
  // No space left on device" and writes nothing. With `spreading`, the first refused write fills
  // every file.
  void Fill(const std::string& name = "", bool spreading = false);
  // As Fill, but the writes fail as a process short of memory sees it:
  // "write <path>: Cannot allocate memory".
  void Starve(const std::string& name);
  // Writes go through again.
  void Free();

  // The process kills itself (SIGKILL) at the n-th write from now, counting
  // the writes to every file: before the write reaches the file, or right
  // after it did.
  void KillAtWrite(int64_t n, bool after);

  // Writes that reached a file so far.
  int64_t Writes() const;

  // What the disk and its open files share.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Changes one byte of the first value of `bucket` in the closed data file
// at `path` so that it fails authentication when read: for events.db, one
// letter of a sealed body's text (the value is the aggregate's list); for a
// view or settings value, its last byte. Fails the test when the file does
// not open or has no such bucket.
void SpoilFirstRecord(const std::string& path, std::string_view bucket);

// The first page of the data file at `path` (its id; 0 for none) that, once
// zeroed, leaves a file that still opens while its structure check fails:
// damage that only a walk over the pages finds. Tried on a copy beside it;
// the file itself is left as it is.
size_t PageTheCheckFinds(const std::string& path);

// Zeroes page `page_id` of the data file at `path` in place, as a disk that
// lost it does (the file may be open in a program meanwhile).
void ZeroPage(const std::string& path, size_t page_id);

// Zeroes the page PageTheCheckFinds names; fails the test when there is none.
void ZeroAPageTheCheckFinds(const std::string& path);

// The meta page (0 or 1) that the newest commit of the closed data file at
// `path` wrote: the one with the higher transaction number.
int NewestMetaPage(const std::string& path);

// Zeroes that meta page in place, as a sector lost on the disk would.
void ZeroNewestMeta(const std::string& path);

// The root page that newest commit names: the page that holds the file's
// buckets (their headers), not their records.
size_t RootPage(const std::string& path);

// Changes one letter of the sealed body of event `serial` in the closed
// events.db at `path` wherever its text stands in the file (its log copy,
// its element of its item's list, and the old pages that still hold them),
// as bits flipped on the disk would, so that no copy of it opens. Returns
// the item's identifier.
std::string SpoilBothCopies(const std::string& path, uint64_t serial);

}  // namespace tarnwick::app::testing

#endif  // TARNWICK_TESTS_APP_DISK_FAULTS_H_
