// How a document comes to the index: internal to the search engines.
//
// A JSON document is checked and flattened into leaves (one per value, with
// its field name and the field's value slot); document_reading.h then reads
// the leaves into words and values. Both engines (memory_search_engine.h and
// reference/xapian_search_engine.h) take documents in through this file, so
// that they give fields the same slots and name terms alike.
//
// Terms, as the query plans name them:
//   "F<field>:<word>"        a word of a field (field name lower-cased)
// Words never hold ":" (the text analysis cuts there); field names may.
#ifndef TARNWICK_SEARCH_DOCUMENT_H_
#define TARNWICK_SEARCH_DOCUMENT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "search/document_reading.h"
#include "search/search_engine.h"

namespace tarnwick::search::search_internal {

inline constexpr Slot kIdSlot = 0;
inline constexpr Slot kFirstFieldSlot = 1;

inline std::string FieldPrefix(std::string_view lower_field) {
  return "F" + std::string(lower_field) + ":";
}

// The field and the word of a term "F<field>:<word>"; false for anything
// else.
bool SplitTerm(std::string_view term, std::string_view& field, std::string_view& word);

// Field names and their value slots, given out in the order fields are first
// seen: each field gets a number slot and, after it, a date slot.
struct FieldSlots {
  // Field name -> its number slot. Iterated to look a word up in every
  // field.
  std::unordered_map<std::string, Slot> slots;
  Slot next_slot = kFirstFieldSlot;

  // The number slot of `field` (the date slot is the next one), made when
  // `create` is set; nullopt for an unknown field otherwise.
  std::optional<Slot> Of(const std::string& field, bool create);
};

// The checks Index makes before it reads a document: an identifier that is
// not empty and at most kMaxIdentifierBytes long, and a JSON object.
Status CheckIndexed(std::string_view id, const Json& document);

// The identifiers of `hits`, best first (Query of QueryWithWeights).
Result<std::vector<std::string>> IdsOf(Result<std::vector<ScoredHit>> hits);

// Flattens a JSON document into its leaves, checking it and giving new field
// names their value slots.
Result<std::vector<Leaf>> FlattenDocument(const Json& document, FieldSlots& slots);

}  // namespace tarnwick::search::search_internal

#endif  // TARNWICK_SEARCH_DOCUMENT_H_
