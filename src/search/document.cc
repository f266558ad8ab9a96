/*
 * Turns a JSON document into leaves, and holds the helpers both engines share around that.
 * FlattenDocument walks the object depth-first through Flattener: AddObject builds each dotted,
 * lower-cased field name, AddValue branches on the JSON type, and Add records a leaf with its
 * field's number slot. Add creates a slot for each new name, so slots follow first-seen order
 * across documents. The first error stops the walk and drops the leaves, but slots already made
 * stay.
 */
#include "search/document.h"

#include <fmt/format.h>

#include <utility>

#include "search/search_engine.h"
#include "search/text_analysis.h"

namespace tarnwick::search::search_internal {
namespace {

class Flattener {
 public:
  explicit Flattener(FieldSlots& slots) : slots_(slots) {}

  Status AddObject(const Json& object, const std::string& parent, int depth) {
    // Depth starts at 0 for the top object, and arrays count as a level too, so in {"a":[{"b":1}]}
    // the inner object sits at depth 2.
    if (depth > kMaxDocumentDepth) return TooDeep();
    for (auto it = object.begin(); it != object.end(); ++it) {
      // The length limit applies to the joined path, so many short keys can still fail;
      // {"A":{"B":1}} gives "a.b".
      std::string field = parent.empty() ? LowerCase(it.key()) : parent + "." + LowerCase(it.key());
      if (field.size() > kMaxFieldNameBytes) {
        return Failf("field name longer than {} bytes", kMaxFieldNameBytes);
      }
      auto s = AddValue(field, it.value(), depth);
      if (!s) return s;
    }
    return {};
  }

  std::vector<Leaf> TakeLeaves() { return std::move(leaves_); }

 private:
  static std::unexpected<Error> TooDeep() {
    return Failf("document is nested deeper than {} levels", kMaxDocumentDepth);
  }

  Status AddValue(const std::string& field, const Json& value, int depth) {
    switch (value.type()) {
      case Json::value_t::string:
        // Strings keep their raw text; DocumentReading decides later whether they are dates or
        // numbers.
        Add(Leaf::Type::kText, field, value.get_ref<const std::string&>(), 0);
        return {};
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned:
      case Json::value_t::number_float:
        // A number keeps its JSON text for words and its double for the number slot.
        Add(Leaf::Type::kNumber, field, DumpJson(value), value.get<double>());
        return {};
      case Json::value_t::boolean:
        Add(Leaf::Type::kBool, field, value.get<bool>() ? "true" : "false", 0);
        return {};
      case Json::value_t::array:
        if (depth + 1 > kMaxDocumentDepth) return TooDeep();
        // Each element becomes its own leaf under the same field name.
        for (const auto& element : value) {
          auto s = AddValue(field, element, depth + 1);
          if (!s) return s;
        }
        return {};
      case Json::value_t::object:
        return AddObject(value, field, depth + 1);
      // Nulls and binary values add no leaf and no slot.
      default:  // null, binary
        return {};
    }
  }

  void Add(Leaf::Type type, const std::string& field, std::string text, double number) {
    Leaf& leaf = leaves_.emplace_back();
    leaf.type = type;
    leaf.field = field;
    // With create set, Of always returns a slot, so the dereference holds.
    leaf.slot = *slots_.Of(field, /*create=*/true);
    leaf.text = std::move(text);
    leaf.number = number;
  }

  FieldSlots& slots_;
  std::vector<Leaf> leaves_;
};

}  // namespace

bool SplitTerm(std::string_view term, std::string_view& field, std::string_view& word) {
  // The last colon splits, because field names may hold ":" but words never do: "Fa:b:c" gives
  // field "a:b" and word "c".
  const std::size_t colon = term.rfind(':');
  if (term.empty() || term.front() != 'F' || colon == std::string_view::npos || colon == 0) {
    return false;
  }
  field = term.substr(1, colon - 1);
  word = term.substr(colon + 1);
  return true;
}

std::optional<Slot> FieldSlots::Of(const std::string& field, bool create) {
  auto it = slots.find(field);
  if (it != slots.end()) return it->second;
  if (!create) return std::nullopt;
  // Each field takes two slots, its number slot and the date slot after it: starting from 1, the
  // first two fields get 1 and 3, and their dates 2 and 4.
  Slot slot = next_slot;
  next_slot += 2;
  slots.emplace(field, slot);
  return slot;
}

Status CheckIndexed(std::string_view id, const Json& document) {
  if (id.empty()) return Fail("search index: empty identifier");
  if (id.size() > kMaxIdentifierBytes) {
    return Failf("search index: identifier longer than {} bytes", kMaxIdentifierBytes);
  }
  if (!document.is_object()) {
    return Failf("search index: document is {}, not an object", document.type_name());
  }
  return {};
}

Result<std::vector<std::string>> IdsOf(Result<std::vector<ScoredHit>> hits) {
  if (!hits) return std::unexpected(hits.error());
  std::vector<std::string> ids;
  ids.reserve(hits->size());
  // Identifiers are moved out in hit order, and an error passes through unchanged.
  for (ScoredHit& hit : *hits) ids.push_back(std::move(hit.id));
  return ids;
}

Result<std::vector<Leaf>> FlattenDocument(const Json& document, FieldSlots& slots) {
  Flattener flattener(slots);
  auto s = flattener.AddObject(document, "", 0);
  if (!s) return std::unexpected(s.error());
  return flattener.TakeLeaves();
}

}  // namespace tarnwick::search::search_internal
