// The consistency check: walks everything a transaction sees and reports
// every broken invariant of the page structure as a message.
#include <fmt/format.h>

#include <algorithm>

#include "keeldb/internal.h"

namespace tarnwick::keeldb {

using internal::Element;
using internal::kBucketLeafFlag;
using internal::PageRef;
using internal::Pgid;

namespace {

constexpr size_t kMaxCheckDepth = 64;

std::string StackText(const std::vector<Pgid>& stack) {
  std::string out = "[";
  for (size_t i = 0; i < stack.size(); ++i) {
    if (i > 0) out += " ";
    out += std::to_string(stack[i]);
  }
  return out + "]";
}

}  // namespace

// Friend of Tx and Bucket: reaches their internals for the walk.
class Checker {
 public:
  Checker(Tx* tx, internal::CheckState& state) : tx_(tx), st_(state) {}
  static void Run(keeldb::Bucket* bucket, internal::CheckState& state) {
    Checker checker(bucket->tx_, state);
    checker.CheckBucket(bucket);
  }

  // Buckets are taken from a work list rather than by recursion: a damaged
  // file may nest them arbitrarily deep. A bucket whose root page was reached
  // before (its own page, an ancestor's, another bucket's) is reported by the
  // page walk and not entered again, so every page is walked once.
  void CheckBucket(keeldb::Bucket* top) {
    std::vector<keeldb::Bucket*> work{top};
    while (!work.empty() && !st_.stop.stop_requested()) {
      keeldb::Bucket* b = work.back();
      work.pop_back();
      if (b->root_ == 0) continue;  // inline: no pages, keys not examined
      bool entered_before = st_.reachable.contains(b->root_);
      std::vector<Pgid> stack;
      WalkPages(b->root_, stack);
      if (entered_before) continue;
      stack.clear();
      CheckKeys(b->root_, std::nullopt, std::nullopt, stack);

      std::vector<std::string> names;
      keeldb::Cursor c(b);
      for (auto r = c.FirstRaw(); r.ok; r = c.NextRaw()) {
        if (r.flags & kBucketLeafFlag) names.emplace_back(r.key);
        // The cursor reads the leaves: their keys and the values among them.
        ReadBytes(r.key.size() + r.value.size());
      }
      // Reversed, so that the work list takes them in key order.
      for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (keeldb::Bucket* child = b->GetBucket(*it)) work.push_back(child);
      }
    }
  }

 private:
  void Report(std::string text) { st_.report(internal::Corruption(std::move(text))); }

  uint64_t HighWater() const { return tx_->meta_.pgid; }

  // The page header of id read from the file (or the transaction's own
  // buffer); none when id lies beyond the high-water mark.
  const char* Header(Pgid id) {
    if (auto it = tx_->pages_.find(id); it != tx_->pages_.end()) return it->second.data;
    if (id >= HighWater()) return nullptr;
    return tx_->db_->data_ + id * tx_->page_size_;
  }

  // Every kReleasePages pages read, the map's pages leave this process's
  // resident memory once the process holds more than the budget of files
  // resident (Tx::ReleaseMappedPagesOver): the check of a large file then
  // keeps a window of it resident, not the whole file. A page read from the
  // map can bring its neighbours with it (the system maps up to 64 KiB
  // around a fault from its page cache), so the window is some 32 MiB. Below
  // the budget the pages stay: the check reads each page more than once
  // (the page walk, the keys, the cursor), and a page released in between
  // costs a fault again.
  static constexpr uint64_t kReleasePages = 512;
  void Read(uint64_t pages) {
    read_ += pages;
    if (read_ < kReleasePages) return;
    tx_->ReleaseMappedPagesOver(st_.resident_budget);
    read_ = 0;
  }
  void ReadBytes(uint64_t bytes) {
    read_bytes_ += bytes;
    if (read_bytes_ < tx_->page_size_) return;
    Read(read_bytes_ / tx_->page_size_);
    read_bytes_ %= tx_->page_size_;
  }

  void WalkPages(Pgid id, std::vector<Pgid>& stack) {
    if (st_.stop.stop_requested()) return;
    Read(1);
    stack.push_back(id);
    struct Pop {
      std::vector<Pgid>& s;
      ~Pop() { s.pop_back(); }
    } pop{stack};
    if (stack.size() > kMaxCheckDepth) {
      Report(fmt::format("page {}: tree deeper than {} levels (stack: {})", id, kMaxCheckDepth,
                         StackText(stack)));
      return;
    }
    const char* p = Header(id);
    if (p == nullptr) {
      Report(
          fmt::format("page {}: out of bounds: {} (stack: {})", id, HighWater(), StackText(stack)));
      return;
    }
    uint64_t overflow = internal::PageOverflow(p);
    bool seen_before = st_.reachable.contains(id);
    // The count comes from the file: only slots below the high-water mark
    // are recorded, so a huge count costs no more than the file's pages.
    uint64_t last = std::min(id + overflow, std::max<uint64_t>(HighWater(), id + 1) - 1);
    for (uint64_t slot = id; slot <= last; ++slot) {
      if (st_.reachable.contains(slot)) {
        Report(fmt::format("page {}: multiple references (stack: {})", slot, StackText(stack)));
      }
      st_.reachable[slot] = id;
    }
    if (id + overflow >= HighWater()) {
      Report(fmt::format("page {}: out of bounds: {} (stack: {})", id + overflow, HighWater(),
                         StackText(stack)));
      return;
    }
    uint16_t flags = internal::PageFlags(p);
    // The overflow slots count too: a free slot would be handed out while
    // the page spanning it is in use.
    for (uint64_t slot = id + 1; slot <= last; ++slot) {
      if (st_.freed.contains(slot)) Report(fmt::format("page {}: reachable freed", slot));
    }
    if (st_.freed.contains(id)) {
      Report(fmt::format("page {}: reachable freed", id));
    } else if (flags != internal::kBranchPageFlag && flags != internal::kLeafPageFlag) {
      Report(fmt::format("page {}: invalid type: {} (stack: {})", id, internal::PageTypeName(flags),
                         StackText(stack)));
    }
    if (internal::PageId(p) != id) {
      Report(fmt::format("page {}: self identifies as {} (stack: {})", id, internal::PageId(p),
                         StackText(stack)));
      return;
    }
    // A page met twice has had its subtree walked already; a cycle stops here.
    if (seen_before || flags != internal::kBranchPageFlag) return;
    PageRef page{p, (overflow + 1) * tx_->page_size_, id};
    if (!internal::ElementsFit(page)) {
      Report(fmt::format("page {}: {} elements do not fit the page", id, internal::PageCount(p)));
      return;
    }
    for (size_t i = 0; i < internal::PageCount(p); ++i) {
      Element e;
      if (!internal::ReadBranchElement(page, i, &e)) {
        Report(fmt::format("page {}: element {} lies outside the page", id, i));
        return;
      }
      WalkPages(e.pgid, stack);
    }
  }

  void VerifyKeyOrder(Pgid id, const char* kind, size_t index, std::string_view key,
                      const std::optional<std::string_view>& prev,
                      const std::optional<std::string_view>& upper,
                      const std::vector<Pgid>& stack) {
    const KVStringer& s = *st_.stringer;
    if (index == 0 && prev && internal::CompareKeys(*prev, key) > 0) {
      Report(fmt::format(
          "the first key[{}]=(hex){} on {} page({}) needs to be >= the key in the ancestor ({}). "
          "Stack: {}",
          index, s.KeyToString(key), kind, id, s.KeyToString(*prev), StackText(stack)));
    }
    if (index > 0) {
      std::string_view p = prev.value_or(std::string_view());
      int c = internal::CompareKeys(p, key);
      if (c > 0) {
        Report(fmt::format(
            "key[{}]=(hex){} on {} page({}) needs to be > (found <) than previous element (hex){}. "
            "Stack: {}",
            index, s.KeyToString(key), kind, id, s.KeyToString(p), StackText(stack)));
      } else if (c == 0) {
        Report(fmt::format(
            "key[{}]=(hex){} on {} page({}) needs to be > (found =) than previous element (hex){}. "
            "Stack: {}",
            index, s.KeyToString(key), kind, id, s.KeyToString(p), StackText(stack)));
      }
    }
    if (upper && internal::CompareKeys(key, *upper) >= 0) {
      Report(fmt::format(
          "key[{}]=(hex){} on {} page({}) needs to be < than key of the next element in ancestor "
          "(hex){}. Pages stack: {}",
          index, s.KeyToString(key), kind, id, s.KeyToString(*upper), StackText(stack)));
    }
  }

  std::optional<std::string_view> CheckKeys(Pgid id, std::optional<std::string_view> lower,
                                            std::optional<std::string_view> upper,
                                            std::vector<Pgid>& stack) {
    if (stack.size() >= kMaxCheckDepth || st_.stop.stop_requested()) return std::nullopt;
    Result<PageRef> page = tx_->CheckedPage(id);
    if (!page) return std::nullopt;  // reported by the page walk
    Read(page->span / tx_->page_size_);
    stack.push_back(id);
    struct Pop {
      std::vector<Pgid>& s;
      ~Pop() { s.pop_back(); }
    } pop{stack};
    const PageRef& p = *page;
    uint16_t flags = internal::PageFlags(p.data);
    if (flags != internal::kBranchPageFlag && flags != internal::kLeafPageFlag) {
      Report(fmt::format("unexpected page type for pgId:{}", id));
      return std::nullopt;
    }
    if (!internal::ElementsFit(p)) return std::nullopt;
    size_t count = internal::PageCount(p.data);
    std::optional<std::string_view> running = lower;
    if (flags == internal::kBranchPageFlag) {
      if (!visited_branches_.insert(id).second) return std::nullopt;  // cycle or shared
      for (size_t i = 0; i < count; ++i) {
        Element e;
        if (!internal::ReadBranchElement(p, i, &e)) return std::nullopt;
        VerifyKeyOrder(e.pgid, "branch", i, e.key, running, upper, stack);
        std::optional<std::string_view> child_upper = upper;
        if (i + 1 < count) {
          Element next;
          if (internal::ReadBranchElement(p, i + 1, &next)) child_upper = next.key;
        }
        running = CheckKeys(e.pgid, e.key, child_upper, stack);
      }
      return running;
    }
    for (size_t i = 0; i < count; ++i) {
      Element e;
      if (!internal::ReadLeafElement(p, i, &e)) return std::nullopt;
      VerifyKeyOrder(id, "leaf", i, e.key, running, upper, stack);
      running = e.key;
    }
    return running;
  }

  Tx* tx_;
  internal::CheckState& st_;
  uint64_t read_ = 0;        // pages read since the last release
  uint64_t read_bytes_ = 0;  // bytes of entries read, less whole pages counted
  std::unordered_set<Pgid> visited_branches_;
};

namespace internal {

void CheckBucket(keeldb::Bucket* bucket, CheckState& state) { Checker::Run(bucket, state); }

}  // namespace internal

std::vector<Error> Tx::Check() { return CheckWithOptions({}); }

std::vector<Error> Tx::CheckWithOptions(const std::vector<CheckOption>& options) {
  CheckConfig config;
  for (const CheckOption& o : options) o(config);
  std::vector<Error> out;
  if (!Open()) {
    out.push_back(ErrTxClosed);
    return out;
  }
  if (auto s = db_->LoadFreelist(); !s) {
    out.push_back(s.error());
    return out;
  }
  std::optional<Error> saved = err_;
  err_.reset();

  internal::CheckState st;
  st.stringer = config.kvStringer;
  st.report = [&](Error e) { out.push_back(std::move(e)); };
  st.stop = config.stop;
  st.resident_budget = config.residentBudget;

  std::vector<Pgid> ids =
      internal::MergePgids(db_->freelist_->CopyAll(), db_->freelist_->Duplicates());
  for (Pgid id : ids) {
    if (st.freed.contains(id))
      out.push_back(internal::Corruption(fmt::format("page {}: already freed", id)));
    st.freed.insert(id);
  }

  st.reachable[0] = 0;
  st.reachable[1] = 0;
  if (meta_.freelist != internal::kNoFreelist && meta_.freelist < meta_.pgid) {
    const char* p = db_->data_ + meta_.freelist * page_size_;
    uint64_t overflow = internal::PageOverflow(p);
    for (uint64_t i = 0; i <= overflow && meta_.freelist + i < meta_.pgid; ++i) {
      st.reachable[meta_.freelist + i] = meta_.freelist;
    }
  }

  internal::CheckBucket(root_, st);
  if (st.stop.stop_requested()) {
    err_ = saved;
    return {ErrCheckStopped};
  }

  for (Pgid i = 0; i < meta_.pgid; ++i) {
    if (!st.reachable.contains(i) && !st.freed.contains(i)) {
      out.push_back(internal::Corruption(fmt::format("page {}: unreachable unfreed", i)));
    }
  }
  // Damage met by the walk's own cursors is reported, not kept.
  if (err_) out.push_back(*err_);
  err_ = saved;
  return out;
}

}  // namespace tarnwick::keeldb
