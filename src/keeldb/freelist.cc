// The free-page list: which pages a write transaction may take, which pages
// wait until no reader can see them, and its page form.
#include <fmt/format.h>

#include <algorithm>

#include "keeldb/internal.h"

namespace tarnwick::keeldb::internal {

// Keeps the set of free pages in one of two forms chosen at construction: a sorted array of ids,
// or runs of adjacent pages indexed by first page, last page and length. Free puts pages in a
// pending list keyed by the freeing transaction, noting which transaction allocated each. Release,
// ReleaseRange and Rollback later move pending pages into the free set or back into use. cache_
// holds every free or pending id, so double frees and Freed are answered by one lookup. Parse,
// Read, Reload and Write convert between the list and a free-list page, whose 16-bit count escapes
// to a leading 8-byte word at 0xFFFF.
std::vector<Pgid> MergePgids(const std::vector<Pgid>& a, const std::vector<Pgid>& b) {
  std::vector<Pgid> out;
  out.reserve(a.size() + b.size());
  std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

// Only the exact text "hashmap" selects the run form; any other string, empty included, gives the
// array form.
Freelist::Freelist(const std::string& type) : hashmap_(type == "hashmap") {}

// In run form the count is the sum of run lengths; runs {10: 3, 20: 1} count 4.
size_t Freelist::FreeCountLocked() const {
  if (!hashmap_) return ids_.size();
  size_t n = 0;
  for (const auto& [start, size] : forward_) n += size;
  return n;
}

size_t Freelist::PendingCountLocked() const {
  size_t n = 0;
  for (const auto& [txid, p] : pending_) n += p.ids.size();
  return n;
}

size_t Freelist::Count() const {
  std::lock_guard l(mu_);
  return FreeCountLocked() + PendingCountLocked();
}

size_t Freelist::FreeCount() const {
  std::lock_guard l(mu_);
  return FreeCountLocked();
}

size_t Freelist::PendingCount() const {
  std::lock_guard l(mu_);
  return PendingCountLocked();
}

// Count includes pending ids because Write stores them too. For example, 70000 ids need 16 + 8 *
// 70001 bytes.
size_t Freelist::Size() const {
  size_t n = Count();
  if (n >= 0xFFFF) ++n;  // the count moves into the first slot
  return kPageHeaderSize + 8 * n;
}

bool Freelist::Freed(Pgid id) const {
  std::lock_guard l(mu_);
  return cache_.contains(id);
}

// cache_ holds free and pending ids alike, so an id found there and in no pending list is free.
// The pending lists are scanned linearly.
bool Freelist::FreeNow(Pgid id) const {
  std::lock_guard l(mu_);
  // Nearly every page asked is in use: the cache answers those at once.
  if (!cache_.contains(id)) return false;
  for (const auto& [txid, p] : pending_) {
    if (std::find(p.ids.begin(), p.ids.end(), id) != p.ids.end()) return false;
  }
  return true;
}

// forward_ is unordered, so the runs are expanded and sorted; {9: 2, 3: 1} gives 3, 9, 10.
std::vector<Pgid> Freelist::FreeIdsLocked() const {
  if (!hashmap_) return ids_;
  std::vector<Pgid> out;
  for (const auto& [start, size] : forward_) {
    for (uint64_t i = 0; i < size; ++i) out.push_back(start + i);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<Pgid> Freelist::FreePageIds() const {
  std::lock_guard l(mu_);
  return FreeIdsLocked();
}

// Pending ids of every transaction are gathered and sorted, because MergePgids needs two ascending
// inputs.
std::vector<Pgid> Freelist::CopyAllLocked() const {
  std::vector<Pgid> pending;
  for (const auto& [txid, p] : pending_) pending.insert(pending.end(), p.ids.begin(), p.ids.end());
  std::sort(pending.begin(), pending.end());
  return MergePgids(FreeIdsLocked(), pending);
}

std::vector<Pgid> Freelist::CopyAll() const {
  std::lock_guard l(mu_);
  return CopyAllLocked();
}

std::vector<Pgid> Freelist::Duplicates() const {
  std::lock_guard l(mu_);
  return duplicates_;
}

std::optional<Txid> Freelist::AllocatedBy(Pgid id) const {
  std::lock_guard l(mu_);
  auto it = allocs_.find(id);
  if (it == allocs_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::pair<Pgid, Txid>> Freelist::PendingOf(Txid txid) const {
  std::lock_guard l(mu_);
  std::vector<std::pair<Pgid, Txid>> out;
  auto it = pending_.find(txid);
  if (it == pending_.end()) return out;
  for (size_t i = 0; i < it->second.ids.size(); ++i) {
    out.emplace_back(it->second.ids[i], it->second.alloctx[i]);
  }
  return out;
}

Pgid Freelist::Allocate(Txid txid, size_t n) {
  std::lock_guard l(mu_);
  return hashmap_ ? HashmapAllocate(txid, n) : ArrayAllocate(txid, n);
}

// Tracks the first id of the current run of consecutive ids and takes the first run that reaches
// n. For ids {3,4,6,7,8} and n = 3, initial becomes 6 at 6, and at 8 the test 8 - 6 + 1 == 3
// erases 6..8 and returns 6. Returns 0 when nothing fits; page 0 is never free, since Free and
// Parse refuse ids below 2.
Pgid Freelist::ArrayAllocate(Txid txid, size_t n) {
  if (ids_.empty() || n == 0) return 0;
  Pgid initial = 0, previd = 0;
  for (size_t i = 0; i < ids_.size(); ++i) {
    Pgid id = ids_[i];
    if (previd == 0 || id - previd != 1) initial = id;
    if (id - initial + 1 == n) {
      // The run [i - n + 1, i] is taken.
      ids_.erase(ids_.begin() + static_cast<ptrdiff_t>(i + 1 - n),
                 ids_.begin() + static_cast<ptrdiff_t>(i + 1));
      for (size_t k = 0; k < n; ++k) cache_.erase(initial + k);
      allocs_[initial] = txid;
      return initial;
    }
    previd = id;
  }
  return 0;
}

// The three indexes are kept in step. Start 10 with size 3 sets forward_[10] = 3, backward_[12] =
// 3 and adds 10 to freemaps_[3].
void Freelist::AddSpan(Pgid start, uint64_t size) {
  backward_[start + size - 1] = size;
  forward_[start] = size;
  freemaps_[size].insert(start);
}

// A length with no starts left is removed, so that HashmapAllocate's scan does not visit it.
void Freelist::DelSpan(Pgid start, uint64_t size) {
  forward_.erase(start);
  backward_.erase(start + size - 1);
  auto it = freemaps_.find(size);
  if (it == freemaps_.end()) return;
  it->second.erase(start);
  if (it->second.empty()) freemaps_.erase(it);
}

// An exact-length run is taken first. Otherwise the first run of length >= n in the unordered
// map's iteration order is split. A run at 20 of length 5 with n = 2 returns 20 and leaves a run
// at 22 of length 3.
Pgid Freelist::HashmapAllocate(Txid txid, size_t n) {
  if (n == 0) return 0;
  if (auto it = freemaps_.find(n); it != freemaps_.end() && !it->second.empty()) {
    Pgid start = *it->second.begin();
    DelSpan(start, n);
    allocs_[start] = txid;
    for (size_t k = 0; k < n; ++k) cache_.erase(start + k);
    return start;
  }
  for (auto& [size, starts] : freemaps_) {
    if (size < n || starts.empty()) continue;
    Pgid start = *starts.begin();
    // DelSpan may erase the freemaps_ entry that `size` and `starts` refer to, so the length is
    // copied first. The loop returns before its iterator is used again.
    uint64_t len = size;
    DelSpan(start, len);
    allocs_[start] = txid;
    if (len > n) AddSpan(start + n, len - n);
    for (size_t k = 0; k < n; ++k) cache_.erase(start + k);
    return start;
  }
  return 0;
}

// Joins the run ending at id - 1 and the run starting at id + 1 with id. With runs [5,7] and
// [9,10], freeing 8 gives prev_size 3 and next_size 2, and one run at 5 of length 6.
void Freelist::MergeWithExistingSpan(Pgid id) {
  Pgid prev = id - 1, next = id + 1;
  uint64_t prev_size = 0, next_size = 0;
  if (auto it = backward_.find(prev); it != backward_.end()) prev_size = it->second;
  if (auto it = forward_.find(next); it != forward_.end()) next_size = it->second;
  Pgid new_start = id;
  uint64_t new_size = 1;
  if (prev_size != 0) {
    Pgid start = prev + 1 - prev_size;
    DelSpan(start, prev_size);
    new_start -= prev_size;
    new_size += prev_size;
  }
  if (next_size != 0) {
    DelSpan(next, next_size);
    new_size += next_size;
  }
  AddSpan(new_start, new_size);
}

// Expects ascending, distinct ids. {3,4,5,9} becomes runs 3: 3 and 9: 1.
void Freelist::HashmapInit(const std::vector<Pgid>& ids) {
  freemaps_.clear();
  forward_.clear();
  backward_.clear();
  if (ids.empty()) return;
  Pgid start = ids[0];
  uint64_t size = 1;
  for (size_t i = 1; i < ids.size(); ++i) {
    if (ids[i] == ids[i - 1] + 1) {
      ++size;
    } else {
      AddSpan(start, size);
      start = ids[i];
      size = 1;
    }
  }
  AddSpan(start, size);
}

// cache_ is left as it is: pending ids released here were already in it.
void Freelist::MergeSpans(std::vector<Pgid> ids) {
  std::sort(ids.begin(), ids.end());
  if (hashmap_) {
    for (Pgid id : ids) MergeWithExistingSpan(id);
    return;
  }
  if (ids_.empty()) {
    ids_ = std::move(ids);
  } else if (!ids.empty()) {
    ids_ = MergePgids(ids_, ids);
  }
}

void Freelist::Reindex() {
  cache_.clear();
  for (Pgid id : FreeIdsLocked()) cache_.insert(id);
  for (const auto& [txid, p] : pending_) cache_.insert(p.ids.begin(), p.ids.end());
}

// Replaces only the free set; pending_ is kept. cache_ is then rebuilt to match both.
void Freelist::ReadIds(std::vector<Pgid> ids) {
  if (hashmap_) {
    HashmapInit(ids);
  } else {
    ids_ = std::move(ids);
  }
  Reindex();
}

// Every slot id..id+overflow is checked before anything changes, so a refused call leaves the list
// untouched. The allocating transaction is looked up by the first page only, since allocations
// record only their start. A free-list page without a record is credited to txid - 1; any other
// page without one gets 0.
Status Freelist::Free(Txid txid, Pgid id, uint32_t overflow, bool is_freelist_page) {
  std::lock_guard l(mu_);
  if (id <= 1) return Fail(Corruption(fmt::format("cannot free page 0 or 1: {}", id)));
  for (uint64_t i = 0; i <= overflow; ++i) {
    if (cache_.contains(id + i)) {
      return Fail(Corruption(fmt::format("page {} already freed", id + i)));
    }
  }
  TxPending& p = pending_[txid];
  Txid alloc_txid = 0;
  if (auto it = allocs_.find(id); it != allocs_.end()) {
    alloc_txid = it->second;
    allocs_.erase(it);
  } else if (is_freelist_page) {
    alloc_txid = txid - 1;
  }
  for (uint64_t i = 0; i <= overflow; ++i) {
    p.ids.push_back(id + i);
    p.alloctx.push_back(alloc_txid);
    cache_.insert(id + i);
  }
  return Ok();
}

// pending_ is ordered by txid, so the loop stops at the first transaction newer than txid; all
// transactions up to and including txid are released.
void Freelist::Release(Txid txid) {
  std::lock_guard l(mu_);
  std::vector<Pgid> gathered;
  for (auto it = pending_.begin(); it != pending_.end() && it->first <= txid;) {
    gathered.insert(gathered.end(), it->second.ids.begin(), it->second.ids.end());
    it = pending_.erase(it);
  }
  MergeSpans(std::move(gathered));
}

// Releases only pages that were both freed and allocated by transactions within [begin, end].
// Pending under 7 with alloctx {5, 2} and range [4, 8]: the first is released and the second
// stays. Removal swaps in the last entry without advancing i, so that entry is checked too. A
// transaction already scanned with the same begin is skipped.
void Freelist::ReleaseRange(Txid begin, Txid end) {
  if (begin > end) return;
  std::lock_guard l(mu_);
  std::vector<Pgid> gathered;
  for (auto it = pending_.lower_bound(begin); it != pending_.end() && it->first <= end;) {
    TxPending& p = it->second;
    if (p.last_release_begin == begin) {
      ++it;
      continue;
    }
    for (size_t i = 0; i < p.ids.size();) {
      Txid a = p.alloctx[i];
      if (a >= begin && a <= end) {
        gathered.push_back(p.ids[i]);
        p.ids[i] = p.ids.back();
        p.ids.pop_back();
        p.alloctx[i] = p.alloctx.back();
        p.alloctx.pop_back();
        continue;
      }
      ++i;
    }
    p.last_release_begin = begin;
    if (p.ids.empty()) {
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  MergeSpans(std::move(gathered));
}

// Each page the transaction freed leaves cache_. A page allocated by an earlier transaction gets
// its allocation record back. A page this transaction allocated itself goes to the free set. A
// page with allocator 0 is in neither.
void Freelist::Rollback(Txid txid) {
  std::lock_guard l(mu_);
  auto it = pending_.find(txid);
  if (it == pending_.end()) return;
  std::vector<Pgid> gathered;
  TxPending& p = it->second;
  for (size_t i = 0; i < p.ids.size(); ++i) {
    Pgid id = p.ids[i];
    Txid a = p.alloctx[i];
    cache_.erase(id);
    if (a == 0) continue;
    if (a != txid) {
      allocs_[id] = a;
    } else {
      gathered.push_back(id);
    }
  }
  pending_.erase(it);
  MergeSpans(std::move(gathered));
}

// The count is checked against the page span before resize, so a damaged count cannot size the
// vector beyond what the page holds. With the escaped count 70000, the ids start at byte 24.
Status Freelist::Parse(const PageRef& page, Pgid high_water, std::vector<Pgid>* ids) {
  uint16_t flags = PageFlags(page.data);
  if (!(flags & kFreelistPageFlag)) {
    return Fail(Corruption(fmt::format("invalid freelist page: {}, page type is {}",
                                       page.reached_as, PageTypeName(flags))));
  }
  uint64_t n = PageCount(page.data);
  size_t first = kPageHeaderSize;
  if (n == 0xFFFF) {
    if (page.span < kPageHeaderSize + 8) return Fail(Corruption("freelist page too short"));
    n = LoadLE<uint64_t>(page.data + kPageHeaderSize);
    if (n > static_cast<uint64_t>(INT64_MAX)) {
      return Fail(Corruption(fmt::format("leading element count {} overflows int", n)));
    }
    first += 8;
  }
  if (n > (page.span - first) / 8) {
    return Fail(Corruption(
        fmt::format("freelist page {}: {} ids do not fit the page", page.reached_as, n)));
  }
  ids->resize(n);
  for (uint64_t i = 0; i < n; ++i) {
    Pgid id = LoadLE<uint64_t>(page.data + first + 8 * i);
    if (id < 2 || id >= high_water) {
      return Fail(Corruption(
          fmt::format("freelist page {}: page id {} out of range", page.reached_as, id)));
    }
    (*ids)[i] = id;
  }
  std::sort(ids->begin(), ids->end());
  return Ok();
}

// Parsing runs before mu_ is taken. Because the parsed ids are sorted, duplicates sit next to each
// other and are found by comparing with the last kept id.
Status Freelist::Read(const PageRef& page, Pgid high_water) {
  std::vector<Pgid> ids;
  if (auto s = Parse(page, high_water, &ids); !s) return s;
  std::lock_guard l(mu_);
  // A page listed twice would be handed out twice: keep it once and
  // remember it for the consistency check.
  duplicates_.clear();
  std::vector<Pgid> unique;
  unique.reserve(ids.size());
  for (Pgid id : ids) {
    if (!unique.empty() && unique.back() == id) {
      duplicates_.push_back(id);
      continue;
    }
    unique.push_back(id);
  }
  ReadIds(std::move(unique));
  return Ok();
}

// Duplicates are dropped without being recorded.
Status Freelist::Reload(const PageRef& page, Pgid high_water) {
  std::vector<Pgid> ids;
  if (auto s = Parse(page, high_water, &ids); !s) return s;
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  NoSyncReload(std::move(ids));
  return Ok();
}

// Ids already pending are left out, so that no page is both free and pending.
void Freelist::NoSyncReload(std::vector<Pgid> ids) {
  std::lock_guard l(mu_);
  duplicates_.clear();
  std::unordered_set<Pgid> pending;
  for (const auto& [txid, p] : pending_) pending.insert(p.ids.begin(), p.ids.end());
  std::vector<Pgid> keep;
  keep.reserve(ids.size());
  for (Pgid id : ids) {
    if (!pending.contains(id)) keep.push_back(id);
  }
  ReadIds(std::move(keep));
}

// The flag is added to the page's existing flags. The bytes written, 16 + 8n plus 8 when escaped,
// match Size() for the same contents.
void Freelist::Write(char* page) const {
  std::lock_guard l(mu_);
  SetPageFlags(page, PageFlags(page) | kFreelistPageFlag);
  std::vector<Pgid> all = CopyAllLocked();
  size_t n = all.size();
  char* dst = page + kPageHeaderSize;
  if (n == 0) {
    SetPageCount(page, 0);
    return;
  }
  if (n < 0xFFFF) {
    SetPageCount(page, static_cast<uint16_t>(n));
  } else {
    SetPageCount(page, 0xFFFF);
    StoreLE<uint64_t>(dst, n);
    dst += 8;
  }
  for (size_t i = 0; i < n; ++i) StoreLE<uint64_t>(dst + 8 * i, all[i]);
}

}  // namespace tarnwick::keeldb::internal
