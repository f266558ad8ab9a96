/*
 * Keeps the three sync settings in the settings database and a cached copy of each, all behind one
 * mutex. Every setter writes through Database::Put before it touches its cached string, so a
 * failed write leaves the cache matching storage, and Update reads storage back into the cache
 * through ReadText. SetLogin takes the lock itself instead of calling Set twice: std::mutex is not
 * recursive, and both writes and any rollback must happen under one hold of the lock.
 */
#include "sync/sync_preferences.h"

#include <utility>

#include "base/json.h"

namespace tarnwick::sync {
namespace {

// Reads the JSON string stored under `key` into `value`. A missing key
// leaves `value` alone and succeeds; every other failure is returned with
// `value` unchanged.
Status ReadText(store::Database& db, std::string_view key, std::string& value) {
  auto json = db.GetJson(SyncPreferencesRecord::kBucket, key);
  if (!json) {
    // A missing key only means the value was never written; the cached value keeps what it had
    // instead of being cleared.
    if (json.error().Is(ErrDataNotFound)) return {};
    return std::unexpected(json.error());
  }
  if (!json->is_string()) {
    return Failf("sync preference {}: stored value is not a JSON string", key);
  }
  value = json->get<std::string>();
  return {};
}

}  // namespace

std::string SyncPreferencesRecord::LastSerial() const {
  std::lock_guard lock(mu_);
  return last_serial_;
}

std::string SyncPreferencesRecord::Server() const {
  std::lock_guard lock(mu_);
  return server_;
}

std::string SyncPreferencesRecord::Token() const {
  std::lock_guard lock(mu_);
  return token_;
}

Status SyncPreferencesRecord::SetLastSerial(std::string_view serial) {
  return Set(kLastSerialKey, serial, last_serial_);
}

Status SyncPreferencesRecord::SetServer(std::string_view server) {
  return Set(kServerKey, server, server_);
}

Status SyncPreferencesRecord::SetToken(std::string_view token) {
  return Set(kTokenKey, token, token_);
}

Status SyncPreferencesRecord::SetLogin(std::string_view server, std::string_view token,
                                       LoginStep* failed) {
  auto fail = [failed](LoginStep step) {
    if (failed != nullptr) *failed = step;
  };
  // Reset first, so a caller that reuses the variable never reads a stale step after a success.
  fail(LoginStep::kNone);
  std::lock_guard lock(mu_);
  // What to put back should the server not be stored.
  auto old_token = db_.GetJson(kBucket, kTokenKey);
  // The old token is read before anything is written. A missing token is fine, because the
  // rollback then deletes the key. Any other read error stops here, before any change, since a
  // rollback would be impossible.
  if (!old_token && !old_token.error().Is(ErrDataNotFound)) {
    fail(LoginStep::kToken);
    return std::unexpected(old_token.error());
  }
  std::string new_token(token);
  if (auto s = db_.Put(kBucket, kTokenKey, new_token); !s) {
    fail(LoginStep::kToken);
    return s;
  }
  std::string new_server(server);
  if (auto s = db_.Put(kBucket, kServerKey, new_server); !s) {
    // The rollback's own status is discarded; the Put error is what the caller sees.
    fail(LoginStep::kServer);
    (void)(old_token ? db_.PutJson(kBucket, kTokenKey, *old_token)
                     : db_.Delete(kBucket, kTokenKey));
    return s;
  }
  // The cache changes only here, under the same lock the getters take, so no getter pairs the new
  // token with the old server.
  token_ = std::move(new_token);
  server_ = std::move(new_server);
  return {};
}

Status SyncPreferencesRecord::Set(std::string_view key, std::string_view value,
                                  std::string& cached) {
  std::lock_guard lock(mu_);
  std::string text(value);
  if (auto s = db_.Put(kBucket, key, text); !s) return s;
  cached = std::move(text);
  return {};
}

Status SyncPreferencesRecord::Update() {
  std::lock_guard lock(mu_);
  // Server is read before Token, so a failure on Token leaves a freshly read server beside the
  // previously cached token.
  if (auto s = ReadText(db_, kServerKey, server_); !s) return s;
  if (auto s = ReadText(db_, kTokenKey, token_); !s) return s;
  return ReadText(db_, kLastSerialKey, last_serial_);
}

Result<std::unique_ptr<SyncPreferencesRecord>> NewSyncPreferences(store::Database& db) {
  auto prefs = std::make_unique<SyncPreferencesRecord>(db);
  // The bucket exists before the record is handed out; on failure the record is destroyed with its
  // unique_ptr.
  if (auto s = db.Create({prefs.get()}); !s) return std::unexpected(s.error());
  return prefs;
}

}  // namespace tarnwick::sync
