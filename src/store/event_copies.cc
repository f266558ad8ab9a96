#include "store/event_copies.h"

#include <fmt/format.h>

#include <array>

#include "crypto/key.h"
#include "domain/event_constructors.h"
#include "domain/ids.h"

namespace tarnwick::store::copies {
namespace {

// Three early records were stored without an identifier. They get a fixed
// identifier and time when read back, so that every event has one; the
// stored (empty) values still form their associated data.
struct UnnamedRecord {
  uint64_t serial;
  const char* id;
  int year, month, day, hour, minute, second, nanosecond;
};
constexpr UnnamedRecord kUnnamedRecords[] = {
    {113, "F5BkAQXEMOJigrKyjW-F92", 2023, 12, 31, 17, 17, 20, 70010814},
    {119, "F5BkAQXEMOJigrKyjW-F93", 2023, 12, 31, 17, 35, 31, 277645987},
    {252, "F5BkAQXEMOJigrKyjW-F94", 2024, 1, 5, 20, 37, 54, 768396197},
};

// Whether a cipher tells a changed body from a sound one: NullCipher opens
// anything.
bool Authenticates(const crypto::Cipher& cipher) {
  return dynamic_cast<const crypto::NullCipher*>(&cipher) == nullptr;
}

// What a body that opened under its header holds: an event of this version
// (set in `event`), or another version's. Opened under the store's key,
// whatever it holds was written so. `body` is wiped.
CopyState JudgeBody(const crypto::Cipher& cipher, std::string_view type, crypto::Bytes& body,
                    EventPtr* event, std::optional<Error>* error) {
  if (!NewEventByName(type)) {
    crypto::Wipe(body);
    *error = Error(fmt::format("missing event constructor: {}", type));
    return CopyState::kOtherVersion;
  }
  auto decoded = DecodeEventBody(type, crypto::AsText(body));
  crypto::Wipe(body);
  if (!decoded) {
    *error = decoded.error();
    return Authenticates(cipher) ? CopyState::kOtherVersion : CopyState::kSpoiled;
  }
  *event = std::move(*decoded);
  return CopyState::kSound;
}

// A plain text of a stored copy: printable ASCII without quotes or
// backslashes, which JSON writes as it stands.
bool PlainChar(char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; }

constexpr unsigned char kNoDigit = 0xff;
constexpr std::array<unsigned char, 256> kBase64Digits = [] {
  std::array<unsigned char, 256> t{};
  t.fill(kNoDigit);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (unsigned char i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
  return t;
}();

// Reads the plain form member by member.
class PlainReader {
 public:
  explicit PlainReader(std::string_view t, size_t at) : t_(t), p_(at) {}

  bool Literal(std::string_view s) {
    if (t_.substr(p_, s.size()) != s) return false;
    p_ += s.size();
    return true;
  }
  // A plain text up to its closing quote (the opening one read already).
  bool Text(std::string_view* out) {
    const size_t start = p_;
    while (p_ < t_.size() && PlainChar(t_[p_])) ++p_;
    if (p_ >= t_.size() || t_[p_] != '"') return false;
    *out = t_.substr(start, p_ - start);
    ++p_;
    return true;
  }
  // An integer as JSON writes one: no leading zeros, at most 19 digits.
  bool Integer(std::string_view* out) {
    const size_t start = p_;
    if (p_ < t_.size() && t_[p_] == '-') ++p_;
    const size_t digits = p_;
    while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') ++p_;
    const size_t n = p_ - digits;
    if (n == 0 || n > 18 || (n > 1 && t_[digits] == '0')) return false;
    if (t_[start] == '-' && t_[digits] == '0') return false;
    *out = t_.substr(start, p_ - start);
    return true;
  }
  size_t at() const { return p_; }

 private:
  std::string_view t_;
  size_t p_;
};

}  // namespace

std::optional<PlainCopy> ReadPlainCopy(std::string_view text, size_t at) {
  PlainCopy c;
  c.start = at;
  PlainReader r(text, at);
  if (!r.Literal("{\"Id\":\"") || !r.Text(&c.id) || !r.Literal(",\"Time\":\"") ||
      !r.Text(&c.time) || !r.Literal(",\"Type\":\"") || !r.Text(&c.type) ||
      !r.Literal(",\"Version\":") || !r.Integer(&c.version) || !r.Literal(",\"Serial\":\"") ||
      !r.Text(&c.serial) || !r.Literal(",\"CausationId\":\"") || !r.Text(&c.causation_id) ||
      !r.Literal(",\"CorrelationId\":\"") || !r.Text(&c.correlation_id)) {
    return std::nullopt;
  }
  c.aggregate_at = r.at();
  if (r.Literal(",\"AggregateId\":\"") && (!r.Text(&c.aggregate_id) || c.aggregate_id.empty())) {
    return std::nullopt;
  }
  if (r.Literal(",\"AggregateType\":\"") &&
      (!r.Text(&c.aggregate_type) || c.aggregate_type.empty())) {
    return std::nullopt;
  }
  c.data_at = r.at();
  if (!r.Literal(",\"Data\":\"") || !r.Text(&c.data) || !r.Literal("}")) return std::nullopt;
  c.end = r.at();
  return c;
}

std::string PlainListCopy(std::string_view text, const PlainCopy& copy) {
  std::string out;
  out.reserve(copy.end - copy.start - (copy.data_at - copy.aggregate_at));
  out.append(text.substr(copy.start, copy.aggregate_at - copy.start));
  out.append(text.substr(copy.data_at, copy.end - copy.data_at));
  return out;
}

bool DecodePlainData(std::string_view text, std::string* out) {
  out->clear();
  if (text.size() % 4 != 0) return false;
  out->reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    unsigned char v[4] = {0, 0, 0, 0};
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        if (k == 2 && text[i + 3] != '=') return false;
        pad = 4 - k;
        break;
      }
      v[k] = kBase64Digits[static_cast<unsigned char>(c)];
      if (v[k] == kNoDigit) return false;
    }
    // Bits the padding leaves unused are zero in the text the store writes.
    if ((pad == 2 && (v[1] & 0x0f) != 0) || (pad == 1 && (v[2] & 0x03) != 0)) return false;
    out->push_back(static_cast<char>(v[0] << 2 | v[1] >> 4));
    if (pad < 2) out->push_back(static_cast<char>(v[1] << 4 | v[2] >> 2));
    if (pad < 1) out->push_back(static_cast<char>(v[2] << 6 | v[3]));
  }
  return true;
}

crypto::Digest PlainAssociatedData(const PlainCopy& c) {
  return crypto::HashByteVector({crypto::AsBytes(c.id), crypto::AsBytes(c.time),
                                 crypto::AsBytes(c.type), crypto::AsBytes(c.version),
                                 crypto::AsBytes(c.serial), crypto::AsBytes(c.causation_id),
                                 crypto::AsBytes(c.correlation_id)});
}

void NameUnnamedRecord(EventRecord& r) {
  if (!r.Id.empty()) return;
  for (const auto& u : kUnnamedRecords) {
    if (r.Serial == SerialText(u.serial)) {
      r.Id = u.id;
      r.Time = Time::FromDate(u.year, u.month, u.day, u.hour, u.minute, u.second, u.nanosecond,
                              Zone::Local());
      return;
    }
  }
}

std::string CopyValue(keeldb::Tx& tx, const char* bucket, std::string_view key, bool* found) {
  *found = false;
  keeldb::Bucket* b = tx.Bucket(bucket);
  if (b == nullptr) return {};
  std::optional<std::string_view> v = b->Get(key);
  if (!v) return {};
  *found = true;
  return std::string(*v);
}

CopyState JudgeOpenedBody(const crypto::Cipher& cipher, std::string_view type, crypto::Bytes& body,
                          std::optional<Error>* error) {
  EventPtr event;
  CopyState state = JudgeBody(cipher, type, body, &event, error);
  return state;
}

OpenedCopy OpenCopy(const crypto::Cipher& cipher, const RawJsonEventRecord& raw, bool set_header) {
  OpenedCopy out;
  out.type = raw.Record.Type;
  auto opened = cipher.Decrypt(crypto::AsBytes(raw.Data), EventRecordAssociatedData(raw.Record));
  if (!opened) {
    out.error = opened.error();
    return out;
  }
  EventPtr event;
  out.state = JudgeBody(cipher, raw.Record.Type, *opened, &event, &out.error);
  if (out.state != CopyState::kSound) return out;
  if (set_header) {
    EventRecord header = raw.Record;
    NameUnnamedRecord(header);
    SetEventHeader(*event, header);
  }
  out.event = std::move(event);
  return out;
}

// The copy a list holds of a record: without the aggregate's fields.
std::string ListCopy(const RawJsonEventRecord& raw) {
  return DumpJson(StoredEventRecordToJson(raw.Record, raw.Data, false));
}

// The copy the log holds of a record: with the aggregate's fields.
std::string LogCopy(const RawJsonEventRecord& raw, std::string_view aggregate_id,
                    std::string_view aggregate_type) {
  EventRecord header = raw.Record;
  header.AggregateId = std::string(aggregate_id);
  header.AggregateType = std::string(aggregate_type);
  return DumpJson(StoredEventRecordToJson(header, raw.Data, true));
}

// A digest of what both copies of a record share (the header and the sealed
// body, not the aggregate's fields): equal digests mean equal copies.
uint64_t CopyDigest(const RawJsonEventRecord& raw) {
  const EventRecord& r = raw.Record;
  std::string all;
  all.reserve(raw.Data.size() + 160);
  for (std::string_view part :
       {std::string_view(r.Id), std::string_view(r.Type), std::string_view(r.Serial),
        std::string_view(r.CausationId), std::string_view(r.CorrelationId)}) {
    all.append(part);
    all.push_back('\0');
  }
  all.append(r.Time.Rfc3339());
  all.push_back('\0');
  all.append(std::to_string(r.Version));
  all.push_back('\0');
  all.append(raw.Data);
  return std::hash<std::string_view>{}(all);
}

// The aggregate type of an event type of this version ("" when unknown).
std::string AggregateTypeOf(std::string_view type) {
  EventPtr event = NewEventByName(type);
  return event ? std::string(event->AggregateType()) : std::string();
}

// The serial texts a list's copies name, found in its text as the store
// writes it, even where the rest of the list no longer reads.
std::vector<uint64_t> SerialsNamedIn(std::string_view list) {
  constexpr std::string_view kKey = "\"Serial\":\"";
  std::vector<uint64_t> out;
  for (size_t p = list.find(kKey); p != std::string_view::npos; p = list.find(kKey, p + 1)) {
    const std::string_view text = list.substr(p + kKey.size(), 11);
    if (auto n = Base64ToUint64(text); n && text.size() == 11) out.push_back(*n);
  }
  return out;
}

// The elements of a stored list, each read on its own; an error when not
// even the elements can be told apart.
Result<std::vector<ListElement>> ListElements(std::string_view list) {
  auto texts = RawJsonArrayElements(list);
  if (!texts) return std::unexpected(texts.error());
  std::vector<ListElement> out;
  out.reserve(texts->size());
  for (std::string_view text : *texts) {
    auto raw = RawJsonEventRecordFromJson(text);
    out.push_back(ListElement{text, raw ? std::optional(std::move(*raw)) : std::nullopt});
  }
  return out;
}

std::vector<ListElement> SalvageListElements(std::string_view list) {
  if (auto whole = ListElements(list)) return std::move(*whole);
  // Every record the store writes starts so; its end is the brace that
  // closes it, strings and their escapes passed over.
  constexpr std::string_view kStart = "{\"Id\":";
  std::vector<ListElement> out;
  for (size_t at = list.find(kStart); at != std::string_view::npos;) {
    size_t end = std::string_view::npos;
    int depth = 0;
    bool in_string = false;
    for (size_t i = at; i < list.size(); ++i) {
      const char c = list[i];
      if (in_string) {
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          in_string = false;
        }
        continue;
      }
      if (c == '"') {
        in_string = true;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}' && --depth == 0) {
        end = i + 1;
        break;
      }
    }
    const size_t next = list.find(kStart, at + 1);
    if (end != std::string_view::npos && (next == std::string_view::npos || end <= next)) {
      const std::string_view text = list.substr(at, end - at);
      if (auto raw = RawJsonEventRecordFromJson(text)) {
        out.push_back(ListElement{text, std::move(*raw)});
      }
    }
    at = next;
  }
  return out;
}

bool EntryNamesItsKey(std::string_view key, std::string_view text) {
  constexpr std::string_view kField = "\"Serial\":\"";
  for (size_t at = text.find(kField); at != std::string_view::npos;
       at = text.find(kField, at + 1)) {
    std::string_view rest = text.substr(at + kField.size());
    if (rest.size() > key.size() && rest.starts_with(key) && rest[key.size()] == '"') return true;
  }
  return false;
}

LogCounters ReadEventLogCounters(keeldb::Bucket* log) {
  return ReadLogCounters(log, EntryNamesItsKey);
}

bool NamesEvent(std::string_view text, std::string_view id) {
  if (id.empty()) return false;
  constexpr std::string_view kField = "\"Id\":\"";
  for (size_t at = text.find(kField); at != std::string_view::npos;
       at = text.find(kField, at + 1)) {
    std::string_view rest = text.substr(at + kField.size());
    if (rest.size() > id.size() && rest.starts_with(id) && rest[id.size()] == '"') return true;
  }
  return false;
}

}  // namespace tarnwick::store::copies
