// The free-page list of both kinds, and node splitting rules.
#include <gtest/gtest.h>

#include "keeldb/internal.h"

namespace tarnwick::keeldb::internal {
namespace {

// Tests the free-page list in its "array" and "hashmap" kinds, plus the page-size helper and id
// merging. Each case seeds free ids with ReadIdsForTest, which replaces the whole list, then calls
// Allocate(txid, n), which returns the first id of a run of n free pages or 0. Free puts pages on
// a transaction's pending list, recording which transaction allocated each one. Release or
// ReleaseRange then move pending pages to free, and Rollback undoes a transaction's frees.
TEST(FreelistTest, ArrayKindTakesTheLowestFittingRun) {
  Freelist f("array");
  f.ReadIdsForTest({3, 4, 6, 7, 8});
  // {3,4} is the lowest run of two, so 3 is taken and 6, 7 and 8 stay free.
  EXPECT_EQ(f.Allocate(10, 2), 3u);
  EXPECT_EQ(f.FreePageIds(), (std::vector<Pgid>{6, 7, 8}));
  EXPECT_EQ(f.Allocate(10, 3), 6u);
  EXPECT_TRUE(f.FreePageIds().empty());
  f.ReadIdsForTest({3, 5});
  // {3,5} holds no two consecutive ids, so nothing fits and 0 comes back.
  EXPECT_EQ(f.Allocate(11, 2), 0u);
  f.ReadIdsForTest({5, 9, 10});
  EXPECT_EQ(f.Allocate(11, 1), 5u);
  // Allocate records the allocating transaction; page 9 is untouched and still free.
  EXPECT_EQ(f.AllocatedBy(5), 11u);
  EXPECT_FALSE(f.Freed(5));
  EXPECT_TRUE(f.Freed(9));
}

TEST(FreelistTest, HashmapKindJoinsNeighbouringRuns) {
  Freelist f("hashmap");
  f.ReadIdsForTest({3, 4, 10, 11, 12});
  EXPECT_EQ(f.Allocate(5, 2), 3u);
  f.ReadIdsForTest({5, 6, 7});
  EXPECT_EQ(f.Allocate(5, 1), 5u);
  EXPECT_EQ(f.FreePageIds(), (std::vector<Pgid>{6, 7}));
  // Freeing 5 between {3-4} and {6-8} leaves one run {3-8}.
  Freelist g("hashmap");
  g.ReadIdsForTest({3, 4, 6, 7, 8});
  // Page 5 stays pending under transaction 20 until Release(20) frees it, joining 3..8 into one
  // run of six.
  ASSERT_TRUE(g.Free(20, 5, 0, false));
  g.Release(20);
  EXPECT_EQ(g.Allocate(21, 6), 3u);
}

TEST(FreelistTest, FreeRecordsTheAllocatingTransactionAndRefusesDoubleFrees) {
  for (const char* kind : {"array", "hashmap"}) {
    SCOPED_TRACE(kind);
    Freelist f(kind);
    f.ReadIdsForTest({20, 21});
    ASSERT_EQ(f.Allocate(7, 2), 20u);
    // An overflow of 1 frees pages 20 and 21, both allocated by transaction 7.
    ASSERT_TRUE(f.Free(9, 20, 1, false));  // a two-slot page
    EXPECT_EQ(f.PendingOf(9), (std::vector<std::pair<Pgid, Txid>>{{20, 7}, {21, 7}}));
    Status again = f.Free(9, 21, 0, false);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().Message(), "page 21 already freed");
    // Page 1 is refused as well.
    EXPECT_FALSE(f.Free(9, 1, 0, false));
    // The replaced free-list page counts as allocated by the transaction
    // before the one freeing it.
    ASSERT_TRUE(f.Free(9, 30, 0, true));
    EXPECT_EQ(f.PendingOf(9).back(), (std::pair<Pgid, Txid>{30, 8}));
    // Rolling back puts the allocation record back and keeps the page in use.
    f.Rollback(9);
    EXPECT_EQ(f.AllocatedBy(20), 7u);
    EXPECT_FALSE(f.Freed(20));
    // No free or pending ids are left, so the count is 0.
    EXPECT_EQ(f.Count(), 0u);
  }
}

TEST(FreelistTest, ReleaseRangeFreesPagesBetweenReaders) {
  Freelist f("array");
  f.ReadIdsForTest({10, 11});
  ASSERT_EQ(f.Allocate(5, 1), 10u);      // allocated by 5 ...
  ASSERT_TRUE(f.Free(6, 10, 0, false));  // ... freed by 6
  ASSERT_TRUE(f.Free(6, 40, 0, false));  // allocation not recorded
  // Page 40 has no allocation record, so it stays pending until Release(6).
  f.ReleaseRange(5, 6);                  // no reader between 5 and 6 can see page 10
  EXPECT_EQ(f.FreeCount(), 2u);          // 10 and 11
  EXPECT_EQ(f.PendingCount(), 1u);
  f.Release(6);
  EXPECT_EQ(f.FreePageIds(), (std::vector<Pgid>{10, 11, 40}));
}

TEST(FreelistTest, PageFormWithCountEscape) {
  // The 16-bit count holds up to 0xFFFE; from 0xFFFF on it reads 0xFFFF and the real count takes
  // the first slot, so 70000 ids need 16 + 8 * 70001 bytes.
  for (size_t n : {size_t{0}, size_t{5}, size_t{0xFFFE}, size_t{0xFFFF}, size_t{70000}}) {
    SCOPED_TRACE(n);
    Freelist f("array");
    std::vector<Pgid> ids;
    for (size_t i = 0; i < n; ++i) ids.push_back(2 + 2 * i);
    f.ReadIdsForTest(ids);
    size_t bytes = f.Size();
    EXPECT_EQ(bytes, 16 + 8 * (n >= 0xFFFF ? n + 1 : n));
    std::vector<char> page(bytes + 8, 0);
    f.Write(page.data());
    uint16_t count = LoadLE<uint16_t>(page.data() + 10);
    EXPECT_EQ(count, n >= 0xFFFF ? 0xFFFF : n);
    if (n >= 0xFFFF) {
      EXPECT_EQ(LoadLE<uint64_t>(page.data() + 16), n);
    }
    Freelist g("hashmap");
    // A list the array kind wrote reads back in the hashmap kind.
    ASSERT_TRUE(g.Read(PageRef{page.data(), page.size(), 2}, 1ull << 40));
    EXPECT_EQ(g.FreePageIds(), ids);
  }
}

TEST(FreelistTest, ReadSortsIdsAndRefusesIdsOutOfRange) {
  std::vector<char> page(4096, 0);
  SetPageFlags(page.data(), kFreelistPageFlag);
  SetPageCount(page.data(), 3);
  StoreLE<uint64_t>(page.data() + 16, 9);
  StoreLE<uint64_t>(page.data() + 24, 4);
  StoreLE<uint64_t>(page.data() + 32, 7);
  Freelist f("array");
  ASSERT_TRUE(f.Read(PageRef{page.data(), page.size(), 2}, 10));
  EXPECT_EQ(f.FreePageIds(), (std::vector<Pgid>{4, 7, 9}));
  // The bound is exclusive: id 9 is refused once the limit is 9.
  Status s = f.Read(PageRef{page.data(), page.size(), 2}, 9);  // 9 is beyond
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(ErrCorrupted));
  SetPageFlags(page.data(), kLeafPageFlag);
  s = f.Read(PageRef{page.data(), page.size(), 2}, 10);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "invalid freelist page: 2, page type is leaf");
}

TEST(MapSizeTest, DoublesToOneGibThenGrowsInGibSteps) {
  struct Case {
    uint64_t size, want;
  } cases[] = {
      {20000, 32768},
      {32768, 32768},
      {32769, 65536},
      {1ull << 30, 1ull << 30},
      {(1ull << 30) + 1, 1ull << 31},
  };
  // Sizes double from 32768 up to 1 GiB, then round up to whole GiB: 20000 gives 32768, and 2^30 +
  // 1 gives 2^31.
  for (const Case& c : cases) EXPECT_EQ(MmapSize(c.size, 4096).value(), c.want) << c.size;
  Result<uint64_t> huge = MmapSize(0xFFFFFFFFFFFFull + 1, 4096);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().Message(), "mmap too large");
}

TEST(FreelistTest, MergeKeepsDuplicates) {
  // The merge keeps the ids in order and does not drop the repeated 4.
  EXPECT_EQ(MergePgids({1, 4, 9}, {2, 4}), (std::vector<Pgid>{1, 2, 4, 4, 9}));
}

}  // namespace
}  // namespace tarnwick::keeldb::internal
