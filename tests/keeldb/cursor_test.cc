// Cursor moves at the edges of a bucket, over empty leaves, and after Delete.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test_util.h"

namespace tarnwick::keeldb {
namespace {

using testing::MustOpen;
using testing::TempDir;

std::string CursorKey(int i) { return fmt::format("k{:04}", i); }

class CursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenOptions o;
    o.NewFilePageSize = 4096;
    o.NoSync = true;
    db_ = MustOpen(dir_.File("c.db"), o);
    ASSERT_TRUE(db_);
  }
  // Keys k0000.. k{n-1} (even numbers only when `even`), values of 40 bytes:
  // several leaves.
  void Fill(int n, bool even = false) {
    ASSERT_TRUE(db_->Update([&](Tx& tx) -> Status {
      auto b = tx.CreateBucketIfNotExists("b");
      for (int i = 0; i < n; ++i) {
        if (even && i % 2) continue;
        if (auto s = (*b)->Put(CursorKey(i), std::string(40, 'v')); !s) return s;
      }
      return Ok();
    }));
  }
  TempDir dir_;
  std::unique_ptr<DB> db_;
};

TEST_F(CursorTest, EmptyBucket) {
  Fill(0);
  ASSERT_TRUE(db_->View([](Tx& tx) -> Status {
    Cursor c = tx.Bucket("b")->Cursor();
    EXPECT_FALSE(c.First());
    EXPECT_FALSE(c.Last());
    EXPECT_FALSE(c.Seek("a"));
    EXPECT_FALSE(c.Next());
    EXPECT_FALSE(c.Prev());
    return Ok();
  }));
}

TEST_F(CursorTest, SeekTable) {
  Fill(400, /*even=*/true);  // k0000, k0002, ... k0398 over several leaves
  ASSERT_TRUE(db_->View([](Tx& tx) -> Status {
    Cursor c = tx.Bucket("b")->Cursor();
    struct Case {
      std::string seek;
      std::optional<std::string> want;
    } cases[] = {
        {"a", CursorKey(0)},
        {CursorKey(0), CursorKey(0)},
        {CursorKey(1), CursorKey(2)},
        {CursorKey(201), CursorKey(202)},
        {CursorKey(398), CursorKey(398)},
        {CursorKey(399), std::nullopt},
        {"k", CursorKey(0)},
        {"z", std::nullopt},
    };
    for (const Case& cs : cases) {
      KeyValue kv = c.Seek(cs.seek);
      if (cs.want) {
        EXPECT_TRUE(kv) << cs.seek;
        EXPECT_EQ(kv.key, *cs.want) << cs.seek;
        EXPECT_EQ(kv.value, std::string(40, 'v'));
      } else {
        EXPECT_FALSE(kv) << cs.seek;
      }
    }
    // Past the end, Prev gives the last element.
    EXPECT_FALSE(c.Seek("z"));
    EXPECT_EQ(c.Prev().key, CursorKey(398));
    return Ok();
  }));
}

TEST_F(CursorTest, WalksBothWaysAndStopsAtTheEnds) {
  Fill(300);
  ASSERT_TRUE(db_->View([](Tx& tx) -> Status {
    Cursor c = tx.Bucket("b")->Cursor();
    int i = 0;
    for (KeyValue kv = c.First(); kv; kv = c.Next()) EXPECT_EQ(kv.key, CursorKey(i++));
    EXPECT_EQ(i, 300);
    // After Next ran off the end the cursor stays on the last element.
    EXPECT_EQ(c.Prev().key, CursorKey(298));
    i = 299;
    for (KeyValue kv = c.Last(); kv; kv = c.Prev()) EXPECT_EQ(kv.key, CursorKey(i--));
    EXPECT_EQ(i, -1);
    // Before the first element the cursor has no position.
    EXPECT_FALSE(c.Next());
    EXPECT_FALSE(c.Prev());
    EXPECT_EQ(c.First().key, CursorKey(0));
    return Ok();
  }));
}

TEST_F(CursorTest, PassesOverLeavesEmptiedInTheSameTransaction) {
  Fill(300);
  ASSERT_TRUE(db_->Update([](Tx& tx) -> Status {
    Bucket* b = tx.Bucket("b");
    for (int i = 100; i < 200; ++i) (void)b->Delete(CursorKey(i));  // whole leaves in the middle
    for (int i = 0; i < 20; ++i) (void)b->Delete(CursorKey(i));     // and the first leaf
    for (int i = 280; i < 300; ++i) (void)b->Delete(CursorKey(i));  // and the last one
    Cursor c = b->Cursor();
    std::vector<std::string> forward, backward;
    for (KeyValue kv = c.First(); kv; kv = c.Next()) forward.emplace_back(kv.key);
    for (KeyValue kv = c.Last(); kv; kv = c.Prev()) backward.emplace_back(kv.key);
    EXPECT_EQ(forward.size(), 160u);
    EXPECT_EQ(forward.front(), CursorKey(20));
    EXPECT_EQ(forward.back(), CursorKey(279));
    EXPECT_EQ(backward.size(), 160u);
    EXPECT_EQ(backward.front(), CursorKey(279));
    EXPECT_EQ(c.Seek(CursorKey(100)).key, CursorKey(200));
    EXPECT_EQ(c.Prev().key, CursorKey(99));
    return Ok();
  }));
}

TEST_F(CursorTest, NextAfterDeleteReturnsTheFollowingElement) {
  Fill(300);
  // Delete every other element while walking, on stored pages first and on
  // nodes the second time round.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(db_->Update([&](Tx& tx) -> Status {
      Bucket* b = tx.Bucket("b");
      if (round == 1) (void)b->Put(CursorKey(1000), "x");  // materializes the last leaf
      Cursor c = b->Cursor();
      bool drop = true;
      for (KeyValue kv = c.First(); kv;) {
        if (drop) {
          if (auto s = c.Delete(); !s) return s;
          EXPECT_FALSE(c.Delete());  // nothing under the cursor any more
        }
        drop = !drop;
        kv = c.Next();
      }
      return Ok();
    }));
  }
  std::vector<std::string> left;
  ASSERT_TRUE(db_->View([&](Tx& tx) -> Status {
    return tx.Bucket("b")->ForEach([&](std::string_view k, std::string_view) -> Status {
      left.emplace_back(k);
      return Ok();
    });
  }));
  // 300 -> 150 (odd ones) -> 75 (every other odd one; k1000 too if it was
  // dropped); every 4th key from k0003 on survives.
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(left[0], CursorKey(3));
  EXPECT_EQ(left[1], CursorKey(7));
  for (size_t i = 0; i + 1 < left.size() && left[i + 1] != CursorKey(1000); ++i) {
    EXPECT_EQ(left[i], CursorKey(3 + 4 * static_cast<int>(i)));
  }
}

TEST_F(CursorTest, DeleteErrors) {
  Fill(3);
  ASSERT_TRUE(db_->Update([](Tx& tx) -> Status {
    Bucket* b = tx.Bucket("b");
    (void)b->CreateBucket("nested");
    Cursor c = b->Cursor();
    EXPECT_TRUE(c.Delete().error().Is(ErrCursorNotPositioned));
    EXPECT_EQ(c.Seek("nested").key, "nested");
    EXPECT_TRUE(c.Seek("nested").bucket);
    EXPECT_EQ(c.Delete().error().Message(), "incompatible value");
    Cursor top = tx.Cursor();
    EXPECT_EQ(top.First().key, "b");
    EXPECT_TRUE(top.First().bucket);
    return Ok();
  }));
  ASSERT_TRUE(db_->View([](Tx& tx) -> Status {
    Cursor c = tx.Bucket("b")->Cursor();
    c.First();
    EXPECT_EQ(c.Delete().error().Message(), "tx not writable");
    return Ok();
  }));
}

}  // namespace
}  // namespace tarnwick::keeldb
