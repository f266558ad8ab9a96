/*
 * Queues index changes on the caller's thread and passes them to the engine in one Apply call.
 * Index prepares each document here, so the engine's lock is only taken when a batch is flushed. A
 * document that cannot be prepared, or a failed allocation, first flushes the queue and then goes
 * through the engine's own Index or Delete, so order and errors stay as without a batch. Open,
 * Close, Query and the destructor flush first, so the engine sees every queued change before them.
 */
#include "search/index_batch.h"

#include <algorithm>
#include <new>
#include <utility>

namespace tarnwick::search {

using search_internal::IndexChange;
using search_internal::PreparedDocument;

IndexBatch::IndexBatch(RiffleMemorySearchEngine& engine, std::size_t capacity)
    : engine_(engine), capacity_(std::max<std::size_t>(capacity, 1)) {}

IndexBatch::~IndexBatch() { (void)Flush(); }

Status IndexBatch::Flush() {
  if (queue_.empty()) return {};
  Status applied = engine_.Apply(queue_);
  queue_.clear();  // the documents are let go outside the engine's lock
  return applied;
}

Status IndexBatch::Index(std::string_view id, const Json& document) {
  try {
    auto prepared = search_internal::PrepareDocument(id, document);
    if (prepared) return Queue({IndexChange::Kind::kPut, std::move(*prepared)});
  } catch (const std::bad_alloc&) {
  }
  // A bad document, or no memory to read it: the engine's own Index, after
  // the changes before it, answers (and fails) as it would.
  if (Status flushed = Flush(); !flushed) return flushed;
  return engine_.Index(id, document);
}

Status IndexBatch::Delete(std::string_view id) {
  // Empty or oversized identifiers are dropped with success, as the engine's Delete does.
  if (id.empty() || id.size() > kMaxIdentifierBytes) return {};
  try {
    IndexChange change{.kind = IndexChange::Kind::kRemove, .document = {}};
    change.document.id = id;
    return Queue(std::move(change));
  } catch (const std::bad_alloc&) {
  }
  // Flushing first keeps this Delete after the changes queued before it.
  if (Status flushed = Flush(); !flushed) return flushed;
  return engine_.Delete(id);
}

Status IndexBatch::Queue(search_internal::IndexChange change) {
  // The reserve happens once, because clear keeps the capacity. A std::bad_alloc is then thrown
  // here, before push_back, so nothing is kept.
  if (queue_.capacity() < capacity_) queue_.reserve(capacity_);
  queue_.push_back(std::move(change));
  // With capacity 64, the 64th queued change triggers Apply.
  return queue_.size() >= capacity_ ? Flush() : Status{};
}

Status IndexBatch::Open() {
  if (Status flushed = Flush(); !flushed) return flushed;
  return engine_.Open();
}

Status IndexBatch::Close() {
  if (Status flushed = Flush(); !flushed) return flushed;
  return engine_.Close();
}

Result<std::vector<std::string>> IndexBatch::Query(std::string_view text) {
  if (Status flushed = Flush(); !flushed) return std::unexpected(flushed.error());
  return engine_.Query(text);
}

}  // namespace tarnwick::search
