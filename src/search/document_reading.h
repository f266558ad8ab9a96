// What the index keeps of a document: internal to the search engines.
//
// A document reaches the index as leaves, one per value, each with its field
// name and the field's value slot (document.h flattens the JSON into them).
// DocumentReading reads leaves into what an index keeps, and gives each
// piece to its subclass: the words of each text at their positions, and the
// encoded value of each slot. Both engines read documents this way (the
// compact one through prepared_document.h, the reference one in
// reference/shard.cc), so that they hold the same words at the same positions
// and the same values; the query plans encode their range bounds with the
// same functions.
#ifndef TARNWICK_SEARCH_DOCUMENT_READING_H_
#define TARNWICK_SEARCH_DOCUMENT_READING_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"

namespace tarnwick::search::search_internal {

using Slot = uint32_t;

// Positions left between two fields (and array elements) so that a phrase
// never reaches across.
inline constexpr uint32_t kFieldGap = 100;
// The longest term ("F<field>:<word>") the index keeps.
inline constexpr std::size_t kMaxTermBytes = 245;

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

#endif  // TARNWICK_SEARCH_DOCUMENT_READING_H_
