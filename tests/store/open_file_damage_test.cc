// events.db spoiled under an open store: what this store committed stays the
// truth for it. A meta page zeroed or flipped costs no acknowledged event
// and no number is drawn twice; a whole older file put in place under it
// never makes a save draw a number an acknowledged save took.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "domain/context.h"
#include "domain/ids.h"
#include "keeldb/keeldb.h"
#include "store/data_file.h"
#include "store/event_store.h"
#include "test_util.h"

namespace tarnwick::store {
namespace {

using testing::Captured;
using testing::ReadFile;
using testing::RecordingFindings;
using testing::RecordingView;
using testing::TempDir;

// Writes `bytes` over the file at `path` from `offset`, in place (the file
// stays the one the store has open).
void WriteInPlace(const std::string& path, uint64_t offset, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

class OpenFileDamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view_ = std::make_shared<RecordingView>();
    bus_.RegisterEventHandlers(ItemCaptured{}, {view_});
    Open();
  }

  void Open() {
    DataFileOptions options;
    options.on_meta_damage = [this](const std::string& path, const keeldb::MetaPageDamage& d) {
      std::lock_guard lock(mu_);
      meta_told_.push_back(path + ": page " + std::to_string(d.page));
    };
    auto s = NewKeelEventStore(dir_.path(), &bus_, options);
    ASSERT_TRUE(s) << s.error().Message();
    store_ = std::move(*s);
    findings_.Watch(*store_);
  }

  void Close() {
    ASSERT_TRUE(store_->Close());
    store_.reset();
  }

  std::string FilePath() const { return dir_.File("events.db"); }

  // Saves a capture of a new item; its number, or 0 when refused.
  uint64_t Capture(const std::string& outcome) {
    const std::string id = NewId();
    Status s = store_->SaveEvents(CallContext(), id, {Captured(id, outcome)}, -1);
    if (!s) return 0;
    auto last = store_->GetLastSerial(CallContext());
    EXPECT_TRUE(last) << last.error().Message();
    return last ? *Base64ToUint64(*last) : 0;
  }

  // number -> outcome of every event the log gives.
  std::map<uint64_t, std::string> Logged() {
    std::map<uint64_t, std::string> out;
    auto records = store_->GetEventsAfter(CallContext(), "");
    EXPECT_TRUE(records) << records.error().Message();
    for (const EventRecord& r : records.value_or(std::vector<EventRecord>{})) {
      auto events = store_->GetEventsForAggregate(CallContext(), r.AggregateId);
      EXPECT_TRUE(events) << events.error().Message();
      if (!events || events->empty()) continue;
      out[*Base64ToUint64(r.Serial)] = dynamic_cast<ItemCaptured&>(*events->front()).Outcome;
    }
    return out;
  }

  int NewestMetaPage() {
    const std::string bytes = ReadFile(FilePath());
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    uint64_t t0 = 0, t1 = 0;
    std::memcpy(&t0, bytes.data() + 16 + 48, 8);
    std::memcpy(&t1, bytes.data() + page + 16 + 48, 8);
    return t1 > t0 ? 1 : 0;
  }

  std::vector<std::string> MetaTold() {
    std::lock_guard lock(mu_);
    return meta_told_;
  }

  TempDir dir_;
  MemoryBus bus_;
  std::shared_ptr<RecordingView> view_;
  RecordingFindings findings_;
  std::unique_ptr<KeelEventStore> store_;
  std::mutex mu_;
  std::vector<std::string> meta_told_;
};

// Three captures acknowledged, then the newest meta page spoiled while the
// store is open: the next captures take the next numbers, every capture is
// there (also at the next open, with no lost commit to look for), and the
// damage is told once, as damage of the meta page, not of the events.
TEST_F(OpenFileDamageTest, ASpoiledNewestMetaPageRollsNothingBack) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const struct {
    const char* name;
    std::function<void(std::string& page)> spoil;
  } kCases[] = {
      {"zeroed", [](std::string& p) { p.assign(p.size(), '\0'); }},
      {"one bit of its record flipped", [](std::string& p) { p[16 + 40] ^= 0x10; }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Close();
    ASSERT_EQ(::unlink(FilePath().c_str()), 0);
    findings_.Clear();
    {
      std::lock_guard lock(mu_);
      meta_told_.clear();
    }
    Open();
    for (const char* outcome : {"one", "two", "three"}) ASSERT_NE(Capture(outcome), 0u);

    const int newest = NewestMetaPage();
    std::string bytes = ReadFile(FilePath()).substr(newest * page, page);
    c.spoil(bytes);
    WriteInPlace(FilePath(), newest * page, bytes);

    EXPECT_EQ(Capture("four"), 4u);
    EXPECT_EQ(Capture("five"), 5u);
    const std::map<uint64_t, std::string> all = {
        {1, "one"}, {2, "two"}, {3, "three"}, {4, "four"}, {5, "five"}};
    EXPECT_EQ(Logged(), all);
    EXPECT_EQ(MetaTold(),
              (std::vector<std::string>{FilePath() + ": page " + std::to_string(newest)}));
    EXPECT_TRUE(findings_.Told().empty());

    Close();
    Open();
    EXPECT_FALSE(store_->LostCommitWaiting());
    EXPECT_EQ(Logged(), all);
    EXPECT_EQ(Capture("six"), 6u);
    EXPECT_EQ(MetaTold().size(), 1u);
  }
}

// The whole file put back under the open store as it was two saves ago: a
// copy written over it in place (as a backup or a sync tool restores a
// file), or a copy moved over its name. That is no damage: the store opens
// the file now at the path, writes back the two saves it lacks under their
// own numbers (told once, as written back, nothing lost), writes nothing
// that it holds, and saves go on above them. A copy that holds every save
// is told as whole. (A copy written in place that is the file as it stands
// changes nothing, and is nothing to tell.)
TEST_F(OpenFileDamageTest, AnOlderFileUnderTheOpenStoreGetsThisRunsSavesBack) {
  const struct {
    const char* name;
    bool moved_over;
    int behind;  // saves the copy lacks
  } kCases[] = {
      {"written over in place", false, 2},
      {"moved over its name", true, 2},
      {"moved over by a copy that holds every save", true, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Close();
    ASSERT_EQ(::unlink(FilePath().c_str()), 0);
    findings_.Clear();
    Open();
    // What the core checks before every commit: the file at the path is the
    // one open.
    store_->SetCommitCheck([this] { return store_->CheckInPlace(); });
    const std::vector<std::string> outcomes = {"one", "two", "three", "four", "five"};
    std::string copy;
    for (size_t i = 0; i < outcomes.size(); ++i) {
      if (i == outcomes.size() - static_cast<size_t>(c.behind)) copy = ReadFile(FilePath());
      ASSERT_EQ(Capture(outcomes[i]), i + 1);
    }
    if (c.behind == 0) copy = ReadFile(FilePath());
    if (c.moved_over) {
      const std::string moved = dir_.File("events.db.copy");
      std::ofstream(moved, std::ios::binary | std::ios::trunc) << copy;
      ASSERT_EQ(::rename(moved.c_str(), FilePath().c_str()), 0);
    } else {
      WriteInPlace(FilePath(), 0, copy);
    }

    // A copy written over in place is found by the next read, one moved
    // over by the next save.
    std::map<uint64_t, std::string> all = {
        {1, "one"}, {2, "two"}, {3, "three"}, {4, "four"}, {5, "five"}};
    if (!c.moved_over) {
      EXPECT_EQ(Logged(), all);
    }
    EXPECT_EQ(Capture("six"), 6u);
    all[6] = "six";
    EXPECT_EQ(Logged(), all);
    const std::vector<RunSavesReport> told = findings_.WrittenBack();
    ASSERT_EQ(told.size(), 1u);
    ASSERT_TRUE(told[0].replaced);
    EXPECT_EQ(told[0].replaced->moved_over, c.moved_over);
    EXPECT_EQ(told[0].lacked, static_cast<uint64_t>(c.behind));
    EXPECT_EQ(told[0].written_back, static_cast<uint64_t>(c.behind));
    EXPECT_EQ(told[0].lost, 0u);
    EXPECT_TRUE(findings_.Told().empty());
    EXPECT_TRUE(MetaTold().empty());

    // Each save once in the file, under its own number, at the next open.
    Close();
    size_t log_entries = 0;
    size_t list_copies = 0;
    {
      auto db = keeldb::Open(FilePath(), 0600);
      ASSERT_TRUE(db);
      ASSERT_TRUE((*db)->View([&](keeldb::Tx& tx) -> Status {
        if (Status s = tx.Bucket(kLogBucket)->ForEach([&](std::string_view key, std::string_view) {
              if (key != kLastSerialKey) ++log_entries;
              return Ok();
            });
            !s) {
          return s;
        }
        return tx.Bucket(kEventsBucket)->ForEach([&](std::string_view, std::string_view list) {
          for (size_t at = list.find("\"Serial\""); at != std::string_view::npos;
               at = list.find("\"Serial\"", at + 1)) {
            ++list_copies;
          }
          return Ok();
        });
      }));
    }
    EXPECT_EQ(log_entries, 6u);
    EXPECT_EQ(list_copies, 6u);
    Open();
    EXPECT_EQ(Logged(), all);
    EXPECT_EQ(Capture("seven"), 7u);
  }
}

// The number rule holds whatever the file shows: a save never draws a
// number that a save of this run drew, also where the saves a file put back
// lacks could not be written back (none kept: a budget of nothing), and
// after a heal that put a fresh file in place. The saves go through (no
// gate refuses them first), so each case shows the number drawn.
TEST_F(OpenFileDamageTest, NoNumberASaveOfThisRunDrewIsDrawnAgain) {
  const struct {
    const char* name;
    bool heal;
  } kCases[] = {{"put back older", false}, {"put back older, then healed", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Close();
    ASSERT_EQ(::unlink(FilePath().c_str()), 0);
    findings_.Clear();
    Open();
    store_->SetRunSavesBudget(0);
    for (const char* outcome : {"one", "two", "three"}) ASSERT_NE(Capture(outcome), 0u);
    const std::string older = ReadFile(FilePath());
    ASSERT_EQ(Capture("four"), 4u);
    ASSERT_EQ(Capture("five"), 5u);
    EXPECT_EQ(store_->NumbersDrawn(), 5u);
    WriteInPlace(FilePath(), 0, older);
    EXPECT_EQ(Logged().size(), 3u);
    const std::vector<RunSavesReport> told = findings_.WrittenBack();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].lacked, 2u);
    EXPECT_EQ(told[0].lost, 2u);
    EXPECT_EQ(told[0].lost_aggregates.size(), 2u);
    EXPECT_EQ(told[0].lost_names, (std::vector<std::string>{"four", "five"}));
    if (c.heal) {
      EventHealOptions options;
      options.pages_damaged = true;
      auto report = store_->Heal(options);
      ASSERT_TRUE(report) << report.error().Message();
      EXPECT_TRUE(report->replaced);
      // The two this run drew and lost are named, not taken for unused.
      std::set<uint64_t> named;
      for (const UnreadableEvents& u : report->unreadable) {
        named.insert(u.serials.begin(), u.serials.end());
      }
      EXPECT_EQ(named, (std::set<uint64_t>{4, 5}));
      EXPECT_EQ(report->newest, 5u);
    }
    EXPECT_EQ(Capture("six"), 6u);
    EXPECT_EQ(Capture("seven"), 7u);
    Close();
    Open();
    const std::map<uint64_t, std::string> kept = {
        {1, "one"}, {2, "two"}, {3, "three"}, {6, "six"}, {7, "seven"}};
    EXPECT_EQ(Logged(), kept);
    EXPECT_EQ(Capture("eight"), 8u);
  }
}

// A copy put in place under the open store after its last transaction, and
// then the store closed: the close looks at the file before it lets go, so
// the file gets this run's saves it lacks, and holds every one at the next
// open.
TEST_F(OpenFileDamageTest, AFilePutBackJustBeforeTheCloseGetsThisRunsSavesAtTheClose) {
  for (const bool moved_over : {false, true}) {
    SCOPED_TRACE(moved_over ? "moved over its name" : "written over in place");
    Close();
    ASSERT_EQ(::unlink(FilePath().c_str()), 0);
    Open();
    for (const char* outcome : {"one", "two", "three"}) ASSERT_NE(Capture(outcome), 0u);
    const std::string copy = ReadFile(FilePath());
    ASSERT_EQ(Capture("four"), 4u);
    ASSERT_EQ(Capture("five"), 5u);
    if (moved_over) {
      const std::string moved = dir_.File("events.db.copy");
      std::ofstream(moved, std::ios::binary | std::ios::trunc) << copy;
      ASSERT_EQ(::rename(moved.c_str(), FilePath().c_str()), 0);
    } else {
      WriteInPlace(FilePath(), 0, copy);
    }
    Close();
    Open();
    const std::map<uint64_t, std::string> all = {
        {1, "one"}, {2, "two"}, {3, "three"}, {4, "four"}, {5, "five"}};
    EXPECT_EQ(Logged(), all);
    EXPECT_EQ(Capture("six"), 6u);
  }
}

// A file put back while saves are refused (damage found and not yet
// healed): the write-back it calls for is refused too, so the first save the
// store takes again writes this run's saves back before its own: into an
// older copy, which shows fewer numbers than this run drew, and into a file
// from elsewhere, which shows as many or more.
TEST_F(OpenFileDamageTest, SavesHeldBackFromAFilePutBackGoInWithTheFirstSaveItTakes) {
  const struct {
    const char* name;
    bool from_elsewhere;  // else an older copy of the file
  } kCases[] = {{"an older copy", false}, {"a file from elsewhere with more events", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Close();
    ASSERT_EQ(::unlink(FilePath().c_str()), 0);
    findings_.Clear();
    Open();
    bool refuse = false;
    store_->SetWriteGate([&]() -> Status {
      if (refuse) return Fail("refused: damage found");
      return Ok();
    });
    TempDir elsewhere;
    std::map<uint64_t, std::string> all;
    if (c.from_elsewhere) {
      auto other = NewKeelEventStore(elsewhere.path(), nullptr);
      ASSERT_TRUE(other) << other.error().Message();
      for (const char* outcome : {"theirs 1", "theirs 2", "theirs 3", "theirs 4", "theirs 5"}) {
        const std::string id = NewId();
        ASSERT_TRUE((*other)->SaveEvents(CallContext(), id, {Captured(id, outcome)}, -1));
        all[all.size() + 1] = outcome;
      }
      ASSERT_TRUE((*other)->Close());
    }
    for (const char* outcome : {"one", "two", "three"}) ASSERT_NE(Capture(outcome), 0u);
    const std::string copy =
        c.from_elsewhere ? ReadFile(elsewhere.File("events.db")) : ReadFile(FilePath());
    ASSERT_EQ(Capture("four"), 4u);
    ASSERT_EQ(Capture("five"), 5u);
    refuse = true;
    WriteInPlace(FilePath(), 0, copy);
    ASSERT_EQ(::truncate(FilePath().c_str(), static_cast<off_t>(copy.size())), 0);
    EXPECT_EQ(Logged().size(), c.from_elsewhere ? 5u : 3u);
    EXPECT_EQ(Capture("refused"), 0u);

    refuse = false;
    const uint64_t six = Capture("six");
    std::map<uint64_t, std::string> logged = Logged();
    std::multiset<std::string> outcomes;
    for (const auto& [n, outcome] : logged) outcomes.insert(outcome);
    for (const char* outcome : {"one", "two", "three", "four", "five", "six"}) {
      EXPECT_EQ(outcomes.count(outcome), 1u) << outcome;
    }
    EXPECT_EQ(logged.size(), c.from_elsewhere ? 11u : 6u);
    EXPECT_EQ(six, logged.rbegin()->first);
    for (const auto& [n, outcome] : all) EXPECT_EQ(logged[n], outcome) << n;
    Close();
    Open();
    EXPECT_EQ(Logged(), logged);
  }
}

// Changes gone with a copy put back, and gone on without: their numbers
// stay taken, for the rest of the run also when the file shows fewer again
// (the copy put back once more), and in the file for the runs after.
TEST_F(OpenFileDamageTest, NumbersGoneOnWithoutAreNeverDrawnAgain) {
  const struct {
    const char* name;
    std::function<void(const std::string& copy)> then;
  } kCases[] = {
      {"the copy put back once more",
       [this](const std::string& copy) {
         WriteInPlace(FilePath(), 0, copy);
         EXPECT_EQ(Logged().size(), 3u);
       }},
      {"the next run",
       [this](const std::string&) {
         Close();
         Open();
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Close();
    ASSERT_EQ(::unlink(FilePath().c_str()), 0);
    Open();
    for (const char* outcome : {"one", "two", "three"}) ASSERT_NE(Capture(outcome), 0u);
    const std::string copy = ReadFile(FilePath());
    ASSERT_EQ(Capture("four"), 4u);
    ASSERT_EQ(Capture("five"), 5u);
    // A run that drew none of the numbers the copy lacks.
    Close();
    Open();
    WriteInPlace(FilePath(), 0, copy);
    EXPECT_EQ(Logged().size(), 3u);
    ASSERT_TRUE(store_->GoOnWithoutGone({4, 5}));
    c.then(copy);
    EXPECT_EQ(Capture("six"), 6u);
    const std::map<uint64_t, std::string> kept = {{1, "one"}, {2, "two"}, {3, "three"}, {6, "six"}};
    EXPECT_EQ(Logged(), kept);
  }
}

// Another folder's events.db moved over the open one, holding events of
// its own under this run's numbers: those stay as they are, and this run's
// saves are written back under new numbers above every number taken, each
// sealed anew under its new number, so that it reads as that number's event.
TEST_F(OpenFileDamageTest, AFileFromElsewhereKeepsItsEventsAndThisRunsTakeNewNumbers) {
  TempDir elsewhere;
  {
    auto other = NewKeelEventStore(elsewhere.path(), nullptr);
    ASSERT_TRUE(other) << other.error().Message();
    for (const char* outcome : {"theirs 1", "theirs 2", "theirs 3"}) {
      const std::string id = NewId();
      ASSERT_TRUE((*other)->SaveEvents(CallContext(), id, {Captured(id, outcome)}, -1));
    }
    ASSERT_TRUE((*other)->Close());
  }
  store_->SetCommitCheck([this] { return store_->CheckInPlace(); });
  ASSERT_EQ(Capture("mine 1"), 1u);
  ASSERT_EQ(Capture("mine 2"), 2u);
  ASSERT_EQ(::rename(elsewhere.File("events.db").c_str(), FilePath().c_str()), 0);

  EXPECT_EQ(Capture("mine 3"), 6u);
  const std::map<uint64_t, std::string> all = {{1, "theirs 1"}, {2, "theirs 2"}, {3, "theirs 3"},
                                               {4, "mine 1"},   {5, "mine 2"},   {6, "mine 3"}};
  EXPECT_EQ(Logged(), all);
  const std::vector<RunSavesReport> told = findings_.WrittenBack();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].written_back, 2u);
  EXPECT_EQ(told[0].renumbered, 2u);
  EXPECT_TRUE(findings_.Told().empty());
  Close();
  Open();
  EXPECT_EQ(Logged(), all);
  for (uint64_t n = 1; n <= 6; ++n) {
    auto header = store_->GetLogHeader(n);
    ASSERT_TRUE(header && *header) << n;
    EXPECT_EQ((*header)->Serial, SerialText(n));
  }
}

// Another folder's events.db, its events sealed under another key, written
// over the open one in place (so no copy of the file the store held is
// left): nothing of this run goes into it, and this run's saves are kept
// apart in a file of their own beside it, under their numbers.
TEST_F(OpenFileDamageTest, AFileUnderAnotherKeyTakesNothingAndThisRunsSavesAreKeptApart) {
  store_->SetCipher(testing::Chacha(testing::RandomKeySet()));
  TempDir elsewhere;
  {
    auto other = NewKeelEventStore(elsewhere.path(), nullptr);
    ASSERT_TRUE(other) << other.error().Message();
    (*other)->SetCipher(testing::Chacha(testing::RandomKeySet()));
    for (const char* outcome : {"theirs 1", "theirs 2", "theirs 3"}) {
      const std::string id = NewId();
      ASSERT_TRUE((*other)->SaveEvents(CallContext(), id, {Captured(id, outcome)}, -1));
    }
    ASSERT_TRUE((*other)->Close());
  }
  ASSERT_EQ(Capture("mine 1"), 1u);
  ASSERT_EQ(Capture("mine 2"), 2u);
  const std::string theirs = ReadFile(elsewhere.File("events.db"));
  WriteInPlace(FilePath(), 0, theirs);
  ASSERT_EQ(::truncate(FilePath().c_str(), static_cast<off_t>(theirs.size())), 0);

  ASSERT_TRUE(store_->LookForReplacedFile());
  const std::vector<std::string> saved = store_->SavedAsideFiles();
  ASSERT_EQ(saved.size(), 1u);
  Close();
  for (uint64_t n = 1; n <= 3; ++n) {
    EXPECT_TRUE(testing::RawGet(saved[0], kLogBucket, SerialText(n)).has_value() == (n <= 2)) << n;
  }
  EXPECT_FALSE(testing::RawGet(FilePath(), kLogBucket, SerialText(4)).has_value());
  EXPECT_EQ(testing::RawGet(FilePath(), kLogBucket, kLastSerialKey), SerialText(3));
  Open();
}

}  // namespace
}  // namespace tarnwick::store
