#include "search/prepared_document.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "search/document.h"
#include "search/document_reading.h"

namespace tarnwick::search::search_internal {
namespace {

// The number of a field among the document's own, from its slot there.
uint32_t FieldOfSlot(Slot slot) { return (slot - kFirstFieldSlot) / 2; }

// Records what DocumentReading gives into a PreparedDocument.
class Preparer final : public DocumentReading {
 public:
  Preparer(PreparedDocument& out, FieldSlots& slots) : out_(out), slots_(slots) {}

  void Word(std::string_view field, const std::string& word, uint32_t position) override {
    if (!field_known_ || field != field_name_) {
      field_known_ = true;
      field_name_ = field;
      field_ = FieldOfSlot(*slots_.Of(field_name_, /*create=*/false));
    }
    const std::size_t hash = std::hash<std::string_view>{}(word);
    out_.words.push_back({TermOf(word, hash), position});
  }

  void Value(Slot slot, std::string encoded) override {
    PreparedDocument::Value& entry = out_.values.emplace_back();
    entry.field = FieldOfSlot(slot);
    entry.date = (slot - kFirstFieldSlot) % 2 == 1;
    entry.size = static_cast<uint8_t>(std::min(encoded.size(), sizeof(entry.bytes)));
    std::memcpy(entry.bytes, encoded.data(), entry.size);
  }

 private:
  // The number of the word in the current field among the document's terms,
  // made for a new one.
  uint32_t TermOf(std::string_view word, std::size_t hash) {
    if ((out_.terms.size() + 1) * 2 > table_.size()) Grow();
    const std::size_t mask = table_.size() - 1;
    std::size_t at = (31 * hash + field_) & mask;
    for (; table_[at] != 0; at = (at + 1) & mask) {
      PreparedDocument::Term& term = out_.terms[table_[at] - 1];
      if (term.hash == hash && term.field == field_ && out_.WordOf(term) == word) {
        ++term.wdf;
        return table_[at] - 1;
      }
    }
    const auto number = static_cast<uint32_t>(out_.terms.size());
    out_.terms.push_back({.field = field_,
                          .at = static_cast<uint32_t>(out_.bytes.size()),
                          .size = static_cast<uint32_t>(word.size()),
                          .wdf = 1,
                          .hash = hash});
    out_.bytes.append(word);
    table_[at] = number + 1;
    return number;
  }

  void Grow() {
    std::vector<uint32_t> table(std::max<std::size_t>(table_.size() * 2, 64), 0);
    const std::size_t mask = table.size() - 1;
    for (std::size_t t = 0; t < out_.terms.size(); ++t) {
      const PreparedDocument::Term& term = out_.terms[t];
      std::size_t at = (31 * term.hash + term.field) & mask;
      while (table[at] != 0) at = (at + 1) & mask;
      table[at] = static_cast<uint32_t>(t + 1);
    }
    table_ = std::move(table);
  }

  PreparedDocument& out_;
  FieldSlots& slots_;
  // The field of the last word (a field may be named "").
  bool field_known_ = false;
  std::string field_name_;
  uint32_t field_ = 0;
  // The document's terms by their words (0: empty, else number + 1).
  std::vector<uint32_t> table_;
};

}  // namespace

Result<PreparedDocument> PrepareDocument(std::string_view id, const Json& document) {
  if (auto s = CheckIndexed(id, document); !s) return std::unexpected(s.error());
  // Slots of the document's own: field i has the number slot 1 + 2i.
  FieldSlots slots;
  auto leaves = FlattenDocument(document, slots);
  if (!leaves) return FailWrap("search index", leaves.error());
  PreparedDocument prepared;
  prepared.id = id;
  prepared.id_hash = std::hash<std::string_view>{}(id);
  prepared.fields.resize(slots.slots.size());
  for (auto& [field, slot] : slots.slots) prepared.fields[FieldOfSlot(slot)] = field;
  Preparer preparer(prepared, slots);
  preparer.Read(*leaves);
  return prepared;
}

}  // namespace tarnwick::search::search_internal
