// The handle: open (lock, create or probe, map), grow, close, begin
// transactions, batches and statistics.
#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>

#include "base/log.h"
#include "keeldb/internal.h"

namespace tarnwick::keeldb {

using internal::Corruption;
using internal::kNoFreelist;
using internal::kPageHeaderSize;
using internal::Meta;
using internal::PageRef;
using internal::Pgid;

namespace internal {

// One group of Batch calls sharing a write transaction.
struct Batch {
  struct Call {
    std::function<Status(Tx&)> fn;
    std::promise<Status> done;
    bool rerun = false;
  };
  std::mutex mu;
  std::condition_variable cv;
  bool full = false;
  std::vector<std::shared_ptr<Call>> calls;  // guarded by DB::batch_mu_
};

}  // namespace internal

namespace {

// The handle whose meta fault this thread's next Begin(true) resolves
// (DB::UpdateResolvingMetaFault): that one write is let through.
thread_local const DB* tResolvingMetaFault = nullptr;

Error ErrnoError(std::string_view what, int err) {
  return Error(fmt::format("{}: {}", what, std::strerror(err)));
}

}  // namespace

Result<uint64_t> internal::MmapSize(uint64_t size, uint64_t page_size) {
  for (int i = 15; i <= 30; ++i) {
    if (size <= (uint64_t{1} << i)) return uint64_t{1} << i;
  }
  if (size > internal::kMaxMapSize) return Fail(ErrMmapTooLarge);
  uint64_t sz = size;
  if (uint64_t rem = sz % internal::kMaxMmapStep; rem > 0) sz += internal::kMaxMmapStep - rem;
  if (sz % page_size != 0) sz = (sz / page_size + 1) * page_size;
  return std::min(sz, internal::kMaxMapSize);
}

namespace {

bool ValidPageSize(uint64_t ps) {
  return ps >= internal::kMinPageSize && ps <= internal::kMaxPageSize && std::has_single_bit(ps);
}

Status SafelyCall(const std::function<Status(Tx&)>& fn, Tx& tx) {
  try {
    return fn(tx);
  } catch (const std::exception& e) {
    return Fail(Error(e.what()));
  } catch (...) {
    return Fail(Error("panic: unknown exception"));
  }
}

}  // namespace

DB::DB()
    : rwlock_(std::make_unique<internal::TxLock>()),
      mmaplock_(std::make_unique<internal::RwLock>()) {}

DB::~DB() {
  (void)Close();
  std::unique_lock l(batch_mu_);
  batch_cv_.wait(l, [&] { return batch_threads_ == 0; });
}

Result<std::unique_ptr<DB>> Open(const std::string& path, mode_t mode, const OpenOptions& options) {
  std::unique_ptr<DB> db(new DB());
  if (auto s = db->OpenImpl(path, mode, options); !s) {
    (void)db->InternalClose();
    return Fail(s.error());
  }
  return db;
}

Status DB::OpenImpl(const std::string& path, mode_t mode, const OpenOptions& options) {
  opened_ = true;
  no_sync_ = options.NoSync;
  no_grow_sync_ = options.NoGrowSync;
  mmap_flags_ = options.MmapFlags;
  no_freelist_sync_ = options.NoFreelistSync;
  preload_freelist_ = options.PreLoadFreelist;
  freelist_type_ = options.FreelistType;
  mlock_ = options.Mlock;
  read_only_ = options.OpenReadOnly;
  opener_ = options.Opener ? options.Opener : FileOpener(OpenPlatformFile);
  on_meta_damage_ = options.OnMetaDamage;
  writer_id_ = internal::NewWriterId();

  int flags;
  if (read_only_) {
    // A read-only handle never creates the file: it could not write one.
    flags = O_RDONLY;
  } else {
    flags = O_RDWR | O_CREAT;
    preload_freelist_ = true;
  }
  Result<std::unique_ptr<File>> file = opener_(path, flags, mode);
  if (!file) return Fail(file.error());
  file_ = std::move(*file);
  path_ = path;

  // The advisory lock: exclusive for writers, shared for readers.
  {
    int op = (read_only_ ? LOCK_SH : LOCK_EX) | LOCK_NB;
    auto start = std::chrono::steady_clock::now();
    while (true) {
      if (::flock(file_->Fd(), op) == 0) break;
      int err = errno;
      if (err == EINTR) continue;
      if (err != EWOULDBLOCK) return Fail(ErrnoError("flock", err));
      if (options.LockTimeout.count() != 0 &&
          std::chrono::steady_clock::now() - start >
              options.LockTimeout - std::chrono::milliseconds(50)) {
        return Fail(ErrTimeout);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  uint64_t new_page_size = options.NewFilePageSize != 0
                               ? static_cast<uint64_t>(options.NewFilePageSize)
                               : static_cast<uint64_t>(internal::OsPageSize());
  if (!ValidPageSize(new_page_size)) {
    return Fail(Error(fmt::format("invalid page size: {}", new_page_size)));
  }
  page_size_ = static_cast<uint32_t>(new_page_size);

  Result<uint64_t> size = file_->Size();
  if (!size) return Fail(size.error());
  if (*size == 0) {
    if (read_only_) return Fail(ErrInvalid);
    if (auto s = Init(); !s) return s;
    if (auto s = SyncDirectoryOf(path_); !s) return s;
  } else {
    Result<uint32_t> ps = ProbePageSize();
    if (!ps) return Fail(ErrInvalid);
    page_size_ = *ps;
  }
  known_size_ = std::max<uint64_t>(*size, filesz_);
  acked_txid_ = ~uint64_t{0};

  map_wish_ = static_cast<uint64_t>(std::max<int64_t>(options.InitialMapSize, 0));
  if (auto s = Mmap(0, nullptr); !s) return s;

  // Pick the commit to open at; a meta whose pages lie beyond the end of the
  // file (a truncated file) is not usable.
  {
    Result<Meta> m = CurrentMeta();
    if (!m) {
      Meta m0 = internal::DecodeMeta(data_);
      Meta m1 = internal::DecodeMeta(data_ + page_size_);
      uint64_t need = std::max(internal::ValidateMeta(m0) ? m0.pgid : 0,
                               internal::ValidateMeta(m1) ? m1.pgid : 0);
      return Fail(Error::WithDetail(ErrFileSizeTooSmall,
                                    fmt::format("the file holds {} bytes, its last commit needs {}",
                                                known_size_.load(), need * page_size_)));
    }
    acked_txid_ = m->txid;
    NoteMetaFault(options, *m);
    // From here on the handle starts every transaction from this commit and
    // from those it makes itself; the pages are only compared with it.
    std::lock_guard ml(metalock_);
    committed_ = *m;
    for (Pgid i = 0; i < 2; ++i) {
      std::memcpy(meta_images_[i].data(), data_ + i * page_size_, meta_images_[i].size());
    }
    committed_known_ = true;
  }

  if (preload_freelist_) {
    if (auto s = LoadFreelist(); !s) return s;
  }

  if (!read_only_ && !no_freelist_sync_ && !MetaFault()) {
    if (committed_.freelist == kNoFreelist) {
      Result<std::unique_ptr<Tx>> tx = Begin(true);
      if (!tx) return Fail(tx.error());
      if (auto s = (*tx)->Commit(); !s) return s;
    }
  }
  return Ok();
}

void DB::NoteMetaFault(const OpenOptions& options, const Meta& opened) {
  const uint64_t page = opened.txid % 2 == 0 ? 1 : 0;
  const Meta other = internal::DecodeMeta(data_ + page * page_size_);
  if (MetaUsable(other)) return;
  MetaPageFault fault;
  fault.page = page;
  fault.opened_txid = opened.txid;
  if (Status valid = internal::ValidateMeta(other); !valid) {
    fault.cause = valid.error();
  } else if (other.txid > opened.txid && other.page_size == page_size_ &&
             other.pgid > known_size_.load() / page_size_) {
    fault.newer_past_end = true;
    fault.cause = Corruption(
        fmt::format("meta page {} names commit {} with {} pages, but the file holds {} bytes", page,
                    other.txid, other.pgid, known_size_.load()));
  } else {
    fault.cause =
        Corruption(fmt::format("meta page {} (commit {}) does not fit the file", page, other.txid));
  }
  Logf("keeldb: {}: meta page {} does not read ({}); opened at commit {}{}", path_, page,
       fault.cause.Message(), opened.txid,
       options.HoldWritesOnMetaFault ? "; writes wait until the pages it may name are looked into"
                                     : "");
  if (!options.HoldWritesOnMetaFault || read_only_) return;
  std::lock_guard l(poison_mu_);
  meta_fault_ = std::move(fault);
}

std::optional<MetaPageFault> DB::MetaFault() const {
  std::lock_guard l(poison_mu_);
  return meta_fault_;
}

Status DB::ScanUnusedPages(const std::function<Status(const ScannedRecord&)>& fn,
                           std::stop_token stop) {
  Result<std::unique_ptr<Tx>> tx = Begin(false);
  if (!tx) return Fail(tx.error());
  std::vector<Pgid> ids;
  if (freelist_loaded_.load()) ids = freelist_->CopyAll();
  const Pgid high = (*tx)->meta_.pgid;
  const Pgid end = std::min<uint64_t>(known_size_.load(), datasz_) / page_size_;
  for (Pgid id = high; id < end; ++id) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  const char* map = (*tx)->map_;
  Status s = Ok();
  uint64_t read = 0;
  for (Pgid id : ids) {
    if (stop.stop_requested()) {
      s = Fail(ErrCheckStopped);
      break;
    }
    if (id < 2 || id >= end) continue;
    const char* p = map + id * page_size_;
    if (internal::PageId(p) != id || internal::PageFlags(p) != internal::kLeafPageFlag) continue;
    const uint64_t overflow = internal::PageOverflow(p);
    if (id + overflow >= end) continue;
    const uint64_t span = (overflow + 1) * page_size_;
    Result<bool> leaf = internal::ScanLeafPage(p, span, id, fn);
    if (!leaf) {
      s = Fail(leaf.error());
      break;
    }
    if ((read += span) >= (uint64_t{8} << 20)) {
      (*tx)->ReleaseMappedPagesOver(kResidentFileBudget);
      read = 0;
    }
  }
  (void)(*tx)->Rollback();
  return s;
}

Status DB::UpdateResolvingMetaFault(const std::function<Status(Tx&)>& fn) {
  if (!MetaFault()) return Update(fn);
  // This thread's write is let through; the fault ends with its commit.
  struct Resolving {
    explicit Resolving(const DB* db) { tResolvingMetaFault = db; }
    ~Resolving() { tResolvingMetaFault = nullptr; }
  } resolving(this);
  if (Status s = Update(fn); !s) return s;
  std::lock_guard l(poison_mu_);
  Logf("keeldb: {}: meta page {} written anew; writes are taken again", path_,
       meta_fault_ ? meta_fault_->page : 0);
  meta_fault_.reset();
  return Ok();
}

Status DB::Init() {
  std::vector<char> buf(4 * page_size_, 0);
  for (Pgid i = 0; i < 2; ++i) {
    char* p = buf.data() + i * page_size_;
    internal::SetPageId(p, i);
    internal::SetPageFlags(p, internal::kMetaPageFlag);
    Meta m;
    m.magic = internal::kMagic;
    m.version = internal::kVersion;
    m.page_size = page_size_;
    m.flags = 0;
    m.root = 3;
    m.sequence = 0;
    m.freelist = 2;
    m.pgid = 4;
    m.txid = i;
    m.checksum = internal::MetaSum64(m);
    internal::EncodeMeta(m, p + internal::kMetaOffset);
  }
  char* fl = buf.data() + 2 * page_size_;
  internal::SetPageId(fl, 2);
  internal::SetPageFlags(fl, internal::kFreelistPageFlag);
  char* leaf = buf.data() + 3 * page_size_;
  internal::SetPageId(leaf, 3);
  internal::SetPageFlags(leaf, internal::kLeafPageFlag);
  if (auto s = file_->WriteAt(buf.data(), buf.size(), 0); !s) return s;
  if (auto s = file_->Sync(); !s) return s;
  filesz_ = buf.size();
  return Ok();
}

Result<uint32_t> DB::ProbePageSize() {
  std::vector<char> buf(4096);
  bool readable = false;
  auto meta_page_size = [&](size_t got) -> std::optional<uint32_t> {
    if (got < internal::kMetaOffset + internal::kMetaSize) return std::nullopt;
    Meta m = internal::DecodeMeta(buf.data());
    if (!internal::ValidateMeta(m)) return std::nullopt;
    if (!ValidPageSize(m.page_size)) return std::nullopt;
    return m.page_size;
  };
  Result<size_t> got = file_->ReadAt(buf.data(), buf.size(), 0);
  if (got && *got == buf.size()) {
    readable = true;
    if (auto ps = meta_page_size(*got)) return *ps;
  }
  Result<uint64_t> fsize = file_->Size();
  if (fsize) {
    for (int i = 0; i <= 14; ++i) {
      uint64_t off = uint64_t{1024} << i;
      if (*fsize < 1024 || off >= *fsize - 1024) break;
      Result<size_t> r = file_->ReadAt(buf.data(), buf.size(), off);
      if (!r) continue;
      bool ok = *r == buf.size() || *r == *fsize - off;
      if (!ok) continue;
      readable = true;
      if (auto ps = meta_page_size(*r)) return *ps;
    }
  }
  if (readable) return page_size_;
  return Fail(ErrInvalid);
}

Status DB::Mmap(uint64_t min_size, Tx* writer) {
  mmaplock_->Lock();
  struct Unlock {
    internal::RwLock* l;
    ~Unlock() { l->Unlock(); }
  } unlock{mmaplock_.get()};

  Result<uint64_t> fsize = file_->Size();
  if (!fsize) return FailWrap("mmap stat error", fsize.error());
  if (*fsize < 2 * uint64_t{page_size_}) return Fail(ErrFileSizeTooSmall);
  // What the file needs now, and what the handle would rather map so that a
  // growing file is not mapped anew (OpenOptions::InitialMapSize).
  Result<uint64_t> need = internal::MmapSize(std::max(*fsize, min_size), page_size_);
  if (!need) return Fail(need.error());
  uint64_t want = *need;
  if (map_wish_ > want) {
    Result<uint64_t> wish = internal::MmapSize(map_wish_, page_size_);
    if (wish) want = std::max(want, *wish);
  }

  if (mlock_ && data_ != nullptr) {
    if (::munlock(data_, std::min<uint64_t>(filesz_, datasz_)) != 0) {
      return Fail(ErrnoError("munlock error", errno));
    }
  }
  // Nodes made only from the transaction's own bytes need no copies.
  if (writer != nullptr && writer->nodes_from_map_) writer->root_->Dereference();
  if (auto s = Munmap(); !s) return s;

  void* p = ::mmap(nullptr, want, PROT_READ, MAP_SHARED | mmap_flags_, file_->Fd(), 0);
  int err = p == MAP_FAILED ? errno : 0;
  if (p == MAP_FAILED && (err == ENOMEM || err == EINVAL) && want > *need) {
    // No room for the larger map (an address-space limit): map what the
    // file needs, and from now on map the file anew as it grows.
    Logf("keeldb: {}: no room to map {} MiB ({}); the file is mapped as it grows", path_,
         (want + (uint64_t{1} << 20) - 1) >> 20, std::strerror(err));
    map_wish_ = 0;
    want = *need;
    p = ::mmap(nullptr, want, PROT_READ, MAP_SHARED | mmap_flags_, file_->Fd(), 0);
    err = p == MAP_FAILED ? errno : 0;
  }
  if (p == MAP_FAILED) {
    return Fail(Error(fmt::format("failed to map {} into memory ({} MiB asked): {}", path_,
                                  (want + (uint64_t{1} << 20) - 1) >> 20, std::strerror(err))));
  }
  if (::madvise(p, want, MADV_RANDOM) != 0 && errno != ENOSYS) {
    Error e = ErrnoError("madvise", errno);
    ::munmap(p, want);
    return Fail(e);
  }
  data_ = static_cast<char*>(p);
  datasz_ = want;
  uint64_t known = known_size_.load();
  if (*fsize > known) known_size_ = *fsize;

  if (mlock_) {
    if (::mlock(data_, std::min<uint64_t>(*fsize, datasz_)) != 0) {
      Error e = ErrnoError("mlock error", errno);
      (void)Munmap();
      return Fail(e);
    }
  }

  // Once open, the handle goes on from its own commit whatever the meta
  // pages read (CheckMetaPages says what they do).
  Status v0 = internal::ValidateMeta(internal::DecodeMeta(data_));
  Status v1 = internal::ValidateMeta(internal::DecodeMeta(data_ + page_size_));
  if (!committed_known_ && !v0 && !v1) {
    Error e = v0.error();
    (void)Munmap();
    return Fail(e);
  }
  return Ok();
}

Status DB::Munmap() {
  if (data_ == nullptr) return Ok();
  int rc = ::munmap(data_, datasz_);
  int err = errno;
  data_ = nullptr;
  datasz_ = 0;
  if (rc != 0) return Fail(ErrnoError("unmap error", err));
  return Ok();
}

Status DB::Grow(uint64_t size) {
  if (size <= filesz_) return Ok();
  uint64_t alloc = static_cast<uint64_t>(alloc_size_.load());
  // Small files grow to the next power of two, large ones by `alloc`:
  // measured on what the file needs, not on the map, which may have been
  // made larger than the file up front (OpenOptions::InitialMapSize).
  Result<uint64_t> step = internal::MmapSize(size, page_size_);
  uint64_t newsz = step && *step <= alloc ? *step : size + alloc;
  newsz = std::max(newsz, size);
  if (!no_grow_sync_ && !read_only_) {
    // Never shrink a file that is already longer (opened after earlier growth).
    newsz = std::max(newsz, known_size_.load());
    if (auto s = file_->Truncate(newsz); !s) return FailWrap("file resize error", s.error());
    if (auto s = file_->Sync(); !s) return FailWrap("file sync error", s.error());
    if (mlock_) {
      if (::munlock(data_, std::min<uint64_t>(filesz_, datasz_)) != 0 ||
          ::mlock(data_, std::min<uint64_t>(newsz, datasz_)) != 0) {
        return Fail(ErrnoError("mlock/munlock error", errno));
      }
    }
    uint64_t known = known_size_.load();
    while (newsz > known && !known_size_.compare_exchange_weak(known, newsz)) {
    }
  }
  filesz_ = newsz;
  return Ok();
}

Status DB::InternalClose() {
  if (!opened_) return Ok();
  opened_ = false;
  std::optional<Error> first;
  if (auto s = Munmap(); !s) first = s.error();
  if (file_) {
    if (::flock(file_->Fd(), LOCK_UN) != 0 && !first) {
      first = Error::Wrap("keel.Close(): funlock error", ErrnoError("flock", errno));
    }
    if (auto s = file_->Close(); !s && !first) first = Error::Wrap("db file close", s.error());
    file_.reset();
  }
  for (char* p : slab_pool_) std::free(p);
  slab_pool_.clear();
  path_.clear();
  if (first) return Fail(*first);
  return Ok();
}

Status DB::Close() {
  rwlock_->Lock();
  // A meta page found to differ and not yet written back by a commit is
  // written back now, so that the next open finds this handle's commit.
  if (opened_ && !read_only_ && data_ != nullptr && Poisoned() && !Replaced()) {
    (void)MendMetaPages();
  }
  metalock_.lock();
  mmaplock_->Lock();
  Status s = InternalClose();
  mmaplock_->Unlock();
  metalock_.unlock();
  rwlock_->Unlock();
  return s;
}

Status DB::Sync() {
  if (!opened_ || !file_) return Fail(ErrDatabaseNotOpen);
  return file_->Sync();
}

void DB::ReleaseMappedPages() {
  // Locked pages stay: dropping them is what mlock was asked to prevent.
  if (mlock_) return;
  mmaplock_->LockShared();
  if (opened_ && data_ != nullptr) internal::ReleaseMappedRange(data_, datasz_);
  mmaplock_->UnlockShared();
}

void DB::ReadAheadFile() {
  // The system reads at most a few MiB per request: ask piece by piece.
  constexpr off_t kPiece = off_t{8} << 20;
  mmaplock_->LockShared();
  if (opened_ && file_ && file_->Fd() >= 0) {
    if (Result<uint64_t> size = file_->Size(); size) {
      for (off_t at = 0; at < static_cast<off_t>(*size); at += kPiece) {
        if (::posix_fadvise(file_->Fd(), at, kPiece, POSIX_FADV_WILLNEED) != 0) break;
      }
    }
  }
  mmaplock_->UnlockShared();
}

bool DB::MetaUsable(const Meta& m) const {
  if (!internal::ValidateMeta(m)) return false;
  if (m.page_size != page_size_) return false;
  if (m.txid > acked_txid_.load()) return false;  // written by a commit that failed
  if (m.pgid < 4 || m.root < 2 || m.root >= m.pgid) return false;
  if (m.freelist != kNoFreelist && (m.freelist < 2 || m.freelist >= m.pgid)) return false;
  if (m.pgid > known_size_.load() / page_size_ || m.pgid > datasz_ / page_size_) return false;
  return true;
}

Result<Meta> DB::CurrentMeta() const {
  if (data_ == nullptr) return Fail(ErrDatabaseNotMapped);
  Meta m0 = internal::DecodeMeta(data_);
  Meta m1 = internal::DecodeMeta(data_ + page_size_);
  const Meta* a = &m0;
  const Meta* b = &m1;
  if (m1.txid > m0.txid) std::swap(a, b);
  if (MetaUsable(*a)) return *a;
  if (MetaUsable(*b)) return *b;
  return Fail(Corruption("keel.DB.meta(): invalid meta pages"));
}

Result<std::vector<Pgid>> DB::TrustedFreelist(const Meta& m) const {
  const char* p = data_ + m.freelist * page_size_;
  uint64_t overflow = internal::PageOverflow(p);
  if (m.freelist + overflow >= m.pgid) {
    return Fail(Corruption(
        fmt::format("freelist page {}: overflow beyond the high water mark", m.freelist)));
  }
  if (internal::PageId(p) != m.freelist) {
    return Fail(Corruption(fmt::format("freelist page {}: its header names page {}", m.freelist,
                                       internal::PageId(p))));
  }
  PageRef page{p, (overflow + 1) * page_size_, m.freelist};
  if (m.flags != 0) {
    std::optional<uint32_t> sum = internal::FreelistPageSum(page);
    if (!sum || *sum != m.flags) {
      return Fail(Corruption(fmt::format(
          "freelist page {}: checksum {:08x} does not match the {:08x} the meta page holds",
          m.freelist, sum.value_or(0), m.flags)));
    }
  }
  std::vector<Pgid> ids;
  if (auto s = internal::Freelist::Parse(page, m.pgid, &ids); !s) return Fail(s.error());
  // Listed twice, a page would be handed to two writes.
  if (auto twice = std::adjacent_find(ids.begin(), ids.end()); twice != ids.end()) {
    return Fail(
        Corruption(fmt::format("freelist page {}: lists page {} twice", m.freelist, *twice)));
  }
  // A list naming its own page would free that page twice at the next
  // commit, while it may be in use again.
  for (Pgid id = m.freelist; id <= m.freelist + overflow; ++id) {
    if (std::binary_search(ids.begin(), ids.end(), id)) {
      return Fail(Corruption(
          fmt::format("freelist page {}: lists its own page {} as free", m.freelist, id)));
    }
  }
  return ids;
}

Status DB::LoadFreelist() {
  std::call_once(freelist_once_, [&] {
    freelist_ = std::make_unique<internal::Freelist>(freelist_type_);
    std::optional<Meta> m;
    {
      std::lock_guard ml(metalock_);
      m = committed_;
    }
    // Pages only the older commit still uses are pending, as if the current
    // commit had just freed them: the next free-list page lists them again
    // and they are handed out only once no reader can see the older commit.
    auto load_scanned = [&]() -> bool {
      Result<ScannedPages> scanned = FreePagesByScan();
      if (!scanned) {
        freelist_error_ = scanned.error();
        return false;
      }
      freelist_->NoSyncReload(std::move(scanned->free));
      for (Pgid id : scanned->held) {
        if (auto held = freelist_->Free(m->txid, id, 0, false); !held) {
          freelist_error_ = held.error();
          return false;
        }
      }
      freelist_slots_ = scanned->freelist_slots;
      return true;
    };
    if (m->freelist == kNoFreelist) {
      if (!load_scanned()) return;
    } else if (Result<std::vector<Pgid>> ids = TrustedFreelist(*m); ids) {
      freelist_->NoSyncReload(std::move(*ids));
      freelist_slots_ = internal::PageOverflow(data_ + m->freelist * page_size_) + 1;
    } else {
      // The free list is derived data: rebuild it from the trees rather than
      // hand a page in use to the next write.
      Logf("keeldb: {}: free-list page not trusted ({}); rebuilding it by a scan", path_,
           ids.error().Message());
      if (!load_scanned()) return;
    }
    freelist_loaded_ = true;
    int64_t free_n = static_cast<int64_t>(freelist_->FreeCount());
    int64_t pending_n = static_cast<int64_t>(freelist_->PendingCount());
    std::lock_guard l(statlock_);
    stats_.FreePageN = free_n;
    stats_.PendingPageN = pending_n;
  });
  if (freelist_error_) return Fail(*freelist_error_);
  return Ok();
}

Result<DB::ScannedPages> DB::FreePagesByScan() {
  Result<std::unique_ptr<Tx>> tx = Begin(false);
  if (!tx) return FailWrap("freepages: failed to open read only tx", tx.error());
  const Meta& current = (*tx)->meta_;
  internal::CheckState state;
  state.stringer = &HexKVStringer();
  std::optional<Error> first;
  state.report = [&](Error e) {
    if (!first) first = std::move(e);
  };
  internal::CheckBucket((*tx)->root_, state);
  if (!first && (*tx)->err_) first = *(*tx)->err_;
  if (first) {
    return Fail(Error::Joined(
        fmt::format("freepages: failed to get all reachable pages ({})", first->Message()),
        {ErrCorrupted, *first}));
  }

  // The other meta's tree, as far as it can be read: a crash before the
  // next meta is written falls back to it.
  std::unordered_set<Pgid> older;
  {
    // As this handle knows the pages, not as they may read now.
    Meta m0, m1;
    {
      std::lock_guard ml(metalock_);
      m0 = internal::DecodeMeta(meta_images_[0].data());
      m1 = internal::DecodeMeta(meta_images_[1].data());
    }
    const Meta& other = current.txid == m0.txid && current.root == m0.root ? m1 : m0;
    if (other.txid != current.txid && MetaUsable(other)) {
      Result<std::unique_ptr<Tx>> otx = Begin(false);
      if (otx) {
        (*otx)->meta_ = other;
        (*otx)->root_->root_ = other.root;
        internal::CheckState ostate;
        ostate.stringer = &HexKVStringer();
        ostate.report = [](Error) {};
        internal::CheckBucket((*otx)->root_, ostate);
        for (const auto& [id, from] : ostate.reachable) {
          if (id >= 2 && id < current.pgid && !state.reachable.contains(id)) older.insert(id);
        }
        (void)(*otx)->Rollback();
      }
    }
  }

  ScannedPages out;
  // The free-list page the current meta names is in use until the next
  // commit frees it. Its header may be what was found wrong: its slots end
  // at the first one a tree uses, so that freeing it never frees a page in
  // use.
  if (current.freelist != kNoFreelist && current.freelist < current.pgid) {
    uint64_t overflow = internal::PageOverflow(data_ + current.freelist * page_size_);
    uint64_t last = std::min<uint64_t>(current.freelist + overflow, current.pgid - 1);
    for (Pgid id = current.freelist; id <= last; ++id) {
      if (state.reachable.contains(id) || older.contains(id)) break;
      state.reachable[id] = current.freelist;
      ++out.freelist_slots;
    }
  }
  for (Pgid i = 2; i < current.pgid; ++i) {
    if (state.reachable.contains(i)) continue;
    if (older.contains(i)) {
      out.held.push_back(i);
    } else {
      out.free.push_back(i);
    }
  }
  (void)(*tx)->Rollback();
  return out;
}

void DB::RebuildFreelistBeforeNextWrite() {
  if (!read_only_) freelist_rebuild_ = true;
}

Status DB::RebuildFreelist() {
  if (Status s = LoadFreelist(); !s) return s;
  Result<ScannedPages> scanned = FreePagesByScan();
  if (!scanned) return FailWrap("rebuild the free list", scanned.error());
  std::optional<Meta> m;
  {
    std::lock_guard ml(metalock_);
    m = committed_;
  }
  freelist_->NoSyncReload(std::move(scanned->free));
  freelist_slots_ = scanned->freelist_slots;
  // Pages the older commit still uses wait until no reader sees it.
  for (Pgid id : scanned->held) {
    if (freelist_->Freed(id)) continue;
    if (auto held = freelist_->Free(m->txid, id, 0, false); !held) return held;
  }
  int64_t free_n = static_cast<int64_t>(freelist_->FreeCount());
  int64_t pending_n = static_cast<int64_t>(freelist_->PendingCount());
  Logf("keeldb: {}: free list rebuilt from the trees ({} free, {} pending)", path_, free_n,
       pending_n);
  std::lock_guard l(statlock_);
  stats_.FreePageN = free_n;
  stats_.PendingPageN = pending_n;
  return Ok();
}

Result<std::unique_ptr<Tx>> DB::Begin(bool writable) {
  if (!writable) {
    std::unique_lock ml(metalock_);
    mmaplock_->LockShared();
    auto fail = [&](const Error& e) -> Result<std::unique_ptr<Tx>> {
      mmaplock_->UnlockShared();
      return Fail(e);
    };
    if (!opened_) return fail(ErrDatabaseNotOpen);
    if (data_ == nullptr) return fail(ErrDatabaseNotMapped);
    std::vector<MetaPageDamage> told;
    CompareMetaPagesLocked(&told, nullptr);
    if (replaced_) return fail(ReplacedError(replaced_));
    const Meta m = committed_;
    std::unique_ptr<Tx> tx(new Tx(this, false));
    tx->meta_ = m;
    tx->map_ = data_;
    tx->root_ = tx->NewBucket();
    tx->root_->root_ = m.root;
    tx->root_->sequence_ = m.sequence;
    txs_.push_back(tx.get());
    int64_t n = static_cast<int64_t>(txs_.size());
    ml.unlock();
    TellMetaDamage(told);
    std::lock_guard l(statlock_);
    stats_.TxN++;
    stats_.OpenTxN = n;
    return tx;
  }

  if (read_only_) return Fail(ErrDatabaseReadOnly);
  if (auto s = Poisoned(); !s) return Fail(s.error());
  if (let_go_.load()) return Fail(ReplacedError(Replaced()));
  if (tResolvingMetaFault != this) {
    if (std::optional<MetaPageFault> fault = MetaFault()) {
      return Fail(
          Error::Joined(fmt::format("{}: {}", ErrMetaFault.Message(), fault->cause.Message()),
                        {ErrMetaFault, fault->cause}));
    }
  }
  rwlock_->Lock();
  // The scan reads the trees in a read transaction (meta lock, map lock):
  // before the meta lock is taken, with no allocation possible meanwhile.
  if (freelist_rebuild_.load()) {
    if (Status s = RebuildFreelist(); !s) {
      rwlock_->Unlock();
      return Fail(s.error());
    }
    freelist_rebuild_ = false;
  }
  std::unique_lock ml(metalock_);
  auto fail = [&](const Error& e) -> Result<std::unique_ptr<Tx>> {
    ml.unlock();
    rwlock_->Unlock();
    return Fail(e);
  };
  if (!opened_) return fail(ErrDatabaseNotOpen);
  if (data_ == nullptr) return fail(ErrDatabaseNotMapped);
  if (auto s = Poisoned(); !s) return fail(s.error());
  // The commit this handle made (or opened at) is the truth for it: a meta
  // page that reads otherwise now is damage, written back by the commit.
  if (let_go_.load()) return fail(ReplacedError(replaced_));
  std::vector<MetaPageDamage> told;
  mmaplock_->LockShared();
  CompareMetaPagesLocked(&told, nullptr);
  mmaplock_->UnlockShared();
  if (replaced_) return fail(ReplacedError(replaced_));
  const Meta m = committed_;
  // Transaction ids never wrap: a file whose last commit used the largest
  // one is read-only from here on.
  if (m.txid == ~uint64_t{0}) {
    return fail(Corruption("transaction id at its largest value: no further commits possible"));
  }
  std::unique_ptr<Tx> tx(new Tx(this, true));
  tx->meta_ = m;
  tx->meta_.txid += 1;
  tx->root_ = tx->NewBucket();
  tx->root_->root_ = m.root;
  tx->root_->sequence_ = m.sequence;
  rwtx_ = tx.get();
  writer_thread_ = std::this_thread::get_id();
  FreePagesForReaders();
  ml.unlock();
  TellMetaDamage(told);
  return tx;
}

DB::MetaSlot DB::ReadMetaSlotLocked(Pgid i) const {
  static_assert(std::tuple_size_v<MetaImage> == internal::kMetaHeadSize,
                "a meta page image holds the page header, the meta record and the mark");
  using State = MetaSlot::State;
  const char* page = data_ + i * page_size_;
  const MetaImage& image = meta_images_[i];
  MetaSlot slot;
  slot.now = internal::DecodeMeta(page);
  // A meta page a commit wrote: sound, of this page size, and in the slot
  // its commit writes (commits take the two slots in turn). Damage does not
  // make one, nor does a record copied into the other slot.
  slot.sound = internal::ValidateMeta(slot.now) && slot.now.page_size == page_size_ &&
               slot.now.txid % 2 == i && internal::PageId(page) == i;
  const bool same_record = std::memcmp(page, image.data(), internal::kMetaMarkOffset) == 0;
  if (!slot.sound) {
    slot.state = same_record ? State::kKnown : State::kDamaged;
    return slot;
  }
  // Another handle's mark that checks against the page's record: written by
  // that handle, whatever the record (the same commit, made by a copy of the
  // file, is byte for byte the same record).
  const uint64_t writer = internal::MetaMarkWriter(page);
  const bool own = writer == writer_id_;
  if (writer != 0 && !own && writer != internal::MetaMarkWriter(image.data())) {
    slot.state = State::kOtherWriter;
    return slot;
  }
  if (same_record) {
    slot.state = State::kKnown;
    return slot;
  }
  // The commit the slot held for this handle: the image's, or when the image
  // did not read at open, the newest one of the slot's parity that the
  // handle knows was made.
  const Meta was = internal::DecodeMeta(image.data());
  uint64_t held = was.txid;
  if (!internal::ValidateMeta(was)) {
    held =
        (committed_.txid % 2 == i || committed_.txid == 0) ? committed_.txid : committed_.txid - 1;
  }
  if (slot.now.txid < held) {
    slot.state = State::kOlder;
  } else {
    // A newer record of this handle's own: a commit whose meta page could
    // not be made durable nor put back as it was.
    slot.state = own ? State::kDamaged : State::kOtherWriter;
  }
  return slot;
}

bool DB::FindReplacementLocked() {
  if (replaced_) return true;
  if (!committed_known_ || data_ == nullptr) return false;
  // A page a commit of this handle is writing reads as neither.
  if (meta_in_flight_[0] || meta_in_flight_[1]) return false;
  const MetaSlot slots[2] = {ReadMetaSlotLocked(0), ReadMetaSlotLocked(1)};
  const Meta now[2] = {slots[0].now, slots[1].now};
  const bool other_writer = slots[0].state == MetaSlot::State::kOtherWriter ||
                            slots[1].state == MetaSlot::State::kOtherWriter;
  // Both pages sound and both naming commits older than the handle's: an
  // older copy put back. One page spoiled is damage to mend, unless the
  // other was written by another writer.
  uint64_t newest = 0;
  for (const MetaSlot& slot : slots) {
    if (slot.sound) newest = std::max(newest, slot.now.txid);
  }
  const bool older = newest < committed_.txid;
  if (!other_writer && !(slots[0].sound && slots[1].sound && older)) return false;
  replaced_ = FileReplacement{committed_.txid, newest, older};
  Logf(
      "keeldb: {}: the file was {} while it was open: its meta pages name commits {} and {}, "
      "this handle made commit {}; nothing more is written to it through this handle",
      path_, older ? "put back from an older copy" : "written over by another writer", now[0].txid,
      now[1].txid, committed_.txid);
  return true;
}

Error DB::ReplacedError(const std::optional<FileReplacement>& r) const {
  if (!r) {
    return Error::Joined(
        fmt::format("{}: {} was let go to be opened again", ErrFileReplaced.Message(), path_),
        {ErrFileReplaced});
  }
  return Error::Joined(
      fmt::format("{}: {} names commit {}, this handle made commit {}", ErrFileReplaced.Message(),
                  path_, r->file_txid, r->committed_txid),
      {ErrFileReplaced});
}

std::optional<FileReplacement> DB::Replaced() const {
  std::lock_guard ml(metalock_);
  return replaced_;
}

uint64_t DB::CommittedTxid() const {
  std::lock_guard ml(metalock_);
  return committed_.txid;
}

Status DB::CheckNotReplaced() {
  std::lock_guard ml(metalock_);
  mmaplock_->LockShared();
  const bool replaced = opened_ && FindReplacementLocked();
  mmaplock_->UnlockShared();
  if (replaced) return Fail(ReplacedError(replaced_));
  return Ok();
}

Status DB::LetGo() {
  if (read_only_) return Ok();
  if (writer_thread_.load() == std::this_thread::get_id()) {
    return Fail(Error::Joined(
        fmt::format("{}: {} is held by a write of this thread", ErrFileReplaced.Message(), path_),
        {ErrFileReplaced}));
  }
  rwlock_->Lock();
  let_go_ = true;
  if (opened_ && file_ && ::flock(file_->Fd(), LOCK_UN) != 0) {
    Logf("keeldb: {}: failed to release the file lock: {}", path_, std::strerror(errno));
  }
  rwlock_->Unlock();
  return Ok();
}

void DB::CompareMetaPagesLocked(std::vector<MetaPageDamage>* told,
                                std::vector<MetaPageDamage>* all) {
  if (!committed_known_ || data_ == nullptr) return;
  // Another file (or an older copy of this one) is no damage to write over.
  if (FindReplacementLocked()) return;
  for (Pgid i = 0; i < 2; ++i) {
    // A commit of this handle is writing the page now: a reader in another
    // thread sees its new record (or part of it) before the commit is done.
    if (meta_in_flight_[i]) continue;
    // A page another writer wrote is never mended: it is found as the file
    // replaced once no page is in flight.
    const MetaSlot::State state = ReadMetaSlotLocked(i).state;
    if (state == MetaSlot::State::kKnown || state == MetaSlot::State::kOtherWriter) continue;
    const char* page = data_ + i * page_size_;
    const MetaImage& image = meta_images_[i];
    MetaPageDamage damage;
    damage.page = i;
    damage.committed_txid = committed_.txid;
    const Meta now = internal::DecodeMeta(page);
    const Meta was = internal::DecodeMeta(image.data());
    if (Status valid = internal::ValidateMeta(now); !valid) {
      damage.cause = Corruption(fmt::format("meta page {} does not read ({}); it held commit {}", i,
                                            valid.error().Message(), was.txid));
    } else if (now.txid != was.txid) {
      damage.cause = Corruption(
          fmt::format("meta page {} names commit {}; it held commit {}", i, now.txid, was.txid));
    } else {
      damage.cause = Corruption(
          fmt::format("meta page {} no longer holds commit {} as it was written", i, was.txid));
    }
    if (all != nullptr) all->push_back(damage);
    if (meta_mend_[i]) continue;
    meta_mend_[i] = true;
    Logf(
        "keeldb: {}: {}; the handle goes on from commit {}, and its next commit writes the page "
        "back",
        path_, damage.cause.Message(), committed_.txid);
    if (told != nullptr) told->push_back(std::move(damage));
  }
}

void DB::TellMetaDamage(const std::vector<MetaPageDamage>& told) const {
  if (!on_meta_damage_) return;
  for (const MetaPageDamage& damage : told) on_meta_damage_(damage);
}

std::vector<MetaPageDamage> DB::CheckMetaPages() {
  std::vector<MetaPageDamage> told, all;
  {
    std::lock_guard ml(metalock_);
    mmaplock_->LockShared();
    if (opened_) CompareMetaPagesLocked(&told, &all);
    mmaplock_->UnlockShared();
  }
  TellMetaDamage(told);
  return all;
}

Status DB::MendMetaPages() {
  std::array<bool, 2> mend;
  std::array<MetaImage, 2> images;
  {
    std::lock_guard ml(metalock_);
    mend = meta_mend_;
    images = meta_images_;
  }
  if (!mend[0] && !mend[1]) return Ok();
  std::vector<char> buf(page_size_, 0);
  for (Pgid i = 0; i < 2; ++i) {
    if (!mend[i]) continue;
    std::fill(buf.begin(), buf.end(), 0);
    std::memcpy(buf.data(), images[i].data(), images[i].size());
    if (Status s = file_->WriteAt(buf.data(), buf.size(), i * page_size_); !s) {
      Poison(s.error());
      return s;
    }
  }
  if (!NoSync()) {
    if (Status s = file_->Sync(); !s) {
      Poison(s.error());
      return s;
    }
  }
  std::lock_guard ml(metalock_);
  for (Pgid i = 0; i < 2; ++i) {
    if (!mend[i]) continue;
    meta_mend_[i] = false;
    Logf("keeldb: {}: meta page {} written back from memory (commit {})", path_, i,
         internal::DecodeMeta(images[i].data()).txid);
  }
  return Ok();
}

void DB::FreePagesForReaders() {
  std::vector<internal::Txid> ids;
  ids.reserve(txs_.size());
  for (Tx* t : txs_) ids.push_back(t->meta_.txid);
  std::sort(ids.begin(), ids.end());
  internal::Txid minid = ids.empty() ? ~uint64_t{0} : ids.front();
  if (minid > 0) freelist_->Release(minid - 1);
  for (internal::Txid t : ids) {
    if (t > 0) freelist_->ReleaseRange(minid, t - 1);
    minid = t + 1;
  }
  freelist_->ReleaseRange(minid, ~uint64_t{0});
}

void DB::RemoveReader(Tx* tx) {
  mmaplock_->UnlockShared();
  int64_t n;
  {
    std::lock_guard ml(metalock_);
    auto it = std::find(txs_.begin(), txs_.end(), tx);
    if (it != txs_.end()) {
      *it = txs_.back();
      txs_.pop_back();
    }
    n = static_cast<int64_t>(txs_.size());
  }
  std::lock_guard l(statlock_);
  stats_.OpenTxN = n;
  stats_.TxStats.Add(tx->stats_);
}

Result<char*> DB::AllocatePage(Tx* tx, size_t count, uint64_t* id) {
  char* buf = count == 1 ? tx->SlabPage() : nullptr;
  bool slab = buf != nullptr;
  if (buf == nullptr) {
    buf = static_cast<char*>(std::calloc(count, page_size_));
    if (buf == nullptr) return Fail(Error("out of memory allocating a page"));
  }
  internal::SetPageOverflow(buf, static_cast<uint32_t>(count - 1));
  Pgid p = freelist_->Allocate(tx->meta_.txid, count);
  if (p == 0) {
    p = tx->meta_.pgid;
    uint64_t minsz = (p + count + 1) * uint64_t{page_size_};
    if (minsz >= datasz_) {
      if (auto s = Mmap(minsz, tx); !s) {
        ReleasePageBuffer(Tx::DirtyPage{buf, count * page_size_, slab});
        return FailWrap("mmap allocate error", s.error());
      }
    }
    tx->meta_.pgid += count;
  }
  internal::SetPageId(buf, p);
  *id = p;
  return buf;
}

void DB::ReleasePageBuffer(const Tx::DirtyPage& page) {
  if (!page.slab) std::free(page.data);
}

bool DB::Failed() const { return !Poisoned(); }

Status DB::Poisoned() const {
  std::lock_guard l(poison_mu_);
  if (poisoned_) return Fail(*poisoned_);
  return Ok();
}

void DB::Poison(const Error& cause) {
  std::lock_guard l(poison_mu_);
  if (poisoned_) return;
  poisoned_ = Error::Joined(fmt::format("{}: {}", ErrHandleFailed.Message(), cause.Message()),
                            {ErrHandleFailed, cause});
  Logf("keeldb: {}: {}", path_, poisoned_->Message());
}

Status DB::RunManaged(Tx& t, const std::function<Status(Tx&)>& fn) {
  t.managed_ = true;
  Status s;
  try {
    s = fn(t);
  } catch (...) {
    t.managed_ = false;
    t.FullRollback();
    throw;
  }
  t.managed_ = false;
  return s;
}

Status DB::Update(const std::function<Status(Tx&)>& fn) {
  Result<std::unique_ptr<Tx>> tx = Begin(true);
  if (!tx) return Fail(tx.error());
  Tx& t = **tx;
  Status s = RunManaged(t, fn);
  if (!s) {
    (void)t.Rollback();
    return s;
  }
  return t.Commit();
}

Status DB::View(const std::function<Status(Tx&)>& fn) {
  Result<std::unique_ptr<Tx>> tx = Begin(false);
  if (!tx) return Fail(tx.error());
  Tx& t = **tx;
  Status s = RunManaged(t, fn);
  std::optional<Error> damage = t.err_;
  Status r = t.Rollback();
  if (!s) return s;
  if (damage) return Fail(*damage);
  return r;
}

Status DB::Batch(const std::function<Status(Tx&)>& fn) {
  auto call = std::make_shared<internal::Batch::Call>();
  call->fn = fn;
  std::future<Status> answer = call->done.get_future();
  {
    std::lock_guard l(batch_mu_);
    int max = max_batch_size_.load();
    if (!batch_ || static_cast<int>(batch_->calls.size()) >= max) {
      auto b = std::make_shared<internal::Batch>();
      batch_ = b;
      ++batch_threads_;
      auto delay = std::chrono::nanoseconds(max_batch_delay_ns_.load());
      std::thread([this, b, delay] {
        {
          std::unique_lock bl(b->mu);
          b->cv.wait_for(bl, delay, [&] { return b->full; });
        }
        RunBatch(b);
        std::lock_guard l2(batch_mu_);
        --batch_threads_;
        batch_cv_.notify_all();
      }).detach();
    }
    batch_->calls.push_back(call);
    if (static_cast<int>(batch_->calls.size()) >= max) {
      std::lock_guard bl(batch_->mu);
      batch_->full = true;
      batch_->cv.notify_all();
    }
  }
  Status s = answer.get();
  if (call->rerun) return Update(fn);
  return s;
}

void DB::RunBatch(const std::shared_ptr<internal::Batch>& b) {
  std::vector<std::shared_ptr<internal::Batch::Call>> calls;
  {
    std::lock_guard l(batch_mu_);
    if (batch_ == b) batch_.reset();
    calls = b->calls;
  }
  while (!calls.empty()) {
    size_t failed = calls.size();
    Status s = Update([&](Tx& tx) -> Status {
      for (size_t i = 0; i < calls.size(); ++i) {
        Status r = SafelyCall(calls[i]->fn, tx);
        if (!r) {
          failed = i;
          return r;
        }
      }
      return Ok();
    });
    if (failed < calls.size()) {
      auto c = calls[failed];
      calls[failed] = calls.back();
      calls.pop_back();
      c->rerun = true;
      c->done.set_value(Fail(Error("batch function returned an error and should be re-run solo")));
      continue;
    }
    for (auto& c : calls) c->done.set_value(s);
    break;
  }
}

keeldb::Stats DB::Stats() const {
  std::lock_guard l(statlock_);
  return stats_;
}

keeldb::Info DB::Info() const { return keeldb::Info{data_, static_cast<int>(page_size_)}; }

std::string DB::String() const { return fmt::format("DB<{:?}>", path_); }

}  // namespace tarnwick::keeldb
