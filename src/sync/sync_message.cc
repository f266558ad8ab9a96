#include "sync/sync_message.h"

#include <fmt/format.h>

#include "domain/event_constructors.h"
#include "domain/ids.h"

namespace tarnwick::sync {

const Error ErrUnknownEventType = Error::Sentinel("failed to find event constructor for type");

namespace {

// Parses JSON without ever quoting the input in the error.
Result<Json> ParseQuiet(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    return Failf("invalid json at byte {}", e.byte);
  } catch (const Json::exception&) {
    return Fail("invalid json");
  }
}

}  // namespace

std::string EncodeSyncRequest(std::string_view last_serial,
                              const std::vector<EventRecord>& events) {
  Json message = Json::object();
  message["LastSerial"] = std::string(last_serial);
  message["Events"] = store::EventRecordsToJson(events);
  return DumpJson(message);
}

Result<ReceivedMessage> DecodeSyncReply(std::string_view body) {
  // Checked here first so that a malformed body is reported by position only.
  auto json = ParseQuiet(body);
  if (!json) return std::unexpected(json.error());
  if (!json->is_object()) {
    return Failf("cannot read {} as a sync message", json_internal::TypeName(*json));
  }
  ReceivedMessage out;
  if (const Json* v = FindField(*json, "LastSerial"); v != nullptr && !v->is_null()) {
    if (!v->is_string()) {
      return Failf("field LastSerial: cannot read {} as text", json_internal::TypeName(*v));
    }
    out.LastSerial = v->get<std::string>();
    // The serial is where the next sync starts reading the local log; one
    // that does not decode would make every later sync fail.
    if (auto n = Base64ToUint64(out.LastSerial); !n) {
      return FailWrap("field LastSerial: not a serial", n.error());
    }
  }
  auto members = store::RawJsonObjectMembers(body);
  if (!members) return std::unexpected(members.error());
  if (const store::RawJsonMember* events = store::FindRawMember(*members, "Events");
      events != nullptr) {
    auto records = store::RawJsonEventRecordsFromJson(events->Value);
    if (!records) return FailWrap("field Events", records.error());
    out.Events = std::move(*records);
  }
  return out;
}

Result<EventRecord> DecodeReceivedEvent(const store::RawJsonEventRecord& record) {
  const std::string& type = record.Record.Type;
  if (!EventConstructors().contains(type)) {
    return Fail(Error::WithDetail(ErrUnknownEventType, Printable(type)));
  }
  // An event is a JSON object; "null" or a bare value would read as an
  // event with every field empty.
  auto body = ParseQuiet(record.Data);
  if (!body) return FailWrap("event data", body.error());
  if (!body->is_object()) {
    return Failf("cannot read {} as an event", json_internal::TypeName(*body));
  }
  if (record.Record.Version < 0) return Fail("negative version");
  if (record.Record.AggregateId.empty()) return Fail("no aggregate id");
  return store::DecodeRawJsonEventRecord(record);
}

std::string Printable(std::string_view text) {
  constexpr size_t kMax = 64;
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == kMax) {
      out += "...";
      break;
    }
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace tarnwick::sync
