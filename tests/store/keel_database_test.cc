// The key-value database on a real file in a temporary folder.
#include "store/keel_database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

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
