// The JSON forms of an EventRecord (domain/store_contracts.h).
//
// One record, two forms that differ only in "Data" and in key order:
//
// Clear form: what the sync client sends and receives. "Data" is the event
// object itself (its own fields, domain/events.h):
//
//   {"Id":"F5...","Time":"2025-03-07T09:05:00.5+01:00","Type":"ItemCaptured",
//    "Data":{"Id":"F5...","Outcome":"...",...},"Version":0,"Serial":"----------4",
//    "CausationId":"...","CorrelationId":"...","AggregateId":"F5...",
//    "AggregateType":"Item"}
//
// Stored form: what the event store keeps in "events.db". "Data" comes last
// and holds the standard base64 (RFC 4648, padded) of the sealed event body:
//
//   {"Id":...,"Time":...,"Type":...,"Version":0,"Serial":...,"CausationId":...,
//    "CorrelationId":...,"AggregateId":...,"AggregateType":...,"Data":"q83v..."}
//
// In both forms "AggregateId" and "AggregateType" are left out when empty,
// "Time" is RFC 3339 with up to nine fraction digits and the time's own
// offset ("Z" for UTC), "Version" is a number.
//
// Reading accepts either form (keys matched without regard to case, unknown
// keys ignored, missing keys read as empty values). "Data" is read as a
// DualMessage: a JSON string is decoded from standard base64 (bad base64
// fails the read); any other JSON value (object, array, number, true, false,
// null) is kept as its raw JSON text, exactly as it stood in the input. The
// result is a RawJsonEventRecord: the header fields plus the Data bytes.
// DecodeRawJsonEventRecord then turns the bytes into the event of the
// record's Type.
//
// Sync client, sending:   EventRecordsToJson(records)        (clear form)
// Sync client, receiving: RawJsonArrayElements / RawJsonObjectMembers to pick
//                         the reply apart, RawJsonEventRecordsFromJson for
//                         "Events", DecodeRawJsonEventRecord for each.
#ifndef TARNWICK_STORE_EVENT_RECORD_H_
#define TARNWICK_STORE_EVENT_RECORD_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "crypto/cipher.h"
#include "domain/store_contracts.h"

namespace tarnwick::store {

// ---------------------------------------------------------------------------
// Standard base64 and DualMessage.
// ---------------------------------------------------------------------------

// Standard base64 with padding ("AQI=" for the bytes 1, 2).
std::string EncodeStdBase64(std::string_view bytes);
// The bytes of a standard base64 text; "illegal base64 data at input byte
// <n>" for anything else (missing padding, other alphabets, line breaks).
Result<std::string> DecodeStdBase64(std::string_view text);

// The bytes of a DualMessage given the raw JSON text of the value: a JSON
// string is base64-decoded, any other valid JSON value is returned as it
// stands (surrounding white space removed). Invalid JSON is an error.
Result<std::string> ReadDualMessage(std::string_view raw_json);

// ---------------------------------------------------------------------------
// Splitting JSON text without re-encoding it.
// ---------------------------------------------------------------------------

struct RawJsonMember {
  std::string Key;         // the member's key, unescaped
  std::string_view Value;  // the member's value, as it stands in the text
};

// The members of a JSON object, in input order, each value as its own slice
// of `object_text`. Invalid JSON or a value other than an object is an error.
Result<std::vector<RawJsonMember>> RawJsonObjectMembers(std::string_view object_text);

// The elements of a JSON array as slices of `array_text`. Invalid JSON or a
// value other than an array is an error.
Result<std::vector<std::string_view>> RawJsonArrayElements(std::string_view array_text);

// One record of a JSON array of records: its slice of the array's text and
// its "Type".
struct RawRecordSlice {
  std::string_view text;
  std::string_view type;
};

// The records of a JSON array of records with their types, found without
// decoding the records (for a reader that opens only some of them). Only the
// plain form that the event store writes is read so: nullopt for anything
// else (a key or a type with escapes, a repeated or missing "Type", a value
// that is not an array of objects), which RawJsonEventRecordsFromJson then
// reads or refuses. The records themselves are not checked here.
std::optional<std::vector<RawRecordSlice>> ScanRecordTypes(std::string_view list);

// The value of the member `name` (exact key first, then without regard to
// ASCII case), or nullptr.
const RawJsonMember* FindRawMember(const std::vector<RawJsonMember>& members,
                                   std::string_view name);

// ---------------------------------------------------------------------------
// Records.
// ---------------------------------------------------------------------------

// A record read from JSON, "Data" kept as bytes (see the top of this file).
struct RawJsonEventRecord {
  EventRecord Record;  // every header field; Record.Data stays null
  std::string Data;    // the DualMessage bytes
};

// Clear form of one record ("Data": Record.Data->ToJson(), or null when the
// record has no event).
Json EventRecordToJson(const EventRecord& record);
std::string EventRecordToJsonText(const EventRecord& record);
// Clear form of a list of records, as a JSON array.
Json EventRecordsToJson(const std::vector<EventRecord>& records);

// Stored form of one record: the header of `record` (its Data is ignored)
// and `data` written as standard base64. With `with_aggregate` false,
// "AggregateId" and "AggregateType" are left out even when set.
Json StoredEventRecordToJson(const EventRecord& record, std::string_view data,
                             bool with_aggregate = true);

// Reads one record (either form). Errors: invalid JSON, a value that is not
// an object, a field of the wrong type ("field Version: ..."), a time that is
// not RFC 3339, bad base64 in a string "Data".
Result<RawJsonEventRecord> RawJsonEventRecordFromJson(std::string_view text);
// Reads a JSON array of records (either form, also mixed). The JSON null
// reads as an empty list.
Result<std::vector<RawJsonEventRecord>> RawJsonEventRecordsFromJson(std::string_view text);

// The record with its Data decoded into a new event of its Type, the event's
// identifier, time, version, causation and correlation identifiers set from
// the record. Errors: "missing event constructor: <type>"; the JSON reader's
// error when the bytes are not the event's JSON.
Result<EventRecord> DecodeRawJsonEventRecord(const RawJsonEventRecord& raw);

// Clear form back to a record with its decoded event (both steps above).
Result<EventRecord> EventRecordFromJson(std::string_view text);

// A new event of type `type` read from its JSON body (header left empty).
// Errors as for DecodeRawJsonEventRecord.
Result<EventPtr> DecodeEventBody(std::string_view type, std::string_view body);

// The associated data under which a record's body is sealed: HashByteVector
// of Id, Time (RFC 3339, as written in the JSON), Type, Version (decimal),
// Serial, CausationId and CorrelationId. AggregateId and AggregateType are
// not covered.
crypto::Digest EventRecordAssociatedData(const EventRecord& record);

// One line for logs: serial, type, identifiers, version, and the size of the
// data. Never the body.
std::string DescribeEventRecord(const EventRecord& record, size_t data_size);

}  // namespace tarnwick::store

#endif  // TARNWICK_STORE_EVENT_RECORD_H_
