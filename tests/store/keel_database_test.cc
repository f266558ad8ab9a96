// The key-value database on a real file in a temporary folder.
#include "store/keel_database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace tarnwick::store {
namespace {

using testing::Chacha;
using testing::RandomKeySet;
using testing::TempDir;

struct Note {
  std::string Id;
  std::string Text;
  int64_t Count = 0;
  TARNWICK_JSON_FIELDS(Id, Text, Count)
  bool operator==(const Note&) const = default;
};

Note N(std::string id, std::string text = "", int64_t count = 0) {
  return Note{std::move(id), std::move(text), count};
}

struct Bucket final : Createable {
  explicit Bucket(std::string name) : name(std::move(name)) {}
  std::string BucketName() const override { return name; }
  std::string name;
};

class KeelDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }

  void Open() {
    auto db = NewKeelDatabase(dir_.File("views.db"));
    ASSERT_TRUE(db) << db.error().Message();
    db_ = std::move(*db);
  }

  void Close() {
    ASSERT_TRUE(db_->Close());
    db_.reset();
  }

  TempDir dir_;
  std::unique_ptr<KeelDatabase> db_;
};

TEST_F(KeelDatabaseTest, PutCreatesTheBucketAndGetReadsItBack) {
  ASSERT_TRUE(db_->Put("Notes", "n1", N("n1", "hello", 3)));
  Note got;
  ASSERT_TRUE(db_->Get("Notes", "n1", got));
  EXPECT_EQ(got.Text, "hello");
  EXPECT_EQ(got.Count, 3);

  std::string text;
  ASSERT_TRUE(db_->Put("Settings", "Server", std::string("example.test")));
  ASSERT_TRUE(db_->Get("Settings", "Server", text));
  EXPECT_EQ(text, "example.test");

  Status empty_key = db_->Put("Notes", "", Note{});
  ASSERT_FALSE(empty_key);
  EXPECT_TRUE(empty_key.error().Is(keeldb::ErrKeyRequired));
}

TEST_F(KeelDatabaseTest, MissingKeysAndBucketsLeaveTheValueAlone) {
  ASSERT_TRUE(db_->Put("Notes", "n1", N("n1", "x", 1)));
  Note kept{"mine", "untouched", 7};

  Status missing = db_->Get("Notes", "F5BkAQXEMOJigrKyjW-F92", kept);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrDataNotFound));
  EXPECT_EQ(missing.error().Message(), "failed to find data: F5BkAQXEMOJigrKyjW-F92");

  Status no_bucket = db_->Get("Nothing", "n1", kept);
  ASSERT_FALSE(no_bucket);
  EXPECT_EQ(no_bucket.error().Message(), "no such bucket");
  EXPECT_TRUE(no_bucket.error().Is(ErrNoSuchBucket));

  // A stored value that does not fit the record fails and changes nothing.
  ASSERT_TRUE(db_->Put("Notes", "bad", std::string("just text")));
  EXPECT_FALSE(db_->Get("Notes", "bad", kept));
  EXPECT_EQ(kept.Text, "untouched");
  EXPECT_EQ(kept.Count, 7);
}

TEST_F(KeelDatabaseTest, ListGivesValuesInKeyOrder) {
  Bucket empty("Empty");
  ASSERT_TRUE(db_->Create({&empty}));
  std::vector<Note> notes{N("stale")};
  ASSERT_TRUE(db_->List("Empty", notes));
  EXPECT_TRUE(notes.empty());

  ASSERT_TRUE(db_->Put("Notes", "b", N("b")));
  ASSERT_TRUE(db_->Put("Notes", "a", N("a")));
  ASSERT_TRUE(db_->Put("Notes", "B", N("B")));
  ASSERT_TRUE(db_->List("Notes", notes));
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0].Id, "B");
  EXPECT_EQ(notes[1].Id, "a");
  EXPECT_EQ(notes[2].Id, "b");

  Status no_bucket = db_->List("Nothing", notes);
  ASSERT_FALSE(no_bucket);
  EXPECT_TRUE(no_bucket.error().Is(ErrNoSuchBucket));

  // One value that does not decode fails the whole list.
  ASSERT_TRUE(db_->Put("Notes", "c", std::string("text")));
  EXPECT_FALSE(db_->List("Notes", notes));
  EXPECT_EQ(notes.size(), 3u);
}

TEST_F(KeelDatabaseTest, ValuesOpenOnlyUnderTheirKeySetBucketAndKey) {
  auto keys = RandomKeySet();
  db_->SetCipher(Chacha(keys));
  ASSERT_TRUE(db_->Put("Notes", "n1", N("n1", "private words", 1)));
  ASSERT_TRUE(db_->Put("Notes", "n2", N("n2", "other", 2)));

  Note got;
  db_->SetCipher(nullptr);
  Status clear = db_->Get("Notes", "n1", got);
  ASSERT_FALSE(clear);  // sealed bytes are no JSON
  EXPECT_FALSE(clear.error().Is(crypto::ErrAuthenticationFailed));

  db_->SetCipher(Chacha(RandomKeySet()));
  Status other = db_->Get("Notes", "n1", got);
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().Is(crypto::ErrAuthenticationFailed));
  std::vector<Note> listed;
  EXPECT_FALSE(db_->List("Notes", listed));

  // A value copied byte for byte to another key, or another bucket.
  Close();
  testing::WithRawFile(dir_.File("views.db"), [](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* notes = tx.Bucket("Notes");
    std::string sealed(*notes->Get("n1"));
    if (Status s = notes->Put("n2", sealed); !s) return s;
    auto copy = tx.CreateBucket("Copy");
    if (!copy) return std::unexpected(copy.error());
    return (*copy)->Put("n1", sealed);
  });
  Open();
  db_->SetCipher(Chacha(keys));
  ASSERT_TRUE(db_->Get("Notes", "n1", got));
  EXPECT_EQ(got.Text, "private words");
  Status moved = db_->Get("Notes", "n2", got);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().Is(crypto::ErrAuthenticationFailed));
  EXPECT_FALSE(db_->Get("Copy", "n1", got));
}

// Updates held in memory during a long transaction (HoldUpdates): every
// operation of the transaction meets the held record as if it were stored,
// and what the transaction commits is what it would have stored without;
// what a part of it gives up (RollbackJoined) is gone from the held records
// too.
TEST_F(KeelDatabaseTest, HeldUpdatesActAsStoredOnesInTheirTransaction) {
  Bucket notes("Notes");
  ASSERT_TRUE(db_->Create({&notes}));
  auto bump = [](KeelDatabase& db) {
    Note value = N("n1", "first");
    return db.Update("Notes", "n1", value, [](Note& v, bool) -> Status {
      v.Count += 1;
      return Ok();
    });
  };
  struct Case {
    const char* name;
    std::function<Status(KeelDatabase&)> then;
    std::optional<int64_t> stored;  // none: no record
  };
  const Case cases[] = {
      {"held to the end", [](KeelDatabase&) { return Ok(); }, 3},
      {"read back",
       [](KeelDatabase& db) -> Status {
         Note got;
         if (Status s = db.Get("Notes", "n1", got); !s) return s;
         EXPECT_EQ(got, N("n1", "first", 3));
         return Ok();
       },
       3},
      {"listed",
       [](KeelDatabase& db) -> Status {
         std::vector<Note> listed;
         if (Status s = db.List("Notes", listed); !s) return s;
         EXPECT_EQ(listed, std::vector<Note>{N("n1", "first", 3)});
         return Ok();
       },
       3},
      {"put over",
       [&](KeelDatabase& db) -> Status {
         if (Status s = db.Put("Notes", "n1", N("n1", "put", 10)); !s) return s;
         return bump(db);
       },
       11},
      {"deleted", [](KeelDatabase& db) { return db.Delete("Notes", "n1"); }, std::nullopt},
      {"committed in part, then changed again",
       [&](KeelDatabase& db) -> Status {
         if (Status s = db.CommitJoined(); !s) return s;
         return bump(db);
       },
       4},
      {"given up before any commit", [](KeelDatabase& db) { return db.RollbackJoined(); },
       std::nullopt},
      {"changed after a commit, given up, then changed again",
       [&](KeelDatabase& db) -> Status {
         if (Status s = db.CommitJoined(); !s) return s;
         for (int i = 0; i < 2; ++i) {
           if (Status u = bump(db); !u) return u;
         }
         if (Status r = db.RollbackJoined(); !r) return r;
         return bump(db);
       },
       4},
      {"put over after a commit, then given up",
       [](KeelDatabase& db) -> Status {
         if (Status s = db.CommitJoined(); !s) return s;
         if (Status s = db.Put("Notes", "n1", N("n1", "put", 10)); !s) return s;
         return db.RollbackJoined();
       },
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db_->Delete("Notes", "n1"));
    Status s = db_->InTransaction([&]() -> Status {
      db_->HoldUpdates();
      for (int i = 0; i < 3; ++i) {
        if (Status u = bump(*db_); !u) return u;
      }
      return c.then(*db_);
    });
    ASSERT_TRUE(s) << s.error().Message();
    Close();
    Open();
    Note got;
    Status read = db_->Get("Notes", "n1", got);
    if (c.stored) {
      ASSERT_TRUE(read) << read.error().Message();
      EXPECT_EQ(got.Count, *c.stored);
    } else {
      EXPECT_TRUE(!read && read.error().Is(ErrDataNotFound));
    }
  }

  // A transaction that fails stores none of its held records.
  ASSERT_TRUE(db_->Delete("Notes", "n1"));
  Status failed = db_->InTransaction([&]() -> Status {
    db_->HoldUpdates();
    if (Status u = bump(*db_); !u) return u;
    return Fail("planted");
  });
  ASSERT_FALSE(failed);
  Note got;
  EXPECT_FALSE(db_->Get("Notes", "n1", got));
}

TEST_F(KeelDatabaseTest, UpdateIsAReadModifyWrite) {
  Bucket notes("Notes");
  ASSERT_TRUE(db_->Create({&notes}));

  // Missing key: the caller's value and exists = false; what is left is stored.
  Note value{"n1", "prefilled", 0};
  bool seen_exists = true;
  ASSERT_TRUE(db_->Update("Notes", "n1", value, [&](Note& v, bool exists) -> Status {
    seen_exists = exists;
    EXPECT_EQ(v.Text, "prefilled");
    v.Count = 1;
    return Ok();
  }));
  EXPECT_FALSE(seen_exists);

  // Stored key: the stored value and exists = true.
  Note second{"ignored", "ignored", 100};
  ASSERT_TRUE(db_->Update("Notes", "n1", second, [&](Note& v, bool exists) -> Status {
    EXPECT_TRUE(exists);
    EXPECT_EQ(v.Text, "prefilled");
    v.Count += 1;
    return Ok();
  }));
  Note got;
  ASSERT_TRUE(db_->Get("Notes", "n1", got));
  EXPECT_EQ(got.Count, 2);

  // A failing function writes nothing and its error comes back unchanged.
  const Error planted = Error::Sentinel("planted");
  Status failed = db_->Update("Notes", "n1", got, [&](Note& v, bool) -> Status {
    v.Count = 99;
    return Fail(planted);
  });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().SameIdentity(planted));
  ASSERT_TRUE(db_->Get("Notes", "n1", got));
  EXPECT_EQ(got.Count, 2);

  // A missing bucket is an error and the function is not called.
  bool called = false;
  Status no_bucket = db_->Update("Nothing", "n1", got, [&](Note&, bool) -> Status {
    called = true;
    return Ok();
  });
  ASSERT_FALSE(no_bucket);
  EXPECT_TRUE(no_bucket.error().Is(ErrNoSuchBucket));
  EXPECT_FALSE(called);
}

TEST_F(KeelDatabaseTest, ConcurrentUpdatesDoNotLoseWrites) {
  ASSERT_TRUE(db_->SetNoSync(true));
  Bucket counters("Counters");
  ASSERT_TRUE(db_->Create({&counters}));
  constexpr int kPerThread = 50;
  auto bump = [&] {
    for (int i = 0; i < kPerThread; ++i) {
      Note n;
      EXPECT_TRUE(db_->Update("Counters", "c", n, [](Note& v, bool) -> Status {
        ++v.Count;
        return Ok();
      }));
    }
  };
  std::thread a(bump), b(bump);
  a.join();
  b.join();
  Note got;
  ASSERT_TRUE(db_->Get("Counters", "c", got));
  EXPECT_EQ(got.Count, 2 * kPerThread);
}

TEST_F(KeelDatabaseTest, DeleteAndCreate) {
  ASSERT_TRUE(db_->Put("Notes", "n1", N("n1")));
  ASSERT_TRUE(db_->Delete("Notes", "n1"));
  ASSERT_TRUE(db_->Delete("Notes", "n1"));  // a missing key is no error
  Note got;
  EXPECT_TRUE(db_->Get("Notes", "n1", got).error().Is(ErrDataNotFound));
  EXPECT_TRUE(db_->Delete("Nothing", "n1").error().Is(ErrNoSuchBucket));

  // Create keeps existing buckets and their records; a failure rolls back
  // every bucket of the call.
  ASSERT_TRUE(db_->Put("Notes", "kept", N("kept")));
  Bucket notes("Notes"), fresh("Fresh"), unnamed(""), later("Later");
  ASSERT_TRUE(db_->Create({&notes, &fresh}));
  ASSERT_TRUE(db_->Get("Notes", "kept", got));
  std::vector<Note> none;
  ASSERT_TRUE(db_->List("Fresh", none));

  Status failed = db_->Create({&later, &unnamed});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(keeldb::ErrBucketNameRequired));
  EXPECT_TRUE(db_->List("Later", none).error().Is(ErrNoSuchBucket));
}

TEST_F(KeelDatabaseTest, EmptyBucketsClearsOnlyTheNamedOnesAndSurvivesAReopen) {
  ASSERT_TRUE(db_->Put("Notes", "n1", N("n1", "gone")));
  ASSERT_TRUE(db_->Put("Notes", "n2", N("n2", "gone too")));
  ASSERT_TRUE(db_->Put("Kept", "k1", N("k1", "stays")));
  ASSERT_TRUE(db_->EmptyBuckets({"Notes", "Fresh"}));
  Close();
  Open();
  std::vector<Note> notes{N("stale")};
  ASSERT_TRUE(db_->List("Notes", notes));
  EXPECT_TRUE(notes.empty());
  // A bucket that was missing now exists, empty, so the views can write it.
  std::vector<Note> fresh{N("stale")};
  ASSERT_TRUE(db_->List("Fresh", fresh));
  EXPECT_TRUE(fresh.empty());
  Note kept;
  ASSERT_TRUE(db_->Get("Kept", "k1", kept));
  EXPECT_EQ(kept.Text, "stays");
  // New records go in as before.
  ASSERT_TRUE(db_->Put("Notes", "n3", N("n3", "new")));
  ASSERT_TRUE(db_->List("Notes", notes));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].Id, "n3");
}

// Inside InTransaction the calling thread's operations share one write
// transaction: its reads see its writes at once, another thread's reads see
// them only after the commit, and another thread's write waits for it.
TEST_F(KeelDatabaseTest, OneTransactionIsSeenWholeByOthersAfterItsCommit) {
  ASSERT_TRUE(db_->Put("Notes", "old", N("old", "before")));
  std::atomic<bool> other_wrote{false};
  std::thread writer;
  Status s = db_->InTransaction([&]() -> Status {
    EXPECT_TRUE(db_->Put("Notes", "n1", N("n1", "first")));
    Note updated;
    EXPECT_TRUE(db_->Update("Notes", "n1", updated, [](Note& v, bool exists) -> Status {
      EXPECT_TRUE(exists);
      v.Count = 7;
      return Ok();
    }));
    EXPECT_TRUE(db_->Delete("Notes", "old"));
    Note got;
    EXPECT_TRUE(db_->Get("Notes", "n1", got));
    EXPECT_EQ(got.Count, 7);
    std::vector<Note> listed;
    EXPECT_TRUE(db_->List("Notes", listed));
    EXPECT_EQ(listed.size(), 1u);
    // Another thread reads the last commit, and its write waits.
    std::thread reader([&] {
      Note seen;
      EXPECT_TRUE(db_->Get("Notes", "n1", seen).error().Is(ErrDataNotFound));
      EXPECT_TRUE(db_->Get("Notes", "old", seen));
    });
    reader.join();
    writer = std::thread([&] {
      EXPECT_TRUE(db_->Put("Notes", "n2", N("n2", "other thread")));
      other_wrote = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(other_wrote);
    // A nested call joins the running transaction.
    return db_->InTransaction([&] { return db_->Put("Notes", "n3", N("n3", "nested")); });
  });
  ASSERT_TRUE(s) << s.error().Message();
  writer.join();
  Close();
  Open();
  std::vector<Note> all;
  ASSERT_TRUE(db_->List("Notes", all));
  std::vector<std::string> ids;
  for (const Note& n : all) ids.push_back(n.Id);
  EXPECT_EQ(ids, (std::vector<std::string>{"n1", "n2", "n3"}));
  EXPECT_EQ(all[0].Count, 7);
}

// A failure of the work, or of a nested call's work, rolls back every write
// the transaction made and comes back unchanged; the database goes on.
TEST_F(KeelDatabaseTest, AFailedTransactionLeavesNothing) {
  ASSERT_TRUE(db_->Put("Notes", "kept", N("kept", "before")));
  struct Case {
    const char* label;
    std::function<Status()> work;
  };
  const Case cases[] = {
      {"the work fails",
       [&]() -> Status {
         EXPECT_TRUE(db_->Put("Notes", "n1", N("n1")));
         EXPECT_TRUE(db_->Put("Other", "n2", N("n2")));
         EXPECT_TRUE(db_->Delete("Notes", "kept"));
         return Fail("view refused");
       }},
      {"a nested call fails",
       [&]() -> Status {
         EXPECT_TRUE(db_->Put("Notes", "n1", N("n1")));
         return db_->InTransaction([&]() -> Status {
           EXPECT_TRUE(db_->Put("Notes", "kept", N("kept", "changed")));
           return Fail("view refused");
         });
       }},
      {"an update's change fails after other writes",
       [&]() -> Status {
         EXPECT_TRUE(db_->Put("Other", "n2", N("n2")));
         Note n;
         return db_->Update("Notes", "kept", n,
                            [](Note&, bool) -> Status { return Fail("view refused"); });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Status s = db_->InTransaction(c.work);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), "view refused");
    Note got;
    EXPECT_TRUE(db_->Get("Notes", "n1", got).error().Is(ErrDataNotFound));
    EXPECT_TRUE(db_->Get("Other", "n2", got).error().Is(ErrNoSuchBucket));
    ASSERT_TRUE(db_->Get("Notes", "kept", got));
    EXPECT_EQ(got.Text, "before");
  }
  ASSERT_TRUE(db_->InTransaction([&] { return db_->Put("Notes", "n1", N("n1")); }));
  Note got;
  EXPECT_TRUE(db_->Get("Notes", "n1", got));
}

TEST_F(KeelDatabaseTest, SetNoSyncSwitchesOnlyOnChange) {
  EXPECT_FALSE(db_->NoSync());
  ASSERT_TRUE(db_->SetNoSync(true));
  ASSERT_TRUE(db_->SetNoSync(true));
  EXPECT_TRUE(db_->NoSync());
  ASSERT_TRUE(db_->Put("Notes", "n1", N("n1", "bulk")));
  ASSERT_TRUE(db_->SetNoSync(false));  // flushes what was written meanwhile
  EXPECT_FALSE(db_->NoSync());
  Close();
  Open();
  Note got;
  ASSERT_TRUE(db_->Get("Notes", "n1", got));
  EXPECT_EQ(got.Text, "bulk");

  Close();
  auto closed = NewKeelDatabase(dir_.File("closed.db"));
  ASSERT_TRUE(closed);
  ASSERT_TRUE((*closed)->Close());
  EXPECT_TRUE((*closed)->Put("Notes", "n1", Note{}).error().Is(keeldb::ErrDatabaseNotOpen));
  EXPECT_TRUE((*closed)->Get("Notes", "n1", got).error().Is(keeldb::ErrDatabaseNotOpen));
  Open();
}

// Counts the values it opens, passing the work to another cipher.
class CountingCipher final : public crypto::Cipher {
 public:
  explicit CountingCipher(crypto::CipherPtr inner) : inner_(std::move(inner)) {}
  Result<crypto::Bytes> Decrypt(crypto::ByteView data, crypto::ByteView ad) const override {
    ++opened;
    return inner_->Decrypt(data, ad);
  }
  Result<crypto::Bytes> Encrypt(crypto::ByteView data, crypto::ByteView ad) const override {
    return inner_->Encrypt(data, ad);
  }
  mutable std::atomic<int> opened{0};

 private:
  crypto::CipherPtr inner_;
};

// Passes the work to another cipher; when armed, the next Decrypt waits
// until released, so that a test can write while a read is half done.
class PausingCipher final : public crypto::Cipher {
 public:
  explicit PausingCipher(crypto::CipherPtr inner) : inner_(std::move(inner)) {}
  Result<crypto::Bytes> Decrypt(crypto::ByteView data, crypto::ByteView ad) const override {
    std::unique_lock lock(mu_);
    if (armed_) {
      armed_ = false;
      paused_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !paused_; });
    }
    lock.unlock();
    return inner_->Decrypt(data, ad);
  }
  Result<crypto::Bytes> Encrypt(crypto::ByteView data, crypto::ByteView ad) const override {
    return inner_->Encrypt(data, ad);
  }
  void Arm() {
    std::lock_guard lock(mu_);
    armed_ = true;
  }
  void WaitUntilPaused() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return paused_; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    paused_ = false;
    changed_.notify_all();
  }

 private:
  crypto::CipherPtr inner_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  mutable bool armed_ = false;
  mutable bool paused_ = false;
};

// The records a read that keeps nothing gives: every value opened and
// decoded afresh, the way List read before records were kept.
Result<std::vector<Note>> DirectList(KeelDatabase& db, std::string_view bucket) {
  auto values = db.ListJson(bucket);
  if (!values) return std::unexpected(values.error());
  std::vector<Note> notes;
  for (const Json& v : *values) {
    Note n{};
    if (auto s = FromJson(v, n); !s) return std::unexpected(s.error());
    notes.push_back(n);
  }
  return notes;
}

Result<Note> DirectGet(KeelDatabase& db, std::string_view bucket, std::string_view key) {
  auto value = db.GetJson(bucket, key);
  if (!value) return std::unexpected(value.error());
  Note n{};
  if (auto s = FromJson(*value, n); !s) return std::unexpected(s.error());
  return n;
}

template <typename T>
std::string Outcome(const Result<T>& r) {
  return r ? std::string("ok") : "error: " + r.error().Message();
}

// Every list and lookup of the two buckets gives what a direct read gives:
// the same records, or the same error.
void ExpectSameAsDirectReads(KeelDatabase& db) {
  for (std::string_view bucket : {"Notes", "Other"}) {
    SCOPED_TRACE(bucket);
    const auto direct = DirectList(db, bucket);
    for (int round = 0; round < 2; ++round) {  // filling the cache, then from it
      auto shared = db.ListShared<Note>(bucket);
      ASSERT_EQ(Outcome(shared), Outcome(direct));
      std::vector<Note> listed;
      if (direct) {
        ASSERT_TRUE(db.List(bucket, listed));
        EXPECT_EQ(listed, *direct);
        ASSERT_EQ(shared->size(), direct->size());
        for (size_t i = 0; i < shared->size(); ++i) EXPECT_EQ((*shared)[i], (*direct)[i]);
      }
    }
    for (std::string_view key : {"n1", "n2", "n3", "n4", "n5", "missing"}) {
      SCOPED_TRACE(key);
      const auto direct_one = DirectGet(db, bucket, key);
      const auto got = db.GetRecord<Note>(bucket, key);
      ASSERT_EQ(Outcome(got), Outcome(direct_one));
      if (got) {
        EXPECT_EQ(*got, *direct_one);
      }
    }
  }
}

// The decoded records a database keeps are opened once, and every later
// list brings back only what was written since.
TEST_F(KeelDatabaseTest, KeptRecordsAreOpenedOnce) {
  auto counting = std::make_shared<CountingCipher>(Chacha(RandomKeySet()));
  db_->SetCipher(counting);
  for (const char* id : {"n1", "n2", "n3"}) ASSERT_TRUE(db_->Put("Notes", id, N(id, "text")));
  std::vector<Note> notes;
  ASSERT_TRUE(db_->List("Notes", notes));
  EXPECT_EQ(counting->opened, 3);
  EXPECT_EQ(db_->CachedRecordCount(), 3u);
  ASSERT_TRUE(db_->List("Notes", notes));
  ASSERT_TRUE(db_->GetRecord<Note>("Notes", "n2"));
  EXPECT_TRUE(db_->GetRecord<Note>("Notes", "n9").error().Is(ErrDataNotFound));
  EXPECT_EQ(counting->opened, 3);

  // A list a reader holds stays as it was read when a write follows.
  auto held = db_->ListShared<Note>("Notes");
  ASSERT_TRUE(held);
  ASSERT_TRUE(db_->Put("Notes", "n2", N("n2", "changed")));
  ASSERT_TRUE(db_->GetRecord<Note>("Notes", "n1"));  // not written: still kept
  EXPECT_EQ(counting->opened, 3);
  ASSERT_TRUE(db_->List("Notes", notes));
  EXPECT_EQ(counting->opened, 4);
  EXPECT_EQ(notes[1].Text, "changed");
  ASSERT_EQ(held->size(), 3u);
  EXPECT_EQ((*held)[1].Text, "text");

  // Each type a bucket is read as is kept apart.
  std::vector<Json> raw;
  ASSERT_TRUE(db_->List("Notes", raw));
  EXPECT_EQ(counting->opened, 7);
  EXPECT_EQ(db_->CachedRecordCount(), 6u);
}

// After each kind of write, committed, rolled back or failed, the kept
// records are what a direct read of the file gives.
TEST_F(KeelDatabaseTest, KeptRecordsFollowEveryWrite) {
  db_->SetCipher(Chacha(RandomKeySet()));
  for (const char* id : {"n1", "n2", "n3"}) ASSERT_TRUE(db_->Put("Notes", id, N(id, "first")));
  ASSERT_TRUE(db_->Put("Other", "n1", N("n1", "other")));
  auto bump = [](Note& n, bool) -> Status {
    ++n.Count;
    return Ok();
  };
  struct Case {
    const char* label;
    std::function<Status()> writes;
    bool succeeds;
  };
  const Case cases[] = {
      {"a put of a new key", [&] { return db_->Put("Notes", "n4", N("n4", "new")); }, true},
      {"a put over a kept key", [&] { return db_->Put("Notes", "n1", N("n1", "second")); }, true},
      {"a delete", [&] { return db_->Delete("Notes", "n3"); }, true},
      {"an update",
       [&] {
         Note n;
         return db_->Update("Notes", "n2", n, bump);
       },
       true},
      {"an update whose change fails",
       [&] {
         Note n;
         return db_->Update("Notes", "n2", n, [](Note& v, bool) -> Status {
           v.Text = "never stored";
           return Fail("refused");
         });
       },
       false},
      {"a committed transaction, read by another thread meanwhile",
       [&] {
         return db_->InTransaction([&]() -> Status {
           EXPECT_TRUE(db_->Put("Notes", "n5", N("n5", "in a transaction")));
           EXPECT_TRUE(db_->Delete("Notes", "n4"));
           Note n;
           EXPECT_TRUE(db_->Update("Notes", "n1", n, bump));
           EXPECT_TRUE(db_->Put("Other", "n2", N("n2", "other too")));
           // The transaction's own thread reads its writes...
           std::vector<Note> own;
           EXPECT_TRUE(db_->List("Notes", own));
           EXPECT_EQ(own.back().Id, "n5");
           EXPECT_TRUE(db_->GetRecord<Note>("Notes", "n4").error().Is(ErrDataNotFound));
           // ...another thread the last commit, which it may keep.
           std::thread([&] {
             std::vector<Note> seen;
             EXPECT_TRUE(db_->List("Notes", seen));
             EXPECT_EQ(seen.back().Id, "n4");
             EXPECT_TRUE(db_->GetRecord<Note>("Notes", "n5").error().Is(ErrDataNotFound));
           }).join();
           return Ok();
         });
       },
       true},
      {"a rolled-back transaction",
       [&] {
         return db_->InTransaction([&]() -> Status {
           EXPECT_TRUE(db_->Put("Notes", "n1", N("n1", "rolled back")));
           EXPECT_TRUE(db_->Delete("Notes", "n2"));
           EXPECT_TRUE(db_->Put("Notes", "n3", N("n3", "rolled back")));
           EXPECT_EQ(db_->GetRecord<Note>("Notes", "n1")->Text, "rolled back");
           std::vector<Note> own;
           EXPECT_TRUE(db_->List("Notes", own));
           return Fail("view refused");
         });
       },
       false},
      {"a transaction the store fails",
       [&] {
         return db_->InTransaction([&]() -> Status {
           EXPECT_TRUE(db_->Put("Notes", "n4", N("n4", "never committed")));
           return db_->Put("Notes", "", N("no key"));
         });
       },
       false},
      {"a rebuild: buckets emptied and written again",
       [&] {
         return db_->InTransaction([&]() -> Status {
           EXPECT_TRUE(db_->EmptyBuckets({"Notes", "Other"}));
           EXPECT_TRUE(db_->Put("Notes", "n2", N("n2", "rebuilt")));
           return db_->Put("Notes", "n4", N("n4", "rebuilt"));
         });
       },
       true},
      {"a rebuild rolled back",
       [&] {
         return db_->InTransaction([&]() -> Status {
           EXPECT_TRUE(db_->EmptyBuckets({"Notes"}));
           EXPECT_TRUE(db_->Put("Notes", "n3", N("n3", "rolled back")));
           return Fail("view refused");
         });
       },
       false},
      {"an emptying of its own", [&] { return db_->EmptyBuckets({"Other"}); }, true},
      {"a value that no longer decodes",
       [&] { return db_->Put("Notes", "n4", std::string("just text")); }, true},
      {"the bad value replaced", [&] { return db_->Put("Notes", "n4", N("n4", "fixed")); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ExpectSameAsDirectReads(*db_);  // every bucket kept before the writes
    EXPECT_GT(db_->CachedRecordCount(), 0u);
    Status s = c.writes();
    EXPECT_EQ(s.has_value(), c.succeeds) << (s ? "" : s.error().Message());
    ExpectSameAsDirectReads(*db_);
  }
}

// DropRecordCache (what Lock calls) wipes and drops the kept records and
// keeps none until the next SetCipher; reads and writes go on meanwhile.
TEST_F(KeelDatabaseTest, DroppingTheCacheKeepsNothingUntilTheNextCipher) {
  auto keys = RandomKeySet();
  db_->SetCipher(Chacha(keys));
  ASSERT_TRUE(db_->Put("Notes", "n1", N("n1", "kept")));
  ASSERT_TRUE(db_->Put("Notes", "n2", N("n2", "kept")));
  ExpectSameAsDirectReads(*db_);
  EXPECT_EQ(db_->CachedRecordCount(), 2u);

  db_->DropRecordCache();
  EXPECT_EQ(db_->CachedRecordCount(), 0u);
  ASSERT_TRUE(db_->Put("Notes", "n3", N("n3", "while locked")));
  ExpectSameAsDirectReads(*db_);
  EXPECT_EQ(db_->CachedRecordCount(), 0u);

  db_->SetCipher(Chacha(keys));
  ExpectSameAsDirectReads(*db_);
  EXPECT_EQ(db_->CachedRecordCount(), 3u);
  // A cipher that opens nothing: nothing decoded under the old one is used.
  db_->SetCipher(Chacha(RandomKeySet()));
  std::vector<Note> notes;
  EXPECT_TRUE(db_->List("Notes", notes).error().Is(crypto::ErrAuthenticationFailed));
  EXPECT_TRUE(db_->GetRecord<Note>("Notes", "n1").error().Is(crypto::ErrAuthenticationFailed));

  db_->SetCipher(Chacha(keys));
  ExpectSameAsDirectReads(*db_);
}

// A large bucket is opened on several threads: the records still come in
// key order, and the error is the one a direct read gives (a value that
// does not open before one that does not decode, then the first by key).
TEST_F(KeelDatabaseTest, ALargeBucketReadsLikeASmallOne) {
  auto keys = RandomKeySet();
  db_->SetCipher(Chacha(keys));
  auto key_of = [](int i) {
    std::string key = std::to_string(i);
    return "n" + std::string(5 - key.size(), '0') + key;
  };
  ASSERT_TRUE(db_->InTransaction([&]() -> Status {
    for (int i = 0; i < 4500; ++i) {
      if (auto s = db_->Put("Notes", key_of(i), N(key_of(i), "text", i)); !s) return s;
    }
    return Ok();
  }));
  auto expect_as_direct = [&](const char* label) {
    SCOPED_TRACE(label);
    db_->SetCipher(Chacha(keys));  // nothing kept: read every value again
    const auto direct = DirectList(*db_, "Notes");
    auto shared = db_->ListShared<Note>("Notes");
    ASSERT_EQ(Outcome(shared), Outcome(direct));
    if (!direct) return;
    ASSERT_EQ(shared->size(), direct->size());
    for (size_t i = 0; i < shared->size(); ++i) {
      EXPECT_EQ(shared->key(i), key_of(static_cast<int>(i)));
      EXPECT_EQ((*shared)[i], (*direct)[i]);
    }
  };
  expect_as_direct("every value good");
  ASSERT_TRUE(db_->Put("Notes", key_of(3900), std::string("not a note")));
  ASSERT_TRUE(db_->Put("Notes", key_of(1200), std::string("not a note either")));
  expect_as_direct("two values that do not decode");
  db_->SetCipher(Chacha(RandomKeySet()));
  ASSERT_TRUE(db_->Put("Notes", key_of(4400), N("sealed under other keys")));
  expect_as_direct("and one that does not open");
}

// A read that opened values while another thread wrote keeps nothing it
// read: neither a first read of the bucket nor one that brings stale keys
// up to date.
TEST_F(KeelDatabaseTest, AReadBesideAWriteKeepsNothingItRead) {
  auto pausing = std::make_shared<PausingCipher>(Chacha(RandomKeySet()));
  db_->SetCipher(pausing);
  for (bool kept_before : {false, true}) {
    SCOPED_TRACE(kept_before ? "bringing stale keys up to date" : "a first read");
    ASSERT_TRUE(db_->EmptyBuckets({"Notes"}));
    ASSERT_TRUE(db_->Put("Notes", "n1", N("n1", "first")));
    ASSERT_TRUE(db_->Put("Notes", "n2", N("n2", "first")));
    if (kept_before) {
      std::vector<Note> notes;
      ASSERT_TRUE(db_->List("Notes", notes));
      ASSERT_TRUE(db_->Put("Notes", "n1", N("n1", "second")));  // n1 stale
    }
    pausing->Arm();
    std::thread reader([&] {
      std::vector<Note> notes;
      EXPECT_TRUE(db_->List("Notes", notes));
    });
    pausing->WaitUntilPaused();  // the reader holds the values it read
    ASSERT_TRUE(db_->Put("Notes", "n2", N("n2", "written meanwhile")));
    ASSERT_TRUE(db_->Put("Notes", "n1", N("n1", "written meanwhile")));
    pausing->Release();
    reader.join();
    ExpectSameAsDirectReads(*db_);
    EXPECT_EQ(db_->GetRecord<Note>("Notes", "n1")->Text, "written meanwhile");
    EXPECT_EQ(db_->GetRecord<Note>("Notes", "n2")->Text, "written meanwhile");
  }
}

// Threads that write and read at once leave the kept records equal to the
// file.
TEST_F(KeelDatabaseTest, KeptRecordsSurviveConcurrentWritersAndReaders) {
  db_->SetCipher(Chacha(RandomKeySet()));
  for (const char* id : {"n1", "n2", "n3"}) ASSERT_TRUE(db_->Put("Notes", id, N(id)));
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (const char* id : {"n1", "n2"}) {
    threads.emplace_back([&, id] {
      for (int i = 0; i < 100; ++i) {
        Note n;
        EXPECT_TRUE(db_->Update("Notes", id, n, [](Note& v, bool) -> Status {
          ++v.Count;
          return Ok();
        }));
        if (i % 10 == 0) {
          EXPECT_TRUE(db_->Delete("Notes", "n3"));
        } else if (i % 10 == 5) {
          EXPECT_TRUE(db_->Put("Notes", "n3", N("n3")));
        }
      }
    });
  }
  std::thread reader([&] {
    while (!done) {
      std::vector<Note> notes;
      EXPECT_TRUE(db_->List("Notes", notes));
      (void)db_->GetRecord<Note>("Notes", "n1");
    }
  });
  for (auto& t : threads) t.join();
  done = true;
  reader.join();
  ExpectSameAsDirectReads(*db_);
  EXPECT_EQ(db_->GetRecord<Note>("Notes", "n1")->Count, 100);
  EXPECT_EQ(db_->GetRecord<Note>("Notes", "n2")->Count, 100);
}

TEST(KeelDatabasePathTest, DotAloneNamesModelsDb) {
  struct Case {
    std::string path;
    std::string file;
  };
  const Case cases[] = {
      {".", "models.db"},
      {"settings.db", "settings.db"},
      {"./.", "."},
      {"a/.", "a"},
      {"dir/models", "dir/models"},
      {"a//b/../c.db", "a/c.db"},
      {"/data/.", "/data"},
      {"./settings.db", "settings.db"},
      {"..", ".."},
      {"", "."},
  };
  for (const Case& c : cases) EXPECT_EQ(KeelDatabaseFilePath(c.path), c.file) << c.path;

  // Opened in the working directory.
  TempDir dir;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto db = NewKeelDatabase(".");
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(db) << db.error().Message();
  EXPECT_EQ((*db)->Path(), ".");
  EXPECT_EQ((*db)->FilePath(), "models.db");
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("models.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  ASSERT_TRUE((*db)->Close());

  auto folder = NewKeelDatabase(dir.path() + "/.");
  ASSERT_FALSE(folder);  // a folder, never "models.db"
}

}  // namespace
}  // namespace tarnwick::store
