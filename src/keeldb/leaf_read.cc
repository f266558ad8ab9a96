// Reading a bucket whole in file order: the branch pages through the map,
// the leaves in large read calls, piece by piece, on as many threads as the
// caller runs. Touching a page of the map for the first time costs a fault
// that does not get cheaper with more threads; a read call into a buffer
// that is already resident costs a copy, which does.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "keeldb/internal.h"

namespace tarnwick::keeldb {

using internal::Corruption;
using internal::Element;
using internal::PageRef;
using internal::Pgid;

namespace {

// Leaves closer together than this many pages are read in one piece, the
// pages between them along (one read call costs about as much as copying a
// few pages).
constexpr uint64_t kMaxGapPages = 16;

}  // namespace

Result<LeafPlan> Bucket::PlanLeafReads(size_t piece_bytes) {
  if (!tx_->Open()) return Fail(ErrTxClosed);
  if (tx_->writable_) return Fail("leaf plans are for read transactions");
  LeafPlan plan;
  if (root_ == 0) {
    plan.in_place = true;
    return plan;
  }
  const uint64_t high_water = tx_->meta_.pgid;
  std::vector<Pgid> leaves;
  std::unordered_set<Pgid> branches;
  std::vector<Pgid> level{root_};
  // The depth of the leaves, from the leftmost path: every leaf of a tree
  // this store wrote stands there.
  int leaf_depth = 0;
  for (Pgid id = root_;; ++leaf_depth) {
    if (leaf_depth >= Cursor::kMaxDepth) {
      return Fail(
          Corruption(fmt::format("page {}: tree deeper than {} levels", id, Cursor::kMaxDepth)));
    }
    Result<PageRef> page = tx_->CheckedPage(id);
    if (!page) return Fail(page.error());
    if (internal::PageFlags(page->data) != internal::kBranchPageFlag) break;
    if (!internal::ElementsFit(*page) || internal::PageCount(page->data) == 0) break;
    Element e;
    if (!internal::ReadBranchElement(*page, 0, &e)) break;
    id = e.pgid;
  }
  for (int depth = 0; depth < leaf_depth && !level.empty(); ++depth) {
    std::vector<Pgid> next;
    for (Pgid id : level) {
      if (!branches.insert(id).second) {
        return Fail(Corruption(fmt::format("page {}: reached twice in one walk", id)));
      }
      Result<PageRef> page = tx_->CheckedPage(id);
      if (!page) return Fail(page.error());
      const uint16_t flags = internal::PageFlags(page->data);
      if (!(flags & (internal::kBranchPageFlag | internal::kLeafPageFlag))) {
        return Fail(Corruption(fmt::format("invalid page type: {}: {:x}", id, flags)));
      }
      if (!internal::ElementsFit(*page)) {
        return Fail(Corruption(fmt::format("page {}: {} elements do not fit the page", id,
                                           internal::PageCount(page->data))));
      }
      if (flags & internal::kLeafPageFlag) {
        // A leaf above the others' depth: read with them all the same.
        branches.erase(id);
        leaves.push_back(id);
        continue;
      }
      const int count = internal::PageCount(page->data);
      if (count == 0) {
        return Fail(Corruption(fmt::format("page {}: branch page without elements", id)));
      }
      for (int i = 0; i < count; ++i) {
        Element e;
        if (!internal::ReadBranchElement(*page, static_cast<size_t>(i), &e)) {
          return Fail(Corruption(fmt::format("page {}: element {} lies outside the page", id, i)));
        }
        if (e.pgid >= high_water) {
          return Fail(Corruption(
              fmt::format("page {}: beyond the high water mark ({})", e.pgid, high_water)));
        }
        next.push_back(e.pgid);
      }
    }
    if (depth + 1 == leaf_depth) {
      leaves.insert(leaves.end(), next.begin(), next.end());
    } else {
      level = std::move(next);
    }
  }
  if (leaf_depth == 0) leaves.push_back(root_);
  std::sort(leaves.begin(), leaves.end());
  for (size_t i = 0; i < leaves.size(); ++i) {
    if ((i > 0 && leaves[i] == leaves[i - 1]) || branches.contains(leaves[i])) {
      return Fail(Corruption(fmt::format("page {}: reached twice in one walk", leaves[i])));
    }
  }
  plan.leaves = leaves.size();
  const uint64_t page_size = tx_->page_size_;
  const uint64_t piece_pages = std::max<uint64_t>(1, piece_bytes / page_size);
  for (Pgid leaf : leaves) {
    if (!plan.pieces.empty()) {
      LeafPiece& piece = plan.pieces.back();
      const uint64_t end = piece.first + piece.pages;
      if (leaf - end <= kMaxGapPages && leaf + 1 - piece.first <= piece_pages) {
        piece.pages = leaf + 1 - piece.first;
        piece.leaves.push_back(leaf);
        continue;
      }
    }
    plan.pieces.push_back(LeafPiece{.first = leaf, .pages = 1, .leaves = {leaf}});
  }
  return plan;
}

Status Tx::ReadLeafPiece(
    const LeafPiece& piece, std::string& buffer,
    const std::function<Status(std::string_view key, std::string_view value)>& fn) const {
  if (!Open()) return Fail(ErrTxClosed);
  const uint64_t high_water = meta_.pgid;
  if (piece.pages == 0) return Ok();
  if (piece.first + piece.pages > high_water) {
    return Fail(Corruption(fmt::format("page {}: beyond the high water mark ({})",
                                       piece.first + piece.pages - 1, high_water)));
  }
  const size_t bytes = piece.pages * page_size_;
  // The read fills every byte it is asked for (or the piece is refused),
  // so the room it reads into is not cleared first.
  if (buffer.size() < bytes) {
    buffer.resize_and_overwrite(bytes, [](char*, size_t n) { return n; });
  }
  auto read = [this](char* into, uint64_t first, size_t n) -> Status {
    Result<size_t> got = db_->file_->ReadAt(into, n, first * page_size_);
    if (!got) return FailWrap(fmt::format("read page {}", first), got.error());
    if (*got != n) {
      return Fail(Corruption(fmt::format("page {}: the file ends {} bytes into it", first, *got)));
    }
    return Ok();
  };
  if (Status s = read(buffer.data(), piece.first, bytes); !s) return s;
  std::string whole;  // a leaf that runs past the piece
  for (Pgid id : piece.leaves) {
    if (id < piece.first || id >= piece.first + piece.pages) {
      return Fail(Error(fmt::format("page {}: not within the piece read", id)));
    }
    const char* p = buffer.data() + (id - piece.first) * page_size_;
    if (internal::PageId(p) != id) {
      return Fail(Corruption(
          fmt::format("assertion failed: Page expected to be: {}, but self identifies as {}", id,
                      internal::PageId(p))));
    }
    const uint16_t flags = internal::PageFlags(p);
    if (flags == internal::kBranchPageFlag) return Fail(ErrLeafNotThere);
    if (flags != internal::kLeafPageFlag) {
      return Fail(Corruption(fmt::format("invalid page type: {}: {:x}", id, flags)));
    }
    const uint64_t overflow = internal::PageOverflow(p);
    if (id + overflow >= high_water) {
      return Fail(
          Corruption(fmt::format("page {}: {} overflow pages reach beyond the high water mark ({})",
                                 id, overflow, high_water)));
    }
    const size_t span = (overflow + 1) * page_size_;
    if (id + overflow >= piece.first + piece.pages) {
      whole.resize_and_overwrite(span, [](char*, size_t n) { return n; });
      if (Status s = read(whole.data(), id, span); !s) return s;
      p = whole.data();
      if (internal::PageId(p) != id || internal::PageFlags(p) != internal::kLeafPageFlag ||
          internal::PageOverflow(p) != overflow) {
        return Fail(Corruption(fmt::format("page {}: changed while it was read", id)));
      }
    }
    const PageRef page{p, span, id};
    if (!internal::ElementsFit(page)) {
      return Fail(Corruption(
          fmt::format("page {}: {} elements do not fit the page", id, internal::PageCount(p))));
    }
    const size_t count = internal::PageCount(p);
    for (size_t i = 0; i < count; ++i) {
      Element e;
      if (!internal::ReadLeafElement(page, i, &e)) {
        return Fail(Corruption(fmt::format("page {}: element {} lies outside the page", id, i)));
      }
      Status s = fn(e.key, (e.flags & internal::kBucketLeafFlag) ? std::string_view() : e.value);
      if (!s) return s;
    }
  }
  return Ok();
}

}  // namespace tarnwick::keeldb
