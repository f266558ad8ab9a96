// The paced scrub of the data files: one pass a day, resumed across runs
// where the last one stopped, stopped between short slices, beside
// set-asides and saves; and damage it finds acted on.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/cheap_keys.h"
#include "app/core.h"
#include "app/disk_faults.h"
#include "domain/commands.h"
#include "domain/ids.h"
#include "support/assert_ok.h"
#include "support/files.h"

namespace tarnwick::app::testing {
namespace {

using tarnwick::testing::TempDir;
namespace fs = std::filesystem;


class ScrubTest : public ::testing::Test {
 protected:
  std::unique_ptr<Core> Open() {
    auto core = Core::Open({.directory = dir_.path(),
                            .argon2 = kCheapKeys,
                            .rebuild_search_on_unlock = false,
                            .scrub_clock = [this] { return now_; }});
    EXPECT_TRUE(core) << core.error().Message();
    if (!core) return nullptr;
    Status s = fs::exists(dir_.File("data.key")) ? (*core)->Unlock(crypto::AsBytes("pw"))
                                                 : (*core)->CreatePassword(crypto::AsBytes("pw"));
    EXPECT_TRUE(s) << s.error().Message();
    return std::move(*core);
  }

  // Items enough for every file to span many pages.
  void Fill(Core& core, int items) {
    for (int i = 0; i < items; ++i) {
      CaptureItem c{NewBaseCommand()};
      c.Id = NewId();
      c.Outcome = "item " + std::to_string(i) + std::string(300, 'o');
      c.CapturedAt = Time::FromUnix(1741000000 + i, 0, Zone::Utc());
      ASSERT_TRUE(core.bus().Send(CallContext(), c));
    }
  }

  TempDir dir_;
  Time now_ = Time::FromDate(2026, 12, 1, 9, 0, 0, 0, Zone::Utc());
};

// A pass reads everything once; until a day after it began, nothing more
// is read, in this run or the next; then a new pass begins.
TEST_F(ScrubTest, OnePassADayWhateverTheRuns) {
  auto core = Open();
  Fill(*core, 50);
  Core::ScrubOutcome first = core->ContinueScrub([] { return true; });
  EXPECT_TRUE(first.pass_done);
  EXPECT_FALSE(first.idle);
  EXPECT_GT(first.pages, 10u);
  EXPECT_GE(first.records, 100u);
  TARNWICK_ASSERT_OK(core->Close());
  for (int hours : {1, 12, 23}) {
    SCOPED_TRACE(hours);
    now_ = Time::FromDate(2026, 12, 1, 9 + hours, 0, 0, 0, Zone::Utc());
    core = Open();
    Core::ScrubOutcome again = core->ContinueScrub([] { return true; });
    EXPECT_TRUE(again.idle);
    EXPECT_EQ(again.pages, 0u);
    EXPECT_EQ(again.records, 0u);
    TARNWICK_ASSERT_OK(core->Close());
  }
  now_ = Time::FromDate(2026, 12, 2, 9, 0, 0, 0, Zone::Utc());
  core = Open();
  Core::ScrubOutcome next = core->ContinueScrub([] { return true; });
  EXPECT_TRUE(next.pass_done);
  EXPECT_FALSE(next.idle);
  EXPECT_EQ(next.pages, first.pages);
}

// A pass stopped anywhere goes on where it stood, in the next run too, and
// reads as much in all as one pass without a stop.
TEST_F(ScrubTest, AStoppedPassGoesOnWhereItStoodInTheNextRun) {
  auto core = Open();
  Fill(*core, 300);
  const Core::ScrubOutcome whole = core->Scrub();
  ASSERT_TRUE(whole.pass_done);
  TARNWICK_ASSERT_OK(core->Close());

  now_ = now_.Add(25 * kHour);
  uint64_t pages = 0;
  uint64_t records = 0;
  int runs = 0;
  for (bool done = false; !done && runs < 1000; ++runs) {
    core = Open();
    // A few slices a run, as a one-shot command of the terminal program.
    int slices = 0;
    Core::ScrubOutcome part = core->ContinueScrub([&] { return ++slices <= 200; });
    EXPECT_FALSE(part.idle);
    pages += part.pages;
    records += part.records;
    done = part.pass_done;
    TARNWICK_ASSERT_OK(core->Close());
  }
  EXPECT_GT(runs, 5);
  EXPECT_GE(pages, whole.pages);
  EXPECT_LE(pages, whole.pages + whole.pages / 2);  // a page walked again now and then
  EXPECT_EQ(records, whole.records);
}

// The views set aside while a pass is inside them: the pass goes on in the
// new file from where it stood, and a set-aside beside a running slice
// neither waits for the pass nor fails it.
TEST_F(ScrubTest, ASetAsideWhileThePassIsInsideTheFile) {
  auto core = Open();
  Fill(*core, 300);
  // Stopped inside models.db's records: the steps before are events.db's
  // and the other files' pages, then events.db's records.
  int slices = 0;
  for (int stop_after = 1;; stop_after += 40) {
    core->Scrub({});  // a whole pass sets the progress to done; begin anew
    now_ = now_.Add(25 * kHour);
    slices = 0;
    (void)core->ContinueScrub([&] { return ++slices <= stop_after; });
    const ScrubProgress p = core->health().Progress();
    ASSERT_LT(stop_after, 100000);
    if (p.step == 5 && !p.records.key.empty()) break;  // models.db's records
    if (p.step > 5) FAIL() << "went past models.db";
  }
  core->health().Damaged(DataHealth::File::kViews, Error("found meanwhile"));
  core->SetAsideDamagedFiles();
  TARNWICK_ASSERT_OK(core->RestoreMissingViews({}));
  Core::ScrubOutcome rest = core->ContinueScrub([] { return true; });
  EXPECT_TRUE(rest.pass_done);
  EXPECT_FALSE(core->DamageWaiting());

  // The same beside slices that run on another thread.
  for (int round = 0; round < 5; ++round) {
    now_ = now_.Add(25 * kHour);
    std::atomic<bool> stop{false};
    std::thread pass([&] { (void)core->ContinueScrub([&] { return !stop.load(); }); });
    core->health().Damaged(DataHealth::File::kViews, Error("found meanwhile"));
    core->SetAsideDamagedFiles();
    TARNWICK_ASSERT_OK(core->RestoreMissingViews({}));
    stop = true;
    pass.join();
  }
  EXPECT_EQ(core->views_database().ListJson("ClarifyItemList")->size(), 300u);
}

// Damage found while a save is inside its transaction refuses that save:
// the refusal is asked inside the transaction, also just before the commit.
TEST_F(ScrubTest, DamageFoundDuringASaveRefusesIt) {
  auto core = Open();
  Fill(*core, 2);
  auto last = core->events().GetLastSerial(CallContext());
  ASSERT_TRUE(last);
  struct FindingView final : EventHandler {
    DataHealth* health = nullptr;
    std::string_view EventHandlerName() const override { return "FindingView"; }
    Status Handle(const Event&) override {
      health->PageDamage(Error("page 9: found by another thread meanwhile"));
      return Ok();
    }
  };
  auto finding = std::make_shared<FindingView>();
  finding->health = &core->health();
  core->bus().RegisterEventHandlers(ItemCaptured{}, {finding});
  CaptureItem c{NewBaseCommand()};
  c.Id = NewId(), c.Outcome = "not saved";
  c.CapturedAt = Time::Now();
  Status s = core->bus().Send(CallContext(), c);
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().Message(), ::testing::HasSubstr("is being repaired"));
  EXPECT_EQ(core->events().GetLastSerial(CallContext()).value_or(""), *last);
}

}  // namespace
}  // namespace tarnwick::app::testing
