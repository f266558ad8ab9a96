#include "sync/sync_message.h"

#include <fmt/format.h>

#include "domain/event_constructors.h"
#include "domain/ids.h"

namespace tarnwick::sync {

const Error ErrUnknownEventType = Error::Sentinel("failed to find event constructor for type");

namespace {

constexpr Base64Encoding kStdBase64{
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"};

// Standard base64 with "=" padding: the length is a multiple of four and at
// most two "=" close the text.
Result<std::string> DecodeStdBase64(std::string_view text) {
  if (text.size() % 4 != 0) return Fail("illegal base64 data: length is not a multiple of 4");
  std::string_view digits = text;
  for (int i = 0; i < 2 && !digits.empty() && digits.back() == '='; ++i) digits.remove_suffix(1);
  auto bytes = kStdBase64.Decode(digits);
  if (!bytes) return std::unexpected(bytes.error());
  return std::string(bytes->begin(), bytes->end());
}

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

Status ReadText(const Json& object, const char* name, std::string& out) {
  const Json* v = FindField(object, name);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) {
    return Failf("field {}: cannot read {} as text", name, json_internal::TypeName(*v));
  }
  out = v->get<std::string>();
  return {};
}

Status ReadRecord(const Json& in, ReceivedRecord& out) {
  if (!in.is_object()) {
    return Failf("cannot read {} as an event record", json_internal::TypeName(in));
  }
  EventRecord& h = out.header;
  if (auto s = ReadText(in, "Id", h.Id); !s) return s;
  if (const Json* t = FindField(in, "Time"); t != nullptr && !t->is_null()) {
    if (!t->is_string()) return Fail("field Time: not a text");
    auto time = Time::ParseRfc3339(t->get_ref<const std::string&>());
    if (!time) return Fail("field Time: not an RFC 3339 time");
    h.Time = *time;
  }
  if (auto s = ReadText(in, "Type", h.Type); !s) return s;
  if (const Json* v = FindField(in, "Version"); v != nullptr) {
    if (auto s = FromJson(*v, h.Version); !s) return FailWrap("field Version", s.error());
  }
  if (auto s = ReadText(in, "Serial", h.Serial); !s) return s;
  if (auto s = ReadText(in, "CausationId", h.CausationId); !s) return s;
  if (auto s = ReadText(in, "CorrelationId", h.CorrelationId); !s) return s;
  if (auto s = ReadText(in, "AggregateId", h.AggregateId); !s) return s;
  if (auto s = ReadText(in, "AggregateType", h.AggregateType); !s) return s;

  // "Data": the event object itself, or the base64 of its JSON text.
  const Json* data = FindField(in, "Data");
  if (data == nullptr) {
    out.body_error = "no event data";
  } else if (data->is_string()) {
    auto bytes = DecodeStdBase64(data->get_ref<const std::string&>());
    if (!bytes) return FailWrap("field Data", bytes.error());
    auto body = ParseQuiet(*bytes);
    if (body) {
      out.body = std::move(*body);
    } else {
      out.body_error = body.error().Message();
    }
  } else {
    out.body = *data;
  }
  return {};
}

}  // namespace

std::string EncodeSyncRequest(std::string_view last_serial,
                              const std::vector<EventRecord>& events) {
  Json records = Json::array();
  for (const EventRecord& r : events) {
    Json j = Json::object();
    j["Id"] = r.Id;
    j["Time"] = r.Time.Rfc3339();
    j["Type"] = r.Type;
    j["Data"] = r.Data ? r.Data->ToJson() : Json(nullptr);
    j["Version"] = r.Version;
    j["Serial"] = r.Serial;
    j["CausationId"] = r.CausationId;
    j["CorrelationId"] = r.CorrelationId;
    if (!r.AggregateId.empty()) j["AggregateId"] = r.AggregateId;
    if (!r.AggregateType.empty()) j["AggregateType"] = r.AggregateType;
    records.push_back(std::move(j));
  }
  Json message = Json::object();
  message["LastSerial"] = std::string(last_serial);
  message["Events"] = std::move(records);
  return DumpJson(message);
}

Result<ReceivedMessage> DecodeSyncReply(std::string_view body) {
  auto json = ParseQuiet(body);
  if (!json) return std::unexpected(json.error());
  if (!json->is_object()) {
    return Failf("cannot read {} as a sync message", json_internal::TypeName(*json));
  }
  ReceivedMessage out;
  if (auto s = ReadText(*json, "LastSerial", out.LastSerial); !s) {
    return std::unexpected(s.error());
  }
  const Json* events = FindField(*json, "Events");
  if (events == nullptr || events->is_null()) return out;
  if (!events->is_array()) {
    return Failf("field Events: cannot read {} as a list", json_internal::TypeName(*events));
  }
  out.Events.reserve(events->size());
  for (size_t i = 0; i < events->size(); ++i) {
    ReceivedRecord record;
    if (auto s = ReadRecord((*events)[i], record); !s) {
      return FailWrap(fmt::format("event record {}", i), s.error());
    }
    out.Events.push_back(std::move(record));
  }
  return out;
}

Result<EventPtr> DecodeReceivedEvent(const ReceivedRecord& record) {
  EventPtr event = NewEventByName(record.header.Type);
  if (!event) {
    return Fail(Error::WithDetail(ErrUnknownEventType, Printable(record.header.Type)));
  }
  if (!record.body_error.empty()) return Fail(record.body_error);
  if (!record.body.is_object()) {
    return Failf("cannot read {} as an event", json_internal::TypeName(record.body));
  }
  if (auto s = event->FromJson(record.body); !s) return std::unexpected(s.error());
  if (record.header.Version < 0) return Fail("negative version");
  if (record.header.AggregateId.empty()) return Fail("no aggregate id");
  SetEventHeader(*event, record.header);
  return event;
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
