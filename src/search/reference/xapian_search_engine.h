// The search index as Xapian in-memory databases.
//
// The engine the index was first built on: it answers every query as
// RiffleMemorySearchEngine (memory_search_engine.h) does, with the same documents,
// the same plans (query_plan.h) and the same ranking, but holds the index in
// Xapian's in-memory backend, which takes some 4 KiB per item (about 400 MiB
// at 100,000 items). It stays as the reference that the compact engine's
// results are checked against (tests/search/engine_equivalence_test.cc), in
// a library that only the tests link (tarnwick_search_reference): no program
// carries it. What it has of RiffleMemorySearchEngine's interface behaves
// alike; `shards` in-memory databases with a thread each add the documents.
#ifndef TARNWICK_SEARCH_REFERENCE_XAPIAN_SEARCH_ENGINE_H_
#define TARNWICK_SEARCH_REFERENCE_XAPIAN_SEARCH_ENGINE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "search/search_engine.h"

namespace tarnwick::search {

namespace search_internal {
struct OpenIndex;
}  // namespace search_internal

class XapianSearchEngine final : public SearchEngine {
 public:
  explicit XapianSearchEngine(int shards = kDefaultShards);
  ~XapianSearchEngine() override;

  XapianSearchEngine(const XapianSearchEngine&) = delete;
  XapianSearchEngine& operator=(const XapianSearchEngine&) = delete;

  Status Close() override;
  Status Delete(std::string_view id) override;
  Status Index(std::string_view id, const Json& document) override;
  Status Open() override;
  Result<std::vector<std::string>> Query(std::string_view text) override;

  Result<std::vector<ScoredHit>> QueryWithWeights(std::string_view text);
  Status PrepareWordLists();
  Status AddStandIns(std::size_t documents, std::uint64_t words);
  std::size_t DocumentCount();
  std::uint64_t TotalLength();

 private:
  mutable std::mutex mu_;
  int shard_count_;
  std::unique_ptr<search_internal::OpenIndex> index_;  // null while not open
};

}  // namespace tarnwick::search

#endif  // TARNWICK_SEARCH_REFERENCE_XAPIAN_SEARCH_ENGINE_H_
