// How a document is read for the index: internal to the search engines.
//
// A JSON document is flattened into leaves (one per value, with its field
// name and the field's value slot); a leaf's text is cut into words at the
// positions a phrase looks at. Both engines (memory_search_engine.h and
// reference/xapian_search_engine.h) read documents through this file, so
// that they hold the same words at the same positions and the same values.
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
#include "base/time.h"
#include "search/search_engine.h"

namespace tarnwick::search::search_internal {

using Slot = uint32_t;

inline constexpr Slot kIdSlot = 0;
inline constexpr Slot kFirstFieldSlot = 1;
// Positions left between two fields (and array elements) so that a phrase
// never reaches across.
inline constexpr uint32_t kFieldGap = 100;
// The longest term ("F<field>:<word>") the index keeps.
inline constexpr std::size_t kMaxTermBytes = 245;

inline std::string FieldPrefix(std::string_view lower_field) {
  return "F" + std::string(lower_field) + ":";
}

// The field and the word of a term "F<field>:<word>"; false for anything
// else.
bool SplitTerm(std::string_view term, std::string_view& field, std::string_view& word);

// The time a text spells when it is an RFC 3339 time: such a text is kept
// as a date for ranges, without words.
std::optional<Time> IndexedDate(std::string_view text);

// Dates sort as 12 bytes: the Unix seconds with the sign bit flipped and then
// the nanoseconds, both big-endian, so that byte order is time order and
// nanoseconds are kept exactly.
std::string SortableDate(const Time& t);
// The encoded instant one nanosecond after (step 1) or before (step -1) `t`.
std::string SortableDateStep(const Time& t, int step);
// A number encoded so that byte order is numeric order (Xapian's
// sortable_serialise, at most 9 bytes).
std::string SortableNumber(double number);

// One value of a document, flattened from the JSON by the caller.
struct Leaf {
  enum class Type : uint8_t { kText, kNumber, kBool };
  Type type = Type::kText;
  std::string field;  // lower-cased, nested names joined with "."
  Slot slot = 0;      // number slot; the date slot is the next one
  std::string text;   // the text, or the number as JSON text
  double number = 0;
};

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

// What the index keeps of a document's leaves, in order: each word of a text
// at its position, and the value of each slot (ranges see the first number
// or date of a field).
class DocumentReading {
 public:
  // Called with each word and its position (from 1); positions jump by
  // kFieldGap after each text that gave words.
  virtual void Word(std::string_view field, const std::string& word, uint32_t position) = 0;
  // Called with the first value of each slot.
  virtual void Value(Slot slot, std::string encoded) = 0;

  void Read(const std::vector<Leaf>& leaves);

 protected:
  ~DocumentReading() = default;

 private:
  void AddText(const std::string& field, std::string_view text);
  void SetValue(Slot slot, std::string encoded);

  uint32_t position_ = 0;
  std::vector<std::string> words_;
  std::vector<Slot> set_;  // slots given a value
};

}  // namespace tarnwick::search::search_internal

#endif  // TARNWICK_SEARCH_DOCUMENT_H_
