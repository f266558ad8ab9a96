// The JSON of one sync exchange.
//
// Request (keys in this order):
//   {"LastSerial": "<serial or empty>",
//    "Events": [ {"Id", "Time", "Type", "Data", "Version", "Serial",
//                 "CausationId", "CorrelationId", "AggregateId",
//                 "AggregateType"}, ... ]}
// where "Data" is the event's own JSON object in clear, "Time" RFC 3339 with
// up to nine fraction digits, and "AggregateId" / "AggregateType" are left
// out when empty.
//
// Reply: the same shape. A received record's "Data" is either the event
// object itself or a JSON string holding the standard base64 (RFC 4648,
// padded) of the event's JSON; keys are matched without regard to letter
// case and missing keys read as empty values.
//
// The record forms are those of store/event_record.h. Decoding never
// reports pieces of event data in its errors (only positions, field names
// and types), so its errors may be logged.
#ifndef TARNWICK_SYNC_SYNC_MESSAGE_H_
#define TARNWICK_SYNC_SYNC_MESSAGE_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "domain/event.h"
#include "domain/store_contracts.h"
#include "store/event_record.h"

namespace tarnwick::sync {

// "failed to find event constructor for type": with the type attached.
extern const Error ErrUnknownEventType;

// The request body for the records read after `last_serial`. A record
// without an event writes "Data" as null.
std::string EncodeSyncRequest(std::string_view last_serial, const std::vector<EventRecord>& events);

struct ReceivedMessage {
  std::string LastSerial;
  // The records with "Data" as bytes, not yet turned into events.
  std::vector<store::RawJsonEventRecord> Events;
};

// Reads a reply body. Fails when the body is not a JSON object, a field has
// the wrong type, "LastSerial" is not empty and not a serial text
// (Base64ToUint64), "Time" is not RFC 3339 or a "Data" text is not valid
// standard base64.
Result<ReceivedMessage> DecodeSyncReply(std::string_view body);

// The record with its event: a new event of the record's type, filled from
// its data and given the record's identifier, time, version, causation and
// correlation identifiers. Errors: ErrUnknownEventType for a type without a
// factory; otherwise data that is not a JSON object or does not fit the
// event type, a negative version or an empty aggregate identifier (neither
// can be saved).
Result<EventRecord> DecodeReceivedEvent(const store::RawJsonEventRecord& record);

// A short, printable form of a text from the server for a log line: at
// most 64 characters, control and non-ASCII bytes escaped.
std::string Printable(std::string_view text);

}  // namespace tarnwick::sync

#endif  // TARNWICK_SYNC_SYNC_MESSAGE_H_
