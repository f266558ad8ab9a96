/*
 * Encodes values so that byte order is sort order, and reads leaves into words and values. Read
 * handles each leaf by its type. An RFC 3339 text gives only a date in the slot after its field's
 * number slot. Other texts always give words and, when they are decimals, a number. Numbers give
 * both a number and words, and booleans give words only. Positions run across the whole document,
 * and each slot passes only its first value on.
 */
#include "search/document_reading.h"

#include <xapian.h>

#include <algorithm>
#include <utility>

#include "search/text_analysis.h"

namespace tarnwick::search::search_internal {
namespace {

std::string EncodeDate(int64_t seconds, uint32_t nanos) {
  std::string out(12, '\0');
  // Flipping the sign bit puts negative seconds below positive ones in unsigned order: -1 becomes
  // 0x7FFF...FF and 0 becomes 0x8000...00.
  uint64_t s = static_cast<uint64_t>(seconds) ^ (uint64_t{1} << 63);
  for (int i = 7; i >= 0; --i, s >>= 8) out[i] = static_cast<char>(s & 0xff);
  for (int i = 11; i >= 8; --i, nanos >>= 8) out[i] = static_cast<char>(nanos & 0xff);
  return out;
}

bool LooksLikeRfc3339(std::string_view s) {
  auto digit = [&](std::size_t i) { return s[i] >= '0' && s[i] <= '9'; };
  // A cheap shape check that lets most texts skip the full parser.
  return s.size() >= 20 && s.size() <= 40 && digit(0) && digit(1) && digit(2) && digit(3) &&
         s[4] == '-' && s[7] == '-' && (s[10] == 'T' || s[10] == 't');
}

}  // namespace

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
  // Carries the step across a second: 0 ns stepped by -1 gives 999999999 ns of the second before.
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

void DocumentReading::Read(const std::vector<Leaf>& leaves) {
  for (const Leaf& leaf : leaves) {
    switch (leaf.type) {
      case Leaf::Type::kText:
        if (auto t = IndexedDate(leaf.text)) {
          // A zero time gives no value, and it gives no words either, since the break is taken in
          // both cases.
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
    // Too-long words still take a position, so the words after them keep their places. For field
    // "title" the prefix is 7 bytes.
    if (prefix + word.size() <= kMaxTermBytes) Word(field, word, position_);
  }
  // The gap follows only texts that gave words.
  position_ += kFieldGap;
}

void DocumentReading::SetValue(Slot slot, std::string encoded) {
  // Later values of a slot are dropped, so ranges see the first one.
  if (std::find(set_.begin(), set_.end(), slot) != set_.end()) return;
  set_.push_back(slot);
  Value(slot, std::move(encoded));
}

}  // namespace tarnwick::search::search_internal
