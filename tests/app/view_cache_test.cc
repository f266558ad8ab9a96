// The records the view database keeps decoded, read through the view journal
// as the views read them: after every kind of command, failed save, rebuild
// and lock they are what a direct read of "models.db" gives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core.h"
#include "app/disk_faults.h"
#include "base/error.h"
#include "base/json.h"
#include "domain/commands.h"
#include "domain/ids.h"
#include "support/assert_ok.h"
#include "support/files.h"

namespace tarnwick::app::testing {
namespace {

using tarnwick::testing::TempBase;
using tarnwick::testing::TempDir;

constexpr crypto::Argon2Params kCacheTestArgon{.iterations = 1, .memory_kib = 64, .threads = 1};

// Fixture over a FaultyDisk, so a case can fill a named file and make its writes fail; SetUp also
// creates the password before any test body runs.
class ViewCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto core =
        Core::Open({.directory = dir_.path(), .argon2 = kCacheTestArgon, .opener = disk_.Opener()});
    ASSERT_TRUE(core) << core.error().Message();
    core_ = std::move(*core);
    TARNWICK_ASSERT_OK(core_->CreatePassword(crypto::AsBytes("pw")));
  }

  Status Capture(const std::string& id) {
    CaptureItem c{NewBaseCommand()};
    // The comma operator makes these assignments one statement; they still run left to right, and
    // the fixed time gives every capture the same timestamp.
    c.Id = id, c.Outcome = "outcome " + id,
    c.CapturedAt = Time::FromUnix(1741000000, 0, Zone::Utc());
    Status s = core_->bus().Send(CallContext(), c);
    // Only a sent capture is recorded here; the fault cases push their refused ids themselves, so
    // the lookups also cover items whose event was never stored.
    if (s) ids_.push_back(id);
    return s;
  }

  Status Clarify(const std::string& id) {
    ClarifyEngageItem c{NewBaseCommand()};
    c.Id = id, c.Outcome = "clarified " + id, c.Action = "action";
    c.ClarifiedAt = Time::FromUnix(1741000060, 0, Zone::Utc());
    auto events = core_->events().GetEventsForAggregate(CallContext(), id);
    // Version of the item's latest event, or -1 when its events can't be read or there are none;
    // the command is sent either way.
    c.OriginalVersion = events && !events->empty() ? events->back()->Version() : -1;
    return core_->bus().Send(CallContext(), c);
  }

  std::vector<std::string> Buckets() const {
    std::vector<std::string> out;
    for (int n = 1; n <= kBucketViewCount; ++n) {
      // Views 1 to kBucketViewCount, inclusive, are each read as a store::Createable to get their
      // bucket name.
      const auto* owner = dynamic_cast<const store::Createable*>(core_->wired_views()[n].get());
      out.push_back(owner->BucketName());
    }
    return out;
  }

  // Every bucket listed, and every item looked up, through the journal's
  // decoded reads (twice: the first may fill what is kept, the second reads
  // it) gives the values a direct read of the file gives.
  void ExpectSameAsDirectReads() {
    store::Database& journal = core_->view_journal();
    store::KeelDatabase& file = core_->views_database();
    for (const std::string& bucket : Buckets()) {
      SCOPED_TRACE(bucket);
      auto direct = file.ListJson(bucket);
      ASSERT_TRUE(direct) << direct.error().Message();
      for (int round = 0; round < 2; ++round) {
        std::vector<Json> listed;
        TARNWICK_ASSERT_OK(journal.List(bucket, listed));
        EXPECT_EQ(listed, *direct);
      }
      for (const std::string& id : ids_) {
        auto one = file.GetJson(bucket, id);
        auto got = journal.GetRecord<Json>(bucket, id);
        // Presence must agree; when both reads miss, the two error messages must be equal as well.
        ASSERT_EQ(got.has_value(), one.has_value()) << id;
        if (got) {
          EXPECT_EQ(*got, *one) << id;
        } else {
          EXPECT_EQ(got.error().Message(), one.error().Message());
        }
      }
    }
  }

  TempDir dir_{TempBase::kMemoryFirst};
  FaultyDisk disk_;
  std::unique_ptr<Core> core_;
  std::vector<std::string> ids_;  // every item captured, kept or not
};

TEST_F(ViewCacheTest, KeptRecordsEqualTheFileAfterEveryChange) {
  const std::string a = NewId(), b = NewId(), c = NewId();
  TARNWICK_ASSERT_OK(Capture(a));
  TARNWICK_ASSERT_OK(Capture(b));
  struct Case {
    const char* label;
    std::function<Status()> change;
    bool succeeds;
  };
  // The cases run in order and share state: later ones clarify a, b and c from earlier ones, so
  // their order matters.
  const Case cases[] = {
      {"a capture", [&] { return Capture(c); }, true},
      {"an item moved to another bucket", [&] { return Clarify(a); }, true},
      {"a save whose event is not stored: the views are put back",
       [&] {
         // With events.db full the capture is refused, and the Clarify of b also runs before the
         // disk is freed.
         disk_.Fill("events.db");
         const std::string refused = NewId();
         ids_.push_back(refused);
         Status s = Capture(refused);
         Status moved = Clarify(b);
         disk_.Free();
         // The capture's error if it failed, otherwise the clarify's result; either failing
         // matches succeeds == false.
         return s ? moved : s;
       },
       false},
      {"a failed write of the views",
       [&] {
         disk_.Fill("models.db");
         Status s = Clarify(c);
         disk_.Free();
         return s;
       },
       false},
      {"views put back only by the next command",
       [&] {
         // After the disk is freed the views still wait to be put back, and the Clarify of b, sent
         // only if the capture got through, is the command that does it.
         disk_.Fill("events.db", /*spreading=*/true);
         const std::string refused = NewId();
         ids_.push_back(refused);
         Status s = Capture(refused);
         disk_.Free();
         EXPECT_TRUE(core_->view_journal().HealPending());
         return s ? Clarify(b) : s;
       },
       false},
      {"the command after it", [&] { return Clarify(b); }, true},
      {"a rebuild of the views", [&] { return core_->RebuildReadModels(); }, true},
      {"a replay of one item", [&] { return core_->ReplayAggregate(a); }, true},
      {"a lock, and a command while locked",
       [&] {
         core_->Lock();
         // Locking drops every kept record, so the clarify sent while locked must still leave the
         // views matching the file.
         EXPECT_EQ(core_->views_database().CachedRecordCount(), 0u);
         return Clarify(c);
       },
       true},
      {"an unlock", [&] { return core_->Unlock(crypto::AsBytes("pw")); }, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    // These reads fill what is kept, so the change then meets a filled store rather than an empty
    // one.
    ExpectSameAsDirectReads();  // every bucket kept before the change
    if (core_->IsUnlocked()) {
      // Skipped while locked, as nothing is kept then.
      EXPECT_GT(core_->views_database().CachedRecordCount(), 0u);
    }
    Status s = k.change();
    // A successful status streams an empty message; otherwise the error text is shown on mismatch.
    EXPECT_EQ(s.has_value(), k.succeeds) << (s ? "" : s.error().Message());
    ExpectSameAsDirectReads();
  }
  // Locked, nothing is kept however much is read; the next unlock keeps
  // records again.
  core_->Lock();
  // Reading every bucket and item while locked must still leave the count at zero.
  ExpectSameAsDirectReads();
  EXPECT_EQ(core_->views_database().CachedRecordCount(), 0u);
  TARNWICK_ASSERT_OK(core_->Unlock(crypto::AsBytes("pw")));
  // After the unlock, these reads are what fill the store again.
  ExpectSameAsDirectReads();
  EXPECT_GT(core_->views_database().CachedRecordCount(), 0u);
}

}  // namespace
}  // namespace tarnwick::app::testing
