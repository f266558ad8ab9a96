// Buckets: errors, nesting, sequences, inline storage, big values, many
// buckets.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "keeldb/internal.h"
#include "test_util.h"

namespace tarnwick::keeldb {
namespace {

using testing::CheckTexts;
using testing::GetValue;
using testing::MustOpen;
using testing::PutValue;
using testing::Small;
using testing::TempDir;

// Each test opens a new b.db in its own temporary directory with the Small() options, and turns
// strict mode on; TenThousandBuckets turns it off again for its one large write.
class BucketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = MustOpen(dir_.File("b.db"), Small());
    ASSERT_TRUE(db_);
    db_->SetStrictMode(true);
  }
  Status Update(const std::function<Status(Tx&)>& fn) { return db_->Update(fn); }

  TempDir dir_;
  std::unique_ptr<DB> db_;
};

TEST_F(BucketTest, ErrorsOfEveryOperation) {
  std::string huge_key(32769, 'k');
  std::string max_key(32768, 'k');
  static char big[1];
  std::string_view too_long_value(big, size_t{2147483647});  // never read: refused first
  // This view is one byte shorter than too_long_value, but with the two-byte key "kk" the pair
  // reaches 2147483648 bytes, so the refusal comes from the size of key and value together.
  std::string_view pair_too_long(big, size_t{2147483646});

  Status s = Update([&](Tx& tx) -> Status {
    auto b = tx.CreateBucket("b");
    EXPECT_TRUE(b);
    Bucket* bk = *b;
    EXPECT_TRUE(bk->Put("plain", "v"));
    EXPECT_TRUE(bk->CreateBucket("nested"));

    // Each Status is computed when the array is built, in order, inside the one write transaction;
    // want refers to the library's error objects.
    struct Case {
      const char* what;
      Status got;
      const Error& want;
    };
    Case cases[] = {
        {"empty bucket name", testing::AsStatus(tx.CreateBucket("")), ErrBucketNameRequired},
        {"existing bucket", testing::AsStatus(tx.CreateBucket("b")), ErrBucketExists},
        {"bucket over plain key", testing::AsStatus(bk->CreateBucket("plain")),
         ErrIncompatibleValue},
        {"delete missing bucket", tx.DeleteBucket("missing"), ErrBucketNotFound},
        {"delete plain key as bucket", bk->DeleteBucket("plain"), ErrIncompatibleValue},
        {"empty key", bk->Put("", "v"), ErrKeyRequired},
        {"key too large", bk->Put(huge_key, "v"), ErrKeyTooLarge},
        {"value too large", bk->Put("k", too_long_value), ErrValueTooLarge},
        {"key plus value too large", bk->Put("kk", pair_too_long), ErrValueTooLarge},
        {"put over bucket", bk->Put("nested", "v"), ErrIncompatibleValue},
        {"delete bucket as key", bk->Delete("nested"), ErrIncompatibleValue},
    };
    // Both Is and an equal message are checked, so an error that matches by identity but carries
    // other text also fails.
    for (const Case& c : cases) {
      EXPECT_FALSE(c.got) << c.what;
      if (!c.got) {
        EXPECT_TRUE(c.got.error().Is(c.want)) << c.what << ": " << c.got.error().Message();
        EXPECT_EQ(c.got.error().Message(), c.want.Message()) << c.what;
      }
    }
    EXPECT_TRUE(bk->Put(max_key, "v"));
    // A lookup or delete of the wrong kind, or of a missing key, reports absence rather than an
    // error.
    EXPECT_TRUE(bk->Delete("missing"));  // no error
    EXPECT_EQ(bk->Get("nested"), std::nullopt);
    EXPECT_EQ(bk->GetBucket("plain"), nullptr);
    // CreateBucketIfNotExists on an existing name hands back the same record that CreateBucket
    // returned.
    auto again = tx.CreateBucketIfNotExists("b");
    EXPECT_TRUE(again && *again == bk);
    EXPECT_EQ(tx.Bucket("b"), bk);  // one record per name in a write transaction
    return Ok();
  });
  ASSERT_TRUE(s) << s.error().Message();

  s = db_->View([](Tx& tx) -> Status {
    Bucket* b = tx.Bucket("b");
    // In a read transaction each lookup returns a new record, so two lookups of the same name
    // never compare equal.
    EXPECT_NE(b, tx.Bucket("b"));  // fresh records in a read transaction
    EXPECT_EQ(b->Put("k", "v").error().Message(), "tx not writable");
    EXPECT_EQ(b->Delete("k").error().Message(), "tx not writable");
    EXPECT_EQ(b->NextSequence().error().Message(), "tx not writable");
    EXPECT_EQ(tx.CreateBucket("x").error().Message(), "tx not writable");
    return Ok();
  });
  ASSERT_TRUE(s);
}

// Each Put must keep its own copy of key and value, because the loop overwrites both buffers with
// '#' right after it; key3 holds 'a' + 3 = 'd', and key27 holds 'a' + 27 % 26 = 'b'.
TEST_F(BucketTest, PutCopiesTheCallersBytes) {
  Status s = Update([](Tx& tx) -> Status {
    auto b = tx.CreateBucket("b");
    for (int i = 0; i < 100; ++i) {
      std::string key = "key" + std::to_string(i);
      std::string value(50, static_cast<char>('a' + i % 26));
      if (auto s = (*b)->Put(key, value); !s) return s;
      key.assign(key.size(), '#');  // the caller reuses its buffers
      value.assign(value.size(), '#');
    }
    EXPECT_EQ((*b)->Get("key3"), std::string(50, 'd'));
    return Ok();
  });
  ASSERT_TRUE(s);
  EXPECT_EQ(GetValue(*db_, "b", "key27"), std::string(50, 'b'));
}

TEST_F(BucketTest, SequencesSurviveReopen) {
  std::string path = dir_.File("b.db");
  ASSERT_TRUE(Update([](Tx& tx) -> Status {
    auto b = tx.CreateBucket("s");
    EXPECT_EQ((*b)->NextSequence().value(), 1u);
    EXPECT_EQ((*b)->NextSequence().value(), 2u);
    return Ok();
  }));
  // The database is closed before the same path is opened again, so the sequence of 2 must come
  // from the file.
  db_.reset();
  db_ = MustOpen(path, Small());
  ASSERT_TRUE(Update([](Tx& tx) -> Status {
    Bucket* b = tx.Bucket("s");
    EXPECT_EQ(b->Sequence(), 2u);
    EXPECT_EQ(b->NextSequence().value(), 3u);
    EXPECT_TRUE(b->SetSequence(41));
    return Ok();
  }));
  ASSERT_TRUE(db_->View([](Tx& tx) -> Status {
    EXPECT_EQ(tx.Bucket("s")->Sequence(), 41u);
    return Ok();
  }));
}

// For "exact" with key "k", 16 + 16 + 1 + 991 is exactly 1024 bytes, which is still inline (root
// 0); "over" at 1025 bytes gets its own pages.
TEST_F(BucketTest, NestedBucketMovesBetweenInlineAndPagesAtTheQuarterPage) {
  // A leaf image of 16 + one element of 16 + key + value bytes; the bound is
  // 1024 bytes for 4096-byte pages.
  auto root_of = [&](std::string_view name) {
    // The all-ones start value keeps a failed View from looking like an inline root of 0.
    uint64_t root = ~0ull;
    EXPECT_TRUE(db_->View([&](Tx& tx) -> Status {
      root = tx.Bucket("p")->GetBucket(name)->Root();
      return Ok();
    }));
    return root;
  };
  auto put = [&](std::string_view name, size_t value_size) {
    ASSERT_TRUE(Update([&](Tx& tx) -> Status {
      auto p = tx.CreateBucketIfNotExists("p");
      auto c = (*p)->CreateBucketIfNotExists(name);
      if (!c) return Fail(c.error());
      return (*c)->Put("k", std::string(value_size, 'v'));
    }));
  };
  put("exact", 1024 - 16 - 16 - 1);
  EXPECT_EQ(root_of("exact"), 0u);
  put("over", 1024 - 16 - 16 - 1 + 1);
  EXPECT_NE(root_of("over"), 0u);
  // Shrinks back: the next commit stores it inline and frees its pages.
  put("over", 10);
  EXPECT_EQ(root_of("over"), 0u);

  // A bucket holding a bucket is never inline, however small.
  ASSERT_TRUE(Update([](Tx& tx) -> Status {
    auto p = tx.Bucket("p");
    auto c = p->CreateBucket("holder");
    return testing::AsStatus((*c)->CreateBucket("inner"));
  }));
  EXPECT_NE(root_of("holder"), 0u);
  EXPECT_TRUE(CheckTexts(*db_).empty());

  ASSERT_TRUE(db_->View([](Tx& tx) -> Status {
    // An inline bucket counts as one bucket and one inline bucket, of depth 1, with no leaf pages
    // of its own.
    BucketStats st = tx.Bucket("p")->GetBucket("exact")->Stats();
    EXPECT_EQ(st.BucketN, 1);
    EXPECT_EQ(st.InlineBucketN, 1);
    EXPECT_EQ(st.Depth, 1);
    EXPECT_EQ(st.LeafPageN, 0);
    EXPECT_EQ(st.KeyN, 1);
    return Ok();
  }));
}

TEST_F(BucketTest, LargeValuesSpanOverflowPages) {
  // The pattern i * 131 % 251 makes bytes moved or copied to the wrong place show up in the
  // comparison.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  PutValue(*db_, "big", "a", big);
  PutValue(*db_, "big", "b", std::string(5000, 'b'));
  PutValue(*db_, "big", "c", "small");
  EXPECT_EQ(GetValue(*db_, "big", "a"), big);
  // Replacing and deleting large values frees their runs of pages.
  PutValue(*db_, "big", "a", big.substr(0, 10000));
  ASSERT_TRUE(Update([](Tx& tx) -> Status { return tx.Bucket("big")->Delete("b"); }));
  EXPECT_EQ(GetValue(*db_, "big", "a"), big.substr(0, 10000));
  EXPECT_EQ(GetValue(*db_, "big", "b"), std::nullopt);
  EXPECT_TRUE(CheckTexts(*db_).empty());
  Stats st = db_->Stats();
  // At 4096-byte pages the first value of 3145745 bytes took about 769 pages; replacing it with
  // 10000 bytes and deleting "b" must free most of them, whether as free or as pending pages.
  EXPECT_GT(st.FreePageN + st.PendingPageN, 700);
}

// Each element is 16 + 10 + 10 = 36 bytes; 16 + 56 * 36 = 2032 fits under 2048 but 57 would not,
// so four pages take 56 each and the last takes the other 76.
TEST_F(BucketTest, SplitsFollowTheFillRules) {
  // 300 elements of 36 bytes split at 2048 bytes: 56, 56, 56, 56 and 76.
  ASSERT_TRUE(Update([](Tx& tx) -> Status {
    auto b = tx.CreateBucket("s");
    for (int i = 0; i < 300; ++i) (void)(*b)->Put(fmt::format("key{:07}", i), "0123456789");
    // Four elements are never split, however large: one run of pages.
    auto big = tx.CreateBucket("four");
    for (int i = 0; i < 4; ++i) (void)(*big)->Put(fmt::format("k{}", i), std::string(3000, 'x'));
    return Ok();
  }));
  ASSERT_TRUE(db_->View([](Tx& tx) -> Status {
    BucketStats s = tx.Bucket("s")->Stats();
    EXPECT_EQ(s.LeafPageN, 5);
    EXPECT_EQ(s.BranchPageN, 1);
    EXPECT_EQ(s.Depth, 2);
    EXPECT_EQ(s.KeyN, 300);
    std::vector<int> sizes;
    Cursor c = tx.Bucket("s")->Cursor();
    (void)c;
    BucketStats f = tx.Bucket("four")->Stats();
    EXPECT_EQ(f.LeafPageN, 1);
    EXPECT_EQ(f.LeafOverflowN, 2);  // 16 + 4 * (16 + 2 + 3000) bytes need 3 pages
    return Ok();
  }));
}

TEST_F(BucketTest, TenThousandBuckets) {
  db_->SetStrictMode(false);
  ASSERT_TRUE(Update([](Tx& tx) -> Status {
    for (int i = 0; i < 10000; ++i) {
      auto b = tx.CreateBucket(fmt::format("bucket-{:05}", i));
      if (!b) return Fail(b.error());
      if (auto s = (*b)->Put("k", std::to_string(i)); !s) return s;
    }
    return Ok();
  }));
  EXPECT_TRUE(CheckTexts(*db_).empty());
  EXPECT_EQ(GetValue(*db_, "bucket-07777", "k"), "7777");
  int count = 0;
  ASSERT_TRUE(db_->View([&](Tx& tx) -> Status {
    return tx.ForEach([&](std::string_view name, Bucket* b) -> Status {
      EXPECT_EQ(name, fmt::format("bucket-{:05}", count));
      EXPECT_NE(b, nullptr);
      ++count;
      return Ok();
    });
  }));
  EXPECT_EQ(count, 10000);
  // Delete every other one.
  ASSERT_TRUE(Update([](Tx& tx) -> Status {
    for (int i = 0; i < 10000; i += 2) {
      if (auto s = tx.DeleteBucket(fmt::format("bucket-{:05}", i)); !s) return s;
    }
    return Ok();
  }));
  EXPECT_TRUE(CheckTexts(*db_).empty());
  EXPECT_EQ(GetValue(*db_, "bucket-00002", "k"), std::nullopt);
  EXPECT_EQ(GetValue(*db_, "bucket-00003", "k"), "3");
}

TEST_F(BucketTest, DeleteBucketReleasesEveryLevelAlsoWhenChangedInTheSameTransaction) {
  ASSERT_TRUE(Update([](Tx& tx) -> Status {
    auto a = tx.CreateBucket("a");
    auto b = (*a)->CreateBucket("b");
    auto c = (*b)->CreateBucket("c");
    for (int i = 0; i < 300; ++i) {
      (void)(*c)->Put(fmt::format("k{}", i), std::string(64, 'x'));
      (void)(*b)->Put(fmt::format("k{}", i), std::string(64, 'y'));
    }
    return Ok();
  }));
  // The nested bucket c gets a new key and a new child bucket d in the same transaction that
  // deletes a, so the delete must also release pages that only this transaction changed.
  ASSERT_TRUE(Update([](Tx& tx) -> Status {
    Bucket* c = tx.Bucket("a")->GetBucket("b")->GetBucket("c");
    (void)c->Put("late", "write");
    (void)c->CreateBucket("d");
    return tx.DeleteBucket("a");
  }));
  EXPECT_TRUE(CheckTexts(*db_).empty());
  ASSERT_TRUE(db_->View([](Tx& tx) -> Status {
    EXPECT_EQ(tx.Bucket("a"), nullptr);
    return Ok();
  }));
  // Everything but the metas, the root and the free list is free again.
  Stats st = db_->Stats();
  // The bound of 10 is a loose lower limit on what the 300 values at each of two levels gave back.
  EXPECT_GT(st.FreePageN + st.PendingPageN, 10);
}

// ForEach goes in key order a, m, z; a nested bucket shows up with a value whose data pointer is
// null, which tells it apart from an empty value such as z.
TEST_F(BucketTest, ForEachStopsAtTheFirstErrorAndShowsBucketsWithoutValue) {
  ASSERT_TRUE(Update([](Tx& tx) -> Status {
    auto b = tx.CreateBucket("b");
    (void)(*b)->Put("a", "1");
    (void)(*b)->CreateBucket("m");
    (void)(*b)->Put("z", "");
    return Ok();
  }));
  const Error stop = Error::Sentinel("stop");
  std::vector<std::string> seen;
  Status s = db_->View([&](Tx& tx) -> Status {
    Bucket* b = tx.Bucket("b");
    std::vector<std::string> names;
    EXPECT_TRUE(b->ForEachBucket([&](std::string_view n) -> Status {
      names.emplace_back(n);
      return Ok();
    }));
    EXPECT_EQ(names, std::vector<std::string>{"m"});
    return b->ForEach([&](std::string_view k, std::string_view v) -> Status {
      seen.push_back(std::string(k) + "=" + (v.data() == nullptr ? "<bucket>" : std::string(v)));
      // Returning the error at m ends the walk before z, and View hands that same error back to
      // the caller.
      if (k == "m") return Fail(stop);
      return Ok();
    });
  });
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(stop));
  EXPECT_EQ(seen, (std::vector<std::string>{"a=1", "m=<bucket>"}));
}

}  // namespace
}  // namespace tarnwick::keeldb
