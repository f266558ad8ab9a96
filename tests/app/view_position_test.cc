// The views know how far into the events they got: a view database put back
// from an older copy catches up with the events at the unlock, and one that
// is ahead of the events, or was made from another event store, is rebuilt.
// Whatever was put back, the screens then show what the stored events make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "app/cheap_keys.h"
#include "app/core.h"
#include "app/disk_faults.h"
#include "base/error.h"
#include "domain/commands.h"
#include "domain/ids.h"
#include "keeldb/keeldb.h"
#include "store/event_store.h"
#include "store/log_numbers.h"
#include "support/assert_ok.h"
#include "support/files.h"
#include "views/clarify_views.h"

namespace tarnwick::app::testing {
namespace {

using tarnwick::testing::TempDir;
namespace fs = std::filesystem;

crypto::ByteView Password() { return crypto::AsBytes(std::string_view("pw")); }

using RecordsByBucket = std::map<std::string, std::vector<std::string>>;

// What a session left: the views, and what the user finds of the items.
struct Seen {
  RecordsByBucket views;
  std::vector<std::string> inbox;    // clarify rows' outcomes, sorted
  std::map<std::string, int> found;  // search word -> hits
  bool operator==(const Seen&) const = default;
};

// The words every item is searched by.
const std::vector<std::string> kWords = {"plumber", "shed", "ferry", "later", "other"};

class ViewPositionTest : public ::testing::Test {
 protected:
  void NewFolder() {
    dir_ = std::make_unique<TempDir>();
    copies_ = std::make_unique<TempDir>();
  }

  std::unique_ptr<Core> Open() {
    auto core = Core::Open({.directory = dir_->path(), .argon2 = kCheapKeys});
    EXPECT_TRUE(core) << core.error().Message();
    return core ? std::move(*core) : nullptr;
  }

  // Opens and unlocks the folder, telling the views' rebuild or catch-up to
  // `reports`.
  std::unique_ptr<Core> Unlocked(std::vector<Core::RebuildProgress>* reports = nullptr) {
    auto core = Open();
    if (core == nullptr) return nullptr;
    if (reports != nullptr) {
      core->OnViewsRebuild([reports](const Core::RebuildProgress& p) { reports->push_back(p); });
    }
    const bool has_key = core->ProbeKeyFile().value_or(false);
    Status s = has_key ? core->Unlock(Password()) : core->CreatePassword(Password());
    EXPECT_TRUE(s) << s.error().Message();
    return core;
  }

  // One capture, a copy of models.db kept, `later` captured, the copy put
  // back; then a core opened there that has the keys but has not yet ended
  // its unlock (the views behind the events, not yet caught up).
  std::unique_ptr<Core> KeysAcceptedOverOlderViews(const std::vector<std::string>& later) {
    Session({"call the plumber"});
    Keep("models.db", "older models.db");
    Session(later);
    PutBack("older models.db", "models.db");
    auto core = Open();
    if (core == nullptr) return nullptr;
    auto keys = core->DeriveUnlockKeys(Password());
    EXPECT_TRUE(keys) << keys.error().Message();
    if (!keys) return nullptr;
    core->AcceptKeys(std::move(*keys));
    return core;
  }

  // Captures `outcome`; the item's identifier.
  static std::string Capture(Core& core, const std::string& outcome) {
    CaptureItem c{NewBaseCommand()};
    c.Id = NewId(), c.Outcome = outcome;
    c.CapturedAt = Time::FromUnix(1741000000, 0, Zone::Utc());
    Status sent = core.bus().Send(CallContext(), c);
    EXPECT_TRUE(sent) << sent.error().Message();
    return c.Id;
  }

  // A change of type C to the item `id`, which keeps its outcome ("sketch
  // the shed").
  template <typename C>
  static void ChangeShed(Core& core, const std::string& id) {
    C c{NewBaseCommand()};
    const Time at = Time::FromUnix(1741000000, 0, Zone::Utc());
    c.CommandTime = at;
    c.Id = id;
    c.Outcome = "sketch the shed";
    c.Action = "draw it";
    auto events = core.events().GetEventsForAggregate(CallContext(), id);
    ASSERT_TRUE(events && !events->empty());
    c.OriginalVersion = events->back()->Version();
    if constexpr (requires { c.ClarifiedAt; }) c.ClarifiedAt = at;
    if constexpr (requires { c.ReclassifiedAt; }) c.ReclassifiedAt = at;
    Status sent = core.bus().Send(CallContext(), c);
    ASSERT_TRUE(sent) << sent.error().Message();
  }

  // One session that captures `outcomes` and closes.
  void Session(const std::vector<std::string>& outcomes) {
    auto core = Unlocked();
    ASSERT_NE(core, nullptr);
    for (const std::string& o : outcomes) Capture(*core, o);
    TARNWICK_ASSERT_OK(core->Close());
  }

  static Seen SeenIn(Core& core) {
    Seen seen;
    for (int n = 1; n <= kBucketViewCount; ++n) {
      const auto* owner = dynamic_cast<const store::Createable*>(core.wired_views()[n].get());
      auto records = core.views_database().ListJson(owner->BucketName());
      EXPECT_TRUE(records) << records.error().Message();
      for (const Json& r : records.value_or(std::vector<Json>{})) {
        seen.views[owner->BucketName()].push_back(DumpJson(r));
      }
    }
    // The inbox as the clarify screen lists it.
    std::vector<views::ClarifyItemDetailData> inbox;
    Status listed = core.views_database().List("ClarifyItemDetail", inbox);
    EXPECT_TRUE(listed) << listed.error().Message();
    for (const auto& item : inbox) seen.inbox.push_back(item.Outcome);
    std::ranges::sort(seen.inbox);
    EXPECT_TRUE(core.SearchReady());
    for (const std::string& word : kWords) {
      auto hits = core.model().FindSearchItems(word);
      EXPECT_TRUE(hits) << hits.error().Message();
      seen.found[word] = hits ? static_cast<int>(hits->size()) : -1;
    }
    return seen;
  }

  // What the views of the folder's events are: those a rebuild makes.
  Seen Rebuilt() {
    auto core = Unlocked();
    if (core == nullptr) return {};
    EXPECT_TRUE(core->RebuildReadModels());
    Seen seen = SeenIn(*core);
    EXPECT_TRUE(core->Close());
    return seen;
  }

  // Copies the data file `name` aside as `as` (in the folder of copies).
  void Keep(std::string_view name, std::string_view as) {
    fs::copy_file(dir_->File(name), copies_->File(as), fs::copy_options::overwrite_existing);
  }
  // Puts the copy `from` in the place of the data file `name`.
  void PutBack(std::string_view from, std::string_view name) {
    fs::copy_file(copies_->File(from), dir_->File(name), fs::copy_options::overwrite_existing);
  }

  std::unique_ptr<TempDir> dir_ = std::make_unique<TempDir>();
  std::unique_ptr<TempDir> copies_ = std::make_unique<TempDir>();
};

// models.db put back one save older: the later capture is still in
// events.db, and the views take it up at the unlock without a rebuild.
TEST_F(ViewPositionTest, ViewsPutBackOlderCatchUpWithTheEvents) {
  Session({"call the plumber", "sketch the shed"});
  Keep("models.db", "older models.db");
  Session({"later: book the ferry"});
  PutBack("older models.db", "models.db");

  std::vector<Core::RebuildProgress> reports;
  auto core = Unlocked(&reports);
  ASSERT_NE(core, nullptr);
  EXPECT_FALSE(core->ViewsMissing());
  const Seen caught_up = SeenIn(*core);
  EXPECT_EQ(caught_up.inbox, (std::vector<std::string>{"call the plumber", "later: book the ferry",
                                                       "sketch the shed"}));
  EXPECT_EQ(caught_up.found.at("ferry"), 1);
  // One event to take up, not all three again.
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().maximum, 1);
  EXPECT_EQ(reports.back().value, 1);
  TARNWICK_ASSERT_OK(core->Close());

  EXPECT_EQ(caught_up, Rebuilt());
  // Nothing is left to do at the next unlock.
  reports.clear();
  core = Unlocked(&reports);
  ASSERT_NE(core, nullptr);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(SeenIn(*core), caught_up);
}

// A save that comes before the views caught up (a sync's, between the keys
// and the rest of the unlock) brings them up first: its number does not
// pass over the events they have not seen.
TEST_F(ViewPositionTest, ASaveBeforeTheCatchUpBringsTheViewsUpFirst) {
  auto core = KeysAcceptedOverOlderViews({"later: book the ferry", "sketch the shed"});
  ASSERT_NE(core, nullptr);
  EXPECT_TRUE(core->ViewsMissing());
  Capture(*core, "other: water the plants");
  EXPECT_FALSE(core->ViewsMissing());
  TARNWICK_ASSERT_OK(core->RestoreMissingViews({}));
  core->FinishUnlock();
  const Seen seen = SeenIn(*core);
  EXPECT_EQ(seen.inbox.size(), 4u);
  TARNWICK_ASSERT_OK(core->Close());
  EXPECT_EQ(seen, Rebuilt());
}

// A catch-up stopped part way (the window closed meanwhile) leaves the
// views at a point they hold whole, and the next try takes up the rest.
TEST_F(ViewPositionTest, AStoppedCatchUpIsTakenUpAgain) {
  auto core = KeysAcceptedOverOlderViews({"sketch the shed", "later: book the ferry"});
  ASSERT_NE(core, nullptr);
  std::stop_source stop;
  Status stopped = core->RestoreMissingViews(
      [&](const Core::RebuildProgress& p) {
        if (p.value >= 1) stop.request_stop();
      },
      stop.get_token());
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().Is(ErrViewsRebuildStopped)) << stopped.error().Message();
  EXPECT_TRUE(core->ViewsMissing());
  TARNWICK_ASSERT_OK(core->RestoreMissingViews({}));
  EXPECT_FALSE(core->ViewsMissing());
  core->FinishUnlock();
  const Seen seen = SeenIn(*core);
  EXPECT_EQ(seen.inbox.size(), 3u);
  TARNWICK_ASSERT_OK(core->Close());
  EXPECT_EQ(seen, Rebuilt());
}

// Views that hold more than the events (events.db put back older), or
// other events under the same numbers (events.db from a copy of the folder
// that went on apart), are rebuilt: the screens show the stored events.
TEST_F(ViewPositionTest, ViewsAheadOfOrForeignToTheEventsAreRebuilt) {
  enum class Put { kEventsOlder, kEventsOfAFork };
  for (Put put : {Put::kEventsOlder, Put::kEventsOfAFork}) {
    SCOPED_TRACE(put == Put::kEventsOlder ? "events.db older" : "events.db of a fork");
    NewFolder();
    Session({"call the plumber", "sketch the shed"});
    Keep("events.db", "events.db");
    Keep("models.db", "models.db");
    if (put == Put::kEventsOlder) {
      Session({"later: book the ferry"});
      PutBack("events.db", "events.db");
    } else {
      // The fork captured something else under the number that the views
      // give the ferry.
      Session({"other: water the plants"});
      Keep("events.db", "fork events.db");
      PutBack("events.db", "events.db");
      PutBack("models.db", "models.db");
      Session({"later: book the ferry"});
      PutBack("fork events.db", "events.db");
    }

    std::vector<Core::RebuildProgress> reports;
    auto core = Unlocked(&reports);
    ASSERT_NE(core, nullptr);
    EXPECT_FALSE(core->ViewsMissing());
    const Seen seen = SeenIn(*core);
    EXPECT_EQ(seen.found.at("ferry"), 0);
    EXPECT_EQ(seen.found.at("other"), put == Put::kEventsOlder ? 0 : 1);
    EXPECT_EQ(seen.inbox.size(), put == Put::kEventsOlder ? 2u : 3u);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().maximum, put == Put::kEventsOlder ? 2 : 3);  // every event
    TARNWICK_ASSERT_OK(core->Close());
    EXPECT_EQ(seen, Rebuilt());
  }
}

// A heal that gives an event a new number, while the views are behind: the
// views hold that event under its old number, and the event that keeps the
// number is one they never had. They are made again from the healed file,
// not brought up from their position. (A fork of the folder saved "other"
// under the number this folder gave "sketch the shed"; both claim it, and
// "other" keeps it, as its log entry holds it.)
TEST_F(ViewPositionTest, ViewsBehindAHealThatNumbersEventsAnewAreMadeAgain) {
  Session({"call the plumber"});
  // The fork: a copy of the folder that goes on apart.
  std::unique_ptr<TempDir> fork = std::make_unique<TempDir>();
  for (const auto& entry : fs::directory_iterator(dir_->path())) {
    if (entry.is_regular_file())
      fs::copy_file(entry.path(), fork->File(entry.path().filename().string()));
  }
  std::swap(dir_, fork);
  Session({"other: water the plants"});
  std::swap(dir_, fork);
  Session({"sketch the shed", "later: book the ferry"});
  Keep("models.db", "older models.db");
  Session({"later: fix the gate"});
  // The fork's event under number 2, its log entry and its item's list, as
  // copies of it would lie in this folder's file.
  std::string log_entry;
  std::map<std::string, std::string> lists;
  {
    auto db = keeldb::Open(fork->File("events.db"), 0600);
    ASSERT_TRUE(db) << db.error().Message();
    TARNWICK_ASSERT_OK((*db)->View([&](keeldb::Tx& tx) -> Status {
      log_entry = std::string(tx.Bucket(store::kLogBucket)->Get(SerialText(2)).value_or(""));
      return tx.Bucket(store::kEventsBucket)->ForEach([&](std::string_view k, std::string_view v) {
        lists.emplace(k, v);
        return Ok();
      });
    }));
  }
  ASSERT_NE(log_entry.find("\"Serial\":\"" + SerialText(2) + "\""), std::string::npos);
  {
    auto db = keeldb::Open(dir_->File("events.db"), 0600);
    ASSERT_TRUE(db) << db.error().Message();
    TARNWICK_ASSERT_OK((*db)->Update([&](keeldb::Tx& tx) -> Status {
      if (Status s = tx.Bucket(store::kLogBucket)->Put(SerialText(2), log_entry); !s) return s;
      keeldb::Bucket* events = tx.Bucket(store::kEventsBucket);
      for (const auto& [id, list] : lists) {
        if (events->Get(id)) continue;
        if (Status s = events->Put(id, list); !s) return s;
      }
      return Ok();
    }));
  }
  PutBack("older models.db", "models.db");

  auto core = Open();
  ASSERT_NE(core, nullptr);
  auto keys = core->DeriveUnlockKeys(Password());
  ASSERT_TRUE(keys) << keys.error().Message();
  core->AcceptKeys(std::move(*keys));
  ASSERT_TRUE(core->ViewsMissing());  // behind: "later: fix the gate"
  // A read met a page that does not read: the file is written anew.
  core->health().PageDamage(Error("a page of events.db does not read"));
  ASSERT_TRUE(core->HealWaiting());
  TARNWICK_ASSERT_OK(core->HealEventStore());
  TARNWICK_ASSERT_OK(core->RestoreMissingViews({}));
  core->FinishUnlock();
  const Seen seen = SeenIn(*core);
  EXPECT_EQ(seen.found.at("other"), 1);
  EXPECT_EQ(seen.found.at("shed"), 1);
  EXPECT_EQ(seen.inbox.size(), 5u);
  TARNWICK_ASSERT_OK(core->Close());
  EXPECT_EQ(seen, Rebuilt());
}

// A change of an item the views hold that cannot be read, met as the views
// are brought up (its two copies spoiled after it was saved): the item is
// left out of the views whole, not shown as it stood before, and the file
// waits for a heal; its later change is not published either; the other
// items come up.
TEST_F(ViewPositionTest, AnItemThatCannotBeReadMetOnTheCatchUpIsLeftOutNotShownStale) {
  std::string shed;
  {
    auto core = Unlocked();
    ASSERT_NE(core, nullptr);
    Capture(*core, "call the plumber");
    shed = Capture(*core, "sketch the shed");
    TARNWICK_ASSERT_OK(core->Close());
  }
  Keep("models.db", "older models.db");
  {
    auto core = Unlocked();
    ASSERT_NE(core, nullptr);
    ChangeShed<ClarifyFinishItem>(*core, shed);    // number 3: spoiled below
    ChangeShed<ReclassifyTrashItem>(*core, shed);  // number 4
    Capture(*core, "later: book the ferry");
    TARNWICK_ASSERT_OK(core->Close());
  }
  {
    auto db = keeldb::Open(dir_->File("events.db"), 0600);
    ASSERT_TRUE(db) << db.error().Message();
    TARNWICK_ASSERT_OK((*db)->Update([&](keeldb::Tx& tx) -> Status {
      // A character of the sealed body of number 3, in both its copies.
      auto spoil = [](std::string copy, size_t from) {
        const size_t at = copy.find("\"Data\":\"", from);
        if (at == std::string::npos) return std::string();
        char& c = copy[at + 12];
        c = c == 'A' ? 'B' : 'A';
        return copy;
      };
      keeldb::Bucket* log = tx.Bucket(store::kLogBucket);
      keeldb::Bucket* lists = tx.Bucket(store::kEventsBucket);
      const std::string entry = spoil(std::string(log->Get(SerialText(3)).value_or("")), 0);
      const std::string list(lists->Get(shed).value_or(""));
      const size_t third = list.find("\"Serial\":\"" + SerialText(3) + "\"");
      if (entry.empty() || third == std::string::npos) return Fail("no event 3 of the shed");
      if (Status s = log->Put(SerialText(3), entry); !s) return s;
      return lists->Put(shed, spoil(list, third));
    }));
  }
  PutBack("older models.db", "models.db");

  auto core = Unlocked();
  ASSERT_NE(core, nullptr);
  const Seen seen = SeenIn(*core);
  EXPECT_EQ(seen.inbox, (std::vector<std::string>{"call the plumber", "later: book the ferry"}));
  EXPECT_EQ(seen.found.at("shed"), 0);
  EXPECT_EQ(seen.found.at("ferry"), 1);
  for (const auto& [bucket, records] : seen.views) {
    for (const std::string& record : records) {
      EXPECT_EQ(record.find(shed), std::string::npos) << bucket << ": " << record;
    }
  }
  // The file waits for a heal, which names the item or brings it back.
  EXPECT_TRUE(core->HealWaiting());
  TARNWICK_ASSERT_OK(core->Close());
}

// "LastSerial" alone spoiled in events.db (every event still there) says
// nothing of how far the events go: the unlock neither makes the views again
// nor brings them up, the search index holds every item, and a capture
// after it is taken up by both; at the next unlock the same.
TEST_F(ViewPositionTest, ASpoiledLastSerialLeavesTheViewsAsTheyAre) {
  const struct {
    const char* name;
    std::function<Status(keeldb::Bucket* log)> spoil;
  } kCases[] = {
      {"spoiled low",
       [](keeldb::Bucket* log) { return log->Put(store::kLastSerialKey, SerialText(1)); }},
      {"spoiled high",
       [](keeldb::Bucket* log) {
         return log->Put(store::kLastSerialKey, SerialText(uint64_t{1} << 40));
       }},
      {"no number", [](keeldb::Bucket* log) { return log->Put(store::kLastSerialKey, "x"); }},
      {"gone", [](keeldb::Bucket* log) { return log->Delete(store::kLastSerialKey); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    NewFolder();
    Session({"call the plumber", "sketch the shed", "later: book the ferry"});
    Seen before;
    {
      auto core = Unlocked();
      ASSERT_NE(core, nullptr);
      before = SeenIn(*core);
      TARNWICK_ASSERT_OK(core->Close());
    }
    {
      auto db = keeldb::Open(dir_->File("events.db"), 0600);
      ASSERT_TRUE(db) << db.error().Message();
      TARNWICK_ASSERT_OK(
          (*db)->Update([&](keeldb::Tx& tx) { return c.spoil(tx.Bucket(store::kLogBucket)); }));
    }

    std::vector<Core::RebuildProgress> reports;
    auto core = Unlocked(&reports);
    ASSERT_NE(core, nullptr);
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(core->ViewsMissing());
    EXPECT_EQ(SeenIn(*core), before);
    Capture(*core, "other: water the plants");
    const Seen after = SeenIn(*core);
    EXPECT_EQ(after.inbox.size(), 4u);
    EXPECT_EQ(after.found.at("other"), 1);
    TARNWICK_ASSERT_OK(core->Close());

    core = Unlocked(&reports);
    ASSERT_NE(core, nullptr);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(SeenIn(*core), after);
    TARNWICK_ASSERT_OK(core->Close());
    EXPECT_EQ(after, Rebuilt());
  }
}

// A view database written before the views kept their position says
// nothing of how far they got: it is rebuilt once, and then known.
TEST_F(ViewPositionTest, ViewsThatRecordNoPositionAreRebuiltOnce) {
  Session({"call the plumber", "sketch the shed"});
  {
    auto core = Unlocked();
    ASSERT_NE(core, nullptr);
    TARNWICK_ASSERT_OK(core->views_database().EmptyBuckets({kViewPositionBucket}));
    TARNWICK_ASSERT_OK(core->Close());
  }
  std::vector<Core::RebuildProgress> reports;
  auto core = Unlocked(&reports);
  ASSERT_NE(core, nullptr);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().maximum, 2);
  EXPECT_EQ(SeenIn(*core).inbox.size(), 2u);
  TARNWICK_ASSERT_OK(core->Close());

  reports.clear();
  core = Unlocked(&reports);
  ASSERT_NE(core, nullptr);
  EXPECT_TRUE(reports.empty());
}

// models.db put back from an older copy under the open program, in place
// or moved over: the saves that follow bring the views up to the events
// before they publish, and the screens show what the stored events make.
TEST_F(ViewPositionTest, ViewsPutBackOlderUnderTheOpenProgramCatchUpBeforeTheNextSave) {
  for (const bool moved_over : {false, true}) {
    SCOPED_TRACE(moved_over ? "moved over" : "in place");
    NewFolder();
    Session({"call the plumber"});
    Keep("models.db", "older models.db");
    auto core = Unlocked();
    ASSERT_NE(core, nullptr);
    Capture(*core, "sketch the shed");
    Capture(*core, "later: book the ferry");
    if (moved_over) {
      const std::string beside = dir_->File("models.db.put-back");
      fs::copy_file(copies_->File("older models.db"), beside);
      fs::rename(beside, dir_->File("models.db"));
    } else {
      PutBack("older models.db", "models.db");
    }
    Capture(*core, "other: water the plants");
    Capture(*core, "later: fix the gate");
    const Seen seen = SeenIn(*core);
    EXPECT_EQ(seen.inbox.size(), 5u);
    EXPECT_EQ(seen.found.at("shed"), 1);
    TARNWICK_ASSERT_OK(core->Close());
    EXPECT_EQ(seen, Rebuilt());
  }
}

// models.db put back older, and events.db found damaged at the same start:
// how far the views got cannot be told against the events until the file
// is healed, and is told then: the views take up what they lack.
TEST_F(ViewPositionTest, ViewsPutBackOlderOverEventsThatWaitForAHealTakeUpWhatTheyLack) {
  Session({"call the plumber"});
  Keep("models.db", "older models.db");
  std::vector<std::string> later;
  for (int i = 0; i < 40; ++i) later.push_back("later: book ferry " + std::to_string(i));
  Session(later);
  PutBack("older models.db", "models.db");
  // Both meta pages lost: the file does not open until it is healed.
  ZeroPage(dir_->File("events.db"), 0);
  ZeroPage(dir_->File("events.db"), 1);

  auto core = Unlocked();
  ASSERT_NE(core, nullptr);
  ASSERT_TRUE(core->HealWaiting());
  TARNWICK_ASSERT_OK(core->HealEventStore());
  if (core->ViewsMissing()) TARNWICK_ASSERT_OK(core->RestoreMissingViews({}));
  // The index, not made while the file waited for its heal, as the window
  // makes it after one.
  if (!core->SearchReady()) TARNWICK_ASSERT_OK(core->RebuildSearchIndex());
  const Seen seen = SeenIn(*core);
  EXPECT_EQ(seen.inbox.size(), 41u);
  EXPECT_EQ(seen.found.at("ferry"), 40);
  TARNWICK_ASSERT_OK(core->Close());
  EXPECT_EQ(seen, Rebuilt());
}


}  // namespace
}  // namespace tarnwick::app::testing
