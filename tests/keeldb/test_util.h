// Helpers for the keeldb tests: a file seam that injects failures and
// simulates power loss, file writes, and small accessors. Temporary folders
// and file reads come from tests/support.
#ifndef TARNWICK_TESTS_KEELDB_TEST_UTIL_H_
#define TARNWICK_TESTS_KEELDB_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "keeldb/keeldb.h"
#include "support/files.h"

namespace tarnwick::keeldb::testing {

using tarnwick::testing::ReadFile;
using tarnwick::testing::TempDir;

// Options for a new file with 4096-byte pages, whatever the machine's page
// size.
inline OpenOptions Small() {
  OpenOptions o;
  o.NewFilePageSize = 4096;
  return o;
}

// Opens or fails the test.
std::unique_ptr<DB> MustOpen(const std::string& path, OpenOptions options = OpenOptions());

// Writes bytes at an offset / replaces a file's content.
void WriteFileAt(const std::string& path, uint64_t offset, std::string_view bytes);
void WriteFile(const std::string& path, std::string_view bytes);

// A simulated disk behind the file seam: every write reaches the real file
// (so the map sees it), while the disk keeps what a power loss would leave:
// the flushed bytes, plus any subset of later writes, possibly torn.
class SimDisk {
 public:
  // Failures to inject (counted from now on).
  void FailWriteAfter(int writes) {
    std::lock_guard l(mu_);
    fail_write_after_ = writes;
  }
  void FailSyncAfter(int syncs) {
    std::lock_guard l(mu_);
    fail_sync_after_ = syncs;
  }
  // Called before every write and flush (outside the disk's lock).
  void SetHook(std::function<void()> hook) {
    std::lock_guard l(mu_);
    hook_ = std::move(hook);
  }
  // The bytes a power loss at this moment could leave, chosen by rng.
  std::string PowerLossImage(std::mt19937& rng);
  // The flushed bytes only.
  std::string Durable();
  FileOpener Opener();

 private:
  friend class SimFile;
  struct Op {
    bool truncate = false;
    uint64_t offset = 0;  // or the new size
    std::string data;
  };
  static void Apply(std::string& image, const Op& op);
  std::mutex mu_;
  bool known_ = false;
  std::string durable_;
  std::vector<Op> pending_;
  int fail_write_after_ = -1;
  int fail_sync_after_ = -1;
  std::function<void()> hook_;
};

// The error of a result, as a Status.
template <typename T>
Status AsStatus(const Result<T>& r) {
  if (r) return Ok();
  return Fail(r.error());
}

// The value of bucket/key, or nullopt.
std::optional<std::string> GetValue(DB& db, std::string_view bucket, std::string_view key);
// Puts bucket/key = value in its own transaction.
void PutValue(DB& db, std::string_view bucket, std::string_view key, std::string_view value);
// Check() of a fresh read transaction as texts.
std::vector<std::string> CheckTexts(DB& db);

// Stores in the current meta record of the closed file at path the checksum
// of its free-list page as it is now: a list spoiled and then sealed like
// this is wrong in a way no checksum shows (as if its writer had erred), and
// is taken as it is at open.
void SealFreelist(const std::string& path);

}  // namespace tarnwick::keeldb::testing

#endif  // TARNWICK_TESTS_KEELDB_TEST_UTIL_H_
