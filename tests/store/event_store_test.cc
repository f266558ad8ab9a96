// The event store on a real "events.db" in a temporary folder, with a real
// MemoryBus and recording views.
#include "store/event_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "domain/context.h"
#include "domain/ids.h"
#include "store/data_file.h"
#include "store/event_record.h"
#include "test_util.h"

namespace tarnwick::store {
namespace {

using testing::Captured;
using testing::Chacha;
using testing::RandomKeySet;
using testing::RawGet;
using testing::ReadFile;
using testing::RecordingView;
using testing::TempDir;
using testing::Trashed;
using testing::WithRawFile;

// Fixture for every store test: a fresh temporary folder, a MemoryBus that hands ItemCaptured and
// TrashItemClarified events to one RecordingView, and a store opened on that folder and bus. Any
// look at or change to the raw file goes through a close, the raw access, and a Reopen, because a
// new store object then reads the file afresh.
class EventStoreTest : public ::testing::Test {
 protected:
  // The view is registered before the store opens, so every save in a test publishes to it from
  // the first event on.
  void SetUp() override {
    view_ = std::make_shared<RecordingView>();
    bus_.RegisterEventHandlers(ItemCaptured{}, {view_});
    bus_.RegisterEventHandlers(TrashItemClarified{}, {view_});
    Reopen();
  }

  // Closes the current store (asserting the close succeeds) before opening a new one on the same
  // folder and bus. A cipher set on the old object does not carry over, which is why tests call
  // SetCipher again after Raw. An ASSERT failure here only leaves this helper, not the test.
  void Reopen() {
    if (store_) {
      ASSERT_TRUE(store_->Close());
    }
    store_.reset();
    auto s = NewKeelEventStore(dir_.path(), &bus_);
    ASSERT_TRUE(s) << s.error().Message();
    store_ = std::move(*s);
  }

  // The single file the store keeps in its folder; the raw helpers and the byte comparisons read
  // it by this path.
  std::string FilePath() const { return dir_.File("events.db"); }

  // Closes the store, runs `fn` on the raw file, opens the store again.
  void Raw(const std::function<Status(keeldb::Tx&)>& fn) {
    // The store is closed and released first, so the raw transaction is the only user of the file
    // while it runs.
    ASSERT_TRUE(store_->Close());
    store_.reset();
    WithRawFile(FilePath(), fn);
    Reopen();
  }

  // Reads one stored value while the store is closed and hands back "" for a missing key. EXPECT
  // is used rather than ASSERT because the helper returns a value.
  std::string RawValue(std::string_view bucket, std::string_view key) {
    std::optional<std::string> out;
    EXPECT_TRUE(store_->Close());
    store_.reset();
    out = RawGet(FilePath(), bucket, key);
    Reopen();
    return out.value_or("");
  }

  // Thin wrapper over SaveEvents; tests pass -1 as the expected version of an aggregate with no
  // history yet.
  Status Save(std::string_view id, std::vector<EventPtr> events, int64_t expected,
              const CallContext& ctx = CallContext()) {
    return store_->SaveEvents(ctx, id, events, expected);
  }

  // On an error this records a test failure and returns an empty list, so callers that then check
  // the size fail without dereferencing an error.
  std::vector<EventPtr> Load(std::string_view id) {
    auto events = store_->GetEventsForAggregate(CallContext(), id);
    EXPECT_TRUE(events) << events.error().Message();
    return events ? *events : std::vector<EventPtr>{};
  }

  // Text form of the newest serial; the tests read "" while no event has been stored.
  std::string LastSerial() { return *store_->GetLastSerial(CallContext()); }

  TempDir dir_;
  MemoryBus bus_;
  std::shared_ptr<RecordingView> view_;
  std::unique_ptr<KeelEventStore> store_;
};

// Serials run across all aggregates while versions count within one. "other" draws serial 1, so
// item-1's two events get serials 2 and 3 and versions 0 and 1.
TEST_F(EventStoreTest, NewAggregateIsNumberedFromZeroWithConsecutiveSerials) {
  ASSERT_TRUE(Save("other", {Captured("other", "first")}, -1));
  // Cleared so the view's record below holds only item-1's events.
  view_->Clear();

  // The context's causation and correlation ids are stamped onto each saved event and its log
  // entry.
  CallContext ctx = ContextWithCausationIdAndCorrelationId(CallContext(), "cause-1", "corr-1");
  auto captured = Captured("item-1", "Buy milk");
  auto trashed = Trashed("item-1", "Buy milk");
  ASSERT_TRUE(Save("item-1", {captured, trashed}, -1, ctx));

  // Numbered and stamped in place, published in order.
  EXPECT_EQ(captured->Version(), 0);
  EXPECT_EQ(trashed->Version(), 1);
  EXPECT_EQ(trashed->CausationId(), "cause-1");
  EXPECT_EQ(trashed->CorrelationId(), "corr-1");
  EXPECT_EQ(view_->Seen(), (std::vector<std::string>{"ItemCaptured@0", "TrashItemClarified@1"}));
  // Three events stored in all, so the last serial is 3.
  EXPECT_EQ(LastSerial(), SerialText(3));

  // The given serial itself is left out: asking after serial 1 returns serials 2 and 3 only.
  auto after = store_->GetEventsAfter(CallContext(), SerialText(1));
  ASSERT_TRUE(after) << after.error().Message();
  ASSERT_EQ(after->size(), 2u);
  EXPECT_EQ((*after)[0].Serial, SerialText(2));
  EXPECT_EQ((*after)[1].Serial, SerialText(3));
  EXPECT_EQ((*after)[0].Id, captured->EventId());
  EXPECT_EQ((*after)[1].Type, "TrashItemClarified");
  EXPECT_EQ((*after)[1].CausationId, "cause-1");

  auto loaded = Load("item-1");
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0]->EventId(), captured->EventId());
  // Equal compares the instant, so the loaded time may be expressed in another zone.
  EXPECT_TRUE(loaded[0]->EventTime().Equal(captured->EventTime()));
  EXPECT_EQ(loaded[1]->Version(), 1);
  EXPECT_EQ(loaded[1]->CorrelationId(), "corr-1");
  // The loaded event is rebuilt as its concrete type, so the cast succeeds and the body field
  // comes back.
  EXPECT_EQ(dynamic_cast<ItemCaptured&>(*loaded[0]).Outcome, "Buy milk");

  auto ids = store_->GetAggregateIds(CallContext());
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<std::string>{"item-1", "other"}));
}

// A first save that expects version 3 is refused; "found -1" is how the message reports an
// aggregate with no history. Nothing is published and no serial is drawn.
TEST_F(EventStoreTest, FirstSaveMustExpectNoHistory) {
  Status s = Save("item-1", {Captured("item-1", "x")}, 3);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "version mismatch: expected 3, found -1 (aggregate=item-1)");
  EXPECT_TRUE(s.error().Is(ErrVersionMismatch));
  EXPECT_TRUE(view_->Seen().empty());
  EXPECT_EQ(LastSerial(), "");

  ASSERT_TRUE(Save("item-1", {Captured("item-1", "x")}, -1));
  EXPECT_EQ(LastSerial(), SerialText(1));  // the failed save drew no number
}

// Five events take versions 0 to 4, yet a save that expects 2 still succeeds. The new event is
// numbered expected + 1 = 3, not 5, and the list then holds six events.
TEST_F(EventStoreTest, ExpectedVersionIsNotComparedWithHistory) {
  std::vector<EventPtr> five;
  for (int i = 0; i < 5; ++i) five.push_back(Captured("item-1", "x"));
  ASSERT_TRUE(Save("item-1", five, -1));
  auto stale = Trashed("item-1", "x");
  ASSERT_TRUE(Save("item-1", {stale}, 2));
  EXPECT_EQ(stale->Version(), 3);
  auto loaded = Load("item-1");
  ASSERT_EQ(loaded.size(), 6u);
  EXPECT_EQ(loaded[5]->Version(), 3);
}

// A failure in the middle of a save leaves no trace in events.db, log
// numbers included; views that ran before the failure keep their writes.
TEST_F(EventStoreTest, FailedSaveLeavesTheFileUnchangedAndFreesItsSerials) {
  // "base" takes serial 1, so every case starts from a last serial of 1.
  ASSERT_TRUE(Save("base", {Captured("base", "x")}, -1));

  // One way a save can fail: `plant` arms the failure, and `seen` is what the view must have
  // recorded before the failure stopped the save.
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::vector<std::string> seen;
  };
  // Shared so the case's lambda can arm it and hand it to the store.
  auto failing_cipher = std::make_shared<testing::FailingCipher>();
  const Case cases[] = {
      {"view fails on the second event", [this] { view_->FailAt(2); }, {"ItemCaptured@0"}},
      {"sealing fails on the second event",
       [&] {
         // The cipher's encrypt fails at its second call, so the first event is sealed and
         // published before the save fails.
         failing_cipher->fail_encrypt_at = 2;
         store_->SetCipher(failing_cipher);
       },
       {"ItemCaptured@0"}},
  };
  // For each case: clear any cipher and view record left by the previous case, take the file's
  // bytes while the store is closed, reopen, arm the failure, then try a two-event save.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_->SetCipher(nullptr);
    view_->Clear();
    ASSERT_TRUE(store_->Close());
    const std::string before = ReadFile(FilePath());
    Reopen();

    c.plant();
    Status s = Save("item-1", {Captured("item-1", "a"), Trashed("item-1", "a")}, -1);
    ASSERT_FALSE(s);
    // The view saw the first event before the failure, and its record of it stays.
    EXPECT_EQ(view_->Seen(), c.seen);
    // Only the view case has a known message: the view's own error comes back as it was raised.
    if (std::string_view(c.name).starts_with("view")) {
      EXPECT_EQ(s.error().Message(), "planted view failure");  // unchanged
    }

    ASSERT_TRUE(store_->Close());
    // The whole file is compared byte for byte, so even the log's counters must be as they were
    // before.
    EXPECT_TRUE(ReadFile(FilePath()) == before) << "events.db changed";
    Reopen();
    // Still 1: the serials the failed save had drawn were given back.
    EXPECT_EQ(LastSerial(), SerialText(1));
    // item-1 was never created, so looking it up is an error.
    EXPECT_FALSE(store_->GetEventsForAggregate(CallContext(), "item-1"));
  }
  store_->SetCipher(nullptr);
  view_->Clear();
  // After both cases a new save draws serial 2, the number the failed saves had held.
  ASSERT_TRUE(Save("item-2", {Captured("item-2", "b")}, -1));
  auto after = store_->GetEventsAfter(CallContext(), SerialText(1));
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ((*after)[0].Serial, SerialText(2));  // the number drawn again
}

TEST_F(EventStoreTest, GetEventsAfterReturnsLogEntriesInSerialOrder) {
  // An empty "after" serial means from the start; on an empty store that gives an empty list, not
  // an error.
  auto empty = store_->GetEventsAfter(CallContext(), "");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  ASSERT_TRUE(Save("item-1", {Captured("item-1", "one"), Trashed("item-1", "one")}, -1));
  ASSERT_TRUE(Save("project-1", {Captured("project-1", "two")}, -1));

  auto all = store_->GetEventsAfter(CallContext(), "");
  ASSERT_TRUE(all) << all.error().Message();
  ASSERT_EQ(all->size(), 3u);
  // item-1's two events took serials 1 and 2, and project-1's one event took 3.
  const char* aggregates[] = {"item-1", "item-1", "project-1"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*all)[i].Serial, SerialText(i + 1));
    EXPECT_EQ((*all)[i].AggregateId, aggregates[i]);
    // The aggregate type follows the event, not the id: project-1's event is an ItemCaptured, so
    // it too reads "Item".
    EXPECT_EQ((*all)[i].AggregateType, "Item");
    ASSERT_NE((*all)[i].Data, nullptr);
    // The record carries the header; the event's own is left unset.
    EXPECT_EQ((*all)[i].Data->EventId(), "");
  }
  EXPECT_EQ(dynamic_cast<ItemCaptured&>(*(*all)[2].Data).Outcome, "two");

  // At or past the last serial the list is empty; text that does not parse as a serial is an
  // error.
  EXPECT_TRUE(store_->GetEventsAfter(CallContext(), SerialText(3))->empty());
  EXPECT_TRUE(store_->GetEventsAfter(CallContext(), SerialText(99))->empty());
  EXPECT_EQ(store_->GetEventsAfter(CallContext(), SerialText(2))->size(), 1u);
  EXPECT_FALSE(store_->GetEventsAfter(CallContext(), "not a serial!"));
  EXPECT_FALSE(store_->GetEventsAfter(CallContext(), "------------"));  // 12 characters

  // One event by its number: that one alone, none past the last.
  auto second = store_->GetEvent(2);
  ASSERT_TRUE(second) << second.error().Message();
  // GetEvent takes the serial as a number: 2 gives that single entry, 4 (past the last) gives an
  // empty list, and 0 is an error.
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ((*second)[0].Serial, SerialText(2));
  EXPECT_EQ((*second)[0].AggregateId, "item-1");
  EXPECT_TRUE(store_->GetEvent(4)->empty());
  EXPECT_FALSE(store_->GetEvent(0));
}

// With no cipher set the stored values are plain JSON. The Events bucket holds each aggregate's
// list under its id and leaves out the aggregate fields. The Log bucket holds each entry under its
// serial with those fields, plus a "LastSerial" key holding the newest serial.
TEST_F(EventStoreTest, ListsOmitTheAggregateWhileTheLogKeepsIt) {
  ASSERT_TRUE(Save("item-1", {Captured("item-1", "x")}, -1));
  auto list = ParseJson(RawValue("Events", "item-1"));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_FALSE((*list)[0].contains("AggregateId"));
  EXPECT_FALSE((*list)[0].contains("AggregateType"));

  auto entry = ParseJson(RawValue("Log", SerialText(1)));
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)["AggregateId"], "item-1");
  EXPECT_EQ((*entry)["AggregateType"], "Item");
  EXPECT_EQ(RawValue("Log", "LastSerial"), SerialText(1));
}

TEST_F(EventStoreTest, ResavingRewritesEarlierRecordsByteForByte) {
  // The offset of -3 hours puts a non-UTC time into the sealed record.
  store_->SetCipher(Chacha(RandomKeySet()));
  ASSERT_TRUE(Save(
      "item-1",
      {Captured("item-1", "x", Time::FromDate(2024, 5, 6, 7, 8, 9, 123, Zone::Fixed(-3 * 3600)))},
      -1));
  // Taken while the list holds one sealed record.
  const std::string before = RawValue("Events", "item-1");
  ASSERT_TRUE(Save("item-1", {Trashed("item-1", "x")}, 0));
  const std::string after = RawValue("Events", "item-1");
  ASSERT_GT(after.size(), before.size());
  // The final byte of the one-record list, its closing bracket, is left out because the second
  // record follows there. Every byte before it must match, so the earlier sealed record is written
  // back exactly as it was stored.
  EXPECT_EQ(after.substr(0, before.size() - 1), before.substr(0, before.size() - 1));
}

TEST_F(EventStoreTest, TimesKeepTheirOffsetThroughTheStore) {
  store_->SetCipher(Chacha(RandomKeySet()));
  // Offsets of +05:30, -07:00 and UTC, with nanoseconds down to 999999999, and a leap day.
  const Time times[] = {
      Time::FromDate(2025, 3, 7, 9, 5, 0, 500000000, Zone::Fixed(5 * 3600 + 1800)),
      Time::FromDate(2023, 12, 31, 23, 59, 59, 999999999, Zone::Fixed(-7 * 3600)),
      Time::FromDate(2024, 2, 29, 12, 0, 0, 0, Zone::Utc()),
  };
  for (size_t i = 0; i < std::size(times); ++i) {
    std::string id = "item-" + std::to_string(i);
    ASSERT_TRUE(Save(id, {Captured(id, "x", times[i])}, -1));
    // Loading goes through sealing and opening under the cipher set above.
    auto loaded = Load(id);
    ASSERT_EQ(loaded.size(), 1u);
    // The same instant with the offset it was written with. (An offset
    // equal to the machine's reads back as the local zone, so the zones
    // themselves are not compared.)
    for (const Time& got :
         {loaded[0]->EventTime(), dynamic_cast<ItemCaptured&>(*loaded[0]).CapturedAt}) {
      EXPECT_TRUE(got.Equal(times[i])) << got.Rfc3339() << " for " << times[i].Rfc3339();
      EXPECT_EQ(got.Offset(), times[i].Offset()) << times[i].Rfc3339();
      EXPECT_EQ(got.Rfc3339(), times[i].Rfc3339());
    }
  }
  // The log entries keep the offset too.
  auto all = store_->GetEventsAfter(CallContext(), "");
  ASSERT_TRUE(all);
  // 500000000 nanoseconds print as ".5": trailing zeros of the fraction are dropped.
  EXPECT_EQ((*all)[0].Time.Rfc3339(), "2025-03-07T09:05:00.5+05:30");
}

// Changing any header field that the associated data covers makes the
// record fail to open; the aggregate key is not covered.
TEST_F(EventStoreTest, TamperedRecordsFailToOpen) {
  // The same key set is installed again after each Raw, because Reopen drops the cipher.
  auto keys = RandomKeySet();
  store_->SetCipher(Chacha(keys));
  auto event = Captured("item-1", "x", Time::FromDate(2025, 1, 2, 3, 4, 5, 6, Zone::Fixed(3600)));
  ASSERT_TRUE(
      Save("item-1", {event}, -1, ContextWithCausationIdAndCorrelationId(CallContext(), "c", "r")));
  // The sealed list as stored; each tamper starts from this untouched copy.
  const std::string original = RawValue("Events", "item-1");

  // Each tamper changes one header field, or one bit of the sealed body. "Time" moves the
  // nanoseconds from 6 to 7. "Time offset" keeps the same instant, 03:04:05+01:00 being 02:04:05Z,
  // so a changed offset alone must also fail.
  const std::vector<std::pair<std::string, std::function<void(Json&)>>> tampers = {
      {"Id", [](Json& r) { r["Id"] = "F5BkAQXEMOJigrKyjW-F92"; }},
      {"Time", [](Json& r) { r["Time"] = "2025-01-02T03:04:05.000000007+01:00"; }},
      {"Time offset", [](Json& r) { r["Time"] = "2025-01-02T02:04:05.000000006Z"; }},
      {"Version", [](Json& r) { r["Version"] = 1; }},
      {"Serial", [](Json& r) { r["Serial"] = SerialText(2); }},
      {"CausationId", [](Json& r) { r["CausationId"] = "d"; }},
      {"CorrelationId", [](Json& r) { r["CorrelationId"] = ""; }},
      {"Type", [](Json& r) { r["Type"] = "TrashItemClarified"; }},
      {"Data",
       [](Json& r) {
         // The body is decoded, one middle byte is flipped, and the result is encoded again, so it
         // stays valid base64 and only the sealed bytes differ.
         std::string data = *DecodeStdBase64(r["Data"].get<std::string>());
         data[data.size() / 2] ^= 1;
         r["Data"] = EncodeStdBase64(data);
       }},
  };
  const std::string original_log = RawValue("Log", SerialText(1));
  for (const auto& [field, tamper] : tampers) {
    SCOPED_TRACE(field);
    // Both copies, or the untouched one would stand in for the other.
    Raw([&](keeldb::Tx& tx) -> Status {
      Json list = *ParseJson(original);
      tamper(list[0]);
      Json logged = *ParseJson(original_log);
      tamper(logged);
      // A failed Put returns its status at once, so Raw never writes half a tamper unnoticed.
      if (Status s = tx.Bucket("Log")->Put(SerialText(1), DumpJson(logged)); !s) return s;
      return tx.Bucket("Events")->Put("item-1", DumpJson(list));
    });
    store_->SetCipher(Chacha(keys));
    auto loaded = store_->GetEventsForAggregate(CallContext(), "item-1");
    ASSERT_FALSE(loaded);
    // Every tamper must surface as an authentication failure, not as a decode error or a wrong
    // event.
    EXPECT_TRUE(loaded.error().Is(crypto::ErrAuthenticationFailed)) << loaded.error().Message();
  }

  // The same record, unchanged, under another aggregate's key still opens.
  Raw([&](keeldb::Tx& tx) -> Status { return tx.Bucket("Events")->Put("moved", original); });
  store_->SetCipher(Chacha(keys));
  auto moved = store_->GetEventsForAggregate(CallContext(), "moved");
  ASSERT_TRUE(moved) << moved.error().Message();
  // The event id read back matches the saved one, so the list opened unchanged under "moved".
  EXPECT_EQ((*moved)[0]->EventId(), event->EventId());
}

TEST_F(EventStoreTest, LogEntriesAreSealedUnderTheirHeaderToo) {
  auto keys = RandomKeySet();
  store_->SetCipher(Chacha(keys));
  // Serials 1 and 2 hold bodies "x" and "y".
  ASSERT_TRUE(Save("item-1", {Captured("item-1", "x"), Captured("item-1", "y")}, -1));
  // Swap the two log entries' bodies.
  Raw([&](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* log = tx.Bucket("Log");
    Json a = *ParseJson(*log->Get(SerialText(1)));
    Json b = *ParseJson(*log->Get(SerialText(2)));
    // Only the sealed bodies move; each header stays under its own serial.
    std::swap(a["Data"], b["Data"]);
    if (Status s = log->Put(SerialText(1), DumpJson(a)); !s) return s;
    return log->Put(SerialText(2), DumpJson(b));
  });
  store_->SetCipher(Chacha(keys));
  // Neither swapped body opens under its header: the lists' copies stand in.
  auto after = store_->GetEventsAfter(CallContext(), "");
  ASSERT_TRUE(after) << after.error().Message();
  ASSERT_EQ(after->size(), 2u);
  // The outcomes come back in serial order: the 1st is "x", the 2nd "y".
  EXPECT_EQ(dynamic_cast<const ItemCaptured&>(*(*after)[0].Data).Outcome, "x");
  EXPECT_EQ(dynamic_cast<const ItemCaptured&>(*(*after)[1].Data).Outcome, "y");
  // With the lists' copies swapped too, nothing opens.
  Raw([&](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* log = tx.Bucket("Log");
    keeldb::Bucket* events = tx.Bucket("Events");
    Json a = *ParseJson(*log->Get(SerialText(1)));
    Json b = *ParseJson(*log->Get(SerialText(2)));
    std::swap(a["Data"], b["Data"]);
    if (Status s = log->Put(SerialText(1), DumpJson(a)); !s) return s;
    if (Status s = log->Put(SerialText(2), DumpJson(b)); !s) return s;
    Json list = *ParseJson(*events->Get("item-1"));
    // The lists' copies are swapped the same way, leaving no body that opens under its header.
    std::swap(list[0]["Data"], list[1]["Data"]);
    return events->Put("item-1", DumpJson(list));
  });
  store_->SetCipher(Chacha(keys));
  after = store_->GetEventsAfter(CallContext(), "");
  // The whole call fails rather than skipping the entries that will not open.
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().Is(crypto::ErrAuthenticationFailed)) << after.error().Message();
}

// Each list record written here has no Id in its header. At serials 113, 119 and 252 loading
// supplies a fixed id and a fixed local time in place of the header's 2020 time. At serial 120 the
// id stays empty and the header's time is kept.
TEST_F(EventStoreTest, ThreeUnnamedRecordsGetTheirFixedIdentifier) {
  struct Case {
    uint64_t serial;
    std::string id;
    Time time;
  };
  const Case cases[] = {
      {113, "F5BkAQXEMOJigrKyjW-F92",
       Time::FromDate(2023, 12, 31, 17, 17, 20, 70010814, Zone::Local())},
      {119, "F5BkAQXEMOJigrKyjW-F93",
       Time::FromDate(2023, 12, 31, 17, 35, 31, 277645987, Zone::Local())},
      {252, "F5BkAQXEMOJigrKyjW-F94",
       Time::FromDate(2024, 1, 5, 20, 37, 54, 768396197, Zone::Local())},
      {120, "", Time::FromDate(2020, 1, 1, 0, 0, 0, 0, Zone::Utc())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    EventRecord header;
    header.Time = Time::FromDate(2020, 1, 1, 0, 0, 0, 0, Zone::Utc());
    header.Type = "ItemCaptured";
    header.Serial = SerialText(c.serial);
    // Plain JSON body: the store has no cipher after Reopen, so none is sealed.
    const std::string body = R"({"Id":"item-old","Outcome":"old"})";
    // Each case overwrites "item-old", so only that case's record is loaded.
    Raw([&](keeldb::Tx& tx) -> Status {
      Json list = Json::array({StoredEventRecordToJson(header, body, false)});
      return tx.Bucket("Events")->Put("item-old", DumpJson(list));
    });
    auto loaded = Load("item-old");
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]->EventId(), c.id);
    // Equal compares the instant only, since the expected times are in the local zone.
    EXPECT_TRUE(loaded[0]->EventTime().Equal(c.time)) << loaded[0]->EventTime().Rfc3339();
    EXPECT_EQ(dynamic_cast<ItemCaptured&>(*loaded[0]).Outcome, "old");
  }
}

TEST_F(EventStoreTest, ReadErrors) {
  // A missing aggregate is its own error kind, and it reports the id.
  auto missing = store_->GetEventsForAggregate(CallContext(), "nobody");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "failed to find aggregate: nobody");
  EXPECT_TRUE(missing.error().Is(ErrAggregateNotFound));

  EventRecord unknown;
  unknown.Type = "NoSuchEvent";
  Raw([&](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* events = tx.Bucket("Events");
    // A list cut off mid-JSON, an empty list, and a record of a type the store does not know.
    if (Status s = events->Put("broken", "[{\"Id\":"); !s) return s;
    if (Status s = events->Put("empty", "[]"); !s) return s;
    return events->Put("unknown",
                       DumpJson(Json::array({StoredEventRecordToJson(unknown, "{}", false)})));
  });
  // Records what the store reports to its observer from here on; the checks below expect two
  // findings.
  testing::RecordingFindings found;
  found.Watch(*store_);
  // Records that cannot be read back are damage: the error names the file.
  const std::string damaged = "the event store " + store_->Path() + " is damaged";
  // An empty list loads as no events and is not a finding.
  auto empty = store_->GetEventsForAggregate(CallContext(), "empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(found.Any());
  auto broken = store_->GetEventsForAggregate(CallContext(), "broken");
  ASSERT_FALSE(broken);
  // The message starts with the file's path and names the aggregate; the decoder's own detail
  // follows and is not compared.
  EXPECT_TRUE(broken.error().Message().starts_with(
      damaged +
      ": failed to get events for aggregate: broken: failed to decode json event "
      "record: "))
      << broken.error().Message();
  EXPECT_TRUE(broken.error().Is(ErrEventStoreDamaged));
  // A type this version does not know was written by another version.
  auto no_type = store_->GetEventsForAggregate(CallContext(), "unknown");
  ASSERT_FALSE(no_type);
  EXPECT_EQ(no_type.error().Message(),
            "the event store " + store_->Path() +
                " holds events of type NoSuchEvent written by another version of Tarnwick");
  EXPECT_TRUE(no_type.error().Is(ErrOtherVersionEvents));

  // An empty aggregate id is refused before any view runs.
  Status no_id = Save("", {Captured("", "x")}, -1);
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error().Message(), "missing aggregate id");
  EXPECT_TRUE(view_->Seen().empty());

  // Each was told to the observer, whose gate then refuses every save, onto
  // an unreadable list or not.
  EXPECT_EQ(found.Told(), (std::vector<std::string>{"unreadable: broken#0", "other: NoSuchEvent"}));
  // Once something has been found, a save is refused even for a new aggregate expecting -1, as
  // well as onto "broken" with expected 0.
  for (const char* id : {"broken", "item-1"}) {
    Status s = Save(id, {Captured(id, "x")}, id == std::string("broken") ? 0 : -1);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), "refused: something was found");
  }
  // None of the refused saves drew a serial.
  EXPECT_EQ(LastSerial(), "");
}

TEST_F(EventStoreTest, BodiesOpenOnlyUnderTheirKeySet) {
  auto keys = RandomKeySet();
  store_->SetCipher(Chacha(keys));
  ASSERT_TRUE(Save("item-1", {Captured("item-1", "Secret outcome")}, -1));

  // Started before the failing reads so their log lines are captured.
  testing::LogCapture logs;
  // A freshly made key set: the body sealed under the first one must not open.
  store_->SetCipher(Chacha(RandomKeySet()));
  auto other = store_->GetEventsForAggregate(CallContext(), "item-1");
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().Is(crypto::ErrAuthenticationFailed));
  // The log read fails the same way, since its entries are sealed under the first key set too.
  EXPECT_FALSE(store_->GetEventsAfter(CallContext(), ""));

  store_->SetCipher(nullptr);
  auto clear = store_->GetEventsForAggregate(CallContext(), "item-1");
  ASSERT_FALSE(clear);  // sealed bytes are not JSON
  // Without a cipher the sealed bytes are read as JSON and fail to decode, which is a different
  // error from a failed authentication.
  EXPECT_FALSE(clear.error().Is(crypto::ErrAuthenticationFailed));

  // A key set derived the same way opens it again.
  store_->SetCipher(Chacha(keys));
  EXPECT_EQ(Load("item-1").size(), 1u);

  // The failure was logged by header only.
  const std::string log = logs.All();
  EXPECT_NE(log.find("failed to decrypt event data: chacha20poly1305: message authentication "
                     "failed: EventRecord{Serial: \"" +
                     SerialText(1) + "\", Type: \"ItemCaptured\""),
            std::string::npos)
      << log;
  // The plaintext outcome never reaches the log.
  EXPECT_EQ(log.find("Secret"), std::string::npos);
  const std::string stored = RawValue("Events", "item-1");
  const std::string data = (*ParseJson(stored))[0]["Data"].get<std::string>();
  // Neither does the start of the sealed body as stored, so the sealed data is not logged either.
  EXPECT_EQ(log.find(data.substr(0, 16)), std::string::npos);
}

TEST_F(EventStoreTest, LogLinesNeverShowBodies) {
  testing::LogCapture logs;
  // No cipher here, so the body is stored as plain JSON.
  ASSERT_TRUE(Save("item-1", {Captured("item-1", "Private outcome text")}, -1));
  ASSERT_TRUE(store_->GetEventsAfter(CallContext(), ""));
  const std::string log = logs.All();
  // The save logs each record by its serial and header.
  EXPECT_NE(log.find(SerialText(1) + " (1 -> 1) metadata: EventRecord{"), std::string::npos) << log;
  EXPECT_NE(log.find("sync event to return: EventRecord{"), std::string::npos) << log;
  // Checked in clear and in base64, since either form of the body could leak into a line.
  EXPECT_FALSE(testing::ContainsInClearOrBase64(log, "Private outcome text")) << log;
  EXPECT_EQ(log.find("Outcome"), std::string::npos) << log;
}

// A repeated sync hands the store events it already has: they are neither
// stored again nor published, and draw no serial.
TEST_F(EventStoreTest, EventsAlreadyStoredAreSkipped) {
  auto captured = Captured("item-1", "x");
  ASSERT_TRUE(Save("item-1", {captured}, -1));
  view_->Clear();

  // The clone keeps the event id and the version 0 given at the first save.
  auto again = captured->Clone();
  // Expected is again->Version() - 1 = -1, as for the first save; the event is skipped, and the
  // save succeeds without publishing or drawing a serial.
  ASSERT_TRUE(Save("item-1", {again}, again->Version() - 1));
  EXPECT_TRUE(view_->Seen().empty());
  EXPECT_EQ(Load("item-1").size(), 1u);
  EXPECT_EQ(LastSerial(), SerialText(1));

  // A batch with an old and a new event keeps only the new one, numbered on.
  auto trashed = Trashed("item-1", "x");
  // Expected 0: the clone of version 0 is skipped, and the TrashItemClarified takes version 1 and
  // serial 2.
  ASSERT_TRUE(Save("item-1", {captured->Clone(), trashed}, 0));
  EXPECT_EQ(view_->Seen(), (std::vector<std::string>{"TrashItemClarified@1"}));
  EXPECT_EQ(Load("item-1").size(), 2u);
  EXPECT_EQ(LastSerial(), SerialText(2));

  // The same event twice in one batch is stored once.
  auto fresh = Captured("item-2", "y");
  // The clone carries the same id as `fresh`, so the list holds one event.
  ASSERT_TRUE(Save("item-2", {fresh, fresh->Clone()}, -1));
  EXPECT_EQ(Load("item-2").size(), 1u);
}

TEST_F(EventStoreTest, ConcurrentSavesGetGapFreeSerials) {
  // Sealing is on, so the concurrent saves also run the cipher.
  store_->SetCipher(Chacha(RandomKeySet()));
  constexpr int kSavesPerThread = 20;
  // Atomic because both threads count into it.
  std::atomic<int> failures{0};
  auto saver = [&](std::string prefix) {
    for (int i = 0; i < kSavesPerThread; ++i) {
      std::string id = prefix + std::to_string(i);
      // Each save holds two events, so two threads of 20 saves give 80 log entries.
      if (!store_->SaveEvents(CallContext(), id, {Captured(id, "x"), Trashed(id, "x")}, -1)) {
        ++failures;
      }
    }
  };
  std::thread a(saver, "a-");
  std::thread b(saver, "b-");
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);

  auto all = store_->GetEventsAfter(CallContext(), "");
  ASSERT_TRUE(all) << all.error().Message();
  ASSERT_EQ(all->size(), 4u * kSavesPerThread);
  for (size_t i = 0; i < all->size(); ++i) {
    // Serials 1 to 80 with no gap and no repeat.
    EXPECT_EQ((*all)[i].Serial, SerialText(i + 1));
  }
  // A save's two events are adjacent in the log.
  for (size_t i = 0; i < all->size(); i += 2) {
    // A save's events take consecutive serials with versions 0 and 1, never interleaved with the
    // other thread's save.
    EXPECT_EQ((*all)[i].AggregateId, (*all)[i + 1].AggregateId);
    EXPECT_EQ((*all)[i].Version, 0);
    EXPECT_EQ((*all)[i + 1].Version, 1);
  }
  EXPECT_EQ(LastSerial(), SerialText(4 * kSavesPerThread));
}

// The shell may set the cipher while the sync task reads or saves: every
// operation keeps the cipher it started with.
TEST_F(EventStoreTest, SetCipherWhileOtherThreadsUseTheStore) {
  auto keys = RandomKeySet();
  // Only this key set is ever installed, so every read and save below must succeed, whichever
  // cipher object it started with.
  store_->SetCipher(Chacha(keys));
  ASSERT_TRUE(Save("item-0", {Captured("item-0", "x")}, -1));

  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  // Keeps reading both ways until the saver is done.
  std::thread reader([&] {
    while (!stop) {
      if (!store_->GetEventsForAggregate(CallContext(), "item-0")) ++failures;
      if (!store_->GetEventsAfter(CallContext(), "")) ++failures;
    }
  });
  std::thread saver([&] {
    for (int i = 1; i <= 10; ++i) {
      std::string id = "item-" + std::to_string(i);
      if (!store_->SaveEvents(CallContext(), id, {Captured(id, "x")}, -1)) ++failures;
    }
  });
  // The main thread swaps the cipher object 200 times while the other two threads run.
  for (int i = 0; i < 200; ++i) store_->SetCipher(Chacha(keys));
  saver.join();
  stop = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  // item-0 plus the ten saved by the thread: 11 aggregates.
  EXPECT_EQ(store_->GetAggregateIds(CallContext())->size(), 11u);
}

TEST_F(EventStoreTest, FileIsPrivateAndClosedStoreRefusesWork) {
  struct stat st {};
  ASSERT_EQ(::stat(FilePath().c_str(), &st), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600);

  ASSERT_TRUE(store_->Close());
  EXPECT_TRUE(store_->Close());  // a second Close does nothing
  auto ids = store_->GetAggregateIds(CallContext());
  ASSERT_FALSE(ids);
  // After Close, reads and saves fail with the database-not-open error.
  EXPECT_TRUE(ids.error().Is(keeldb::ErrDatabaseNotOpen));
  Status s = Save("item-1", {Captured("item-1", "x")}, -1);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(keeldb::ErrDatabaseNotOpen));
  // Leaves the fixture with an open store again.
  Reopen();
}

TEST(EventStorePathTest, DirectoryIsJoinedAndCleaned) {
  TempDir dir;
  // The trailing "/./" is cleaned away, so the path is the folder joined with "events.db"; no bus
  // is given.
  auto store = NewKeelEventStore(dir.path() + "/./", nullptr);
  ASSERT_TRUE(store) << store.error().Message();
  EXPECT_EQ((*store)->Path(), dir.File("events.db"));
  // No publisher: saves still work.
  ASSERT_TRUE((*store)->SaveEvents(CallContext(), "item-1", {Captured("item-1", "x")}, -1));
  // Joining with "." or an empty folder gives the bare file name.
  EXPECT_EQ(JoinPath(".", "events.db"), "events.db");
  EXPECT_EQ(JoinPath("", "events.db"), "events.db");

  auto bad = NewKeelEventStore(dir.File("no/such/folder"), nullptr);
  ASSERT_FALSE(bad);
  // The error for a folder that does not exist names the full file path.
  EXPECT_NE(bad.error().Message().find("no/such/folder/events.db"), std::string::npos)
      << bad.error().Message();
}

// The newest wanted record of every aggregate, read in pieces of the file on
// several threads, is what the walk in key order hands over: the same
// aggregates, each once, with the same record, a list that does not scan
// handed over whole, aggregates without a wanted record left out; the
// newest event's number alike.
TEST_F(EventStoreTest, NewestRecordsInPiecesAreThoseOfTheWalkInKeyOrder) {
  using Records = std::map<std::string, std::string>;
  // Only ItemCaptured records count as wanted.
  const auto wanted = [](std::string_view type) { return type == "ItemCaptured"; };
  // The walk in key order, gathered into a map. An aggregate handed over twice fails the emplace
  // check. The pair also holds the newest event number, or 0 if the read failed.
  auto in_key_order = [&] {
    Records out;
    auto last = store_->ReadNewestRecords(wanted, [&](StoredAggregate a) {
      EXPECT_TRUE(out.emplace(a.id, a.list).second) << a.id;
      return true;
    });
    EXPECT_TRUE(last) << last.error().Message();
    return std::pair(out, last.value_or(0));
  };
  // The same read split into pieces. Four threads claim piece indexes from a shared counter, each
  // reusing one buffer across its pieces, and the mutex guards the map.
  auto in_pieces = [&] {
    Records out;
    std::mutex mu;
    auto last = store_->ReadNewestRecordsInPieces(
        wanted, [&](const KeelEventStore::NewestRecordPieces& pieces) -> Status {
          std::atomic<size_t> next{0};
          auto work = [&] {
            std::string buffer;
            // `next++` hands each index to exactly one thread; a thread stops once the counter
            // passes the piece count.
            for (size_t i; (i = next++) < pieces.Pieces();) {
              Status s = pieces.ReadPiece(i, buffer, [&](StoredAggregate a) {
                std::lock_guard lock(mu);
                EXPECT_TRUE(out.emplace(a.id, a.list).second) << a.id;
                return true;
              });
              EXPECT_TRUE(s) << s.error().Message();
            }
          };
          // The jthreads join when this vector is destroyed at the end of the callback, so every
          // piece is read before ReadNewestRecordsInPieces returns.
          std::vector<std::jthread> threads;
          for (int t = 0; t < 4; ++t) threads.emplace_back(work);
          return Ok();
        });
    EXPECT_TRUE(last) << last.error().Message();
    return std::pair(out, last.value_or(0));
  };

  EXPECT_EQ(in_pieces(), in_key_order());  // nothing stored yet
  ASSERT_TRUE(Save("one", {Captured("one", "alone")}, -1));
  EXPECT_EQ(in_pieces(), in_key_order());  // a bucket stored in its parent

  // 600 aggregates with bodies of 40 + i % 900 characters, so list sizes vary. Every 5th gets a
  // second ItemCaptured, and every 7th ends with a TrashItemClarified.
  for (int i = 0; i < 600; ++i) {
    const std::string id = fmt::format("item-{:04}", i);
    std::vector<EventPtr> events{Captured(id, std::string(40 + i % 900, 'x'))};
    if (i % 5 == 0) events.push_back(Captured(id, "again " + id));
    if (i % 7 == 0) events.push_back(Trashed(id, "gone"));
    ASSERT_TRUE(Save(id, events, -1));
  }
  // This aggregate has no wanted record, so both reads leave it out.
  ASSERT_TRUE(Save("only-trashed", {Trashed("only-trashed", "x")}, -1));
  // A list that does not scan is handed over whole.
  Raw([](keeldb::Tx& tx) -> Status {
    return tx.Bucket(kEventsBucket)->Put("item-0042", "[{\"not\": a list");
  });
  auto [records, last] = in_key_order();
  // 600 items plus "one"; "only-trashed" is not among them.
  EXPECT_EQ(records.size(), 601u);
  EXPECT_FALSE(records.contains("only-trashed"));
  // The unscannable value comes through exactly as stored.
  EXPECT_EQ(records.at("item-0042"), "[{\"not\": a list");
  EXPECT_EQ(in_pieces(), std::pair(records, last));
}

// How far the events go is the log's newest entry, whatever its sequence or
// "LastSerial" say: one of them spoiled neither hides events nor names
// events that are not there, for every read that asks (the newest number,
// the newest serial, and the snapshots of the newest records).
TEST_F(EventStoreTest, TheNewestEventIsTheLogsNewestEntryWhateverItsCountersSay) {
  // Each case spoils one counter after both have been set back to match the log's three entries.
  const struct {
    const char* name;
    std::function<Status(keeldb::Bucket* log)> spoil;
  } kCases[] = {
      {"LastSerial spoiled low",
       [](keeldb::Bucket* log) { return log->Put(kLastSerialKey, SerialText(1)); }},
      {"LastSerial spoiled high",
       [](keeldb::Bucket* log) { return log->Put(kLastSerialKey, SerialText(uint64_t{1} << 40)); }},
      {"LastSerial no number", [](keeldb::Bucket* log) { return log->Put(kLastSerialKey, "x"); }},
      {"LastSerial gone", [](keeldb::Bucket* log) { return log->Delete(kLastSerialKey); }},
      {"sequence spoiled low", [](keeldb::Bucket* log) { return log->SetSequence(1); }},
      {"sequence spoiled high",
       [](keeldb::Bucket* log) { return log->SetSequence(uint64_t{1} << 40); }},
  };
  // Serials 1 to 3 across two aggregates.
  ASSERT_TRUE(Save("item-1", {Captured("item-1", "one"), Captured("item-1", "two")}, -1));
  ASSERT_TRUE(Save("item-2", {Captured("item-2", "three")}, -1));
  const auto any = [](std::string_view) { return true; };
  const auto no_piece = [](const KeelEventStore::NewestRecordPieces&) -> Status { return Ok(); };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Raw([&](keeldb::Tx& tx) -> Status {
      keeldb::Bucket* log = tx.Bucket(kLogBucket);
      // Both counters are reset to 3 first, so each case starts from a file whose counters agree
      // with the log.
      if (Status s = log->Put(kLastSerialKey, SerialText(3)); !s) return s;
      if (Status s = log->SetSequence(3); !s) return s;
      return c.spoil(log);
    });
    // All four reads report 3, whichever counter was spoiled.
    EXPECT_EQ(store_->NewestEventNumber().value_or(0), 3u);
    EXPECT_EQ(store_->GetLastSerial(CallContext()).value_or(""), SerialText(3));
    EXPECT_EQ(store_->ReadNewestRecords(any, [](StoredAggregate) { return true; }).value_or(0), 3u);
    EXPECT_EQ(store_->ReadNewestRecordsInPieces(any, no_piece).value_or(0), 3u);
  }
  // An empty log holds no event, whatever its counters say.
  TempDir empty;
  auto fresh = NewKeelEventStore(empty.path(), nullptr);
  ASSERT_TRUE(fresh) << fresh.error().Message();
  ASSERT_TRUE((*fresh)->Close());
  // The store is released so that the raw transaction alone opens the file.
  fresh->reset();
  WithRawFile(empty.File("events.db"), [](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* log = tx.Bucket(kLogBucket);
    // Counters of 7 with no log entry at all.
    if (Status s = log->Put(kLastSerialKey, SerialText(7)); !s) return s;
    return log->SetSequence(7);
  });
  fresh = NewKeelEventStore(empty.path(), nullptr);
  ASSERT_TRUE(fresh) << fresh.error().Message();
  // The defaults of 1 and "x" differ from the expected values, so a failed read cannot pass these
  // checks.
  EXPECT_EQ((*fresh)->NewestEventNumber().value_or(1), 0u);
  EXPECT_EQ((*fresh)->GetLastSerial(CallContext()).value_or("x"), "");
  ASSERT_TRUE((*fresh)->Close());
}

}  // namespace
}  // namespace tarnwick::store
