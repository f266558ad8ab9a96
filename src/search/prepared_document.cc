#include "search/prepared_document.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "search/document.h"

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
    PreparedDocument::Word& entry = out_.words.emplace_back();
    entry.field = field_;
    entry.position = position;
    entry.at = static_cast<uint32_t>(out_.bytes.size());
    entry.size = static_cast<uint32_t>(word.size());
    entry.hash = std::hash<std::string_view>{}(word);
    out_.bytes.append(word);
  }

  void Value(Slot slot, std::string encoded) override {
    PreparedDocument::Value& entry = out_.values.emplace_back();
    entry.field = FieldOfSlot(slot);
    entry.date = (slot - kFirstFieldSlot) % 2 == 1;
    entry.size = static_cast<uint8_t>(std::min(encoded.size(), sizeof(entry.bytes)));
    std::memcpy(entry.bytes, encoded.data(), entry.size);
  }

 private:
  PreparedDocument& out_;
  FieldSlots& slots_;
  // The field of the last word (a field may be named "").
  bool field_known_ = false;
  std::string field_name_;
  uint32_t field_ = 0;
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
