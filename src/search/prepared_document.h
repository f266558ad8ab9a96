// A document read for the compact index apart from it: internal to the
// search engine.
//
// Most of the work of indexing a document needs no index: the checks, the
// flattening of the JSON into leaves and the text analysis (cutting texts
// into words, folding their case, reading numbers and dates). PrepareDocument
// does all of it with field slots of the document's own, so that it can run
// on any thread without the engine's lock; CompactIndex::Put then only maps
// the document's fields onto the index's and its words onto terms. A
// prepared document holds what DocumentReading (document_reading.h) gives, in
// the same order:
//
//   fields  the document's field names, each once, in the order first seen
//           (the order in which the index gives new fields their slots);
//   terms   the distinct words of each field (the field a number in
//           `fields`), with the number of times each occurs;
//   words   each word as its term, at its position;
//   values  the first value of each slot: the field's number slot or, next
//           to it, its date slot.
//
// IndexChange carries a prepared document, or an identifier to remove, to
// RiffleMemorySearchEngine::Apply (index_batch.h gathers them).
#ifndef TARNWICK_SEARCH_PREPARED_DOCUMENT_H_
#define TARNWICK_SEARCH_PREPARED_DOCUMENT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tarnwick::search::search_internal {

// The most bytes of a value the index keeps (a date's 12; numbers take at
// most 9).
inline constexpr std::size_t kMaxValueBytes = 12;

struct PreparedDocument {
  // A distinct word of a field.
  struct Term {
    uint32_t field = 0;  // in `fields`
    uint32_t at = 0;     // in `bytes`
    uint32_t size = 0;
    uint32_t wdf = 0;      // its occurrences in the document
    std::size_t hash = 0;  // std::hash of the word's bytes
  };
  struct Word {
    uint32_t term = 0;      // in `terms`
    uint32_t position = 0;  // from 1, with the gaps between texts
  };
  struct Value {
    uint32_t field = 0;  // in `fields`
    bool date = false;   // in the field's date slot, else in its number slot
    uint8_t size = 0;
    char bytes[kMaxValueBytes] = {};
  };

  std::string_view WordOf(const Term& term) const {
    return std::string_view(bytes).substr(term.at, term.size);
  }

  std::string id;
  std::size_t id_hash = 0;  // std::hash of `id`
  std::vector<std::string> fields;
  std::string bytes;        // the terms' words, one after another
  std::vector<Term> terms;  // in the order first seen
  std::vector<Word> words;  // in position order
  std::vector<Value> values;
};

// Checks and reads `document` for the index under `id`: fails as Index does
// for a bad identifier or document ("search index: ..."). Touches no index.
// May throw std::bad_alloc.
Result<PreparedDocument> PrepareDocument(std::string_view id, const Json& document);

// A change to the index, made apart from it.
struct IndexChange {
  enum class Kind : uint8_t { kPut, kRemove };
  Kind kind = Kind::kPut;
  // The document to put; of a removal, only the identifier is set.
  PreparedDocument document;
};

}  // namespace tarnwick::search::search_internal

#endif  // TARNWICK_SEARCH_PREPARED_DOCUMENT_H_
