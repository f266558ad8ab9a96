// Buckets: named, ordered collections of keys and values, nested inside one
// another, stored inline in their parent while small.
#include <fmt/format.h>

#include <cstdlib>

#include "base/log.h"
#include "keeldb/internal.h"

namespace tarnwick::keeldb {

using internal::Corruption;
using internal::Inode;
using internal::kBucketHeaderSize;
using internal::kBucketLeafFlag;
using internal::kPageHeaderSize;
using internal::Node;
using internal::PageRef;
using internal::Pgid;

namespace {
// Keys are shown in hex in corruption messages because keys may hold arbitrary bytes.
std::string Hex(std::string_view b) { return HexKVStringer().KeyToString(b); }
}  // namespace

// Whether the bucket is writable is fixed from its transaction when the bucket is constructed.
Bucket::Bucket(keeldb::Tx* tx) : tx_(tx), writable_(tx->writable_) {}

bool Bucket::Writable() const { return writable_; }

keeldb::Cursor Bucket::Cursor() { return keeldb::Cursor(this); }

Status Bucket::CheckWritable() const {
  // A closed transaction is checked first, so a closed read transaction reports ErrTxClosed and
  // not ErrTxNotWritable.
  if (!tx_->Open()) return Fail(ErrTxClosed);
  if (!writable_) return Fail(ErrTxNotWritable);
  return Ok();
}

keeldb::Bucket* Bucket::GetBucket(std::string_view name) {
  if (!tx_->Open()) return nullptr;
  // Write transactions cache child buckets by name. Later edits, Spill and DeleteBucket then reach
  // the same object and its in-memory nodes. Read transactions open a fresh child on each call.
  if (writable_) {
    if (auto it = buckets_.find(name); it != buckets_.end()) return it->second;
  }
  keeldb::Cursor c(this);
  keeldb::Cursor::Raw raw = c.SeekRaw(name);
  // A missing name, a nearby key returned by the seek, or a plain value under the name all give
  // nullptr.
  if (!raw.ok || raw.key != name || !(raw.flags & kBucketLeafFlag)) return nullptr;
  keeldb::Bucket* child = OpenBucket(raw.value);
  if (child != nullptr && writable_) buckets_.emplace(std::string(name), child);
  return child;
}

keeldb::Bucket* Bucket::OpenBucket(std::string_view value) {
  // The value begins with the root page id (8 bytes, little-endian) and then the sequence. A root
  // of 0 means the remainder of the value is the bucket's own leaf page image.
  if (value.size() < kBucketHeaderSize) {
    tx_->Corrupt(Corruption(
        fmt::format("bucket value of {} bytes is shorter than its header", value.size())));
    // The corruption is recorded on the transaction, and callers read it back from tx_->err_.
    return nullptr;
  }
  // A write transaction keeps its own copy: the map may be replaced while
  // the transaction still uses an inline page image.
  if (writable_) value = tx_->arena_->Copy(value);
  keeldb::Bucket* child = tx_->NewBucket();
  child->root_ = internal::LoadLE<uint64_t>(value.data());
  child->sequence_ = internal::LoadLE<uint64_t>(value.data() + 8);
  if (child->root_ == 0) {
    if (value.size() < kBucketHeaderSize + kPageHeaderSize) {
      tx_->Corrupt(Corruption("inline bucket value without a page image"));
      return nullptr;
    }
    // The inline page's pgid is 0. Its data points into the value, which for writes is the arena
    // copy made above.
    child->page_ = PageRef{value.data() + kBucketHeaderSize, value.size() - kBucketHeaderSize, 0};
    if (internal::PageFlags(child->page_.data) != internal::kLeafPageFlag) {
      tx_->Corrupt(Corruption("inline bucket page is not a leaf"));
      return nullptr;
    }
  }
  return child;
}

Result<keeldb::Bucket*> Bucket::CreateBucket(std::string_view name) {
  if (auto s = CheckWritable(); !s) return Fail(s.error());
  if (name.empty()) return Fail(ErrBucketNameRequired);
  // The stored value is the name plus a bucket header plus an empty page header, and this whole
  // value must fit the key-value limit.
  if (name.size() + kBucketHeaderSize + kPageHeaderSize > kMaxKeyValueSize) {
    return Fail(ErrKeyTooLarge);
  }
  // The key is copied into the transaction's arena so the leaf node can keep a view of it after
  // the caller's buffer is gone.
  std::string_view key = tx_->arena_->Copy(name);
  keeldb::Cursor c(this);
  keeldb::Cursor::Raw raw = c.SeekRaw(key);
  // An existing name gives ErrBucketExists when it is a bucket and ErrIncompatibleValue when it is
  // a plain value.
  if (raw.ok && raw.key == key) {
    if (raw.flags & kBucketLeafFlag) return Fail(ErrBucketExists);
    return Fail(ErrIncompatibleValue);
  }
  // An empty inline bucket: a zero header and an empty leaf page header.
  char* value = tx_->arena_->Allocate(kBucketHeaderSize + kPageHeaderSize);
  std::memset(value, 0, kBucketHeaderSize + kPageHeaderSize);
  internal::SetPageFlags(value + kBucketHeaderSize, internal::kLeafPageFlag);
  // The arguments to Put are the old key, the new key, the value, the page id (0 here) and the
  // flags marking the entry as a bucket.
  c.LeafNode()->Put(key, key, std::string_view(value, kBucketHeaderSize + kPageHeaderSize), 0,
                    kBucketLeafFlag);
  // A bucket holding a nested bucket is never inline.
  page_ = PageRef{};
  // The child is opened through GetBucket so that it lands in buckets_, where Spill will later
  // write it back.
  keeldb::Bucket* child = GetBucket(key);
  // This path is reached only if the transaction closed or OpenBucket recorded corruption.
  if (child == nullptr) return Fail(tx_->err_.value_or(Error("bucket not created")));
  return child;
}

Result<keeldb::Bucket*> Bucket::CreateBucketIfNotExists(std::string_view name) {
  Result<keeldb::Bucket*> b = CreateBucket(name);
  // Only an existing bucket is looked up again; other errors, such as a plain value under the
  // name, pass through unchanged.
  if (!b && b.error().Is(ErrBucketExists)) {
    keeldb::Bucket* existing = GetBucket(name);
    if (existing == nullptr) return Fail(tx_->err_.value_or(ErrBucketNotFound));
    return existing;
  }
  return b;
}

Status Bucket::DeleteBucket(std::string_view name) {
  if (auto s = CheckWritable(); !s) return s;
  keeldb::Cursor c(this);
  keeldb::Cursor::Raw raw = c.SeekRaw(name);
  if (!raw.ok || raw.key != name) return Fail(ErrBucketNotFound);
  // A plain value cannot be removed through DeleteBucket.
  if (!(raw.flags & kBucketLeafFlag)) return Fail(ErrIncompatibleValue);
  keeldb::Bucket* child = GetBucket(name);
  if (child == nullptr) return Fail(tx_->err_.value_or(ErrBucketNotFound));

  // Every bucket below, gathered from a list rather than by recursion (a
  // damaged file may nest buckets without end). A root met twice would free
  // its pages twice.
  std::vector<keeldb::Bucket*> doomed{child};
  std::unordered_set<Pgid> roots;
  if (child->root_ != 0) roots.insert(child->root_);
  for (size_t at = 0; at < doomed.size(); ++at) {
    keeldb::Bucket* b = doomed[at];
    std::vector<std::string> names;
    keeldb::Cursor cc(b);
    // The names are collected in a first pass before any child is opened.
    for (auto r = cc.FirstRaw(); r.ok; r = cc.NextRaw()) {
      if (r.flags & kBucketLeafFlag) names.emplace_back(r.key);
    }
    // Read problems met by the cursor surface as the transaction's recorded error.
    if (tx_->err_) return Fail(*tx_->err_);
    for (const std::string& n : names) {
      keeldb::Bucket* below = b->GetBucket(n);
      if (below == nullptr) {
        return FailWrap("delete bucket", tx_->err_.value_or(ErrBucketNotFound));
      }
      if (below->root_ != 0 && !roots.insert(below->root_).second) {
        return FailWrap("delete bucket",
                        Corruption(fmt::format("page {}: root of two buckets", below->root_)));
      }
      doomed.push_back(below);
    }
  }
  if (auto it = buckets_.find(name); it != buckets_.end()) buckets_.erase(it);
  // The list is breadth-first, so walking it from the end frees the deepest buckets first and the
  // named child last.
  for (size_t at = doomed.size(); at-- > 0;) {
    keeldb::Bucket* b = doomed[at];
    // With nodes_ cleared, Free's PageNode falls back to the stored pages. Each stored page of the
    // subtree is then released once through tx_->FreePage.
    b->buckets_.clear();
    b->nodes_.clear();
    b->root_node_ = nullptr;
    // A failure of the named child itself is returned as it is; failures of deeper buckets are
    // wrapped.
    if (auto s = b->Free(); !s) return at == 0 ? s : FailWrap("delete bucket", s.error());
  }
  if (tx_->err_) return Fail(*tx_->err_);
  // The cursor may stand on pages read before the child's pages were freed;
  // find the element again.
  keeldb::Cursor d(this);
  d.SeekRaw(name);
  d.LeafNode()->Del(name);
  return Ok();
}

std::optional<std::string_view> Bucket::Get(std::string_view key) {
  if (!tx_->Open()) return std::nullopt;
  // The fast path runs only for read transactions on buckets with their own pages, where no
  // in-memory nodes can differ from the stored pages.
  if (!writable_ && root_ != 0) {
    // Read transactions: straight down the stored pages. Anything unusual
    // falls through to the cursor, which reports it.
    Pgid id = root_;
    PageRef p;
    // The walk stops at the cursor's depth limit or when FastPage cannot supply the page; either
    // way the lookup falls through to the cursor below.
    for (int depth = 0; depth < keeldb::Cursor::kMaxDepth && tx_->FastPage(id, &p); ++depth) {
      bool leaf = internal::PageFlags(p.data) == internal::kLeafPageFlag;
      bool exact;
      int i = internal::PageLowerBound(p, leaf, key, &exact);
      if (i < 0) break;
      if (leaf) {
        tx_->stats_.IncCursorCount(1);
        if (!exact) return std::nullopt;
        internal::Element e;
        if (!internal::ReadLeafElement(p, static_cast<size_t>(i), &e)) break;
        // A bucket name is reported as absent, just as on the cursor path.
        if (e.flags & kBucketLeafFlag) return std::nullopt;
        return e.value;
      }
      // Worked example: on a branch with keys "b" and "f", a lookup of "d" gets index 1 ("f") with
      // no exact match. Stepping back to 0 descends into the child whose range starts at "b".
      if (!exact && i > 0) --i;
      if (i >= internal::PageCount(p.data)) i = internal::PageCount(p.data) - 1;
      // In a branch element, the child's page id is stored 8 bytes into the element.
      id = internal::LoadLE<uint64_t>(p.data + kPageHeaderSize + internal::kElementSize * i + 8);
    }
  }
  keeldb::Cursor c(this);
  keeldb::Cursor::Raw raw = c.SeekRaw(key);
  // The cursor also sees the nodes a write transaction has changed, so writable buckets always
  // read through it.
  if (!raw.ok || (raw.flags & kBucketLeafFlag) || raw.key != key) return std::nullopt;
  return raw.value;
}

Status Bucket::Put(std::string_view key, std::string_view value) {
  if (auto s = CheckWritable(); !s) return s;
  if (key.empty()) return Fail(ErrKeyRequired);
  if (key.size() > kMaxKeySize) return Fail(ErrKeyTooLarge);
  if (value.size() > kMaxValueSize) return Fail(ErrValueTooLarge);
  // The key and the value must each fit their own limit and also fit the limit for the pair.
  if (key.size() + value.size() > kMaxKeyValueSize) return Fail(ErrValueTooLarge);
  keeldb::Cursor c(this);
  keeldb::Cursor::Raw raw = c.SeekRaw(key);
  // Putting a plain value over a bucket's name is refused.
  if (raw.ok && (raw.flags & kBucketLeafFlag) && raw.key == key) {
    return Fail(ErrIncompatibleValue);
  }
  internal::Arena& arena = *tx_->arena_;
  // The leaf node keeps views of the key and value until the transaction ends, so both are copied
  // into the arena.
  std::string_view k = arena.Copy(key);
  std::string_view v = arena.Copy(value);
  c.LeafNode()->Put(k, k, v, 0, 0);
  return Ok();
}

Status Bucket::Delete(std::string_view key) {
  if (auto s = CheckWritable(); !s) return s;
  keeldb::Cursor c(this);
  keeldb::Cursor::Raw raw = c.SeekRaw(key);
  // Deleting a key that does not exist succeeds without changing anything.
  if (!raw.ok || raw.key != key) return Ok();
  if (raw.flags & kBucketLeafFlag) return Fail(ErrIncompatibleValue);
  c.LeafNode()->Del(key);
  return Ok();
}

Status Bucket::SetSequence(uint64_t value) {
  if (auto s = CheckWritable(); !s) return s;
  // Materialising the root node marks the bucket as changed. Spill skips children without a root
  // node, so without this step the new sequence would never be written.
  if (root_node_ == nullptr) NodeFor(root_, nullptr);
  sequence_ = value;
  return Ok();
}

Result<uint64_t> Bucket::NextSequence() {
  if (auto s = CheckWritable(); !s) return Fail(s.error());
  if (root_node_ == nullptr) NodeFor(root_, nullptr);
  // The sequence is incremented before it is returned, so the first call on a new bucket returns
  // 1.
  return ++sequence_;
}

Status Bucket::ForEach(
    const std::function<Status(std::string_view key, std::string_view value)>& fn) {
  if (!tx_->Open()) return Fail(ErrTxClosed);
  keeldb::Cursor c(this);
  for (auto r = c.FirstRaw(); r.ok; r = c.NextRaw()) {
    // Nested buckets are passed with an empty value, so fn cannot tell them apart by value alone.
    Status s = fn(r.key, (r.flags & kBucketLeafFlag) ? std::string_view() : r.value);
    if (!s) return s;
  }
  return Ok();
}

Status Bucket::ForEachBucket(const std::function<Status(std::string_view name)>& fn) {
  if (!tx_->Open()) return Fail(ErrTxClosed);
  keeldb::Cursor c(this);
  for (auto r = c.FirstRaw(); r.ok; r = c.NextRaw()) {
    if (!(r.flags & kBucketLeafFlag)) continue;
    if (Status s = fn(r.key); !s) return s;
  }
  return Ok();
}

Node* Bucket::NodeFor(Pgid pgid, Node* parent, size_t parent_index) {
  // Nodes exist only in write transactions; asking for one otherwise stops the process.
  if (!writable_) {
    Log("keeldb: assertion failed: nodes map expected");
    std::abort();
  }
  // A page already materialised returns its existing node, so every edit to that page goes through
  // one node.
  if (auto it = nodes_.find(pgid); it != nodes_.end()) return it->second;
  Node* n = tx_->NewNode();
  n->bucket = this;
  n->parent = parent;
  if (parent == nullptr) {
    root_node_ = n;
  } else {
    parent->children.push_back(n);
  }
  // An inline bucket reads its node from its embedded page image, and the node's pgid is left
  // unset.
  if (page_.data != nullptr) {
    n->Read(page_);
  } else {
    n->Read(tx_->PageAt(pgid));
    n->pgid = pgid;
    tx_->nodes_from_map_ = true;
    if (parent != nullptr && !tx_->err_) {
      // A page reached through a branch must hold elements, and its first key must equal the key
      // its parent stores for it.
      if (n->inodes.empty()) {
        tx_->Corrupt(Corruption(fmt::format("page {}: empty page below a branch", pgid)));
      } else if (parent_index < parent->inodes.size() &&
                 parent->inodes[parent_index].Key() != n->key) {
        tx_->Corrupt(Corruption(
            fmt::format("page {}: first key (hex){} differs from its parent's key (hex){}", pgid,
                        Hex(n->key), Hex(parent->inodes[parent_index].Key()))));
      }
    }
  }
  nodes_[pgid] = n;
  tx_->stats_.IncNodeCount(1);
  return n;
}

void Bucket::PageNode(Pgid pgid, PageRef* page, Node** node) {
  *node = nullptr;
  // An inline bucket has no pages of its own, so page id 0 is the only valid request.
  if (root_ == 0) {
    if (pgid != 0) {
      tx_->Corrupt(Corruption(
          fmt::format("assertion failed: inline bucket non-zero page access(2): {} != 0", pgid)));
      *page = internal::EmptyLeafPage();
      return;
    }
    // The order of preference is the in-memory root node, then the inline page image, then an
    // empty leaf for a bucket that has neither.
    if (root_node_ != nullptr) {
      *node = root_node_;
    } else if (page_.data != nullptr) {
      *page = page_;
    } else {
      *page = internal::EmptyLeafPage();
    }
    return;
  }
  // A page that has been materialised as a node is served from the node; otherwise the stored page
  // is read.
  if (!nodes_.empty()) {
    if (auto it = nodes_.find(pgid); it != nodes_.end()) {
      *node = it->second;
      return;
    }
  }
  *page = tx_->PageAt(pgid);
}

void Bucket::ForEachPage(const PageFn& fn, std::unordered_set<Pgid>& visited) {
  if (page_.data != nullptr && root_ == 0) {
    // An inline bucket is reported once, at depth 0, with the path {0}.
    fn(page_, 0, std::vector<Pgid>{root_});
    return;
  }
  std::vector<Pgid> stack;
  ForEachPageRec(root_, 0, stack, fn, visited);
}

void Bucket::ForEachPageRec(Pgid pgid, int depth, std::vector<Pgid>& stack, const PageFn& fn,
                            std::unordered_set<Pgid>& visited) {
  // The depth cap and the visited set bound the recursion even on a damaged file.
  if (depth >= 64) {
    tx_->Corrupt(Corruption(fmt::format("page {}: tree deeper than 64 levels", pgid)));
    return;
  }
  // A page reached twice (a cycle, a shared subtree or another bucket's
  // page) is damage; walking it again could multiply the walk.
  if (!visited.insert(pgid).second) {
    tx_->Corrupt(Corruption(fmt::format("page {}: multiple references", pgid)));
    return;
  }
  PageRef p = tx_->PageAt(pgid);
  stack.push_back(pgid);
  // Pages are reported before their children, and the stack holds the path from the root down to
  // the current page.
  fn(p, depth, stack);
  if (internal::PageFlags(p.data) & internal::kBranchPageFlag) {
    if (internal::ElementsFit(p)) {
      size_t n = internal::PageCount(p.data);
      for (size_t i = 0; i < n; ++i) {
        internal::Element e;
        if (!internal::ReadBranchElement(p, i, &e)) {
          tx_->Corrupt(
              Corruption(fmt::format("page {}: element {} lies outside the page", pgid, i)));
          break;
        }
        ForEachPageRec(e.pgid, depth + 1, stack, fn, visited);
      }
    } else {
      tx_->Corrupt(Corruption(fmt::format("page {}: elements do not fit the page", pgid)));
    }
  }
  stack.pop_back();
}

void Bucket::Rebalance() {
  // Rebalancing one node can remove or replace others in nodes_. The loop therefore walks a
  // snapshot and skips any node that is no longer the map's entry for its pgid.
  std::vector<Node*> snapshot;
  snapshot.reserve(nodes_.size());
  for (auto& [id, n] : nodes_) snapshot.push_back(n);
  for (Node* n : snapshot) {
    auto it = nodes_.find(n->pgid);
    if (it == nodes_.end() || it->second != n) continue;
    n->Rebalance();
  }
  // Child buckets are rebalanced after this bucket's own nodes.
  for (auto& [name, child] : buckets_) child->Rebalance();
}

// With 4096-byte pages, an inline image may be at most 1024 bytes.
size_t Bucket::MaxInlineBucketSize() const { return tx_->page_size_ / 4; }

bool Bucket::Inlineable() const {
  Node* n = root_node_;
  // Only a bucket whose root is a single leaf node already in memory, with no nested buckets,
  // qualifies to be stored inline.
  if (n == nullptr || !n->is_leaf) return false;
  uint64_t size = kPageHeaderSize;
  for (const Inode& in : n->inodes) {
    size += internal::kElementSize + in.key_size + in.value_size;
    if (in.flags & kBucketLeafFlag) return false;
    if (size > MaxInlineBucketSize()) return false;
  }
  return true;
}

std::string_view Bucket::WriteInline() {
  uint64_t size = root_node_->Size();
  size_t total = kBucketHeaderSize + size;
  char* buf = tx_->arena_->Allocate(total);
  std::memset(buf, 0, total);
  // Spill calls Free before this, which sets root_ to 0, so the header marks the value as inline.
  internal::StoreLE<uint64_t>(buf, root_);
  internal::StoreLE<uint64_t>(buf + 8, sequence_);
  // The inline image fits a quarter page, so it cannot fail.
  (void)root_node_->Write(buf + kBucketHeaderSize, size);
  return std::string_view(buf, total);
}

Status Bucket::Spill() {
  for (auto& [name, child] : buckets_) {
    std::string_view value;
    if (child->Inlineable()) {
      // The child's stored pages are released because its contents now live inline in this
      // bucket's leaf.
      if (auto s = child->Free(); !s) return s;
      value = child->WriteInline();
    } else {
      // The child is spilled first so that its root_ holds its new page id before the header is
      // written.
      if (auto s = child->Spill(); !s) return s;
      char* header = tx_->arena_->Allocate(kBucketHeaderSize);
      internal::StoreLE<uint64_t>(header, child->root_);
      internal::StoreLE<uint64_t>(header + 8, child->sequence_);
      value = std::string_view(header, kBucketHeaderSize);
    }
    // A child that was opened but never changed keeps its existing entry.
    if (child->root_node_ == nullptr) continue;
    keeldb::Cursor c(this);
    keeldb::Cursor::Raw raw = c.SeekRaw(name);
    if (!raw.ok || raw.key != name) {
      return Fail(
          Corruption(fmt::format("misplaced bucket header: {} -> {}", Hex(name), Hex(raw.key))));
    }
    if (!(raw.flags & kBucketLeafFlag)) {
      return Fail(Corruption(fmt::format("unexpected bucket header flag: {:x}", raw.flags)));
    }
    // The header or inline image replaces the entry under the child's name.
    c.LeafNode()->Put(name, name, value, 0, kBucketLeafFlag);
  }
  if (root_node_ == nullptr) return Ok();
  if (auto s = root_node_->Spill(); !s) return s;
  // Spilling can split the root, so the bucket's root becomes the top of the new node tree.
  root_node_ = root_node_->Root();
  // A root at or above the transaction's high-water page id would point past the allocated pages.
  if (root_node_->pgid >= tx_->meta_.pgid) {
    return Fail(Corruption(
        fmt::format("pgid ({}) above high water mark ({})", root_node_->pgid, tx_->meta_.pgid)));
  }
  root_ = root_node_->pgid;
  // After a spill the bucket has pages of its own and no longer uses an inline image.
  page_ = PageRef{};
  return Ok();
}

Status Bucket::Free() {
  // An inline bucket owns no pages, so there is nothing to free.
  if (root_ == 0) return Ok();
  Status result = Ok();
  std::unordered_set<Pgid> visited;
  // Stored pages not replaced by nodes, then the nodes' own pages. A page
  // met twice is damage: freeing it twice would hand it out twice.
  std::function<void(Pgid, int)> walk = [&](Pgid id, int depth) {
    // The walk stops at depth 64 without reporting an error, and it stops at the first failure.
    if (!result || depth >= 64) return;
    if (!visited.insert(id).second) {
      result = Fail(Corruption(fmt::format("page {}: multiple references", id)));
      return;
    }
    PageRef p;
    Node* n = nullptr;
    PageNode(id, &p, &n);
    if (n != nullptr) {
      // A materialised node frees its own page, and its children are reached through the node's
      // inodes.
      if (auto s = n->Free(); !s) result = s;
      if (!n->is_leaf) {
        for (const Inode& in : n->inodes) walk(in.pgid, depth + 1);
      }
      return;
    }
    // A stored page is freed first, and then any children named by its branch elements are walked.
    if (auto s = tx_->FreePage(id); !s) {
      result = s;
      return;
    }
    if ((internal::PageFlags(p.data) & internal::kBranchPageFlag) && internal::ElementsFit(p)) {
      size_t count = internal::PageCount(p.data);
      for (size_t i = 0; i < count; ++i) {
        internal::Element e;
        if (!internal::ReadBranchElement(p, i, &e)) break;
        walk(e.pgid, depth + 1);
      }
    }
  };
  walk(root_, 0);
  // After freeing, the bucket counts as inline until Spill or WriteInline sets a new root.
  root_ = 0;
  return result;
}

void Bucket::Dereference() {
  // The call starts from the top of the node tree, so a root replaced by a split is also covered,
  // and then each cached child bucket is handled.
  if (root_node_ != nullptr) root_node_->Root()->Dereference();
  for (auto& [name, child] : buckets_) child->Dereference();
}

void Bucket::Reset() {
  buckets_.clear();
  nodes_.clear();
  root_node_ = nullptr;
  // All cached children, nodes and the inline image are dropped; the root page id and the sequence
  // are kept.
  page_ = PageRef{};
}

BucketStats Bucket::Stats() {
  if (!tx_->Open()) return BucketStats{};
  size_t page_size = tx_->page_size_;
  // The buckets below this one are taken from a list rather than by
  // recursion (a damaged file may nest them without end); each remembers
  // its parent so that the depths add up along the deepest chain.
  struct Entry {
    keeldb::Bucket* bucket;
    size_t parent;
    BucketStats own;
    int64_t deepest_child = 0;
  };
  // The root entry has no parent, which is marked with SIZE_MAX.
  std::vector<Entry> entries{{this, SIZE_MAX, {}, 0}};
  // One visited set is shared by every bucket, so a page reached from two buckets is reported as
  // damage.
  std::unordered_set<Pgid> visited;
  for (size_t at = 0; at < entries.size(); ++at) {
    keeldb::Bucket* b = entries[at].bucket;
    BucketStats s;
    s.BucketN = 1;
    if (b->root_ == 0) s.InlineBucketN = 1;
    std::vector<keeldb::Bucket*> children;
    b->ForEachPage(
        [&](const PageRef& p, int depth, const std::vector<Pgid>&) {
          uint16_t flags = internal::PageFlags(p.data);
          size_t count = internal::PageCount(p.data);
          // Pages whose element table overruns the page are skipped and contribute nothing to the
          // counts.
          if (!internal::ElementsFit(p)) return;
          if (flags & internal::kLeafPageFlag) {
            s.KeyN += static_cast<int64_t>(count);
            int64_t used = kPageHeaderSize;
            if (count > 0) {
              internal::Element last;
              if (internal::ReadLeafElement(p, count - 1, &last)) {
                // The bytes in use run from the start of the page to the end of the last element's
                // value.
                used = static_cast<int64_t>(last.value.data() + last.value.size() - p.data);
              }
            }
            if (b->root_ == 0) {
              s.InlineBucketInuse += used;
            } else {
              s.LeafPageN += 1;
              s.LeafInuse += used;
              s.LeafOverflowN += internal::PageOverflow(p.data);
              for (size_t i = 0; i < count; ++i) {
                internal::Element e;
                if (!internal::ReadLeafElement(p, i, &e)) break;
                if (e.flags & kBucketLeafFlag) {
                  // Nested buckets are looked for only on the leaf pages of buckets with their own
                  // pages, since inline buckets never hold nested buckets.
                  if (keeldb::Bucket* child = b->OpenBucket(e.value)) children.push_back(child);
                }
              }
            }
          } else if (flags & internal::kBranchPageFlag) {
            s.BranchPageN += 1;
            int64_t used = kPageHeaderSize;
            if (count > 0) {
              internal::Element last;
              if (internal::ReadBranchElement(p, count - 1, &last)) {
                used = static_cast<int64_t>(last.key.data() + last.key.size() - p.data);
              }
            }
            s.BranchInuse += used;
            s.BranchOverflowN += internal::PageOverflow(p.data);
          }
          if (s.Depth < depth + 1) s.Depth = depth + 1;
        },
        visited);
    s.BranchAlloc = (s.BranchPageN + s.BranchOverflowN) * static_cast<int64_t>(page_size);
    s.LeafAlloc = (s.LeafPageN + s.LeafOverflowN) * static_cast<int64_t>(page_size);
    entries[at].own = s;
    for (keeldb::Bucket* child : children) {
      // A child whose root page was already walked is reported and left out of the list, so it
      // cannot be counted twice.
      if (child->root_ != 0 && visited.contains(child->root_)) {
        tx_->Corrupt(Corruption(fmt::format("page {}: multiple references", child->root_)));
        continue;
      }
      entries.push_back({child, at, {}, 0});
    }
  }
  // Children come after their parents: fold the list from its end.
  BucketStats total;
  for (size_t at = entries.size(); at-- > 0;) {
    Entry& e = entries[at];
    // Worked example: a parent with its own depth 2 and a child with a chain depth of 1 gives the
    // parent a chain depth of 3.
    int64_t depth = e.own.Depth + e.deepest_child;
    if (e.parent != SIZE_MAX) {
      Entry& parent = entries[e.parent];
      parent.deepest_child = std::max(parent.deepest_child, depth);
    } else {
      e.own.Depth = depth;
    }
    // Only the root entry keeps its Depth when folded into the total, so the result carries the
    // deepest chain alone.
    if (at > 0) e.own.Depth = 0;
    total.Add(e.own);
  }
  return total;
}

}  // namespace tarnwick::keeldb
