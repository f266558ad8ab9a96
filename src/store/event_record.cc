/*
 * Turns event records into their JSON texts and back, and supplies the base64 codec and the
 * raw-slice scanners that this needs. Reading a record first tries FastRecordReader over the whole
 * text. When that gives up, the text is parsed as JSON, the header fields are read from the parsed
 * object, and a "Data" that is not a string is cut out of the original text with
 * ScanObjectMembers, so its raw JSON comes through unchanged. The scanners (SkipSpace, SkipString,
 * SkipValue) only find where values end; they rely on the text having passed ParseJson, except in
 * ScanRecordTypes, which checks each structural character itself. Writing builds a Json object
 * field by field: the clear and stored forms share WriteHeaderStart and WriteHeaderRest and differ
 * only in where "Data" goes and how it is written.
 */
#include "store/event_record.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "base/text.h"
#include "domain/event_constructors.h"

namespace tarnwick::store {
namespace {

// ---------------------------------------------------------------------------
// A scanner over JSON text that has already been validated by the parser:
// it only finds where values start and end.
// ---------------------------------------------------------------------------

size_t SkipSpace(std::string_view t, size_t p) {
  while (p < t.size() && IsBlank(t[p])) ++p;
  return p;
}

// `p` is at the opening quote; returns the position after the closing one.
// Stored records hold long base64 texts, so the quotes are found with memchr
// and a quote counts as closing when an even number of backslashes stands
// before it.
size_t SkipString(std::string_view t, size_t p) {
  // Backslashes are counted back only as far as `first`, so the opening quote never counts as
  // escaping anything. For example, in the text "a\\" the final quote has two backslashes before
  // it, an even count, so it closes the string.
  const size_t first = p + 1;
  size_t from = first;
  while (from < t.size()) {
    const void* hit = std::memchr(t.data() + from, '"', t.size() - from);
    // An unterminated string runs to the end of the text, and callers read t.size() as "nothing
    // more".
    if (hit == nullptr) return t.size();
    const size_t quote = static_cast<size_t>(static_cast<const char*>(hit) - t.data());
    size_t backslashes = 0;
    while (quote - backslashes > first && t[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote + 1;
    // An odd count means this quote is escaped, so the search resumes just past it.
    from = quote + 1;
  }
  return t.size();
}

// `p` is at the first character of a value; returns the position after it.
size_t SkipValue(std::string_view t, size_t p) {
  // Past the end it returns t.size(), so the caller's substr gives an empty slice.
  if (p >= t.size()) return t.size();
  char c = t[p];
  if (c == '"') return SkipString(t, p);
  if (c == '{' || c == '[') {
    // Depth counts both kinds of bracket together, and strings are skipped whole so that brackets
    // inside them do not count. For example, in [{"a":"]"}] depth goes to 1, then 2, the quoted
    // "]" is skipped, depth drops to 1 at the brace and to 0 at the last bracket, and the position
    // after that bracket is returned.
    int depth = 0;
    while (p < t.size()) {
      char d = t[p];
      if (d == '"') {
        p = SkipString(t, p);
        continue;
      }
      if (d == '{' || d == '[') {
        ++depth;
      } else if (d == '}' || d == ']') {
        if (--depth == 0) return p + 1;
      }
      ++p;
    }
    return t.size();
  }
  while (p < t.size() && !IsBlank(t[p]) && t[p] != ',' && t[p] != '}' && t[p] != ']') ++p;
  // A number, true, false or null ends at the first blank, comma or closing bracket, and that
  // character is left for the caller.
  return p;
}

// Members of a validated JSON object.
std::vector<RawJsonMember> ScanObjectMembers(std::string_view t) {
  std::vector<RawJsonMember> out;
  size_t p = SkipSpace(t, 0);
  // Anything that is not an object yields an empty list.
  if (p >= t.size() || t[p] != '{') return out;
  p = SkipSpace(t, p + 1);
  while (p < t.size() && t[p] == '"') {
    size_t key_end = SkipString(t, p);
    std::string key;
    // The key slice still holds its quotes and escapes, so it goes through the JSON parser to be
    // unescaped; a key that does not parse stays empty.
    if (auto k = ParseJson(t.substr(p, key_end - p)); k && k->is_string()) {
      key = k->get<std::string>();
    }
    p = SkipSpace(t, key_end);
    // Scanning stops at the first unexpected character and returns the members found so far
    // instead of failing.
    if (p >= t.size() || t[p] != ':') break;
    p = SkipSpace(t, p + 1);
    size_t value_end = SkipValue(t, p);
    out.push_back(RawJsonMember{std::move(key), t.substr(p, value_end - p)});
    p = SkipSpace(t, value_end);
    if (p >= t.size() || t[p] != ',') break;
    p = SkipSpace(t, p + 1);
  }
  return out;
}

// Elements of a validated JSON array.
std::vector<std::string_view> ScanArrayElements(std::string_view t) {
  std::vector<std::string_view> out;
  size_t p = SkipSpace(t, 0);
  if (p >= t.size() || t[p] != '[') return out;
  p = SkipSpace(t, p + 1);
  // An empty array is checked here so that "]" is not taken as an element.
  if (p < t.size() && t[p] == ']') return out;
  while (p < t.size()) {
    size_t end = SkipValue(t, p);
    out.push_back(t.substr(p, end - p));
    p = SkipSpace(t, end);
    if (p >= t.size() || t[p] != ',') break;
    p = SkipSpace(t, p + 1);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Record fields.
// ---------------------------------------------------------------------------

template <typename T>
Status ReadField(const Json& object, const char* name, T& value) {
  // A missing field leaves `value` untouched and is not an error.
  const Json* v = FindField(object, name);
  if (v == nullptr) return Ok();
  // A conversion error is prefixed with the field's name, as in "field Version: ...".
  if (Status s = FromJson(*v, value); !s) return FailWrap(std::string("field ") + name, s.error());
  return Ok();
}

Status ReadHeaderFields(const Json& object, EventRecord& r) {
  // Only the object's type is checked here; each field's type is checked by FromJson in ReadField,
  // and reading stops at the first failure.
  if (!object.is_object()) {
    return Failf("cannot read {} as an event record", json_internal::TypeName(object));
  }
  Status s;
  if (s = ReadField(object, "Id", r.Id); !s) return s;
  if (s = ReadField(object, "Time", r.Time); !s) return s;
  if (s = ReadField(object, "Type", r.Type); !s) return s;
  if (s = ReadField(object, "Version", r.Version); !s) return s;
  if (s = ReadField(object, "Serial", r.Serial); !s) return s;
  if (s = ReadField(object, "CausationId", r.CausationId); !s) return s;
  if (s = ReadField(object, "CorrelationId", r.CorrelationId); !s) return s;
  if (s = ReadField(object, "AggregateId", r.AggregateId); !s) return s;
  return ReadField(object, "AggregateType", r.AggregateType);
}

// Reads "Data" from the parsed object when it is a string (or missing).
// Returns false when the raw text is needed instead.
Result<bool> ReadDataFromParsed(const Json& object, std::string& data) {
  const Json* v = FindField(object, "Data");
  if (v == nullptr) return true;
  // An object, array, number, boolean or null must be kept as its raw text, which the parsed Json
  // cannot give back, so the caller scans the original text again.
  if (!v->is_string()) return false;
  auto bytes = DecodeStdBase64(v->get_ref<const std::string&>());
  if (!bytes) return FailWrap("field Data", bytes.error());
  data = std::move(*bytes);
  return true;
}

// Reads a record from its parsed object and, when "Data" is not a string,
// from its own validated text.
Result<RawJsonEventRecord> ReadRecord(const Json& object, std::string_view text) {
  RawJsonEventRecord out;
  if (Status s = ReadHeaderFields(object, out.Record); !s) return std::unexpected(s.error());
  auto done = ReadDataFromParsed(object, out.Data);
  if (!done) return std::unexpected(done.error());
  // The text is scanned again only in this case. FindRawMember prefers a key spelled exactly
  // "Data" and otherwise takes one in any case.
  if (!*done) {
    std::vector<RawJsonMember> members = ScanObjectMembers(text);
    if (const RawJsonMember* m = FindRawMember(members, "Data"); m != nullptr) {
      out.Data = std::string(m->Value);
    }
  }
  return out;
}

// The clear form puts "Data" between this half and WriteHeaderRest; the stored form puts it after
// both halves.
void WriteHeaderStart(Json& obj, const EventRecord& r) {
  obj["Id"] = r.Id;
  obj["Time"] = r.Time.Rfc3339();
  obj["Type"] = r.Type;
}

void WriteHeaderRest(Json& obj, const EventRecord& r, bool with_aggregate) {
  obj["Version"] = r.Version;
  obj["Serial"] = r.Serial;
  obj["CausationId"] = r.CausationId;
  obj["CorrelationId"] = r.CorrelationId;
  // Empty aggregate fields are always left out; with `with_aggregate` false they are left out even
  // when set.
  if (with_aggregate && !r.AggregateId.empty()) obj["AggregateId"] = r.AggregateId;
  if (with_aggregate && !r.AggregateType.empty()) obj["AggregateType"] = r.AggregateType;
}

// ---------------------------------------------------------------------------
// Fast reader for records in the form this system writes: flat objects whose
// values are plain texts (no escapes, ASCII) and integers. Reading a
// replica's whole history back goes through it. Anything else (escapes,
// other value types, duplicate keys, a bad time or base64, broken JSON)
// makes it give up, and the full parser reads the text instead, so both
// paths accept and reject exactly the same inputs.
// ---------------------------------------------------------------------------

class FastRecordReader {
 public:
  // The reader keeps a view of `text`, which must outlive it, and `p_` only moves forward except
  // for the unknown-key retry in Member.
  explicit FastRecordReader(std::string_view text) : t_(text) {}

  // A whole text holding one record.
  bool ReadOne(RawJsonEventRecord& out) { return Object(out) && AtEnd(); }

  // A whole text holding an array of records.
  bool ReadList(std::vector<RawJsonEventRecord>& out) {
    // On any failure `out` may already hold some records; the caller throws it away and falls back
    // to the full parser.
    if (!Take('[')) return false;
    // An empty list counts only when nothing but white space follows it.
    if (Take(']')) return AtEnd();
    do {
      RawJsonEventRecord rec;
      if (!Object(rec)) return false;
      out.push_back(std::move(rec));
    } while (Take(','));
    return Take(']') && AtEnd();
  }

 private:
  // Skips white space, then takes `c` only if it is next. On a miss the position stays after the
  // white space, which does no harm because the caller then either fails or tries another
  // character.
  bool Take(char c) {
    p_ = SkipSpace(t_, p_);
    if (p_ < t_.size() && t_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }

  bool AtEnd() { return SkipSpace(t_, p_) == t_.size(); }

  bool PlainString(std::string_view& out) {
    p_ = SkipSpace(t_, p_);
    if (p_ >= t_.size() || t_[p_] != '"') return false;
    const size_t begin = ++p_;
    while (p_ < t_.size()) {
      const auto c = static_cast<unsigned char>(t_[p_]);
      if (c == '"') {
        out = t_.substr(begin, p_ - begin);
        ++p_;
        return true;
      }
      // Escapes, control characters and non-ASCII bytes make the reader give up, so the slice it
      // returns is always the exact string value and needs no unescaping. It points into the
      // input.
      if (c == '\\' || c < 0x20 || c >= 0x80) return false;
      ++p_;
    }
    return false;
  }

  bool Integer(int64_t& out) {
    p_ = SkipSpace(t_, p_);
    size_t begin = p_;
    if (p_ < t_.size() && t_[p_] == '-') ++p_;
    const size_t digits = p_;
    while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') ++p_;
    // Rejects an empty run of digits and leading zeros such as "007"; "0" and "-0" pass.
    if (p_ == digits || (t_[digits] == '0' && p_ - digits > 1)) return false;
    // A fraction or an exponent marks a number that is not an integer, and such numbers are left
    // to the full parser.
    if (p_ < t_.size() && (t_[p_] == '.' || t_[p_] == 'e' || t_[p_] == 'E')) return false;
    auto [end, ec] = std::from_chars(t_.data() + begin, t_.data() + p_, out);
    // from_chars fails on values outside int64_t, such as 9223372036854775808, and that record
    // then goes to the full parser.
    return ec == std::errc() && end == t_.data() + p_;
  }

  bool Object(RawJsonEventRecord& out) {
    if (!Take('{')) return false;
    // An empty object reads as a record with every field left empty.
    if (Take('}')) return true;
    // One bit for each index into kNames, set when that field has been read.
    uint32_t seen = 0;
    do {
      std::string_view key;
      if (!PlainString(key) || !Take(':')) return false;
      if (!Member(key, out, seen)) return false;
    } while (Take(','));
    return Take('}');
  }

  bool Member(std::string_view key, RawJsonEventRecord& out, uint32_t& seen) {
    EventRecord& r = out.Record;
    std::string* text = nullptr;
    int field = -1;
    static constexpr std::string_view kNames[] = {
        "Id",   "Time",        "Type",          "Version",     "Serial",
        "Data", "CausationId", "CorrelationId", "AggregateId", "AggregateType"};
    // Keys match without regard to ASCII case, so "serial" fills Serial.
    for (int i = 0; i < 10; ++i) {
      if (EqualFoldAscii(key, kNames[i])) field = i;
    }
    if (field >= 0) {
      if (seen & (1u << field)) return false;  // duplicate: let the parser decide
      seen |= 1u << field;
    }
    // The text fields only set `text` and use the shared string read after the switch; Version,
    // Time, Data and unknown keys return from their own cases.
    switch (field) {
      case 0:
        text = &r.Id;
        break;
      case 2:
        text = &r.Type;
        break;
      case 4:
        text = &r.Serial;
        break;
      case 6:
        text = &r.CausationId;
        break;
      case 7:
        text = &r.CorrelationId;
        break;
      case 8:
        text = &r.AggregateId;
        break;
      case 9:
        text = &r.AggregateType;
        break;
      case 3:
        return Integer(r.Version);
      case 1: {
        std::string_view v;
        if (!PlainString(v)) return false;
        // A bad time makes the reader give up instead of failing, so the full parser is the one
        // that reports the error.
        auto time = Time::ParseRfc3339(v);
        if (!time) return false;
        r.Time = *time;
        return true;
      }
      case 5: {
        std::string_view v;
        if (!PlainString(v)) return false;
        // Bad base64 likewise gives up, and the full parser's ReadDataFromParsed reports it with
        // the field name.
        auto bytes = DecodeStdBase64(v);
        if (!bytes) return false;
        out.Data = std::move(*bytes);
        return true;
      }
      default: {  // an unknown key: skipped when its value is simple
        std::string_view v;
        const size_t at = p_;
        if (PlainString(v)) return true;
        // Goes back to where the value began, because PlainString may have moved past white space
        // or into a string before it failed.
        p_ = at;
        int64_t n;
        return Integer(n);
      }
    }
    std::string_view v;
    if (!PlainString(v)) return false;
    text->assign(v);
    return true;
  }

  std::string_view t_;
  size_t p_ = 0;
};

}  // namespace

// Standard base64 by table. Sealed bodies are public ciphertext, so the
// decoder need not run in constant time; it is the hot step of reading
// records back.
namespace {

constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;

// Builds a 256-entry table at compile time that maps each alphabet character to its 6-bit index.
// Every other byte, '=' included, maps to kInvalid; the decoder handles '=' on its own.
constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kStdAlphabet[i])] = i;
  return table;
}
constexpr std::array<uint8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

std::string EncodeStdBase64(std::string_view bytes) {
  std::string out;
  // Four characters for each started group of three bytes: 5 bytes give (5 + 2) / 3 * 4 = 8.
  out.resize((bytes.size() + 2) / 3 * 4);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0, o = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make a 24-bit value, which is read as four 6-bit indexes starting from the top.
    uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    out[o++] = kStdAlphabet[v >> 18];
    out[o++] = kStdAlphabet[(v >> 12) & 63];
    out[o++] = kStdAlphabet[(v >> 6) & 63];
    out[o++] = kStdAlphabet[v & 63];
  }
  if (size_t rest = bytes.size() - i; rest > 0) {
    // One or two leftover bytes are padded with zero bits on the right. One byte gives two
    // characters and "==", two bytes give three characters and "=". For the bytes 1 and 2, v is
    // 0x010200, the indexes are 0, 16 and 8, and the result is "AQI=".
    uint32_t v = uint32_t{in[i]} << 16 | (rest == 2 ? uint32_t{in[i + 1]} << 8 : 0);
    out[o++] = kStdAlphabet[v >> 18];
    out[o++] = kStdAlphabet[(v >> 12) & 63];
    out[o++] = rest == 2 ? kStdAlphabet[(v >> 6) & 63] : '=';
    out[o++] = '=';
  }
  return out;
}

Result<std::string> DecodeStdBase64(std::string_view text) {
  auto illegal = [](size_t at) { return Failf("illegal base64 data at input byte {}", at); };
  // A length that is not a multiple of four is rejected, naming the start of the incomplete group:
  // a 10-character text names byte 8.
  if (text.size() % 4 != 0) return illegal(text.size() / 4 * 4);
  std::string out;
  // The buffer is sized as if there were no padding and cut down to the bytes actually written at
  // the end.
  out.resize(text.size() / 4 * 3);
  size_t o = 0;
  for (size_t i = 0; i < text.size(); i += 4) {
    uint8_t v[4];
    int pad = 0;
    const bool last = i + 4 == text.size();
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // '=' is accepted only in the last group, at its third or fourth place; anywhere else it
      // maps to kInvalid and fails.
      if (c == '=' && last && k >= 2) {
        // Padding: "xx==" or "xxx=", and nothing after it.
        if (k == 2 && text[i + 3] != '=') return illegal(i + 3);
        // pad is 2 for "xx==" and 1 for "xxx="; entries of v past the padding are never read.
        pad = 4 - k;
        break;
      }
      v[k] = kDecode[static_cast<unsigned char>(c)];
      if (v[k] == kInvalid) return illegal(i + k);
    }
    // Each group gives up to three bytes, and each padding character drops one byte from the end.
    out[o++] = static_cast<char>(v[0] << 2 | v[1] >> 4);
    if (pad < 2) out[o++] = static_cast<char>(v[1] << 4 | v[2] >> 2);
    if (pad < 1) out[o++] = static_cast<char>(v[2] << 6 | v[3]);
  }
  out.resize(o);
  return out;
}

// The text is parsed once, to check it and to tell a string from any other value. Other values
// come back from the raw input rather than being serialized again, so number formats and key order
// stay exactly as written.
Result<std::string> ReadDualMessage(std::string_view raw_json) {
  auto parsed = ParseJson(raw_json);
  if (!parsed) return std::unexpected(parsed.error());
  if (parsed->is_string()) return DecodeStdBase64(parsed->get_ref<const std::string&>());
  return std::string(TrimBlanks(raw_json));
}

Result<std::vector<RawJsonMember>> RawJsonObjectMembers(std::string_view object_text) {
  auto parsed = ParseJson(object_text);
  if (!parsed) return std::unexpected(parsed.error());
  // Parsing first checks both the text and its type, since the scanner assumes valid JSON and
  // would otherwise return partial results.
  if (!parsed->is_object()) {
    return Failf("cannot read {} as an object", json_internal::TypeName(*parsed));
  }
  return ScanObjectMembers(object_text);
}

Result<std::vector<std::string_view>> RawJsonArrayElements(std::string_view array_text) {
  auto parsed = ParseJson(array_text);
  if (!parsed) return std::unexpected(parsed.error());
  // As for objects: the type is checked before the unchecked scan runs.
  if (!parsed->is_array()) {
    return Failf("cannot read {} as a list", json_internal::TypeName(*parsed));
  }
  return ScanArrayElements(array_text);
}

std::optional<std::vector<RawRecordSlice>> ScanRecordTypes(std::string_view t) {
  std::vector<RawRecordSlice> out;
  size_t p = SkipSpace(t, 0);
  // This text has not been parsed, so every structural character is checked as it is passed, and
  // the first surprise returns nullopt.
  if (p >= t.size() || t[p] != '[') return std::nullopt;
  p = SkipSpace(t, p + 1);
  if (p < t.size() && t[p] == ']')
    return SkipSpace(t, p + 1) == t.size() ? std::optional(out) : std::nullopt;
  while (true) {
    if (p >= t.size() || t[p] != '{') return std::nullopt;
    const size_t end = SkipValue(t, p);
    // The slice must end in '}'; the member walk below then checks that the members reach exactly
    // that brace.
    if (end > t.size() || t[end - 1] != '}') return std::nullopt;
    const std::string_view record = t.substr(p, end - p);
    // The members up to the end of the record, keys and string values only
    // looked at as they stand.
    std::optional<std::string_view> type;
    size_t q = SkipSpace(record, 1);
    while (q < record.size() && record[q] == '"') {
      const size_t key_end = SkipString(record, q);
      // The key is taken from between its quotes without unescaping, so a key with a backslash
      // gives up rather than risk a wrong match.
      const std::string_view key = record.substr(q + 1, key_end - q - 2);
      if (key.find('\\') != std::string_view::npos) return std::nullopt;
      q = SkipSpace(record, key_end);
      if (q >= record.size() || record[q] != ':') return std::nullopt;
      q = SkipSpace(record, q + 1);
      const size_t value_end = SkipValue(record, q);
      if (EqualFoldAscii(key, "Type")) {
        // A second "Type" key, or a "Type" whose value is not a string, gives up.
        if (type || q >= record.size() || record[q] != '"') return std::nullopt;
        std::string_view value = record.substr(q + 1, value_end - q - 2);
        if (value.find('\\') != std::string_view::npos) return std::nullopt;
        type = value;
      }
      q = SkipSpace(record, value_end);
      // A missing comma is not caught here; the loop then stops at a character that is not a
      // quote, and the end check below decides.
      if (q < record.size() && record[q] == ',') q = SkipSpace(record, q + 1);
    }
    // The walk must stop right at the closing brace: q + 1 == record.size() means only '}' is
    // left.
    if (!type || q + 1 != record.size()) return std::nullopt;
    out.push_back(RawRecordSlice{record, *type});
    p = SkipSpace(t, end);
    if (p < t.size() && t[p] == ',') {
      p = SkipSpace(t, p + 1);
      continue;
    }
    // After the last record only "]" and white space may follow.
    if (p < t.size() && t[p] == ']' && SkipSpace(t, p + 1) == t.size()) return out;
    return std::nullopt;
  }
}

// Two passes, so an exact key wins over an earlier key that differs only in case: with the keys
// "data" and then "Data", the second is returned.
const RawJsonMember* FindRawMember(const std::vector<RawJsonMember>& members,
                                   std::string_view name) {
  for (const auto& m : members) {
    if (m.Key == name) return &m;
  }
  for (const auto& m : members) {
    if (EqualFoldAscii(m.Key, name)) return &m;
  }
  return nullptr;
}

Json EventRecordToJson(const EventRecord& record) {
  Json obj = Json::object();
  WriteHeaderStart(obj, record);
  // A record without an event writes "Data": null, which reads back as the raw text null.
  obj["Data"] = record.Data ? record.Data->ToJson() : Json(nullptr);
  WriteHeaderRest(obj, record, true);
  return obj;
}

std::string EventRecordToJsonText(const EventRecord& record) {
  return DumpJson(EventRecordToJson(record));
}

Json EventRecordsToJson(const std::vector<EventRecord>& records) {
  Json arr = Json::array();
  for (const auto& r : records) arr.push_back(EventRecordToJson(r));
  return arr;
}

Json StoredEventRecordToJson(const EventRecord& record, std::string_view data,
                             bool with_aggregate) {
  Json obj = Json::object();
  WriteHeaderStart(obj, record);
  WriteHeaderRest(obj, record, with_aggregate);
  // "Data" is written last, which gives the stored form its key order.
  obj["Data"] = EncodeStdBase64(data);
  return obj;
}

Result<RawJsonEventRecord> RawJsonEventRecordFromJson(std::string_view text) {
  // If the fast reader fails, its partial result is dropped and the full parser reads the text
  // from the start.
  if (RawJsonEventRecord fast; FastRecordReader(text).ReadOne(fast)) return fast;
  auto parsed = ParseJson(text);
  if (!parsed) return std::unexpected(parsed.error());
  return ReadRecord(*parsed, text);
}

Result<std::vector<RawJsonEventRecord>> RawJsonEventRecordsFromJson(std::string_view text) {
  if (std::vector<RawJsonEventRecord> fast; FastRecordReader(text).ReadList(fast)) return fast;
  auto parsed = ParseJson(text);
  if (!parsed) return std::unexpected(parsed.error());
  std::vector<RawJsonEventRecord> out;
  if (parsed->is_null()) return out;
  if (!parsed->is_array()) {
    return Failf("cannot read {} as a list", json_internal::TypeName(*parsed));
  }
  out.reserve(parsed->size());
  std::vector<std::string_view> elements;  // scanned only when needed
  for (size_t i = 0; i < parsed->size(); ++i) {
    const Json& object = (*parsed)[i];
    RawJsonEventRecord rec;
    if (Status s = ReadHeaderFields(object, rec.Record); !s) return std::unexpected(s.error());
    auto done = ReadDataFromParsed(object, rec.Data);
    if (!done) return std::unexpected(done.error());
    if (!*done) {
      // The array is scanned at most once, at the first record whose "Data" is not a string.
      // elements[i] is that record's text because both sides count the same top-level elements.
      if (elements.empty()) elements = ScanArrayElements(text);
      // Guards the index in case the scan found fewer elements than the parser did.
      if (i < elements.size()) {
        std::vector<RawJsonMember> members = ScanObjectMembers(elements[i]);
        if (const RawJsonMember* m = FindRawMember(members, "Data"); m != nullptr) {
          rec.Data = std::string(m->Value);
        }
      }
    }
    out.push_back(std::move(rec));
  }
  return out;
}

Result<EventPtr> DecodeEventBody(std::string_view type, std::string_view body) {
  // An unknown type fails before the body is parsed.
  EventPtr event = NewEventByName(type);
  if (!event) return Failf("missing event constructor: {}", type);
  auto json = ParseJson(body);
  if (!json) return std::unexpected(json.error());
  if (Status s = event->FromJson(*json); !s) return std::unexpected(s.error());
  return event;
}

Result<EventRecord> DecodeRawJsonEventRecord(const RawJsonEventRecord& raw) {
  auto event = DecodeEventBody(raw.Record.Type, raw.Data);
  if (!event) return std::unexpected(event.error());
  EventRecord out = raw.Record;
  // The record's header fields are copied onto the event, and the event then becomes the record's
  // Data.
  SetEventHeader(**event, out);
  out.Data = std::move(*event);
  return out;
}

Result<EventRecord> EventRecordFromJson(std::string_view text) {
  auto raw = RawJsonEventRecordFromJson(text);
  if (!raw) return std::unexpected(raw.error());
  return DecodeRawJsonEventRecord(*raw);
}

crypto::Digest EventRecordAssociatedData(const EventRecord& record) {
  // The order of the fields and the text form of Time and Version both feed the digest, so
  // changing either changes it for every record.
  const std::string time = record.Time.Rfc3339();
  const std::string version = std::to_string(record.Version);
  return crypto::HashByteVector({
      crypto::AsBytes(record.Id),
      crypto::AsBytes(time),
      crypto::AsBytes(record.Type),
      crypto::AsBytes(version),
      crypto::AsBytes(record.Serial),
      crypto::AsBytes(record.CausationId),
      crypto::AsBytes(record.CorrelationId),
  });
}

std::string DescribeEventRecord(const EventRecord& record, size_t data_size) {
  return fmt::format(
      "EventRecord{{Serial: \"{}\", Type: \"{}\", Id: \"{}\", AggregateId: \"{}\", "
      "AggregateType: \"{}\", Version: {}, Time: {}, CausationId: \"{}\", CorrelationId: \"{}\", "
      "Data: <{} bytes>}}",
      record.Serial, record.Type, record.Id, record.AggregateId, record.AggregateType,
      record.Version, record.Time.Rfc3339(), record.CausationId, record.CorrelationId, data_size);
}

}  // namespace tarnwick::store
