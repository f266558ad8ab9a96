// The two copies of every stored event (the aggregate's list and the log)
// heal each other; what cannot be healed marks the store damaged, and an
// event of another version is told apart from damage.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <stop_token>

#include "crypto/cipher.h"
#include "domain/ids.h"
#include "store/event_copies.h"
#include "store/event_record.h"
#include "store/event_store.h"
#include "support/assert_ok.h"
#include "test_util.h"

namespace tarnwick::store {
namespace {

using testing::Captured;
using testing::Chacha;
using ::testing::HasSubstr;
using testing::RandomKeySet;
using testing::RawGet;
using testing::ReadFile;
using testing::RecordingFindings;
using testing::RecordingView;
using testing::TempDir;
using testing::Trashed;
using testing::WithRawFile;

// Changes one character of the base64 body ("Data") of the `nth` record in
// `text` (a list or a single record), as a flipped bit on the disk would.
std::string SpoilData(std::string text, int nth = 0) {
  size_t at = 0;
  for (int i = 0; i <= nth; ++i) {
    at = text.find("\"Data\":\"", at == 0 ? 0 : at + 1);
    EXPECT_NE(at, std::string::npos);
  }
  char& c = text[at + 20];
  c = c == 'A' ? 'B' : 'A';
  return text;
}

// Cuts a record's JSON short in the middle: it no longer reads.
std::string Truncated(const std::string& text) { return text.substr(0, text.size() / 2); }

class EventStoreHealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keys_ = RandomKeySet();
    view_ = std::make_shared<RecordingView>();
    bus_.RegisterEventHandlers(ItemCaptured{}, {view_});
    bus_.RegisterEventHandlers(TrashItemClarified{}, {view_});
    Open();
    // Three items: "a" with two events (serials 1 and 3), "b" (serial 2),
    // "c" (serial 4).
    Save("a", {Captured("a", "first")}, -1);
    Save("b", {Captured("b", "second")}, -1);
    Save("a", {Trashed("a", "first")}, 0);
    Save("c", {Captured("c", "third")}, -1);
    view_->Clear();
    list_a_ = Raw("Events", "a");
    log_1_ = Raw("Log", SerialText(1));
  }

  void Open() {
    auto s = NewKeelEventStore(dir_.path(), &bus_);
    ASSERT_TRUE(s) << s.error().Message();
    store_ = std::move(*s);
    store_->SetCipher(Chacha(keys_));
    found_.Watch(*store_);
  }

  void Close() {
    ASSERT_TRUE(store_->Close());
    store_.reset();
  }

  void Save(std::string_view id, std::vector<EventPtr> events, int64_t expected) {
    Status s = store_->SaveEvents(CallContext(), id, events, expected);
    ASSERT_TRUE(s) << s.error().Message();
  }

  std::string Raw(std::string_view bucket, std::string_view key) {
    Close();
    std::string value = RawGet(dir_.File("events.db"), bucket, key).value_or("");
    Open();
    return value;
  }

  // Writes `value` under `key` (or removes the key for nullopt) into the
  // closed file, as damage would leave it, and opens the store again.
  void Put(const char* bucket, std::string_view key, std::optional<std::string> value) {
    Close();
    WithRawFile(dir_.File("events.db"), [&](keeldb::Tx& tx) -> Status {
      keeldb::Bucket* b = tx.Bucket(bucket);
      return value ? b->Put(key, *value) : b->Delete(key);
    });
    Open();
  }

  std::vector<std::string> Outcomes(std::string_view id) {
    auto events = store_->GetEventsForAggregate(CallContext(), id);
    EXPECT_TRUE(events) << events.error().Message();
    std::vector<std::string> out;
    if (!events) return out;
    for (const EventPtr& e : *events) out.push_back(std::string(e->EventName()));
    return out;
  }

  TempDir dir_;
  MemoryBus bus_;
  std::shared_ptr<crypto::KeySet> keys_;
  std::shared_ptr<RecordingView> view_;
  RecordingFindings found_;
  std::unique_ptr<KeelEventStore> store_;
  std::string list_a_;
  std::string log_1_;
};

// A spoiled copy in an aggregate's list, however it is spoiled, is read from
// the log and rewritten as it was; saves go on.
TEST_F(EventStoreHealTest, ASpoiledListCopyIsReadFromTheLogAndRewritten) {
  const struct {
    const char* name;
    std::function<std::string(const std::string&)> spoil;
  } kCases[] = {
      {"a changed body", [](const std::string& list) { return SpoilData(list, 0); }},
      {"a changed header",
       [](const std::string& list) {
         std::string out = list;
         out.replace(out.find("\"Version\":0"), 11, "\"Version\":7");
         return out;
       }},
      {"a list that no longer reads", Truncated},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Put("Events", "a", c.spoil(list_a_));
    EXPECT_EQ(Outcomes("a"), (std::vector<std::string>{"ItemCaptured", "TrashItemClarified"}));
    EXPECT_FALSE(found_.Any()) << found_.Told()[0];
    EXPECT_EQ(Raw("Events", "a"), list_a_);
  }
  // A save onto a list that no longer reads heals it first.
  Put("Events", "a", Truncated(list_a_));
  Save("a", {Captured("a", "again")}, 1);
  EXPECT_EQ(Outcomes("a"),
            (std::vector<std::string>{"ItemCaptured", "TrashItemClarified", "ItemCaptured"}));
  EXPECT_FALSE(found_.Any());
}

// A spoiled or missing log copy is read from its list twin wherever the log
// is read (a rebuild of the views, a sync) and rewritten.
TEST_F(EventStoreHealTest, ASpoiledLogCopyIsReadFromItsListTwinAndRewritten) {
  const struct {
    const char* name;
    std::optional<std::string> value;
  } kCases[] = {
      {"a changed body", SpoilData(log_1_)},
      {"another aggregate named",
       [&] {
         std::string out = log_1_;
         out.replace(out.find("\"AggregateId\":\"a\""), 17, "\"AggregateId\":\"z\"");
         return out;
       }()},
      {"no longer reads", Truncated(log_1_)},
      {"gone", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The rebuild of the views needs only the event: a log copy that names
    // another aggregate is for the scrub and the sync to find.
    const bool walk_sees_it = std::string_view(c.name) != "another aggregate named";
    Put("Log", SerialText(1), c.value);
    std::vector<std::string> walked;
    ASSERT_TRUE(store_->ForEachStoredEvent(
        [&](std::string_view id, const EventPtr& e, uint64_t, uint64_t) -> Status {
          walked.push_back(std::string(id) + ":" + std::string(e->EventName()));
          return Ok();
        }));
    if (walk_sees_it) {
      EXPECT_EQ(walked, (std::vector<std::string>{"a:ItemCaptured", "b:ItemCaptured",
                                                  "a:TrashItemClarified", "c:ItemCaptured"}));
      EXPECT_FALSE(found_.Any());
      EXPECT_EQ(Raw("Log", SerialText(1)), log_1_);
    }

    Put("Log", SerialText(1), c.value);
    auto synced = store_->GetEventsAfter(CallContext(), "");
    ASSERT_TRUE(synced) << synced.error().Message();
    ASSERT_EQ(synced->size(), 4u);
    EXPECT_EQ((*synced)[0].AggregateId, "a");
    EXPECT_EQ((*synced)[0].AggregateType, "Item");
    EXPECT_EQ(Raw("Log", SerialText(1)), log_1_);
  }
}

// While saves are refused (the file waits to be written anew, or items do
// not read), a spoiled copy is read from its twin but not rewritten: the
// page a twin came from may be the damaged one. Once saves are taken again,
// the next read rewrites it.
TEST_F(EventStoreHealTest, NoCopyIsRewrittenWhileWritesAreRefused) {
  const std::string spoiled = SpoilData(log_1_);
  Put("Log", SerialText(1), spoiled);
  store_->SetWriteGate([] { return Fail(Error("being repaired")); });
  auto synced = store_->GetEventsAfter(CallContext(), "");
  ASSERT_TRUE(synced) << synced.error().Message();
  EXPECT_EQ((*synced)[0].AggregateId, "a");
  // (Reads the closed file; the store opened again takes writes.)
  EXPECT_EQ(Raw("Log", SerialText(1)), spoiled);
  ASSERT_TRUE(store_->GetEventsAfter(CallContext(), ""));
  EXPECT_EQ(Raw("Log", SerialText(1)), log_1_);
}

// A log copy moved under another number's key (a key spoiled on the disk):
// it opens, but names its own number. Reads, the rebuild and a sync take
// each event once, under its own number (the missing entry read from its
// list and written back), the scrub passes the stray entry over without a
// finding, no count or save takes its number, and a heal leaves it out.
TEST_F(EventStoreHealTest, ACopyUnderAnotherNumbersKeyIsPassedOver) {
  const std::string stray = SerialText((uint64_t{1} << 63) | 1);
  Put("Log", SerialText(1), std::nullopt);
  Put("Log", stray, log_1_);
  std::vector<std::string> walked;
  TARNWICK_ASSERT_OK(store_->ForEachStoredEvent(
      [&](std::string_view id, const EventPtr& e, uint64_t n, uint64_t) -> Status {
        walked.push_back(fmt::format("{}:{}:{}", n, id, e->EventName()));
        return Ok();
      }));
  EXPECT_EQ(walked, (std::vector<std::string>{"1:a:ItemCaptured", "2:b:ItemCaptured",
                                              "3:a:TrashItemClarified", "4:c:ItemCaptured"}));
  EXPECT_EQ(Raw("Log", SerialText(1)), log_1_);
  auto synced = store_->GetEventsAfter(CallContext(), "");
  ASSERT_TRUE(synced) << synced.error().Message();
  ASSERT_EQ(synced->size(), 4u);
  EXPECT_EQ((*synced)[0].Serial, SerialText(1));
  EXPECT_EQ((*synced)[3].Serial, SerialText(4));

  EventScrubPosition at;
  while (!at.done) {
    auto slice = store_->ScrubRecords(at, [] { return true; });
    ASSERT_TRUE(slice) << slice.error().Message();
    at = slice->next;
  }
  EXPECT_FALSE(found_.Any()) << found_.Told()[0];
  TARNWICK_ASSERT_OK(store_->SaveEvents(CallContext(), "d", {Captured("d", "x")}, -1));
  EXPECT_EQ(*store_->GetLastSerial(CallContext()), SerialText(5));

  EventHealOptions heal;
  heal.pages_damaged = true;
  auto report = store_->Heal(heal);
  ASSERT_TRUE(report) << report.error().Message();
  EXPECT_EQ(report->events, 5u);
  EXPECT_EQ(Raw("Log", stray), "");
  EXPECT_EQ(Raw("Log", "LastSerial"), SerialText(5));
  EXPECT_EQ(copies::SerialsNamedIn(Raw("Events", "a")), (std::vector<uint64_t>{1, 3}));
}

// Both copies spoiled: the store names the item to its observer (whose
// gate then refuses writes); the other items still read, and a rebuild of
// the views goes on without it when told so.
TEST_F(EventStoreHealTest, BothCopiesSpoiledAreToldNamingTheItem) {
  Put("Events", "a", SpoilData(list_a_, 0));
  Put("Log", SerialText(1), SpoilData(log_1_));
  auto read = store_->GetEventsForAggregate(CallContext(), "a");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Is(ErrEventStoreDamaged));
  EXPECT_THAT(read.error().Message(),
              HasSubstr(" is damaged: failed to get events for aggregate: a: "));
  EXPECT_THAT(found_.Told(), ::testing::Contains("unreadable: a#1"));
  EXPECT_EQ(Outcomes("b"), (std::vector<std::string>{"ItemCaptured"}));
  Status s = store_->SaveEvents(CallContext(), "d", {Captured("d", "x")}, -1);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "refused: something was found");
  // Nothing was rewritten.
  EXPECT_EQ(Raw("Events", "a"), SpoilData(list_a_, 0));

  // A walk over every event stops there, or, told so, goes on without it.
  Status walked = store_->ForEachStoredEvent(
      [&](std::string_view, const EventPtr&, uint64_t, uint64_t) -> Status { return Ok(); });
  ASSERT_FALSE(walked);
  EXPECT_THAT(walked.error().Message(), HasSubstr("failed to get events for aggregate: a: "));
  std::vector<std::string> walked_ids;
  std::vector<uint64_t> passed_over;
  TARNWICK_ASSERT_OK(store_->ForEachStoredEvent(
      [&](std::string_view id, const EventPtr&, uint64_t, uint64_t) -> Status {
        walked_ids.emplace_back(id);
        return Ok();
      },
      1000,
      [&](std::string_view, uint64_t number, const Error&) { passed_over.push_back(number); }));
  EXPECT_EQ(walked_ids, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(passed_over, (std::vector<uint64_t>{1}));
}

// One copy spoiled in any one of its fields, or the JSON around it, is read
// from its twin and rewritten: never told as damage, whatever the field.
TEST_F(EventStoreHealTest, ACopyIsJudgedByWhatItHoldsWhateverFieldIsSpoiled) {
  // A field's value replaced by another that reads (for numbers: another
  // valid serial or version, for names: another valid one).
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from << " in " << text;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  const std::string serial_1 = "\"Serial\":\"" + SerialText(1) + "\"";
  const std::string serial_2 = "\"Serial\":\"" + SerialText(2) + "\"";
  const struct {
    const char* name;
    const char* bucket;
    std::function<std::optional<std::string>(const std::string&)> spoil;
    // A read meets it (else only the scrub's walk of the log tells it).
    bool read = true;
  } kCases[] = {
      {"list: Serial another valid one", "Events",
       [&](const std::string& t) { return replace(t, serial_1, serial_2); }},
      {"list: Serial no serial", "Events",
       [&](const std::string& t) { return replace(t, serial_1, "\"Serial\":\"??\""); }},
      {"list: Id", "Events",
       [&](const std::string& t) { return replace(t, "\"Id\":\"", "\"Id\":\"x"); }},
      {"list: Time", "Events",
       [&](const std::string& t) { return replace(t, "\"Time\":\"2", "\"Time\":\"1"); }},
      {"list: Type", "Events",
       [&](const std::string& t) {
         return replace(t, "\"Type\":\"ItemCaptured\"", "\"Type\":\"TrashItemClarified\"");
       }},
      {"list: Version", "Events",
       [&](const std::string& t) { return replace(t, "\"Version\":0", "\"Version\":1"); }},
      {"list: Data", "Events", [](const std::string& t) { return SpoilData(t, 0); }},
      {"list: the JSON around it", "Events",
       [&](const std::string& t) { return replace(t, "\"Type\":", "\"Type\"="); }},
      {"list: an element cut short", "Events", Truncated},
      {"list: an element cut out", "Events",
       [&](const std::string& t) { return "[" + t.substr(t.find(",{") + 2); }, false},
      {"log: Serial another valid one", "Log",
       [&](const std::string& t) { return replace(t, serial_1, serial_2); }},
      {"log: Id", "Log",
       [&](const std::string& t) { return replace(t, "\"Id\":\"", "\"Id\":\"x"); }},
      {"log: Type", "Log",
       [&](const std::string& t) {
         return replace(t, "\"Type\":\"ItemCaptured\"", "\"Type\":\"TrashItemClarified\"");
       }},
      {"log: Version", "Log",
       [&](const std::string& t) { return replace(t, "\"Version\":0", "\"Version\":1"); }},
      {"log: Data", "Log", [](const std::string& t) { return SpoilData(t); }},
      {"log: AggregateId another valid one", "Log",
       [&](const std::string& t) {
         return replace(t, "\"AggregateId\":\"a\"", "\"AggregateId\":\"b\"");
       }},
      {"log: AggregateId gone", "Log",
       [&](const std::string& t) { return replace(t, "\"AggregateId\":\"a\",", ""); }},
      {"log: AggregateType", "Log",
       [&](const std::string& t) {
         return replace(t, "\"AggregateType\":\"Item\"", "\"AggregateType\":\"Project\"");
       }},
      {"log: the JSON around it", "Log",
       [&](const std::string& t) { return replace(t, "\"Type\":", "\"Type\"="); }},
      {"log: gone", "Log", [](const std::string&) { return std::nullopt; }},
  };
  const std::vector<std::string> all = {"a:ItemCaptured", "b:ItemCaptured", "a:TrashItemClarified",
                                        "c:ItemCaptured"};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    found_.Clear();
    const bool list = std::string_view(c.bucket) == "Events";
    Put(c.bucket, list ? "a" : SerialText(1), c.spoil(list ? list_a_ : log_1_));
    // Read as the screens, the rebuild and a sync read them.
    if (c.read) {
      EXPECT_EQ(Outcomes("a"), (std::vector<std::string>{"ItemCaptured", "TrashItemClarified"}));
      std::vector<std::string> walked;
      TARNWICK_ASSERT_OK(store_->ForEachStoredEvent(
          [&](std::string_view id, const EventPtr& e, uint64_t, uint64_t) -> Status {
            walked.push_back(std::string(id) + ":" + std::string(e->EventName()));
            return Ok();
          }));
      if (list) EXPECT_EQ(walked, all);
      auto synced = store_->GetEventsAfter(CallContext(), "");
      ASSERT_TRUE(synced) << synced.error().Message();
      ASSERT_EQ(synced->size(), 4u);
      EXPECT_EQ((*synced)[0].AggregateId, "a");
    }
    // The scrub finds and heals what the reads left.
    EventScrubPosition at;
    while (!at.done) {
      auto slice = store_->ScrubRecords(at, [] { return true; });
      ASSERT_TRUE(slice) << slice.error().Message();
      at = slice->next;
    }
    EXPECT_EQ(Raw("Events", "a"), list_a_);
    EXPECT_EQ(Raw("Log", SerialText(1)), log_1_);
    EXPECT_FALSE(found_.Any()) << found_.Told()[0];
    TARNWICK_ASSERT_OK(store_->SaveEvents(CallContext(), "a", {Captured("a", "on")}, 1));
    // As it was, for the next case.
    Put("Events", "a", list_a_);
    Put("Log", SerialText(5), std::nullopt);
    Close();
    WithRawFile(dir_.File("events.db"), [&](keeldb::Tx& tx) -> Status {
      keeldb::Bucket* log = tx.Bucket("Log");
      if (Status s = log->Put("LastSerial", SerialText(4)); !s) return s;
      return log->SetSequence(4);
    });
    Open();
  }
}

// An event that opens under the store's key but that this version cannot
// read was written by another version: no damage, and no write until that
// version is used.
TEST_F(EventStoreHealTest, AnEventOfAnotherVersionIsNotDamage) {
  const struct {
    const char* name;
    const char* type;
    const char* body;
  } kCases[] = {
      {"an unknown type", "ItemSnoozed", R"({"Id":"a","Until":"2030-01-01T00:00:00Z"})"},
      {"a body not of its type", "ItemCaptured", R"({"Id":["not","text"]})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    MemoryBus bus;
    auto opened = NewKeelEventStore(dir.path(), &bus);
    ASSERT_TRUE(opened);
    std::unique_ptr<KeelEventStore> store = std::move(*opened);
    store->SetCipher(Chacha(keys_));
    ASSERT_TRUE(store->SaveEvents(CallContext(), "a", {Captured("a", "x")}, -1));
    ASSERT_TRUE(store->Close());
    // Written as a later version would: sealed with the store's key.
    EventRecord header;
    header.Id = "E2";
    header.Time = Time::FromDate(2030, 1, 1, 0, 0, 0, 0, Zone::Utc());
    header.Type = c.type;
    header.Version = 1;
    header.Serial = SerialText(2);
    auto sealed = Chacha(keys_)->Encrypt(crypto::AsBytes(std::string_view(c.body)),
                                         EventRecordAssociatedData(header));
    ASSERT_TRUE(sealed);
    WithRawFile(dir.File("events.db"), [&](keeldb::Tx& tx) -> Status {
      keeldb::Bucket* events = tx.Bucket("Events");
      std::string list(*events->Get("a"));
      list.pop_back();
      list += "," + DumpJson(StoredEventRecordToJson(header, crypto::AsText(*sealed), false)) + "]";
      return events->Put("a", list);
    });
    opened = NewKeelEventStore(dir.path(), &bus);
    ASSERT_TRUE(opened);
    store = std::move(*opened);
    store->SetCipher(Chacha(keys_));
    const std::string message = "the event store " + dir.File("events.db") +
                                " holds events of type " + c.type +
                                " written by another version of Tarnwick";
    RecordingFindings found;
    found.Watch(*store);
    auto read = store->GetEventsForAggregate(CallContext(), "a");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().Message(), message);
    EXPECT_TRUE(read.error().Is(ErrOtherVersionEvents));
    EXPECT_EQ(found.Told(), (std::vector<std::string>{std::string("other: ") + c.type}));
  }
}

// Going on without the items that cannot be read leaves them out whole and
// keeps every other event, those of another version too: they are never
// dropped; new saves are numbered after the dropped ones.
TEST_F(EventStoreHealTest, GoingOnWithoutUnreadableItemsKeepsAnotherVersionsEvents) {
  // "a" unreadable (both copies of its first event spoiled everywhere),
  // "b" gets an event of a later version.
  Close();
  {
    std::string bytes = ReadFile(dir_.File("events.db"));
    const std::string log = log_1_;
    const size_t data = log.find("\"Data\":\"") + 8;
    const std::string body = log.substr(data, log.find('"', data) - data);
    for (size_t at = bytes.find(body); at != std::string::npos; at = bytes.find(body, at + 1)) {
      bytes[at + 20] = bytes[at + 20] == 'A' ? 'B' : 'A';
    }
    std::ofstream(dir_.File("events.db"), std::ios::binary | std::ios::trunc) << bytes;
  }
  EventRecord header;
  header.Id = "E9";
  header.Time = Time::FromDate(2030, 1, 1, 0, 0, 0, 0, Zone::Utc());
  header.Type = "ItemSnoozed";
  header.Version = 1;
  header.Serial = SerialText(5);
  auto sealed = Chacha(keys_)->Encrypt(crypto::AsBytes(std::string_view(R"({"Id":"b"})")),
                                       EventRecordAssociatedData(header));
  ASSERT_TRUE(sealed);
  WithRawFile(dir_.File("events.db"), [&](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* events = tx.Bucket("Events");
    std::string list(*events->Get("b"));
    list.pop_back();
    list += "," + DumpJson(StoredEventRecordToJson(header, crypto::AsText(*sealed), false)) + "]";
    if (Status s = events->Put("b", list); !s) return s;
    header.AggregateId = "b";
    keeldb::Bucket* log = tx.Bucket("Log");
    if (Status s = log->Put(SerialText(5),
                            DumpJson(StoredEventRecordToJson(header, crypto::AsText(*sealed))));
        !s) {
      return s;
    }
    if (Status s = log->Put("LastSerial", SerialText(5)); !s) return s;
    return log->SetSequence(5);
  });
  Open();
  auto healed = store_->Heal({.without_unreadable = true});
  ASSERT_TRUE(healed) << healed.error().Message();
  EXPECT_TRUE(healed->replaced);
  EXPECT_EQ(healed->dropped, (std::vector<std::string>{"a"}));
  EXPECT_EQ(healed->other_version_type, "ItemSnoozed");
  EXPECT_FALSE(store_->GetEventsForAggregate(CallContext(), "a"));
  // "b" keeps both its events: the later version's is still there.
  auto b = store_->GetEventsForAggregate(CallContext(), "b");
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().Is(ErrOtherVersionEvents));
  EXPECT_EQ(copies::SerialsNamedIn(Raw("Events", "b")), (std::vector<uint64_t>{2, 5}));
  EXPECT_EQ(Outcomes("c"), (std::vector<std::string>{"ItemCaptured"}));
  // The dropped numbers are passed over, and not taken for damage.
  found_.Clear();
  std::vector<uint64_t> walked;
  (void)store_->ForEachStoredEvent(
      [&](std::string_view, const EventPtr&, uint64_t n, uint64_t) -> Status {
        walked.push_back(n);
        return Ok();
      },
      1000, [](std::string_view, uint64_t, const Error&) {});
  EXPECT_EQ(walked, (std::vector<uint64_t>{2, 4}));
  EXPECT_EQ(found_.Told(), (std::vector<std::string>{"other: ItemSnoozed"}));
  found_.Clear();
  store_->SetWriteGate({});
  TARNWICK_ASSERT_OK(store_->SaveEvents(CallContext(), "d", {Captured("d", "x")}, -1));
  EXPECT_EQ(*store_->GetLastSerial(CallContext()), SerialText(6));
}

// A scrub reads every copy, a slice at a time, heals what has a sound twin,
// and names what has none.
TEST_F(EventStoreHealTest, AScrubHealsEverySpoiledCopyWithASoundTwin) {
  struct Totals {
    uint64_t copies = 0;
    uint64_t healed = 0;
  };
  // A whole pass, one record per slice, so that each slice resumes where the
  // last one stopped.
  auto scrub = [&]() -> Totals {
    Totals t;
    EventScrubPosition at;
    while (!at.done) {
      bool first = true;
      auto slice = store_->ScrubRecords(at, [&] { return std::exchange(first, false); });
      EXPECT_TRUE(slice) << slice.error().Message();
      if (!slice) break;
      t.copies += slice->copies;
      t.healed += slice->healed;
      at = slice->next;
    }
    return t;
  };
  Put("Events", "a", SpoilData(list_a_, 1));
  const std::string log_4 = Raw("Log", SerialText(4));
  Put("Log", SerialText(4), SpoilData(log_4));
  Put("Log", SerialText(2), std::nullopt);
  const std::string list_b = Raw("Events", "b");
  Totals t = scrub();
  EXPECT_EQ(t.healed, 3u);
  EXPECT_FALSE(found_.Any());
  EXPECT_EQ(Raw("Events", "a"), list_a_);
  EXPECT_EQ(Raw("Log", SerialText(4)), log_4);
  EXPECT_FALSE(Raw("Log", SerialText(2)).empty());
  // Sound now: nothing left to heal; each event's two copies read.
  t = scrub();
  EXPECT_EQ(t.healed, 0u);
  EXPECT_EQ(t.copies, 8u);
  // A list that is gone comes back from the log.
  Put("Events", "b", std::nullopt);
  t = scrub();
  EXPECT_EQ(t.healed, 1u);
  EXPECT_EQ(Raw("Events", "b"), list_b);

  // Both copies of "c"'s event spoiled: named.
  const std::string list_c = Raw("Events", "c");
  Put("Events", "c", SpoilData(list_c));
  Put("Log", SerialText(4), SpoilData(log_4));
  (void)scrub();
  EXPECT_THAT(found_.Told(), ::testing::Contains("unreadable: c#4"));
}

// A read inside a save (a view that reads the store while it is published
// to) leaves its rewrite until the save has ended: no wait for the writer
// it is inside of.
TEST_F(EventStoreHealTest, AHealFoundInsideASaveIsWrittenAfterIt) {
  Put("Events", "a", SpoilData(list_a_, 0));
  struct ReadingView final : EventHandler {
    KeelEventStore* store = nullptr;
    std::vector<std::string> seen;
    std::string_view EventHandlerName() const override { return "ReadingView"; }
    Status Handle(const Event&) override {
      auto events = store->GetEventsForAggregate(CallContext(), "a");
      seen.push_back(events ? std::to_string(events->size()) : events.error().Message());
      return Ok();
    }
  };
  auto reading = std::make_shared<ReadingView>();
  reading->store = store_.get();
  bus_.RegisterEventHandlers(ItemCaptured{}, {reading});
  Save("d", {Captured("d", "x")}, -1);
  EXPECT_EQ(reading->seen, (std::vector<std::string>{"2"}));
  EXPECT_EQ(Raw("Events", "a"), list_a_);
}

}  // namespace
}  // namespace tarnwick::store
