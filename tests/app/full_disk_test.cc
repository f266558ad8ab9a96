// A full disk under the core (the file seam of disk_faults.h refuses the
// writes as a full disk does): the failed command says what failed, leaves
// the views as the stored events make them, and once space is back the next
// command goes through without a restart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core.h"
#include "app/disk_faults.h"
#include "base/error.h"
#include "domain/commands.h"
#include "domain/ids.h"
#include "support/assert_ok.h"
#include "support/files.h"

namespace tarnwick::app::testing {
namespace {

using tarnwick::testing::TempBase;
using tarnwick::testing::TempDir;
using ::testing::HasSubstr;

constexpr crypto::Argon2Params kCheapArgon{.iterations = 1, .memory_kib = 64, .threads = 1};
constexpr char kNoSpace[] = "No space left on device";

class FullDiskTest : public ::testing::Test {
 protected:
  std::unique_ptr<Core> Open() {
    auto core =
        Core::Open({.directory = dir_.path(), .argon2 = kCheapArgon, .opener = disk_.Opener()});
    EXPECT_TRUE(core) << core.error().Message();
    if (!core) return nullptr;
    auto& c = **core;
    const bool has_key = c.ProbeKeyFile().value_or(false);
    Status s = has_key ? c.Unlock(crypto::AsBytes("pw")) : c.CreatePassword(crypto::AsBytes("pw"));
    EXPECT_TRUE(s) << s.error().Message();
    return std::move(*core);
  }

  static Status Capture(Core& core, const std::string& id, const std::string& outcome = "outcome") {
    CaptureItem c{NewBaseCommand()};
    c.Id = id, c.Outcome = outcome, c.CapturedAt = Time::FromUnix(1741000000, 0, Zone::Utc());
    return core.bus().Send(CallContext(), c);
  }

  static Status Clarify(Core& core, const std::string& id) {
    ClarifyEngageItem c{NewBaseCommand()};
    c.Id = id, c.Outcome = "outcome " + id, c.Action = "action";
    c.ClarifiedAt = Time::FromUnix(1741000060, 0, Zone::Utc());
    auto events = core.events().GetEventsForAggregate(CallContext(), id);
    c.OriginalVersion = events && !events->empty() ? events->back()->Version() : -1;
    return core.bus().Send(CallContext(), c);
  }

  // Every view bucket's records, by bucket name.
  static std::map<std::string, std::vector<std::string>> Views(Core& core) {
    std::map<std::string, std::vector<std::string>> out;
    for (int n = 1; n <= kBucketViewCount; ++n) {
      const auto* owner = dynamic_cast<const store::Createable*>(core.wired_views()[n].get());
      auto records = core.views_database().ListJson(owner->BucketName());
      EXPECT_TRUE(records) << records.error().Message();
      for (const Json& r : records.value_or(std::vector<Json>{})) {
        out[owner->BucketName()].push_back(DumpJson(r));
      }
    }
    return out;
  }

  // The views as a rebuild from the stored events makes them.
  std::map<std::string, std::vector<std::string>> Rebuilt(Core& core) {
    Status s = core.RebuildReadModels();
    EXPECT_TRUE(s) << s.error().Message();
    return Views(core);
  }

  TempDir dir_{TempBase::kMemoryFirst};
  FaultyDisk disk_;
};

// The event store's commit fails after the views of the event committed:
// the views are put back at once, in the running program. A new item and
// an item moved on are both undone.
TEST_F(FullDiskTest, AFailedEventCommitPutsTheViewsBackAtOnce) {
  auto core = Open();
  ASSERT_NE(core, nullptr);
  const std::string kept = NewId();
  TARNWICK_ASSERT_OK(Capture(*core, kept));
  const auto before = Views(*core);

  disk_.Fill("events.db");
  auto captured = Capture(*core, NewId(), "zebra crossing");
  ASSERT_FALSE(captured);
  EXPECT_THAT(captured.error().Message(), HasSubstr("events.db"));
  EXPECT_THAT(captured.error().Message(), HasSubstr(kNoSpace));
  EXPECT_EQ(Views(*core), before);
  auto clarified = Clarify(*core, kept);
  ASSERT_FALSE(clarified);
  EXPECT_EQ(Views(*core), before);
  EXPECT_EQ(core->view_journal().PutBackCount(), 2);
  // The search index took the event too, and lets it go again.
  auto found = core->search().Query("zebra");
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_TRUE(found->empty());

  disk_.Free();
  TARNWICK_ASSERT_OK(Clarify(*core, kept));
  const auto after = Views(*core);
  EXPECT_NE(after, before);
  EXPECT_EQ(Rebuilt(*core), after);
}

// The disk fills up for every file while the event store commits: the
// views cannot be put back at once. The next command repairs them before it
// saves anything (and fails while it cannot); a restart repairs them too.
TEST_F(FullDiskTest, ViewsThatCouldNotBePutBackAreRepairedLater) {
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "repaired at the next unlock" : "repaired by the next command");
    auto core = Open();
    ASSERT_NE(core, nullptr);
    const std::string kept = NewId();
    TARNWICK_ASSERT_OK(Capture(*core, kept));
    const auto before = Views(*core);

    disk_.Fill("events.db", /*spreading=*/true);
    ASSERT_FALSE(Capture(*core, NewId()));
    EXPECT_TRUE(core->view_journal().HealPending());
    EXPECT_NE(Views(*core), before);  // the phantom item is still listed
    auto refused = Capture(*core, NewId());
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().Message(), HasSubstr("failed to repair the views"));
    EXPECT_THAT(refused.error().Message(), HasSubstr(kNoSpace));

    disk_.Free();
    if (restart) {
      (void)core->Close();
      core = Open();
      ASSERT_NE(core, nullptr);
      EXPECT_FALSE(core->view_journal().HealPending());
      EXPECT_EQ(Views(*core), before);
    }
    const std::string next = NewId();
    TARNWICK_ASSERT_OK(Capture(*core, next));
    EXPECT_FALSE(core->view_journal().HealPending());
    const auto after = Views(*core);
    EXPECT_EQ(after.at("ClarifyItemList").size(), before.at("ClarifyItemList").size() + 1);
    EXPECT_EQ(Rebuilt(*core), after);
    TARNWICK_ASSERT_OK(core->Close());
  }
}

// Whichever file the disk refused, the command after the space came back
// goes through, and everything is there after a restart.
TEST_F(FullDiskTest, TheNextCommandAfterSpaceIsBackWorksWithoutARestart) {
  struct Case {
    const char* file;  // "" for every file
    bool command_fails;
  };
  const Case cases[] = {
      {"events.db", true},
      {"models.db", true},
      // The command log only records decisions already stored.
      {"commands.db", false},
      {"", true},
  };
  std::vector<std::string> stored;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("full: ") + c.file);
    auto core = Open();
    ASSERT_NE(core, nullptr);
    const auto before = Views(*core);
    disk_.Fill(c.file);
    const std::string refused = NewId();
    auto sent = Capture(*core, refused);
    EXPECT_EQ(static_cast<bool>(sent), !c.command_fails);
    if (!sent) {
      EXPECT_THAT(sent.error().Message(), HasSubstr(kNoSpace));
      EXPECT_THAT(sent.error().Message(), HasSubstr(c.file));
      EXPECT_EQ(Views(*core), before);
    } else {
      stored.push_back(refused);
    }
    disk_.Free();
    for (int i = 0; i < 2; ++i) {
      const std::string id = NewId();
      TARNWICK_ASSERT_OK(Capture(*core, id));
      stored.push_back(id);
    }
    TARNWICK_ASSERT_OK(core->Close());
  }
  auto core = Open();
  ASSERT_NE(core, nullptr);
  auto ids = core->events().GetAggregateIds(CallContext());
  ASSERT_TRUE(ids);
  EXPECT_THAT(*ids, ::testing::UnorderedElementsAreArray(stored));
  const auto views = Views(*core);
  EXPECT_EQ(views.at("ClarifyItemList").size(), stored.size());
  EXPECT_EQ(Rebuilt(*core), views);
}

}  // namespace
}  // namespace tarnwick::app::testing
