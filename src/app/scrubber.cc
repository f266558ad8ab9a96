#include "app/scrubber.h"

#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

#include "base/log.h"
#include "store/data_file.h"

namespace tarnwick::app {
namespace {

// The steps of a pass: the pages of each file, then the records of each.
constexpr int kFiles = DataHealth::kFileCount;
constexpr int kSteps = 2 * kFiles;
// Where the pass stands is written down about this often while it runs.
constexpr auto kProgressEvery = std::chrono::seconds(2);

std::chrono::nanoseconds ThreadCpu() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// The I/O priority of a thread (ioprio_set(2); glibc has no wrapper).
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassBestEffort = 2;
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioLowestLevel = 7;

// What writing down the progress at the end of a one-shot slice that had
// `own` is reckoned to take.
Duration OneShotWrite(Duration own) {
  return std::clamp(own / 5, Duration{}, Duration(2 * kMillisecond));
}

}  // namespace

Duration OneShotScrubBudget(Duration run_so_far) {
  return std::clamp<Duration>(run_so_far / kOneShotScrubShare, Duration{}, kOneShotScrubTime);
}

void LowerThreadForScrub() {
  // The nice value of the calling thread alone (PRIO_PROCESS names a thread
  // by its id), and its I/O priority: the ordinary class at its lowest
  // level, set outright rather than left to follow the nice value.
  const auto tid = static_cast<int>(gettid());
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19);
  (void)::syscall(SYS_ioprio_set, kIoprioWhoProcess, tid,
                  (kIoprioClassBestEffort << kIoprioClassShift) | kIoprioLowestLevel);
}

ScrubThread::ScrubThread(Hooks hooks) : hooks_(std::move(hooks)) {
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

ScrubThread::~ScrubThread() { Stop(); }

void ScrubThread::Pause() { running_ = false; }

void ScrubThread::Resume() {
  {
    std::lock_guard lock(mu_);
    running_ = true;
    ++resumes_;
  }
  cv_.notify_all();
}

void ScrubThread::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void ScrubThread::Run(std::stop_token stop) {
  LowerThreadForScrub();
  uint64_t seen = 0;
  bool resting = false;
  Duration rest{};
  while (true) {
    {
      std::unique_lock lock(mu_);
      if (resting) {
        // Until the next pass is due, or a Resume asks to look again.
        cv_.wait_for(lock, stop, rest, [&] { return resumes_ != seen; });
        resting = false;
      }
      cv_.wait(lock, stop, [&] { return running_.load(); });
      if (stop.stop_requested()) return;
      seen = resumes_;
    }
    const Scrubber::Outcome outcome =
        hooks_.scrub([&] { return running_.load() && !stop.stop_requested(); });
    if (outcome.idle || outcome.pass_done || outcome.blocked) {
      // Blocked: events.db waits for its heal, after which a Resume comes.
      resting = true;
      const Duration due =
          outcome.blocked || !hooks_.until_due ? hooks_.longest_rest : hooks_.until_due();
      rest = std::clamp(due, Duration{kMillisecond}, hooks_.longest_rest);
    }
  }
}

Scrubber::Scrubber(Stores stores, DataHealth& health, Clock clock)
    : stores_(stores), health_(health), clock_(clock ? std::move(clock) : Clock(Time::Now)) {}

void Scrubber::BeginPass() {
  ScrubProgress progress;
  progress.started = clock_();
  progress.slice_debt_ns = health_.Progress().slice_debt_ns;
  pass_began_here_ = true;
  seen_.fill(false);
  health_.SetProgress(progress);
}

void Scrubber::PassDueNow() {
  pass_due_now_ = true;
  // A pass not begun yet: the next run begins one too, should this one end
  // first. (A Continue that runs meanwhile writes its own progress over it;
  // then only this run's next Continue begins anew.)
  ScrubProgress fresh;
  fresh.slice_debt_ns = health_.Progress().slice_debt_ns;
  health_.SetProgress(fresh);
}

Duration Scrubber::UntilNextPass() const {
  if (pass_due_now_) return Duration{};
  const ScrubProgress progress = health_.Progress();
  if (progress.started.IsZero() || !progress.done) return Duration{};
  const Duration since = clock_().Sub(progress.started);
  // A clock set back before the pass began: no later than one interval.
  if (since < Duration{}) return kScrubPassInterval;
  return since >= kScrubPassInterval ? Duration{} : kScrubPassInterval - since;
}

Scrubber::Outcome Scrubber::Continue(const std::function<bool()>& more) {
  return Go(more, nullptr);
}

Scrubber::Outcome Scrubber::OneShotSlice(std::chrono::steady_clock::time_point start,
                                         Duration budget, const std::function<bool()>& more) {
  const Duration debt(health_.Progress().slice_debt_ns);
  // Writing down where the pass stands takes the end of the slice (a fifth
  // of its time, at most 2 ms: OneShotWrite), and is counted as that much in
  // the debt, which is reckoned before it.
  const Duration own = budget - debt;
  const auto until = start + own - OneShotWrite(own);
  const OneShot one_shot{start, budget};
  Outcome outcome =
      Go([&] { return std::chrono::steady_clock::now() < until && more(); }, &one_shot);
  outcome.budget = budget;
  return outcome;
}

Scrubber::Outcome Scrubber::Go(const std::function<bool()>& more, const OneShot* one_shot) {
  Outcome outcome;
  const auto cpu_start = ThreadCpu();
  ScrubProgress progress = health_.Progress();
  const Time now = clock_();
  bool began = false;
  if (pass_due_now_.exchange(false) || progress.started.IsZero() ||
      (progress.done && now.Sub(progress.started) >= kScrubPassInterval)) {
    const uint64_t debt = progress.slice_debt_ns;
    progress = ScrubProgress{};
    progress.started = now;
    progress.slice_debt_ns = debt;
    pass_began_here_ = true;
    seen_.fill(false);
    began = true;
  }
  if (progress.done) {
    outcome.idle = true;
    outcome.pass_done = true;
    return outcome;
  }
  // A one-shot slice leaves its lines for the log to its caller, to be
  // written after its time (a write to the log may wait on the disk).
  auto note = [&](std::string line) {
    if (one_shot != nullptr) {
      outcome.notes.push_back(std::move(line));
    } else {
      Log(line);
    }
  };
  auto last_written = std::chrono::steady_clock::now();
  // Whether any slice ran: a call that read nothing writes nothing, but for
  // the beginning of a pass.
  bool read = began;
  while (progress.step < kSteps && more()) {
    read = true;
    const Step step = Slice(progress, outcome, more);
    if (step == Step::kBlocked) {
      outcome.blocked = true;
      break;
    }
    if (step == Step::kDone) {
      note(
          fmt::format("scrubbed the {} of {}", progress.step < kFiles ? "pages" : "records",
                      DataHealth::FileName(static_cast<DataHealth::File>(progress.step % kFiles))));
      ++progress.step;
      progress.pages = {};
      progress.records = {};
    }
    if (std::chrono::steady_clock::now() - last_written >= kProgressEvery) {
      last_written = std::chrono::steady_clock::now();
      health_.SetProgress(progress);
    }
  }
  outcome.cpu = ThreadCpu() - cpu_start;
  if (one_shot != nullptr) {
    // A slice skipped for its debt is written down too: it paid some off.
    const Duration owed(progress.slice_debt_ns);
    const Duration used =
        std::chrono::steady_clock::now() - one_shot->start + OneShotWrite(one_shot->budget - owed);
    const Duration debt =
        std::clamp<Duration>(Duration(progress.slice_debt_ns) + used - one_shot->budget, Duration{},
                             kOneShotScrubMostDebt);
    read = read || debt.count() != static_cast<int64_t>(progress.slice_debt_ns);
    progress.slice_debt_ns = static_cast<uint64_t>(debt.count());
  }
  if (!read) return outcome;
  progress.cpu_ns += static_cast<uint64_t>(outcome.cpu.count());
  if (progress.step >= kSteps) {
    progress.done = true;
    progress.ended = clock_();
    outcome.pass_done = true;
    note(fmt::format("scrubbed the data files: a whole pass took {:.1f} ms of processor time",
                     static_cast<double>(progress.cpu_ns) / 1e6));
  }
  health_.SetProgress(progress);
  return outcome;
}

Scrubber::Step Scrubber::Slice(ScrubProgress& progress, Outcome& outcome,
                               const std::function<bool()>& more) {
  const int file_index = progress.step % kFiles;
  const auto file = static_cast<DataHealth::File>(file_index);
  const bool pages = progress.step < kFiles;
  if (!seen_[file_index]) {
    seen_[file_index] = true;
    findings_at_start_[file_index] = health_.Findings(file);
  }
  // A replaceable file found damaged is made again: the rest of its pass
  // would read the damaged one.
  auto damaged = [&](const Error& cause, std::string_view bucket = {}, std::string_view key = {}) {
    health_.Damaged(file, cause, bucket, key);
    return Step::kDone;
  };
  // The step ends; a pass that began in this run and read the file whole
  // without a finding lifts what was found in it before.
  auto step_done = [&] {
    if (!pages && pass_began_here_) health_.PassSound(file, findings_at_start_[file_index]);
    return Step::kDone;
  };
  // A failure that is not damage (the file closed meanwhile, a read error):
  // the step is passed over in this pass. events.db's damage waits for its
  // heal.
  auto failed = [&](const Error& cause) {
    if (file == DataHealth::File::kEvents && store::IsDamage(cause)) return Step::kBlocked;
    Logf("failed to scrub the {} of {}: {}", pages ? "pages" : "records",
         DataHealth::FileName(file), cause.Message());
    return Step::kDone;
  };
  if (pages) {
    Result<keeldb::PageWalkSlice> slice = Fail("no file");
    switch (file) {
      case DataHealth::File::kEvents:
        slice = stores_.events->CheckPages(progress.pages, more);
        break;
      case DataHealth::File::kViews:
        slice = stores_.views->CheckPages(progress.pages, more);
        break;
      case DataHealth::File::kCommands:
        slice = stores_.commands->CheckPages(progress.pages, more);
        break;
      case DataHealth::File::kSettings:
        slice = stores_.settings->CheckPages(progress.pages, more);
        break;
    }
    if (!slice) {
      // events.db's damage reached its observer; the others' is theirs.
      if (file != DataHealth::File::kEvents && store::IsDamage(slice.error())) {
        return damaged(slice.error());
      }
      return failed(slice.error());
    }
    outcome.pages += slice->pages;
    if (!slice->faults.empty() && file != DataHealth::File::kEvents) {
      return damaged(slice->faults.front());
    }
    progress.pages = std::move(slice->next);
    return progress.pages.done ? Step::kDone : Step::kGoesOn;
  }
  Result<store::RecordPosition> next = Fail("no file");
  store::RecordPosition spoiled_at;
  switch (file) {
    case DataHealth::File::kEvents: {
      auto slice = stores_.events->ScrubRecords(progress.records, more);
      if (!slice) {
        next = std::unexpected(slice.error());
      } else {
        outcome.records += slice->copies;
        next = std::move(slice->next);
      }
      break;
    }
    case DataHealth::File::kViews:
      next = stores_.views->ScrubRecords(progress.records, more, &spoiled_at);
      break;
    case DataHealth::File::kCommands:
      next = stores_.commands->ScrubRecords(progress.records, more);
      break;
    case DataHealth::File::kSettings:
      next = stores_.settings->ScrubRecords(progress.records, more, &spoiled_at);
      break;
  }
  if (!next) {
    if (file != DataHealth::File::kEvents && store::IsDamage(next.error())) {
      return damaged(next.error(), spoiled_at.bucket, spoiled_at.key);
    }
    return failed(next.error());
  }
  progress.records = std::move(*next);
  if (progress.records.done) return step_done();
  return Step::kGoesOn;
}

}  // namespace tarnwick::app
