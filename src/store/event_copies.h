// The stored copies of events, as the event store and its heal read and
// write them: opening a copy, its two stored forms (in an aggregate's list
// and in the log), and reading lists whose text may be spoiled. Internal to
// the store.
#ifndef TARNWICK_STORE_EVENT_COPIES_H_
#define TARNWICK_STORE_EVENT_COPIES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "crypto/cipher.h"
#include "domain/store_contracts.h"
#include "keeldb/keeldb.h"
#include "store/event_record.h"
#include "store/log_numbers.h"

namespace tarnwick::store::copies {

// Gives the three early records stored without an identifier their fixed
// identifier and time (their stored empty values still form their
// associated data).
void NameUnnamedRecord(EventRecord& r);

// A copy of bucket/key as `tx` sees it ("" and *found false when missing).
std::string CopyValue(keeldb::Tx& tx, const char* bucket, std::string_view key, bool* found);

// What opening one stored copy of an event gave.
enum class CopyState {
  kSound,
  // Its JSON does not read, or its body does not open under its header:
  // changed since it was written.
  kSpoiled,
  // It opens under the store's key but this version cannot read it.
  kOtherVersion,
};

struct OpenedCopy {
  CopyState state = CopyState::kSpoiled;
  EventPtr event;  // set when sound
  std::optional<Error> error;
  std::string type;  // the record's type, as stored
};

// Opens a stored copy's body under its header and decodes it into a new
// event of its type, with the header set unless `set_header` is false. The
// record's own fields stay as stored (they are what its associated data is
// made of).
OpenedCopy OpenCopy(const crypto::Cipher& cipher, const RawJsonEventRecord& raw,
                    bool set_header = true);

// The copy a list holds of a record: without the aggregate's fields.
std::string ListCopy(const RawJsonEventRecord& raw);
// The copy the log holds of a record: with the aggregate's fields (the type
// left out when empty).
std::string LogCopy(const RawJsonEventRecord& raw, std::string_view aggregate_id,
                    std::string_view aggregate_type);

// A digest of what both copies of a record share (the header and the sealed
// body, not the aggregate's fields): equal digests mean equal copies. Not
// stable from one run to the next.
uint64_t CopyDigest(const RawJsonEventRecord& raw);

// The aggregate type of an event type of this version ("" when unknown).
std::string AggregateTypeOf(std::string_view type);

// A stored copy in exactly the form the store writes (StoredEventRecordToJson
// dumped): {"Id","Time","Type","Version","Serial","CausationId",
// "CorrelationId"[,"AggregateId"][,"AggregateType"],"Data"} in that order,
// every text plain (printable ASCII without quotes or backslashes), the
// version a plain integer, "Data" standard base64 with its unused bits
// zero, nothing else around them. Its fields are slices of the text: a
// reader that goes through every copy of a file takes them without decoding
// anything, and writes the copy back as it stands.
struct PlainCopy {
  std::string_view id, time, type, version, serial, causation_id, correlation_id;
  std::string_view aggregate_id, aggregate_type;  // empty when left out
  std::string_view data;                          // the base64 text
  // Where the aggregate's members start (",\"AggregateId\"..."; data_at
  // when there are none) and where ",\"Data\":" starts.
  size_t start = 0;  // its opening brace
  size_t aggregate_at = 0;
  size_t data_at = 0;
  size_t end = 0;  // one past its closing brace
};

// The copy starting at `at` in `text` (a log value, or an element of a list
// value), or nullopt when it is not in the plain form.
std::optional<PlainCopy> ReadPlainCopy(std::string_view text, size_t at = 0);

// The list copy of a plain copy's text: without the aggregate's members.
std::string PlainListCopy(std::string_view text, const PlainCopy& copy);

// The bytes of a plain copy's "Data" into `out`; false when it is not
// standard base64 with its unused bits zero (so that encoding the bytes
// gives the text back).
bool DecodePlainData(std::string_view base64, std::string* out);

// The associated data a plain copy's body is sealed under
// (EventRecordAssociatedData of its header as it stands).
crypto::Digest PlainAssociatedData(const PlainCopy& copy);

// What opening a body that opened under its header tells: sound, or of
// another version (OpenCopy's rules). `body` is wiped.
CopyState JudgeOpenedBody(const crypto::Cipher& cipher, std::string_view type, crypto::Bytes& body,
                          std::optional<Error>* error);

// The serial texts a list's copies name, found in its text as the store
// writes it, even where the rest of the list no longer reads.
std::vector<uint64_t> SerialsNamedIn(std::string_view list);

// One element of a stored list: its text and, when it reads, its record.
struct ListElement {
  std::string_view text;
  std::optional<RawJsonEventRecord> raw;
};

// The elements of a stored list, each read on its own; an error when not
// even the elements can be told apart.
Result<std::vector<ListElement>> ListElements(std::string_view list);

// The elements of a list whose text may be spoiled anywhere (cut short, a
// bracket or quote changed): each record the store wrote ("{\"Id\":..."
// up to its closing brace) found in the text, whether or not the array
// around them reads; an element that does not read is left out.
std::vector<ListElement> SalvageListElements(std::string_view list);

// Whether a log entry names its own key as its serial, as every entry the
// store writes does (read from the text, without decoding it).
bool EntryNamesItsKey(std::string_view key, std::string_view text);

// The event log's counters (ReadLogCounters): an entry is what the store
// wrote when it names its own key as its serial.
LogCounters ReadEventLogCounters(keeldb::Bucket* log);

// Whether a stored copy's text (a log entry, or a list of them) names the
// event `id` ("": never).
bool NamesEvent(std::string_view text, std::string_view id);

}  // namespace tarnwick::store::copies

#endif  // TARNWICK_STORE_EVENT_COPIES_H_
