// Scrubber: reads every page and record of the four data files in the
// background, a slice at a time, so that damage no command reads is found
// too, at a cost bounded per day.
//
// One pass reads, in this order: the pages of events.db, models.db,
// commands.db and settings.db (keeldb's page walk: what finds zeroed,
// foreign and torn pages, cheaply), then their records (both copies of
// every event; every sealed value). Each slice is one short read
// transaction (store::kScrubSliceTime), so that a set-aside, a close, a
// remap or a commit never waits long for it and freed pages are not kept
// from reuse; between slices `more` is asked, so a stop comes within a
// slice. Where the pass stands is kept in "scrub.state" with the findings
// (DataHealth::SetProgress), so each run of either program goes on where
// the last one stopped. A pass begins at most once a day (kPassInterval
// after the last one began); until then Continue does nothing. A heal of
// events.db makes a new pass due at once (PassDueNow).
//
// Who runs it: the window on a thread of its own (LowerThreadForScrub); the
// terminal program at a terminal on a ScrubThread, and run from a script in
// one slice after its last answer (Core::ScrubSlice), never beside a
// command.
//
// What a slice finds goes to DataHealth: events.db's damage through the
// store's observer, the others' by Damaged (after which that file's pass
// ends: it is made again). A pass that reads a file whole without a finding
// lifts what was found in it before, within the same run (PassSound).
//
//   Scrubber scrubber(stores, health);
//   scrubber.Continue([&] { return !stop.stop_requested(); });
//
// One thread at a time (the core holds a lock around it).
#ifndef TARNWICK_APP_SCRUBBER_H_
#define TARNWICK_APP_SCRUBBER_H_

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/data_health.h"
#include "base/time.h"
#include "store/command_store.h"
#include "store/event_store.h"
#include "store/keel_database.h"

namespace tarnwick::app {

// How long after one pass began the next may begin.
inline constexpr Duration kScrubPassInterval = 24 * kHour;

// A run of the terminal program from a script scrubs after its last answer
// for at most kOneShotScrubTime (wall time), and at most a
// kOneShotScrubShare-th of the time the run took until then, so that a run
// that only starts and quits is not made noticeably longer by it either.
inline constexpr Duration kOneShotScrubTime = 10 * kMillisecond;
inline constexpr int kOneShotScrubShare = 16;
// The most a one-shot slice carries over as debt (Scrubber::OneShotSlice):
// a stall the slice did not make (the process stopped) costs no more than
// this many slices' time.
inline constexpr Duration kOneShotScrubMostDebt = 100 * kOneShotScrubTime;

// The time of a one-shot run's slice, for a run that took `run_so_far`
// until its last answer.
Duration OneShotScrubBudget(Duration run_so_far);

// Gives the calling thread the least of the machine's processor time (nice
// 19), as the thread that scrubs takes it. Its reads stay in the ordinary
// ("best effort") I/O class at its lowest level, set outright: in the idle
// class the disk's scheduler may hold a read back for seconds, and a command
// that faults on a page the scrub is reading would wait that long with it.
void LowerThreadForScrub();

class Scrubber {
 public:
  struct Stores {
    store::KeelEventStore* events = nullptr;
    store::KeelDatabase* views = nullptr;
    store::KeelCommandStore* commands = nullptr;
    store::KeelDatabase* settings = nullptr;
  };
  using Clock = std::function<Time()>;

  Scrubber(Stores stores, DataHealth& health, Clock clock = {});

  // What a Continue did.
  struct Outcome {
    uint64_t pages = 0;      // page slots checked
    uint64_t records = 0;    // records (event copies, values) read
    bool pass_done = false;  // the pass is through every file
    bool idle = false;       // nothing to do until the next pass is due
    // events.db does not read where the pass stands: it goes on from there
    // once the file was healed (the next Continue tries again).
    bool blocked = false;
    std::chrono::nanoseconds cpu{0};  // processor time of the calling thread
    // OneShotSlice: the lines for the log that the slice left to its caller
    // (Continue writes them itself).
    std::vector<std::string> notes;
    // OneShotSlice: the budget it was given (its time before the debt).
    Duration budget{};
  };
  // Goes on with the pass, slice after slice, while `more` says yes;
  // begins a new pass when one is due.
  Outcome Continue(const std::function<bool()>& more);
  // The slice of a one-shot run that began at `start` (steady clock) and may
  // take `budget`, less what the slices of earlier runs ran over (the debt,
  // kept in the progress): a debt as large as the budget skips the slice and
  // is paid off by it. What this slice runs over its budget is added to the
  // debt (up to kOneShotScrubMostDebt); what it leaves unused pays it off.
  // The pages are read until a little before the end, which writing down
  // where the pass stands takes (in place: DataHealth::SetProgress). What
  // the slice has to say for the log is left in the outcome's notes.
  Outcome OneShotSlice(std::chrono::steady_clock::time_point start, Duration budget,
                       const std::function<bool()>& more);
  // Begins a new pass at once, whatever the pacing (the next Continue reads
  // from the start).
  void BeginPass();
  // The next Continue begins a new pass, whatever the pacing and wherever
  // this one stands (events.db was written anew: what the pass read of it
  // was of the old file). Written down for the next run too. Any thread,
  // also while a Continue runs (it keeps to its pass until it returns).
  void PassDueNow();
  // How long until a Continue would begin the next pass: zero while a pass
  // is under way or due.
  Duration UntilNextPass() const;

 private:
  // One slice of the step where `progress` stands.
  enum class Step { kGoesOn, kDone, kBlocked };
  Step Slice(ScrubProgress& progress, Outcome& outcome, const std::function<bool()>& more);
  // A one-shot slice's time, for the debt (OneShotSlice).
  struct OneShot {
    std::chrono::steady_clock::time_point start;
    Duration budget;
  };
  Outcome Go(const std::function<bool()>& more, const OneShot* one_shot);

  Stores stores_;
  DataHealth& health_;
  Clock clock_;
  // Each file's finding count when this run first read it in the current
  // pass (PassSound), and whether the pass began in this run.
  std::array<uint64_t, DataHealth::kFileCount> findings_at_start_{};
  std::array<bool, DataHealth::kFileCount> seen_{};
  bool pass_began_here_ = false;
  std::atomic<bool> pass_due_now_{false};  // PassDueNow
};

// The scrub on a thread of its own, for a program that stays open (the
// terminal program at a terminal): it runs while not paused, and once a
// pass is done (or events.db waits for its heal) it rests until the next
// pass is due, or until Resume asks it to look again (after each command:
// a heal, or a new day after a suspend). At the lowest processor priority
// (LowerThreadForScrub). A pause or a stop ends the running slice at its
// next look at `more` (one leaf page).
class ScrubThread {
 public:
  struct Hooks {
    // One go of the scrub while `more` says yes (Core::ContinueScrub).
    std::function<Scrubber::Outcome(const std::function<bool()>& more)> scrub;
    // How long until the next pass is due (Core::UntilScrubDue).
    std::function<Duration()> until_due;
    // The longest it rests without looking whether a pass is due (a clock
    // set forward, a machine woken from sleep).
    Duration longest_rest = kHour;
  };
  explicit ScrubThread(Hooks hooks);
  ScrubThread(const ScrubThread&) = delete;
  ScrubThread& operator=(const ScrubThread&) = delete;
  ~ScrubThread();

  void Pause();
  // Goes on, and looks again whether there is anything to scrub.
  void Resume();
  // Ends the thread (within a slice); a second call does nothing.
  void Stop();

 private:
  void Run(std::stop_token stop);

  Hooks hooks_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::atomic<bool> running_{false};
  uint64_t resumes_ = 0;  // guarded by mu_
  std::jthread thread_;
};

}  // namespace tarnwick::app

#endif  // TARNWICK_APP_SCRUBBER_H_
