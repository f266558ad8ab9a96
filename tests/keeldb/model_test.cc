// Random operations on nested buckets checked against an in-memory model,
// with random commits and rollbacks, reopening now and then, strict mode on.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>

#include "test_util.h"

namespace tarnwick::keeldb {
namespace {

using testing::MustOpen;
using testing::TempDir;

// Drives random nested-bucket transactions against a store and mirrors every step in an in-memory
// Model tree, in which each node holds plain key/value pairs, child models by name and the
// expected bucket sequence. ModelRun draws each choice from one seeded generator, so a given seed
// replays the same run, and Step applies one operation to the store bucket and to its model
// together, recursing into random children. Each transaction works on a copy of the committed
// model, and that copy replaces the committed model only when the commit succeeds, so a rollback
// drops its changes. Every tenth transaction and at the end, CompareAll requires the whole store
// to match the model in order; every fiftieth transaction closes and reopens the file.
struct Model {
  // Keys are always k plus three digits, so they never share a name with a child bucket, whose
  // names start with b.
  std::map<std::string, std::string> kv;
  // std::map keeps children sorted by name, which is the order Compare expects the store's cursor
  // to return them in.
  std::map<std::string, Model> sub;
  // Bucket sequence the store must report; each NextSequence call must return this plus one.
  uint64_t seq = 0;
};

// An unset variable gives the fallback; atoi turns a non-numeric value into 0.
int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::atoi(v) : fallback;
}

class ModelRun {
 public:
  // The seed comes from KEELDB_MODEL_SEED (default 7), so a failing run can be replayed exactly.
  explicit ModelRun(uint32_t seed) : rng_(seed) {}

  // Only 300 keys (k000 to k299), so puts and deletes often hit keys that already exist.
  std::string Key() { return fmt::format("k{:03}", Pick(300)); }
  // Only six names (b0 to b5), so creates often hit an existing bucket and exercise
  // ErrBucketExists.
  std::string Name() { return fmt::format("b{}", Pick(6)); }
  // Returns a value in [0, n-1]; n must be at least 1, and every caller here passes a constant or
  // checks for emptiness first.
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  std::string Value() {
    size_t r = Pick(100);
    // Sizes: r of 0 or 1 (2%) gives 9000 bytes, r of 2 to 9 (8%) gives 1500 bytes, anything else
    // gives 0 to 199 bytes. With 1 KiB pages, the larger values need overflow pages.
    size_t len = r < 2 ? 9000 : (r < 10 ? 1500 : Pick(200));
    return std::string(len, static_cast<char>('a' + Pick(26)));
  }

  // One random operation on both the store bucket and its model. The
  // top-level bucket (b == nullptr) holds buckets only.
  void Step(Tx& tx, Bucket* b, Model& m, int depth) {
    size_t op = Pick(100);
    // At the top level the step descends nine times in ten. Below it, the step descends only when
    // op is under 15 and depth is under 3, so steps never act on buckets nested deeper than three
    // levels.
    bool descend = b == nullptr ? Pick(10) < 9 : (op < 15 && depth < 3);
    // With no children the step falls through; at the top level b is null, so it always reaches
    // the create branch.
    if (descend && !m.sub.empty()) {
      auto it = m.sub.begin();
      std::advance(it, static_cast<long>(Pick(m.sub.size())));
      Bucket* child = b == nullptr ? tx.Bucket(it->first) : b->GetBucket(it->first);
      ASSERT_NE(child, nullptr) << it->first;
      Step(tx, child, it->second, depth + 1);
      return;
    }
    // A name that is already a bucket must fail with ErrBucketExists, and a name that is already a
    // plain key must fail with ErrIncompatibleValue; only a new name is added to the model.
    if (op < 20 || b == nullptr) {  // create a bucket
      std::string name = Name();
      Result<Bucket*> r = b == nullptr ? tx.CreateBucket(name) : b->CreateBucket(name);
      if (m.sub.contains(name)) {
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().Is(ErrBucketExists));
      } else if (m.kv.contains(name)) {
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().Is(ErrIncompatibleValue));
      } else {
        ASSERT_TRUE(r) << r.error().Message();
        // operator[] inserts an empty child model with sequence 0.
        m.sub[name];
      }
      return;
    }
    // Only op 20 gets here, about 1% of the steps. Deleting a name the model has no bucket for
    // must fail.
    if (op < 21) {  // delete a bucket
      std::string name = Name();
      Status s = b->DeleteBucket(name);
      if (m.sub.contains(name)) {
        ASSERT_TRUE(s) << s.error().Message();
        m.sub.erase(name);
      } else {
        ASSERT_FALSE(s);
      }
      return;
    }
    // Ops 21 to 24 check that the store's sequence advances in step with the model.
    if (op < 25) {
      Result<uint64_t> n = b->NextSequence();
      ASSERT_TRUE(n);
      EXPECT_EQ(*n, ++m.seq);
      return;
    }
    // Ops 25 to 79: Put overwrites, and so does the model's assignment.
    if (op < 80) {  // put
      std::string k = Key(), v = Value();
      ASSERT_TRUE(b->Put(k, v));
      m.kv[k] = v;
      return;
    }
    // Ops 80 to 93: deleting a key that is absent must still succeed.
    if (op < 94) {  // delete
      std::string k = Key();
      ASSERT_TRUE(b->Delete(k));
      m.kv.erase(k);
      return;
    }
    // Delete a run of elements through a cursor.
    Cursor c = b->Cursor();
    // Ops 94 to 99 delete up to Pick(8) elements, starting at the first element at or after a
    // random key.
    KeyValue kv = c.Seek(Key());
    for (size_t n = Pick(8); kv && n > 0; --n) {
      // A nested bucket cannot be removed through the cursor; it must report ErrIncompatibleValue
      // and stays in the model.
      if (kv.bucket) {
        EXPECT_TRUE(c.Delete().error().Is(ErrIncompatibleValue));
      } else {
        ASSERT_TRUE(c.Delete());
        m.kv.erase(std::string(kv.key));
      }
      // The model erases only what the cursor actually deleted, so it stays correct wherever Next
      // lands.
      kv = c.Next();
    }
  }

  std::mt19937 rng_;
};

// The whole bucket equals its model, in order, seen through cursors and Get.
void Compare(Bucket* b, const Model& m, const std::string& path) {
  // Merges the cursor's single ordered stream against both sorted model maps: bucket entries
  // advance sub_it and plain entries advance kv_it, and each entry must be the next one its map
  // expects.
  ASSERT_NE(b, nullptr) << path;
  EXPECT_EQ(b->Sequence(), m.seq) << path;
  Cursor c = b->Cursor();
  auto kv_it = m.kv.begin();
  auto sub_it = m.sub.begin();
  for (KeyValue kv = c.First(); kv; kv = c.Next()) {
    if (kv.bucket) {
      ASSERT_TRUE(sub_it != m.sub.end() && sub_it->first == kv.key) << path << "/" << kv.key;
      Compare(b->GetBucket(kv.key), sub_it->second, path + "/" + std::string(kv.key));
      ++sub_it;
    } else {
      ASSERT_TRUE(kv_it != m.kv.end() && kv_it->first == kv.key) << path << "/" << kv.key;
      ASSERT_TRUE(kv.value == kv_it->second) << path << "/" << kv.key;
      // Get must agree with the cursor, which checks the lookup path as well as the iteration
      // path.
      ASSERT_TRUE(b->Get(kv.key) == std::optional<std::string_view>(kv_it->second));
      ++kv_it;
    }
  }
  // Leftover model entries mean the store lost elements.
  EXPECT_TRUE(kv_it == m.kv.end()) << path;
  EXPECT_TRUE(sub_it == m.sub.end()) << path;
}

// Every top-level bucket must be in the model, and the count must equal the model's, so both extra
// and missing buckets fail.
void CompareAll(DB& db, const Model& top) {
  ASSERT_TRUE(db.View([&](Tx& tx) -> Status {
    size_t n = 0;
    EXPECT_TRUE(tx.ForEach([&](std::string_view name, Bucket* b) -> Status {
      auto it = top.sub.find(std::string(name));
      EXPECT_TRUE(it != top.sub.end()) << name;
      if (it != top.sub.end()) Compare(b, it->second, std::string(name));
      ++n;
      return Ok();
    }));
    EXPECT_EQ(n, top.sub.size());
    return Ok();
  }));
}

// The parameter is the free-list type name passed to OpenOptions.
class ModelTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ModelTest, RandomTransactionsMatchTheModel) {
  TempDir dir;
  std::string path = dir.File("model.db");
  OpenOptions o;
  o.NewFilePageSize = 1024;  // small pages: many splits, merges and inline moves
  o.NoSync = true;
  o.FreelistType = GetParam();
  auto db = MustOpen(path, o);
  // Strict mode is turned on again after each reopen.
  db->SetStrictMode(true);
  Model committed;
  ModelRun run(static_cast<uint32_t>(EnvInt("KEELDB_MODEL_SEED", 7)));
  int txs = EnvInt("KEELDB_MODEL_TXS", 300);
  for (int t = 0; t < txs; ++t) {
    // A copy, so the changes of a rolled-back transaction never reach the committed model.
    Model working = committed;
    // About 80% of the transactions commit.
    bool commit = run.Pick(10) < 8;
    Status s = db->Update([&](Tx& tx) -> Status {
      for (size_t i = run.Pick(30) + 1; i > 0; --i) {
        run.Step(tx, nullptr, working, 0);
        // ASSERT inside Step returns only from Step, so the fatal flag is checked here and the
        // transaction is aborted.
        if (::testing::Test::HasFatalFailure()) return Fail(Error("step failed"));
      }
      // Returning a failure from Update rolls the transaction back; s must then be a failure.
      if (!commit) return Fail(Error("rolled back"));
      return Ok();
    });
    // Stops the test before a half-applied model can be compared.
    ASSERT_FALSE(::testing::Test::HasFatalFailure()) << "transaction " << t;
    if (commit) {
      ASSERT_TRUE(s) << "transaction " << t << ": " << s.error().Message();
      committed = std::move(working);
    } else {
      ASSERT_FALSE(s);
    }
    // Compares after transactions 0, 10, 20, and so on; any failure so far stops the test, naming
    // the transaction.
    if (t % 10 == 0) {
      CompareAll(*db, committed);
      ASSERT_FALSE(::testing::Test::HasFailure()) << "after transaction " << t;
    }
    // Reopens after transactions 49, 99, and so on, so the comparisons that follow read the state
    // back from the file.
    if (t % 50 == 49) {
      ASSERT_TRUE(db->Close());
      db = MustOpen(path, o);
      db->SetStrictMode(true);
    }
  }
  // A final full comparison, plus an empty consistency check.
  CompareAll(*db, committed);
  EXPECT_TRUE(testing::CheckTexts(*db).empty());
}

INSTANTIATE_TEST_SUITE_P(FreelistKinds, ModelTest, ::testing::Values("array", "hashmap"));

}  // namespace
}  // namespace tarnwick::keeldb
