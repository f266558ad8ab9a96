// Transactions: begin, commit (pages, then meta, each flushed), rollback, page
// access with bounds checks, and copies of the file.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "base/log.h"
#include "keeldb/internal.h"

namespace tarnwick::keeldb {

using internal::Corruption;
using internal::kNoFreelist;
using internal::kPageHeaderSize;
using internal::Meta;
using internal::PageRef;
using internal::Pgid;

namespace {
// Steady-clock nanoseconds, used only to time the rebalance, spill and write phases of a commit,
// so only differences between two readings matter.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// Both db_ and owner_ start as the database; Close later clears db_, so db_ tracks whether the
// transaction is still attached. The page size is cached so that Close and the stats code can
// still use it after db_ is cleared.
Tx::Tx(keeldb::DB* db, bool writable)
    : db_(db), owner_(db), writable_(writable), arena_(std::make_unique<internal::Arena>()) {
  page_size_ = db->page_size_;
}

// A transaction dropped while still open is rolled back only in memory: pending free-list entries
// for a writer are undone and the lock or reader slot is released, but nothing is written.
Tx::~Tx() {
  if (Open()) {
    managed_ = false;
    NonPhysicalRollback();
  }
}

uint64_t Tx::ID() const { return meta_.txid; }

// High water mark in bytes, e.g. pgid 10 with 4096-byte pages gives 40960.
int64_t Tx::Size() const { return static_cast<int64_t>(meta_.pgid * page_size_); }

void Tx::ReleaseMappedPages() {
  // Locked pages stay: dropping them is what mlock was asked to prevent.
  if (!Open() || writable_ || map_ == nullptr || db_->mlock_) return;
  internal::ReleaseMappedRange(map_, db_->datasz_);
}

// Drops mapped pages only once resident file bytes pass the budget; at or below it this does
// nothing.
void Tx::ReleaseMappedPagesOver(uint64_t budget) {
  if (ResidentFileBytes() > budget) ReleaseMappedPages();
}

// Only the first error is kept. Commit returns it and rolls back instead of writing a tree built
// on a bad page.
void Tx::Corrupt(Error e) {
  if (!err_) err_ = std::move(e);
}

internal::Node* Tx::NewNode() { return &nodes_.emplace_back(); }

keeldb::Bucket* Tx::NewBucket() { return &buckets_.emplace_back(this); }

// Pages this transaction has written are served from its own buffers first. A page from the map
// must lie wholly below the high water mark, have a matching self id and have one of the four
// known types. Example: pgid 10, id 8 with overflow 1 spans pages 8..9 and passes; overflow 2
// would reach page 10 and fails.
Result<PageRef> Tx::CheckedPage(Pgid id) {
  if (!pages_.empty()) {
    if (auto it = pages_.find(id); it != pages_.end()) {
      return PageRef{it->second.data, it->second.size, id};
    }
  }
  if (id >= meta_.pgid) {
    return Fail(
        Corruption(fmt::format("page {}: beyond the high water mark ({})", id, meta_.pgid)));
  }
  const char* p = db_->data_ + id * page_size_;
  uint64_t overflow = internal::PageOverflow(p);
  if (id + overflow >= meta_.pgid) {
    return Fail(
        Corruption(fmt::format("page {}: {} overflow pages reach beyond the high water mark ({})",
                               id, overflow, meta_.pgid)));
  }
  if (internal::PageId(p) != id) {
    return Fail(Corruption(
        fmt::format("assertion failed: Page expected to be: {}, but self identifies as {}", id,
                    internal::PageId(p))));
  }
  uint16_t flags = internal::PageFlags(p);
  if (flags != internal::kBranchPageFlag && flags != internal::kLeafPageFlag &&
      flags != internal::kMetaPageFlag && flags != internal::kFreelistPageFlag) {
    return Fail(Corruption(
        fmt::format("assertion failed: page {}: has unexpected type/flags: {:x}", id, flags)));
  }
  return PageRef{p, (overflow + 1) * page_size_, id};
}

// Never fails. A bad page is recorded through Corrupt, and an empty leaf tagged with the requested
// id is returned, so tree walks finish and the error surfaces at Commit.
PageRef Tx::PageAt(Pgid id) {
  Result<PageRef> p = CheckedPage(id);
  if (!p) {
    Corrupt(p.error());
    PageRef empty = internal::EmptyLeafPage();
    empty.reached_as = id;
    return empty;
  }
  return *p;
}

// Hands out page buffers in order from fixed-size chunks, reusing pooled chunks before calling
// calloc. Example: with 4 pages per chunk, a fresh chunk yields offsets 0, 1, 2, 3 pages, then the
// next call starts another chunk. Returns null when a page is larger than a chunk or the
// allocation fails.
char* Tx::SlabPage() {
  size_t per_slab = internal::kSlabBytes / page_size_;
  if (per_slab == 0) return nullptr;  // pages larger than a chunk
  if (slab_left_ == 0) {
    char* chunk;
    if (!db_->slab_pool_.empty()) {
      chunk = db_->slab_pool_.back();
      db_->slab_pool_.pop_back();
    } else {
      chunk = static_cast<char*>(std::calloc(1, internal::kSlabBytes));
      if (chunk == nullptr) return nullptr;
    }
    slabs_.push_back(chunk);
    slab_left_ = per_slab;
  }
  char* page = slabs_.back() + (per_slab - slab_left_) * page_size_;
  --slab_left_;
  return page;
}

// Only the last chunk can be partly used. Exactly the handed-out bytes are zeroed, so pooled
// chunks stay all zero as calloc gave them. Chunks beyond the pool limit are freed instead.
void Tx::ReturnSlabs() {
  size_t per_slab = slabs_.empty() ? 0 : internal::kSlabBytes / page_size_;
  for (size_t i = 0; i < slabs_.size(); ++i) {
    char* chunk = slabs_[i];
    if (db_->slab_pool_.size() >= internal::kSlabPoolMax) {
      std::free(chunk);
      continue;
    }
    size_t used = i + 1 < slabs_.size() ? per_slab : per_slab - slab_left_;
    std::memset(chunk, 0, used * page_size_);
    db_->slab_pool_.push_back(chunk);
  }
  slabs_.clear();
  slab_left_ = 0;
}

// The buffer counts as slab memory only if it lies inside the current last chunk. The dirty page
// is recorded under its first id, and WritePages or Close later releases it.
Result<Tx::DirtyPage> Tx::Allocate(size_t count, uint64_t* id) {
  Result<char*> buf = db_->AllocatePage(this, count, id);
  if (!buf) return Fail(buf.error());
  bool slab =
      !slabs_.empty() && *buf >= slabs_.back() && *buf < slabs_.back() + internal::kSlabBytes;
  DirtyPage page{*buf, count * page_size_, slab};
  pages_[*id] = page;
  stats_.IncPageCount(static_cast<int64_t>(count));
  stats_.IncPageAlloc(static_cast<int64_t>(count * page_size_));
  return page;
}

// The page is bounds-checked first, so a bad id is reported and not freed. Its overflow count and
// whether it is a free-list page are passed to the free list for this txid.
Status Tx::FreePage(Pgid id) {
  Result<PageRef> p = CheckedPage(id);
  if (!p) return Fail(p.error());
  uint16_t flags = internal::PageFlags(p->data);
  return db_->freelist_->Free(meta_.txid, id, internal::PageOverflow(p->data),
                              (flags & internal::kFreelistPageFlag) != 0);
}

keeldb::Cursor Tx::Cursor() { return root_->Cursor(); }

keeldb::Bucket* Tx::Bucket(std::string_view name) { return root_->GetBucket(name); }

Result<keeldb::Bucket*> Tx::CreateBucket(std::string_view name) {
  return root_->CreateBucket(name);
}

Result<keeldb::Bucket*> Tx::CreateBucketIfNotExists(std::string_view name) {
  return root_->CreateBucketIfNotExists(name);
}

Status Tx::DeleteBucket(std::string_view name) { return root_->DeleteBucket(name); }

// The root bucket's keys are the top-level bucket names; each one is looked up again to hand the
// callback its bucket.
Status Tx::ForEach(const std::function<Status(std::string_view name, keeldb::Bucket* b)>& fn) {
  return root_->ForEach(
      [&](std::string_view k, std::string_view) -> Status { return fn(k, root_->GetBucket(k)); });
}

void Tx::OnCommit(std::function<void()> fn) { commit_handlers_.push_back(std::move(fn)); }

// Order matters: meta mending, rebalance, spill, freeing the old free-list page, writing the new
// free list, growing the file, writing the data pages and syncing them, and only then writing the
// meta page. A crash before the meta write leaves the previous commit as the one on disk.
Status Tx::Commit() {
  if (managed_) return Fail(Error("assertion failed: managed tx commit not allowed"));
  if (!Open()) return Fail(ErrTxClosed);
  if (!writable_) return Fail(ErrTxNotWritable);

  // Any failure from here on rolls back fully and releases the writer lock.
  struct Guard {
    Tx* tx;
    bool armed = true;
    ~Guard() {
      if (armed) tx->FullRollback();
    }
  } guard{this};

  // An error recorded while reading pages (see PageAt) stops the commit before anything is
  // written.
  if (err_) return Fail(*err_);

  // A meta page found to differ from what this handle wrote there is put
  // back first, so that the file never falls back to an older commit, or to
  // none, from here on.
  // Nothing is written into a file put back or replaced under the handle:
  // its pages are no longer the ones this commit's tree joins.
  if (auto s = db_->CheckNotReplaced(); !s) return s;
  if (auto s = db_->MendMetaPages(); !s) return s;

  int64_t start = NowNs();
  root_->Rebalance();
  if (stats_.GetRebalance() > 0) stats_.IncRebalanceTime(NowNs() - start);
  if (err_) return Fail(*err_);

  Pgid opgid = meta_.pgid;
  start = NowNs();
  // Spill assigns new page ids and may raise meta_.pgid; opgid is kept so the file is grown only
  // when that happens.
  if (auto s = root_->Spill(); !s) return s;
  if (err_) return Fail(*err_);
  stats_.IncSpillTime(NowNs() - start);

  meta_.root = root_->root_;
  if (meta_.freelist != kNoFreelist) {
    // A free-list page found wrong at open may have a wrong header too: it
    // is freed over the slots the scan gave it.
    Status s = Ok();
    // With no slot count known, the page's own header gives the overflow. With n slots, n-1
    // overflow pages are freed. Zero slots frees nothing.
    if (!db_->freelist_slots_) {
      s = FreePage(meta_.freelist);
    } else if (*db_->freelist_slots_ > 0) {
      s = db_->freelist_->Free(meta_.txid, meta_.freelist,
                               static_cast<uint32_t>(*db_->freelist_slots_ - 1), true);
    }
    if (!s) return s;
  }
  // Without free-list sync the meta records no free-list page, and a later open or rollback
  // rebuilds free pages by scanning.
  if (db_->no_freelist_sync_) {
    meta_.freelist = kNoFreelist;
    meta_.flags = 0;
  } else if (auto s = CommitFreelist(); !s) {
    return s;
  }

  if (meta_.pgid > opgid) {
    // Grows to one page past the new high water mark, e.g. pgid 12 with 4096-byte pages gives
    // 53248 bytes.
    if (auto s = db_->Grow((meta_.pgid + 1) * page_size_); !s) return s;
  }

  start = NowNs();
  if (auto s = WritePages(); !s) return s;

  // In strict mode a failed consistency check aborts after the data pages are written but before
  // the meta, so the on-disk commit is unchanged.
  if (db_->StrictMode()) {
    std::vector<Error> faults = Check();
    if (!faults.empty()) {
      std::string text = "check fail: ";
      for (size_t i = 0; i < faults.size(); ++i) {
        if (i > 0) text += "\n";
        text += faults[i].Message();
      }
      return Fail(Error(std::move(text)));
    }
  }

  if (auto s = WriteMeta(); !s) return s;
  stats_.IncWriteTime(NowNs() - start);
  // The new free-list page is this commit's own: its slots are known.
  if (meta_.freelist != kNoFreelist) {
    // The slot count recorded here is what the next commit frees the old free-list page by.
    db_->freelist_slots_ = freelist_slots_written_;
  } else {
    db_->freelist_slots_.reset();
  }
  {
    // Transactions begun from now on start from this commit.
    std::lock_guard ml(db_->metalock_);
    db_->committed_ = meta_;
    // The cached image for slot txid%2 is rebuilt exactly as WriteMeta wrote it, e.g. txid 7 fills
    // slot 1 and txid 8 fills slot 0. It becomes the contents WriteMeta puts back if a later write
    // to that slot fails.
    keeldb::DB::MetaImage& image = db_->meta_images_[meta_.txid % 2];
    image.fill(0);
    internal::SetPageId(image.data(), meta_.txid % 2);
    internal::SetPageFlags(image.data(), internal::kMetaPageFlag);
    internal::EncodeMeta(meta_, image.data() + internal::kMetaOffset);
    internal::EncodeMetaMark(db_->writer_id_, image.data());
    db_->meta_mend_[meta_.txid % 2] = false;
    db_->meta_in_flight_[meta_.txid % 2] = false;
  }
  // Published after committed_ is updated under the lock.
  db_->acked_txid_.store(meta_.txid);

  // Disarmed before Close, so a successful commit is not rolled back. Handlers run after the
  // writer lock is released.
  guard.armed = false;
  Close();
  for (auto& fn : commit_handlers_) fn();
  return Ok();
}

// Reserves 8 bytes per free id, plus one extra slot at 0xFFFF ids or more. Example: 4096-byte
// pages and header+8n of 5000 bytes gives 5000/4096+1 = 2 pages. An exact multiple of the page
// size still gets one more page.
Status Tx::CommitFreelist() {
  size_t n = db_->freelist_->Count();
  if (n >= 0xFFFF) ++n;
  size_t count = (kPageHeaderSize + 8 * n) / page_size_ + 1;
  Pgid id = 0;
  Result<DirtyPage> page = Allocate(count, &id);
  if (!page) return Fail(page.error());
  db_->freelist_->Write(page->data);
  freelist_slots_written_ = count;
  meta_.freelist = id;
  // The meta flags carry the free-list page's sum, or 0 when none is produced.
  meta_.flags = internal::FreelistPageSum(PageRef{page->data, page->size, id}).value_or(0);
  return Ok();
}

// Pages are written in id order, and contiguous ones are joined into one vectored write. Example:
// page 3 (1 page), page 4 (2 pages) and page 7 give one run at offset 3 pages covering 3..5, then
// a run for 7. On any write or sync failure the database is poisoned and every buffer is still
// released.
Status Tx::WritePages() {
  std::vector<std::pair<Pgid, DirtyPage>> sorted(pages_.begin(), pages_.end());
  // Cleared before writing, so a failing path cannot release these buffers a second time through
  // Close.
  pages_.clear();
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  auto release = [&] {
    for (auto& [id, page] : sorted) db_->ReleasePageBuffer(page);
    sorted.clear();
  };

  File* file = db_->file_.get();
  std::vector<std::string_view> run;
  uint64_t run_offset = 0, next_offset = 0;
  uint64_t end = 0;
  auto flush_run = [&]() -> Status {
    if (run.empty()) return Ok();
    Status s = file->WriteVAt(run, run_offset);
    run.clear();
    return s;
  };
  for (auto& [id, page] : sorted) {
    uint64_t offset = id * page_size_;
    if (run.empty() || offset != next_offset) {
      if (auto s = flush_run(); !s) {
        release();
        db_->Poison(s.error());
        return s;
      }
      run_offset = offset;
    }
    run.emplace_back(page.data, page.size);
    next_offset = offset + page.size;
    end = std::max(end, next_offset);
    stats_.IncWrite(1);
  }
  if (auto s = flush_run(); !s) {
    release();
    db_->Poison(s.error());
    return s;
  }
  if (!db_->NoSync()) {
    if (auto s = file->Sync(); !s) {
      release();
      db_->Poison(s.error());
      return s;
    }
  }
  // Raises the known file size to the end of the last written page, and never lowers it. The weak
  // CAS is retried until it succeeds or another thread has stored a larger value.
  uint64_t known = db_->known_size_.load();
  while (end > known && !db_->known_size_.compare_exchange_weak(known, end)) {
  }
  release();
  return Ok();
}

// Ids at or above the high water mark are rejected before anything is written, so the meta never
// points past the data it covers. The checksum is computed before encoding, so the encoded meta
// includes it.
Status Tx::WriteMeta() {
  if (meta_.root >= meta_.pgid) {
    return Fail(Error(
        fmt::format("root bucket pgid ({}) above high water mark ({})", meta_.root, meta_.pgid)));
  }
  if (meta_.freelist >= meta_.pgid && meta_.freelist != kNoFreelist) {
    return Fail(Error(
        fmt::format("freelist pgid ({}) above high water mark ({})", meta_.freelist, meta_.pgid)));
  }
  std::vector<char> buf(page_size_, 0);
  Pgid id = meta_.txid % 2;
  internal::SetPageId(buf.data(), id);
  internal::SetPageFlags(buf.data(), internal::kMetaPageFlag);
  meta_.checksum = internal::MetaSum64(meta_);
  internal::EncodeMeta(meta_, buf.data() + internal::kMetaOffset);
  internal::EncodeMetaMark(db_->writer_id_, buf.data());
  File* file = db_->file_.get();
  // The slot still holds the commit before last; keep it to put back if this
  // write cannot be made durable, so that a commit reported as failed does
  // not show up when the file is opened again.
  // As this handle wrote or read it, not as the page may read now.
  std::vector<char> previous(page_size_, 0);
  {
    std::lock_guard ml(db_->metalock_);
    std::memcpy(previous.data(), db_->meta_images_[id].data(), db_->meta_images_[id].size());
    // Marked in flight under the lock; Commit clears the mark once the new image is cached, and
    // undo clears it on failure.
    db_->meta_in_flight_[id] = true;
  }
  auto undo = [&](const Error& e) {
    db_->Poison(e);
    // The old contents are restored and synced only if the rewrite itself succeeds. The handle is
    // poisoned in either case.
    if (file->WriteAt(previous.data(), previous.size(), id * page_size_)) (void)file->Sync();
    std::lock_guard ml(db_->metalock_);
    db_->meta_in_flight_[id] = false;
  };
  if (auto s = file->WriteAt(buf.data(), buf.size(), id * page_size_); !s) {
    undo(s.error());
    return s;
  }
  if (!db_->NoSync()) {
    if (auto s = file->Sync(); !s) {
      undo(s.error());
      return s;
    }
  }
  stats_.IncWrite(1);
  return Ok();
}

Status Tx::Rollback() {
  if (managed_) return Fail(Error("assertion failed: managed tx rollback not allowed"));
  if (!Open()) return Fail(ErrTxClosed);
  NonPhysicalRollback();
  return Ok();
}

// Only the pending free-list entries of this txid are undone; the in-memory free list is otherwise
// kept as it is.
void Tx::NonPhysicalRollback() {
  if (!Open()) return;
  if (writable_) db_->freelist_->Rollback(meta_.txid);
  Close();
}

// Used when a commit fails partway. The free list is rebuilt from the last committed meta, either
// by scanning the trees when that commit has no free-list page or by reading its page if it
// validates, and otherwise by a scan that also records slot counts. If the rebuild fails, the
// handle is poisoned.
void Tx::FullRollback() {
  if (!Open()) return;
  if (writable_) {
    db_->freelist_->Rollback(meta_.txid);
    if (db_->data_ != nullptr) {
      Status s = Ok();
      std::optional<Meta> m;
      {
        std::lock_guard ml(db_->metalock_);
        m = db_->committed_;
      }
      if (m->freelist == kNoFreelist) {
        Result<DB::ScannedPages> ids = db_->FreePagesByScan();
        if (ids) {
          // Pages the older commit holds were freed by this handle; those
          // still pending stay pending.
          db_->freelist_->NoSyncReload(internal::MergePgids(ids->free, ids->held));
        } else {
          s = Fail(ids.error());
        }
      } else if (Result<std::vector<Pgid>> ids = db_->TrustedFreelist(*m); ids) {
        db_->freelist_->NoSyncReload(std::move(*ids));
      } else {
        // The committed free-list page is no longer to be trusted (it was
        // not at open either): the trees say which pages are free.
        Result<DB::ScannedPages> scanned = db_->FreePagesByScan();
        if (scanned) {
          db_->freelist_->NoSyncReload(internal::MergePgids(scanned->free, scanned->held));
          db_->freelist_slots_ = scanned->freelist_slots;
        } else {
          s = Fail(scanned.error());
        }
      }
      if (!s) {
        // The free list no longer matches the file: stop writing.
        db_->Poison(s.error());
      }
    }
  }
  Close();
}

// Free-list counts are read before the writer lock is released, since another writer may change
// them right after. db_ is cleared before unlocking or removing the reader, and the stats are
// folded in afterwards under statlock_.
void Tx::Close() {
  if (!Open()) return;
  keeldb::DB* db = db_;
  for (auto& [id, page] : pages_) db->ReleasePageBuffer(page);
  pages_.clear();
  ReturnSlabs();
  if (writable_) {
    size_t free_n = db->freelist_->FreeCount();
    size_t pending_n = db->freelist_->PendingCount();
    size_t inuse = db->freelist_->Size();
    db->rwtx_ = nullptr;
    db->writer_thread_ = std::thread::id();
    db_ = nullptr;
    db->rwlock_->Unlock();
    std::lock_guard l(db->statlock_);
    db->stats_.FreePageN = static_cast<int64_t>(free_n);
    db->stats_.PendingPageN = static_cast<int64_t>(pending_n);
    db->stats_.FreeAlloc = static_cast<int64_t>((free_n + pending_n) * page_size_);
    db->stats_.FreelistInuse = static_cast<int64_t>(inuse);
    db->stats_.TxStats.Add(stats_);
  } else {
    db_ = nullptr;
    db->RemoveReader(this);
  }
  // Buckets handed out stay allocated but are reset. Nodes and the arena are dropped, so pointers
  // into them from this transaction become invalid.
  for (keeldb::Bucket& b : buckets_) b.Reset();
  nodes_.clear();
  arena_ = std::make_unique<internal::Arena>();
}

// An id past the high water mark yields an empty result, not an error. Ids known to the free list
// are reported as "free" whatever their header says.
Result<std::optional<PageInfo>> Tx::Page(uint64_t id) {
  if (!Open()) return Fail(ErrTxClosed);
  if (id >= meta_.pgid) return std::optional<PageInfo>();
  if (!db_->freelist_loaded_.load()) return Fail(ErrFreePagesNotLoaded);
  const char* p = db_->data_ + id * page_size_;
  PageInfo info;
  info.ID = static_cast<int64_t>(id);
  info.Count = internal::PageCount(p);
  info.OverflowCount = internal::PageOverflow(p);
  info.Type = db_->freelist_->Freed(id) ? "free" : internal::PageTypeName(internal::PageFlags(p));
  return std::optional<PageInfo>(std::move(info));
}

// Writes a copy laid out as a full file. Meta 0 holds this transaction's meta and meta 1 the same
// with txid one lower, each with its own checksum, followed by pages 2 up to the high water mark,
// read back from the file.
Result<int64_t> Tx::WriteTo(const Writer& w) {
  if (!Open()) return Fail(ErrTxClosed);
  Result<std::unique_ptr<File>> f = db_->opener_(db_->path_, O_RDONLY | WriteFlag, 0);
  if (!f) return Fail(f.error());
  int64_t written = 0;
  // Closes the source file on every exit; an earlier failure is reported ahead of a close failure.
  auto finish = [&](Status s) -> Result<int64_t> {
    Status c = (*f)->Close();
    if (!s) return Fail(s.error());
    if (!c) return Fail(c.error());
    return written;
  };

  std::vector<char> buf(page_size_, 0);
  internal::SetPageFlags(buf.data(), internal::kMetaPageFlag);
  // The copy holds the same free-list page, so the meta keeps its checksum.
  Meta m = meta_;
  m.checksum = internal::MetaSum64(m);
  internal::EncodeMeta(m, buf.data() + internal::kMetaOffset);
  if (auto s = w(std::string_view(buf.data(), buf.size())); !s) {
    return finish(FailWrap("meta 0 copy", s.error()));
  }
  written += static_cast<int64_t>(buf.size());
  internal::SetPageId(buf.data(), 1);
  m.txid -= 1;
  m.checksum = internal::MetaSum64(m);
  internal::EncodeMeta(m, buf.data() + internal::kMetaOffset);
  if (auto s = w(std::string_view(buf.data(), buf.size())); !s) {
    return finish(FailWrap("meta 1 copy", s.error()));
  }
  written += static_cast<int64_t>(buf.size());

  uint64_t offset = 2 * page_size_;
  // Example: pgid 5 with 4096-byte pages leaves 12288 bytes, read into a 12289-byte buffer in one
  // read. Larger files are read in pieces of at most 1 MiB + 1 bytes.
  uint64_t left = meta_.pgid > 2 ? (meta_.pgid - 2) * page_size_ : 0;
  std::vector<char> chunk(std::min<uint64_t>(left, 1 << 20) + 1);
  while (left > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
    Result<size_t> got = (*f)->ReadAt(chunk.data(), want, offset);
    if (!got) return finish(Fail(got.error()));
    // A short read means the file is smaller than the meta claims, and the copy stops.
    if (*got != want) return finish(Fail(Error("unexpected EOF")));
    if (auto s = w(std::string_view(chunk.data(), want)); !s) return finish(s);
    written += static_cast<int64_t>(want);
    offset += want;
    left -= want;
  }
  return finish(Ok());
}

// Same as WriteTo, with the byte count discarded.
Status Tx::Copy(const Writer& w) {
  Result<int64_t> n = WriteTo(w);
  if (!n) return Fail(n.error());
  return Ok();
}

Status Tx::CopyFile(const std::string& path, mode_t mode) {
  if (!Open()) return Fail(ErrTxClosed);
  Result<std::unique_ptr<File>> f = db_->opener_(path, O_RDWR | O_CREAT | O_TRUNC, mode);
  if (!f) return Fail(f.error());
  uint64_t offset = 0;
  // Chunks are written back to back at increasing offsets, so the target ends up with the same
  // layout WriteTo produces.
  Result<int64_t> n = WriteTo([&](std::string_view chunk) -> Status {
    Status s = (*f)->WriteAt(chunk.data(), chunk.size(), offset);
    offset += chunk.size();
    return s;
  });
  if (!n) {
    (void)(*f)->Close();
    return Fail(n.error());
  }
  // A copy is a backup: make it durable before reporting success.
  if (auto s = (*f)->Sync(); !s) {
    (void)(*f)->Close();
    return s;
  }
  return (*f)->Close();
}

}  // namespace tarnwick::keeldb
