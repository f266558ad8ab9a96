#include "search/document.h"

#include <fmt/format.h>
#include <xapian.h>

#include <algorithm>
#include <utility>

#include "search/search_engine.h"
#include "search/text_analysis.h"

namespace tarnwick::search::search_internal {
namespace {

// Dates sort as 12 bytes: the Unix seconds with the sign bit flipped and then
// the nanoseconds, both big-endian, so that byte order is time order and
// nanoseconds are kept exactly.
std::string EncodeDate(int64_t seconds, uint32_t nanos) {
  std::string out(12, '\0');
  uint64_t s = static_cast<uint64_t>(seconds) ^ (uint64_t{1} << 63);
  for (int i = 7; i >= 0; --i, s >>= 8) out[i] = static_cast<char>(s & 0xff);
  for (int i = 11; i >= 8; --i, nanos >>= 8) out[i] = static_cast<char>(nanos & 0xff);
  return out;
}

bool LooksLikeRfc3339(std::string_view s) {
  auto digit = [&](std::size_t i) { return s[i] >= '0' && s[i] <= '9'; };
  return s.size() >= 20 && s.size() <= 40 && digit(0) && digit(1) && digit(2) && digit(3) &&
         s[4] == '-' && s[7] == '-' && (s[10] == 'T' || s[10] == 't');
}

class Flattener {
 public:
  explicit Flattener(FieldSlots& slots) : slots_(slots) {}

  Status AddObject(const Json& object, const std::string& parent, int depth) {
    if (depth > kMaxDocumentDepth) return TooDeep();
    for (auto it = object.begin(); it != object.end(); ++it) {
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
        Add(Leaf::Type::kText, field, value.get_ref<const std::string&>(), 0);
        return {};
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned:
      case Json::value_t::number_float:
        Add(Leaf::Type::kNumber, field, DumpJson(value), value.get<double>());
        return {};
      case Json::value_t::boolean:
        Add(Leaf::Type::kBool, field, value.get<bool>() ? "true" : "false", 0);
        return {};
      case Json::value_t::array:
        if (depth + 1 > kMaxDocumentDepth) return TooDeep();
        for (const auto& element : value) {
          auto s = AddValue(field, element, depth + 1);
          if (!s) return s;
        }
        return {};
      case Json::value_t::object:
        return AddObject(value, field, depth + 1);
      default:  // null, binary
        return {};
    }
  }

  void Add(Leaf::Type type, const std::string& field, std::string text, double number) {
    Leaf& leaf = leaves_.emplace_back();
    leaf.type = type;
    leaf.field = field;
    leaf.slot = *slots_.Of(field, /*create=*/true);
    leaf.text = std::move(text);
    leaf.number = number;
  }

  FieldSlots& slots_;
  std::vector<Leaf> leaves_;
};

}  // namespace

bool SplitTerm(std::string_view term, std::string_view& field, std::string_view& word) {
  const std::size_t colon = term.rfind(':');
  if (term.empty() || term.front() != 'F' || colon == std::string_view::npos || colon == 0) {
    return false;
  }
  field = term.substr(1, colon - 1);
  word = term.substr(colon + 1);
  return true;
}

std::optional<Time> IndexedDate(std::string_view text) {
  if (!LooksLikeRfc3339(text)) return std::nullopt;
  auto t = Time::ParseRfc3339(text);
  if (!t) return std::nullopt;
  return *t;
}

std::string SortableDate(const Time& t) {
  return EncodeDate(t.UnixSeconds(), static_cast<uint32_t>(t.Nanosecond()));
}

std::string SortableDateStep(const Time& t, int step) {
  int64_t s = t.UnixSeconds();
  int64_t ns = t.Nanosecond() + step;
  if (ns < 0) {
    ns += 1000000000;
    --s;
  } else if (ns >= 1000000000) {
    ns -= 1000000000;
    ++s;
  }
  return EncodeDate(s, static_cast<uint32_t>(ns));
}

std::string SortableNumber(double number) { return Xapian::sortable_serialise(number); }

std::optional<Slot> FieldSlots::Of(const std::string& field, bool create) {
  auto it = slots.find(field);
  if (it != slots.end()) return it->second;
  if (!create) return std::nullopt;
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
  for (ScoredHit& hit : *hits) ids.push_back(std::move(hit.id));
  return ids;
}

Result<std::vector<Leaf>> FlattenDocument(const Json& document, FieldSlots& slots) {
  Flattener flattener(slots);
  auto s = flattener.AddObject(document, "", 0);
  if (!s) return std::unexpected(s.error());
  return flattener.TakeLeaves();
}

void DocumentReading::Read(const std::vector<Leaf>& leaves) {
  for (const Leaf& leaf : leaves) {
    switch (leaf.type) {
      case Leaf::Type::kText:
        if (auto t = IndexedDate(leaf.text)) {
          if (!t->IsZero()) SetValue(leaf.slot + 1, SortableDate(*t));
          break;
        }
        if (auto number = ParseDecimal(leaf.text)) SetValue(leaf.slot, SortableNumber(*number));
        AddText(leaf.field, leaf.text);
        break;
      case Leaf::Type::kNumber:
        SetValue(leaf.slot, SortableNumber(leaf.number));
        AddText(leaf.field, leaf.text);
        break;
      case Leaf::Type::kBool:
        AddText(leaf.field, leaf.text);
        break;
    }
  }
}

void DocumentReading::AddText(const std::string& field, std::string_view text) {
  words_.clear();
  SplitWords(text, words_);
  if (words_.empty()) return;
  // "F<field>:<word>"
  const std::size_t prefix = field.size() + 2;
  for (const std::string& word : words_) {
    ++position_;
    if (prefix + word.size() <= kMaxTermBytes) Word(field, word, position_);
  }
  position_ += kFieldGap;
}

void DocumentReading::SetValue(Slot slot, std::string encoded) {
  if (std::find(set_.begin(), set_.end(), slot) != set_.end()) return;
  set_.push_back(slot);
  Value(slot, std::move(encoded));
}

}  // namespace tarnwick::search::search_internal
