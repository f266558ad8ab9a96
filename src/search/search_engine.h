// The full-text index over the items.
//
// The index lives only in memory: nothing of it is ever written to disk. The
// shell makes one engine at start-up without an index, opens it and refills
// it from the stored item events after every unlock, and closes it at lock:
//
//   RiffleMemorySearchEngine engine;
//   engine.Open();
//   engine.Index(item_id, document);           // from the search-index view
//   Result<std::vector<std::string>> ids = engine.Query("+Context:office report~");
//   engine.Close();
//
// Documents. A document is a JSON object of field name to value, as the
// search-index view hands it over (the fields of an item's latest event). The
// identifier is the key: a second Index of the same identifier replaces the
// first document whole, and Delete drops it. Each field is indexed so:
//
//   - text: cut into lower-case words (text_analysis.h) and indexed under
//     the field's name, with word positions for phrases (phrases never reach
//     from one field into the next); a word without a field name in a query
//     is looked up in every field;
//   - text that is an RFC 3339 time ("2025-03-01T09:00:00+01:00"): kept as a
//     sortable date for range queries only (not as words); the zero time
//     0001-01-01T00:00:00Z means "no time" and is not indexed;
//   - text that is a decimal number ("3"): its word, and also a sortable
//     number;
//   - JSON numbers: a sortable number and the number's text as a word;
//     true/false: the words "true"/"false"; null: nothing;
//   - arrays: each element under the same field (ranges see the first number
//     or date); nested objects: their fields as "outer.inner".
//
// Field names are matched without regard to letter case.
//
// Queries use the syntax of query_string.h. Query returns the identifiers of
// at most kMaxHits documents, best first by BM25 score; documents with equal
// scores come in the byte order of their identifiers (item identifiers are
// time-ordered, so older items first). Clauses that have no score of their
// own (ranges) add a constant weight of 1 times their boost. Wildcards, fuzzy
// words and regular expressions expand to the index's matching words, at
// most kMaxExpansion of them (more is an error asking for a narrower
// pattern), and weigh as one word; the bare "*" matches every document.
// A query has one work budget (kMaxQueryWork, about a tenth of a second of
// one core): expanding its patterns counts the words looked at and matched
// and the postings they expand to, and the match counts the postings it
// will read, from the words' document frequencies, before it starts. A
// query that needs more is refused with ErrInvalidQuery ("its patterns
// would take too long to expand; ..." or "it would take too long to run;
// ..."), so that no query keeps the window waiting.
// Malformed text fails with ErrInvalidQuery (query_string.h), each such error
// with its words for the user (query_errors.h).
//
// While no index is open (before the first unlock, after a lock), Index,
// Delete and Query succeed and do nothing: Query returns no identifiers. The
// index is rebuilt from the stored events at the next unlock, so nothing is
// lost.
//
// Threads: every operation takes the engine's one lock (Index once it has
// read the document, which needs no lock), so the sync thread may index
// while the interface thread queries. Checks that can fail (an empty or
// overlong identifier, a document that is not an object, too deep, or with
// an overlong field name) are made by Index itself. Should reading or adding
// a checked document still fail (out of memory), the next Query reports it
// once ("search index is incomplete: ..."); the index then lacks that
// document until it is rebuilt.
//
// Engines: RiffleMemorySearchEngine (memory_search_engine.h), which the
// program uses, keeps the index compact (compact_index.h), about 1 KiB per
// item of the search-index view's documents, word lists included (90 MiB
// for search_bench's 100,000 items); XapianSearchEngine
// (reference/xapian_search_engine.h) answers alike from Xapian's in-memory
// backend, at some four times the memory, and stays as the reference the
// tests check the results against (only they link it).
#ifndef TARNWICK_SEARCH_SEARCH_ENGINE_H_
#define TARNWICK_SEARCH_SEARCH_ENGINE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tarnwick::search {

inline constexpr std::size_t kMaxHits = 100;
inline constexpr std::size_t kMaxExpansion = 10000;
// The work one query may do, expanding its patterns and matching, in the
// units of search_engine.cc (about one per word of the index looked at).
inline constexpr std::size_t kMaxQueryWork = 30'000'000;
inline constexpr std::size_t kMaxIdentifierBytes = 200;
inline constexpr std::size_t kMaxFieldNameBytes = 100;
inline constexpr int kMaxDocumentDepth = 16;
inline constexpr int kDefaultShards = 8;

// A document found by a query and its weight (Query keeps the identifiers).
struct ScoredHit {
  std::string id;
  double weight = 0;
};

class SearchEngine {
 public:
  virtual ~SearchEngine() = default;

  // Closes and forgets the index (the engine has none afterwards, even when
  // closing failed) and returns the closing error. No error when not open.
  virtual Status Close() = 0;
  // Removes the document of `id`; an identifier that is not indexed is no
  // error.
  virtual Status Delete(std::string_view id) = 0;
  // Adds `document` (a JSON object) under `id`, replacing any earlier one.
  virtual Status Index(std::string_view id, const Json& document) = 0;
  // Makes a new, empty index and keeps it, dropping any index already open.
  virtual Status Open() = 0;
  // The identifiers of the best documents for the query text, best first, at
  // most kMaxHits. A malformed text fails with ErrInvalidQuery and no
  // identifiers. Without an open index: no identifiers and no error, the
  // text unread.
  virtual Result<std::vector<std::string>> Query(std::string_view text) = 0;
};

}  // namespace tarnwick::search

#endif  // TARNWICK_SEARCH_SEARCH_ENGINE_H_
