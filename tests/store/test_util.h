// Helpers for the store tests: raw file access, key sets and ciphers, test
// views and sample events. Temporary folders, file reads and log capture come
// from tests/support.
#ifndef TARNWICK_TESTS_STORE_TEST_UTIL_H_
#define TARNWICK_TESTS_STORE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/cipher.h"
#include "crypto/keyset.h"
#include "domain/bus.h"
#include "domain/events.h"
#include "keeldb/keeldb.h"
#include "store/event_store.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace tarnwick::store::testing {

using tarnwick::testing::LogCapture;
using tarnwick::testing::ReadFile;
using tarnwick::testing::TempDir;

// Runs `fn` in a write transaction on the page-store file at `path` (the
// file must not be open elsewhere). Fails the test on error.
void WithRawFile(const std::string& path, const std::function<Status(keeldb::Tx&)>& fn);
// The value of bucket/key in the file at `path`; nullopt when missing.
std::optional<std::string> RawGet(const std::string& path, std::string_view bucket,
                                  std::string_view key);

// Whether `haystack` holds `marker` in clear or as part of some standard
// base64 text (at any of the three alignments).
bool ContainsInClearOrBase64(std::string_view haystack, std::string_view marker);

// A key set over 32 random bytes.
std::shared_ptr<crypto::KeySet> RandomKeySet();
crypto::CipherPtr Chacha(std::shared_ptr<crypto::KeySet> keys);

// Passes data through like NullCipher, but fails the n-th Encrypt or
// Decrypt call from now on (1 = the next one) with "planted cipher failure".
class FailingCipher final : public crypto::Cipher {
 public:
  mutable std::atomic<int> fail_encrypt_at{0};
  mutable std::atomic<int> fail_decrypt_at{0};
  Result<crypto::Bytes> Decrypt(crypto::ByteView data, crypto::ByteView ad) const override;
  Result<crypto::Bytes> Encrypt(crypto::ByteView data, crypto::ByteView ad) const override;
};

// A view that records the events it is given ("<name>@<version>") and fails
// the n-th one (1-based) when asked to.
class RecordingView final : public EventHandler {
 public:
  std::string_view EventHandlerName() const override { return "RecordingView"; }
  Status Handle(const Event& event) override;
  std::vector<std::string> Seen() const;
  void FailAt(int n) { fail_at_ = n; }
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<std::string> seen_;
  int calls_ = 0;
  int fail_at_ = 0;
};

// Keeps what an event store tells its observer, and refuses the store's
// saves once anything was told (as the application does until a heal).
class RecordingFindings final : public EventStoreObserver {
 public:
  void PageDamage(const Error& cause) override;
  void Unreadable(std::string_view aggregate_id, uint64_t serial, const Error& cause) override;
  void OtherVersion(std::string_view type, std::string_view aggregate_id) override;
  // Not a finding (the gate lets saves through): kept apart.
  void RunSavesWrittenBack(const RunSavesReport& report) override;
  std::vector<RunSavesReport> WrittenBack() const;
  // Observes `store` and gates its saves.
  void Watch(KeelEventStore& store);
  // "page: <cause>", "unreadable: <aggregate>#<serial>", "other: <type>".
  std::vector<std::string> Told() const;
  bool Any() const { return !Told().empty(); }
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<std::string> told_;
  std::vector<RunSavesReport> written_back_;
};

// A new ItemCaptured event for `item_id` with the given outcome and time.
std::shared_ptr<ItemCaptured> Captured(const std::string& item_id, const std::string& outcome,
                                       Time at = Time::Now());
// A new TrashItemClarified event for `item_id`.
std::shared_ptr<TrashItemClarified> Trashed(const std::string& item_id, const std::string& outcome);

}  // namespace tarnwick::store::testing

#endif  // TARNWICK_TESTS_STORE_TEST_UTIL_H_
