/*
 * Tests SyncClient against a local TestServer, with a real event store in a temporary folder and a
 * settings database holding the sync preferences. The fixture wires a MemoryBus to a counting view
 * for the two event types, so saved server events are counted as a view would see them. The client
 * is made lazily by Client(), so a test can change options_ first. Tests cover the request shape,
 * saving replies with their headers, refusing unusable replies without partial changes, time-outs,
 * size caps, and the thread's interval, trigger, hold and shutdown behaviour. Captured logs check
 * the messages and that no token or event data leaks.
 */
#include "sync/sync_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "domain/bus.h"
#include "domain/events.h"
#include "domain/ids.h"
#include "store/event_record.h"
#include "store/event_store.h"
#include "store/keel_database.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "test_server.h"

namespace tarnwick::sync {
namespace {

using namespace std::chrono_literals;
using tarnwick::testing::LogCapture;
using tarnwick::testing::TempDir;
using testing::TestServer;
using Clock = std::chrono::steady_clock;

// The token and the outcome are distinctive texts, so ExpectCleanLog can look for them in the log.
constexpr char kToken[] = "tok-7f3a9c-secret";
constexpr char kSecretOutcome[] = "buy a present for Alex";
// The time has a fractional second and a +01:00 offset. A stored event must give back this exact
// text from Rfc3339, so both the offset and the fraction must survive a save.
constexpr char kTime[] = "2025-03-07T09:05:00.5+01:00";

// Counts the events the store publishes, as a view would see them.
class CountingView final : public EventHandler {
 public:
  std::string_view EventHandlerName() const override { return "CountingView"; }
  Status Handle(const Event&) override {
    // count is atomic because Handle may run on the client's thread while the test reads the
    // count.
    ++count;
    return {};
  }
  std::atomic<int> count{0};
};

Json ItemBody(const std::string& aggregate_id, const std::string& outcome) {
  return Json{{"Id", aggregate_id},
              {"Outcome", outcome},
              {"Description", "details"},
              {"CapturedAt", kTime}};
}

// One record as a server sends it, "Data" as the event object.
Json ReplyRecord(const std::string& id, const std::string& aggregate_id, int64_t version, Json data,
                 const std::string& type = "ItemCaptured") {
  // The keys are the same ten, in the same order, as the records the client posts. Serial is a
  // server value; when events are sent back, the client's own local serials replace it.
  return Json{{"Id", id},
              {"Time", kTime},
              {"Type", type},
              {"Data", std::move(data)},
              {"Version", version},
              {"Serial", "server-serial"},
              {"CausationId", "cause-" + id},
              {"CorrelationId", "corr-" + id},
              {"AggregateId", aggregate_id},
              {"AggregateType", "Item"}};
}

std::string ReplyBody(const std::string& last_serial, std::vector<Json> records) {
  Json events = Json::array();
  for (auto& r : records) events.push_back(std::move(r));
  return DumpJson(Json{{"LastSerial", last_serial}, {"Events", std::move(events)}});
}

template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds timeout = 5s) {
  auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

class SyncClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handlers are registered before the store is made, because the store is given &bus_ and
    // publishes saved events to it.
    bus_.RegisterEventHandlers(ItemCaptured{}, {view_});
    bus_.RegisterEventHandlers(TrashItemClarified{}, {view_});
    auto events = store::NewKeelEventStore(dir_.path(), &bus_);
    ASSERT_TRUE(events) << events.error().Message();
    events_ = std::move(*events);
    auto settings = store::NewKeelDatabase(dir_.File("settings.db"));
    ASSERT_TRUE(settings) << settings.error().Message();
    settings_ = std::move(*settings);
    auto prefs = NewSyncPreferences(*settings_);
    ASSERT_TRUE(prefs) << prefs.error().Message();
    prefs_ = std::move(*prefs);

    // These limits are read when Client() first builds the client, so a test that changes options_
    // must do it before that call.
    options_.http.connect_timeout = 2 * kSecond;
    // Long enough for a slow machine; the time-out test shortens it.
    options_.http.total_timeout = 10 * kSecond;
    options_.http.max_reply_bytes = 64 * 1024;
  }

  void TearDown() override {
    // client_ is declared last, so it is destroyed first. Shutdown here stops its thread while the
    // store, preferences and server it uses still exist.
    if (client_) client_->Shutdown();
  }

  SyncClient& Client() {
    // The client is built on first use, from options_ as they stand at that moment.
    if (!client_) client_ = std::make_unique<SyncClient>(*events_, nullptr, *prefs_, options_);
    return *client_;
  }

  void Configure() {
    ASSERT_TRUE(prefs_->SetServer(server_.Address()));
    ASSERT_TRUE(prefs_->SetToken(kToken));
  }

  // Saves a new local item event, as a command handler would.
  void CaptureLocal(const std::string& aggregate_id, int64_t expected_version) {
    auto e = std::make_shared<ItemCaptured>(NewBaseEvent());
    e->Id = aggregate_id;
    e->Outcome = kSecretOutcome;
    e->CapturedAt = Time::Now();
    CallContext ctx = ContextWithCausationIdAndCorrelationId(CallContext(), "c", "r");
    // An expected version of -1 marks a new aggregate; its first event then gets version 0, as the
    // posted record shows.
    ASSERT_TRUE(events_->SaveEvents(ctx, aggregate_id, {e}, expected_version));
  }

  std::vector<EventPtr> Stored(const std::string& aggregate_id) {
    auto got = events_->GetEventsForAggregate(CallContext(), aggregate_id);
    // A failed read yields an empty list, so it looks the same as an aggregate with no events.
    if (!got) return {};
    return *got;
  }
  size_t AggregateCount() {
    auto ids = events_->GetAggregateIds(CallContext());
    return ids ? ids->size() : 0;
  }

  // Checks that the log never shows a secret or event data.
  void ExpectCleanLog(const LogCapture& log) {
    std::string all = log.All();
    EXPECT_EQ(all.find(kToken), std::string::npos) << all;
    EXPECT_EQ(all.find(kSecretOutcome), std::string::npos) << all;
    EXPECT_EQ(all.find("details"), std::string::npos) << all;
  }

  TempDir dir_;
  MemoryBus bus_;
  std::shared_ptr<CountingView> view_ = std::make_shared<CountingView>();
  std::unique_ptr<store::KeelEventStore> events_;
  std::unique_ptr<store::KeelDatabase> settings_;
  std::unique_ptr<SyncPreferencesRecord> prefs_;
  SyncOptions options_;
  TestServer server_;
  std::unique_ptr<SyncClient> client_;
};

TEST_F(SyncClientTest, NoRequestWithoutServerAndToken) {
  struct Case {
    const char* name;
    bool server;
    bool token;
  };
  for (const Case& c : {Case{"neither", false, false}, Case{"server only", true, false},
                        Case{"token only", false, true}}) {
    SCOPED_TRACE(c.name);
    // An empty string counts as not set.
    ASSERT_TRUE(prefs_->SetServer(c.server ? server_.Address() : ""));
    ASSERT_TRUE(prefs_->SetToken(c.token ? kToken : ""));
    // A new LogCapture per case means Count sees only that case's lines.
    LogCapture log;
    Client().SyncOnce();
    EXPECT_EQ(log.Count("need server and token"), 1u) << log.All();
  }
  // No case, checked across all three, may reach the server.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(SyncClientTest, PostsLocalEventsInTheExchangeShape) {
  Configure();
  std::string a = NewId();
  CaptureLocal(a, -1);
  CaptureLocal(NewId(), -1);
  server_.Reply(200, ReplyBody("S-1", {}));

  LogCapture log;
  Client().SyncOnce();
  ASSERT_EQ(server_.RequestCount(), 1u) << log.All();
  auto req = server_.Requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/api/v1/sync");
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  EXPECT_EQ(req.Header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(req.HeaderCount("Authorization"), 1u);

  auto body = ParseJson(req.body);
  ASSERT_TRUE(body) << req.body;
  std::vector<std::string> keys;
  for (auto it = body->begin(); it != body->end(); ++it) keys.push_back(it.key());
  // The key order is fixed: LastSerial first, then Events.
  EXPECT_EQ(keys, (std::vector<std::string>{"LastSerial", "Events"}));
  // With no serial stored yet, the client sends the empty text.
  EXPECT_EQ((*body)["LastSerial"], "");
  ASSERT_EQ((*body)["Events"].size(), 2u);
  const Json& first = (*body)["Events"][0];
  std::vector<std::string> record_keys;
  for (auto it = first.begin(); it != first.end(); ++it) record_keys.push_back(it.key());
  EXPECT_EQ(record_keys, (std::vector<std::string>{"Id", "Time", "Type", "Data", "Version",
                                                   "Serial", "CausationId", "CorrelationId",
                                                   "AggregateId", "AggregateType"}));
  EXPECT_EQ(first["Type"], "ItemCaptured");
  EXPECT_EQ(first["Version"], 0);
  // Local serials count from 1 in save order, so the two captures carry SerialText(1) and
  // SerialText(2).
  EXPECT_EQ(first["Serial"], SerialText(1));
  EXPECT_EQ(first["AggregateId"], a);
  EXPECT_EQ(first["AggregateType"], "Item");
  EXPECT_EQ(first["CausationId"], "c");
  ASSERT_TRUE(first["Data"].is_object());
  EXPECT_EQ(first["Data"]["Outcome"], kSecretOutcome);
  EXPECT_EQ((*body)["Events"][1]["Serial"], SerialText(2));
  // The reply's LastSerial is stored even though the reply holds no events.
  EXPECT_EQ(prefs_->LastSerial(), "S-1");

  // Nothing new after the stored serial: an empty list and that serial.
  ASSERT_TRUE(prefs_->SetLastSerial(SerialText(2)));
  Client().SyncOnce();
  ASSERT_EQ(server_.RequestCount(), 2u);
  auto second = ParseJson(server_.Requests()[1].body);
  ASSERT_TRUE(second);
  // Only events after the stored serial are sent. With serial 2 stored and two local events, the
  // list is empty.
  EXPECT_EQ(*second, (Json{{"LastSerial", SerialText(2)}, {"Events", Json::array()}}));
  // The log is checked last so that it covers both syncs.
  ExpectCleanLog(log);
}

TEST_F(SyncClientTest, ReceivedEventsAreSavedWithTheirHeader) {
  Configure();
  std::string a = NewId();
  std::string e0 = NewId();
  std::string e1 = NewId();
  server_.Reply(200, ReplyBody("S-9", {ReplyRecord(e0, a, 0, ItemBody(a, kSecretOutcome)),
                                       ReplyRecord(e1, a, 1, ItemBody(a, "second"))}));
  LogCapture log;
  Client().SyncOnce();

  auto stored = Stored(a);
  ASSERT_EQ(stored.size(), 2u) << log.All();
  EXPECT_EQ(stored[0]->EventId(), e0);
  EXPECT_EQ(stored[0]->Version(), 0);
  // The reply's header fields are kept as sent: the event id, causation id and correlation id are
  // not replaced by local ones.
  EXPECT_EQ(stored[0]->CausationId(), "cause-" + e0);
  EXPECT_EQ(stored[0]->CorrelationId(), "corr-" + e0);
  EXPECT_EQ(stored[0]->EventTime().Rfc3339(), kTime);
  EXPECT_EQ(static_cast<const ItemCaptured&>(*stored[0]).Outcome, kSecretOutcome);
  EXPECT_EQ(stored[1]->EventId(), e1);
  EXPECT_EQ(stored[1]->Version(), 1);
  // Each saved event is published once to the view.
  EXPECT_EQ(view_->count, 2);
  EXPECT_EQ(prefs_->LastSerial(), "S-9");
  EXPECT_TRUE(log.Has("got 2 events, last received serial=S-9")) << log.All();
  ExpectCleanLog(log);
}

// "Data" may come as the event object or as the base64 of its JSON text.
TEST_F(SyncClientTest, DataAsObjectOrBase64SavesTheSameEvent) {
  Configure();
  std::string a = NewId();
  std::string b = NewId();
  Json body = ItemBody("same-item", "same outcome");
  std::string e0 = NewId();
  std::string e1 = NewId();
  server_.Reply(200,
                ReplyBody("S", {ReplyRecord(e0, a, 0, body),
                                ReplyRecord(e1, b, 0, store::EncodeStdBase64(DumpJson(body)))}));
  Client().SyncOnce();
  auto from_object = Stored(a);
  auto from_base64 = Stored(b);
  ASSERT_EQ(from_object.size(), 1u);
  ASSERT_EQ(from_base64.size(), 1u);
  EXPECT_EQ(from_object[0]->ToJson(), from_base64[0]->ToJson());
  // Data's Id is "same-item", yet each event is stored under its record's AggregateId (a or b).
  // The record, not Data, decides where the event goes.
  EXPECT_EQ(from_object[0]->ToJson(), body);
  EXPECT_EQ(from_base64[0]->EventId(), e1);
  EXPECT_EQ(from_base64[0]->CausationId(), "cause-" + e1);
}

TEST_F(SyncClientTest, TheSameReplyTwiceStoresEachEventOnce) {
  Configure();
  std::string a = NewId();
  // An empty LastSerial means the second sync starts from scratch and gets the same two records
  // again.
  server_.Reply(200, ReplyBody("", {ReplyRecord(NewId(), a, 0, ItemBody(a, "x")),
                                    ReplyRecord(NewId(), a, 1, ItemBody(a, "y"))}));
  Client().SyncOnce();
  Client().SyncOnce();
  ASSERT_EQ(server_.RequestCount(), 2u);
  // The second identical reply finds versions 0 and 1 already present. Each event stays stored
  // once and is published once.
  EXPECT_EQ(Stored(a).size(), 2u);
  EXPECT_EQ(view_->count, 2);
  // The second request sends the received events with their local serials.
  auto second = ParseJson(server_.Requests()[1].body);
  ASSERT_TRUE(second);
  ASSERT_EQ((*second)["Events"].size(), 2u);
  // Received events get local serials in save order, so the second one carries SerialText(2).
  EXPECT_EQ((*second)["Events"][1]["Serial"], SerialText(2));
}

// Replies that fail anywhere before the saves change nothing: no event is
// saved and the stored last serial stays.
TEST_F(SyncClientTest, UnusableRepliesChangeNothing) {
  Configure();
  std::string a = NewId();
  Json good = ReplyRecord(NewId(), a, 0, ItemBody(a, "x"));
  Json good2 = ReplyRecord(NewId(), a, 1, ItemBody(a, "y"));
  // The bad record sits between two good ones, so each case also shows that the good record before
  // it is not saved either.
  auto with = [&](Json middle) { return ReplyBody("NEW", {good, std::move(middle), good2}); };
  Json wrong_field = ItemBody(a, "x");
  wrong_field["Outcome"] = 5;
  Json bad_time = ReplyRecord(NewId(), a, 1, ItemBody(a, "y"));
  bad_time["Time"] = "yesterday";

  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* log;
  };
  const Case cases[] = {
      {"401", 401, ReplyBody("NEW", {good}), "unsuccessful response: 401 Unauthorized"},
      {"500", 500, ReplyBody("NEW", {good}), "unsuccessful response: 500 Internal Server Error"},
      {"not json", 200, "<html>hello</html>", "failed to unmarshal sync events: "},
      {"json array", 200, "[]", "failed to unmarshal sync events: "},
      {"truncated", 200, ReplyBody("NEW", {good}).substr(0, 40),
       "failed to unmarshal sync events: "},
      {"events not a list", 200, R"({"LastSerial":"NEW","Events":"x"})",
       "failed to unmarshal sync events: "},
      {"serial not text", 200, R"({"LastSerial":5,"Events":[]})",
       "failed to unmarshal sync events: "},
      {"serial not a serial", 200, ReplyBody("no serial!", {good}),
       "failed to unmarshal sync events: field LastSerial: not a serial"},
      {"serial too long", 200, ReplyBody("------------", {good}),
       "failed to unmarshal sync events: field LastSerial: not a serial"},
      {"bad time", 200, with(bad_time), "failed to unmarshal sync events: "},
      {"bad base64", 200, with(ReplyRecord(NewId(), a, 1, "%%%")),
       "failed to unmarshal sync events: "},
      {"unknown type in the middle", 200,
       with(ReplyRecord(NewId(), a, 1, ItemBody(a, "y"), "NoSuchEvent")),
       "failed to find event constructor for type: NoSuchEvent"},
      {"data null", 200, with(ReplyRecord(NewId(), a, 1, nullptr)), "failed to decode event: "},
      {"data missing", 200, with([&] {
         Json r = ReplyRecord(NewId(), a, 1, nullptr);
         r.erase("Data");
         return r;
       }()),
       "failed to decode event: "},
      {"base64 of non-json", 200, with(ReplyRecord(NewId(), a, 1, "aGVsbG8=")),
       "failed to decode event: "},
      {"field of wrong type", 200, with(ReplyRecord(NewId(), a, 1, wrong_field)),
       "failed to decode event: "},
      {"negative version", 200, with(ReplyRecord(NewId(), a, -1, ItemBody(a, "y"))),
       "failed to decode event: "},
      {"no aggregate id", 200, with(ReplyRecord(NewId(), "", 1, ItemBody(a, "y"))),
       "failed to decode event: "},
  };
  // OLD must survive every case; no failing reply may move it.
  ASSERT_TRUE(prefs_->SetLastSerial("OLD"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Reply(c.status, c.body);
    LogCapture log;
    Client().SyncOnce();
    EXPECT_TRUE(log.Has(c.log)) << log.All();
    // Because no case saves anything, the zero counts also keep each case from seeing leftovers of
    // an earlier one.
    EXPECT_EQ(AggregateCount(), 0u);
    EXPECT_EQ(view_->count, 0);
    EXPECT_EQ(prefs_->LastSerial(), "OLD");
    // The body of the "not json" reply must not reach the log.
    EXPECT_FALSE(log.Has("hello")) << log.All();
  }
  // Exactly one request is made per case.
  EXPECT_EQ(server_.RequestCount(), std::size(cases));
}

TEST_F(SyncClientTest, EmptyObjectSavesNothingAndClearsTheSerial) {
  Configure();
  ASSERT_TRUE(prefs_->SetLastSerial("OLD"));
  // "{}" has neither field. It parses, saves nothing and stores an empty LastSerial, which clears
  // OLD, unlike the failing replies above.
  server_.Reply(200, "{}");
  LogCapture log;
  Client().SyncOnce();
  EXPECT_EQ(AggregateCount(), 0u);
  EXPECT_EQ(prefs_->LastSerial(), "");
  EXPECT_TRUE(log.Has("got new events from server: 0")) << log.All();
}

TEST_F(SyncClientTest, VersionsFollowTheEventStoreRules) {
  Configure();
  ASSERT_TRUE(prefs_->SetLastSerial("OLD"));
  std::string fresh = NewId();
  std::string late = NewId();
  // The first record saves (version 0 on a new aggregate); the second is
  // version 4 of an aggregate without history, which the store refuses.
  server_.Reply(200, ReplyBody("NEW", {ReplyRecord(NewId(), fresh, 0, ItemBody(fresh, "x")),
                                       ReplyRecord(NewId(), late, 4, ItemBody(late, "y"))}));
  LogCapture log;
  Client().SyncOnce();
  // The store expects the version before the new one, 4 - 1 = 3, but finds -1 because the
  // aggregate has no history.
  EXPECT_TRUE(log.Has("failed to save event: version mismatch: expected 3, found -1")) << log.All();
  ASSERT_EQ(Stored(fresh).size(), 1u);
  EXPECT_EQ(Stored(fresh)[0]->Version(), 0);
  EXPECT_TRUE(Stored(late).empty());
  // The save of `fresh` stays, but the serial is not advanced, so the next sync asks again from
  // OLD.
  EXPECT_EQ(prefs_->LastSerial(), "OLD");
}

TEST_F(SyncClientTest, StalledServerTimesOut) {
  Configure();
  // This is set before Client() builds the client, which is when the option is taken.
  options_.http.total_timeout = 300 * kMillisecond;
  ASSERT_TRUE(prefs_->SetLastSerial("OLD"));
  server_.SetHandler([this](const httplib::Request&, httplib::Response& res) {
    server_.Stall();
    res.set_content(ReplyBody("NEW", {}), "application/json");
  });
  LogCapture log;
  auto start = Clock::now();
  Client().SyncOnce();
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_TRUE(log.Has("post request failed: request timed out")) << log.All();
  EXPECT_EQ(prefs_->LastSerial(), "OLD");
}

TEST_F(SyncClientTest, OversizedReplyIsRefused) {
  Configure();
  ASSERT_TRUE(prefs_->SetLastSerial("OLD"));
  std::string a = NewId();
  std::vector<Json> many;
  // 400 records are far beyond the 64 KiB cap set in SetUp; the assertion below confirms it.
  for (int i = 0; i < 400; ++i) many.push_back(ReplyRecord(NewId(), a, i, ItemBody(a, "x")));
  std::string big = ReplyBody("NEW", many);
  ASSERT_GT(big.size(), options_.http.max_reply_bytes);
  server_.Reply(200, big);
  LogCapture log;
  Client().SyncOnce();
  EXPECT_TRUE(log.Has("post request failed: reply too large")) << log.All();
  EXPECT_EQ(AggregateCount(), 0u);
  EXPECT_EQ(prefs_->LastSerial(), "OLD");
}

TEST_F(SyncClientTest, PlainHttpToARemoteHostIsNeverSent) {
  ASSERT_TRUE(prefs_->SetServer("http://sync.example.com"));
  ASSERT_TRUE(prefs_->SetToken(kToken));
  LogCapture log;
  Client().SyncOnce();
  // The address is refused before any request, and the log still holds neither the token nor event
  // data.
  EXPECT_TRUE(log.Has("failed to create request: invalid sync server address")) << log.All();
  ExpectCleanLog(log);
}

// The thread: timed syncs, triggers, interval changes and shutdown.

TEST_F(SyncClientTest, IntervalZeroSyncsOnlyWhenTriggered) {
  Configure();
  LogCapture log;
  SyncClient& client = Client();
  client.Start();
  client.SetInterval(Duration::zero());
  // Interval zero reads back as kOffInterval and leaves the timer disabled.
  EXPECT_TRUE(Eventually([&] { return client.Interval() == SyncClient::kOffInterval; }));
  EXPECT_FALSE(client.Enabled());
  // 100 ms of quiet shows that no timed sync runs while the interval is off.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server_.RequestCount(), 0u);

  client.Trigger();
  ASSERT_TRUE(server_.WaitForRequests(1));
  EXPECT_TRUE(Eventually([&] { return !client.Syncing(); }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server_.RequestCount(), 1u);
  // A single trigger gives exactly one request and one "triggered!" line.
  EXPECT_EQ(log.Count("triggered!"), 1u);
}

TEST_F(SyncClientTest, TimedSyncsRunAtTheIntervalUntilTurnedOff) {
  Configure();
  SyncClient& client = Client();
  client.Start();
  client.SetInterval(30 * kMillisecond);
  // Three timed requests at 30 ms steps show the timer repeats.
  ASSERT_TRUE(server_.WaitForRequests(3));
  EXPECT_TRUE(client.Enabled());

  // Both zero and a negative interval turn the timer off, and setting a positive interval
  // afterwards starts it again.
  for (Duration off : {Duration::zero(), -5 * kSecond}) {
    client.SetInterval(off);
    ASSERT_TRUE(Eventually([&] { return !client.Enabled() && !client.Syncing(); }));
    size_t seen = server_.RequestCount();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(server_.RequestCount(), seen);
    client.SetInterval(30 * kMillisecond);
    ASSERT_TRUE(server_.WaitForRequests(seen + 1));
  }
}

TEST_F(SyncClientTest, AHeldClientSyncsNothingUntilReleased) {
  Configure();
  options_.held = true;
  SyncClient& client = Client();
  client.Start();
  client.SetInterval(20 * kMillisecond);
  client.Trigger();
  ASSERT_TRUE(Eventually([&] { return client.Enabled(); }));
  // The timer is enabled and a trigger is waiting, yet a held client sends nothing.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(server_.RequestCount(), 0u);
  EXPECT_TRUE(client.Held());

  // The waiting trigger runs at once, then the timer goes on.
  client.SetInterval(Duration::zero());
  ASSERT_TRUE(Eventually([&] { return !client.Enabled(); }));
  // Release runs the waiting trigger once. The timer was turned off before the release, so no
  // timed requests follow.
  client.Release();
  ASSERT_TRUE(server_.WaitForRequests(1));
  EXPECT_FALSE(client.Held());
  EXPECT_TRUE(Eventually([&] { return !client.Syncing(); }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST_F(SyncClientTest, TriggerDuringASyncIsIgnored) {
  Configure();
  server_.SetHandler([this](const httplib::Request&, httplib::Response& res) {
    server_.Stall();
    res.set_content(ReplyBody("S", {}), "application/json");
  });
  LogCapture log;
  SyncClient& client = Client();
  client.Start();
  client.Trigger();
  ASSERT_TRUE(server_.WaitForRequests(1));
  EXPECT_TRUE(client.Syncing());
  client.Trigger();
  // A trigger that arrives during a stalled sync is logged and dropped, not queued: after the
  // release the request count stays at 1.
  EXPECT_EQ(log.Count("sync running, ignoring trigger"), 1u) << log.All();

  server_.Release();
  ASSERT_TRUE(Eventually([&] { return !client.Syncing(); }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server_.RequestCount(), 1u);
  EXPECT_EQ(log.Count("triggered!"), 1u);
  EXPECT_EQ(prefs_->LastSerial(), "S");
}

TEST_F(SyncClientTest, ShutdownCancelsARequestInFlight) {
  Configure();
  ASSERT_TRUE(prefs_->SetLastSerial("OLD"));
  // With a 60 s total time-out, only cancellation can explain an end within 2 s.
  options_.http.total_timeout = 60 * kSecond;
  server_.SetHandler([this](const httplib::Request&, httplib::Response&) { server_.Stall(); });
  LogCapture log;
  SyncClient& client = Client();
  client.Start();
  client.Trigger();
  ASSERT_TRUE(server_.WaitForRequests(1));

  auto start = Clock::now();
  client.Shutdown();
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_FALSE(client.Syncing());
  EXPECT_TRUE(log.Has("post request failed: request cancelled")) << log.All();
  // A cancelled sync leaves the stored serial as it was.
  EXPECT_EQ(prefs_->LastSerial(), "OLD");

  // After shutdown, hand-overs do nothing.
  client.Trigger();
  client.SetInterval(10 * kMillisecond);
  std::this_thread::sleep_for(50ms);
  // The 10 ms interval set after shutdown would have produced requests within 50 ms if anything
  // still ran.
  EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST_F(SyncClientTest, ShutdownWithoutAThreadOrTwiceReturns) {
  // A server and a token, so that anything that still ran would send.
  Configure();
  LogCapture log;
  SyncClient& client = Client();
  client.Shutdown();
  client.Shutdown();
  // Start after Shutdown starts no thread.
  client.Start();  // too late: nothing starts
  client.Trigger();
  client.SetInterval(10 * kMillisecond);
  // Ample time for a thread that did start to take the trigger and the
  // interval and to sync a few times.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server_.RequestCount(), 0u);
  EXPECT_FALSE(log.Has("triggered!")) << log.All();
  EXPECT_FALSE(client.Enabled());
  // SetInterval after shutdown leaves the interval at its default and the timer disabled.
  EXPECT_EQ(client.Interval(), SyncClient::kDefaultInterval);
}

TEST_F(SyncClientTest, RunOnACallerThreadEndsAtShutdown) {
  Configure();
  SyncClient& client = Client();
  // Run blocks on the caller's thread until Shutdown, so join returns only if Shutdown ends it.
  std::thread runner([&] { client.Run(); });
  client.Trigger();
  ASSERT_TRUE(server_.WaitForRequests(1));
  client.Shutdown();
  runner.join();
}

}  // namespace
}  // namespace tarnwick::sync
