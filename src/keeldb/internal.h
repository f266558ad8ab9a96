// Internals of keeldb shared by its source files: the byte layout of pages,
// nodes, the free list, the arena and the locks. Not part of the API.
#ifndef TARNWICK_KEELDB_INTERNAL_H_
#define TARNWICK_KEELDB_INTERNAL_H_

#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "keeldb/keeldb.h"

namespace tarnwick::keeldb::internal {

using Pgid = uint64_t;
using Txid = uint64_t;

inline constexpr uint32_t kMagic = 0xED0CDAED;
inline constexpr uint32_t kVersion = 2;
inline constexpr size_t kPageHeaderSize = 16;
inline constexpr size_t kElementSize = 16;
inline constexpr size_t kBucketHeaderSize = 16;
inline constexpr size_t kMetaOffset = 16;
inline constexpr size_t kMetaSize = 64;
inline constexpr uint16_t kBranchPageFlag = 0x01;
inline constexpr uint16_t kLeafPageFlag = 0x02;
inline constexpr uint16_t kMetaPageFlag = 0x04;
inline constexpr uint16_t kFreelistPageFlag = 0x10;
inline constexpr uint32_t kBucketLeafFlag = 0x01;
inline constexpr Pgid kNoFreelist = ~uint64_t{0};
inline constexpr uint64_t kMaxMapSize = 0xFFFFFFFFFFFF;
inline constexpr uint64_t kMaxMmapStep = 1 << 30;
inline constexpr size_t kMaxWriteChunk = 0x7FFFFFFE;
inline constexpr uint32_t kMinPageSize = 512;
inline constexpr uint32_t kMaxPageSize = 1 << 24;
inline constexpr size_t kSlabBytes = 1 << 20;  // one chunk of page buffers
inline constexpr size_t kSlabPoolMax = 8;      // chunks a handle keeps

// ----- little-endian access (any alignment) -----
template <typename T>
inline T LoadLE(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}
template <typename T>
inline void StoreLE(char* p, T v) {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  std::memcpy(p, &v, sizeof(T));
}

// ----- page header -----
inline Pgid PageId(const char* p) { return LoadLE<uint64_t>(p); }
inline uint16_t PageFlags(const char* p) { return LoadLE<uint16_t>(p + 8); }
inline uint16_t PageCount(const char* p) { return LoadLE<uint16_t>(p + 10); }
inline uint32_t PageOverflow(const char* p) { return LoadLE<uint32_t>(p + 12); }
inline void SetPageId(char* p, Pgid id) { StoreLE<uint64_t>(p, id); }
inline void SetPageFlags(char* p, uint16_t f) { StoreLE<uint16_t>(p + 8, f); }
inline void SetPageCount(char* p, uint16_t c) { StoreLE<uint16_t>(p + 10, c); }
inline void SetPageOverflow(char* p, uint32_t o) { StoreLE<uint32_t>(p + 12, o); }

// The kind text of a page's flags ("branch", "leaf", "meta", "freelist",
// "unknown<xx>").
std::string PageTypeName(uint16_t flags);

// ----- elements (bounds-checked) -----
struct Element {
  uint32_t flags = 0;
  Pgid pgid = 0;
  std::string_view key;
  std::string_view value;
};

// True when the element array of the page fits its span.
inline bool ElementsFit(const PageRef& p) {
  return kPageHeaderSize + kElementSize * uint64_t{PageCount(p.data)} <= p.span;
}

// Reads leaf element i; false when its key or value lies outside the page.
inline bool ReadLeafElement(const PageRef& p, size_t i, Element* out) {
  const char* e = p.data + kPageHeaderSize + kElementSize * i;
  uint64_t flags = LoadLE<uint32_t>(e);
  uint64_t off = LoadLE<uint32_t>(e + 4);
  uint64_t ksize = LoadLE<uint32_t>(e + 8);
  uint64_t vsize = LoadLE<uint32_t>(e + 12);
  uint64_t start = kPageHeaderSize + kElementSize * i + off;
  if (start + ksize + vsize > p.span) return false;
  out->flags = static_cast<uint32_t>(flags);
  out->key = std::string_view(p.data + start, ksize);
  out->value = std::string_view(p.data + start + ksize, vsize);
  return true;
}

// Reads branch element i; false when its key lies outside the page.
inline bool ReadBranchElement(const PageRef& p, size_t i, Element* out) {
  const char* e = p.data + kPageHeaderSize + kElementSize * i;
  uint64_t off = LoadLE<uint32_t>(e);
  uint64_t ksize = LoadLE<uint32_t>(e + 4);
  uint64_t start = kPageHeaderSize + kElementSize * i + off;
  if (start + ksize > p.span) return false;
  out->flags = 0;
  out->pgid = LoadLE<uint64_t>(e + 8);
  out->key = std::string_view(p.data + start, ksize);
  return true;
}

// Bytewise comparison of unsigned bytes, a proper prefix first.
inline int CompareKeys(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Index of the first element of a stored branch or leaf page whose key is
// >= key (the count when none); -1 when a probed key lies outside the page.
// The caller has checked that the element array fits.
inline int PageLowerBound(const PageRef& p, bool leaf, std::string_view key, bool* exact) {
  *exact = false;
  int lo = 0, hi = PageCount(p.data);
  const size_t off_at = leaf ? 4 : 0;
  // The probes walk the element array: ask for all of its cache lines at
  // once instead of missing on them one after another.
  const char* elements_end = p.data + kPageHeaderSize + kElementSize * static_cast<size_t>(hi);
  for (const char* line = p.data + 64; line < elements_end; line += 64) __builtin_prefetch(line);
  while (lo < hi) {
    int mid = (lo + hi) >> 1;
    const char* e = p.data + kPageHeaderSize + kElementSize * static_cast<size_t>(mid);
    uint64_t start = static_cast<uint64_t>(e - p.data) + LoadLE<uint32_t>(e + off_at);
    uint64_t ksize = LoadLE<uint32_t>(e + off_at + 4);
    if (start + ksize > p.span) return -1;
    int c = CompareKeys(std::string_view(p.data + start, ksize), key);
    if (c < 0) {
      lo = mid + 1;
    } else {
      if (c == 0) *exact = true;
      hi = mid;
    }
  }
  return lo;
}

// An empty leaf page image, handed out in place of a damaged page.
const PageRef& EmptyLeafPage();

// ----- meta -----

Meta DecodeMeta(const char* page);
void EncodeMeta(const Meta& m, char* page_meta_area);
uint64_t MetaSum64(const Meta& m);
// "invalid database", "version mismatch", "checksum error" or none.
Status ValidateMeta(const Meta& m);

// ----- writer's mark -----
// Behind the meta record, every meta page a commit writes carries the mark
// of the handle that wrote it: the handle's writer id (8 bytes, picked at
// random when it opens the file, never 0) and a check of it (8 bytes):
// FNV-1a 64 over the id and then the record's checksum, as 8-byte
// little-endian words. The check ties the mark to the record it was written
// with, so that a mark spoiled, left out (zeros, as files of earlier builds
// and new files have) or left behind by another record reads as no mark,
// while another handle's mark reads as its own. Readers of the record never
// look at it.
inline constexpr size_t kMetaMarkOffset = kMetaOffset + kMetaSize;
inline constexpr size_t kMetaMarkSize = 16;
// The head of a meta page a handle keeps as its image of the page: the page
// header, the record and the mark.
inline constexpr size_t kMetaHeadSize = kMetaMarkOffset + kMetaMarkSize;
uint64_t MetaMarkCheck(uint64_t writer, uint64_t record_checksum);
// Writes the mark of `writer` behind the record already at its place in
// `page`.
void EncodeMetaMark(uint64_t writer, char* page);
// The writer id of the mark of `page`; 0 when there is none that checks
// against the page's record.
uint64_t MetaMarkWriter(const char* page);

// ----- free-list page checksum -----
// The meta record's `flags` field carries this checksum of the free-list page
// the record names (0: none stored, as in files of earlier builds and in
// commits that store no free-list page). It covers the page header and the
// ids the count says, the escaped count included, read as 8-byte
// little-endian words: FNV-1a 64 over the words, then the 64-bit finalizer of
// MurmurHash3, keeping the low 32 bits; a result of 0 is stored as 1. The
// slack behind the ids is not covered. nullopt when the counted ids do not
// fit `page.span`.
std::optional<uint32_t> FreelistPageSum(const PageRef& page);

// ----- corruption -----
// An error with the given text that Is(ErrCorrupted).
Error Corruption(std::string text);

// ----- arena: transaction-owned bytes -----
class Arena {
 public:
  char* Allocate(size_t n);
  std::string_view Copy(std::string_view bytes);

 private:
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* cur_ = nullptr;
  size_t left_ = 0;
  size_t next_chunk_ = 16 * 1024;
};

// ----- nodes -----
struct Inode {
  const char* key = nullptr;
  const char* value = nullptr;
  uint32_t key_size = 0;
  uint32_t value_size = 0;
  uint32_t flags = 0;
  Pgid pgid = 0;
  std::string_view Key() const { return std::string_view(key, key_size); }
  std::string_view Value() const { return std::string_view(value, value_size); }
};

struct Node {
  Bucket* bucket = nullptr;
  bool is_leaf = false;
  bool unbalanced = false;
  bool spilled = false;
  bool has_key = false;
  std::string_view key;
  Pgid pgid = 0;
  Node* parent = nullptr;
  std::vector<Node*> children;
  std::vector<Inode> inodes;

  Tx* tx() const;
  Node* Root();
  size_t MinKeys() const { return is_leaf ? 1 : 2; }
  uint64_t Size() const;
  Node* ChildAt(size_t index);
  size_t ChildIndex(const Node* child) const;
  Node* NextSibling();
  Node* PrevSibling();
  void Put(std::string_view old_key, std::string_view new_key, std::string_view value, Pgid pgid,
           uint32_t flags);
  void Del(std::string_view key);
  // Fills the node from a page; a damaged page records the damage in the
  // transaction and leaves the node empty.
  void Read(const PageRef& page);
  // False (and the damage recorded) when element e names a page outside
  // the file: a child page, or a nested bucket's root.
  bool CopyableReference(const Element& e, bool leaf) const;
  // Writes the node into a zeroed buffer of `size` bytes.
  Status Write(char* page, size_t size) const;
  std::vector<Node*> Split(size_t page_size);
  Status Spill();
  void Rebalance();
  void RemoveChild(Node* target);
  void Dereference();
  Status Free();
  // Index of the first inode whose key is >= key.
  size_t LowerBound(std::string_view key) const;
};

// ----- free list -----
class Freelist {
 public:
  explicit Freelist(const std::string& type);

  size_t Count() const;
  size_t FreeCount() const;
  size_t PendingCount() const;
  // Bytes a free-list page of this list needs.
  size_t Size() const;
  bool Freed(Pgid id) const;
  Pgid Allocate(Txid txid, size_t n);
  // Makes the page and its overflow slots pending under txid.
  Status Free(Txid txid, Pgid id, uint32_t overflow, bool is_freelist_page);
  void Release(Txid txid);
  void ReleaseRange(Txid begin, Txid end);
  void Rollback(Txid txid);
  // Loads the list from a free-list page. Ids outside [2, high_water) are
  // refused as damage.
  Status Read(const PageRef& page, Pgid high_water);
  void Write(char* page) const;
  Status Reload(const PageRef& page, Pgid high_water);
  // The ids of a free-list page, ascending, duplicates kept; ids outside
  // [2, high_water) and counts that do not fit the page are refused.
  static Status Parse(const PageRef& page, Pgid high_water, std::vector<Pgid>* ids);
  // Whether id can be handed out now: free, not pending.
  bool FreeNow(Pgid id) const;
  void NoSyncReload(std::vector<Pgid> ids);
  std::vector<Pgid> CopyAll() const;
  // Ids listed more than once on the page last read (they are kept once).
  std::vector<Pgid> Duplicates() const;
  std::vector<Pgid> FreePageIds() const;

  // Test access to the allocation records.
  std::optional<Txid> AllocatedBy(Pgid id) const;
  std::vector<std::pair<Pgid, Txid>> PendingOf(Txid txid) const;
  void ReadIdsForTest(std::vector<Pgid> ids) { ReadIds(std::move(ids)); }

 private:
  struct TxPending {
    std::vector<Pgid> ids;
    std::vector<Txid> alloctx;
    Txid last_release_begin = 0;
  };
  size_t FreeCountLocked() const;
  size_t PendingCountLocked() const;
  std::vector<Pgid> FreeIdsLocked() const;
  std::vector<Pgid> CopyAllLocked() const;
  void ReadIds(std::vector<Pgid> ids);
  void MergeSpans(std::vector<Pgid> ids);
  void Reindex();
  Pgid ArrayAllocate(Txid txid, size_t n);
  Pgid HashmapAllocate(Txid txid, size_t n);
  void AddSpan(Pgid start, uint64_t size);
  void DelSpan(Pgid start, uint64_t size);
  void MergeWithExistingSpan(Pgid id);
  void HashmapInit(const std::vector<Pgid>& ids);

  mutable std::mutex mu_;
  bool hashmap_;
  std::vector<Pgid> ids_;
  std::unordered_map<Pgid, Txid> allocs_;
  std::map<Txid, TxPending> pending_;
  std::unordered_set<Pgid> cache_;
  std::unordered_map<uint64_t, std::unordered_set<Pgid>> freemaps_;
  std::unordered_map<Pgid, uint64_t> forward_;
  std::unordered_map<Pgid, uint64_t> backward_;
  std::vector<Pgid> duplicates_;
};

// Sorted merge of two ascending lists (duplicates kept).
std::vector<Pgid> MergePgids(const std::vector<Pgid>& a, const std::vector<Pgid>& b);

// ----- locks -----
// Reader/writer lock where a waiting writer blocks new readers (no writer
// starvation) and which any thread may release.
class RwLock {
 public:
  void LockShared();
  void UnlockShared();
  void Lock();
  void Unlock();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int readers_ = 0;
  int waiting_writers_ = 0;
  bool writer_ = false;
};

// The writer lock: held by a write transaction from begin to end, released
// by whichever thread ends it.
class TxLock {
 public:
  void Lock();
  void Unlock();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
};

// ----- check -----
// Walks a bucket's stored pages, recording every page id reached; reports
// problems through `report`.
struct CheckState {
  std::unordered_map<Pgid, Pgid> reachable;
  std::unordered_set<Pgid> freed;
  const KVStringer* stringer = nullptr;
  std::function<void(Error)> report;
  std::stop_token stop;                            // the walk ends early once requested
  uint64_t resident_budget = kResidentFileBudget;  // Checker::Read
};
void CheckBucket(Bucket* bucket, CheckState& state);

}  // namespace tarnwick::keeldb::internal

namespace tarnwick::keeldb {

inline bool Tx::FastPage(uint64_t id, internal::PageRef* out) const {
  if (id >= meta_.pgid) return false;
  const char* p = map_ + id * page_size_;
  uint64_t overflow = internal::PageOverflow(p);
  if (id + overflow >= meta_.pgid || internal::PageId(p) != id) return false;
  uint16_t flags = internal::PageFlags(p);
  if (flags != internal::kBranchPageFlag && flags != internal::kLeafPageFlag) return false;
  *out = internal::PageRef{p, (overflow + 1) * page_size_, id};
  return internal::ElementsFit(*out) &&
         (flags == internal::kLeafPageFlag || internal::PageCount(p) > 0);
}

}  // namespace tarnwick::keeldb

namespace tarnwick::keeldb::internal {

// Size of the memory map for a file of `size` bytes: powers of two from
// 32 KiB to 1 GiB, then whole GiB steps; "mmap too large" past 2^48 - 1.
Result<uint64_t> MmapSize(uint64_t size, uint64_t page_size);

// ----- salvage -----
// Hands fn every element of the leaf page at `page` (`span` bytes readable,
// found at `slot`), and the elements of the inline bucket images in it, as
// ScanFileRecords does; false when its entries do not fit the page.
Result<bool> ScanLeafPage(const char* page, uint64_t span, uint64_t slot,
                          const std::function<Status(const ScannedRecord&)>& fn);

// ----- platform -----
// Drops the mapped pages of [data, data + size) from the process's resident
// memory (madvise MADV_DONTNEED) a piece at a time: the system holds the
// process's map lock while it drops a piece, and another thread that maps or
// unmaps memory meanwhile (an allocation) waits for it, so the pieces are
// kept small.
void ReleaseMappedRange(const char* data, uint64_t size);
int64_t OsPageSize();
// A random writer id for a handle's meta-page mark: never 0.
uint64_t NewWriterId();

}  // namespace tarnwick::keeldb::internal

#endif  // TARNWICK_KEELDB_INTERNAL_H_
