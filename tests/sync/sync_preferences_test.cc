/*
 * Tests a SyncPreferences record that caches Server, Token and LastSerial and keeps them in the
 * "SyncPreferences" bucket of a keel database. The setters write the bucket first and change the
 * cache only when the write succeeds. Update re-reads the bucket into the cache: it skips missing
 * keys and stops at the first other error. Sealed values open only under the cipher that wrote
 * them. SetLogin stores server and token together or leaves both as they were. Readers racing one
 * writer never see a partly written token.
 */
#include "sync/sync_preferences.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "crypto/cipher.h"
#include "crypto/keyset.h"
#include "keeldb/keeldb.h"
#include "store/keel_database.h"
#include "support/files.h"

namespace tarnwick::sync {
namespace {

using tarnwick::testing::TempDir;

// Builds a cipher whose 32 key bytes all equal `seed`, so a test can make the same key twice or
// two different keys just by choosing the character.
std::shared_ptr<crypto::ChachaCipher> CipherFromSeed(char seed) {
  std::string bytes(32, seed);
  auto ks = crypto::NewKeySetFromBytes(crypto::AsBytes(bytes));
  EXPECT_TRUE(ks);
  return std::make_shared<crypto::ChachaCipher>(*ks);
}

class SyncPreferencesTest : public ::testing::Test {
 protected:
  // Each test gets a new database file in its own temporary folder and one record made by
  // NewSyncPreferences, which leaves the bucket in place: the first test's Update on the empty
  // file succeeds.
  void SetUp() override {
    auto db = store::NewKeelDatabase(dir_.File("settings.db"));
    ASSERT_TRUE(db) << db.error().Message();
    db_ = std::move(*db);
    auto prefs = NewSyncPreferences(*db_);
    ASSERT_TRUE(prefs) << prefs.error().Message();
    prefs_ = std::move(*prefs);
  }

  // Reads only the record's cache and never calls Update, so it shows what the last successful
  // setter or Update left there.
  void ExpectValues(std::string_view server, std::string_view token, std::string_view serial) {
    EXPECT_EQ(prefs_->Server(), server);
    EXPECT_EQ(prefs_->Token(), token);
    EXPECT_EQ(prefs_->LastSerial(), serial);
  }

  TempDir dir_;
  std::unique_ptr<store::KeelDatabase> db_;
  std::unique_ptr<SyncPreferencesRecord> prefs_;
};

TEST_F(SyncPreferencesTest, NewDatabaseUpdatesToEmptyValues) {
  EXPECT_EQ(prefs_->BucketName(), "SyncPreferences");
  // On a new file all three keys are missing, and missing keys are not an error, so Update
  // succeeds and every value stays empty.
  ASSERT_TRUE(prefs_->Update());
  ExpectValues("", "", "");
}

TEST_F(SyncPreferencesTest, SettersStoreJsonStringsThatAnotherRecordReads) {
  ASSERT_TRUE(prefs_->SetServer("sync.example.com"));
  ASSERT_TRUE(prefs_->SetToken("tok"));
  ASSERT_TRUE(prefs_->SetLastSerial("----------4"));
  ExpectValues("sync.example.com", "tok", "----------4");

  // Each setter stores its value as a JSON string under its own key name, which a plain GetJson on
  // the same database reads back.
  for (auto [key, want] : {std::pair{"Server", "sync.example.com"}, std::pair{"Token", "tok"},
                           std::pair{"LastSerial", "----------4"}}) {
    auto json = db_->GetJson("SyncPreferences", key);
    ASSERT_TRUE(json) << key;
    EXPECT_EQ(*json, Json(want)) << key;
  }

  // A second record on the same database finds the bucket and the values.
  auto again = NewSyncPreferences(*db_);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ((*again)->Server(), "");  // nothing cached before Update
  ASSERT_TRUE((*again)->Update());
  EXPECT_EQ((*again)->Server(), "sync.example.com");
  EXPECT_EQ((*again)->Token(), "tok");
  EXPECT_EQ((*again)->LastSerial(), "----------4");
}

TEST_F(SyncPreferencesTest, UpdateSkipsMissingKeys) {
  ASSERT_TRUE(prefs_->SetServer("old-server"));
  ASSERT_TRUE(prefs_->SetLastSerial("old-serial"));
  // After these writes only Token is left in the bucket, so Update takes "only-token" and keeps
  // the cached server and serial.
  ASSERT_TRUE(db_->Delete("SyncPreferences", "Server"));
  ASSERT_TRUE(db_->Delete("SyncPreferences", "LastSerial"));
  ASSERT_TRUE(db_->Put("SyncPreferences", "Token", std::string("only-token")));

  ASSERT_TRUE(prefs_->Update());
  ExpectValues("old-server", "only-token", "old-serial");
}

TEST_F(SyncPreferencesTest, UpdateStopsAtTheFirstOtherError) {
  ASSERT_TRUE(prefs_->SetServer("s1"));
  ASSERT_TRUE(prefs_->SetToken("t1"));
  ASSERT_TRUE(prefs_->SetLastSerial("l1"));

  struct Case {
    const char* name;
    const char* bad_key;  // the key holding an unreadable value
    const char* server;   // values expected after the failed Update
    const char* token;
    const char* serial;
  };
  // Update reads Server, then Token, then LastSerial, and keeps each value before reading the
  // next. With a bad Token, Server has already become "s2" while Token and LastSerial still hold
  // "t1" and "l1".
  for (const Case& c : {Case{"server not a string", "Server", "s1", "t1", "l1"},
                        Case{"token not a string", "Token", "s2", "t1", "l1"},
                        Case{"serial not a string", "LastSerial", "s2", "t2", "l1"}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db_->Put("SyncPreferences", "Server", std::string("s2")));
    ASSERT_TRUE(db_->Put("SyncPreferences", "Token", std::string("t2")));
    ASSERT_TRUE(db_->Put("SyncPreferences", "LastSerial", std::string("l2")));
    ASSERT_TRUE(db_->Put("SyncPreferences", c.bad_key, 42));
    EXPECT_FALSE(prefs_->Update());
    ExpectValues(c.server, c.token, c.serial);
    // Back to the first values for the next case.
    ASSERT_TRUE(prefs_->SetServer("s1"));
    ASSERT_TRUE(prefs_->SetToken("t1"));
    ASSERT_TRUE(prefs_->SetLastSerial("l1"));
  }
}

TEST_F(SyncPreferencesTest, SealedValuesDoNotOpenUnderAnotherCipher) {
  // Values written from here on are sealed with the seed 'a' cipher.
  db_->SetCipher(CipherFromSeed('a'));
  ASSERT_TRUE(prefs_->SetServer("sync.example.com"));
  ASSERT_TRUE(prefs_->SetToken("tok"));

  // Before unlock (identity cipher) and under another key the values fail
  // to open; the cached copies stay.
  for (crypto::CipherPtr other : {crypto::CipherPtr(), crypto::CipherPtr(CipherFromSeed('b'))}) {
    db_->SetCipher(other);
    EXPECT_FALSE(prefs_->Update());
    // LastSerial was never written, so it is skipped and stays empty; the failure comes from the
    // sealed Server or Token.
    ExpectValues("sync.example.com", "tok", "");
  }
  // The same seed gives the same key, so the sealed values open again.
  db_->SetCipher(CipherFromSeed('a'));
  EXPECT_TRUE(prefs_->Update());
}

TEST_F(SyncPreferencesTest, MissingBucketIsAnError) {
  auto other = store::NewKeelDatabase(dir_.File("other.db"));
  ASSERT_TRUE(other);
  // Built directly rather than through NewSyncPreferences, over a file that has no bucket.
  SyncPreferencesRecord no_bucket(**other);
  auto s = no_bucket.Update();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(store::ErrNoSuchBucket)) << s.error().Message();
}

TEST_F(SyncPreferencesTest, FailedSetterKeepsTheCachedValue) {
  ASSERT_TRUE(prefs_->SetServer("first"));
  ASSERT_TRUE(prefs_->SetToken("tok"));
  // After Close every write fails. The cache keeps the last stored values, and LastSerial, which
  // was never set, stays empty.
  ASSERT_TRUE(db_->Close());
  EXPECT_FALSE(prefs_->SetServer("second"));
  EXPECT_FALSE(prefs_->SetToken("tok2"));
  EXPECT_FALSE(prefs_->SetLastSerial("x"));
  ExpectValues("first", "tok", "");
}

// The settings database, with writes under chosen keys refused.
class RefusingDatabase final : public store::Database {
 public:
  // Keeps only a reference, so the wrapped database must outlive this object.
  explicit RefusingDatabase(store::Database& db) : db_(db) {}
  std::vector<std::string> refused_keys;

  Status Create(const std::vector<const store::Createable*>& c) override { return db_.Create(c); }
  Status Delete(std::string_view bucket, std::string_view key) override {
    return db_.Delete(bucket, key);
  }
  Result<Json> GetJson(std::string_view bucket, std::string_view key) override {
    return db_.GetJson(bucket, key);
  }
  Result<std::vector<Json>> ListJson(std::string_view bucket) override {
    return db_.ListJson(bucket);
  }
  // Matches on the key alone, in any bucket. A refused write never reaches the wrapped database.
  Status PutJson(std::string_view bucket, std::string_view key, const Json& value) override {
    for (const auto& refused : refused_keys) {
      if (refused == key) return Fail("disk full");
    }
    return db_.PutJson(bucket, key, value);
  }
  Status SetNoSync(bool no_sync) override { return db_.SetNoSync(no_sync); }
  Status UpdateJson(std::string_view bucket, std::string_view key,
                    const JsonChange& change) override {
    return db_.UpdateJson(bucket, key, change);
  }

 private:
  store::Database& db_;
};

TEST_F(SyncPreferencesTest, ALoginStoresServerAndTokenTogetherOrNeither) {
  struct Case {
    const char* name;
    bool token_before;  // a login was stored before this one
    std::vector<std::string> refused_keys;
    SyncPreferences::LoginStep failed;
  };
  const Case cases[] = {
      {"both written", true, {}, SyncPreferences::LoginStep::kNone},
      {"token refused", true, {"Token"}, SyncPreferences::LoginStep::kToken},
      {"server refused after an old login", true, {"Server"}, SyncPreferences::LoginStep::kServer},
      {"server refused at the first login", false, {"Server"}, SyncPreferences::LoginStep::kServer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto db = store::NewKeelDatabase(dir.File("settings.db"));
    ASSERT_TRUE(db);
    RefusingDatabase refusing(**db);
    auto prefs = NewSyncPreferences(refusing);
    ASSERT_TRUE(prefs);
    if (c.token_before) {
      ASSERT_TRUE((*prefs)->SetLogin("old.example.com", "old-token"));
    }
    // Set after the old login is stored, so that only the new login meets the refusal.
    refusing.refused_keys = c.refused_keys;
    // Starts at a value other than kNone, so the "both written" case shows that SetLogin writes
    // kNone when it succeeds.
    auto failed = SyncPreferences::LoginStep::kToken;
    auto stored = (*prefs)->SetLogin("new.example.com", "new-token", &failed);
    EXPECT_EQ(failed, c.failed);
    const bool ok = c.failed == SyncPreferences::LoginStep::kNone;
    EXPECT_EQ(static_cast<bool>(stored), ok);
    // On success both values are new. On failure both are the old pair, or both are empty when
    // there was no earlier login.
    const std::string server = ok ? "new.example.com" : c.token_before ? "old.example.com" : "";
    const std::string token = ok ? "new-token" : c.token_before ? "old-token" : "";
    // The cache, and what another record reads from the file.
    EXPECT_EQ((*prefs)->Server(), server);
    EXPECT_EQ((*prefs)->Token(), token);
    // A second record over the underlying database re-reads the file, so a half-stored login would
    // show up here even if the cache hid it.
    SyncPreferencesRecord reader(**db);
    ASSERT_TRUE(reader.Update());
    EXPECT_EQ(reader.Server(), server);
    EXPECT_EQ(reader.Token(), token);
    // The Token key exists only when a token is expected: a refused first login leaves no key
    // behind.
    EXPECT_EQ(static_cast<bool>((*db)->GetJson(SyncPreferencesRecord::kBucket, "Token")),
              !token.empty());
  }
}

TEST_F(SyncPreferencesTest, ReadersNeverSeeHalfWrittenValues) {
  ASSERT_TRUE(db_->SetNoSync(true));
  const std::string a(4096, 'a');
  const std::string b(4096, 'b');
  std::atomic<bool> done{false};
  // The writer stores b on even and a on odd steps, 50 times, while this thread reads the cache
  // and reloads it. Every token seen must be empty or one whole 4096-character value.
  std::thread writer([&] {
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE(prefs_->SetToken(i % 2 ? a : b));
    }
    done = true;
  });
  while (!done) {
    std::string t = prefs_->Token();
    ASSERT_TRUE(t.empty() || t == a || t == b);
    ASSERT_TRUE(prefs_->Update());
  }
  writer.join();
}

}  // namespace
}  // namespace tarnwick::sync
