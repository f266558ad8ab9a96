// The command driver of the benchmarks that need stored data: it sends
// commands on a core's bus, keeping each aggregate's version and a clock of
// its own, and walks items through their phases. The app benchmark measures
// its commands; the screen benchmarks fill their data with it.
//
//   bench::Driver driver(core);
//   auto projects = driver.MakeProjects(100);
//   for (int64_t i = 0; i < 10000; ++i) driver.Walk(i, projects);
//   auto capture = driver.Make<CaptureItem>(id);   // any command
//   driver.Send(capture, id);
#ifndef TARNWICK_BENCH_APP_DRIVER_H_
#define TARNWICK_BENCH_APP_DRIVER_H_

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/core.h"
#include "domain/commands.h"
#include "domain/ids.h"

namespace tarnwick::bench {

inline int64_t EnvInt(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  // A variable that is unset or empty gives the fallback. Text that strtoll cannot parse gives 0.
  return v != nullptr && *v != '\0' ? std::strtoll(v, nullptr, 10) : fallback;
}

inline double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// values is taken by copy, so sorting leaves the caller's vector as it was. The index is p·(n−1)
// rounded half up: with 4 values and p = 0.5, 1.5 + 0.5 gives index 2, the third smallest. An
// empty input gives 0.
inline double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(i, values.size() - 1)];
}

inline std::string LoadAverage() {
  // The first three fields are the 1-, 5- and 15-minute load averages. If the file cannot be
  // opened, the result is just the two spaces.
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Sends commands, keeping each aggregate's version and a clock of its own.
class Driver {
 public:
  explicit Driver(app::Core& core) : core_(core) {}

  // A Sample is one measured command: its name, the wall time of the bus send, and the flushes
  // made during that send and their milliseconds.
  struct Sample {
    std::string name;
    double ms;
    int64_t syncs;
    double sync_ms;
  };

  // Fills the common fields, sends, and (when measuring) records a sample.
  template <typename C>
  void Send(C command, const std::string& id) {
    // Each command carries the driver's own clock rather than the wall clock. When the command
    // type has an OriginalVersion field, it gets the version recorded for this id, or -1 if this
    // driver has never sent to that id.
    command.CommandTime = now_;
    if constexpr (requires { command.OriginalVersion; }) {
      auto it = versions_.find(id);
      command.OriginalVersion = it == versions_.end() ? -1 : it->second;
    }
    // The flush counters are read before the timer starts, so the sample's flush delta covers the
    // bus send and reading them stays outside the timed span.
    const auto [syncs, sync_ns] = Flushes();
    auto start = std::chrono::steady_clock::now();
    auto sent = core_.bus().Send(CallContext(), command);
    auto took = std::chrono::steady_clock::now() - start;
    // Any failed command ends the whole process with exit code 1, so a benchmark never continues
    // past a rejected command.
    if (!sent) {
      std::fprintf(stderr, "%s failed: %s\n", std::string(command.CommandName()).c_str(),
                   sent.error().Message().c_str());
      std::exit(1);
    }
    // Versions advance only after a successful send: the first command for an id records 0, and
    // each later one adds 1. For example, a capture goes out with -1 and stores 0, then the
    // clarify goes out with 0 and stores 1.
    auto [it, inserted] = versions_.try_emplace(id, 0);
    if (!inserted) ++it->second;
    // Samples are taken only while measuring is on, and the second flush reading comes after the
    // timer has stopped.
    if (measuring) {
      const auto [syncs_after, sync_ns_after] = Flushes();
      samples.push_back({std::string(command.CommandName()), Ms(took), syncs_after - syncs,
                         static_cast<double>(sync_ns_after - sync_ns) / 1e6});
    }
    // The clock moves one second per send, whether or not it is measuring, so no two commands
    // share a CommandTime.
    now_ = now_.Add(kSecond);
  }

  template <typename C>
  C Make(const std::string& id) {
    // Make only builds the command and sets Id when the type has one. It sends nothing and leaves
    // versions_ untouched.
    C command{NewBaseCommand()};
    if constexpr (requires { command.Id; }) command.Id = id;
    return command;
  }

  // Walk captures a new item, then sends one of four phase paths chosen by i % 4. Case 0 goes to
  // engage with a project link and a finish (5 commands). Case 1 goes maybe, reflect, then to
  // engage (5). Case 2 goes calendar, then delegate (5). Case 3 goes archive, engage, then archive
  // again (6).
  void Walk(int64_t i, const std::vector<std::string>& projects) {
    const std::string id = NewId();
    const std::string outcome = "item " + std::to_string(i) + " outcome with a few words";
    const std::string description = "the description of item " + std::to_string(i);
    const std::string action = "the next step for " + std::to_string(i);
    auto capture = Make<CaptureItem>(id);
    capture.Outcome = outcome;
    capture.Description = description;
    capture.CapturedAt = now_;
    Send(capture, id);
    // Contexts cycle through seven values, from context 0 to context 6.
    const std::string context = "context " + std::to_string(i % 7);
    switch (i % 4) {
      case 0: {
        auto clarify = Make<ClarifyEngageItem>(id);
        clarify.Outcome = outcome, clarify.Description = description, clarify.Action = action;
        clarify.ClarifiedAt = now_;
        Send(clarify, id);
        // Case-0 items take projects in turn: items 0, 4 and 8 use projects 0, 1 and 2. The list
        // must not be empty once such an item comes.
        const std::string& project = projects[static_cast<size_t>(i / 4) % projects.size()];
        // The link is addressed to the project's id, so it advances the project's version, not the
        // item's.
        auto link = Make<OrganizeProjectLinkItem>(project);
        link.ItemId = id;
        link.LinkedAt = now_;
        Send(link, project);
        auto organize = Make<OrganizeEngageItem>(id);
        organize.Outcome = outcome, organize.Description = description, organize.Action = action;
        organize.OrganizedAt = now_;
        organize.ProjectId = project;
        organize.Context = context;
        organize.Energy = "low";
        organize.Time = "quick";
        Send(organize, id);
        auto finish = Make<EngageFinishItem>(id);
        finish.FinishedAt = now_;
        Send(finish, id);
        break;
      }
      case 1: {
        auto clarify = Make<ClarifyMaybeItem>(id);
        clarify.Outcome = outcome, clarify.Description = description;
        clarify.ClarifiedAt = now_;
        Send(clarify, id);
        auto organize = Make<OrganizeMaybeItem>(id);
        organize.Outcome = outcome, organize.Description = description;
        organize.OrganizedAt = now_;
        organize.Context = context;
        Send(organize, id);
        auto reflect = Make<ReflectMaybeItem>(id);
        // The review date is one month past the driver clock at this point.
        reflect.ReviewAfter = now_.AddDate(0, 1, 0);
        Send(reflect, id);
        auto reclassify = Make<ReclassifyEngageItem>(id);
        reclassify.Outcome = outcome, reclassify.Description = description;
        reclassify.Action = action;
        reclassify.ReclassifiedAt = now_;
        Send(reclassify, id);
        break;
      }
      case 2: {
        auto clarify = Make<ClarifyCalendarItem>(id);
        clarify.Outcome = outcome, clarify.Description = description;
        clarify.ClarifiedAt = now_;
        Send(clarify, id);
        auto plan = Make<OrganizeCalendarItem>(id);
        plan.Outcome = outcome, plan.Description = description;
        plan.OrganizedAt = now_;
        // Start dates spread from 30 days before to 29 days after the clock. For example, i = 2
        // gives -28 days, and i = 59 gives +29. Each event lasts one hour.
        plan.StartsAt = now_.AddDate(0, 0, static_cast<int>(i % 60) - 30);
        plan.EndsAt = plan.StartsAt.Add(kHour);
        plan.Location = "room " + std::to_string(i % 12);
        Send(plan, id);
        auto reclassify = Make<ReclassifyDelegateItem>(id);
        reclassify.Outcome = outcome, reclassify.Description = description;
        reclassify.ReclassifiedAt = now_;
        Send(reclassify, id);
        auto arrange = Make<OrganizeDelegateItem>(id);
        arrange.Outcome = outcome, arrange.Description = description;
        arrange.OrganizedAt = now_;
        arrange.Contact = "contact " + std::to_string(i % 30);
        Send(arrange, id);
        break;
      }
      default: {
        auto clarify = Make<ClarifyArchiveItem>(id);
        clarify.Outcome = outcome, clarify.Description = description;
        clarify.ClarifiedAt = now_;
        Send(clarify, id);
        auto file = Make<OrganizeArchiveItem>(id);
        file.Outcome = outcome, file.Description = description;
        file.OrganizedAt = now_;
        Send(file, id);
        auto reclassify = Make<ReclassifyEngageItem>(id);
        reclassify.Outcome = outcome, reclassify.Description = description;
        reclassify.Action = action;
        reclassify.ReclassifiedAt = now_;
        Send(reclassify, id);
        auto organize = Make<OrganizeEngageItem>(id);
        organize.Outcome = outcome, organize.Description = description, organize.Action = action;
        organize.OrganizedAt = now_;
        organize.Context = context;
        Send(organize, id);
        auto archive = Make<EngageArchiveItem>(id);
        archive.ArchivedAt = now_;
        Send(archive, id);
        break;
      }
    }
  }

  // Each project costs one send and one second of clock time. The ids come back in creation order.
  std::vector<std::string> MakeProjects(int n) {
    std::vector<std::string> ids;
    for (int p = 0; p < n; ++p) {
      std::string id = NewId();
      auto create = Make<OrganizeProjectCreate>(id);
      create.Name = "project " + std::to_string(p);
      create.CreatedAt = now_;
      Send(create, id);
      ids.push_back(id);
    }
    return ids;
  }

  // Versions of everything stored so far (for a reused directory).
  void LoadVersions() {
    // If the id list cannot be read, nothing changes. Aggregates whose events fail to read or are
    // empty keep whatever version they already had. Without this, commands on stored aggregates
    // would carry -1 or 0 instead of their stored version.
    auto ids = core_.events().GetAggregateIds(CallContext());
    if (!ids) return;
    for (const auto& id : *ids) {
      auto events = core_.events().GetEventsForAggregate(CallContext(), id);
      if (events && !events->empty()) versions_[id] = events->back()->Version();
    }
  }

  // Measuring is off by default. The driver only appends to samples and never clears them.
  bool measuring = false;
  std::vector<Sample> samples;
  // The flushes made so far and the nanoseconds spent in them, for the
  // samples; none unless the program counts them.
  std::function<std::pair<int64_t, int64_t>()> flushes;

 private:
  std::pair<int64_t, int64_t> Flushes() const {
    // With no counter set, every sample records zero flushes and zero flush time.
    return flushes ? flushes() : std::make_pair(int64_t{0}, int64_t{0});
  }

  // The core is held by reference and must outlive the driver.
  app::Core& core_;
  // The clock starts at a fixed time in a fixed zone 3600 seconds east of UTC, so repeated runs
  // stamp the same times.
  Time now_ = Time::FromDate(2025, 3, 3, 9, 0, 0, 0, Zone::Fixed(3600));
  // versions_ maps an aggregate id to the version of its last successful send through this driver,
  // or to the one LoadVersions found.
  std::unordered_map<std::string, int64_t> versions_;
};

}  // namespace tarnwick::bench

#endif  // TARNWICK_BENCH_APP_DRIVER_H_
