// What a store keeps of its run's saves, and the write-back rule both stores
// share: what stays within the budgets whatever the run's length, and which
// saves a file that lacks them gets back under which numbers; and the
// numbers a log lacks.
#include "store/run_saves.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/ids.h"
#include "keeldb/keeldb.h"
#include "store/log_numbers.h"
#include "support/files.h"

namespace tarnwick::store {
namespace {

using tarnwick::testing::TempDir;

RunSave Save(uint64_t n, size_t copy_bytes) {
  return RunSave{"event-" + std::to_string(n) + "-with-a-long-identifier",
                 "item-" + std::to_string(n % 7) + "-with-a-long-identifier",
                 std::string(copy_bytes, 'c'), "outcome of item " + std::to_string(n % 7)};
}

// The heap the process's allocator hands out now.
size_t HeapInUse() { return mallinfo2().uordblks; }

// However long the run, what is kept stays within the two budgets, and the
// heap with it: copies given up free their buffers, and past the second
// budget the oldest saves keep only their numbers. The newest saves keep
// their copies; every number is still handed out.
TEST(RunSavesTest, AnyRunStaysWithinItsBudgets) {
  constexpr size_t kCopies = size_t{1} << 20;
  constexpr size_t kRest = size_t{256} << 10;
  constexpr uint64_t kSaves = 20000;
  const size_t heap_before = HeapInUse();
  {
    RunSaves saves(kCopies, kRest);
    for (uint64_t n = 1; n <= kSaves; n += 10) {
      std::vector<std::pair<uint64_t, RunSave>> batch;
      for (uint64_t k = n; k < n + 10; ++k) batch.emplace_back(k, Save(k, 4000));
      saves.Keep(std::move(batch));
      ASSERT_LE(saves.CopyBytes(), kCopies) << "after " << n + 9;
      ASSERT_LE(saves.RestBytes(), kRest) << "after " << n + 9;
    }
    // 80 MB of copies went through; the heap holds the budgets' worth.
    EXPECT_LT(HeapInUse() - heap_before, 2 * (kCopies + kRest));
    EXPECT_TRUE(saves.Kept(kSaves));
    EXPECT_FALSE(saves.Kept(kSaves - 1000));
    std::vector<uint64_t> bare;
    uint64_t seen = 0;
    saves.ForEach([&](uint64_t n, const RunSave* save) {
      ++seen;
      if (save == nullptr) bare.push_back(n);
    });
    EXPECT_EQ(seen, kSaves);
    ASSERT_FALSE(bare.empty());
    EXPECT_EQ(bare.front(), 1u);
    // A lower budget shrinks what is kept at once.
    saves.SetBudgets(0, 0);
    EXPECT_EQ(saves.CopyBytes(), 0u);
    EXPECT_FALSE(saves.Kept(kSaves));
  }
}

// A log in a page-store file, and a store's view of it: what it holds under
// each number, and what a write-back writes.
class WriteBackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = keeldb::Open(dir_.File("log.db"), 0600);
    ASSERT_TRUE(db) << db.error().Message();
    db_ = std::move(*db);
  }

  // The store's side: an entry per number, "<id>" for a save.
  class Entries final : public RunSaveFile {
   public:
    explicit Entries(keeldb::Bucket& log) : log_(log) {}
    Result<Holds> Look(uint64_t number, const RunSave* save) override {
      auto entry = log_.Get(SerialText(number));
      if (!entry) return Holds::kNothing;
      if (save != nullptr && *entry == save->id) return Holds::kIt;
      // Written back under another number earlier.
      if (save != nullptr && written_.contains(save->id)) return Holds::kIt;
      return Holds::kOther;
    }
    Result<bool> Write(uint64_t, uint64_t at, const RunSave& save) override {
      if (save.id == refused) return false;
      if (Status s = log_.Put(SerialText(at), save.id); !s) return Fail(s.error());
      written_[save.id] = at;
      return true;
    }
    std::string refused;
    const std::map<std::string, uint64_t>& Written() const { return written_; }

   private:
    keeldb::Bucket& log_;
    std::map<std::string, uint64_t> written_;
  };

  // Runs a write-back of `saves` into the log holding `held` (number ->
  // id), with `newest_taken` taken elsewhere.
  RunSavesReport WriteBack(const RunSaves& saves, const std::map<uint64_t, std::string>& held,
                           uint64_t newest_taken, Entries** out = nullptr,
                           const std::string& refused = "") {
    RunSavesReport report;
    Status s = db_->Update([&](keeldb::Tx& tx) -> Status {
      // Each write-back starts from the log `held` alone.
      if (tx.Bucket("Log") != nullptr) {
        if (Status d = tx.DeleteBucket("Log"); !d) return d;
      }
      auto log = tx.CreateBucketIfNotExists("Log");
      if (!log) return Fail(log.error());
      for (const auto& [n, id] : held) {
        if (Status put = (*log)->Put(SerialText(n), id); !put) return put;
      }
      LogCounters counters;
      counters.newest_entry = held.empty() ? 0 : held.rbegin()->first;
      counters.sequence = counters.last_serial = counters.newest_entry;
      entries_.reset();
      entries_.emplace(**log);
      entries_->refused = refused;
      Status w = WriteBackRunSaves(saves, **log, counters, newest_taken, *entries_, &report);
      if (out != nullptr) *out = &*entries_;
      if (!w) return w;
      last_serial_ = std::string((*log)->Get("LastSerial").value_or(""));
      sequence_ = (*log)->Sequence();
      return Ok();
    });
    EXPECT_TRUE(s) << s.error().Message();
    return report;
  }

  TempDir dir_;
  std::unique_ptr<keeldb::DB> db_;
  std::optional<Entries> entries_;
  std::string last_serial_;
  uint64_t sequence_ = 0;
};

// Which saves come back, under which numbers, and which are told as lost:
// a save the file holds is not written again; one it lacks goes under its
// own number, or above every number taken where another entry holds its
// own; a save without its copy, or one the store cannot write, is lost with
// its item; a number kept alone is lost without one, unless the file holds
// something there. The counters name the newest number written.
TEST_F(WriteBackTest, EachSaveIsHeldWrittenBackOrCountedLost) {
  RunSaves saves(size_t{1} << 20);
  saves.Keep({{5, RunSave{"e5", "a", "copy", "five"}},
              {6, RunSave{"e6", "b", "copy", "six"}},
              {7, RunSave{"e7", "c", "copy", "seven"}},
              {8, RunSave{"e8", "d", "copy", "eight"}},
              {9, RunSave{"e9", "e", "copy", "nine"}}});
  Entries* file = nullptr;
  // The file holds 5, another entry under 6 and 8, nothing under 7 and 9;
  // number 12 was taken elsewhere (the views).
  RunSavesReport r =
      WriteBack(saves, {{4, "e4"}, {5, "e5"}, {6, "x6"}, {8, "x8"}}, 12, &file, "e9");
  EXPECT_EQ(r.file_newest, 8u);
  EXPECT_EQ(r.lacked, 4u);
  EXPECT_EQ(r.written_back, 3u);
  EXPECT_EQ(r.renumbered, 2u);
  EXPECT_EQ(r.lost, 1u);
  EXPECT_EQ(r.lost_names, (std::vector<std::string>{"nine"}));
  const std::map<std::string, uint64_t> written = {{"e6", 13}, {"e7", 7}, {"e8", 14}};
  EXPECT_EQ(file->Written(), written);
  EXPECT_EQ(r.newest, 14u);
  EXPECT_EQ(last_serial_, SerialText(14));
  EXPECT_EQ(sequence_, 14u);

  // Copies given up: the saves are lost, named; numbers kept alone are lost
  // where the file holds nothing there, without an item.
  saves.SetBudgets(0, 0);
  r = WriteBack(saves, {{4, "e4"}, {5, "e5"}, {6, "x6"}}, 0);
  EXPECT_EQ(r.written_back, 0u);
  EXPECT_EQ(r.lacked, 3u);  // 7, 8 and 9; 5 and 6 may be held
  EXPECT_EQ(r.lost, 3u);
  EXPECT_TRUE(r.lost_aggregates.empty());
}

// The numbers a log holds no entry under, within a span: what a count of
// the changes a file put back lacks is made of. Keys that are no number
// ("LastSerial") and numbers outside the span count for nothing.
TEST(LogNumbersTest, NumbersWithoutEntryAreTheGapsOfTheSpan) {
  TempDir dir;
  auto db = keeldb::Open(dir.File("log.db"), 0600);
  ASSERT_TRUE(db) << db.error().Message();
  ASSERT_TRUE((*db)->Update([](keeldb::Tx& tx) -> Status {
    auto log = tx.CreateBucket(kLogBucket);
    if (!log) return Fail(log.error());
    for (uint64_t n : {2, 3, 5, 9}) {
      if (Status s = (*log)->Put(SerialText(n), "entry"); !s) return s;
    }
    return (*log)->Put(kLastSerialKey, SerialText(9));
  }));
  const struct {
    uint64_t after;
    uint64_t through;
    std::vector<uint64_t> without;
  } kCases[] = {
      {0, 10, {1, 4, 6, 7, 8, 10}}, {2, 5, {4}}, {3, 3, {}}, {5, 4, {}}, {8, 9, {}},
      {9, 12, {10, 11, 12}},
  };
  ASSERT_TRUE((*db)->View([&](keeldb::Tx& tx) -> Status {
    for (const auto& c : kCases) {
      EXPECT_EQ(NumbersWithoutEntry(tx.Bucket(kLogBucket), c.after, c.through), c.without)
          << c.after << " to " << c.through;
    }
    // No log at all: every number of the span.
    EXPECT_EQ(NumbersWithoutEntry(nullptr, 0, 2), (std::vector<uint64_t>{1, 2}));
    return Ok();
  }));
}

}  // namespace
}  // namespace tarnwick::store
