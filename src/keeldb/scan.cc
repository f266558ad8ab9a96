// The salvage scan: every key and value found in the leaf pages of a file,
// read slot by slot without opening it as a database, for a file whose
// trees can no longer be walked.
#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "keeldb/internal.h"

namespace tarnwick::keeldb {

using internal::kBucketHeaderSize;
using internal::kBucketLeafFlag;
using internal::kElementSize;
using internal::kPageHeaderSize;
using internal::LoadLE;
using internal::PageRef;
using internal::Pgid;

namespace {

constexpr uint64_t kScanChunkBytes = uint64_t{4}
                                     << 20;  // one pread, and the largest page read whole
constexpr int kMaxInlineNesting = 4;

bool ScanPageSizeValid(uint64_t ps) {
  return ps >= internal::kMinPageSize && ps <= internal::kMaxPageSize && std::has_single_bit(ps);
}

// One leaf element as its entry says: where its key and value lie, counted
// from the first byte of the page (or inline image).
struct EntryAt {
  uint32_t flags = 0;
  uint64_t key_at = 0, key_size = 0, value_size = 0;
};

// The entries of a leaf whose `count` entries are in `entries`, when every
// one lies within `span` bytes and has a key of an allowed length.
bool ReadEntries(const char* entries, uint64_t count, uint64_t span, std::vector<EntryAt>* out) {
  out->clear();
  if (kPageHeaderSize + kElementSize * count > span) return false;
  out->reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    const char* e = entries + kElementSize * i;
    EntryAt a;
    a.flags = LoadLE<uint32_t>(e);
    a.key_at = kPageHeaderSize + kElementSize * i + LoadLE<uint32_t>(e + 4);
    a.key_size = LoadLE<uint32_t>(e + 8);
    a.value_size = LoadLE<uint32_t>(e + 12);
    if (a.key_size == 0 || a.key_size > kMaxKeySize) return false;
    if (a.key_at + a.key_size + a.value_size > span) return false;
    out->push_back(a);
  }
  return true;
}

// Reads one page at a time with pread, for the walk of a tree.
class PageReader {
 public:
  PageReader(File* file, uint64_t page_size) : file_(file), page_size_(page_size) {}

  // The `slots` page slots from `slot` on; null when they do not arrive
  // whole (the file ends before them).
  Result<const char*> Read(Pgid slot, uint64_t slots) {
    buffer_.resize(slots * page_size_);
    Result<size_t> got = file_->ReadAt(buffer_.data(), buffer_.size(), slot * page_size_);
    if (!got) return Fail(got.error());
    if (*got < buffer_.size()) return static_cast<const char*>(nullptr);
    return static_cast<const char*>(buffer_.data());
  }

 private:
  File* file_;
  uint64_t page_size_;
  std::vector<char> buffer_;
};

// The slots the tree of one commit reaches, from its root: branch pages,
// leaves, the roots of the buckets their elements hold and the images of
// inline buckets. A page that does not read as what its parent expects is
// counted lost and its subtree left out; the walk goes on with the rest.
// Every slot the walk goes to (the root, a branch's child, a bucket's root)
// is noted as a page of its own, whether it reads or not.
class TreeWalker {
 public:
  TreeWalker(File* file, uint64_t whole_slots, uint64_t page_size, const internal::Meta& meta,
             std::stop_token stop)
      : reader_(file, page_size),
        page_size_(page_size),
        whole_slots_(whole_slots),
        high_water_(meta.pgid),
        root_(meta.root),
        stop_(std::move(stop)) {}

  Status Run(std::vector<bool>* reached, std::vector<bool>* doubtful, std::vector<bool>* named,
             FileScanStats::Tree* tree) {
    reached->assign(high_water_, false);
    doubtful->assign(high_water_, false);
    named->assign(high_water_, false);
    std::vector<Pending> pending{Pending{root_, std::string(), true, std::nullopt, std::nullopt}};
    std::vector<EntryAt> entries;
    while (!pending.empty()) {
      if (stop_.stop_requested()) return Fail(ErrCheckStopped);
      const Pending at = std::move(pending.back());
      pending.pop_back();
      const Pgid id = at.id;
      if (id < high_water_) (*named)[id] = true;
      auto lost = [&] {
        ++tree->lost;
        tree->lost_at.push_back({at.bucket, at.buckets, at.lower, at.upper});
      };
      if (id < 2 || id >= high_water_ || (*reached)[id]) {
        lost();
        continue;
      }
      (*reached)[id] = true;
      ++tree->pages;
      if (id >= whole_slots_) {  // cut off
        lost();
        continue;
      }
      Result<const char*> head = reader_.Read(id, 1);
      if (!head) return Fail(head.error());
      const uint16_t flags = *head ? internal::PageFlags(*head) : 0;
      if (*head == nullptr || internal::PageId(*head) != id ||
          (flags != internal::kBranchPageFlag && flags != internal::kLeafPageFlag)) {
        lost();
        continue;
      }
      const uint64_t overflow = internal::PageOverflow(*head);
      if (id + overflow >= whole_slots_ || id + overflow >= high_water_ ||
          (overflow + 1) * page_size_ > kMaxWalkedSpan) {
        lost();
        continue;
      }
      for (Pgid o = id + 1; o <= id + overflow; ++o) {
        if (!(*reached)[o]) ++tree->pages;
        (*reached)[o] = true;
      }
      Result<const char*> page = overflow == 0 ? head : reader_.Read(id, overflow + 1);
      if (!page) return Fail(page.error());
      if (*page == nullptr) {
        lost();
        continue;
      }
      const uint64_t span = (overflow + 1) * page_size_;
      const PageRef ref{*page, span, id};
      if (!internal::ElementsFit(ref)) {
        lost();
        continue;
      }
      if (flags == internal::kBranchPageFlag) {
        // Each child holds the keys from its own up to the next child's.
        const size_t count = internal::PageCount(*page);
        std::vector<internal::Element> children(count);
        bool fits = true;
        for (size_t i = 0; i < count && fits; ++i) {
          fits = internal::ReadBranchElement(ref, i, &children[i]);
        }
        if (!fits) {
          lost();
          continue;
        }
        for (size_t i = 0; i < count; ++i) {
          pending.push_back(
              Pending{children[i].pgid, at.bucket, at.buckets,
                      i == 0 ? at.lower : std::optional<std::string>(std::string(children[i].key)),
                      i + 1 < count ? std::optional<std::string>(std::string(children[i + 1].key))
                                    : at.upper});
        }
        continue;
      }
      if (!Buckets(std::string_view(*page, span), at, 0, &pending, &entries)) {
        lost();
        continue;
      }
      // Keys out of order, or outside what the page above gave this page: a
      // key (or its offset) was changed, and the page's keys no longer say
      // whose values stand beside them.
      if (!KeysInOrder(std::string_view(*page, span), entries, at)) (*doubtful)[id] = true;
    }
    return Ok();
  }

 private:
  // A page of the walk holds at most this much (a leaf with a large value
  // spans several slots).
  static constexpr uint64_t kMaxWalkedSpan = uint64_t{256} << 20;

  // A page to walk, and what it holds: keys of a top-level bucket (those of
  // the buckets nested in it included) within bounds, or of the tree that
  // holds the top-level buckets.
  struct Pending {
    Pgid id = 0;
    std::string bucket;  // the top-level bucket ("" for the buckets' own tree)
    bool buckets = false;
    std::optional<std::string> lower;  // its keys are at least this
    std::optional<std::string> upper;  // and below this
  };

  // Whether the keys of the leaf `leaf` (its `entries`) ascend and lie
  // within the bounds the walk gave `at`.
  static bool KeysInOrder(std::string_view leaf, const std::vector<EntryAt>& entries,
                          const Pending& at) {
    std::optional<std::string_view> before;
    for (const EntryAt& a : entries) {
      const std::string_view key = leaf.substr(a.key_at, a.key_size);
      if (before && internal::CompareKeys(*before, key) >= 0) return false;
      if (at.lower && internal::CompareKeys(key, *at.lower) < 0) return false;
      if (at.upper && internal::CompareKeys(key, *at.upper) >= 0) return false;
      before = key;
    }
    return true;
  }

  // The bucket roots that the leaf (or inline image) `leaf` of `at` names go
  // to `pending`; false when its elements do not fit it.
  bool Buckets(std::string_view leaf, const Pending& at, int depth, std::vector<Pending>* pending,
               std::vector<EntryAt>* entries) {
    if (!ReadEntries(leaf.data() + kPageHeaderSize, internal::PageCount(leaf.data()), leaf.size(),
                     entries)) {
      return false;
    }
    // The entries of an inline image are read into a vector of their own.
    std::vector<std::pair<std::string, std::string_view>> inline_images;
    for (const EntryAt& a : *entries) {
      if ((a.flags & kBucketLeafFlag) == 0) continue;
      const std::string_view key = leaf.substr(a.key_at, a.key_size);
      const std::string_view value = leaf.substr(a.key_at + a.key_size, a.value_size);
      if (value.size() < kBucketHeaderSize) return false;
      // A top-level bucket is known by its own name, a nested one by its
      // top-level bucket's.
      std::string bucket = at.buckets ? std::string(key) : at.bucket;
      const Pgid root = LoadLE<uint64_t>(value.data());
      if (root != 0) {
        pending->push_back(Pending{root, std::move(bucket), false, std::nullopt, std::nullopt});
      } else if (value.size() >= kBucketHeaderSize + kPageHeaderSize) {
        inline_images.emplace_back(std::move(bucket), value.substr(kBucketHeaderSize));
      }
    }
    if (depth >= kMaxInlineNesting) return true;
    for (const auto& [bucket, image] : inline_images) {
      if (internal::PageFlags(image.data()) != internal::kLeafPageFlag) return false;
      std::vector<EntryAt> nested;
      const Pending inside{at.id, bucket, false, std::nullopt, std::nullopt};
      if (!Buckets(image, inside, depth + 1, pending, &nested)) return false;
    }
    return true;
  }

  PageReader reader_;
  uint64_t page_size_;
  uint64_t whole_slots_;
  uint64_t high_water_;
  Pgid root_;
  std::stop_token stop_;
};

// Hands one element to fn, and the elements of an inline bucket image in it.
Status HandElement(Pgid slot, uint32_t flags, std::string_view key, std::string_view value,
                   int depth, bool in_tree, bool key_doubtful,
                   const std::function<Status(const ScannedRecord&)>& fn) {
  ScannedRecord r;
  r.page = slot;
  r.key = key;
  r.value = value;
  r.bucket = (flags & kBucketLeafFlag) != 0;
  r.in_tree = in_tree;
  r.key_doubtful = key_doubtful;
  if (Status s = fn(r); !s) return s;
  if (!r.bucket || value.size() < kBucketHeaderSize + kPageHeaderSize) return Ok();
  if (LoadLE<uint64_t>(value.data()) != 0 || depth >= kMaxInlineNesting) return Ok();
  std::string_view image = value.substr(kBucketHeaderSize);
  if (internal::PageFlags(image.data()) != internal::kLeafPageFlag) return Ok();
  std::vector<EntryAt> entries;
  if (!ReadEntries(image.data() + kPageHeaderSize, internal::PageCount(image.data()), image.size(),
                   &entries)) {
    return Ok();
  }
  for (const EntryAt& a : entries) {
    std::string_view k = image.substr(a.key_at, a.key_size);
    std::string_view v = image.substr(a.key_at + a.key_size, a.value_size);
    if (Status s = HandElement(slot, a.flags, k, v, depth + 1, in_tree, key_doubtful, fn); !s) {
      return s;
    }
  }
  return Ok();
}

class RecordScanner {
 public:
  RecordScanner(File* file, uint64_t size, uint64_t page_size,
                const std::function<Status(const ScannedRecord&)>& fn, std::stop_token stop)
      : file_(file),
        size_(size),
        page_size_(page_size),
        chunk_bytes_(std::max(kScanChunkBytes, page_size)),
        fn_(fn),
        stop_(std::move(stop)) {}

  Result<FileScanStats> Run() {
    FileScanStats stats;
    stats.page_size = static_cast<int>(page_size_);
    stats.pages = (size_ + page_size_ - 1) / page_size_;
    const uint64_t whole_slots = size_ / page_size_;
    if (Status s = WalkTree(whole_slots, &stats.tree); !s) return Fail(s.error());
    // Below the high-water mark every slot held a page once.
    const uint64_t limit = stats.tree.high_water;
    uint64_t covered_until = 0;  // slots behind a readable head's overflow
    uint64_t skipped = 0;        // slots from 2 on that are no readable page
    std::vector<LostSlot> lost;  // from 2 up to the limit, in file order
    for (Pgid slot = 0; slot < stats.pages; ++slot) {
      if (stop_.stop_requested()) return Fail(ErrCheckStopped);
      Result<bool> read = ReadSlot(slot, whole_slots, &stats);
      if (!read) return Fail(read.error());
      if (*read) {
        uint64_t overflow = internal::PageOverflow(head_);
        covered_until = std::max(covered_until, slot + overflow + 1);
        stats.lost_before_last = skipped;
      } else if (slot >= covered_until) {
        ++stats.skipped_pages;
        if (slot >= 2) ++skipped;
        if (slot >= 2 && slot < limit) {
          ++stats.lost_pages;
          if (slot == stats.tree.root) stats.tree.root_lost = true;
          const bool free = Free(slot);
          if (free) ++stats.lost_free_pages;
          lost.push_back(LostSlot{slot, !free && slot < whole_slots && NoPageHead(slot)});
        }
      }
    }
    // Branch pages after a slot may name it: the rests are told once every
    // page was read.
    stats.lost_tail_pages = Rests(lost);
    if (limit > stats.pages) stats.lost_pages += limit - stats.pages;
    if (!stats.tree.found) stats.lost_pages = stats.lost_before_last;
    return stats;
  }

 private:
  // A slot below the newest commit's high-water mark that is no readable
  // page.
  struct LostSlot {
    Pgid slot = 0;
    // Not free, and its bytes are no page head: it may be the rest of a page
    // that spans slots.
    bool no_head = false;
  };

  bool Free(Pgid slot) const { return slot < free_.size() && free_[slot]; }
  // The meta or a page that read names the slot as a page of its own.
  bool Named(Pgid slot) const { return slot < named_.size() && named_[slot]; }

  // Whether the slot just read (head_) holds bytes that are no page head:
  // not all zero, and not naming its own slot as a head does.
  bool NoPageHead(Pgid slot) const {
    if (internal::PageId(head_) == slot) return false;
    return std::any_of(head_, head_ + page_size_, [](char c) { return c != 0; });
  }

  // How many of the lost slots `lost` are the rest of the lost page right
  // before them (through a run of such rests): slots whose bytes are no
  // page head, behind a lost head that is a page of its own. What looks so
  // but is a page of its own is no rest, and is counted as the lost page it
  // is: the meta names it (the root, the free-list page) or a page of the
  // newest commit that read does (a branch's child, a bucket's root). A slot
  // that nothing names may still be a page whose naming page was lost too;
  // that page is itself counted among the lost ones. The root heads no
  // rest: a lost root hides the buckets' own roots, which no other page
  // names, so a slot after it may be one of them.
  uint64_t Rests(const std::vector<LostSlot>& lost) const {
    uint64_t rests = 0;
    std::optional<Pgid> head;  // of the run of lost slots the slot before ends
    Pgid before = 0;
    for (const LostSlot& at : lost) {
      const bool follows = head && at.slot == before + 1;
      before = at.slot;
      if (follows && at.no_head && !Named(at.slot) && Named(*head) && *head != root_) {
        ++rests;
        continue;
      }
      head = at.slot;
    }
    return rests;
  }

  // Whether the slot holds a readable page head; a leaf's elements are handed
  // out. head_ points at the slot's header afterwards.
  Result<bool> ReadSlot(Pgid slot, uint64_t whole_slots, FileScanStats* stats) {
    if (slot >= whole_slots) return false;  // cut short within the slot
    Result<const char*> head = Window(slot * page_size_, page_size_);
    if (!head) return Fail(head.error());
    head_ = *head;
    if (internal::PageId(head_) != slot) return false;
    uint16_t flags = internal::PageFlags(head_);
    uint64_t overflow = internal::PageOverflow(head_);
    if (slot + overflow >= whole_slots) return false;
    switch (flags) {
      case internal::kMetaPageFlag:
        return slot < 2 && overflow == 0;
      case internal::kBranchPageFlag:
        if (Status s = NameChildren(slot, overflow); !s) return Fail(s.error());
        return true;
      case internal::kFreelistPageFlag:
        return true;
      case internal::kLeafPageFlag:
        break;
      default:
        return false;
    }
    uint64_t span = (overflow + 1) * page_size_;
    Result<bool> leaf = span <= chunk_bytes_ ? SmallLeaf(slot, span) : LargeLeaf(slot, span);
    if (!leaf) return Fail(leaf.error());
    if (*leaf) ++stats->leaf_pages;
    // Reading may have moved the window: the header is read again.
    Result<const char*> again = Window(slot * page_size_, page_size_);
    if (!again) return Fail(again.error());
    head_ = *again;
    return *leaf;
  }

  // The children of the branch page at `slot` (head_), when it is a page of
  // the newest commit, are pages of their own: noted in named_. It is one
  // when it lies below that commit's high-water mark and its free list,
  // read, does not name it (every other slot there is in use); without the
  // list, an old branch page could name what is now another page's rest.
  // Leaves head_ pointing at the slot's header.
  Status NameChildren(Pgid slot, uint64_t overflow) {
    if (slot >= named_.size() || free_.empty() || Free(slot)) return Ok();
    const uint64_t count = internal::PageCount(head_);
    const uint64_t table = kPageHeaderSize + kElementSize * count;
    if (table > (overflow + 1) * page_size_) return Ok();
    Result<const char*> page = Window(slot * page_size_, table);
    if (!page) return Fail(page.error());
    for (uint64_t i = 0; i < count; ++i) {
      const Pgid child = LoadLE<uint64_t>(*page + kPageHeaderSize + kElementSize * i + 8);
      if (child != slot && child < named_.size()) named_[child] = true;
    }
    Result<const char*> again = Window(slot * page_size_, page_size_);
    if (!again) return Fail(again.error());
    head_ = *again;
    return Ok();
  }

  // A leaf read whole.
  Result<bool> SmallLeaf(Pgid slot, uint64_t span) {
    Result<const char*> page = Window(slot * page_size_, span);
    if (!page) return Fail(page.error());
    const char* p = *page;
    if (!ReadEntries(p + kPageHeaderSize, internal::PageCount(p), span, &entries_)) return false;
    for (const EntryAt& a : entries_) {
      std::string_view key(p + a.key_at, a.key_size);
      std::string_view value(p + a.key_at + a.key_size, a.value_size);
      if (Status s = Hand(slot, a.flags, key, value, 0); !s) return Fail(s.error());
    }
    return true;
  }

  // A leaf larger than a chunk: its entries, then one element at a time.
  Result<bool> LargeLeaf(Pgid slot, uint64_t span) {
    uint64_t base = slot * page_size_;
    uint64_t count = internal::PageCount(head_);
    std::string entries_bytes(kElementSize * count, '\0');
    if (Status s = ReadExactly(entries_bytes.data(), entries_bytes.size(), base + kPageHeaderSize);
        !s) {
      return Fail(s.error());
    }
    std::vector<EntryAt> entries;
    if (!ReadEntries(entries_bytes.data(), count, span, &entries)) return false;
    std::string element;
    for (const EntryAt& a : entries) {
      element.resize(a.key_size + a.value_size);
      if (Status s = ReadExactly(element.data(), element.size(), base + a.key_at); !s) {
        return Fail(s.error());
      }
      std::string_view bytes(element);
      if (Status s = Hand(slot, a.flags, bytes.substr(0, a.key_size), bytes.substr(a.key_size), 0);
          !s) {
        return Fail(s.error());
      }
    }
    return true;
  }

  // The tree of the newest commit whose meta validates: which slots it
  // reaches.
  Status WalkTree(uint64_t whole_slots, FileScanStats::Tree* tree) {
    std::optional<internal::Meta> newest;
    int valid = 0;
    for (uint64_t slot = 0; slot < 2; ++slot) {
      std::vector<char> buf(internal::kMetaOffset + internal::kMetaSize);
      if ((slot + 1) * page_size_ > size_) continue;
      Result<size_t> got = file_->ReadAt(buf.data(), buf.size(), slot * page_size_);
      if (!got) return Fail(got.error());
      if (*got != buf.size()) continue;
      internal::Meta m = internal::DecodeMeta(buf.data());
      if (!internal::ValidateMeta(m) || m.page_size != page_size_ || m.root < 2 ||
          m.root >= m.pgid) {
        continue;
      }
      ++valid;
      if (!newest || m.txid > newest->txid) newest = m;
    }
    tree->both_metas = valid == 2;
    if (!newest) return Ok();
    tree->found = true;
    tree->txid = newest->txid;
    tree->root = newest->root;
    root_ = newest->root;
    if (Status s = ReadFreeList(*newest, whole_slots); !s) return s;
    tree->high_water = newest->pgid;
    TreeWalker walker(file_, whole_slots, page_size_, *newest, stop_);
    if (Status s = walker.Run(&reached_, &doubtful_, &named_, tree); !s) return s;
    if (newest->freelist < named_.size()) named_[newest->freelist] = true;
    return Ok();
  }

  // The slots the newest commit's free list names, when its page reads and
  // matches the checksum the meta keeps of it (none stored: not trusted).
  Status ReadFreeList(const internal::Meta& meta, uint64_t whole_slots) {
    if (meta.flags == 0 || meta.freelist < 2 || meta.freelist >= whole_slots) return Ok();
    std::vector<char> head(page_size_);
    Result<size_t> got = file_->ReadAt(head.data(), head.size(), meta.freelist * page_size_);
    if (!got) return Fail(got.error());
    if (*got != head.size() || internal::PageId(head.data()) != meta.freelist ||
        internal::PageFlags(head.data()) != internal::kFreelistPageFlag) {
      return Ok();
    }
    const uint64_t overflow = internal::PageOverflow(head.data());
    if (meta.freelist + overflow >= whole_slots ||
        (overflow + 1) * page_size_ > (uint64_t{256} << 20)) {
      return Ok();
    }
    std::vector<char> page((overflow + 1) * page_size_);
    got = file_->ReadAt(page.data(), page.size(), meta.freelist * page_size_);
    if (!got) return Fail(got.error());
    if (*got != page.size()) return Ok();
    const internal::PageRef ref{page.data(), page.size(), meta.freelist};
    if (internal::FreelistPageSum(ref) != meta.flags) return Ok();
    uint64_t count = internal::PageCount(page.data());
    uint64_t at = kPageHeaderSize;
    if (count == 0xFFFF) {
      count = LoadLE<uint64_t>(page.data() + at);
      at += 8;
    }
    if (at + count * 8 > page.size()) return Ok();
    free_.assign(meta.pgid, false);
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t id = LoadLE<uint64_t>(page.data() + at + i * 8);
      if (id < free_.size()) free_[id] = true;
    }
    return Ok();
  }

  Status Hand(Pgid slot, uint32_t flags, std::string_view key, std::string_view value, int depth) {
    return HandElement(slot, flags, key, value, depth, slot < reached_.size() && reached_[slot],
                       slot < doubtful_.size() && doubtful_[slot], fn_);
  }

  // The bytes [offset, offset + n) of the file (n at most chunk_bytes_, the
  // range within the file), from the chunk read last or from a new one
  // starting at offset.
  Result<const char*> Window(uint64_t offset, uint64_t n) {
    if (offset >= chunk_at_ && offset + n <= chunk_at_ + chunk_len_) {
      return chunk_.data() + (offset - chunk_at_);
    }
    uint64_t len = std::min(chunk_bytes_, size_ - offset);
    chunk_.resize(chunk_bytes_);
    if (Status s = ReadExactly(chunk_.data(), len, offset); !s) return Fail(s.error());
    chunk_at_ = offset;
    chunk_len_ = len;
    return chunk_.data();
  }

  Status ReadExactly(char* buffer, uint64_t n, uint64_t offset) {
    Result<size_t> got = file_->ReadAt(buffer, n, offset);
    if (!got) return Fail(got.error());
    // The file shrank meanwhile: what is missing reads as zero.
    if (*got < n) std::fill(buffer + *got, buffer + n, '\0');
    return Ok();
  }

  File* file_;
  uint64_t size_;
  uint64_t page_size_;
  uint64_t chunk_bytes_;  // one read; pages up to this size are read whole
  const std::function<Status(const ScannedRecord&)>& fn_;
  std::stop_token stop_;
  std::vector<char> chunk_;
  uint64_t chunk_at_ = 0, chunk_len_ = 0;
  const char* head_ = nullptr;
  std::vector<EntryAt> entries_;
  std::vector<bool> reached_;  // by slot: the newest commit's tree reaches it
  // By slot: the newest commit's free list names it; empty when the list
  // was not read.
  std::vector<bool> free_;
  // By slot: a page of its own of the newest commit, as its meta (the root,
  // the free-list page) or a page of it that read (a branch's child, a
  // bucket's root) names it.
  std::vector<bool> named_;
  Pgid root_ = 0;  // the newest commit's root page
  // By slot: a leaf of that tree whose keys are out of order or bounds.
  std::vector<bool> doubtful_;
};

// The page size a meta page of the file states, where one validates: page
// 0's, else one found where page 1 would lie for some page size.
std::optional<uint64_t> StatedPageSize(File* file, uint64_t size) {
  std::vector<char> buf(internal::kMetaOffset + internal::kMetaSize);
  auto stated = [&](uint64_t offset) -> std::optional<uint64_t> {
    if (offset + buf.size() > size) return std::nullopt;
    Result<size_t> got = file->ReadAt(buf.data(), buf.size(), offset);
    if (!got || *got != buf.size()) return std::nullopt;
    internal::Meta m = internal::DecodeMeta(buf.data());
    if (!internal::ValidateMeta(m) || !ScanPageSizeValid(m.page_size)) return std::nullopt;
    if (offset != 0 && offset != m.page_size) return std::nullopt;
    return m.page_size;
  };
  if (auto ps = stated(0)) return ps;
  for (int i = 0; i <= 14; ++i) {
    if (auto ps = stated(uint64_t{1024} << i)) return ps;
  }
  return std::nullopt;
}

}  // namespace

Result<bool> internal::ScanLeafPage(const char* page, uint64_t span, uint64_t slot,
                                    const std::function<Status(const ScannedRecord&)>& fn) {
  std::vector<EntryAt> entries;
  if (!ReadEntries(page + kPageHeaderSize, internal::PageCount(page), span, &entries)) {
    return false;
  }
  for (const EntryAt& a : entries) {
    std::string_view key(page + a.key_at, a.key_size);
    std::string_view value(page + a.key_at + a.key_size, a.value_size);
    if (Status s = HandElement(slot, a.flags, key, value, 0, false, false, fn); !s) {
      return Fail(s.error());
    }
  }
  return true;
}

Result<FileScanStats> ScanFileRecords(const std::string& path,
                                      const std::function<Status(const ScannedRecord&)>& fn,
                                      std::stop_token stop, const FileOpener& opener,
                                      int fallback_page_size) {
  FileOpener open = opener ? opener : FileOpener(OpenPlatformFile);
  Result<std::unique_ptr<File>> file = open(path, O_RDONLY, 0);
  if (!file) return FailWrap(fmt::format("failed to scan {}", path), file.error());
  struct Closer {
    File* f;
    ~Closer() { (void)f->Close(); }
  } closer{file->get()};
  Result<uint64_t> size = (*file)->Size();
  if (!size) return FailWrap(fmt::format("failed to scan {}", path), size.error());
  uint64_t page_size = fallback_page_size > 0 ? static_cast<uint64_t>(fallback_page_size)
                                              : static_cast<uint64_t>(internal::OsPageSize());
  if (std::optional<uint64_t> stated = StatedPageSize(file->get(), *size)) page_size = *stated;
  if (!ScanPageSizeValid(page_size)) {
    return Fail(Error(fmt::format("failed to scan {}: invalid page size {}", path, page_size)));
  }
  if (int fd = (*file)->Fd(); fd >= 0) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  RecordScanner scanner(file->get(), *size, page_size, fn, std::move(stop));
  return scanner.Run();
}

}  // namespace tarnwick::keeldb
