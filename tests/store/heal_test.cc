// A heal of the whole file (KeelEventStore::Heal) keeps every event that was
// acknowledged, wherever its copies are found, and says only what is true:
// what it could not keep is named, and where it cannot tell how much is
// gone it says so.
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/cipher.h"
#include "crypto/key.h"
#include "domain/context.h"
#include "domain/ids.h"
#include "keeldb/keeldb.h"
#include "store/data_file.h"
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
using testing::TempDir;
using testing::Trashed;
using testing::WithRawFile;
namespace fs = std::filesystem;

// The stored copies of one event, sealed as a save seals them.
struct SealedCopies {
  std::string list;  // as its aggregate's list holds it
  std::string log;   // as the log holds it
};

class HealTest : public ::testing::Test {
 public:
  void SetUp() override {
    keys_ = RandomKeySet();
    NewFolder();
  }

  // Starts again on a new, empty folder.
  void NewFolder() {
    store_.reset();
    dir_ = std::make_unique<TempDir>();
  }

  std::string Path() const { return dir_->File("events.db"); }

  // Opens the store; a file that does not open gives the store of a damaged
  // file, as the core makes it.
  void Open() {
    auto s = NewKeelEventStore(dir_->path(), &bus_);
    if (s) {
      store_ = std::move(*s);
    } else {
      EXPECT_TRUE(IsDamage(s.error())) << s.error().Message();
      store_ = NewDamagedEventStore(dir_->path(), &bus_, s.error());
    }
    store_->SetCipher(Chacha(keys_));
  }

  void Close() {
    if (store_) {
      EXPECT_TRUE(store_->Close());
    }
    store_.reset();
  }

  void Save(std::string_view id, std::vector<EventPtr> events, int64_t expected) {
    Status s = store_->SaveEvents(CallContext(), id, events, expected);
    ASSERT_TRUE(s) << s.error().Message();
  }

  // Five events: "a" (numbers 1 and 3), "b" (2), "c" (4), "d" (5).
  void SaveFive() {
    Open();
    Save("a", {Captured("a", "a first")}, -1);
    Save("b", {Captured("b", "b first")}, -1);
    Save("a", {Trashed("a", "a first")}, 0);
    Save("c", {Captured("c", "c first")}, -1);
    Save("d", {Captured("d", "d first")}, -1);
    Close();
  }

  // `event` sealed for `aggregate` as number `serial` (version `version`),
  // as a save writes it.
  SealedCopies Seal(std::string_view aggregate, uint64_t serial, int64_t version,
                    const EventPtr& event) {
    EventRecord header;
    header.Id = event->EventId();
    header.Time = event->EventTime();
    header.Type = std::string(event->EventName());
    header.Version = version;
    header.Serial = SerialText(serial);
    const std::string body = DumpJson(event->ToJson());
    auto sealed = Chacha(keys_)->Encrypt(crypto::AsBytes(body), EventRecordAssociatedData(header));
    EXPECT_TRUE(sealed);
    SealedCopies out;
    out.list = DumpJson(StoredEventRecordToJson(header, crypto::AsText(*sealed), false));
    header.AggregateId = std::string(aggregate);
    header.AggregateType = std::string(event->AggregateType());
    out.log = DumpJson(StoredEventRecordToJson(header, crypto::AsText(*sealed)));
    return out;
  }

  // `copy` appended to `aggregate`'s list in `tx`.
  static Status Append(keeldb::Tx& tx, std::string_view aggregate, const std::string& copy) {
    keeldb::Bucket* events = tx.Bucket(kEventsBucket);
    std::string list(events->Get(aggregate).value_or("[]"));
    list.pop_back();
    if (list.size() > 1) list.push_back(',');
    list += copy + "]";
    return events->Put(aggregate, list);
  }

  static Status SetLast(keeldb::Tx& tx, uint64_t n) {
    keeldb::Bucket* log = tx.Bucket(kLogBucket);
    if (Status s = log->Put(kLastSerialKey, SerialText(n)); !s) return s;
    return log->SetSequence(n);
  }

  // The root page the newest commit of a file's bytes names (4096-byte
  // pages): the meta's fifth field, after the page header and four fields
  // of 4 bytes; the newest commit has the higher transaction number, at 48
  // bytes into the meta.
  static size_t RootOf(const std::string& bytes) {
    auto field = [&](int meta, size_t at) {
      uint64_t v = 0;
      std::memcpy(&v, bytes.data() + meta * 4096 + 16 + at, sizeof v);
      return v;
    };
    return static_cast<size_t>(field(field(1, 48) > field(0, 48) ? 1 : 0, 16));
  }

  // A heal as the core runs it once pages were found damaged.
  Result<EventHealReport> Heal() {
    Open();
    EventHealOptions options;
    options.pages_damaged = true;
    return store_->Heal(options);
  }

  // Every event the store gives, by number: "<aggregate>:<outcome>"; the
  // numbers it cannot give go to `unreadable`.
  std::map<uint64_t, std::string> Walk(std::set<uint64_t>* unreadable = nullptr) {
    std::map<uint64_t, std::string> out;
    Status s = store_->ForEachStoredEvent(
        [&](std::string_view id, const EventPtr& e, uint64_t n, uint64_t) -> Status {
          const Json body = e->ToJson();
          out[n] = std::string(id) + ":" + std::string(e->EventName()) + ":" +
                   body.value("Outcome", std::string());
          return Ok();
        },
        1000,
        [&](std::string_view, uint64_t n, const Error&) {
          if (unreadable != nullptr) unreadable->insert(n);
        });
    EXPECT_TRUE(s) << s.error().Message();
    return out;
  }

  std::vector<std::string> Outcomes(std::string_view id) {
    auto events = store_->GetEventsForAggregate(CallContext(), id);
    EXPECT_TRUE(events) << events.error().Message();
    std::vector<std::string> out;
    for (const EventPtr& e : events.value_or(std::vector<EventPtr>{})) {
      out.push_back(std::string(e->EventName()) + "@" + std::to_string(e->Version()));
    }
    return out;
  }

  // The numbers a report names as unreadable.
  static std::set<uint64_t> Named(const EventHealReport& report) {
    std::set<uint64_t> out;
    for (const UnreadableEvents& u : report.unreadable)
      out.insert(u.serials.begin(), u.serials.end());
    return out;
  }

  std::unique_ptr<TempDir> dir_;
  MemoryBus bus_;
  std::shared_ptr<crypto::KeySet> keys_;
  std::unique_ptr<KeelEventStore> store_;
};

// Two different events found under one number are both kept: the one the
// current tree's log holds keeps the number, the other takes the next one
// after the newest, sealed anew under it, and stays where it was in its
// item's list. A spoiled Log sequence made an old build's save reuse a live
// number this way; copies found only in old pages count as well.
TEST_F(HealTest, TwoEventsUnderOneNumberAreBothKept) {
  const struct {
    const char* name;
    // Writes the damage into the closed file of SaveFive.
    std::function<void(HealTest&)> damage;
    // What the walk over the healed store gives.
    std::map<uint64_t, std::string> walked;
    EventHealReport::Renumbered renumbered;
  } kCases[] = {
      {"the sequence spoiled low, then a save took number 3 from \"a\"",
       [](HealTest& t) {
         // What an old build's save did: the log copy of number 3 and the
         // newest number are "e"'s; "a"'s list still holds its number 3.
         const SealedCopies e = t.Seal("e", 3, 0, Captured("e", "e saved"));
         WithRawFile(t.Path(), [&](keeldb::Tx& tx) -> Status {
           if (Status s = tx.Bucket(kLogBucket)->Put(SerialText(3), e.log); !s) return s;
           if (Status s = Append(tx, "e", e.list); !s) return s;
           return SetLast(tx, 3);
         });
       },
       {{1, "a:ItemCaptured:a first"},
        {2, "b:ItemCaptured:b first"},
        {3, "e:ItemCaptured:e saved"},
        {4, "c:ItemCaptured:c first"},
        {5, "d:ItemCaptured:d first"},
        {6, "a:TrashItemClarified:a first"}},
       {3, 6, "a"}},
      {"an event of \"b\" under number 3 left only in old pages",
       [](HealTest& t) {
         const std::string log_3 = RawGet(t.Path(), kLogBucket, SerialText(3)).value();
         const std::string list_b = RawGet(t.Path(), kEventsBucket, "b").value();
         const SealedCopies y = t.Seal("b", 3, 1, Trashed("b", "b first"));
         WithRawFile(t.Path(), [&](keeldb::Tx& tx) -> Status {
           if (Status s = tx.Bucket(kLogBucket)->Put(SerialText(3), y.log); !s) return s;
           return Append(tx, "b", y.list);
         });
         // The current tree as it was: "b"'s second event is only in the
         // pages this commit frees.
         WithRawFile(t.Path(), [&](keeldb::Tx& tx) -> Status {
           if (Status s = tx.Bucket(kLogBucket)->Put(SerialText(3), log_3); !s) return s;
           return tx.Bucket(kEventsBucket)->Put("b", list_b);
         });
       },
       {{1, "a:ItemCaptured:a first"},
        {2, "b:ItemCaptured:b first"},
        {3, "a:TrashItemClarified:a first"},
        {4, "c:ItemCaptured:c first"},
        {5, "d:ItemCaptured:d first"},
        {6, "b:TrashItemClarified:b first"}},
       {3, 6, "b"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    NewFolder();
    SaveFive();
    c.damage(*this);
    auto report = Heal();
    ASSERT_TRUE(report) << report.error().Message();
    EXPECT_TRUE(report->replaced);
    EXPECT_TRUE(report->unreadable.empty());
    EXPECT_FALSE(report->newest_uncounted);
    EXPECT_EQ(report->events, 6u);
    ASSERT_EQ(report->renumbered.size(), 1u);
    EXPECT_EQ(report->renumbered[0].from, c.renumbered.from);
    EXPECT_EQ(report->renumbered[0].to, c.renumbered.to);
    EXPECT_EQ(report->renumbered[0].aggregate_id, c.renumbered.aggregate_id);
    EXPECT_EQ(Walk(), c.walked);
    EXPECT_EQ(*store_->GetLastSerial(CallContext()), SerialText(6));
    // The moved event stays where it was among its item's events.
    const std::string moved = c.renumbered.aggregate_id;
    EXPECT_EQ(Outcomes(moved).size(), 2u);
    EXPECT_EQ(Outcomes(moved).back(), "TrashItemClarified@1");
    // Saves go on after the newest.
    Save("f", {Captured("f", "f after")}, -1);
    EXPECT_EQ(*store_->GetLastSerial(CallContext()), SerialText(7));
    Close();
  }
}

// The same event sealed anew (another nonce: the copies differ, the event
// does not) is one event, kept once under its number.
TEST_F(HealTest, AnEventSealedAnewIsOneEvent) {
  SaveFive();
  // Number 4 ("c") sealed again; its log copy is the new one, the list keeps
  // the old one.
  Open();
  auto events = store_->GetEventsForAggregate(CallContext(), "c");
  ASSERT_TRUE(events);
  Close();
  const SealedCopies again = Seal("c", 4, 0, (*events)[0]);
  ASSERT_NE(again.log, RawGet(Path(), kLogBucket, SerialText(4)).value());
  WithRawFile(Path(), [&](keeldb::Tx& tx) -> Status {
    return tx.Bucket(kLogBucket)->Put(SerialText(4), again.log);
  });
  auto report = Heal();
  ASSERT_TRUE(report) << report.error().Message();
  EXPECT_TRUE(report->renumbered.empty());
  EXPECT_EQ(report->events, 5u);
  EXPECT_EQ(Walk().size(), 5u);
  EXPECT_EQ(Outcomes("c"), std::vector<std::string>{"ItemCaptured@0"});
}

// Where an event's copies disagree on its item, the lists decide (what the
// reads take an item's events from): a log copy's "AggregateId" is not
// sealed. Never is an event moved to an item that no list names.
TEST_F(HealTest, TheListsDecideAnEventsItem) {
  const struct {
    const char* name;
    int extra_log_writes;  // the spoiled log copy written again, into old pages
  } kCases[] = {
      {"one list copy, one log copy", 0},
      {"the log's copies outnumber the list's", 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    NewFolder();
    SaveFive();
    std::string log_1 = RawGet(Path(), kLogBucket, SerialText(1)).value();
    log_1.replace(log_1.find("\"AggregateId\":\"a\""), 17, "\"AggregateId\":\"z\"");
    for (int i = 0; i <= c.extra_log_writes; ++i) {
      WithRawFile(Path(), [&](keeldb::Tx& tx) -> Status {
        keeldb::Bucket* log = tx.Bucket(kLogBucket);
        // A change beside it, so that each commit writes the log's page anew.
        if (Status s = log->Put("zz-filler", std::to_string(i)); !s) return s;
        return log->Put(SerialText(1), log_1);
      });
    }
    auto report = Heal();
    ASSERT_TRUE(report) << report.error().Message();
    EXPECT_TRUE(report->unreadable.empty());
    EXPECT_EQ(Outcomes("a"), (std::vector<std::string>{"ItemCaptured@0", "TrashItemClarified@1"}));
    Close();
    EXPECT_THAT(RawGet(Path(), kLogBucket, SerialText(1)).value(),
                HasSubstr("\"AggregateId\":\"a\""));
    EXPECT_FALSE(RawGet(Path(), kEventsBucket, "z"));
  }
}

// Two keys of the lists' page swapped on the disk (its keys then out of
// order): the lists under them stand in the current tree, but their keys no
// longer say whose events they hold. The heal takes each event's item from
// what else says it (its log copy, older lists), not from such a key.
TEST_F(HealTest, AListUnderAKeyOutOfOrderDoesNotDecideItsEventsItem) {
  Open();
  for (int i = 0; i < 40; ++i) {
    const std::string id = fmt::format("item-{:02}", i);
    Save(id, {Captured(id, "outcome of " + id)}, -1);
  }
  Close();
  // The two keys swapped in the leaf of the lists that holds them.
  std::string bytes = ReadFile(Path());
  const size_t page = 4096;
  bool swapped = false;
  for (size_t at = 2 * page; at + page <= bytes.size() && !swapped; at += page) {
    const size_t a = bytes.find("item-05", at);
    const size_t b = bytes.find("item-06", at);
    if (a == std::string::npos || b == std::string::npos || a >= at + page || b >= at + page) {
      continue;
    }
    if (static_cast<uint8_t>(bytes[at + 8]) != 0x02) continue;  // a leaf
    bytes.replace(a, 7, "item-06");
    bytes.replace(b, 7, "item-05");
    swapped = true;
  }
  ASSERT_TRUE(swapped);
  std::ofstream(Path(), std::ios::binary | std::ios::trunc) << bytes;

  Open();
  EventHealOptions heal;
  heal.pages_damaged = true;
  auto report = store_->Heal(heal);
  ASSERT_TRUE(report) << report.error().Message();
  EXPECT_TRUE(report->unreadable.empty());
  for (const char* id : {"item-05", "item-06"}) {
    SCOPED_TRACE(id);
    auto events = store_->GetEventsForAggregate(CallContext(), id);
    ASSERT_TRUE(events) << events.error().Message();
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ((*events)[0]->ToJson().value("Id", std::string()), id);
  }
}

// A spoiled sequence or "LastSerial" (one bit: 2^40) is not walked number
// by number, and not taken for 2^40 lost events: the current tree, read
// whole, holds every number that was used. An event an old build saved
// after such a number is kept under it.
TEST_F(HealTest, ANumberSpoiledFarAheadIsNeitherWalkedNorCounted) {
  constexpr uint64_t kFar = uint64_t{1} << 40;
  const struct {
    const char* name;
    bool last_serial;  // "LastSerial" says it too
    bool saved_after;  // an event was saved after it
  } kCases[] = {
      {"the sequence", false, false},
      {"the sequence and LastSerial", true, false},
      {"the sequence, and a save after it", false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    NewFolder();
    SaveFive();
    const SealedCopies f = Seal("f", kFar + 1, 0, Captured("f", "f far"));
    WithRawFile(Path(), [&](keeldb::Tx& tx) -> Status {
      keeldb::Bucket* log = tx.Bucket(kLogBucket);
      if (c.saved_after) {
        if (Status s = log->Put(SerialText(kFar + 1), f.log); !s) return s;
        if (Status s = Append(tx, "f", f.list); !s) return s;
        if (Status s = log->Put(kLastSerialKey, SerialText(kFar + 1)); !s) return s;
        return log->SetSequence(kFar + 1);
      }
      if (c.last_serial) {
        if (Status s = log->Put(kLastSerialKey, SerialText(kFar)); !s) return s;
      }
      return log->SetSequence(kFar);
    });
    const auto start = std::chrono::steady_clock::now();
    auto report = Heal();
    ASSERT_TRUE(report) << report.error().Message();
    // Far from a walk of 2^40 numbers (which never ends).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_TRUE(report->unreadable.empty());
    EXPECT_FALSE(report->newest_uncounted);
    const uint64_t newest = c.saved_after ? kFar + 1 : 5;
    EXPECT_EQ(report->newest, newest);
    EXPECT_EQ(report->events, c.saved_after ? 6u : 5u);
    if (c.saved_after) {
      EXPECT_EQ(Outcomes("f"), std::vector<std::string>{"ItemCaptured@0"});
    }
    Close();
    EXPECT_EQ(RawGet(Path(), kLogBucket, kLastSerialKey), SerialText(newest));
  }
}

// The file cut short or missing pages: every number up to the newest is
// kept or named as lost, and the report says when the newest cannot be
// counted. Never is an event lost without the report saying so.
TEST_F(HealTest, WhatALostPageTookIsCountedOrSaidToBeUncountable) {
  // About 600 events over many pages, each event's number and outcome
  // known.
  Open();
  ASSERT_TRUE(store_->SetNoSync(true));
  std::map<uint64_t, std::string> saved;
  uint64_t n = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string id = fmt::format("item-{:04}", i);
    const std::string outcome = fmt::format("{} {}", id, std::string(300, 'x'));
    Save(id, {Captured(id, outcome)}, -1);
    saved[++n] = id + ":ItemCaptured:" + outcome;
    Save(id, {Trashed(id, outcome + " again")}, 0);
    saved[++n] = id + ":TrashItemClarified:" + outcome + " again";
    if (i == 150) {
      // One event larger than a page: the pages that hold its copies span
      // several slots.
      const std::string big = fmt::format("big {}", std::string(6000, 'y'));
      Save("item-big", {Captured("item-big", big)}, -1);
      saved[++n] = "item-big:ItemCaptured:" + big;
    }
  }
  Close();
  const std::string sound = ReadFile(Path());
  const size_t page = 4096;
  // The pages written: the file grows ahead of its use.
  size_t pages = sound.size() / page;
  while (pages > 0 && sound.find_first_not_of('\0', (pages - 1) * page) == std::string::npos) {
    --pages;
  }
  ASSERT_GT(pages, 100u);
  const size_t used = pages * page;

  // The page that holds the buckets' headers (the newest commit's root).
  const size_t root = RootOf(sound);
  // A leaf of the log in use that spans more than one slot (the big
  // event's).
  size_t spanning = 0;
  {
    auto db = keeldb::Open(Path(), 0600);
    ASSERT_TRUE(db) << db.error().Message();
    ASSERT_TRUE((*db)->View([&](keeldb::Tx& tx) -> Status {
      auto plan = tx.Bucket(kLogBucket)->PlanLeafReads(1 << 20);
      if (!plan) return Fail(plan.error());
      for (const keeldb::LeafPiece& piece : plan->pieces) {
        for (uint64_t leaf : piece.leaves) {
          auto info = tx.Page(leaf);
          if (!info) return Fail(info.error());
          if (*info && (*info)->OverflowCount > 0 && spanning == 0) spanning = leaf;
        }
      }
      return Ok();
    }));
    ASSERT_TRUE((*db)->Close());
  }
  ASSERT_NE(spanning, 0u);
  // A leaf of the lists in use and, right after its last slot, a leaf of
  // the log in use, that together hold every copy of some events
  // (`beside`): no other page, old ones included, holds one.
  size_t lists_leaf = 0, log_leaf = 0;
  std::set<uint64_t> beside;
  {
    struct Leaf {
      const char* bucket;
      uint64_t slots;
    };
    std::map<uint64_t, Leaf> leaves;  // the leaves in use, by first slot
    auto db = keeldb::Open(Path(), 0600);
    ASSERT_TRUE(db) << db.error().Message();
    ASSERT_TRUE((*db)->View([&](keeldb::Tx& tx) -> Status {
      for (const char* bucket : {kEventsBucket, kLogBucket}) {
        auto plan = tx.Bucket(bucket)->PlanLeafReads(1 << 20);
        if (!plan) return Fail(plan.error());
        for (const keeldb::LeafPiece& piece : plan->pieces) {
          for (uint64_t leaf : piece.leaves) {
            auto info = tx.Page(leaf);
            if (!info) return Fail(info.error());
            if (*info) leaves[leaf] = Leaf{bucket, (*info)->OverflowCount + 1u};
          }
        }
      }
      return Ok();
    }));
    ASSERT_TRUE((*db)->Close());
    // The pages that hold a copy of each number: its log entry's key, or its
    // "Serial" in a list.
    std::map<uint64_t, std::set<uint64_t>> pages_of;
    ASSERT_TRUE(keeldb::ScanFileRecords(Path(), [&](const keeldb::ScannedRecord& r) -> Status {
      auto note = [&](std::string_view serial) {
        auto number = Base64ToUint64(serial);
        if (number && *number >= 1 && *number <= n) pages_of[*number].insert(r.page);
      };
      if (r.bucket) return Ok();
      if (r.key.size() == 11) note(r.key);
      constexpr std::string_view kField = "\"Serial\":\"";
      for (size_t at = r.value.find(kField); at != std::string_view::npos;
           at = r.value.find(kField, at + 1)) {
        note(r.value.substr(at + kField.size(), 11));
      }
      return Ok();
    }));
    for (const auto& [leaf, lists] : leaves) {
      const auto next = leaves.find(leaf + lists.slots);
      if (lists.bucket != kEventsBucket || next == leaves.end() ||
          next->second.bucket != kLogBucket) {
        continue;
      }
      std::set<uint64_t> both;
      for (const auto& [number, pages] : pages_of) {
        if (pages == std::set<uint64_t>{leaf, next->first}) both.insert(number);
      }
      if (both.size() > beside.size()) {
        lists_leaf = leaf;
        log_leaf = next->first;
        beside = both;
      }
    }
  }
  ASSERT_FALSE(beside.empty());
  const struct {
    const char* name;
    std::function<std::string(std::string)> damage;
    bool loses;  // some event must be lost
    // Every event keeps a copy somewhere: the heal counts them all, keeps
    // them all and names nothing.
    bool counts_all = false;
    // Events the damage took every copy of: each is named, or lies past the
    // newest where that cannot be counted.
    std::set<uint64_t> gone = {};
  } kCases[] = {
      {"the last tenth cut off",
       [&](std::string b) { return b.substr(0, used / 10 * 9 / page * page); }, true},
      {"the last half cut off", [&](std::string b) { return b.substr(0, used / 2 / page * page); },
       true},
      {"cut off in the middle of a page",
       [&](std::string b) { return b.substr(0, used * 3 / 4 / page * page + 100); }, true},
      {"a page in the middle zeroed",
       [&](std::string b) {
         std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(pages / 2 * page), page, '\0');
         return b;
       },
       false, true},
      {"the root page zeroed",
       [&](std::string b) {
         std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(root * page), page, '\0');
         return b;
       },
       false, true},
      {"the root page and one more zeroed",
       [&](std::string b) {
         for (size_t p : {root, root == pages / 2 ? pages / 3 : pages / 2}) {
           std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(p * page), page, '\0');
         }
         return b;
       },
       false, true},
      {"the root page and the head of a page that spans slots zeroed",
       [&](std::string b) {
         for (size_t p : {root, spanning}) {
           std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(p * page), page, '\0');
         }
         return b;
       },
       false, true},
      {"the head of a leaf of the lists zeroed, and the head of the log's leaf right after it "
       "spoiled",
       [&](std::string b) {
         std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(lists_leaf * page), page, '\0');
         std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(log_leaf * page), 16, '\xa5');
         return b;
       },
       true, false, beside},
      {"the last ten pages in use zeroed",
       [&](std::string b) {
         std::fill_n(b.begin() + static_cast<std::ptrdiff_t>((pages - 10) * page), 10 * page, '\0');
         return b;
       },
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    {
      const std::string damaged = c.damage(sound);
      std::ofstream(Path(), std::ios::binary | std::ios::trunc) << damaged;
    }
    for (const auto& entry : fs::directory_iterator(dir_->path())) {
      if (entry.path().filename() != "events.db") fs::remove(entry.path());
    }
    auto report = Heal();
    ASSERT_TRUE(report) << report.error().Message();
    std::set<uint64_t> unreadable;
    const std::map<uint64_t, std::string> kept = Walk(&unreadable);
    // What is kept is what was saved under that number.
    for (const auto& [number, text] : kept) EXPECT_EQ(text, saved[number]) << number;
    // Every number up to the newest the report accounts for is kept or named.
    const std::set<uint64_t> named = Named(*report);
    std::set<uint64_t> accounted = named;
    for (const auto& [number, text] : kept) accounted.insert(number);
    std::set<uint64_t> expected;
    for (uint64_t i = 1; i <= report->newest; ++i) expected.insert(i);
    EXPECT_EQ(accounted, expected);
    if (report->newest_uncounted) {
      EXPECT_LE(report->newest, n);
    } else {
      // The count is right: up to the newest saved.
      EXPECT_EQ(report->newest, n);
    }
    const bool lost = kept.size() < n;
    if (c.loses) {
      EXPECT_TRUE(lost);
    }
    // "Nothing was lost" only where nothing was.
    if (named.empty() && !report->newest_uncounted) {
      EXPECT_FALSE(lost);
    }
    for (uint64_t number : c.gone) {
      EXPECT_FALSE(kept.contains(number)) << number;
      EXPECT_TRUE(named.contains(number) || (report->newest_uncounted && number > report->newest))
          << number;
    }
    if (c.counts_all) {
      EXPECT_FALSE(report->newest_uncounted);
      EXPECT_THAT(named, ::testing::IsEmpty());
      EXPECT_EQ(kept.size(), n);
      EXPECT_TRUE(report->replaced);
    }
    Close();
  }
}

// The root page lost: it holds the buckets' headers, and their records only
// while the buckets are small enough to lie in it. Once more events are
// found than that, the heal counts them all and saves go on after them;
// before, it cannot tell whether the root held the newest and says so.
TEST_F(HealTest, ALostRootCostsNoNumberOnceTheEventsCannotHaveLainInIt) {
  const struct {
    int events;
    bool counted;
  } kCases[] = {{80, true}, {3, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.events);
    NewFolder();
    Open();
    for (int i = 0; i < c.events; ++i) {
      const std::string id = fmt::format("item-{:03}", i);
      Save(id, {Captured(id, id + " " + std::string(150, 'o'))}, -1);
    }
    Close();
    std::string bytes = ReadFile(Path());
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(RootOf(bytes) * 4096), 4096, '\0');
    std::ofstream(Path(), std::ios::binary | std::ios::trunc) << bytes;
    auto report = Heal();
    ASSERT_TRUE(report) << report.error().Message();
    EXPECT_EQ(report->newest_uncounted, !c.counted);
    EXPECT_THAT(Named(*report), ::testing::IsEmpty());
    EXPECT_EQ(report->newest, static_cast<uint64_t>(c.events));
    EXPECT_EQ(Walk().size(), static_cast<size_t>(c.events));
    if (c.counted) {
      Save("after", {Captured("after", "saved after the heal")}, -1);
      EXPECT_EQ(Walk().rbegin()->first, static_cast<uint64_t>(c.events) + 1);
    }
    Close();
  }
}

// A copy that does not open, left only in old pages, vouches for the number
// its "Serial" names only as a log entry under that number's key: a list's
// copy, or a log entry under another key, does not move the newest, and
// saves go on after the newest event kept.
TEST_F(HealTest, ASpoiledCopyInAnOldPageVouchesOnlyUnderItsOwnNumbersKey) {
  const struct {
    const char* name;
    bool list;        // a list's copy, else a log entry
    uint64_t key;     // the log entry's key
    uint64_t newest;  // as the heal counts it
  } kCases[] = {
      {"a list's copy", true, 0, 5},
      {"a log entry under another number's key", false, 7, 5},
      {"a log entry under its own number's key", false, 9, 9},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    NewFolder();
    SaveFive();
    const SealedCopies sealed = Seal("f", 9, 0, Captured("f", "f far"));
    auto spoil = [](std::string copy) {
      const size_t at = copy.find("\"Data\":\"") + 12;
      copy[at] = copy[at] == 'A' ? 'B' : 'A';
      return copy;
    };
    // Written and taken out again: the copy is left in the pages that
    // commit frees.
    WithRawFile(Path(), [&](keeldb::Tx& tx) -> Status {
      if (c.list) return tx.Bucket(kEventsBucket)->Put("f", "[" + spoil(sealed.list) + "]");
      return tx.Bucket(kLogBucket)->Put(SerialText(c.key), spoil(sealed.log));
    });
    WithRawFile(Path(), [&](keeldb::Tx& tx) -> Status {
      if (c.list) return tx.Bucket(kEventsBucket)->Delete("f");
      return tx.Bucket(kLogBucket)->Delete(SerialText(c.key));
    });
    auto report = Heal();
    ASSERT_TRUE(report) << report.error().Message();
    EXPECT_EQ(report->newest, c.newest);
    EXPECT_EQ(Walk().size(), 5u);
    Save("g", {Captured("g", "g after")}, -1);
    EXPECT_EQ(*store_->GetLastSerial(CallContext()), SerialText(c.newest + 1));
    Close();
  }
}

// The views' record of their newest event and the command log's newest
// command count what the file cannot (its root lost with three events in
// it): the views' record vouches for the event found under its number only
// where that event is the one it names, and a record past the events found
// is believed only where the command log's newest command is among them;
// the numbers up to it are then named as lost.
TEST_F(HealTest, AWitnessVouchesForItsOwnEventAndPastTheFoundOnlyWithTheCommandLog) {
  constexpr char kCommandNotFound[] = "command-never-saved";
  // The events' identifiers, by number; the first was saved with no
  // command, the others by "command-2" and "command-3".
  std::map<uint64_t, std::string> ids;
  const struct {
    const char* name;
    uint64_t number;    // the views' newest event
    uint64_t event_of;  // the number of the event they name (0: one never saved)
    const char* command;
    bool counted;
    uint64_t newest;
  } kCases[] = {
      {"its own event, the newest found", 3, 3, "", true, 3},
      {"its own event, with the command log", 3, 3, "command-3", true, 3},
      {"another event under the newest's number", 3, 2, "", false, 3},
      {"an event never saved under the newest's number", 3, 0, "", false, 3},
      {"its own event, the command log's newest not found", 3, 3, kCommandNotFound, false, 3},
      {"past the found, with the command log", 5, 0, "command-3", true, 5},
      {"past the found, without the command log", 5, 0, "", false, 3},
      {"past the found, the command log's newest not found", 5, 0, kCommandNotFound, false, 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    NewFolder();
    Open();
    for (int i = 1; i <= 3; ++i) {
      const std::string id = fmt::format("item-{}", i);
      const EventPtr event = Captured(id, id + " " + std::string(150, 'o'));
      ids[static_cast<uint64_t>(i)] = std::string(event->EventId());
      const CallContext ctx =
          i == 1 ? CallContext()
                 : CallContext().With(kCausationIdKey, fmt::format("command-{}", i));
      TARNWICK_ASSERT_OK(store_->SaveEvents(ctx, id, {event}, -1));
    }
    Close();
    std::string bytes = ReadFile(Path());
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(RootOf(bytes) * 4096), 4096, '\0');
    std::ofstream(Path(), std::ios::binary | std::ios::trunc) << bytes;
    Open();
    EventHealOptions options;
    options.pages_damaged = true;
    HealWitness witness;
    witness.number = c.number;
    witness.event_id = c.event_of == 0 ? NewId() : ids[c.event_of];
    witness.aggregate_id = fmt::format("item-{}", c.event_of);
    witness.command_id = c.command;
    options.witness = witness;
    auto report = store_->Heal(options);
    ASSERT_TRUE(report) << report.error().Message();
    EXPECT_EQ(report->newest_uncounted, !c.counted);
    EXPECT_EQ(report->newest, c.newest);
    // Past the events found, the numbers the views held are lost.
    std::set<uint64_t> lost;
    for (uint64_t n = 4; n <= c.newest; ++n) lost.insert(n);
    EXPECT_EQ(Named(*report), lost);
    EXPECT_EQ(Walk().size(), 3u);
    Close();
  }
}

// A full disk while the heal writes is told as a full disk, with about the
// room the heal needs; the old file stays as it was.
TEST_F(HealTest, AFullDiskIsToldWithTheRoomNeeded) {
  SaveFive();
  const std::string before = ReadFile(Path());
  for (const char* full : {".heal-copies", ".healing"}) {
    SCOPED_TRACE(full);
    struct FullFile final : keeldb::File {
      std::unique_ptr<keeldb::File> inner;
      Result<size_t> ReadAt(char* b, size_t n, uint64_t at) override {
        return inner->ReadAt(b, n, at);
      }
      Status WriteAt(const char*, size_t, uint64_t) override {
        return Fail(Error(std::string("write: ") + std::strerror(ENOSPC)));
      }
      Status Sync() override { return inner->Sync(); }
      Status Truncate(uint64_t size) override { return inner->Truncate(size); }
      Result<uint64_t> Size() override { return inner->Size(); }
      int Fd() const override { return inner->Fd(); }
      Status Close() override { return inner->Close(); }
    };
    DataFileOptions options;
    options.opener = [full](const std::string& path, int flags,
                            mode_t mode) -> Result<std::unique_ptr<keeldb::File>> {
      auto file = keeldb::OpenPlatformFile(path, flags, mode);
      // The heal's files have names of their own: "<file><suffix>-<digits>".
      if (!file || path.find(std::string(full) + "-") == std::string::npos) return file;
      auto wrapped = std::make_unique<FullFile>();
      wrapped->inner = std::move(*file);
      return std::unique_ptr<keeldb::File>(std::move(wrapped));
    };
    auto s = NewKeelEventStore(dir_->path(), &bus_, options);
    ASSERT_TRUE(s) << s.error().Message();
    store_ = std::move(*s);
    store_->SetCipher(Chacha(keys_));
    EventHealOptions heal;
    heal.pages_damaged = true;
    auto report = store_->Heal(heal);
    ASSERT_FALSE(report);
    EXPECT_TRUE(report.error().Is(ErrDiskFull)) << report.error().Message();
    EXPECT_THAT(report.error().Message(),
                ::testing::MatchesRegex("the disk is full: repairing .*events\\.db needs about "
                                        "[0-9]+ MB free on its disk"));
    Close();
    EXPECT_EQ(ReadFile(Path()), before);
    for (const auto& entry : fs::directory_iterator(dir_->path())) {
      EXPECT_EQ(entry.path().filename().string().find("events.db.heal"), std::string::npos)
          << entry.path();
    }
  }
}

}  // namespace
}  // namespace tarnwick::store
