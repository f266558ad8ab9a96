// Readers and the writer at once: snapshots stay stable over many commits
// and remaps, and a waiting remap is not starved by new readers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "test_util.h"

namespace tarnwick::keeldb {
namespace {

using testing::MustOpen;
using testing::TempDir;

// The length (1500 to 2199 bytes) and the letter follow from the index alone, so a reader can
// recompute the expected value of any key.
std::string ValueOf(int i) { return std::string(1500 + i % 700, static_cast<char>('a' + i % 26)); }

// Four readers open one snapshot after another while the writer commits 400 times, and each
// snapshot must stay consistent with itself.
TEST(ConcurrencyTest, ReaderSnapshotsStayStableOverCommitsAndRemaps) {
  TempDir dir;
  OpenOptions o;
  o.NewFilePageSize = 4096;
  o.NoSync = true;
  auto db = MustOpen(dir.File("c.db"), o);
  ASSERT_TRUE(db->Update([](Tx& tx) -> Status {
    auto b = tx.CreateBucket("b");
    if (!b) return Fail(b.error());
    return (*b)->Put("n", "0");
  }));

  constexpr int kCommits = 400;  // about 1 MB of values: the map is replaced several times
  std::atomic<bool> done{false};
  std::atomic<int> snapshots{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        Status s = db->View([&](Tx& tx) -> Status {
          Bucket* b = tx.Bucket("b");
          // The counter n fixes what this snapshot holds: both cursor passes must find exactly
          // k00000 to k(n-1), even with commits landing during the sleep between them.
          int n = std::stoi(std::string(*b->Get("n")));
          // The value taken before the two passes is compared again after them, so bytes handed
          // out before a remap must still read the same afterwards.
          std::string_view first = n > 0 ? *b->Get(fmt::format("k{:05}", n - 1)) : "";
          for (int pass = 0; pass < 2; ++pass) {
            int count = 0;
            Cursor c = b->Cursor();
            for (KeyValue kv = c.First(); kv; kv = c.Next()) {
              // The counter key sorts after every "k" key and is skipped so that count only covers
              // the values.
              if (kv.key == "n") continue;
              EXPECT_EQ(kv.key, fmt::format("k{:05}", count));
              EXPECT_TRUE(kv.value == ValueOf(count));
              ++count;
            }
            EXPECT_EQ(count, n);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
          // Bytes handed out earlier in the transaction are unchanged.
          if (n > 0) {
            EXPECT_TRUE(first == ValueOf(n - 1));
          }
          ++snapshots;
          return Ok();
        });
        EXPECT_TRUE(s);
      }
    });
  }
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCommits; ++i) {
    ASSERT_TRUE(db->Update([&](Tx& tx) -> Status {
      Bucket* b = tx.Bucket("b");
      if (auto s = b->Put(fmt::format("k{:05}", i), ValueOf(i)); !s) return s;
      return b->Put("n", std::to_string(i + 1));
    }));
  }
  auto took = std::chrono::steady_clock::now() - start;
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_GT(snapshots.load(), 10);
  // Remaps waited for readers but were not starved by them.
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_GT(db->Stats().TxN, 10);
  EXPECT_TRUE(testing::CheckTexts(*db).empty());
}

// Four writers each run 50 batched writes under distinct key names w{w}-{i}, so no write replaces
// another and a total of 200 shows that no batched write was lost.
TEST(ConcurrencyTest, ParallelReadersAndBatchedWriters) {
  TempDir dir;
  OpenOptions o;
  o.NoSync = true;
  auto db = MustOpen(dir.File("p.db"), o);
  ASSERT_TRUE(db->Update([](Tx& tx) { return testing::AsStatus(tx.CreateBucket("b")); }));
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    // w is captured by value so each thread keeps its own writer number while the loop variable
    // moves on.
    writers.emplace_back([&, w] {
      for (int i = 0; i < 50; ++i) {
        Status s = db->Batch([&](Tx& tx) -> Status {
          return tx.Bucket("b")->Put(fmt::format("w{}-{:03}", w, i), std::string(100, 'x'));
        });
        EXPECT_TRUE(s);
        EXPECT_TRUE(db->View([](Tx& tx) -> Status {
          EXPECT_NE(tx.Bucket("b"), nullptr);
          return Ok();
        }));
      }
    });
  }
  for (auto& t : writers) t.join();
  int count = 0;
  ASSERT_TRUE(db->View([&](Tx& tx) -> Status {
    return tx.Bucket("b")->ForEach([&](std::string_view, std::string_view) -> Status {
      ++count;
      return Ok();
    });
  }));
  EXPECT_EQ(count, 200);
}

}  // namespace
}  // namespace tarnwick::keeldb
