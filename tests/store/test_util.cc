/*
 * Provides store-test helpers that open the page-store file directly for raw writes and reads,
 * check whether text shows a marker in clear or as base64, and build random key sets and a ChaCha
 * cipher. It also supplies three test doubles: a pass-through cipher that fails on a counted call,
 * a view that records events and fails on a chosen call, and an observer that records findings and
 * gates the store's saves. Each recorder guards its vectors with its own mutex, and the getters
 * return copies taken under the lock, so a test can read them while store threads still write.
 * Captured and Trashed build sample events on top of NewBaseEvent.
 */
#include "test_util.h"

#include <fmt/format.h>

#include "crypto/key.h"
#include "store/event_record.h"

namespace tarnwick::store::testing {

void WithRawFile(const std::string& path, const std::function<Status(keeldb::Tx&)>& fn) {
  // The file is opened with mode 0600. ASSERT_TRUE returns from this void function on failure, so
  // a failed open, update or close ends the test step at once.
  auto db = keeldb::Open(path, 0600);
  ASSERT_TRUE(db) << db.error().Message();
  Status s = (*db)->Update(fn);
  ASSERT_TRUE(s) << s.error().Message();
  ASSERT_TRUE((*db)->Close());
}

std::optional<std::string> RawGet(const std::string& path, std::string_view bucket,
                                  std::string_view key) {
  // out stays nullopt when the open fails, the bucket is absent or the key is absent. EXPECT is
  // used rather than ASSERT because ASSERT cannot be used in a function that returns a value.
  std::optional<std::string> out;
  auto db = keeldb::Open(path, 0600);
  EXPECT_TRUE(db) << db.error().Message();
  if (!db) return out;
  (void)(*db)->View([&](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* b = tx.Bucket(bucket);
    if (b == nullptr) return Ok();
    // An owned string is built from the returned value inside the transaction, before View
    // returns.
    if (auto v = b->Get(key)) out = std::string(*v);
    return Ok();
  });
  EXPECT_TRUE((*db)->Close());
  return out;
}

bool ContainsInClearOrBase64(std::string_view haystack, std::string_view marker) {
  if (haystack.find(marker) != std::string_view::npos) return true;
  // Base64 turns each 3 input bytes into 4 characters, so how the marker encodes depends on its
  // offset mod 3. Prefixing 0, 1 or 2 'x' bytes covers each alignment. For example, with marker
  // "secret" and shift 1, the 7 bytes encode to 12 characters. The first 4 cover 'x','s','e' and
  // the last 4 cover 't' plus padding, so the middle 4 encode only "cre".
  for (int shift = 0; shift < 3; ++shift) {
    std::string encoded =
        EncodeStdBase64(std::string(static_cast<size_t>(shift), 'x') + std::string(marker));
    // Drop the groups that mix in the prefix or the padding.
    if (encoded.size() <= 8) continue;
    // What is left encodes only marker bytes. When the encoding has 8 characters or fewer, that
    // shift is skipped, so a very short marker is found only in clear.
    std::string_view middle = std::string_view(encoded).substr(4, encoded.size() - 8);
    if (haystack.find(middle) != std::string_view::npos) return true;
  }
  return false;
}

// Both steps are checked with EXPECT, since this function returns a value.
std::shared_ptr<crypto::KeySet> RandomKeySet() {
  auto key = crypto::Key::Random();
  EXPECT_TRUE(key);
  auto keys = crypto::NewKeySet(std::move(*key));
  EXPECT_TRUE(keys);
  return *keys;
}

crypto::CipherPtr Chacha(std::shared_ptr<crypto::KeySet> keys) {
  return std::make_shared<crypto::ChachaCipher>(std::move(keys));
}

namespace {

// Counts `at` down; true on the call that takes it from 1 to 0.
bool Due(std::atomic<int>& at) {
  int n = at.load();
  // The compare-exchange reloads n and retries when another thread changed the count. A count at 0
  // or below is never changed and never due. Example with at = 2: the first call takes it to 1 and
  // returns false, the second takes it to 0 and returns true, and later calls see 0 and return
  // false. So each planted failure fires once.
  while (n > 0 && !at.compare_exchange_weak(n, n - 1)) {
  }
  return n == 1;
}

}  // namespace

Result<crypto::Bytes> FailingCipher::Decrypt(crypto::ByteView data, crypto::ByteView) const {
  // Outside the planted failure, the data comes back unchanged and the associated data is ignored.
  if (Due(fail_decrypt_at)) return Fail("planted cipher failure");
  return crypto::Bytes(data.begin(), data.end());
}

Result<crypto::Bytes> FailingCipher::Encrypt(crypto::ByteView data, crypto::ByteView) const {
  if (Due(fail_encrypt_at)) return Fail("planted cipher failure");
  return crypto::Bytes(data.begin(), data.end());
}

Status RecordingView::Handle(const Event& event) {
  std::lock_guard lock(mu_);
  ++calls_;
  // fail_at_ counts calls, not recorded events. The failing call still raises calls_ but records
  // nothing, and with fail_at_ at 0 nothing fails. Example: after FailAt(2), the second Handle
  // fails and seen_ holds only the first event.
  if (fail_at_ != 0 && calls_ == fail_at_) return Fail("planted view failure");
  seen_.push_back(std::string(event.EventName()) + "@" + std::to_string(event.Version()));
  return Ok();
}

std::vector<std::string> RecordingView::Seen() const {
  std::lock_guard lock(mu_);
  // A copy is returned under the lock, so the caller can keep reading while handlers go on
  // running.
  return seen_;
}

void RecordingView::Clear() {
  std::lock_guard lock(mu_);
  seen_.clear();
  calls_ = 0;
  // The call count and the planted failure are reset too, so a later FailAt counts from the next
  // call.
  fail_at_ = 0;
}

void RecordingFindings::PageDamage(const Error& cause) {
  std::lock_guard lock(mu_);
  told_.push_back("page: " + cause.Message());
}

void RecordingFindings::Unreadable(std::string_view aggregate_id, uint64_t serial, const Error&) {
  std::lock_guard lock(mu_);
  // Only the aggregate id and serial are kept; the cause is dropped, so tests match on a stable
  // text.
  told_.push_back(fmt::format("unreadable: {}#{}", aggregate_id, serial));
}

void RecordingFindings::OtherVersion(std::string_view type, std::string_view) {
  std::lock_guard lock(mu_);
  // Only the type is kept; the aggregate id is dropped.
  told_.push_back(fmt::format("other: {}", type));
}

void RecordingFindings::RunSavesWrittenBack(const RunSavesReport& report) {
  std::lock_guard lock(mu_);
  // Reports are kept apart from told_, so they leave Any() false and do not close the write gate.
  written_back_.push_back(report);
}

std::vector<RunSavesReport> RecordingFindings::WrittenBack() const {
  std::lock_guard lock(mu_);
  return written_back_;
}

void RecordingFindings::Watch(KeelEventStore& store) {
  store.SetObserver(this);
  // The gate refuses once told_ holds anything. Any takes mu_ through Told, so the lambda holds no
  // lock of its own. this is captured as a raw pointer, so this object must outlive the store's
  // use of both the observer and the gate.
  store.SetWriteGate([this]() -> Status {
    if (Any()) return Fail("refused: something was found");
    return Ok();
  });
}

std::vector<std::string> RecordingFindings::Told() const {
  std::lock_guard lock(mu_);
  return told_;
}

void RecordingFindings::Clear() {
  std::lock_guard lock(mu_);
  told_.clear();
  // Emptying told_ reopens the gate for later saves.
  written_back_.clear();
}

std::shared_ptr<ItemCaptured> Captured(const std::string& item_id, const std::string& outcome,
                                       Time at) {
  // The event time and CapturedAt both get `at`, so tests that pass a fixed time see it in both
  // places.
  auto e = std::make_shared<ItemCaptured>(NewBaseEvent());
  e->SetEventTime(at);
  e->Id = item_id;
  e->Outcome = outcome;
  // The description is derived from the outcome: outcome "x" gives "description of x".
  e->Description = "description of " + outcome;
  e->CapturedAt = at;
  return e;
}

std::shared_ptr<TrashItemClarified> Trashed(const std::string& item_id,
                                            const std::string& outcome) {
  auto e = std::make_shared<TrashItemClarified>(NewBaseEvent());
  e->Id = item_id;
  e->Outcome = outcome;
  e->Action = "trash";
  // TrashedAt is the current time; no event time is set here.
  e->TrashedAt = Time::Now();
  return e;
}

}  // namespace tarnwick::store::testing
