// In-memory nodes of a write transaction: read from pages, edited, then
// rebalanced, split and written back to new pages at commit.
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "base/log.h"
#include "keeldb/internal.h"

namespace tarnwick::keeldb::internal {
namespace {

// Most elements one page can record (the count is 16 bits, 0xFFFF escapes).
constexpr size_t kMaxPageElements = 0xFFFE;

// Ends the process after logging. It is used for broken in-memory invariants, while damaged page
// bytes are reported through tx()->Corrupt and the work goes on.
[[noreturn]] void Abort(std::string_view message) {
  Logf("keeldb: {}", message);
  std::abort();
}

}  // namespace

// The transaction is found through the bucket, so every node needs `bucket` set before any call;
// Split and Rebalance set it on each node they create.
Tx* Node::tx() const { return bucket->tx_; }

Node* Node::Root() {
  Node* n = this;
  while (n->parent != nullptr) n = n->parent;
  return n;
}

// Counts the bytes Write would need: one header, plus one element entry and the key and value
// bytes for each inode. Example: two inodes with 3-byte keys and 5-byte values give
// kPageHeaderSize + 2*kElementSize + 16.
uint64_t Node::Size() const {
  uint64_t sz = kPageHeaderSize;
  for (const Inode& in : inodes) sz += kElementSize + in.key_size + in.value_size;
  return sz;
}

// Returns the index of the first inode whose key is not less than `key`, or inodes.size() when all
// are smaller. Example: with keys a, c, e, "c" gives 1, "d" gives 2, and "f" gives 3 through the
// fast path.
size_t Node::LowerBound(std::string_view key) const {
  size_t lo = 0, hi = inodes.size();
  // Appending in key order is common (logs, sequences): one comparison.
  if (hi > 0 && CompareKeys(inodes[hi - 1].Key(), key) < 0) return hi;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (CompareKeys(inodes[mid].Key(), key) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// The node is built or fetched by the bucket, with this node as its parent and `index` as its
// slot.
Node* Node::ChildAt(size_t index) {
  if (is_leaf) Abort(fmt::format("invalid childAt({}) on a leaf node", index));
  return bucket->NodeFor(inodes[index].pgid, this, index);
}

// Relies on the child's `key` being the same as its separator key in this node; LowerBound then
// lands on that separator's slot.
size_t Node::ChildIndex(const Node* child) const { return LowerBound(child->key); }

// Returns null for a root or for the last child.
Node* Node::NextSibling() {
  if (parent == nullptr) return nullptr;
  size_t index = parent->ChildIndex(this);
  if (index + 1 >= parent->inodes.size()) return nullptr;
  return parent->ChildAt(index + 1);
}

// Returns null for a root or for the first child.
Node* Node::PrevSibling() {
  if (parent == nullptr) return nullptr;
  size_t index = parent->ChildIndex(this);
  if (index == 0) return nullptr;
  return parent->ChildAt(index - 1);
}

// Looks up `old_key`: a match is renamed and overwritten in place, otherwise a new inode is
// inserted where `old_key` would sort. Only pointers are stored, so the key and value bytes must
// outlive the node; Dereference moves mapped bytes into the arena.
void Node::Put(std::string_view old_key, std::string_view new_key, std::string_view value, Pgid id,
               uint32_t flags) {
  if (id >= tx()->meta_.pgid) {
    Abort(fmt::format("pgId ({}) above high water mark ({})", id, tx()->meta_.pgid));
  }
  if (old_key.empty()) Abort("put: zero-length old key");
  if (new_key.empty()) Abort("put: zero-length new key");
  size_t index = LowerBound(old_key);
  bool exact = index < inodes.size() && inodes[index].Key() == old_key;
  if (!exact) inodes.insert(inodes.begin() + static_cast<ptrdiff_t>(index), Inode{});
  Inode& in = inodes[index];
  in.flags = flags;
  in.key = new_key.data();
  in.key_size = static_cast<uint32_t>(new_key.size());
  in.value = value.data();
  in.value_size = static_cast<uint32_t>(value.size());
  in.pgid = id;
}

// A missing key is a no-op and leaves `unbalanced` unchanged; a removal marks the node so that the
// next Rebalance looks at it.
void Node::Del(std::string_view k) {
  size_t index = LowerBound(k);
  if (index >= inodes.size() || inodes[index].Key() != k) return;
  inodes.erase(inodes.begin() + static_cast<ptrdiff_t>(index));
  unbalanced = true;
}

// For a branch element, the child must lie in [2, high water) and must not be this page. For a
// leaf element, only bucket elements are checked: the value must hold a bucket header, and a
// nonzero root must lie in [2, high water). Root 0 passes. A failure is reported to the
// transaction and returns false.
bool Node::CopyableReference(const Element& e, bool leaf) const {
  Pgid high_water = tx()->meta_.pgid;
  if (!leaf) {
    if (e.pgid < 2 || e.pgid >= high_water || e.pgid == pgid) {
      tx()->Corrupt(Corruption(
          fmt::format("page {}: child page {} outside the file (high water {})", pgid, e.pgid,
                      high_water)));
      return false;
    }
    return true;
  }
  if (!(e.flags & kBucketLeafFlag)) return true;
  if (e.value.size() < kBucketHeaderSize) {
    tx()->Corrupt(Corruption(fmt::format("page {}: bucket value of {} bytes", pgid,
                                         e.value.size())));
    return false;
  }
  Pgid root = LoadLE<uint64_t>(e.value.data());
  if (root != 0 && (root < 2 || root >= high_water)) {
    tx()->Corrupt(Corruption(fmt::format(
        "page {}: bucket root {} outside the file (high water {})", pgid, root, high_water)));
    return false;
  }
  return true;
}

// Fills the node from a page. The inodes point into the page bytes rather than copying them, and
// any corrupt element leaves the node with no inodes.
void Node::Read(const PageRef& page) {
  pgid = page.reached_as;
  uint16_t flags = PageFlags(page.data);
  is_leaf = (flags & kLeafPageFlag) != 0;
  inodes.clear();
  if (!ElementsFit(page)) {
    tx()->Corrupt(Corruption(
        fmt::format("page {}: {} elements do not fit the page", pgid, PageCount(page.data))));
    return;
  }
  size_t count = PageCount(page.data);
  inodes.resize(count);
  for (size_t i = 0; i < count; ++i) {
    Element e;
    bool ok = is_leaf ? ReadLeafElement(page, i, &e) : ReadBranchElement(page, i, &e);
    if (!ok) {
      tx()->Corrupt(Corruption(fmt::format("page {}: element {} lies outside the page", pgid, i)));
      inodes.clear();
      return;
    }
    if (e.key.empty()) {
      tx()->Corrupt(Corruption("assertion failed: read: zero-length inode key"));
      inodes.clear();
      return;
    }
    // Page ids copied into new pages must name pages of this commit: one at
    // or beyond the high-water mark would later name a page handed out
    // anew.
    if (!CopyableReference(e, is_leaf)) {
      inodes.clear();
      return;
    }
    // Keys out of order would send inserts and merges to the wrong element
    // (and a merge frees the page it finds).
    if (i > 0 && CompareKeys(inodes[i - 1].Key(), e.key) >= 0) {
      tx()->Corrupt(Corruption(fmt::format("page {}: key {} out of order", pgid, i)));
      inodes.clear();
      return;
    }
    Inode& in = inodes[i];
    in.flags = e.flags;
    in.pgid = e.pgid;
    in.key = e.key.data();
    in.key_size = static_cast<uint32_t>(e.key.size());
    in.value = e.value.data();
    in.value_size = static_cast<uint32_t>(e.value.size());
  }
  // The first key becomes the node's key, which ChildIndex and the parent's Del use to find this
  // node's separator.
  if (!inodes.empty()) {
    key = inodes[0].Key();
    has_key = true;
  } else {
    key = {};
    has_key = false;
  }
}

// Lays out the header, then a table of inodes.size() element entries, then the keys packed in
// order, with values only for leaves. Each entry stores its data offset relative to the entry
// itself.
Status Node::Write(char* page, size_t size) const {
  SetPageFlags(page, is_leaf ? kLeafPageFlag : kBranchPageFlag);
  // Fails after setting the flags but before setting the count, so the page is left half written.
  if (inodes.size() > kMaxPageElements) {
    return Fail(Error(fmt::format("inode overflow: {} (pgid={})", inodes.size(), PageId(page))));
  }
  SetPageCount(page, static_cast<uint16_t>(inodes.size()));
  if (inodes.empty()) return Ok();
  uint64_t data_off = kPageHeaderSize + kElementSize * inodes.size();
  Pgid own = PageId(page);
  for (size_t i = 0; i < inodes.size(); ++i) {
    const Inode& in = inodes[i];
    if (in.key_size == 0) return Fail(Error("assertion failed: write: zero-length inode key"));
    uint64_t elem_off = kPageHeaderSize + kElementSize * i;
    // Example: entry 0 sits at kPageHeaderSize and the data starts after n entries, so rel =
    // kElementSize*n. For entry 1, rel shrinks by kElementSize and grows by entry 0's bytes.
    uint64_t rel = data_off - elem_off;
    uint64_t end = data_off + in.key_size + in.value_size;
    // Offsets are 32-bit in the page; refuse rather than wrap.
    if (rel > UINT32_MAX || end > size) {
      return Fail(
          Error(fmt::format("page {}: element {} does not fit 32-bit page offsets", own, i)));
    }
    char* e = page + elem_off;
    if (is_leaf) {
      StoreLE<uint32_t>(e, in.flags);
      StoreLE<uint32_t>(e + 4, static_cast<uint32_t>(rel));
      StoreLE<uint32_t>(e + 8, in.key_size);
      StoreLE<uint32_t>(e + 12, in.value_size);
    } else {
      // A branch naming its own page would make the tree loop back on itself.
      if (in.pgid == own) {
        return Fail(Corruption("assertion failed: write: circular dependency occurred"));
      }
      StoreLE<uint32_t>(e, static_cast<uint32_t>(rel));
      StoreLE<uint32_t>(e + 4, in.key_size);
      StoreLE<uint64_t>(e + 8, in.pgid);
    }
    // Branch values are never copied; a branch entry holds only the key and the child pgid.
    std::memcpy(page + data_off, in.key, in.key_size);
    data_off += in.key_size;
    if (is_leaf && in.value_size > 0) {
      std::memcpy(page + data_off, in.value, in.value_size);
      data_off += in.value_size;
    }
  }
  return Ok();
}

namespace {

// Where a run of elements is cut: the first piece keeps at least 2 elements
// and stops before `threshold` bytes; the rest gets at least 3.
size_t SplitIndexOf(const Inode* in, size_t n, size_t threshold) {
  // The loop stops at n-3, so the last two elements always stay in the rest. Example: n=10 where
  // elements 0..3 fit under the threshold and element 4 does not: it returns 4, leaving 6 for the
  // rest. If nothing crosses the threshold, it returns n-3.
  uint64_t sz = kPageHeaderSize;
  size_t index = 0;
  for (size_t i = 0; i + 2 < n; ++i) {
    index = i;
    uint64_t elsize = kElementSize + in[i].key_size + in[i].value_size;
    // Also cut before a page would record more elements than its count holds.
    if (i >= 2 && (sz + elsize > threshold || i >= kMaxPageElements)) return i;
    sz += elsize;
  }
  return index;
}

// The total must stay strictly below page_size; reaching it exactly counts as not fitting.
bool FitsPage(const Inode* in, size_t n, uint64_t page_size) {
  if (n > kMaxPageElements) return false;
  uint64_t sz = kPageHeaderSize;
  for (size_t i = 0; i < n; ++i) {
    sz += kElementSize + in[i].key_size + in[i].value_size;
    if (sz >= page_size) return false;
  }
  return true;
}

}  // namespace

// Cuts the node into pieces that fit a page, in one pass over its elements:
// this node keeps the first piece, new siblings (under the same, possibly
// new, parent) take the others in key order.
std::vector<Node*> Node::Split(size_t page_size) {
  std::vector<Node*> out;
  size_t n = inodes.size();
  // Nodes of four or fewer elements are never split, even when too large; Spill then allocates
  // several contiguous pages for them.
  if (n <= 4 || FitsPage(inodes.data(), n, page_size)) {
    out.push_back(this);
    return out;
  }
  // The fill is clamped to 10%–100%. Example: a 4096-byte page at 0.5 gives a 2048-byte threshold.
  double fill = bucket->FillPercent;
  if (fill < 0.1) fill = 0.1;
  if (fill > 1.0) fill = 1.0;
  size_t threshold = static_cast<size_t>(static_cast<double>(page_size) * fill);

  // The elements are moved out so that this node can take the first piece without copying over
  // itself.
  std::vector<Inode> all = std::move(inodes);
  inodes.clear();
  size_t start = 0;
  Node* cur = this;
  while (true) {
    const Inode* rest = all.data() + start;
    size_t left = n - start;
    if (left <= 4 || FitsPage(rest, left, page_size)) {
      cur->inodes.assign(rest, rest + left);
      out.push_back(cur);
      break;
    }
    size_t index = SplitIndexOf(rest, left, threshold);
    cur->inodes.assign(rest, rest + index);
    out.push_back(cur);
    // A split root gets a new branch parent with no inodes; each piece's Spill then Puts its
    // separator into it.
    if (cur->parent == nullptr) {
      cur->parent = tx()->NewNode();
      cur->parent->bucket = bucket;
      cur->parent->is_leaf = false;
      cur->parent->children.push_back(cur);
    }
    Node* next = tx()->NewNode();
    next->bucket = bucket;
    next->is_leaf = is_leaf;
    next->parent = cur->parent;
    cur->parent->children.push_back(next);
    tx()->stats_.IncSplit(1);
    start += index;
    cur = next;
  }
  return out;
}

Status Node::Spill() {
  // `spilled` stops a node reached both as a child and as a parent from being written twice.
  if (spilled) return Ok();
  Tx* t = tx();
  // A node without inodes sorts first, under the empty key.
  auto first_key = [](const Node* n) {
    return n->inodes.empty() ? std::string_view() : n->inodes.front().Key();
  };
  std::sort(children.begin(), children.end(), [&](const Node* a, const Node* b) {
    return CompareKeys(first_key(a), first_key(b)) < 0;
  });
  for (size_t i = 0; i < children.size(); ++i) {
    if (auto s = children[i]->Spill(); !s) return s;
  }
  // The children are cleared once written, so that a later Spill of this node does not descend
  // into them again.
  children.clear();
  size_t page_size = t->page_size_;
  std::vector<Node*> pieces = Split(page_size);
  for (Node* n : pieces) {
    // Pages are never rewritten in place: the old page is freed and each piece gets freshly
    // allocated pages.
    if (n->pgid != 0) {
      if (auto s = t->FreePage(n->pgid); !s) return s;
      n->pgid = 0;
    }
    uint64_t size = n->Size();
    // Rounds up to whole pages. Example: 9000 bytes on 4096-byte pages takes 3 pages.
    size_t count = static_cast<size_t>((size + page_size - 1) / page_size);
    Pgid id = 0;
    Result<Tx::DirtyPage> page = t->Allocate(count, &id);
    if (!page) return Fail(page.error());
    if (id >= t->meta_.pgid) {
      return Fail(
          Corruption(fmt::format("pgid ({}) above high water mark ({})", id, t->meta_.pgid)));
    }
    n->pgid = id;
    if (auto s = n->Write(page->data, page->size); !s) return s;
    n->spilled = true;
    if (n->parent != nullptr) {
      if (n->inodes.empty()) return Fail(Corruption("spill: empty node below a parent"));
      // A node that already had a key renames its existing separator. A new sibling has none, so
      // it is inserted under its first key.
      std::string_view k = n->has_key ? n->key : n->inodes.front().Key();
      n->parent->Put(k, n->inodes.front().Key(), {}, n->pgid, 0);
      n->key = n->inodes.front().Key();
      n->has_key = true;
      if (n->key.empty()) Abort("spill: zero-length node key");
    }
    t->stats_.IncSpill(1);
  }
  // A parent with no page yet, such as a root just created by Split, is spilled here because
  // nothing else would write it.
  if (parent != nullptr && parent->pgid == 0) {
    children.clear();
    return parent->Spill();
  }
  return Ok();
}

void Node::Rebalance() {
  // Only nodes that Del marked are examined, and each node at most once per marking.
  if (!unbalanced) return;
  unbalanced = false;
  Tx* t = tx();
  t->stats_.IncRebalance(1);
  size_t threshold = t->page_size_ / 4;
  // Example: with 4096-byte pages the threshold is 1024, so a node over 1024 bytes that holds more
  // than MinKeys() elements stays as it is.
  if (Size() > threshold && inodes.size() > MinKeys()) return;

  if (parent == nullptr) {
    // A root branch with one child is replaced by that child.
    if (!is_leaf && inodes.size() == 1) {
      Node* child = bucket->NodeFor(inodes[0].pgid, this, 0);
      is_leaf = child->is_leaf;
      inodes = std::move(child->inodes);
      children = std::move(child->children);
      // Cached grandchildren now hang from this node, so their parent links are redirected before
      // the child is discarded.
      if (!is_leaf) {
        for (const Inode& in : inodes) {
          if (auto it = bucket->nodes_.find(in.pgid); it != bucket->nodes_.end()) {
            it->second->parent = this;
          }
        }
      }
      child->parent = nullptr;
      // The child's page is freed; the Free call clears its pgid, so it is not freed again.
      bucket->nodes_.erase(child->pgid);
      if (auto s = child->Free(); !s) t->Corrupt(s.error());
    }
    return;
  }

  if (inodes.empty()) {
    // The node is removed through its separator key, which also marks the parent unbalanced for
    // the Rebalance call below.
    parent->Del(key);
    parent->RemoveChild(this);
    bucket->nodes_.erase(pgid);
    if (auto s = Free(); !s) t->Corrupt(s.error());
    parent->Rebalance();
    return;
  }

  if (parent->inodes.size() < 2) {
    t->Corrupt(Corruption("assertion failed: parent must have at least 2 children"));
    return;
  }

  Node* left;
  Node* right;
  // The first child merges its right sibling into itself; any other node merges into its left
  // sibling. Elements therefore always move from right to left.
  if (parent->ChildIndex(this) == 0) {
    left = this;
    right = NextSibling();
  } else {
    left = PrevSibling();
    right = this;
  }
  if (left == nullptr || right == nullptr) {
    t->Corrupt(Corruption("assertion failed: parent must have at least 2 children"));
    return;
  }
  // Cached children of `right` move under `left` before `right` is dropped, so their parent links
  // stay valid.
  if (!right->is_leaf) {
    for (const Inode& in : right->inodes) {
      if (auto it = bucket->nodes_.find(in.pgid); it != bucket->nodes_.end()) {
        Node* child = it->second;
        if (child->parent != nullptr) child->parent->RemoveChild(child);
        child->parent = left;
        left->children.push_back(child);
      }
    }
  }
  // Appending keeps the order, because every key in `right` sorts after those in `left`.
  left->inodes.insert(left->inodes.end(), right->inodes.begin(), right->inodes.end());
  parent->Del(right->key);
  parent->RemoveChild(right);
  bucket->nodes_.erase(right->pgid);
  if (auto s = right->Free(); !s) t->Corrupt(s.error());
  parent->Rebalance();
}

void Node::RemoveChild(Node* target) {
  auto it = std::find(children.begin(), children.end(), target);
  if (it != children.end()) children.erase(it);
}

// Copies each key and value that points inside the database mapping [data_, data_ + datasz_) into
// the transaction arena, recursing into the children. Afterwards the node no longer points into
// the mapping.
void Node::Dereference() {
  Tx* t = tx();
  DB* db = t->db_;
  const char* lo = db->data_;
  const char* hi = db->data_ + db->datasz_;
  auto in_map = [&](const char* p) { return p >= lo && p < hi; };
  if (has_key && in_map(key.data())) key = t->arena_->Copy(key);
  for (Inode& in : inodes) {
    if (in.key_size == 0) Abort("dereference: zero-length inode key");
    if (in_map(in.key)) in.key = t->arena_->Copy(in.Key()).data();
    if (in.value_size > 0 && in_map(in.value)) in.value = t->arena_->Copy(in.Value()).data();
  }
  for (Node* child : children) child->Dereference();
  t->stats_.IncNodeDeref(1);
}

// A pgid of 0 means there is no page to free. The pgid is cleared even when freeing fails, so a
// second call does nothing.
Status Node::Free() {
  if (pgid == 0) return Ok();
  Status s = tx()->FreePage(pgid);
  pgid = 0;
  return s;
}

}  // namespace tarnwick::keeldb::internal
