// What the sync client needs to reach its server: the server address, the
// bearer token and the serial of the last event record exchanged.
//
// SyncPreferences is the interface the sync client reads them through.
// SyncPreferencesRecord implements it on the settings database: the three
// values live in the bucket "SyncPreferences" under the keys "Server",
// "Token" and "LastSerial", each stored as a JSON string through
// Database::Put (so sealed with the database's cipher once it has one), and
// the record keeps a copy of each in memory.
//
//   auto prefs = NewSyncPreferences(settings_db);     // creates the bucket
//   if (!prefs) return prefs.error();
//   (*prefs)->Update();                                // at every unlock
//   (*prefs)->SetServer("sync.example.com");           // Sync settings page
//
// Threads: the interface thread calls the setters and Update (at unlock);
// the sync thread calls Update, the getters and SetLastSerial. One lock
// serialises every operation of the record, database access included, so a
// getter never sees a value half replaced.
#ifndef TARNWICK_SYNC_SYNC_PREFERENCES_H_
#define TARNWICK_SYNC_SYNC_PREFERENCES_H_

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/database.h"

namespace tarnwick::sync {

class SyncPreferences {
 public:
  virtual ~SyncPreferences() = default;

  // The serial text of the last event record exchanged; empty before the
  // first successful sync.
  virtual std::string LastSerial() const = 0;
  // The server address ("host", "host:port" or with an "https://" or
  // "http://" scheme; see sync_url.h).
  virtual std::string Server() const = 0;
  virtual Status SetLastSerial(std::string_view serial) = 0;
  virtual Status SetServer(std::string_view server) = 0;
  virtual Status SetToken(std::string_view token) = 0;
  // The bearer token the server issued at login.
  virtual std::string Token() const = 0;
  // Which write of SetLogin failed.
  enum class LoginStep { kNone, kToken, kServer };
  // Stores a new login: the token and the server it belongs to, both or
  // neither. On failure `failed`, when given, names the write that failed,
  // and the stored and cached values are the old ones.
  virtual Status SetLogin(std::string_view server, std::string_view token,
                          LoginStep* failed = nullptr) = 0;
  // Reloads the values from storage.
  virtual Status Update() = 0;
};

// The sync preferences kept in the settings database.
class SyncPreferencesRecord final : public SyncPreferences, public store::Createable {
 public:
  static constexpr std::string_view kBucket = "SyncPreferences";
  static constexpr std::string_view kServerKey = "Server";
  static constexpr std::string_view kTokenKey = "Token";
  static constexpr std::string_view kLastSerialKey = "LastSerial";

  // A record on `db` with empty values; the bucket is not touched (use
  // NewSyncPreferences). `db` must outlive the record.
  explicit SyncPreferencesRecord(store::Database& db) : db_(db) {}

  // The cached values; empty until Update or a setter fills them.
  std::string LastSerial() const override;
  std::string Server() const override;
  std::string Token() const override;

  // Each stores the text under its key with Database::Put and only then
  // makes it the cached value; on a Put error the error is returned
  // unchanged and the cached value stays as it was.
  Status SetLastSerial(std::string_view serial) override;
  Status SetServer(std::string_view server) override;
  Status SetToken(std::string_view token) override;
  // Writes "Token", then "Server"; when the second write fails, the token
  // stored before (or its absence) is put back, so that a new token is never
  // left with an old server. The cache takes both values only after both
  // writes. Should putting the old token back fail as well, the stored token
  // is the new one while the cache keeps the old; the next Update reads it.
  Status SetLogin(std::string_view server, std::string_view token,
                  LoginStep* failed = nullptr) override;

  // Reads "Server", "Token" and "LastSerial", in that order, into the cached
  // values. A missing key (ErrDataNotFound) leaves that value as it was and
  // the next key is read. Any other error (no such bucket, a value that does
  // not open with the current cipher or is not a JSON string) is returned at
  // once: that value and the ones not yet read stay as they were.
  Status Update() override;

  // "SyncPreferences", whatever the record holds.
  std::string BucketName() const override { return std::string(kBucket); }

 private:
  Status Set(std::string_view key, std::string_view value, std::string& cached);

  mutable std::mutex mu_;  // guards the three values and every database call
  store::Database& db_;
  std::string server_;
  std::string token_;
  std::string last_serial_;
};

// Makes the record on the settings database and creates its bucket
// "SyncPreferences" when missing (Database::Create); Create's error is
// returned instead of the record. The values stay empty until Update.
Result<std::unique_ptr<SyncPreferencesRecord>> NewSyncPreferences(store::Database& db);

}  // namespace tarnwick::sync

#endif  // TARNWICK_SYNC_SYNC_PREFERENCES_H_
