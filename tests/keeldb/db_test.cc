// The handle and its transactions: options, locks, managed forms, batches,
// copies, statistics, failed writes and strict mode.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "keeldb/internal.h"
#include "test_util.h"

namespace tarnwick::keeldb {
namespace {

using testing::CheckTexts;
using testing::GetValue;
using testing::MustOpen;
using testing::PutValue;
using testing::ReadFile;
using testing::SimDisk;
using testing::Small;
using testing::TempDir;

TEST(DbTest, SecondWriterTimesOutAfterTheLockTimeout) {
  TempDir dir;
  std::string path = dir.File("lock.db");
  auto first = MustOpen(path, Small());
  OpenOptions o = Small();
  o.LockTimeout = std::chrono::milliseconds(500);
  auto start = std::chrono::steady_clock::now();
  auto second = Open(path, 0600, o);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "timeout");
  EXPECT_TRUE(second.error().Is(ErrTimeout));
  EXPECT_GE(took, std::chrono::milliseconds(400));
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  // A read-only handle needs a shared lock: it waits for the writer too.
  o.OpenReadOnly = true;
  EXPECT_FALSE(Open(path, 0600, o));
  ASSERT_TRUE(first->Close());
  auto after = Open(path, 0600, o);
  ASSERT_TRUE(after);
  auto another_reader = Open(path, 0600, o);  // shared locks coexist
  EXPECT_TRUE(another_reader);
}

TEST(DbTest, ReadOnlyHandles) {
  TempDir dir;
  OpenOptions ro = Small();
  ro.OpenReadOnly = true;
  EXPECT_FALSE(Open(dir.File("missing.db"), 0600, ro));
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing.db")));
  {
    auto db = MustOpen(dir.File("r.db"), Small());
    PutValue(*db, "b", "k", "v");
  }
  auto db = MustOpen(dir.File("r.db"), ro);
  EXPECT_TRUE(db->IsReadOnly());
  EXPECT_EQ(GetValue(*db, "b", "k"), "v");
  Status s = db->Update([](Tx&) { return Ok(); });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "database is in read-only mode");
  EXPECT_TRUE(CheckTexts(*db).empty());
}

TEST(DbTest, TransactionIdsAndSnapshots) {
  TempDir dir;
  auto db = MustOpen(dir.File("t.db"), Small());
  auto reader = db->Begin(false);
  ASSERT_TRUE(reader);
  EXPECT_EQ((*reader)->ID(), 1u);
  {
    auto w = db->Begin(true);
    ASSERT_TRUE(w);
    EXPECT_EQ((*w)->ID(), 2u);
    ASSERT_TRUE((*w)->CreateBucket("b"));
    ASSERT_TRUE((*w)->Commit());
    EXPECT_EQ((*w)->Commit().error().Message(), "tx closed");
  }
  EXPECT_EQ((*reader)->Bucket("b"), nullptr);  // the old snapshot
  EXPECT_EQ((*reader)->Commit().error().Message(), "tx not writable");
  ASSERT_TRUE((*reader)->Rollback());
  EXPECT_EQ((*reader)->Rollback().error().Message(), "tx closed");
  EXPECT_EQ(db->String(), fmt::format("DB<\"{}\">", dir.File("t.db")));
  EXPECT_EQ(db->Stats().TxN, 1);
}

TEST(DbTest, ManagedTransactions) {
  TempDir dir;
  std::string path = dir.File("m.db");
  auto db = MustOpen(path, Small());
  std::string before = ReadFile(path);
  const Error mine = Error::Sentinel("mine");
  Status s = db->Update([&](Tx& tx) -> Status {
    (void)tx.CreateBucket("b");
    return Fail(mine);
  });
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(mine));
  EXPECT_EQ(ReadFile(path), before);  // nothing written

  s = db->Update([](Tx& tx) -> Status {
    Status c = tx.Commit();
    EXPECT_EQ(c.error().Message(), "assertion failed: managed tx commit not allowed");
    Status r = tx.Rollback();
    EXPECT_EQ(r.error().Message(), "assertion failed: managed tx rollback not allowed");
    return Ok();
  });
  EXPECT_TRUE(s);

  // A throwing function rolls back and the exception reaches the caller; the
  // writer lock is free again.
  EXPECT_THROW((void)db->Update([](Tx& tx) -> Status {
    (void)tx.CreateBucket("thrown");
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  PutValue(*db, "b", "k", "v");
  EXPECT_EQ(GetValue(*db, "thrown", "k"), std::nullopt);
}

TEST(DbTest, CommitHandlersRunInOrderAfterCommitOnly) {
  TempDir dir;
  auto db = MustOpen(dir.File("h.db"), Small());
  std::vector<int> ran;
  ASSERT_TRUE(db->Update([&](Tx& tx) -> Status {
    tx.OnCommit([&] { ran.push_back(1); });
    tx.OnCommit([&] { ran.push_back(2); });
    EXPECT_TRUE(ran.empty());
    return Ok();
  }));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  (void)db->Update([&](Tx& tx) -> Status {
    tx.OnCommit([&] { ran.push_back(3); });
    return Fail(Error("no"));
  });
  EXPECT_EQ(ran.size(), 2u);
}

TEST(DbTest, NoFreelistSyncAndReopenWithout) {
  TempDir dir;
  std::string path = dir.File("nf.db");
  auto freelist_of = [&] {
    std::string f = ReadFile(path);
    uint64_t t0 = internal::LoadLE<uint64_t>(f.data() + 64);
    uint64_t t1 = internal::LoadLE<uint64_t>(f.data() + 4096 + 64);
    return internal::LoadLE<uint64_t>(f.data() + (t1 > t0 ? 4096 : 0) + 48);
  };
  {
    OpenOptions o = Small();
    o.NoFreelistSync = true;
    auto db = MustOpen(path, o);
    for (int i = 0; i < 20; ++i) PutValue(*db, "b", std::to_string(i), std::string(500, 'x'));
    EXPECT_EQ(freelist_of(), ~uint64_t{0});
  }
  {
    OpenOptions o = Small();
    o.NoFreelistSync = true;
    o.FreelistType = "hashmap";
    auto db = MustOpen(path, o);  // free list rebuilt by a scan
    // Pages only the older commit uses wait as pending; the rest are free.
    EXPECT_GT(db->Stats().FreePageN + db->Stats().PendingPageN, 0);
    EXPECT_TRUE(CheckTexts(*db).empty());
  }
  {
    auto db = MustOpen(path, Small());  // writes a free-list page at once
    EXPECT_NE(freelist_of(), ~uint64_t{0});
    EXPECT_TRUE(CheckTexts(*db).empty());
    EXPECT_EQ(GetValue(*db, "b", "7"), std::string(500, 'x'));
  }
}

TEST(DbTest, PageInfoAndPagesKeptForReaders) {
  TempDir dir;
  // A map large enough that these commits never replace it: a remap would
  // wait for the reader this thread holds.
  OpenOptions o = Small();
  o.InitialMapSize = 1 << 20;
  auto db = MustOpen(dir.File("p.db"), o);
  PutValue(*db, "b", "k", "v");
  auto reader = db->Begin(false);
  ASSERT_TRUE(reader);
  uint64_t hw = static_cast<uint64_t>((*reader)->Size()) / 4096;
  EXPECT_EQ((*reader)->Page(hw).value(), std::nullopt);
  EXPECT_EQ((*reader)->Page(0).value()->Type, "meta");
  PutValue(*db, "b", "k", "w");  // frees pages the reader still sees
  PutValue(*db, "b", "k", "x");
  EXPECT_GT(db->Stats().PendingPageN, 0);
  EXPECT_EQ(GetValue(*db, "b", "k"), "x");
  ASSERT_TRUE((*reader)->Rollback());
  PutValue(*db, "b", "k", "y");            // the next writer releases them
  EXPECT_EQ(db->Stats().PendingPageN, 2);  // only what this commit freed
  ASSERT_TRUE(db->Update([](Tx& tx) -> Status {
    uint64_t root = tx.Bucket("b") != nullptr ? 3 : 0;
    (void)root;
    auto info = tx.Page(2);
    EXPECT_TRUE(info);
    return Ok();
  }));
}

TEST(DbTest, WriteToAndCopyFile) {
  TempDir dir;
  auto db = MustOpen(dir.File("src.db"), Small());
  for (int i = 0; i < 100; ++i) PutValue(*db, "b", std::to_string(i), std::string(100, 'c'));
  std::string out;
  int64_t size = 0;
  ASSERT_TRUE(db->View([&](Tx& tx) -> Status {
    Result<int64_t> n = tx.WriteTo([&](std::string_view chunk) -> Status {
      out.append(chunk);
      return Ok();
    });
    EXPECT_TRUE(n);
    EXPECT_EQ(*n, tx.Size());
    size = tx.Size();
    return tx.CopyFile(dir.File("copy.db"), 0600);
  }));
  EXPECT_EQ(static_cast<int64_t>(out.size()), size);
  EXPECT_EQ(ReadFile(dir.File("copy.db")), out);
  auto copy = MustOpen(dir.File("copy.db"), Small());
  EXPECT_EQ(GetValue(*copy, "b", "42"), std::string(100, 'c'));
  EXPECT_TRUE(CheckTexts(*copy).empty());
  // Page 0 holds the newer meta.
  EXPECT_GT(internal::LoadLE<uint64_t>(out.data() + 64),
            internal::LoadLE<uint64_t>(out.data() + 4096 + 64));
}

TEST(DbTest, BatchSharesOneCommitAndRerunsAFailingCallAlone) {
  TempDir dir;
  auto db = MustOpen(dir.File("batch.db"), Small());
  PutValue(*db, "b", "init", "1");
  db->SetMaxBatchDelay(std::chrono::milliseconds(200));
  const Error bad = Error::Sentinel("bad call");
  std::atomic<int> runs_of_bad{0};
  std::vector<std::future<Status>> results;
  int64_t commits_before = db->Stats().TxStats.Write;
  for (int i = 0; i < 10; ++i) {
    results.push_back(std::async(std::launch::async, [&, i] {
      return db->Batch([&, i](Tx& tx) -> Status {
        if (i == 3) {
          ++runs_of_bad;
          return Fail(bad);
        }
        return tx.Bucket("b")->Put(fmt::format("k{}", i), "v");
      });
    }));
  }
  for (int i = 0; i < 10; ++i) {
    Status s = results[i].get();
    if (i == 3) {
      ASSERT_FALSE(s);
      EXPECT_TRUE(s.error().Is(bad));
    } else {
      EXPECT_TRUE(s) << i;
    }
  }
  EXPECT_EQ(runs_of_bad.load(), 2);  // once in the batch, once alone
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(GetValue(*db, "b", fmt::format("k{}", i)).has_value(), i != 3);
  }
  // Two batch commits at most (before and after the failing call left),
  // each writing a handful of pages plus a meta page.
  EXPECT_LE(db->Stats().TxStats.Write - commits_before, 2 * 6);

  // A throwing function is reported inside the batch, then run alone, where
  // the exception reaches its caller.
  EXPECT_THROW((void)db->Batch([](Tx&) -> Status { throw std::runtime_error("boom"); }),
               std::runtime_error);
}

TEST(DbTest, FailedWriteOrFlushStopsWritingUntilReopen) {
  struct Case {
    const char* what;
    std::function<void(SimDisk&)> inject;
  } cases[] = {
      {"page write", [](SimDisk& d) { d.FailWriteAfter(0); }},
      {"page flush", [](SimDisk& d) { d.FailSyncAfter(0); }},
      {"meta write", [](SimDisk& d) { d.FailWriteAfter(2); }},  // freelist+leaf pages, then meta
      {"meta flush", [](SimDisk& d) { d.FailSyncAfter(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string path = dir.File("f.db");
    SimDisk disk;
    OpenOptions o = Small();
    o.Opener = disk.Opener();
    auto db = MustOpen(path, o);
    PutValue(*db, "b", "k", "acked");
    c.inject(disk);
    Status s = db->Update([](Tx& tx) -> Status { return tx.Bucket("b")->Put("k", "failed"); });
    ASSERT_FALSE(s);
    // Readers still see the last acknowledged commit, never the failed one.
    EXPECT_EQ(GetValue(*db, "b", "k"), "acked");
    Status again = db->Update([](Tx& tx) -> Status { return tx.Bucket("b")->Put("k", "x"); });
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().Is(ErrHandleFailed)) << again.error().Message();
    ASSERT_TRUE(db->Close());
    disk.FailWriteAfter(-1);
    disk.FailSyncAfter(-1);
    db = MustOpen(path, o);
    EXPECT_EQ(GetValue(*db, "b", "k"), "acked");
    PutValue(*db, "b", "k", "after");
    EXPECT_EQ(GetValue(*db, "b", "k"), "after");
    EXPECT_TRUE(CheckTexts(*db).empty());
  }
}

TEST(DbTest, FailingStrictCheckRollsBackAndReleasesTheWriter) {
  TempDir dir;
  std::string path = dir.File("strict.db");
  uint64_t freelist_page;
  {
    auto db = MustOpen(path, Small());
    for (int i = 0; i < 50; ++i) PutValue(*db, "b", std::to_string(i), std::string(200, 'x'));
    std::string f = ReadFile(path);
    bool one = internal::LoadLE<uint64_t>(f.data() + 4096 + 64) >
               internal::LoadLE<uint64_t>(f.data() + 64);
    freelist_page = internal::LoadLE<uint64_t>(f.data() + (one ? 4096 : 0) + 48);
  }
  // Drop every id from the free-list page: those pages now leak.
  testing::WriteFileAt(path, freelist_page * 4096 + 10, std::string(2, '\0'));
  testing::SealFreelist(path);
  auto db = MustOpen(path, Small());
  db->SetStrictMode(true);
  for (int attempt = 0; attempt < 2; ++attempt) {
    Status s = db->Update([](Tx& tx) -> Status { return tx.Bucket("b")->Put("new", "v"); });
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Message().starts_with("check fail: page ")) << s.error().Message();
    EXPECT_NE(s.error().Message().find("unreachable unfreed"), std::string::npos);
  }
  EXPECT_EQ(GetValue(*db, "b", "new"), std::nullopt);
}

TEST(DbTest, CloseWaitsForReadersAndRefusesNewTransactions) {
  TempDir dir;
  auto db = MustOpen(dir.File("c.db"), Small());
  auto reader = db->Begin(false);
  ASSERT_TRUE(reader);
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    EXPECT_TRUE(db->Close());
    closed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(closed.load());
  ASSERT_TRUE((*reader)->Rollback());
  closer.join();
  EXPECT_TRUE(closed.load());
  EXPECT_EQ(db->Begin(false).error().Message(), "database not open");
  EXPECT_EQ(db->Begin(true).error().Message(), "database not open");
  EXPECT_TRUE(db->Close());  // a second close does nothing
}

TEST(DbTest, NoSyncCommitsDoNotFlush) {
  TempDir dir;
  SimDisk disk;
  OpenOptions o = Small();
  o.Opener = disk.Opener();
  o.NoSync = true;
  o.NoGrowSync = true;  // growing flushes too, unless told not to
  auto db = MustOpen(dir.File("ns.db"), o);
  std::string durable = disk.Durable();
  PutValue(*db, "b", "k", "v");
  EXPECT_TRUE(disk.Durable() == durable);
  db->SetNoSync(false);
  PutValue(*db, "b", "k", "w");
  EXPECT_FALSE(disk.Durable() == durable);
}

// The bytes of `path`'s map that this process holds resident (smaps).
uint64_t ResidentBytesOf(const std::string& path) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool ours = false;
  uint64_t kib = 0;
  while (std::getline(smaps, line)) {
    if (line.empty()) continue;
    // A mapping's first line starts with its address range ("7f..-7f.."),
    // its fields with their names ("Rss:").
    const std::string first = line.substr(0, line.find(' '));
    if (first.find('-') != std::string::npos && first.find(':') == std::string::npos) {
      ours = line.size() >= path.size() && line.ends_with(path);
      continue;
    }
    if (ours && line.starts_with("Rss:")) kib += std::stoull(line.substr(4));
  }
  return kib * 1024;
}

// A read transaction may drop the pages it has read from resident memory
// and read on; a structure check of a large file does so as it goes once
// the process holds more than its budget of files resident, so that it
// never holds the whole file resident, and below the budget keeps the file
// mapped, so that it reads no page twice from the page cache.
TEST(DbTest, ReadTransactionsAndChecksKeepAWindowOfTheFileResident) {
  TempDir dir;
  const std::string path = dir.File("large.db");
  auto db = MustOpen(path, Small());
  constexpr int kValues = 6000;
  constexpr uint64_t kFile = uint64_t{kValues} * 16 * 1024;  // 94 MiB of values
  auto value_of = [](int i) { return std::string(16 * 1024, static_cast<char>('a' + i % 26)); };
  for (int batch = 0; batch < kValues; batch += 1000) {
    ASSERT_TRUE(db->Update([&](Tx& tx) -> Status {
      auto b = tx.CreateBucketIfNotExists("values");
      if (!b) return std::unexpected(b.error());
      for (int i = batch; i < batch + 1000; ++i) {
        if (auto s = (*b)->Put(fmt::format("{:06}", i), value_of(i)); !s) return s;
      }
      return Ok();
    }));
  }
  db->ReleaseMappedPages();
  ASSERT_TRUE(db->View([&](Tx& tx) -> Status {
    std::vector<std::string_view> values;
    uint64_t sum = 0;
    EXPECT_TRUE(tx.Bucket("values")->ForEach([&](std::string_view, std::string_view value) {
      values.push_back(value);
      for (std::size_t at = 0; at < value.size(); at += 512) sum += value[at];
      return Ok();
    }));
    EXPECT_GT(ResidentBytesOf(path), kFile * 9 / 10);
    tx.ReleaseMappedPages();
    EXPECT_LT(ResidentBytesOf(path), uint64_t{1} << 20);
    // The values read on, from the file.
    EXPECT_EQ(values.size(), static_cast<std::size_t>(kValues));
    for (int i : {0, 2999, kValues - 1}) EXPECT_EQ(values[i], value_of(i));

    // Over the budget (none): a window; under it (this small test process
    // with the default budget): the whole file.
    EXPECT_TRUE(tx.CheckWithOptions({WithResidentBudget(0)}).empty());
    EXPECT_LT(ResidentBytesOf(path), kFile / 2);
    EXPECT_LT(ResidentFileBytes() + kFile, kResidentFileBudget);
    EXPECT_TRUE(tx.Check().empty());
    EXPECT_GT(ResidentBytesOf(path), kFile * 9 / 10);
    return Ok();
  }));
}

}  // namespace
}  // namespace tarnwick::keeldb
