// The paced scrub of the data files: one pass a day, resumed across runs
// where the last one stopped, stopped between short slices, beside
// set-asides and saves; and damage it finds acted on.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "app/cheap_keys.h"
#include "app/core.h"
#include "app/disk_faults.h"
#include "domain/commands.h"
#include "domain/ids.h"
#include "keeldb/keeldb.h"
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
                            .scrub_clock = [this] { return now_.Add(Duration(later_.load())); }});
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

  // Zeroes the root page of the lists' tree of events.db (closed): a page
  // in use that does not read.
  void ZeroAPageOfEvents() {
    uint64_t root = 0;
    {
      auto db = keeldb::Open(dir_.File("events.db"), 0600);
      ASSERT_TRUE(db) << db.error().Message();
      ASSERT_TRUE((*db)->View([&](keeldb::Tx& tx) -> Status {
        root = tx.Bucket("Events")->Root();
        return Ok();
      }));
      ASSERT_TRUE((*db)->Close());
    }
    ASSERT_GT(root, 1u);
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::string zeros(static_cast<size_t>(page), '\0');
    const int fd = ::open(dir_.File("events.db").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), static_cast<off_t>(root) * page), page);
    ::close(fd);
  }

  // A scrub thread as the terminal program runs one at a terminal, that
  // looks whether a pass is due at least every `rest`.
  static std::unique_ptr<ScrubThread> StartThread(Core& core, Duration rest) {
    auto thread = std::make_unique<ScrubThread>(ScrubThread::Hooks{
        .scrub = [&core](const std::function<bool()>& more) { return core.ContinueScrub(more); },
        .until_due = [&core] { return core.UntilScrubDue(); },
        .longest_rest = rest});
    thread->Resume();
    return thread;
  }

  // Waits (at most a minute) until `done` says yes.
  static bool WaitFor(const std::function<bool()>& done) {
    for (int waited = 0; waited < 60000; waited += 5) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }

  TempDir dir_;
  Time now_ = Time::FromDate(2026, 12, 1, 9, 0, 0, 0, Zone::Utc());
  // How far the scrub's clock is past now_ (set while a scrub thread runs).
  std::atomic<int64_t> later_{0};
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

// The one-shot slice's time: a sixteenth of the run until its answer, and
// never more than 10 ms, however long the run.
TEST(OneShotScrubBudgetTest, ASixteenthOfTheRunAndAtMostTenMilliseconds) {
  const struct {
    Duration run;
    Duration budget;
  } kCases[] = {
      {Duration{}, Duration{}},
      {-5 * kMillisecond, Duration{}},  // a clock that went back
      {16 * kMillisecond, kMillisecond},
      {80 * kMillisecond, 5 * kMillisecond},
      {160 * kMillisecond, 10 * kMillisecond},
      {161 * kMillisecond, 10 * kMillisecond},
      {10 * kSecond, 10 * kMillisecond},
      {kHour, 10 * kMillisecond},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(OneShotScrubBudget(c.run), c.budget) << c.run.count() << " ns";
  }
}

// A one-shot slice that ran over its time takes the overrun off the slices
// of the next runs (kept in scrub.state): a debt as large as a slice's
// time skips that slice and is paid off by it; a debt is never larger than
// kOneShotScrubMostDebt, and a slice with time enough pays it off and reads.
TEST_F(ScrubTest, AOneShotSliceThatRanOverTakesItOffTheNext) {
  using Clock = std::chrono::steady_clock;
  auto core = Open();
  Fill(*core, 50);
  auto debt = [&] { return Duration(core->health().Progress().slice_debt_ns); };
  // Begun 35 ms before the call, of 10 ms: its time was gone before it read;
  // it ran over by 25 ms and the 2 ms its write is reckoned to take.
  Clock::time_point before = Clock::now();
  Core::ScrubOutcome over = core->ScrubSlice(before - 35 * kMillisecond, 10 * kMillisecond);
  Clock::time_point after = Clock::now();
  EXPECT_EQ(over.pages, 0u);
  EXPECT_GE(debt(), 27 * kMillisecond);
  EXPECT_LE(debt(), 27 * kMillisecond + (after - before));
  TARNWICK_ASSERT_OK(core->Close());

  core = Open();
  Duration owed = debt();
  ASSERT_GE(owed, 27 * kMillisecond);
  for (int run = 0; run < 2; ++run) {
    before = Clock::now();
    Core::ScrubOutcome skipped = core->ScrubSlice(before, 10 * kMillisecond);
    after = Clock::now();
    EXPECT_EQ(skipped.pages, 0u);
    EXPECT_GE(debt(), owed - 10 * kMillisecond);
    EXPECT_LE(debt(), owed - 10 * kMillisecond + (after - before));
    owed = debt();
  }

  // Stopped for an hour in the middle of a slice: the debt is bounded.
  (void)core->ScrubSlice(Clock::now() - kHour, 10 * kMillisecond);
  EXPECT_EQ(debt(), kOneShotScrubMostDebt);
  // A whole pass, and the next one's beginning, keep what is owed.
  EXPECT_TRUE(core->Scrub().pass_done);
  EXPECT_EQ(debt(), kOneShotScrubMostDebt);
  later_ = (25 * kHour).count();
  before = Clock::now();
  EXPECT_EQ(core->ScrubSlice(before, 10 * kMillisecond).pages, 0u);
  after = Clock::now();
  EXPECT_GE(debt(), kOneShotScrubMostDebt - 10 * kMillisecond);
  EXPECT_LE(debt(), kOneShotScrubMostDebt - 10 * kMillisecond + (after - before));

  Core::ScrubOutcome paid = core->ScrubSlice(Clock::now(), kHour);
  EXPECT_EQ(debt(), Duration{});
  EXPECT_GT(paid.pages, 0u);
  EXPECT_TRUE(paid.pass_done);
}

// The thread that scrubs runs at the lowest processor priority and in the
// ordinary I/O class at its lowest level, never in the idle class (where a
// command that faults on a page the scrub reads would wait for seconds
// with it).
TEST_F(ScrubTest, TheScrubThreadRunsLowButInTheOrdinaryIoClass) {
  struct Priorities {
    int nice = 0;
    int io = 0;
  };
  std::promise<Priorities> seen;
  std::atomic<bool> first{true};
  ScrubThread thread(ScrubThread::Hooks{
      .scrub =
          [&](const std::function<bool()>&) {
            if (first.exchange(false)) {
              errno = 0;
              const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
              // IOPRIO_WHO_PROCESS of the calling thread.
              const int io = static_cast<int>(::syscall(SYS_ioprio_get, 1, 0));
              seen.set_value({nice, io});
            }
            return Scrubber::Outcome{.idle = true};
          },
      .until_due = [] { return kHour; }});
  thread.Resume();
  const Priorities p = seen.get_future().get();
  thread.Stop();
  EXPECT_EQ(p.nice, 19);
  ASSERT_GE(p.io, 0) << strerror(errno);
  constexpr int kBestEffort = 2;  // IOPRIO_CLASS_BE
  EXPECT_EQ(p.io >> 13, kBestEffort) << "I/O class " << (p.io >> 13);
  EXPECT_EQ(p.io & 0xff, 7) << "I/O level";
}

// A terminal left open: once the day's pass is done the scrub rests, and
// begins the next pass when it is due, without a command to wake it.
TEST_F(ScrubTest, AnOpenConsoleScrubsAgainTheNextDay) {
  auto core = Open();
  Fill(*core, 50);
  auto thread = StartThread(*core, 10 * kMillisecond);
  ASSERT_TRUE(WaitFor([&] { return core->health().Progress().done; }));
  const Time first = core->health().Progress().started;
  EXPECT_EQ(first, now_);
  EXPECT_GT(core->UntilScrubDue(), 23 * kHour);
  // Not due yet: it rests (each look is a Continue that reads nothing).
  later_ = (12 * kHour).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(core->health().Progress().started, first);

  later_ = (25 * kHour).count();
  ASSERT_TRUE(WaitFor([&] {
    const ScrubProgress p = core->health().Progress();
    return p.done && p.started == now_.Add(25 * kHour);
  }));
  thread->Stop();
  EXPECT_FALSE(core->HealWaiting());
}

// A pass that met a page of events.db that does not read waits for the
// heal; the healed file is a new file, and the scrub reads it, and the
// others, in a new pass at once.
TEST_F(ScrubTest, TheScrubGoesOnAfterAHeal) {
  {
    auto core = Open();
    Fill(*core, 300);
    ASSERT_TRUE(core->Scrub().pass_done);
    TARNWICK_ASSERT_OK(core->Close());
  }
  ZeroAPageOfEvents();
  auto core = Open();
  later_ = (25 * kHour).count();  // the next pass is due
  auto thread = StartThread(*core, kHour);
  ASSERT_TRUE(WaitFor([&] { return core->HealWaiting(); }));
  // As the terminal program does: the scrub waits while a command and the
  // repair run, and is resumed after them.
  thread->Pause();
  TARNWICK_ASSERT_OK(core->HealEventStore());
  ASSERT_FALSE(core->HealWaiting());
  later_ = (26 * kHour).count();  // not a new day: the heal makes the pass
  thread->Resume();
  ASSERT_TRUE(WaitFor([&] {
    const ScrubProgress p = core->health().Progress();
    return p.done && p.started == now_.Add(26 * kHour);
  }));
  thread->Stop();
  EXPECT_FALSE(core->HealWaiting());
  EXPECT_EQ(core->views_database().ListJson("ClarifyItemList")->size(), 300u);

  // A heal in a run that ends before it scrubs: the next run begins the
  // new pass, not tomorrow's.
  core->health().PageDamage(Error("page 9: found by a read"));
  TARNWICK_ASSERT_OK(core->HealEventStore());
  TARNWICK_ASSERT_OK(core->Close());
  core = Open();
  later_ = (27 * kHour).count();
  EXPECT_EQ(core->UntilScrubDue(), Duration{});
  const Core::ScrubOutcome next = core->ContinueScrub([] { return true; });
  EXPECT_FALSE(next.idle);
  EXPECT_TRUE(next.pass_done);
  EXPECT_EQ(core->health().Progress().started, now_.Add(27 * kHour));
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
