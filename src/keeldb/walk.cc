// The page walk that can be resumed: checks a file's branch and leaf pages in
// key order, a slice at a time, and says by key where the next slice goes on.
#include <fmt/format.h>
#include <sys/mman.h>

#include <algorithm>

#include "keeldb/internal.h"

namespace tarnwick::keeldb {

using internal::CompareKeys;
using internal::Element;
using internal::kBucketHeaderSize;
using internal::kBucketLeafFlag;
using internal::kPageHeaderSize;
using internal::PageRef;
using internal::Pgid;

namespace {

constexpr size_t kMaxWalkDepth = 64;        // pages from a bucket's root to a leaf
constexpr size_t kMaxWalkBucketDepth = 64;  // buckets nested in one another
// How many children of a branch page are asked of the disk ahead of the
// walk when they are not in memory (PageWalker::ReadAhead).
constexpr int kReadAheadChildren = 32;

// Positions in walk order, as the sequence of bucket names and then the key:
// a bucket's own element comes before everything inside it, which comes
// before the next key of its parent.
int ComparePositions(const PageWalkPosition& a, const PageWalkPosition& b) {
  auto at = [](const PageWalkPosition& p, size_t i) -> std::string_view {
    return i < p.buckets.size() ? std::string_view(p.buckets[i]) : std::string_view(p.key);
  };
  size_t na = a.buckets.size() + 1, nb = b.buckets.size() + 1;
  for (size_t i = 0; i < std::min(na, nb); ++i) {
    if (int c = CompareKeys(at(a, i), at(b, i)); c != 0) return c;
  }
  return na < nb ? -1 : (na > nb ? 1 : 0);
}

}  // namespace

// Friend of Tx and DB: reads the transaction's map and the handle's free list.
class PageWalker {
 public:
  PageWalker(Tx* tx, PageWalkSlice* out, const std::function<bool()>& more, bool check_freelist)
      : tx_(tx),
        out_(out),
        more_(more),
        check_freelist_(check_freelist),
        high_water_(tx->meta_.pgid),
        page_size_(tx->page_size_),
        os_page_(static_cast<uint64_t>(internal::OsPageSize())),
        map_(tx->map_) {}

  void Run(const PageWalkPosition& from) {
    frames_.push_back(Frame{"", tx_->meta_.root, {}});
    Position(from);
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      if (f.levels.empty()) {
        frames_.pop_back();
        continue;
      }
      Level& level = f.levels.back();
      if (level.index < level.count) {
        int i = level.index++;
        if (level.leaf) {
          Element e;
          (void)internal::ReadLeafElement(level.page, static_cast<size_t>(i), &e);
          EnterBucket(level.id, e);
        } else {
          ReadAhead(level, i);
          Element e;
          (void)internal::ReadBranchElement(level.page, static_cast<size_t>(i), &e);
          std::optional<std::string_view> upper = UpperOf(level, i);
          Enter(f, e.pgid, e.key, upper, true);
        }
        continue;
      }
      bool leaf = level.leaf;
      Pgid id = level.id;
      f.levels.pop_back();
      if (!leaf) continue;
      last_leaf_ = id;
      if (!more_()) {
        Next(from);
        return;
      }
    }
    out_->next = PageWalkPosition{};
    out_->next.done = true;
  }

 private:
  struct Level {
    Pgid id = 0;
    PageRef page{};
    bool leaf = false;
    int index = 0;  // next element (leaf) or next child to enter (branch)
    int count = 0;
    std::optional<std::string_view> upper;  // keys below must sort before it
    // A branch's first child not yet asked of the disk (ReadAhead); -1
    // before the first look, kResident when its children are in memory.
    static constexpr int kResident = INT32_MAX;
    int ahead = -1;
  };
  struct Frame {
    std::string name;  // the bucket's key in its parent ("" at the top)
    Pgid root = 0;
    std::vector<Level> levels;  // from the root page down
  };

  void Fault(Pgid id, std::string what) {
    out_->faults.push_back(internal::Corruption(fmt::format("page {}: {}", id, what)));
  }

  std::optional<std::string_view> UpperOf(const Level& level, int i) const {
    if (i + 1 < level.count) {
      Element next;
      if (internal::ReadBranchElement(level.page, static_cast<size_t>(i + 1), &next)) {
        return next.key;
      }
    }
    return level.upper;
  }

  bool OnPath(Pgid id) const {
    for (const Frame& f : frames_) {
      for (const Level& l : f.levels) {
        if (l.id == id) return true;
      }
    }
    return false;
  }

  // Pushes page id onto the frame's path; false (the damage reported, the
  // subtree skipped) when it cannot be walked. `check`: the page is entered
  // from its first key, so this walk had not checked it yet.
  bool Enter(Frame& f, Pgid id, std::optional<std::string_view> lower,
             std::optional<std::string_view> upper, bool check) {
    if (f.levels.size() >= kMaxWalkDepth) {
      Fault(id, fmt::format("tree deeper than {} levels", kMaxWalkDepth));
      return false;
    }
    if (OnPath(id)) {
      Fault(id, "reached again below itself");
      return false;
    }
    if (check && !visited_.insert(id).second) {
      Fault(id, "reached twice");
      return false;
    }
    if (id < 2 || id >= high_water_) {
      Fault(id, fmt::format("beyond the high-water mark ({})", high_water_));
      return false;
    }
    const char* p = map_ + id * page_size_;
    uint64_t overflow = internal::PageOverflow(p);
    if (id + overflow >= high_water_) {
      Fault(id, fmt::format("{} overflow pages reach beyond the high-water mark ({})", overflow,
                            high_water_));
      return false;
    }
    if (check) {
      out_->pages += overflow + 1;
      CheckNotFree(id, overflow);
    }
    if (internal::PageId(p) != id) {
      Fault(id, fmt::format("self identifies as {}", internal::PageId(p)));
      return false;
    }
    uint16_t flags = internal::PageFlags(p);
    if (flags != internal::kBranchPageFlag && flags != internal::kLeafPageFlag) {
      Fault(id, fmt::format("invalid type: {}", internal::PageTypeName(flags)));
      return false;
    }
    bool leaf = flags == internal::kLeafPageFlag;
    PageRef page{p, (overflow + 1) * page_size_, id};
    int count = internal::PageCount(p);
    if (!internal::ElementsFit(page)) {
      Fault(id, fmt::format("{} elements do not fit the page", count));
      return false;
    }
    if (!leaf && count == 0) {
      Fault(id, "branch page without elements");
      return false;
    }
    for (int i = 0; i < count; ++i) {
      Element e;
      bool ok = leaf ? internal::ReadLeafElement(page, static_cast<size_t>(i), &e)
                     : internal::ReadBranchElement(page, static_cast<size_t>(i), &e);
      if (!ok) {
        Fault(id, fmt::format("element {} lies outside the page", i));
        return false;
      }
    }
    if (check) CheckElements(page, leaf, count, lower, upper);
    f.levels.push_back(Level{id, page, leaf, 0, count, upper, -1});
    return true;
  }

  // Asks the disk for the next children of a branch page before the walk
  // enters them (MADV_WILLNEED, a run of adjacent pages at a time), a few
  // ahead of the child entered next. The map is read at random (a page per
  // fault, no read-around), so a walk over pages not in memory would
  // otherwise wait for each in turn; asking only a few ahead keeps what is
  // still in flight when a slice ends small, so that its last fault does
  // not wait behind a long queue. When the child entered first is in memory
  // already, the others most likely are too, and nothing is asked for that
  // page: one look per branch page.
  void ReadAhead(Level& level, int next) {
    if (level.ahead == Level::kResident) return;
    if (level.ahead < 0) {
      level.ahead = next;
      if (Resident(ChildAt(level, next))) {
        level.ahead = Level::kResident;
        return;
      }
    }
    if (level.ahead >= level.count || level.ahead > next + kReadAheadChildren / 2) return;
    const int until = std::min(level.count, next + kReadAheadChildren);
    children_.clear();
    for (int i = level.ahead; i < until; ++i) {
      Pgid id = ChildAt(level, i);
      if (id >= 2 && id < high_water_) children_.push_back(id);
    }
    level.ahead = until;
    std::sort(children_.begin(), children_.end());
    for (size_t i = 0; i < children_.size();) {
      size_t j = i + 1;
      while (j < children_.size() && children_[j] <= children_[j - 1] + 1) ++j;
      const auto [at, bytes] = Span(children_[i], children_[j - 1] - children_[i] + 1);
      (void)::madvise(at, bytes, MADV_WILLNEED);
      i = j;
    }
  }

  Pgid ChildAt(const Level& level, int i) const {
    Element e;
    if (i >= level.count || !internal::ReadBranchElement(level.page, static_cast<size_t>(i), &e)) {
      return 0;
    }
    return e.pgid;
  }

  // Pages [first, first + pages) of the map, widened to the system's pages.
  std::pair<char*, size_t> Span(Pgid first, uint64_t pages) const {
    const uint64_t from = first * page_size_ / os_page_ * os_page_;
    const uint64_t to = (first + pages) * page_size_;
    return {const_cast<char*>(map_) + from, to - from};
  }

  bool Resident(Pgid id) const {
    if (id < 2 || id >= high_water_) return true;  // nothing to read
    unsigned char resident = 0;
    const auto [at, bytes] = Span(id, 1);
    return ::mincore(at, std::min<size_t>(bytes, os_page_), &resident) == 0 && (resident & 1);
  }

  void CheckNotFree(Pgid id, uint64_t overflow) {
    if (!check_freelist_) return;
    for (uint64_t slot = id; slot <= id + overflow; ++slot) {
      if (!tx_->db_->freelist_->FreeNow(slot)) continue;
      Fault(slot, "in use and listed as free");
      if (!out_->freelist_rebuilt) {
        tx_->db_->RebuildFreelistBeforeNextWrite();
        out_->freelist_rebuilt = true;
      }
    }
  }

  void CheckElements(const PageRef& page, bool leaf, int count,
                     std::optional<std::string_view> lower, std::optional<std::string_view> upper) {
    Pgid id = page.reached_as;
    const KVStringer& hex = HexKVStringer();
    std::optional<std::string_view> prev;
    for (int i = 0; i < count; ++i) {
      Element e;
      if (leaf) {
        (void)internal::ReadLeafElement(page, static_cast<size_t>(i), &e);
      } else {
        (void)internal::ReadBranchElement(page, static_cast<size_t>(i), &e);
      }
      if (e.key.empty()) Fault(id, fmt::format("key {} is empty", i));
      if (i == 0 && lower && CompareKeys(e.key, *lower) < 0) {
        Fault(id, fmt::format("first key {} sorts before its parent's key {}",
                              hex.KeyToString(e.key), hex.KeyToString(*lower)));
      }
      if (prev && CompareKeys(*prev, e.key) >= 0) {
        Fault(id, fmt::format("key {} ({}) does not sort after the key before it ({})", i,
                              hex.KeyToString(e.key), hex.KeyToString(*prev)));
      }
      if (upper && CompareKeys(e.key, *upper) >= 0) {
        Fault(id, fmt::format("key {} ({}) does not sort before its parent's next key ({})", i,
                              hex.KeyToString(e.key), hex.KeyToString(*upper)));
      }
      prev = e.key;
      if (!leaf) {
        if (e.pgid < 2 || e.pgid >= high_water_) {
          Fault(id, fmt::format("child {} names page {}, beyond the high-water mark ({})", i,
                                e.pgid, high_water_));
        }
        continue;
      }
      if (!(e.flags & kBucketLeafFlag)) continue;
      if (e.value.size() < kBucketHeaderSize) {
        Fault(id, fmt::format("bucket value {} of {} bytes is shorter than its header", i,
                              e.value.size()));
        continue;
      }
      Pgid root = internal::LoadLE<uint64_t>(e.value.data());
      if (root != 0 && (root < 2 || root >= high_water_)) {
        Fault(id, fmt::format("bucket {} is rooted at page {}, beyond the high-water mark ({})", i,
                              root, high_water_));
      } else if (root == 0) {
        CheckInline(id, i, e.value.substr(kBucketHeaderSize));
      }
    }
  }

  // An inline bucket's page image: a leaf whose elements fit it, in order,
  // holding no nested bucket.
  void CheckInline(Pgid id, int i, std::string_view image) {
    if (image.size() < kPageHeaderSize ||
        internal::PageFlags(image.data()) != internal::kLeafPageFlag) {
      Fault(id, fmt::format("inline bucket {} holds no leaf image", i));
      return;
    }
    PageRef page{image.data(), image.size(), id};
    if (!internal::ElementsFit(page)) {
      Fault(id, fmt::format("inline bucket {}: its elements do not fit its image", i));
      return;
    }
    std::optional<std::string_view> prev;
    for (size_t k = 0; k < internal::PageCount(image.data()); ++k) {
      Element e;
      if (!internal::ReadLeafElement(page, k, &e)) {
        Fault(id, fmt::format("inline bucket {}: element {} lies outside its image", i, k));
        return;
      }
      if (e.flags & kBucketLeafFlag) {
        Fault(id, fmt::format("inline bucket {}: holds a nested bucket", i));
      }
      if (e.key.empty() || (prev && CompareKeys(*prev, e.key) >= 0)) {
        Fault(id, fmt::format("inline bucket {}: key {} out of order", i, k));
      }
      prev = e.key;
    }
  }

  // A leaf element that is a bucket with pages of its own: its tree is
  // walked from its start.
  void EnterBucket(Pgid leaf, const Element& e) {
    Pgid root = 0;
    if (!BucketRoot(e, &root)) return;
    if (frames_.size() >= kMaxWalkBucketDepth) {
      Fault(leaf, fmt::format("buckets nested deeper than {} levels", kMaxWalkBucketDepth));
      return;
    }
    frames_.push_back(Frame{std::string(e.key), root, {}});
    Descend(frames_.back(), "", true);
  }

  // The root page of a bucket element that has pages of its own.
  bool BucketRoot(const Element& e, Pgid* root) const {
    if (!(e.flags & kBucketLeafFlag) || e.value.size() < kBucketHeaderSize) return false;
    *root = internal::LoadLE<uint64_t>(e.value.data());
    return *root >= 2 && *root < high_water_;
  }

  // From the frame's root page down to the leaf holding `key` (or the first
  // key after it), each level left at the element or child the walk goes on
  // with. Pages entered from their first key are checked when `checking`.
  void Descend(Frame& f, std::string_view key, bool checking) {
    std::optional<std::string_view> lower, upper;
    Pgid id = f.root;
    while (true) {
      bool check = checking && (key.empty() || (lower && CompareKeys(key, *lower) <= 0));
      if (!Enter(f, id, lower, upper, check)) return;
      Level& level = f.levels.back();
      bool exact = false;
      int i = internal::PageLowerBound(level.page, level.leaf, key, &exact);
      if (i < 0) i = level.count;  // not reached: Enter read every element
      if (level.leaf) {
        level.index = i;
        return;
      }
      if (!exact && i > 0) --i;
      if (i >= level.count) i = level.count - 1;
      level.index = i + 1;
      Element e;
      (void)internal::ReadBranchElement(level.page, static_cast<size_t>(i), &e);
      lower = e.key;
      upper = UpperOf(level, i);
      id = e.pgid;
    }
  }

  // Sets the walk at `from`: each bucket of its path entered (a bucket gone
  // since leaves its parent at the key after its name), then the innermost
  // at its key.
  void Position(const PageWalkPosition& from) {
    for (const std::string& name : from.buckets) {
      Frame& f = frames_.back();
      Descend(f, name, false);
      if (f.levels.empty()) return;
      Level& level = f.levels.back();
      if (level.index >= level.count) return;
      Element e;
      (void)internal::ReadLeafElement(level.page, static_cast<size_t>(level.index), &e);
      if (e.key != name) return;
      ++level.index;  // the bucket (or a plain key of its name) is passed when done
      Pgid root = 0;
      if (!BucketRoot(e, &root) || frames_.size() >= kMaxWalkBucketDepth) return;
      frames_.push_back(Frame{name, root, {}});
    }
    Descend(frames_.back(), from.key, true);
  }

  // The first key not yet walked, from the walk's state; the walk must move
  // forward, or a damaged tree could send it round for ever.
  void Next(const PageWalkPosition& from) {
    PageWalkPosition next;
    next.done = true;
    for (size_t fi = frames_.size(); fi-- > 0 && next.done;) {
      const Frame& f = frames_[fi];
      for (size_t li = f.levels.size(); li-- > 0;) {
        const Level& level = f.levels[li];
        if (level.index >= level.count) continue;
        Element e;
        bool ok =
            level.leaf
                ? internal::ReadLeafElement(level.page, static_cast<size_t>(level.index), &e)
                : internal::ReadBranchElement(level.page, static_cast<size_t>(level.index), &e);
        if (!ok) continue;
        next.done = false;
        next.key = std::string(e.key);
        for (size_t k = 1; k <= fi; ++k) next.buckets.push_back(frames_[k].name);
        break;
      }
    }
    if (!next.done && ComparePositions(next, from) <= 0) {
      Fault(last_leaf_,
            "keys out of order: the walk would go back; the rest of the bucket is skipped");
      next = PageWalkPosition{};
      if (from.buckets.empty()) {
        next.done = true;
      } else {
        next.buckets.assign(from.buckets.begin(), from.buckets.end() - 1);
        next.key = from.buckets.back();
        next.key.push_back('\0');
      }
    }
    out_->next = std::move(next);
  }

  Tx* tx_;
  PageWalkSlice* out_;
  const std::function<bool()>& more_;
  bool check_freelist_;
  uint64_t high_water_;
  uint64_t page_size_;
  uint64_t os_page_;
  const char* map_;
  std::vector<Frame> frames_;
  std::unordered_set<Pgid> visited_;  // pages checked by this slice
  std::vector<Pgid> children_;        // ReadAhead's, kept for its capacity
  Pgid last_leaf_ = 0;
};

Result<PageWalkSlice> Tx::CheckPagesFrom(const PageWalkPosition& from,
                                         const std::function<bool()>& more) {
  if (!Open()) return Fail(ErrTxClosed);
  if (writable_) return Fail(Error("a page walk needs a read transaction"));
  PageWalkSlice out;
  if (from.done) {
    out.next = from;
    return out;
  }
  bool check_freelist = true;
  if (Status s = db_->LoadFreelist(); !s) {
    if (!s.error().Is(ErrCorrupted)) return Fail(s.error());
    out.faults.push_back(s.error());
    check_freelist = false;
  }
  PageWalker walker(this, &out, more, check_freelist);
  walker.Run(from);
  return out;
}

}  // namespace tarnwick::keeldb
