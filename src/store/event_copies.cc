#include "store/event_copies.h"

#include <fmt/format.h>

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

}  // namespace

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

OpenedCopy OpenCopy(const crypto::Cipher& cipher, const RawJsonEventRecord& raw, bool set_header) {
  OpenedCopy out;
  out.type = raw.Record.Type;
  auto opened = cipher.Decrypt(crypto::AsBytes(raw.Data), EventRecordAssociatedData(raw.Record));
  if (!opened) {
    out.error = opened.error();
    return out;
  }
  // Opened under this store's key: whatever follows was written so.
  if (!NewEventByName(raw.Record.Type)) {
    crypto::Wipe(*opened);
    out.state = CopyState::kOtherVersion;
    out.error = Error(fmt::format("missing event constructor: {}", raw.Record.Type));
    return out;
  }
  auto event = DecodeEventBody(raw.Record.Type, crypto::AsText(*opened));
  crypto::Wipe(*opened);
  if (!event) {
    out.state = Authenticates(cipher) ? CopyState::kOtherVersion : CopyState::kSpoiled;
    out.error = event.error();
    return out;
  }
  if (set_header) {
    EventRecord header = raw.Record;
    NameUnnamedRecord(header);
    SetEventHeader(**event, header);
  }
  out.state = CopyState::kSound;
  out.event = std::move(*event);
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

}  // namespace tarnwick::store::copies
