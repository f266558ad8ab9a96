// Cursors: positioning within a bucket's tree, reading pages or the write
// transaction's nodes, whichever holds the current state.
#include <fmt/format.h>

#include <cstdlib>

#include "base/log.h"
#include "keeldb/internal.h"

namespace tarnwick::keeldb {

using internal::Corruption;
using internal::Element;
using internal::kBucketLeafFlag;
using internal::Node;
using internal::PageRef;
using internal::Pgid;

namespace {

int CountOf(const internal::CursorLevel& r);

}  // namespace

// Every cursor made in a transaction is counted in that transaction's statistics.
Cursor::Cursor(keeldb::Bucket* bucket) : bucket_(bucket) { bucket->tx_->stats_.IncCursorCount(1); }

bool Cursor::Alive() const { return bucket_->tx_->Open(); }

namespace {

int CountOf(const internal::CursorLevel& r) {
  // A level backed by a write transaction's node counts its live inodes, so edits made after the
  // push show up; a stored page uses the count read when it was pushed.
  return r.node != nullptr ? static_cast<int>(r.node->inodes.size()) : r.count;
}

}  // namespace

// Element i of a level; false (and the damage recorded) when it does not fit.
bool Cursor::ElementAt(Tx* tx, const internal::CursorLevel& r, int i, Element* e) {
  // Node levels are indexed without a bounds check: callers keep i within 0 to CountOf(r)-1.
  if (r.node != nullptr) {
    const internal::Inode& in = r.node->inodes[static_cast<size_t>(i)];
    e->flags = in.flags;
    e->pgid = in.pgid;
    e->key = in.Key();
    e->value = in.Value();
    return true;
  }
  // A stored page can be damaged, so reading an element may fail; the failure is recorded in the
  // transaction rather than returned as an error.
  bool ok = r.is_leaf ? internal::ReadLeafElement(r.page, static_cast<size_t>(i), e)
                      : internal::ReadBranchElement(r.page, static_cast<size_t>(i), e);
  if (!ok) {
    tx->Corrupt(
        Corruption(fmt::format("page {}: element {} lies outside the page", r.page.reached_as, i)));
  }
  return ok;
}

// Index of the first element whose key is >= key (count when none).
int Cursor::LowerBound(Tx* tx, const internal::CursorLevel& r, std::string_view key, bool* exact) {
  *exact = false;
  if (r.node != nullptr) {
    size_t i = r.node->LowerBound(key);
    *exact = i < r.node->inodes.size() && r.node->inodes[i].Key() == key;
    return static_cast<int>(i);
  }
  int i = internal::PageLowerBound(r.page, r.is_leaf, key, exact);
  // A negative index means the page could not be searched; returning count places the cursor past
  // the end, which KeyValueRaw reads as no element.
  if (i < 0) {
    tx->Corrupt(
        Corruption(fmt::format("page {}: an element lies outside the page", r.page.reached_as)));
    return r.count;
  }
  return i;
}

bool Cursor::Push(Pgid pgid, bool at_end) {
  Tx* tx = bucket_->tx_;
  if (depth_ >= kMaxDepth) {
    tx->Corrupt(Corruption(fmt::format("page {}: tree deeper than {} levels", pgid, kMaxDepth)));
    return false;
  }
  // Page id 0 is exempt from both the cycle check and the repeat check.
  if (pgid != 0) {
    for (int i = 0; i < depth_; ++i) {
      if (path_[i] == pgid) {
        tx->Corrupt(Corruption(fmt::format("page {}: a child of itself", pgid)));
        return false;
      }
    }
    // During a walk each page may be entered only once; BeginWalk resets the set when the
    // direction changes.
    if (walk_direction_ != 0 && !walked_.insert(pgid).second) {
      tx->Corrupt(Corruption(fmt::format("page {}: reached twice in one walk", pgid)));
      return false;
    }
  }
  PageRef page;
  Node* node = nullptr;
  // PageNode fills in the node when the write transaction holds one for this page; otherwise it
  // fills in the stored page.
  bucket_->PageNode(pgid, &page, &node);
  path_[depth_] = pgid;
  ElemRef& r = stack_[depth_++];
  if (node != nullptr) {
    r.node = node;
    r.page = PageRef{};
    r.is_leaf = node->is_leaf;
    r.count = static_cast<int>(node->inodes.size());
  } else {
    uint16_t flags = internal::PageFlags(page.data);
    // A page that cannot be read is replaced by an empty leaf. The walk then treats it as empty
    // and never descends into it.
    if (!(flags & (internal::kBranchPageFlag | internal::kLeafPageFlag))) {
      tx->Corrupt(Corruption(fmt::format("invalid page type: {}: {:x}", pgid, flags)));
      page = internal::EmptyLeafPage();
      flags = internal::kLeafPageFlag;
    } else if (!internal::ElementsFit(page)) {
      tx->Corrupt(Corruption(fmt::format("page {}: {} elements do not fit the page", pgid,
                                         internal::PageCount(page.data))));
      page = internal::EmptyLeafPage();
      flags = internal::kLeafPageFlag;
    } else if (!(flags & internal::kLeafPageFlag) && internal::PageCount(page.data) == 0) {
      tx->Corrupt(Corruption(fmt::format("page {}: branch page without elements", pgid)));
      page = internal::EmptyLeafPage();
      flags = internal::kLeafPageFlag;
    }
    r.node = nullptr;
    r.page = page;
    // reached_as keeps the id the page was reached by. Messages use it, and LeafNode uses it to
    // find the root's node.
    r.page.reached_as = pgid;
    r.is_leaf = (flags & internal::kLeafPageFlag) != 0;
    r.count = internal::PageCount(page.data);
  }
  // When at_end is set on an empty level, the index becomes -1, which every reader treats as out
  // of range.
  r.index = at_end ? CountOf(r) - 1 : 0;
  return true;
}

void Cursor::Search(std::string_view key, Pgid pgid) {
  Tx* tx = bucket_->tx_;
  while (true) {
    if (!Push(pgid, false)) return;
    ElemRef& r = Top();
    bool exact;
    int i = LowerBound(tx, r, key, &exact);
    if (r.is_leaf) {
      r.index = i;
      return;
    }
    if (CountOf(r) == 0) return;
    // A branch element's key is the smallest key under its child. An inexact match therefore
    // belongs to the previous child: with keys "b" and "f", seeking "d" gives 1, which becomes 0;
    // seeking "z" gives 2, which becomes 1; seeking "a" stays at 0.
    if (!exact && i > 0) --i;
    if (i >= CountOf(r)) i = CountOf(r) - 1;
    r.index = i;
    Element e;
    if (!ElementAt(tx, r, i, &e)) return;
    pgid = e.pgid;
  }
}

Cursor::Raw Cursor::KeyValueRaw() const {
  if (depth_ == 0) return Raw{};
  const ElemRef& r = stack_[depth_ - 1];
  int count = CountOf(r);
  // A leaf index past the end (a seek beyond the last key) or at -1 yields an empty Raw, not an
  // error.
  if (count == 0 || r.index < 0 || r.index >= count) return Raw{};
  Element e;
  if (!ElementAt(bucket_->tx_, r, r.index, &e)) return Raw{};
  return Raw{e.key, e.value, e.flags, true};
}

void Cursor::BeginWalk(int direction) {
  if (walk_direction_ == direction) return;
  walk_direction_ = direction;
  walked_.clear();
  // Pages already on the stack count as visited, so re-entering one of them from the new walk is
  // reported as a repeat.
  for (int i = 0; i < depth_; ++i) walked_.insert(path_[i]);
}

// A level that cannot be entered ends the walk: the cursor loses its
// position rather than hand out a branch element.
void Cursor::Descend(bool at_end) {
  Tx* tx = bucket_->tx_;
  while (depth_ > 0 && !Top().is_leaf) {
    ElemRef& r = Top();
    // An out-of-range branch index stops the descent but keeps the stack as it is.
    if (r.index < 0 || r.index >= CountOf(r)) return;
    Element e;
    if (!ElementAt(tx, r, r.index, &e) || !Push(e.pgid, at_end)) {
      depth_ = 0;
      return;
    }
  }
}

Cursor::Raw Cursor::SeekRaw(std::string_view key) {
  Clear();
  deleted_ = false;
  Search(key, bucket_->root_);
  return KeyValueRaw();
}

Cursor::Raw Cursor::FirstRaw() {
  Clear();
  deleted_ = false;
  if (!Push(bucket_->root_, false)) return Raw{};
  BeginWalk(+1);
  Descend(/*at_end=*/false);
  if (depth_ == 0) return Raw{};
  // The first leaf can be empty (for example, an empty root leaf); NextRaw moves on from it, or
  // returns nothing for an empty tree.
  if (CountOf(Top()) == 0) return NextRaw();
  return KeyValueRaw();
}

Cursor::Raw Cursor::NextRaw() {
  if (!deleted_ && depth_ > 0) {
    // The common step: the next element of the same stored leaf.
    ElemRef& r = stack_[depth_ - 1];
    // The fast path applies only to stored leaves. Node levels may have changed under the cursor,
    // so they take the slow path.
    if (r.node == nullptr && r.is_leaf && r.index + 1 < r.count && r.index >= 0) {
      Element e;
      if (internal::ReadLeafElement(r.page, static_cast<size_t>(r.index + 1), &e)) {
        ++r.index;
        return Raw{e.key, e.value, e.flags, true};
      }
    }
  }
  if (deleted_) {
    // The element under the cursor was deleted: the one that followed it
    // now sits at the cursor's index.
    deleted_ = false;
    if (depth_ > 0) {
      ElemRef& top = Top();
      if (top.index < CountOf(top)) return KeyValueRaw();
      // When the deleted element was the last one in the leaf, the index is put on the new last
      // element so the climb below moves to the next leaf.
      top.index = CountOf(top) - 1;
    }
  }
  BeginWalk(+1);
  while (true) {
    int i = depth_ - 1;
    // The search climbs to the deepest level that still has a next element; if no level has one,
    // the walk is at the end.
    for (; i >= 0; --i) {
      const ElemRef& r = stack_[i];
      if (r.index < CountOf(r) - 1) break;
    }
    if (i < 0) return Raw{};
    depth_ = i + 1;
    stack_[i].index++;
    Descend(/*at_end=*/false);
    if (depth_ == 0) return Raw{};
    // An empty leaf holds nothing to return, so the walk steps past it.
    if (CountOf(Top()) == 0) continue;
    return KeyValueRaw();
  }
}

Cursor::Raw Cursor::PrevRaw() {
  // After a delete, the preceding element is still at index-1, so the usual step back is correct.
  deleted_ = false;
  BeginWalk(-1);
  while (true) {
    while (depth_ > 0) {
      ElemRef& r = Top();
      if (r.index > 0) {
        r.index--;
        break;
      }
      --depth_;
    }
    if (depth_ == 0) return Raw{};
    Descend(/*at_end=*/true);
    if (depth_ == 0) return Raw{};
    if (CountOf(Top()) == 0) continue;
    return KeyValueRaw();
  }
}

Cursor::Raw Cursor::LastRaw() {
  Clear();
  deleted_ = false;
  if (!Push(bucket_->root_, true)) return Raw{};
  BeginWalk(-1);
  Descend(/*at_end=*/true);
  // An empty last leaf is stepped back from, and that call leaves the cursor on the previous
  // element.
  if (depth_ > 0 && CountOf(Top()) == 0) PrevRaw();
  if (depth_ == 0) return Raw{};
  return KeyValueRaw();
}

KeyValue Cursor::Public(const Raw& raw) {
  if (!raw.ok) return KeyValue{};
  // A nested bucket is returned with an empty value and the bucket flag set.
  if (raw.flags & kBucketLeafFlag) return KeyValue{raw.key, std::string_view(), true};
  return KeyValue{raw.key, raw.value, false};
}

namespace {
[[noreturn]] void ClosedAbort() {
  Log("keeldb: assertion failed: tx closed");
  std::abort();
}
}  // namespace

KeyValue Cursor::First() {
  if (!Alive()) ClosedAbort();
  return Public(FirstRaw());
}

KeyValue Cursor::Last() {
  if (!Alive()) ClosedAbort();
  return Public(LastRaw());
}

KeyValue Cursor::Next() {
  if (!Alive()) ClosedAbort();
  return Public(NextRaw());
}

KeyValue Cursor::Prev() {
  if (!Alive()) ClosedAbort();
  return Public(PrevRaw());
}

KeyValue Cursor::Seek(std::string_view key) {
  if (!Alive()) ClosedAbort();
  Raw raw = SeekRaw(key);
  // Seek can land past the end of a leaf when the key is larger than every key in it; the next
  // leaf's first element is the answer.
  if (depth_ > 0 && Top().index >= CountOf(Top())) raw = NextRaw();
  return Public(raw);
}

// LeafNode turns the stored levels on the path into nodes, top down, so that an edit lands in the
// write transaction's tree.
Node* Cursor::LeafNode() {
  Tx* tx = bucket_->tx_;
  if (depth_ == 0) {
    Log("keeldb: assertion failed: accessing a node with a zero-length cursor stack");
    std::abort();
  }
  if (Top().node != nullptr && Top().is_leaf) return Top().node;
  Node* n = stack_[0].node != nullptr ? stack_[0].node
                                      : bucket_->NodeFor(stack_[0].page.reached_as, nullptr);
  // From here on the levels are nodes, so that later moves see the edits.
  stack_[0].node = n;
  stack_[0].page = PageRef{};
  // Each level's index selects the child node for the level below, which keeps the stack and the
  // node path in step.
  for (int i = 0; i < depth_ - 1; ++i) {
    if (n->is_leaf || stack_[i].index < 0 ||
        stack_[i].index >= static_cast<int>(n->inodes.size())) {
      tx->Corrupt(Corruption("assertion failed: expected branch node"));
      // On a damaged path, a detached scratch leaf is returned so the caller's edit never touches
      // the tree.
      Node* scratch = tx->NewNode();
      scratch->bucket = bucket_;
      scratch->is_leaf = true;
      return scratch;
    }
    n = n->ChildAt(static_cast<size_t>(stack_[i].index));
    stack_[i + 1].node = n;
    stack_[i + 1].page = PageRef{};
  }
  if (!n->is_leaf) {
    tx->Corrupt(Corruption("assertion failed: expected leaf node"));
    Node* scratch = tx->NewNode();
    scratch->bucket = bucket_;
    scratch->is_leaf = true;
    return scratch;
  }
  return n;
}

Status Cursor::Delete() {
  if (!Alive()) return Fail(ErrTxClosed);
  if (!bucket_->writable_) return Fail(ErrTxNotWritable);
  // Once an element has been deleted, the index points at the following element, so a second
  // Delete without a move is refused.
  if (depth_ == 0 || deleted_) return Fail(ErrCursorNotPositioned);
  Raw raw = KeyValueRaw();
  if (!raw.ok) return Fail(ErrCursorNotPositioned);
  if (raw.flags & kBucketLeafFlag) return Fail(ErrIncompatibleValue);
  Node* leaf = LeafNode();
  leaf->Del(raw.key);
  // NextRaw reads this flag to return the following element from the same index.
  deleted_ = true;
  return Ok();
}

}  // namespace tarnwick::keeldb
