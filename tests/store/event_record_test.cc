// The JSON forms of event records: DualMessage, key order, both forms read
// back, associated data.
#include "store/event_record.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "domain/events.h"
#include "test_util.h"

namespace tarnwick::store {
namespace {

using testing::Captured;

// Base64 here is the standard alphabet with '+' and '/' and required '=' padding. For example,
// bytes 0x01 0x02 split into the 6-bit groups 000000 010000 0010(00), which give "AQI" and then
// one '=' to fill the last group. The empty string encodes and decodes to itself.
TEST(StdBase64Test, EncodesAndDecodesPaddedStandardAlphabet) {
  EXPECT_EQ(EncodeStdBase64(std::string("\x01\x02", 2)), "AQI=");
  EXPECT_EQ(EncodeStdBase64(""), "");
  EXPECT_EQ(EncodeStdBase64("\xfb\xff"), "+/8=");
  EXPECT_EQ(*DecodeStdBase64("+/8="), "\xfb\xff");
  EXPECT_EQ(*DecodeStdBase64(""), "");
  EXPECT_EQ(*DecodeStdBase64("AQ=="), "\x01");
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // n runs 0, 7, … 252, so the lengths cycle through every remainder mod 3 and every padding shape
  // is met. Each suffix ends at byte 0xff, so the high bytes that map to '+' and '/' are always
  // included.
  for (size_t n = 0; n <= all.size(); n += 7) {
    std::string bytes = all.substr(all.size() - n);
    EXPECT_EQ(*DecodeStdBase64(EncodeStdBase64(bytes)), bytes) << n;
  }
  // Each input is refused and none is read in part: no padding, the URL alphabet, a space, a
  // trailing newline, data after padding, a lone character, '=' in the middle, too much padding,
  // or a non-ASCII byte. Each error message starts with the same prefix.
  for (std::string_view bad :
       {"AQI", "-_8=", "AQ I=", "AQI=\n", "AQI=AQ==", "A", "AQ=A", "A===", "====", "AQI\xff"}) {
    auto r = DecodeStdBase64(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Message().starts_with("illegal base64 data at input byte"))
        << r.error().Message();
  }
}

// A JSON string is taken as base64 and decoded to bytes. Any other JSON value comes back as its
// exact source text, spaces inside it and number spelling ("1.50") included. Only the blanks
// around the value are trimmed.
TEST(DualMessageTest, StringIsBase64AndAnyOtherValueKeepsItsRawText) {
  struct Case {
    std::string_view json;
    std::string want;
  };
  const Case cases[] = {
      {R"("AQI=")", std::string("\x01\x02", 2)},
      {R"({ "Id" : "x",  "n":1.50 })", R"({ "Id" : "x",  "n":1.50 })"},
      {R"([1, 2 ,3])", R"([1, 2 ,3])"},
      {"1.50", "1.50"},
      {"true", "true"},
      {"false", "false"},
      {"null", "null"},
      {"  {\"a\":\"}\\\"{\"}  ", "{\"a\":\"}\\\"{\"}"},
  };
  for (const auto& c : cases) {
    auto got = ReadDualMessage(c.json);
    ASSERT_TRUE(got) << c.json << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.json;
  }
  // A string that is not base64 is an error, not raw text. So is a value cut short.
  EXPECT_FALSE(ReadDualMessage(R"("not base64!")"));
  EXPECT_FALSE(ReadDualMessage("{"));
}

TEST(RawJsonTest, SplitsObjectsAndArraysWithoutReencoding) {
  const std::string text = R"( {"a\"b" : [1, {"x":"]}"}] , "c":"\u00e9",  "d" : 2e3 } )";
  auto members = RawJsonObjectMembers(text);
  ASSERT_TRUE(members) << members.error().Message();
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ((*members)[0].Key, "a\"b");
  EXPECT_EQ((*members)[0].Value, R"([1, {"x":"]}"}])");
  EXPECT_EQ((*members)[1].Key, "c");
  EXPECT_EQ((*members)[1].Value, R"("\u00e9")");
  EXPECT_EQ((*members)[2].Value, "2e3");
  // FindRawMember ignores case ("C" finds "c"), returns a pointer into the vector, and gives
  // nullptr when no key matches.
  EXPECT_EQ(FindRawMember(*members, "C"), &(*members)[1]);
  EXPECT_EQ(FindRawMember(*members, "e"), nullptr);

  auto elements = RawJsonArrayElements(R"([ {"a":1} ,"x", [ ] ,null])");
  ASSERT_TRUE(elements);
  ASSERT_EQ(elements->size(), 4u);
  EXPECT_EQ((*elements)[0], R"({"a":1})");
  // Elements are trimmed of blanks around them but keep the blanks inside ("[ ]").
  EXPECT_EQ((*elements)[2], "[ ]");
  EXPECT_EQ((*elements)[3], "null");
  EXPECT_TRUE(RawJsonArrayElements("[]")->empty());

  // The wrong kind of container, or an object cut short after a key, is an error rather than an
  // empty result.
  EXPECT_FALSE(RawJsonObjectMembers("[1]"));
  EXPECT_FALSE(RawJsonObjectMembers("{\"a\":"));
  EXPECT_FALSE(RawJsonArrayElements("{}"));
}

// The types of a list's records are found without decoding them; anything
// but the plain form the store writes is left to the full reader (nullopt),
// which never sees a different type for the same text.
TEST(RawJsonTest, ScanRecordTypesReadsThePlainFormAndLeavesTheRestToTheReader) {
  struct Case {
    const char* name;
    std::string list;
    // nullopt means the scan must decline, so the caller falls back to the full reader.
    std::optional<std::vector<std::string>> types;
  };
  const std::string a =
      R"({"Id":"1","Time":"2025-03-07T09:05:00Z","Type":"ItemCaptured","Data":"AQI="})";
  const std::string b =
      R"({"Id":"2","type":"TrashItemClarified","Data":{"x":"\"}\\\\"},"Version":1})";
  const Case cases[] = {
      {"empty", "[]", std::vector<std::string>{}},
      {"blanks", " [ \n] ", std::vector<std::string>{}},
      {"two records, a key in another case, escapes in an object's texts",
       "[" + a + " , " + b + "]", std::vector<std::string>{"ItemCaptured", "TrashItemClarified"}},
      {"quote and backslashes in another value", R"([{"Id":"a\\\\\"b\\\\","Type":"T"}])",
       std::vector<std::string>{"T"}},
      {"escape in the type", R"([{"Type":"Item\u0043aptured"}])", std::nullopt},
      {"escape in a key", R"([{"T\u0079pe":"X","Type":"Y"}])", std::nullopt},
      {"no type", R"([{"Id":"1"}])", std::nullopt},
      {"two types", R"([{"Type":"A","TYPE":"B"}])", std::nullopt},
      {"type not a text", R"([{"Type":7}])", std::nullopt},
      {"not an object", R"([{"Type":"A"},1])", std::nullopt},
      {"not an array", R"({"Type":"A"})", std::nullopt},
      {"null", "null", std::nullopt},
      {"nothing", "", std::nullopt},
      {"cut short", R"([{"Type":"A"})", std::nullopt},
      {"unclosed text", R"([{"Type":"A})", std::nullopt},
      {"garbage after", R"([{"Type":"A"}] x)", std::nullopt},
      {"garbage in the object", R"([{"Type":"A" x}])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whether the scan answers must match the case exactly. Declining a plain list, or answering
    // for one it should decline, both fail here.
    auto scanned = ScanRecordTypes(c.list);
    ASSERT_EQ(scanned.has_value(), c.types.has_value());
    if (!scanned) continue;
    std::vector<std::string> types;
    for (const RawRecordSlice& r : *scanned) {
      types.emplace_back(r.type);
      // Each slice is one record that the full reader reads with that type.
      auto read = RawJsonEventRecordFromJson(r.text);
      ASSERT_TRUE(read) << read.error().Message();
      EXPECT_EQ(read->Record.Type, r.type);
    }
    // The types must come back in list order, one per record.
    EXPECT_EQ(types, *c.types);
  }
}

// The record's header mirrors the event's own Id, time and version 4. The time has half a second
// and a fixed +01:00 offset, so the JSON forms must keep fractional seconds and the zone.
EventRecord SampleRecord() {
  auto event = Captured("F5BkAQXEMOJigrKyjW-F92", "Buy milk",
                        Time::FromDate(2025, 3, 7, 9, 5, 0, 500000000, Zone::Fixed(3600)));
  event->SetVersion(4);
  EventRecord r;
  r.Id = event->EventId();
  r.Time = event->EventTime();
  r.Type = "ItemCaptured";
  r.Data = event;
  r.Version = 4;
  r.Serial = "----------4";
  r.CausationId = "cause";
  r.CorrelationId = "correlation";
  r.AggregateId = "F5BkAQXEMOJigrKyjW-F92";
  r.AggregateType = "Item";
  return r;
}

// The expected key orders below are not alphabetical. These checks therefore rely on Json
// iterating keys in the order they were inserted.
std::vector<std::string> Keys(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(EventRecordJsonTest, ClearAndStoredFormsUseTheirKeyOrder) {
  EventRecord r = SampleRecord();
  // The clear form puts Data straight after Type, as the event's own JSON object.
  Json clear = EventRecordToJson(r);
  EXPECT_EQ(Keys(clear), (std::vector<std::string>{"Id", "Time", "Type", "Data", "Version",
                                                   "Serial", "CausationId", "CorrelationId",
                                                   "AggregateId", "AggregateType"}));
  EXPECT_EQ(clear["Time"], "2025-03-07T09:05:00.5+01:00");
  EXPECT_EQ(clear["Version"], 4);
  EXPECT_EQ(clear["Data"]["Outcome"], "Buy milk");

  // The stored form moves Data to the end and writes the given sealed bytes as base64 ("\x01\x02"
  // gives "AQI=").
  Json stored = StoredEventRecordToJson(r, std::string("\x01\x02", 2));
  EXPECT_EQ(Keys(stored),
            (std::vector<std::string>{"Id", "Time", "Type", "Version", "Serial", "CausationId",
                                      "CorrelationId", "AggregateId", "AggregateType", "Data"}));
  EXPECT_EQ(stored["Data"], "AQI=");

  // Passing false leaves out the aggregate fields. This is the form for records held in an
  // aggregate's own list.
  Json in_list = StoredEventRecordToJson(r, "x", false);
  EXPECT_FALSE(in_list.contains("AggregateId"));
  EXPECT_FALSE(in_list.contains("AggregateType"));

  // Empty aggregate fields are omitted from the clear form. A null event is written as JSON null,
  // not dropped.
  r.AggregateId.clear();
  r.AggregateType.clear();
  r.Data = nullptr;
  clear = EventRecordToJson(r);
  EXPECT_FALSE(clear.contains("AggregateId"));
  EXPECT_FALSE(clear.contains("AggregateType"));
  EXPECT_TRUE(clear["Data"].is_null());
}

TEST(EventRecordJsonTest, ClearFormRoundTripsWithTheEventAndItsOffset) {
  EventRecord r = SampleRecord();
  // The event is rebuilt from its Type and then given the record's header: Id, Version,
  // CausationId and time. Time compares equal only with the same instant and the same offset.
  auto back = EventRecordFromJson(EventRecordToJsonText(r));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->Id, r.Id);
  EXPECT_EQ(back->Time, r.Time);  // same instant and same zone
  EXPECT_EQ(back->Time.Rfc3339(), "2025-03-07T09:05:00.5+01:00");
  EXPECT_EQ(back->Version, 4);
  EXPECT_EQ(back->AggregateType, "Item");
  auto* event = dynamic_cast<ItemCaptured*>(back->Data.get());
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->Outcome, "Buy milk");
  EXPECT_EQ(event->CapturedAt, r.Time);
  // The header comes from the record.
  EXPECT_EQ(event->EventId(), r.Id);
  EXPECT_EQ(event->Version(), 4);
  EXPECT_EQ(event->CausationId(), "cause");
  EXPECT_EQ(event->EventTime(), r.Time);
}

// Data may be an object or the base64 of that same text, and keys may be in any case. Either way
// the raw record holds the identical body text. The decoded event takes its EventId ("e1") from
// the record, not from the body's "Id".
TEST(EventRecordJsonTest, DataAsObjectOrAsBase64OfTheSameTextGivesTheSameEvent) {
  const std::string body =
      R"({"Id":"item-1","Outcome":"Call Ann","CapturedAt":"2024-01-02T03:04:05Z"})";
  const std::string as_object = R"({"id":"e1","type":"ItemCaptured","data":)" + body +
                                R"(,"version":0,"aggregateId":"item-1"})";
  const std::string as_string = R"({"Id":"e1","Type":"ItemCaptured","Data":")" +
                                EncodeStdBase64(body) + R"(","Version":0,"AggregateId":"item-1"})";
  for (const std::string& text : {as_object, as_string}) {
    auto raw = RawJsonEventRecordFromJson(text);
    ASSERT_TRUE(raw) << raw.error().Message();
    EXPECT_EQ(raw->Data, body);
    EXPECT_EQ(raw->Record.Id, "e1");
    EXPECT_EQ(raw->Record.AggregateId, "item-1");
    auto record = DecodeRawJsonEventRecord(*raw);
    ASSERT_TRUE(record) << record.error().Message();
    auto* event = dynamic_cast<ItemCaptured*>(record->Data.get());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->Outcome, "Call Ann");
    EXPECT_EQ(event->EventId(), "e1");
  }
}

// In a list, base64 Data is decoded to bytes and object Data is kept byte for byte, spaces
// included. A record with no Data gets an empty body. "null" reads as an empty list, the same as
// "[]".
TEST(EventRecordJsonTest, ListsKeepEachObjectDataExactlyAndAcceptMixedForms) {
  const std::string text =
      R"([{"Id":"a","Type":"ItemCaptured","Data":"AQI="},)"
      R"( {"Id":"b","Type":"ItemCaptured","Data": {"Outcome" : "x",  "Id":"i"} },)"
      R"({"Id":"c","Type":"ItemCaptured"}])";
  auto records = RawJsonEventRecordsFromJson(text);
  ASSERT_TRUE(records) << records.error().Message();
  ASSERT_EQ(records->size(), 3u);
  EXPECT_EQ((*records)[0].Data, std::string("\x01\x02", 2));
  EXPECT_EQ((*records)[1].Data, R"({"Outcome" : "x",  "Id":"i"})");
  EXPECT_EQ((*records)[2].Data, "");
  EXPECT_TRUE(RawJsonEventRecordsFromJson("null")->empty());
  EXPECT_TRUE(RawJsonEventRecordsFromJson("[]")->empty());
}

// Version must be a JSON integer, so a string or 1.5 fails. Time must parse, Id must be a string,
// and string Data must be base64.
TEST(EventRecordJsonTest, BadRecordsAreErrors) {
  const std::string_view bad[] = {
      "",
      "[",
      R"("text")",
      R"({"Version":"three"})",
      R"({"Version":1.5})",
      R"({"Time":"yesterday"})",
      R"({"Id":7})",
      R"({"Data":"%%%"})",
  };
  for (std::string_view text : bad) {
    EXPECT_FALSE(RawJsonEventRecordFromJson(text)) << text;
  }
  // A lone object is not a list. One bad element fails the whole list.
  EXPECT_FALSE(RawJsonEventRecordsFromJson(R"({"Id":"a"})"));
  EXPECT_FALSE(RawJsonEventRecordsFromJson(R"([{"Version":"x"}])"));

  // Decoding looks up a constructor by Type. An unknown type gives an error naming it, and a body
  // that does not fit the known type fails too.
  RawJsonEventRecord unknown;
  unknown.Record.Type = "NoSuchEvent";
  unknown.Data = "{}";
  auto r = DecodeRawJsonEventRecord(unknown);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "missing event constructor: NoSuchEvent");
  unknown.Record.Type = "ItemCaptured";
  unknown.Data = R"({"Outcome":5})";
  EXPECT_FALSE(DecodeRawJsonEventRecord(unknown));
}

// The digest depends on Id, the time's instant and its zone (the same instant moved to UTC still
// changes it), Type, Version, Serial, CausationId and CorrelationId.
TEST(EventRecordAssociatedDataTest, CoversTheHeaderButNotTheAggregate) {
  const EventRecord base = SampleRecord();
  const crypto::Digest want = EventRecordAssociatedData(base);
  const std::vector<std::pair<std::string, std::function<void(EventRecord&)>>> covered = {
      {"Id", [](EventRecord& r) { r.Id += "x"; }},
      {"Time", [](EventRecord& r) { r.Time = r.Time.Add(kNanosecond); }},
      {"Time zone", [](EventRecord& r) { r.Time = r.Time.Utc(); }},
      {"Type", [](EventRecord& r) { r.Type = "TrashItemClarified"; }},
      {"Version", [](EventRecord& r) { r.Version = -4; }},
      {"Serial", [](EventRecord& r) { r.Serial = "----------8"; }},
      {"CausationId", [](EventRecord& r) { r.CausationId = ""; }},
      {"CorrelationId", [](EventRecord& r) { r.CorrelationId = "other"; }},
  };
  for (const auto& [name, change] : covered) {
    EventRecord r = base;
    change(r);
    EXPECT_NE(EventRecordAssociatedData(r), want) << name;
  }
  // Changing the aggregate fields or dropping the event leaves the digest unchanged. So it is the
  // same for the list form, which omits the aggregate fields.
  EventRecord r = base;
  r.AggregateId = "elsewhere";
  r.AggregateType = "Project";
  r.Data = nullptr;
  EXPECT_EQ(EventRecordAssociatedData(r), want);
}

}  // namespace
}  // namespace tarnwick::store

namespace tarnwick::store {
namespace {

// Records in this system's own form are read by a fast path; anything else
// by the full parser. A member the fast path does not handle ("zz":{}) forces
// the full parser, so both must agree on every input.
TEST(EventRecordJsonTest, FastAndFullReadersAgree) {
  // Each body is wrapped in braces. The bodies cover the full plain form, spacing and key case,
  // unknown members, and Version spellings such as -0, a leading zero, 1.0, an exponent, overflow,
  // a string and null. They also cover keys repeated in another case, escaped and raw non-ASCII
  // text, a bad month, unpadded base64, object Data, a repeated Data, a trailing comma and a
  // non-string Type. The test does not fix which of these succeed, only that both readers agree.
  const std::string_view bodies[] = {
      R"("Id":"a","Time":"2024-01-02T03:04:05.123+02:00","Type":"ItemCaptured","Version":7,"Serial":"----------3","CausationId":"c","CorrelationId":"r","AggregateId":"g","AggregateType":"Item","Data":"AQI=")",
      R"( "id" : "a" , "VERSION" : -3 , "data" : "" )",
      R"("Version":0,"Extra":"x","Other":12)",
      R"("Version":-0)",
      R"("Version":012)",
      R"("Version":1.0)",
      R"("Version":1e2)",
      R"("Version":99999999999999999999)",
      R"("Version":"1")",
      R"("Version":null)",
      R"("Id":null)",
      R"("Id":"a","ID":"b")",
      R"("Id":"caf\u00e9")",
      R"("Id":"café")",
      R"("Id":"tab\there")",
      R"("Time":"2024-13-01T00:00:00Z")",
      R"("Time":"2024-01-01T00:00:00Z","Data":"AQI")",
      R"("Data":{"Id":"x"})",
      R"("Data":"AQI=","Data":"AQ==")",
      R"("Id":"a",)",
      R"("Id":"a")",
      R"("Type":true)",
  };
  // Two failures count as equal whatever their messages. Two successes must match in every header
  // field and in the raw Data. The decoded event is not compared.
  auto same = [](const Result<RawJsonEventRecord>& a, const Result<RawJsonEventRecord>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    const EventRecord &x = a->Record, &y = b->Record;
    return x.Id == y.Id && x.Time == y.Time && x.Type == y.Type && x.Version == y.Version &&
           x.Serial == y.Serial && x.CausationId == y.CausationId &&
           x.CorrelationId == y.CorrelationId && x.AggregateId == y.AggregateId &&
           x.AggregateType == y.AggregateType && a->Data == b->Data;
  };
  for (std::string_view body : bodies) {
    const std::string text = "{" + std::string(body) + "}";
    const std::string forced = R"({"zz":{},)" + std::string(body) + "}";
    auto fast = RawJsonEventRecordFromJson(text);
    auto full = RawJsonEventRecordFromJson(forced);
    EXPECT_TRUE(same(fast, full)) << text << "\n fast: " << (fast ? "ok" : fast.error().Message())
                                  << "\n full: " << (full ? "ok" : full.error().Message());
    // Both lists share the same first element, so only the second one, which is forced in
    // full_list, needs comparing.
    auto fast_list = RawJsonEventRecordsFromJson("[" + text + "," + text + "]");
    auto full_list = RawJsonEventRecordsFromJson("[" + text + "," + forced + "]");
    ASSERT_EQ(fast_list.has_value(), full_list.has_value()) << text;
    if (fast_list) {
      ASSERT_EQ(fast_list->size(), 2u);
      EXPECT_TRUE(same((*fast_list)[1], (*full_list)[1])) << text;
    }
  }
  // The && fails the check only when both readers accept the text. Each broken input must be
  // refused by at least one of them.
  for (std::string_view broken : {"[", "[{}", "[{},]", "[{}] x", "{} {}", "{", "[,]"}) {
    EXPECT_FALSE(RawJsonEventRecordsFromJson(broken) && RawJsonEventRecordFromJson(broken))
        << broken;
  }
}

}  // namespace
}  // namespace tarnwick::store
