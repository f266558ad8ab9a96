// The search engine of the program: the index in memory, in compact arrays
// of our own (compact_index.h), answering the query syntax of the search
// field (query_string.h) through the plans of query_plan.h.
//
// Index reads the document (checks, flattening, text analysis:
// prepared_document.h) before it takes the engine's lock, which it then
// holds only to put the words in the index. Threads that index side by side
// still take the lock once per document each; an IndexBatch per thread
// (index_batch.h) takes it once per many documents.
#ifndef TARNWICK_SEARCH_MEMORY_SEARCH_ENGINE_H_
#define TARNWICK_SEARCH_MEMORY_SEARCH_ENGINE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "search/prepared_document.h"
#include "search/search_engine.h"

namespace tarnwick::search {

namespace search_internal {
class CompactIndex;
}  // namespace search_internal

class RiffleMemorySearchEngine final : public SearchEngine {
 public:
  // An engine without an index; call Open before indexing. `shards` (1 to
  // 64) is the number of parts the query budget counts a word's postings
  // lists in (each document's part follows from its identifier, as in
  // XapianSearchEngine, whose shards they are). Results do not depend on it;
  // the default is fixed rather than taken from the number of cores so that
  // every machine refuses alike.
  explicit RiffleMemorySearchEngine(int shards = kDefaultShards);
  ~RiffleMemorySearchEngine() override;

  RiffleMemorySearchEngine(const RiffleMemorySearchEngine&) = delete;
  RiffleMemorySearchEngine& operator=(const RiffleMemorySearchEngine&) = delete;

  Status Close() override;
  Status Delete(std::string_view id) override;
  Status Index(std::string_view id, const Json& document) override;
  Status Open() override;
  Result<std::vector<std::string>> Query(std::string_view text) override;

  // Makes `changes` in the open index in their order, under one taking of
  // the lock: for documents prepared apart (IndexBatch). A document that
  // fails to go in (out of memory) is told by the next Query, as for Index.
  // Without an open index: nothing.
  Status Apply(std::span<const search_internal::IndexChange> changes);

  // Query, with the weight of each document found.
  Result<std::vector<ScoredHit>> QueryWithWeights(std::string_view text);

  // Puts the open index of `built` in place of this engine's (closing the
  // one it had) and leaves `built` without an index. Lets an index be filled
  // apart, on other threads, while this engine keeps answering, and then be
  // swapped in at once. `built` without an index leaves this engine without
  // one too.
  Status TakeIndex(RiffleMemorySearchEngine& built);

  // Reads the word lists that patterns expand over, as the first pattern
  // query would: for an index filled apart, before it is put in use. The
  // lists then follow every change. Nothing to do without an index.
  Status PrepareWordLists();
  // Adds `documents` stand-ins for documents left out of the open index,
  // which together hold `words` words (the index's measure of length): they
  // hold no word of any field and no identifier, so no query finds them,
  // but they count in the number of documents and in their total length,
  // by which BM25 ranks. For an index of only the documents that can match
  // one query (query_words.h). Without an open index: nothing.
  Status AddStandIns(std::size_t documents, std::uint64_t words);
  // A hint before many documents are indexed in one go: makes room in the
  // open index for about `documents` more, so that it does not grow step by
  // step. Best effort: where the room cannot be had, the index grows as it
  // goes. Without an open index: nothing.
  void Reserve(std::size_t documents);

  bool IsOpen() const;
  // Number of documents in the open index, stand-ins included (0 when not
  // open).
  std::size_t DocumentCount();
  // The words the open index holds, its documents' lengths summed (0 when
  // not open).
  std::uint64_t TotalLength();
  // The bytes the open index takes on the heap, word lists included (0 when
  // not open).
  std::size_t MemoryUse();

 private:
  // Puts a document, keeping any failure for the next Query. Needs mu_.
  void PutLocked(const search_internal::PreparedDocument& document);

  mutable std::mutex mu_;
  int shard_count_;
  std::unique_ptr<search_internal::CompactIndex> index_;  // null while not open
  std::optional<Error> failure_;                          // of an Index since the last Query
};

}  // namespace tarnwick::search

#endif  // TARNWICK_SEARCH_MEMORY_SEARCH_ENGINE_H_
