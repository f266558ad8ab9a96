// keeldb: a single-file, copy-on-write B+tree key-value store.
//
// Every data file of Tarnwick is one keeldb file. A file holds named buckets;
// a bucket is an ordered map from byte-string keys to byte-string values and
// may hold further (nested) buckets. Keys are compared bytewise as unsigned
// bytes, a proper prefix sorting first; every key is 1 to 32768 bytes long.
//
// Quick start
// -----------
//
//   #include "keeldb/keeldb.h"
//   namespace kdb = tarnwick::keeldb;
//
//   kdb::OpenOptions options;
//   options.LockTimeout = std::chrono::seconds(1);
//   Result<std::unique_ptr<kdb::DB>> db = kdb::Open("events.db", 0600, options);
//   if (!db) return Fail(db.error());
//
//   // A write transaction: everything inside fn commits together, durably,
//   // or not at all (return an error from fn to roll back).
//   Status s = (*db)->Update([&](kdb::Tx& tx) -> Status {
//     Result<kdb::Bucket*> events = tx.CreateBucketIfNotExists("Events");
//     if (!events) return Fail(events.error());
//     Result<uint64_t> seq = (*events)->NextSequence();
//     if (!seq) return Fail(seq.error());
//     return (*events)->Put("some-key", "some-value");
//   });
//
//   // A read transaction sees the last commit before it started, for as
//   // long as it lives, while writers go on.
//   s = (*db)->View([&](kdb::Tx& tx) -> Status {
//     kdb::Bucket* events = tx.Bucket("Events");
//     if (events == nullptr) return Ok();            // no such bucket
//     std::optional<std::string_view> v = events->Get("some-key");
//     kdb::Cursor c = events->Cursor();
//     for (kdb::KeyValue kv = c.Seek("some"); kv; kv = c.Next()) { ... }
//     return Ok();
//   });
//   (*db)->Close();
//
// Common tasks
// ------------
//
// * Nested buckets: tx.CreateBucketIfNotExists("a"), then
//   (*a)->CreateBucketIfNotExists("b"); look them up with tx.Bucket("a") and
//   a->GetBucket("b") (nullptr when missing).
// * Counters: Bucket::NextSequence() (1, 2, ... per bucket, stored with it),
//   Sequence() to read it, SetSequence(n) to set it.
// * Walking: Bucket::ForEach(fn) for everything in key order, or a Cursor
//   for ranges (Seek, Next, Prev, First, Last). To delete while walking, use
//   Cursor::Delete and go on with Next.
// * Append-only keys (logs, serials): set the bucket's FillPercent to 1.0 in
//   the writing transaction so that pages are packed full.
// * Speed over durability (tests, rebuilds): DB::SetNoSync(true), or
//   OpenOptions::NoSync. Many small writers: DB::Batch instead of Update.
// * Backups: tx.CopyFile(path, 0600) inside View. Diagnostics: tx.Check()
//   lists every structural fault; DB::SetStrictMode(true) checks every commit.
// * A check paced over time: Tx::CheckPagesFrom walks the pages a slice at
//   a time, each in its own short read transaction, and says by key where
//   the next slice goes on (also in a later run of the program).
// * Salvage: ScanFileRecords reads every record out of the leaf pages of a
//   file whose trees (or meta pages) are lost, without opening it.
//
// Rules worth knowing
// -------------------
//
// * Bytes handed out (Get, cursor moves, ForEach) point into the file's
//   memory map or into the transaction's own memory. They stay valid until
//   the transaction ends and must not be used after it. Copy what you keep.
// * Put copies the key and the value: the caller's buffers may die right
//   after the call.
// * One write transaction at a time per file (others wait in Begin/Update);
//   any number of read transactions run alongside it, on any threads.
// * A transaction object is used by one thread at a time. Bucket pointers and
//   cursors belong to their transaction and die with it.
// * Inside Update/View, do not call Commit or Rollback yourself.
// * Deadlock to avoid: a thread that keeps a read transaction open must not
//   commit, on the same handle, a write that may grow the file. Growing
//   replaces the memory map, which waits until every read transaction has
//   ended (read transactions that start meanwhile wait behind it).
// * Lock order inside a handle (for maintainers): writer lock, then meta
//   lock, then map lock; the statistics lock, the free-list lock and the
//   failure lock are never held while taking another lock (a read
//   transaction's page walk takes the free-list lock for single lookups, so
//   it never sees an allocation half done); the batch lock is
//   taken only before a batch's own lock. The map lock prefers a waiting
//   remap over new readers, so a remap is never starved.
//
// Errors
// ------
//
// Functions return Result<T> / Status (see base/error.h). The sentinels below
// carry the store's exact texts; test for them with Is(), which also sees
// through wrapping:
//
//   if (!r && r.error().Is(kdb::ErrTimeout)) { ... another process has it }
//
// A damaged or hostile file never crashes the process: pages and element
// offsets are checked against the file before use, and what does not fit is
// reported as an error that Is(ErrCorrupted). Such an error met while a
// transaction reads makes the transaction fail: Update and View return it,
// Commit refuses to write, Tx::Err() shows it.
//
// Durability
// ----------
//
// A commit returns only after the new pages and then the new meta page have
// reached stable storage (fdatasync on Linux, F_FULLFSYNC on macOS), unless
// NoSync is set. A crash at any moment leaves the file at the last
// acknowledged commit or at the one that was in flight. After a failed write
// or flush during a commit the handle refuses further write transactions
// (ErrHandleFailed) until it is closed and opened again; readers keep seeing
// the last acknowledged commit, and a meta page whose write failed is put
// back as it was, so the failed commit does not appear after a reopen.
//
// File format
// -----------
//
// Little-endian pages of one size (the OS page size by default): pages 0 and
// 1 are meta pages (magic 0xED0CDAED, version 2, FNV-1a checksum) written in
// turn by successive commits; the others are branch, leaf and free-list
// pages. A meta record's flags field holds a checksum of the free-list page
// it names (internal::FreelistPageSum; 0 in files of earlier builds, which
// ignore the field): a list that does not match is rebuilt from the trees
// at open rather than trusted. Behind the record, a meta page written by a
// commit carries the writing handle's mark: a writer id picked at random
// when the handle opened the file, and a check of it tied to the record
// (internal::EncodeMetaMark; zeros in new files and in files of earlier
// builds, which neither write nor read it). A handle tells by it a page that
// another handle wrote, with a record like its own, from the one it wrote.
// Small nested buckets (at most a quarter page) are stored inline in
// their parent's leaf.
#ifndef TARNWICK_KEELDB_KEELDB_H_
#define TARNWICK_KEELDB_KEELDB_H_

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace tarnwick::keeldb {

// ---------------------------------------------------------------------------
// Errors (exact texts).
// ---------------------------------------------------------------------------

extern const Error ErrDatabaseNotOpen;      // "database not open"
extern const Error ErrDatabaseNotMapped;    // "database isn't correctly mapped"
extern const Error ErrDatabaseReadOnly;     // "database is in read-only mode"
extern const Error ErrTimeout;              // "timeout": the file lock stayed taken
extern const Error ErrInvalid;              // "invalid database"
extern const Error ErrVersionMismatch;      // "version mismatch"
extern const Error ErrChecksum;             // "checksum error"
extern const Error ErrFileSizeTooSmall;     // "file size too small" (also: truncated file)
extern const Error ErrMmapTooLarge;         // "mmap too large"
extern const Error ErrTxClosed;             // "tx closed"
extern const Error ErrTxNotWritable;        // "tx not writable"
extern const Error ErrBucketNotFound;       // "bucket not found"
extern const Error ErrBucketExists;         // "bucket already exists"
extern const Error ErrBucketNameRequired;   // "bucket name required"
extern const Error ErrKeyRequired;          // "key required"
extern const Error ErrKeyTooLarge;          // "key too large"
extern const Error ErrValueTooLarge;        // "value too large"
extern const Error ErrIncompatibleValue;    // "incompatible value"
extern const Error ErrFreePagesNotLoaded;   // "free pages are not pre-loaded"
extern const Error ErrCursorNotPositioned;  // "cursor not positioned"
// A page or element of the file does not fit its structure; the error's own
// text names what was found.
extern const Error ErrCorrupted;  // "database file is damaged"
// A consistency check given WithStop ended early: "check stopped".
extern const Error ErrCheckStopped;
// A write or flush failed during a commit: reopen the handle to write again.
extern const Error ErrHandleFailed;  // "database handle failed a write; reopen it"
// Writes wait while a meta page that does not read is looked into
// (OpenOptions::HoldWritesOnMetaFault): "a meta page of the file does not
// read; writes wait until what its commit wrote is looked for".
extern const Error ErrMetaFault;
// The file at the handle's path is no longer the file the handle committed
// to (DB::Replaced): "the file was put back or replaced under the open
// handle". Every later transaction of the handle is refused with it; open
// the file again.
extern const Error ErrFileReplaced;
// Tx::ReadLeafPiece met a branch page where the plan's leaves are (a tree
// whose leaves do not all stand at one depth): read the bucket in key order
// instead. "a branch page stands where the tree's leaves are".
extern const Error ErrLeafNotThere;

// Limits.
inline constexpr size_t kMaxKeySize = 32768;
inline constexpr size_t kMaxValueSize = 0x7FFFFFFE;
inline constexpr size_t kMaxKeyValueSize = 0x7FFFFFFF;  // key plus value

// ---------------------------------------------------------------------------
// The file seam: how the store reaches the disk. Tests replace the opener to
// inject failures or to simulate a power loss; production uses the platform.
// ---------------------------------------------------------------------------

class File {
 public:
  virtual ~File() = default;
  // Reads up to n bytes at offset; returns how many arrived (fewer at the end
  // of the file).
  virtual Result<size_t> ReadAt(char* buffer, size_t n, uint64_t offset) = 0;
  // Writes all n bytes at offset.
  virtual Status WriteAt(const char* data, size_t n, uint64_t offset) = 0;
  // Writes the pieces one after another from offset (a gathered write). The
  // default calls WriteAt for each piece.
  virtual Status WriteVAt(const std::vector<std::string_view>& pieces, uint64_t offset);
  // Flushes written data (and the size) to stable storage.
  virtual Status Sync() = 0;
  virtual Status Truncate(uint64_t size) = 0;
  virtual Result<uint64_t> Size() = 0;
  // The descriptor used for the memory map and the advisory lock.
  virtual int Fd() const = 0;
  virtual Status Close() = 0;
};

// Opens `path` with open(2) flags and the creation mode.
using FileOpener =
    std::function<Result<std::unique_ptr<File>>(const std::string& path, int flags, mode_t mode)>;

// The platform's opener (open(2)): only a regular file opens. A symbolic
// link at `path` is not followed and a pipe or device there is never waited
// on: both fail, the error naming what is there (Is(ErrNotRegularFile),
// base/files.h).
Result<std::unique_ptr<File>> OpenPlatformFile(const std::string& path, int flags, mode_t mode);

// ---------------------------------------------------------------------------
// Options and statistics.
// ---------------------------------------------------------------------------

// A meta page that, under an open handle, no longer holds what the handle
// wrote there or read there at open, and that no other writer wrote there
// (FileReplacement): it does not read as a sound meta page of its slot (its
// checksum, page size, page id or slot does not fit), or it names a commit
// older than the one the handle knows there while the other page still
// names the handle's. The handle goes on from the commit it knows (the file
// on disk does not outrank it), and its next commit writes the page back
// from memory before anything else. A page that holds the record the handle
// knows, behind which the writer's mark no longer checks (spoiled or
// zeroed), is the same page: neither damage nor another writer's.
struct MetaPageDamage {
  uint64_t page = 0;  // 0 or 1
  Error cause{""};    // what the page reads as now
  // The commit this handle opened at or last made.
  uint64_t committed_txid = 0;
};

// The meta pages of the open file say that it is no longer the file the
// handle committed to: both read as sound meta pages of their own slots and
// name commits older than the one the handle opened at or last made (an
// older copy of the whole file was put back over it, as a backup or a sync
// tool restores a file), or one reads as a sound meta page of its slot that
// another writer wrote there: it carries another handle's valid mark, or a
// record other than the one the handle wrote or read there that names a
// commit no older than that one (another file's pages, or a copy of this
// file that made commits of its own, however many, even when the other
// page still holds what the handle knows byte for byte). That is no damage
// to mend: writing the handle's meta page back over such a file would join
// its own tree to pages that now hold something else. The handle writes
// nothing more and refuses every transaction (ErrFileReplaced); the owner
// opens the file again and puts back what it lacks.
struct FileReplacement {
  // The commit the handle opened at or last made.
  uint64_t committed_txid = 0;
  // The newest commit the file's meta pages name now.
  uint64_t file_txid = 0;
  // The newest commit it names is older than the handle's: an older copy
  // put back.
  bool older = false;
};

struct OpenOptions {
  // How long Open keeps trying to take the file lock; zero waits forever.
  Duration LockTimeout{0};
  // Growing the file neither resizes it explicitly nor flushes it.
  bool NoGrowSync = false;
  // Commits store no free-list page; the list is rebuilt by a scan on open.
  bool NoFreelistSync = false;
  // Load the free list at open (always done for writable handles).
  bool PreLoadFreelist = false;
  // "hashmap" selects the run-indexed free list, anything else the array one.
  std::string FreelistType = "array";
  // Read-only handle under a shared lock (the file must exist).
  bool OpenReadOnly = false;
  // Extra mmap(2) flags.
  int MmapFlags = 0;
  // Minimum size of the first memory map, in bytes.
  int64_t InitialMapSize = 0;
  // Page size of a new file; zero uses the OS page size.
  int NewFilePageSize = 0;
  // Commits do not flush to stable storage (fast, not durable).
  bool NoSync = false;
  // How files are opened; empty uses the platform.
  FileOpener Opener;
  // Keep the mapped file locked in memory.
  bool Mlock = false;
  // When one meta page does not read (or names pages past the end of the
  // file) while the other does, the file opens at the other one's commit,
  // which may be the older: the newer commit's pages may still be in the
  // file, in pages the older commit calls free, and the next write could
  // reuse them. With this set, such a handle refuses write transactions
  // (ErrMetaFault) until DB::UpdateResolvingMetaFault has committed, so
  // that the owner can look through those pages first (DB::ScanUnusedPages).
  bool HoldWritesOnMetaFault = false;
  // Told when a meta page is found to differ from what this handle wrote
  // there or read at open (MetaPageDamage), once until it is mended; on the
  // thread of the transaction or the DB::CheckMetaPages that found it, with
  // no lock of the handle held but, at a write transaction's begin, the
  // writer lock (it must not begin a write on this handle).
  std::function<void(const MetaPageDamage&)> OnMetaDamage;
};

// A meta page found not to read at open, while the other one did
// (DB::MetaFault).
struct MetaPageFault {
  uint64_t page = 0;  // 0 or 1: the meta page that does not read
  Error cause{""};    // why: "checksum error", "invalid database", ...
  // The commit the file opened at (the other meta page's).
  uint64_t opened_txid = 0;
  // The page does read, and names a newer commit whose pages lie past the
  // end of the file (the file was cut short): that commit is gone for sure.
  bool newer_past_end = false;
};

// Counters of one transaction (summed over all finished ones in Stats).
// Every getter and adder is atomic, so another thread may read them.
struct TxStats {
  int64_t PageCount = 0;      // pages allocated
  int64_t PageAlloc = 0;      // bytes allocated
  int64_t CursorCount = 0;    // cursors made
  int64_t NodeCount = 0;      // nodes materialized from pages
  int64_t NodeDeref = 0;      // nodes copied out of the map before a remap
  int64_t Rebalance = 0;      // node rebalances
  int64_t RebalanceTime = 0;  // nanoseconds spent rebalancing
  int64_t Split = 0;          // node splits
  int64_t Spill = 0;          // nodes written to pages
  int64_t SpillTime = 0;      // nanoseconds spent spilling
  int64_t Write = 0;          // positioned writes
  int64_t WriteTime = 0;      // nanoseconds spent writing

#define KEELDB_TXSTAT(Name)                                                                      \
  int64_t Get##Name() const {                                                                    \
    return std::atomic_ref<int64_t>(const_cast<int64_t&>(Name)).load(std::memory_order_relaxed); \
  }                                                                                              \
  void Inc##Name(int64_t delta) {                                                                \
    std::atomic_ref<int64_t>(Name).fetch_add(delta, std::memory_order_relaxed);                  \
  }
  KEELDB_TXSTAT(PageCount)
  KEELDB_TXSTAT(PageAlloc)
  KEELDB_TXSTAT(CursorCount)
  KEELDB_TXSTAT(NodeCount)
  KEELDB_TXSTAT(NodeDeref)
  KEELDB_TXSTAT(Rebalance)
  KEELDB_TXSTAT(RebalanceTime)
  KEELDB_TXSTAT(Split)
  KEELDB_TXSTAT(Spill)
  KEELDB_TXSTAT(SpillTime)
  KEELDB_TXSTAT(Write)
  KEELDB_TXSTAT(WriteTime)
#undef KEELDB_TXSTAT

  // Adds every field of `other` (atomically).
  void Add(const TxStats& other);
  // Field-wise difference this - other.
  TxStats Sub(const TxStats& other) const;
};

// Statistics of a handle.
struct Stats {
  keeldb::TxStats TxStats;    // summed over finished transactions
  int64_t FreePageN = 0;      // free pages
  int64_t PendingPageN = 0;   // freed pages not yet reusable (readers see them)
  int64_t FreeAlloc = 0;      // bytes in free and pending pages
  int64_t FreelistInuse = 0;  // bytes the free-list page needs
  int64_t TxN = 0;            // read transactions started
  int64_t OpenTxN = 0;        // read transactions open now

  // The difference to an earlier snapshot (a copy when `other` is null).
  keeldb::Stats Sub(const keeldb::Stats* other) const;
};

struct Info {
  const char* Data = nullptr;  // first byte of the memory map
  int PageSize = 0;
};

// Statistics of one bucket's stored tree (Bucket::Stats).
struct BucketStats {
  int64_t BranchPageN = 0, BranchOverflowN = 0, LeafPageN = 0, LeafOverflowN = 0;
  int64_t KeyN = 0, Depth = 0;
  int64_t BranchAlloc = 0, BranchInuse = 0, LeafAlloc = 0, LeafInuse = 0;
  int64_t BucketN = 0, InlineBucketN = 0, InlineBucketInuse = 0;
  // Sums every field, except Depth, which becomes the larger one.
  void Add(const BucketStats& other);
};

// Answer of Tx::Page.
struct PageInfo {
  int64_t ID = 0;
  std::string Type;  // "branch", "leaf", "meta", "freelist", "free", "unknown<xx>"
  int64_t Count = 0;
  int64_t OverflowCount = 0;
};

// One element seen by a cursor. Empty (false) at either end of the bucket.
// For a nested bucket, `bucket` is true and `value` is a null view.
struct KeyValue {
  std::string_view key;
  std::string_view value;
  bool bucket = false;
  explicit operator bool() const { return key.data() != nullptr; }
};

// Turns keys into text in consistency-check messages (hex by default).
class KVStringer {
 public:
  virtual ~KVStringer() = default;
  virtual std::string KeyToString(std::string_view key) const = 0;
  virtual std::string ValueToString(std::string_view value) const = 0;
};
// Lower-case hexadecimal, two digits per byte.
const KVStringer& HexKVStringer();
// A walk over a large file (a structure check, a read of every record)
// releases its map's pages as it goes once the process holds more than this
// of files resident (Tx::ReleaseMappedPagesOver): files read while the
// process is small stay mapped, so a walk that reads its pages again does
// not fault them in again.
inline constexpr uint64_t kResidentFileBudget = uint64_t{256} << 20;

struct CheckConfig {
  const KVStringer* kvStringer = &HexKVStringer();
  std::stop_token stop;
  uint64_t residentBudget = kResidentFileBudget;
};
using CheckOption = std::function<void(CheckConfig&)>;
// The stringer must outlive the check.
CheckOption WithKVStringer(const KVStringer& stringer);
// Ends the check early once `stop` is requested: it then reports
// ErrCheckStopped alone, whatever it found so far.
CheckOption WithStop(std::stop_token stop);
// The check releases the file's mapped pages as it goes once the process
// holds more than `bytes` of files resident (default kResidentFileBudget).
CheckOption WithResidentBudget(uint64_t bytes);

// The bytes of files this process holds resident through its maps (data
// files, the program and its libraries: /proc/self/statm); the largest
// value when that cannot be read.
uint64_t ResidentFileBytes();

// Flushes the folder that holds `path`, so that a file created or renamed
// in it stays after a crash (a file system that cannot flush a folder is
// no failure).
Status SyncDirectoryOf(const std::string& path);

// Where a walk over a file's pages stands: the path of nested bucket names
// from the top level and the first key of the innermost bucket not yet
// walked ("" = from its start). Default: the start of the file.
struct PageWalkPosition {
  std::vector<std::string> buckets;
  std::string key;
  bool done = false;  // every page was walked
};

// What one slice of a page walk (Tx::CheckPagesFrom) did and found.
struct PageWalkSlice {
  PageWalkPosition next;      // where the next slice goes on
  uint64_t pages = 0;         // page slots checked by this slice
  std::vector<Error> faults;  // damage found, each Is(ErrCorrupted), naming the page
  // A page in use was found listed as free (it would be handed to the next
  // write): the free list was set to be rebuilt from the trees before the
  // next write transaction allocates.
  bool freelist_rebuilt = false;
};

// One key and value found by ScanFileRecords.
struct ScannedRecord {
  uint64_t page = 0;     // the page (first slot) it was found in
  std::string_view key;  // valid during the call only
  // Valid during the call only; for a bucket value: its 16-byte header
  // (root, sequence) and inline image, as stored.
  std::string_view value;
  bool bucket = false;  // the element is a nested bucket's value
  // The page is one the newest commit's tree reaches (FileScanStats::tree):
  // what the file holds now, as opposed to an old version left in a page
  // no longer in use.
  bool in_tree = false;
  // The page is a leaf of that tree whose keys are out of order, or outside
  // the bounds the page above gave it: a key (or where it lies) was
  // changed, so no key of the page says for sure whose value stands beside
  // it.
  bool key_doubtful = false;
};

// What ScanFileRecords went through.
struct FileScanStats {
  uint64_t pages = 0;          // page slots in the file
  uint64_t leaf_pages = 0;     // pages read as leaves (inline images not counted)
  uint64_t skipped_pages = 0;  // slots that are no readable page head (zeroed, foreign,
                               // torn, continuation slots of unreadable heads)
  int page_size = 0;
  // The tree of the newest commit whose meta page validates (the highest
  // transaction id), walked from its root before the pages are read.
  struct Tree {
    bool found = false;       // a meta page validates
    uint64_t txid = 0;        // its commit
    uint64_t high_water = 0;  // the page slots the file held at that commit
    uint64_t pages = 0;       // page slots the tree reaches
    // Pages it reaches that do not read as a branch or leaf of theirs (zeroed,
    // foreign, torn, beyond the file's end, reached twice).
    uint64_t lost = 0;
    // What each of them held, as far as the pages above it tell: keys of a
    // top-level bucket (or of a bucket nested in it) from `lower` on and
    // below `upper` (none: from the bucket's first, up to its last), or,
    // for the tree that holds the top-level buckets, anything.
    struct LostPage {
      std::string bucket;
      bool buckets = false;  // the top-level buckets' own tree: any bucket
      std::optional<std::string> lower;
      std::optional<std::string> upper;
    };
    std::vector<LostPage> lost_at;
    // Whether both meta pages validate.
    bool both_metas = false;
    // The tree's root page (the one that holds the top-level buckets), and
    // whether its slot is one of those counted in lost_pages.
    uint64_t root = 0;
    bool root_lost = false;
  } tree;
  // Page slots below the newest commit's high-water mark that are no
  // readable page, the meta pages not counted, slots missing from a file cut
  // short included: each held records once. Without a meta page that
  // validates, lost_before_last.
  uint64_t lost_pages = 0;
  // Of those, the slots that the newest commit's free list names (its page
  // read and matched the meta's checksum of it): they held nothing of that
  // commit's tree.
  uint64_t lost_free_pages = 0;
  // Of those, the slots that are not free and read as the rest of the lost
  // slot before them: neither zeroed nor a page head of their own (a page
  // head names its own slot), right after a lost slot that no readable head
  // before it covers. Such a slot is the overflow of a page that spans
  // several slots and whose head was lost: the two held one page's records.
  // Only where nothing says the slot is a page of its own (the newest
  // commit's meta names its root and free-list page, its pages that read
  // name their children and their buckets' roots), and only behind a head
  // that something names so, the root excepted (a lost root hides the
  // buckets' roots). A slot so named is counted as a lost page of its own.
  uint64_t lost_tail_pages = 0;
  // Slots that are no readable page before the last one that is (the meta
  // pages not counted): what a file lost that no meta tells the end of.
  uint64_t lost_before_last = 0;
};

// Reads every page slot of the page-store file at `path` in file order,
// without opening it as a database (no lock, no meta needed: both meta pages
// may be lost, the file cut short), and hands `fn` every element of every
// page that reads as a leaf (its own id in its header, the leaf type, its
// elements within the page and the file), pages no longer in use included,
// and the elements of every inline bucket image found in such a leaf
// (checked the same way, depth-limited). The page size is taken from a meta
// page that validates, else from `fallback_page_size` (0: the OS page size).
// Before that, the tree of the newest commit whose meta validates is walked
// from its root (branch pages, leaves, nested bucket roots and inline
// images), so that each record handed says whether that tree reaches its
// page (ScannedRecord::in_tree); pages it reaches that do not read are
// counted (FileScanStats::tree).
// Reads with pread in large chunks through `opener` (empty: the platform),
// never maps the file, and holds at most a few MiB at a time besides the
// element handed to `fn`. An error of `fn` stops the scan and is returned; a
// stop request ends it with ErrCheckStopped.
Result<FileScanStats> ScanFileRecords(const std::string& path,
                                      const std::function<Status(const ScannedRecord&)>& fn,
                                      std::stop_token stop = {}, const FileOpener& opener = {},
                                      int fallback_page_size = 0);

class DB;
class Tx;
class Bucket;
class Cursor;
class PageWalker;

// A stretch of the file holding leaf pages of one bucket, read with one
// read call (Bucket::PlanLeafReads, Tx::ReadLeafPiece).
struct LeafPiece {
  uint64_t first = 0;            // the first page of the stretch
  uint64_t pages = 0;            // its length in pages
  std::vector<uint64_t> leaves;  // the leaf pages within it, ascending
};

// The stored leaves of a bucket in file order, grouped into pieces.
// `in_place`: the bucket is stored inline in its parent and has no pages of
// its own; read it with ForEach.
struct LeafPlan {
  std::vector<LeafPiece> pieces;
  uint64_t leaves = 0;
  bool in_place = false;
};

namespace internal {
struct Node;
struct Element;
// The meta record of a commit (pages 0 and 1 hold one each).
struct Meta {
  uint32_t magic = 0, version = 0, page_size = 0, flags = 0;
  uint64_t root = 0, sequence = 0, freelist = 0, pgid = 0, txid = 0, checksum = 0;
};
struct Inode;
class Freelist;
class Arena;
// A page as read: trivially constructible on purpose (cursors keep arrays of
// them); write PageRef{} for an empty one.
struct PageRef {
  const char* data;     // first byte of the page (header)
  size_t span;          // bytes readable from data
  uint64_t reached_as;  // id by which the page was reached
};
// One level of a cursor's path (trivially constructible, like PageRef).
struct CursorLevel {
  PageRef page;  // set when the level is a stored page
  Node* node;    // set when the level is a node
  int index;
  int count;
  bool is_leaf;
};
struct RawElement {
  std::string_view key, value;
  uint32_t flags = 0;
  bool ok = false;
};
class RwLock;
class TxLock;
struct Batch;
}  // namespace internal

// ---------------------------------------------------------------------------
// Cursor: walks one bucket in key order. Made by Bucket::Cursor or
// Tx::Cursor; a value type, cheap to make, valid while its transaction lives
// (moving a cursor after its transaction ended is a programming error that
// stops the program). A cursor of a write transaction sees that
// transaction's own changes.
// ---------------------------------------------------------------------------
class Cursor {
 public:
  // The bucket walked.
  keeldb::Bucket* Bucket() const { return bucket_; }
  // First / last element; empty in an empty bucket.
  KeyValue First();
  KeyValue Last();
  // The element after / before the current one; empty at the end. After
  // Next reached the end the cursor stays on the last element; after Prev
  // passed the beginning it has no position until First, Last or Seek.
  KeyValue Next();
  KeyValue Prev();
  // The first element whose key is >= key; empty when every key is less.
  KeyValue Seek(std::string_view key);
  // Removes the element under the cursor. The next Next returns the element
  // that followed it. Errors: ErrTxClosed, ErrTxNotWritable,
  // ErrIncompatibleValue (a nested bucket: use DeleteBucket),
  // ErrCursorNotPositioned.
  Status Delete();

  Cursor(const Cursor&) = default;
  Cursor& operator=(const Cursor&) = default;

 private:
  friend class keeldb::Bucket;
  friend class Tx;
  friend class Checker;
  using ElemRef = internal::CursorLevel;
  using Raw = internal::RawElement;
  explicit Cursor(keeldb::Bucket* bucket);

  bool Alive() const;
  Raw SeekRaw(std::string_view key);
  Raw FirstRaw();
  Raw NextRaw();
  Raw PrevRaw();
  Raw LastRaw();
  Raw KeyValueRaw() const;
  void Search(std::string_view key, uint64_t pgid);
  // From the element under the top of the stack down to a leaf, through the
  // first children (the last ones when at_end).
  void Descend(bool at_end);
  // Enters page pgid; false (and the damage recorded) when the tree is too
  // deep, the page is already on the path, or a walk meets it twice.
  bool Push(uint64_t pgid, bool at_end);
  // Starts a walk in one direction (+1 next, -1 previous): pages entered
  // from here on are remembered until the cursor turns or is positioned.
  void BeginWalk(int direction);
  void Clear() {
    depth_ = 0;
    walk_direction_ = 0;
  }
  ElemRef& Top() { return stack_[depth_ - 1]; }
  internal::Node* LeafNode();
  static KeyValue Public(const Raw& raw);
  static bool ElementAt(Tx* tx, const ElemRef& r, int i, internal::Element* e);
  static int LowerBound(Tx* tx, const ElemRef& r, std::string_view key, bool* exact);

  static constexpr int kMaxDepth = 64;
  keeldb::Bucket* bucket_ = nullptr;
  int depth_ = 0;
  bool deleted_ = false;  // the element under the cursor was deleted
  ElemRef stack_[kMaxDepth];
  uint64_t path_[kMaxDepth];  // page id of each level
  // A walk in one direction enters every page at most once in a sound tree;
  // a page entered again means a cycle or a shared subtree.
  int walk_direction_ = 0;
  std::unordered_set<uint64_t> walked_;
};

// ---------------------------------------------------------------------------
// Bucket: a named, ordered collection of keys and values (and nested
// buckets). Owned by its transaction; never delete one.
// ---------------------------------------------------------------------------
class Bucket {
 public:
  keeldb::Tx* Tx() const { return tx_; }
  // Page id of the bucket's root page (0 for a bucket stored inline).
  uint64_t Root() const { return root_; }
  bool Writable() const;
  // The bucket's sequence counter.
  uint64_t Sequence() const { return sequence_; }
  keeldb::Cursor Cursor();

  // The value of key; nullopt when the key is missing or names a nested
  // bucket. The view lives as long as the transaction.
  std::optional<std::string_view> Get(std::string_view key);
  // Stores a copy of key and value. Errors: ErrTxClosed, ErrTxNotWritable,
  // ErrKeyRequired, ErrKeyTooLarge, ErrValueTooLarge, ErrIncompatibleValue.
  Status Put(std::string_view key, std::string_view value);
  // Removes key (a missing key is no error). ErrIncompatibleValue when it
  // names a nested bucket.
  Status Delete(std::string_view key);

  // The nested bucket of that name, or nullptr (also for a plain key of
  // that name). C++ cannot name a method after its class, so this is the
  // nested form of Tx::Bucket.
  keeldb::Bucket* GetBucket(std::string_view name);
  // Errors: ErrTxClosed, ErrTxNotWritable, ErrBucketNameRequired,
  // ErrBucketExists, ErrIncompatibleValue (a plain key of that name).
  Result<keeldb::Bucket*> CreateBucket(std::string_view name);
  Result<keeldb::Bucket*> CreateBucketIfNotExists(std::string_view name);
  // Deletes a nested bucket with everything below it. Errors: ErrTxClosed,
  // ErrTxNotWritable, ErrBucketNotFound, ErrIncompatibleValue.
  Status DeleteBucket(std::string_view name);

  // Sets / advances the sequence counter (the first NextSequence of a new
  // bucket returns 1). Written at commit.
  Status SetSequence(uint64_t value);
  Result<uint64_t> NextSequence();

  // Calls fn for every element in key order; a nested bucket's value is a
  // null view (value.data() == nullptr). The first error of fn stops the
  // walk and is returned. Do not change the bucket inside fn.
  Status ForEach(const std::function<Status(std::string_view key, std::string_view value)>& fn);
  // Calls fn with the name of every nested bucket, in key order.
  Status ForEachBucket(const std::function<Status(std::string_view name)>& fn);

  // For reading a large bucket whole in file order rather than key order,
  // on several threads, with large read calls instead of the map: walks the
  // bucket's branch pages (through the map: they are few), checked as a
  // cursor checks them, and groups the leaf pages they name into pieces of
  // at most `piece_bytes` (a gap of a few pages between two leaves is read
  // along rather than split). Each piece is then read with
  // Tx::ReadLeafPiece. The leaves are not touched here. Read transactions
  // only ("leaf plans are for read transactions"). Errors: ErrTxClosed, the
  // damage found (Is(ErrCorrupted)).
  Result<LeafPlan> PlanLeafReads(size_t piece_bytes);

  // Statistics of the stored tree (changes not yet committed are not seen).
  BucketStats Stats();

  // Share of a page that a split fills (0.1 to 1.0; 0.5 by default). Set it
  // to 1.0 before appending keys in ascending order to pack pages tightly.
  double FillPercent = 0.5;

  explicit Bucket(keeldb::Tx* tx);
  Bucket(const keeldb::Bucket&) = delete;
  keeldb::Bucket& operator=(const keeldb::Bucket&) = delete;

 private:
  friend class keeldb::Tx;
  friend class keeldb::Cursor;
  friend class keeldb::DB;
  friend struct internal::Node;
  friend class Checker;

  Status CheckWritable() const;
  keeldb::Bucket* OpenBucket(std::string_view value);
  // The node of page pgid, read on first use. A page read below a parent
  // (as its element `parent_index`) must not be empty and must start with the
  // parent's key for it: merges find and free pages by that key.
  internal::Node* NodeFor(uint64_t pgid, internal::Node* parent, size_t parent_index = SIZE_MAX);
  // The stored page or the materialized node of pgid (exactly one is set).
  void PageNode(uint64_t pgid, internal::PageRef* page, internal::Node** node);
  void Rebalance();
  Status Spill();
  bool Inlineable() const;
  size_t MaxInlineBucketSize() const;
  std::string_view WriteInline();
  Status Free();
  void Dereference();
  void Reset();
  using PageFn = std::function<void(const internal::PageRef& page, int depth,
                                    const std::vector<uint64_t>& stack)>;
  // Calls fn for every stored page of the bucket (the inline image for an
  // inline bucket); pages already in `visited` are damage and not entered.
  void ForEachPage(const PageFn& fn, std::unordered_set<uint64_t>& visited);
  void ForEachPageRec(uint64_t pgid, int depth, std::vector<uint64_t>& stack, const PageFn& fn,
                      std::unordered_set<uint64_t>& visited);

  keeldb::Tx* tx_;
  uint64_t root_ = 0;
  uint64_t sequence_ = 0;
  bool writable_ = false;
  std::map<std::string, keeldb::Bucket*, std::less<>> buckets_;
  internal::PageRef page_{};  // inline page image, when stored inline
  internal::Node* root_node_ = nullptr;
  std::unordered_map<uint64_t, internal::Node*> nodes_;
};

// ---------------------------------------------------------------------------
// Tx: a read or write transaction. Prefer DB::Update / DB::View, which end
// the transaction for you. A Tx from DB::Begin rolls back when destroyed
// while still open. A Tx must not outlive its DB.
// ---------------------------------------------------------------------------
class Tx {
 public:
  ~Tx();
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  // For a read transaction the id of the commit it sees; for a write
  // transaction that id plus one.
  uint64_t ID() const;
  keeldb::DB* DB() const { return db_; }
  // Bytes of the file as this transaction sees it.
  int64_t Size() const;
  bool Writable() const { return writable_; }
  // The first damage met while reading, if any (the transaction then fails).
  const std::optional<Error>& Err() const { return err_; }

  // A cursor over the top-level bucket names (every value is null).
  keeldb::Cursor Cursor();
  keeldb::TxStats Stats() const { return stats_; }

  // The top-level bucket operations (see Bucket).
  keeldb::Bucket* Bucket(std::string_view name);
  Result<keeldb::Bucket*> CreateBucket(std::string_view name);
  Result<keeldb::Bucket*> CreateBucketIfNotExists(std::string_view name);
  Status DeleteBucket(std::string_view name);
  // Calls fn for every top-level bucket, in name order.
  Status ForEach(const std::function<Status(std::string_view name, keeldb::Bucket* b)>& fn);

  // Runs fn after a successful commit, in registration order.
  void OnCommit(std::function<void()> fn);

  // Read transactions: drops the file's pages from this process's resident
  // memory as DB::ReleaseMappedPages does, without taking the map's lock,
  // which the transaction holds already (the map cannot move meanwhile). A
  // walk over a large file calls it as it goes, so that only a window of
  // the file stays resident. Nothing for a write transaction or a locked
  // map.
  void ReleaseMappedPages();
  // ReleaseMappedPages when the process holds more than `budget` bytes of
  // files resident (ResidentFileBytes).
  void ReleaseMappedPagesOver(uint64_t budget);

  // Makes the changes durable and ends the transaction. On failure the
  // transaction is rolled back. Errors: ErrTxClosed, ErrTxNotWritable, the
  // damage met while reading, write and flush failures, "check fail: ..." in
  // strict mode.
  Status Commit();
  // Ends the transaction, dropping its changes. ErrTxClosed when ended.
  Status Rollback();

  // Consistency check of everything this transaction sees: every problem
  // found, as messages (none for a sound file).
  std::vector<Error> Check();
  std::vector<Error> CheckWithOptions(const std::vector<CheckOption>& options);

  // One slice of a page walk that can be resumed, in another transaction or
  // another run of the program. Checks the pages of the file as this read
  // transaction sees it, from `from` on, in key order: the top-level
  // bucket's pages, then each bucket's tree, nested buckets where their key
  // comes; each branch and leaf page once per walk (the branch pages above a
  // resumed position are read again, cheaply, and not checked again). Each
  // page: its own id, its type (branch or leaf), its overflow within the
  // high-water mark, its elements within the page, its keys in order and
  // within its parent's bounds, its child ids (and nested bucket roots) below
  // the high-water mark, not reached twice within the slice, and neither it
  // nor its overflow slots in the handle's free list of pages that can be
  // handed out (pending pages are fine). `more` is asked after each leaf
  // page; when it returns false the slice ends there and `next` names the
  // first key not yet walked. A damaged page is reported and its subtree
  // skipped. A resumed walk over a file changed meanwhile is still sound: a
  // position is only a key, and one whose bucket is gone goes on with the
  // next key of its parent. Errors: ErrTxClosed; a write transaction.
  Result<PageWalkSlice> CheckPagesFrom(const PageWalkPosition& from,
                                       const std::function<bool()>& more);

  // Facts about one page; nullopt at or above the high-water mark.
  Result<std::optional<PageInfo>> Page(uint64_t id);

  // Reads one piece of a leaf plan (Bucket::PlanLeafReads) of this read
  // transaction with one read call into `buffer` (reused between calls), and
  // calls fn for every element of its leaves, leaf by leaf in file order and
  // in key order within a leaf; a nested bucket's value is a null view. The
  // views live only while fn runs. Each leaf is
  // checked as a cursor checks it (its id, its type, its overflow within the
  // high-water mark, its elements within the page); a leaf that runs past
  // the piece is read whole apart. Safe to call from several threads at
  // once, each with its own buffer, while the transaction is open (the
  // transaction must not be used otherwise meanwhile). The first error of fn
  // ends the piece and is returned. Errors: ErrTxClosed, read failures, the
  // damage found (Is(ErrCorrupted)), ErrLeafNotThere.
  Status ReadLeafPiece(
      const LeafPiece& piece, std::string& buffer,
      const std::function<Status(std::string_view key, std::string_view value)>& fn) const;

  // Writes a consistent copy of the file as this transaction sees it;
  // returns the number of bytes written.
  using Writer = std::function<Status(std::string_view chunk)>;
  Result<int64_t> WriteTo(const Writer& w);
  Status Copy(const Writer& w);
  // Writes the copy to a new (or emptied) file at path.
  Status CopyFile(const std::string& path, mode_t mode);
  // Extra open(2) flags used when WriteTo reopens the file.
  int WriteFlag = 0;

 private:
  friend class keeldb::DB;
  friend class keeldb::Bucket;
  friend class keeldb::Cursor;
  friend struct internal::Node;
  friend class Checker;
  friend class keeldb::PageWalker;
  using Meta = internal::Meta;
  struct DirtyPage {
    char* data = nullptr;
    size_t size = 0;
    bool slab = false;  // carved from the transaction's slab (not freed alone)
  };

  explicit Tx(keeldb::DB* db, bool writable);
  bool Open() const { return db_ != nullptr; }
  // The page with this id, bounds-checked. A page that does not fit records
  // the damage in err_ and yields an empty leaf.
  internal::PageRef PageAt(uint64_t id);
  Result<internal::PageRef> CheckedPage(uint64_t id);
  // Read transactions: a stored branch or leaf page that passes every check,
  // or false (the caller then takes the checked path, which reports why).
  bool FastPage(uint64_t id, internal::PageRef* out) const;
  Result<DirtyPage> Allocate(size_t count, uint64_t* id);
  Status FreePage(uint64_t id);
  void Corrupt(Error e);
  Status WritePages();
  Status WriteMeta();
  Status CommitFreelist();
  void NonPhysicalRollback();
  void FullRollback();
  void Close();
  // A zeroed one-slot page buffer from this transaction's slabs.
  char* SlabPage();
  void ReturnSlabs();
  internal::Node* NewNode();
  keeldb::Bucket* NewBucket();

  keeldb::DB* db_ = nullptr;
  keeldb::DB* owner_ = nullptr;  // kept after close for diagnostics
  const char* map_ = nullptr;    // read transactions: the map, fixed while they live
  bool nodes_from_map_ = false;  // some node refers to bytes of the map
  bool writable_ = false;
  bool managed_ = false;
  Meta meta_;
  keeldb::Bucket* root_ = nullptr;
  std::unordered_map<uint64_t, DirtyPage> pages_;
  std::vector<char*> slabs_;  // page-buffer chunks taken for this commit
  size_t slab_left_ = 0;      // free pages left in the last chunk
  keeldb::TxStats stats_;
  std::vector<std::function<void()>> commit_handlers_;
  std::optional<Error> err_;
  // The slots of the free-list page this commit wrote (CommitFreelist).
  uint64_t freelist_slots_written_ = 0;
  std::unique_ptr<internal::Arena> arena_;
  std::deque<internal::Node> nodes_;
  std::deque<keeldb::Bucket> buckets_;
  size_t page_size_ = 0;
};

// Paces a long walk of a read transaction through the map: every 8 MiB of
// keys and values read, the pages read so far leave resident memory once
// the process holds more than `budget` bytes of files resident
// (Tx::ReleaseMappedPagesOver, whose look costs a read of /proc), so that a
// walk over a large file keeps a window of it, not all of it.
class ReleasePacer {
 public:
  ReleasePacer(Tx& tx, uint64_t budget) : tx_(tx), budget_(budget) {}
  void Read(std::string_view key, std::string_view value) {
    read_ += key.size() + value.size();
    if (read_ < kEvery) return;
    tx_.ReleaseMappedPagesOver(budget_);
    read_ = 0;
  }

 private:
  static constexpr size_t kEvery = size_t{8} << 20;
  Tx& tx_;
  uint64_t budget_;
  size_t read_ = 0;
};

// ---------------------------------------------------------------------------
// DB: one open file. Safe to share between threads.
// ---------------------------------------------------------------------------
class DB {
 public:
  ~DB();  // closes the handle
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // Releases the file. Waits for the write transaction and every read
  // transaction to end; a meta page found damaged and not yet written back
  // is written back first. A second Close does nothing.
  Status Close();
  // Flushes the file to stable storage.
  Status Sync();
  // Drops the file's pages from this process's resident memory
  // (madvise MADV_DONTNEED on the read-only shared map): the bytes stay in
  // the file and in the system's page cache, and the next access maps them
  // again. Transactions running meanwhile read on unharmed. Does nothing
  // when the file is not mapped.
  void ReleaseMappedPages();
  // Asks the system to read the whole file into its page cache, in large
  // sequential reads (posix_fadvise POSIX_FADV_WILLNEED), ahead of a
  // pass over every page such as Tx::Check: the map reads a page at a time
  // in tree order, which on a cold cache costs a disk seek per page. Only
  // a hint: does nothing when the file cannot take it.
  void ReadAheadFile();

  // Begins a transaction. Writers wait for the running writer. Errors:
  // ErrDatabaseNotOpen, ErrDatabaseReadOnly, ErrHandleFailed.
  Result<std::unique_ptr<Tx>> Begin(bool writable);
  // Runs fn in a write transaction and commits it; an error of fn rolls
  // back and is returned unchanged.
  Status Update(const std::function<Status(Tx&)>& fn);
  // Runs fn in a read transaction.
  Status View(const std::function<Status(Tx&)>& fn);
  // Like Update, but concurrent callers may share one transaction (one
  // commit for up to MaxBatchSize calls, at most MaxBatchDelay later). fn
  // may run more than once: a failing fn is re-run alone.
  Status Batch(const std::function<Status(Tx&)>& fn);

  // Whether a failed write or flush during a commit made the handle refuse
  // further writes (ErrHandleFailed): close it and open the file again.
  bool Failed() const;

  // What opening found of a meta page that does not read, while writes wait
  // for it (OpenOptions::HoldWritesOnMetaFault); none once a commit of
  // UpdateResolvingMetaFault wrote the page anew, or when there was none.
  std::optional<MetaPageFault> MetaFault() const;
  // Hands `fn` every element of every page that the commit the file opened
  // at does not use (its free and pending pages, and those from its
  // high-water mark to the end of the file) that reads as a leaf, with the
  // elements of inline bucket images in them, as ScanFileRecords does: what
  // a lost newer commit wrote can only lie there. Reads the map in one read
  // transaction; an error of fn stops it and is returned; a stop request
  // ends it with ErrCheckStopped.
  Status ScanUnusedPages(const std::function<Status(const ScannedRecord&)>& fn,
                         std::stop_token stop = {});
  // Runs fn in a write transaction while a meta fault holds writes, and
  // commits it; the commit writes the page that did not read anew, and
  // writes are taken again from then on. Without a fault it is Update.
  Status UpdateResolvingMetaFault(const std::function<Status(Tx&)>& fn);

  // Compares both meta pages with what this handle wrote there or read there
  // at open, and returns those that differ (none for a sound file). A page
  // found so is told to OpenOptions::OnMetaDamage (once until mended) and is
  // written back from memory by the next commit. Every transaction's begin
  // does the same; this is for a check that writes nothing (a scrub).
  std::vector<MetaPageDamage> CheckMetaPages();

  // Whether the file was found put back or replaced under the handle
  // (FileReplacement; looked for at every transaction's begin, at every
  // commit before it writes, and by CheckMetaPages).
  std::optional<FileReplacement> Replaced() const;
  // The commit the handle opened at or last made.
  uint64_t CommittedTxid() const;
  // Lets the file go so that it can be opened again at its path by another
  // handle while this one's read transactions end: waits for the running
  // write transaction (of another thread) to end, refuses every later write
  // transaction (ErrFileReplaced), and releases the file lock. Read
  // transactions go on from the map until they end; Close (or the
  // destructor) closes the handle once the last is done. Fails, changing
  // nothing, when the calling thread holds this handle's write transaction.
  Status LetGo();
  // Once let go: when no name leads to the file any more (another file was
  // moved over its path, and only this handle still reaches it), writes
  // its bytes, as its last commit left them, to a new file at `path` (mode
  // 0600, flushed) and returns true; false, writing nothing, while a name
  // still leads to it. Refused before LetGo.
  Result<bool> CopyOutIfUnnamed(const std::string& path);

  // Has the next write transaction rebuild the free list from the trees (as
  // a missing free-list page is rebuilt at open) before it allocates: for a
  // list found to name a page in use. Begin(true) pays for the scan, under
  // the writer lock; should the scan fail (damaged trees), that Begin fails
  // and the next one tries again. Nothing for a read-only handle.
  void RebuildFreelistBeforeNextWrite();

  keeldb::Stats Stats() const;
  keeldb::Info Info() const;
  const std::string& Path() const { return path_; }
  // "DB<\"path\">"
  std::string String() const;
  bool IsReadOnly() const { return read_only_; }

  // Settings that may change while the handle is open.
  void SetNoSync(bool on) { no_sync_.store(on); }
  bool NoSync() const { return no_sync_.load(); }
  // Run the consistency check inside every commit (slow; for tests).
  void SetStrictMode(bool on) { strict_mode_.store(on); }
  bool StrictMode() const { return strict_mode_.load(); }
  void SetMaxBatchSize(int n) { max_batch_size_.store(n); }
  void SetMaxBatchDelay(Duration d) { max_batch_delay_ns_.store(d.count()); }
  void SetAllocSize(int64_t n) { alloc_size_.store(n); }
  int PageSize() const { return static_cast<int>(page_size_); }

 private:
  friend Result<std::unique_ptr<DB>> Open(const std::string& path, mode_t mode,
                                          const OpenOptions& options);
  friend class Tx;
  friend class keeldb::Bucket;
  friend class Cursor;
  friend class Checker;
  friend class keeldb::PageWalker;
  friend struct internal::Batch;
  friend struct internal::Node;
  DB();

  Status OpenImpl(const std::string& path, mode_t mode, const OpenOptions& options);
  // Notes a meta page that does not read while `opened` (the other) does.
  void NoteMetaFault(const OpenOptions& options, const Tx::Meta& opened);
  Status Init();
  Result<uint32_t> ProbePageSize();
  // Maps the file anew, at least `min_size` bytes of it (and at least
  // map_wish_ while the system grants that much).
  Status Mmap(uint64_t min_size, Tx* writer);
  Status Munmap();
  Status Grow(uint64_t size);
  Status InternalClose();
  Status LoadFreelist();
  // The ids of the free-list page `m` names, ascending, or why the page is
  // not trusted: its header or overflow does not fit, its checksum (when the
  // meta holds one) does not match, it lists a page outside [2, pgid), a page
  // twice, or its own page.
  Result<std::vector<uint64_t>> TrustedFreelist(const Tx::Meta& m) const;
  // The free list rebuilt from the trees: `free` holds the pages that
  // neither meta's tree nor the current free-list page uses; `held` the
  // pages only the other (older) meta's tree still uses; `freelist_slots`
  // the slots counted as the current free-list page's (none of them in use
  // by a tree).
  struct ScannedPages {
    std::vector<uint64_t> free;
    std::vector<uint64_t> held;
    uint64_t freelist_slots = 0;
  };
  Result<ScannedPages> FreePagesByScan();
  // Replaces the free set by the scan's (pending pages stay pending); the
  // caller holds the writer lock.
  Status RebuildFreelist();
  // The current meta record as the pages read (higher valid txid not beyond
  // what was acknowledged, fitting the file): used while opening only.
  Result<Tx::Meta> CurrentMeta() const;
  // The commit transactions start from (metalock_ held).
  Tx::Meta CommittedLocked() const { return committed_; }
  // What a meta page reads as, held against the handle's image of it.
  struct MetaSlot {
    Tx::Meta now;        // the record the page holds
    bool sound = false;  // a sound meta page of its slot
    enum class State {
      // The image's record (a mark that no longer checks is no change).
      kKnown,
      // Another record that no other writer wrote: no sound meta page of its
      // slot, or a newer one of this handle's own (a commit whose meta page
      // could not be put back as it was).
      kDamaged,
      // A sound page naming a commit older than the image's.
      kOlder,
      // A sound page another writer wrote (FileReplacement).
      kOtherWriter,
    } state = State::kKnown;
  };
  // Reads meta page `i` against its image (metalock_ and the map lock held).
  MetaSlot ReadMetaSlotLocked(uint64_t i) const;
  // Compares the meta pages with their images (metalock_ and the map lock
  // held): the pages spoiled and not found so before are marked for mending
  // and returned in `told`; every spoiled page goes to `all`.
  void CompareMetaPagesLocked(std::vector<MetaPageDamage>* told, std::vector<MetaPageDamage>* all);
  // Whether the meta pages say the file was put back or replaced
  // (FileReplacement); notes it in replaced_ the first time (metalock_ and
  // the map lock held).
  bool FindReplacementLocked();
  // ErrFileReplaced with what was found (none: the handle was let go).
  Error ReplacedError(const std::optional<FileReplacement>& found) const;
  void TellMetaDamage(const std::vector<MetaPageDamage>& told) const;
  // Writes the meta pages marked for mending back from their images and
  // flushes them; the writer calls it before its commit writes anything.
  Status MendMetaPages();
  // ErrFileReplaced when the meta pages say the file was put back or
  // replaced (FindReplacementLocked); the writer asks before it writes.
  Status CheckNotReplaced();
  bool MetaUsable(const Tx::Meta& m) const;
  Result<char*> AllocatePage(Tx* tx, size_t count, uint64_t* id);
  void FreePagesForReaders();
  void RemoveReader(Tx* tx);
  void ReleasePageBuffer(const Tx::DirtyPage& page);
  void RunBatch(const std::shared_ptr<internal::Batch>& batch);
  // Runs fn on `t` with Commit and Rollback refused; should fn throw, the
  // transaction is rolled back whole and the exception goes on.
  static Status RunManaged(Tx& t, const std::function<Status(Tx&)>& fn);
  Status Poisoned() const;
  void Poison(const Error& cause);

  // Settings.
  std::atomic<bool> no_sync_{false};
  std::atomic<bool> strict_mode_{false};
  std::atomic<int> max_batch_size_{1000};
  std::atomic<int64_t> max_batch_delay_ns_{10'000'000};
  std::atomic<int64_t> alloc_size_{0x1000000};
  bool no_grow_sync_ = false;
  bool no_freelist_sync_ = false;
  bool preload_freelist_ = false;
  std::string freelist_type_;
  int mmap_flags_ = 0;
  bool mlock_ = false;
  bool read_only_ = false;

  std::string path_;
  FileOpener opener_;
  std::unique_ptr<File> file_;
  char* data_ = nullptr;
  uint64_t datasz_ = 0;
  // The map size asked by OpenOptions::InitialMapSize; dropped to 0 (map as
  // the file grows) once the system refuses a map that large.
  uint64_t map_wish_ = 0;
  uint64_t filesz_ = 0;                  // size as last set by this handle (growth)
  std::atomic<uint64_t> known_size_{0};  // bytes known to exist in the file
  std::atomic<uint64_t> acked_txid_{0};  // newest commit acknowledged
  // The commit this handle opened at or last made, and the bytes (header,
  // record and writer's mark) that each meta page held then: what
  // transactions start from, whatever the pages read now (guarded by
  // metalock_; set at open).
  Tx::Meta committed_;
  using MetaImage = std::array<char, 96>;
  std::array<MetaImage, 2> meta_images_{};
  // The id this handle marks its meta pages with (set at open, never 0).
  uint64_t writer_id_ = 0;
  std::array<bool, 2> meta_mend_{};  // found to differ, not yet written back
  // A commit is writing this meta page: it reads as neither the image
  // above nor damage until the commit takes its new image (or puts the
  // old one back).
  std::array<bool, 2> meta_in_flight_{};
  bool committed_known_ = false;
  // The file found put back or replaced (guarded by metalock_; never
  // cleared: the handle is done with the file).
  std::optional<FileReplacement> replaced_;
  // LetGo ran: write transactions are refused.
  std::atomic<bool> let_go_{false};
  // The thread of the running write transaction (LetGo refuses it).
  std::atomic<std::thread::id> writer_thread_{};
  std::function<void(const MetaPageDamage&)> on_meta_damage_;
  uint32_t page_size_ = 0;
  std::atomic<bool> opened_{false};

  Tx* rwtx_ = nullptr;
  std::vector<Tx*> txs_;
  std::unique_ptr<internal::Freelist> freelist_;
  std::once_flag freelist_once_;
  std::optional<Error> freelist_error_;
  std::atomic<bool> freelist_loaded_{false};
  std::atomic<bool> freelist_rebuild_{false};  // RebuildFreelistBeforeNextWrite
  // Writer only: the slots of the current free-list page as the handle
  // knows them (from the page it loaded at open, from the scan that rebuilt
  // the list, or from the page its last commit wrote). The next commit frees
  // the page over them without reading its header again: the file may no
  // longer hold the page as it was written. None when not known (the
  // header is read).
  std::optional<uint64_t> freelist_slots_;
  // Zeroed chunks of page buffers kept between commits (writer only).
  std::vector<char*> slab_pool_;

  std::unique_ptr<internal::TxLock> rwlock_;
  mutable std::mutex metalock_;
  std::unique_ptr<internal::RwLock> mmaplock_;
  mutable std::mutex statlock_;
  keeldb::Stats stats_;
  mutable std::mutex poison_mu_;
  std::optional<Error> poisoned_;
  // A meta page found not to read at open; writes wait while it is set
  // (guarded by poison_mu_).
  std::optional<MetaPageFault> meta_fault_;

  std::mutex batch_mu_;
  std::condition_variable batch_cv_;
  std::shared_ptr<internal::Batch> batch_;
  int batch_threads_ = 0;  // running batch threads (guarded by batch_mu_)
};

// Opens (creating with `mode` when missing) the file at path.
Result<std::unique_ptr<DB>> Open(const std::string& path, mode_t mode,
                                 const OpenOptions& options = OpenOptions());

}  // namespace tarnwick::keeldb

#endif  // TARNWICK_KEELDB_KEELDB_H_
