/*
 * Keeps one CompactIndex and a pending failure behind a single mutex. Writes without an open index
 * succeed and do nothing, and queries return no hits. A failure while putting or removing a
 * document is not returned to the writer. Only the first such failure is kept, and the next Query
 * reports it once. Open, Close and TakeIndex replace the index pointer. The old index is declared
 * before the lock, so it is destroyed after the lock is released.
 */
#include "search/memory_search_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "search/compact_index.h"
#include "search/document.h"
#include "search/prepared_document.h"
#include "search/query_plan.h"
#include "search/query_string.h"

namespace tarnwick::search {
namespace {

using search_internal::CompactIndex;
using search_internal::IndexChange;
using search_internal::PreparedDocument;

// The exception being handled as an error (its type only: no document or
// query text).
Error CurrentIndexError(std::string_view what) {
  try {
    // Rethrows the exception in flight so that it can be classified; this must be called inside a
    // catch handler.
    throw;
  } catch (const std::exception& e) {
    return Error(fmt::format("search index: failed to {}: {}", what, e.what()));
  } catch (...) {
    return Error(fmt::format("search index: failed to {}", what));
  }
}

}  // namespace

RiffleMemorySearchEngine::RiffleMemorySearchEngine(int shards)
    : shard_count_(std::clamp(shards, 1, 64)) {}

RiffleMemorySearchEngine::~RiffleMemorySearchEngine() = default;

Status RiffleMemorySearchEngine::Open() {
  std::unique_ptr<CompactIndex> old;
  std::lock_guard lock(mu_);
  old = std::move(index_);
  // A new index starts with no pending failure from the old one.
  failure_.reset();
  try {
    index_ = std::make_unique<CompactIndex>(static_cast<std::size_t>(shard_count_));
    return {};
  } catch (...) {
    // index_ was already moved out, so a failed allocation leaves the engine closed.
    return Fail(CurrentIndexError("open"));
  }
}

Status RiffleMemorySearchEngine::Close() {
  std::unique_ptr<CompactIndex> index;
  std::lock_guard lock(mu_);
  index = std::move(index_);
  failure_.reset();
  return {};
}

Status RiffleMemorySearchEngine::TakeIndex(RiffleMemorySearchEngine& built) {
  // Locking the same mutex twice is undefined behaviour, so a self-take returns first.
  if (&built == this) return {};
  std::unique_ptr<CompactIndex> old;
  {
    // scoped_lock takes both mutexes without deadlock, whichever order two callers use.
    std::scoped_lock lock(mu_, built.mu_);
    old = std::move(index_);
    index_ = std::move(built.index_);
    // The pending failure moves with its index, and `built` is left with none.
    failure_ = std::exchange(built.failure_, std::nullopt);
  }
  return {};  // `old` goes outside the locks
}

Status RiffleMemorySearchEngine::Index(std::string_view id, const Json& document) {
  // The document is read before the lock is taken, and let go after.
  std::optional<Result<PreparedDocument>> prepared;
  std::optional<Error> failure;
  try {
    prepared = search_internal::PrepareDocument(id, document);
  } catch (...) {
    // A preparation failure is only recorded; the caller gets success and the next Query reports
    // it.
    failure = CurrentIndexError("index a document");
  }
  std::lock_guard lock(mu_);
  // Without an index, even a bad document succeeds.
  if (!index_) return {};
  if (failure) {
    if (!failure_) failure_ = std::move(failure);
    return {};
  }
  // A bad identifier or document is returned at once and nothing is kept.
  if (!*prepared) return std::unexpected(prepared->error());
  PutLocked(**prepared);
  return {};
}

Status RiffleMemorySearchEngine::Delete(std::string_view id) {
  std::lock_guard lock(mu_);
  if (!index_ || id.empty() || id.size() > kMaxIdentifierBytes) return {};
  index_->Remove(id);
  return {};
}

Status RiffleMemorySearchEngine::Apply(std::span<const IndexChange> changes) {
  std::lock_guard lock(mu_);
  if (!index_) return {};
  // A failed change is recorded and the loop goes on, so later changes still apply.
  for (const IndexChange& change : changes) {
    switch (change.kind) {
      case IndexChange::Kind::kPut:
        PutLocked(change.document);
        break;
      case IndexChange::Kind::kRemove:
        try {
          index_->Remove(change.document.id);
        } catch (...) {
          if (!failure_) failure_ = CurrentIndexError("remove a document");
        }
        break;
    }
  }
  return {};
}

void RiffleMemorySearchEngine::PutLocked(const PreparedDocument& document) {
  try {
    index_->Put(document);
  } catch (...) {
    if (!failure_) failure_ = CurrentIndexError("index a document");
  }
}

Result<std::vector<std::string>> RiffleMemorySearchEngine::Query(std::string_view text) {
  return search_internal::IdsOf(QueryWithWeights(text));
}

Result<std::vector<ScoredHit>> RiffleMemorySearchEngine::QueryWithWeights(std::string_view text) {
  std::lock_guard lock(mu_);
  if (!index_) return std::vector<ScoredHit>{};
  // Parsing happens before the pending failure is checked, so a syntax error leaves that failure
  // for a later Query.
  auto clauses = ParseQueryString(text);
  if (!clauses) return std::unexpected(clauses.error());
  if (failure_) {
    // The failure is reported once and cleared, so the next query runs normally.
    Error failure = std::move(*failure_);
    failure_.reset();
    return Fail(Error::Wrap("search index is incomplete", failure));
  }
  try {
    auto plan = search_internal::MakePlan(*clauses, *index_);
    if (!plan) return std::unexpected(plan.error());
    if (plan->IsNothing()) return std::vector<ScoredHit>{};
    // Hits are capped at kMaxHits.
    return index_->Run(*plan, kMaxHits);
  } catch (...) {
    return Fail(CurrentIndexError("run the query"));
  }
}

Status RiffleMemorySearchEngine::PrepareWordLists() {
  std::lock_guard lock(mu_);
  if (!index_) return {};
  try {
    index_->PrepareWords();
    return {};
  } catch (...) {
    return Fail(CurrentIndexError("read the word lists"));
  }
}

void RiffleMemorySearchEngine::Reserve(std::size_t documents) {
  std::lock_guard lock(mu_);
  if (!index_) return;
  try {
    index_->Reserve(documents);
  } catch (...) {
    // No room to be had ahead: the index grows as documents come.
  }
}

Status RiffleMemorySearchEngine::AddStandIns(std::size_t documents, std::uint64_t words) {
  std::lock_guard lock(mu_);
  if (index_) index_->AddStandIns(documents, words);
  return {};
}

bool RiffleMemorySearchEngine::IsOpen() const {
  std::lock_guard lock(mu_);
  return index_ != nullptr;
}

std::size_t RiffleMemorySearchEngine::DocumentCount() {
  std::lock_guard lock(mu_);
  return index_ ? index_->DocumentCount() : 0;
}

std::uint64_t RiffleMemorySearchEngine::TotalLength() {
  std::lock_guard lock(mu_);
  return index_ ? index_->TotalLength() : 0;
}

std::size_t RiffleMemorySearchEngine::MemoryUse() {
  std::lock_guard lock(mu_);
  return index_ ? index_->MemoryUse() : 0;
}

}  // namespace tarnwick::search
