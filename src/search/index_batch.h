// Indexing from several threads at once, with one taking of the engine's
// lock per many documents.
//
// RiffleMemorySearchEngine::Index reads each document without the lock but
// then takes it for that one document: threads that index side by side (the
// rebuild of the index at unlock) hand the lock to one another at every
// document, and each handoff wakes a thread that slept waiting for it. An
// IndexBatch in front of the engine, one per thread, reads each document on
// its own thread as it comes and keeps it, and puts what it keeps into the
// engine under one taking of the lock (RiffleMemorySearchEngine::Apply),
// in the order it was given:
//
//   auto batch = std::make_shared<IndexBatch>(engine);  // on each thread
//   views::ItemSearchIndexView view(batch);
//   ... view.Handle(event) ...                 // Index and Delete, queued
//   batch->Flush();                            // before the engine is read
//
// Queued changes reach the engine when the batch holds `capacity` of them,
// at Flush, before Query, Open and Close, and when the batch is destroyed
// (the engine must outlive it). Until then other threads do not see them.
// Changes through one batch keep their order (an Index and then a Delete of
// one identifier leave it out); changes through two batches are made batch
// by batch, so an identifier changed through both ends as the batch that
// flushed last left it: give each identifier to one batch, as the rebuild
// gives each item to one thread.
//
// Index and Delete answer as the engine's do: a bad identifier or document
// fails at once (and does nothing while the engine has no index), and a
// document that fails to go in (out of memory) is told by the engine's next
// Query. A batch is for one thread at a time; the engine takes any number.
#ifndef TARNWICK_SEARCH_INDEX_BATCH_H_
#define TARNWICK_SEARCH_INDEX_BATCH_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "search/memory_search_engine.h"
#include "search/prepared_document.h"
#include "search/search_engine.h"

namespace tarnwick::search {

class IndexBatch final : public SearchEngine {
 public:
  // The changes a batch keeps before it puts them into the engine: some
  // 100 KiB of prepared documents, and a hold of the lock well under a
  // millisecond.
  static constexpr std::size_t kDefaultCapacity = 64;

  // A batch in front of `engine`, which must outlive it, flushed when it
  // holds `capacity` changes (at least 1).
  explicit IndexBatch(RiffleMemorySearchEngine& engine, std::size_t capacity = kDefaultCapacity);
  // Flushes.
  ~IndexBatch() override;

  IndexBatch(const IndexBatch&) = delete;
  IndexBatch& operator=(const IndexBatch&) = delete;

  // Puts the queued changes into the engine, in order, under one taking of
  // its lock.
  Status Flush();
  // The changes queued.
  std::size_t size() const { return queue_.size(); }

  // SearchEngine. Index and Delete queue; the others flush, then call the
  // engine (Open and Close open and close the engine's index, for every
  // thread).
  Status Close() override;
  Status Delete(std::string_view id) override;
  Status Index(std::string_view id, const Json& document) override;
  Status Open() override;
  Result<std::vector<std::string>> Query(std::string_view text) override;

 private:
  // Keeps `change`; flushes when the batch is full. May throw
  // std::bad_alloc, keeping nothing.
  Status Queue(search_internal::IndexChange change);

  RiffleMemorySearchEngine& engine_;
  std::size_t capacity_;
  std::vector<search_internal::IndexChange> queue_;
};

}  // namespace tarnwick::search

#endif  // TARNWICK_SEARCH_INDEX_BATCH_H_
