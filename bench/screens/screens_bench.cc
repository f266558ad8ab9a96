// Every screen on a data folder with many items, in the real window
// (offscreen unless QT_QPA_PLATFORM says otherwise): loading each tab, each
// organize bucket and each reflect view, reading them again, and a search.
//
//   screens_bench                     10,000 items of each kind, 50 samples
//   TARNWICK_BENCH_ITEMS=n            items of each kind (see below)
//   TARNWICK_BENCH_SAMPLES=n          samples of each step
//   TARNWICK_BENCH_FIRST_SAMPLES=n    first reads after an unlock of each
//                                     load and reload (each one locks and
//                                     unlocks; default 3)
//   TARNWICK_BENCH_KEPT_ONLY=1        only with the records kept (profiling)
//   TARNWICK_BENCH_ONLY=text          only the steps whose name holds it
//   TARNWICK_BENCH_DIR=path           keep the data there and reuse it (the
//                                     fill sends some 250,000 commands; on a
//                                     disk whose flushes are slow that takes
//                                     long: a folder in /dev/shm is quick)
//
// Filling (through the core): 100 projects; n next actions, captured and
// clarified, three in four given one of seven contexts, one in five linked
// to a project; n items waiting for someone, half of them arranged; n
// calendar entries from 30 days ago to 30 days ahead of today, one in ten
// unplanned; n maybe items, half organized, due for review from 30 days
// ago to 30 days ahead; n archived items; n actions finished during the
// last 20 weeks; then n items waiting in the inbox.
//
// Each step is timed from its start until the window has processed its
// events and drawn, with the view database's decoded records dropped (as
// before they were kept: every read opens and decodes every record again)
// and kept (the normal case, after a first read of each screen), side by
// side; then the first read of every screen after an unlock: after the
// step's preparation the window is locked and unlocked with the password,
// and once the unlock's work apart has ended (the search index, whatever
// else the window reads on threads of its own) the step is timed. Each
// figure comes with the interface thread's processor time, which other load
// on the machine does not inflate.
//
//   loads and reloads   each tab selected; each organize bucket chosen and
//                       read again; an item's form opened; the reflect tab
//                       and each of its views loaded and read again; a
//                       search run and its results shown
//   queries             the read model's share of them
//   whole steps         a save, a clarify decision and a capture with their
//                       commands (flushed to disk)
//
// Targets: each load and reload under 16 ms (a frame) at the 99th
// percentile with the records kept; the first read after an unlock under
// 16 ms at the median over every step and never over 50 ms (100 ms from
// 100,000 items of each kind on). Also printed: the decoded records kept
// once every screen was read, and the heap they take.
#include <malloc.h>
#include <time.h>

#include <QApplication>
#include <QTabWidget>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core.h"
#include "app/driver.h"
#include "base/log.h"
#include "screens/capture_tab.h"
#include "screens/clarify_tab.h"
#include "screens/engage_tab.h"
#include "screens/organize_actions.h"
#include "screens/organize_tab.h"
#include "screens/reflect_tab.h"
#include "screens/reflect_view.h"
#include "screens/tabs.h"
#include "shell/startup.h"
#include "shell/tarnwick.h"
#include "shell/toolbar.h"
#include "widgets/entries.h"
#include "widgets/labels.h"
#include "widgets/views.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using bench::Driver;
using bench::EnvInt;
using bench::Ms;
using bench::Percentile;
using Clock = std::chrono::steady_clock;

constexpr char kPassword[] = "bench password";
// Key costs small enough that the unlock does not dominate a run.
constexpr crypto::Argon2Params kArgon2{.iterations = 1, .memory_kib = 1024, .threads = 1};
// The organize tab's rows, in the order the tab lists them.
constexpr const char* kBucketRows[] = {"calendar", "action",  "waiting",
                                       "maybe",    "project", "archive"};
// The reflect views, by their navigation leaf.
constexpr const char* kReflectViews[] = {
    "daily-calendar",        "daily-actions",        "weekly-past-events", "weekly-upcoming-events",
    "weekly-actions",        "weekly-waiting-items", "weekly-maybe-items", "weekly-projects",
    "history-retrospective", "history-archive"};

void Fill(app::Core& core, int64_t n) {
  Driver driver(core);
  (void)core.events().SetNoSync(true);
  (void)core.views_database().SetNoSync(true);
  const Time today = Time::Now();
  std::vector<std::string> projects = driver.MakeProjects(100);
  auto captured = [&](const std::string& outcome, const std::string& description) {
    const std::string id = NewId();
    auto capture = driver.Make<CaptureItem>(id);
    capture.Outcome = outcome;
    capture.Description = description;
    driver.Send(capture, id);
    return id;
  };
  for (int64_t i = 0; i < n; ++i) {
    const std::string outcome = "next action " + std::to_string(i) + " with a few more words";
    const std::string id = captured(outcome, "the description of action " + std::to_string(i));
    auto clarify = driver.Make<ClarifyEngageItem>(id);
    clarify.Outcome = outcome;
    clarify.Action = "the next step";
    driver.Send(clarify, id);
    if (i % 4 == 0) continue;  // unassigned
    std::string project;
    if (i % 5 == 0) {
      project = projects[static_cast<size_t>(i) % projects.size()];
      auto link = driver.Make<OrganizeProjectLinkItem>(project);
      link.ItemId = id;
      driver.Send(link, project);
    }
    auto organize = driver.Make<OrganizeEngageItem>(id);
    organize.Outcome = outcome;
    organize.Action = "the next step";
    organize.ProjectId = project;
    organize.Context = "context " + std::to_string(i % 7);
    organize.Energy = "low";
    organize.Time = "quick";
    driver.Send(organize, id);
  }
  for (int64_t i = 0; i < n; ++i) {
    const std::string outcome = "waiting for answer " + std::to_string(i);
    const std::string id = captured(outcome, "asked on the phone");
    auto clarify = driver.Make<ClarifyDelegateItem>(id);
    clarify.Outcome = outcome;
    driver.Send(clarify, id);
    if (i % 2 == 0) continue;
    auto arrange = driver.Make<OrganizeDelegateItem>(id);
    arrange.Outcome = outcome;
    arrange.Contact = "contact " + std::to_string(i % 30);
    driver.Send(arrange, id);
  }
  for (int64_t i = 0; i < n; ++i) {
    const std::string outcome = "appointment " + std::to_string(i);
    const std::string id = captured(outcome, "");
    auto clarify = driver.Make<ClarifyCalendarItem>(id);
    clarify.Outcome = outcome;
    driver.Send(clarify, id);
    if (i % 10 == 0) continue;  // unplanned
    auto plan = driver.Make<OrganizeCalendarItem>(id);
    plan.Outcome = outcome;
    plan.StartsAt = today.Add((i % 1440 - 720) * kHour);
    plan.EndsAt = plan.StartsAt.Add(kHour);
    plan.Location = "room " + std::to_string(i % 12);
    driver.Send(plan, id);
  }
  for (int64_t i = 0; i < n; ++i) {
    const std::string outcome = "some day " + std::to_string(i);
    const std::string id = captured(outcome, "an idea");
    auto clarify = driver.Make<ClarifyMaybeItem>(id);
    clarify.Outcome = outcome;
    driver.Send(clarify, id);
    if (i % 2 == 0) continue;
    auto organize = driver.Make<OrganizeMaybeItem>(id);
    organize.Outcome = outcome;
    organize.Context = "context " + std::to_string(i % 7);
    organize.ReviewAfter = today.Add((i % 1440 - 720) * kHour);
    driver.Send(organize, id);
  }
  for (int64_t i = 0; i < n; ++i) {
    const std::string outcome = "filed away " + std::to_string(i);
    const std::string id = captured(outcome, "for reference");
    auto clarify = driver.Make<ClarifyArchiveItem>(id);
    clarify.Outcome = outcome;
    driver.Send(clarify, id);
    auto file = driver.Make<OrganizeArchiveItem>(id);
    file.Outcome = outcome;
    driver.Send(file, id);
  }
  for (int64_t i = 0; i < n; ++i) {
    const std::string outcome = "done " + std::to_string(i);
    const std::string id = captured(outcome, "");
    auto clarify = driver.Make<ClarifyEngageItem>(id);
    clarify.Outcome = outcome;
    clarify.Action = "do it";
    driver.Send(clarify, id);
    auto organize = driver.Make<OrganizeEngageItem>(id);
    organize.Outcome = outcome;
    organize.Action = "do it";
    organize.Context = "context " + std::to_string(i % 7);
    driver.Send(organize, id);
    auto finish = driver.Make<EngageFinishItem>(id);
    finish.FinishedAt = today.Add(-(i % 3360) * kHour);
    driver.Send(finish, id);
  }
  for (int64_t i = 0; i < n; ++i) captured("captured thought " + std::to_string(i), "");
  (void)core.events().SetNoSync(false);
  (void)core.views_database().SetNoSync(false);
}

// The heap in use, after giving free memory back.
double HeapMiB() {
  malloc_trim(0);
  struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// Processor time of this thread: what a step cost without the waits that
// other load on the machine adds.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Step {
  std::string name;
  std::function<void()> prepare;  // not timed
  std::function<void()> step;
};

struct Samples {
  std::vector<double> ms;      // wall-clock time
  std::vector<double> cpu_ms;  // the interface thread's processor time
};

class Bench {
 public:
  // `relock` locks the window and unlocks it again, and returns once the
  // unlock's work apart has ended; `first_limit_ms` is the target of a
  // first read after an unlock.
  Bench(shell::Tarnwick& app, int samples, std::function<bool()> relock, double first_limit_ms)
      : app_(app), samples_(samples), relock_(std::move(relock)), first_limit_ms_(first_limit_ms) {}

  // Times `s` `samples` times; with `after_unlock`, the window is locked and
  // unlocked after each preparation.
  Samples Measure(const Step& s, int samples, bool after_unlock = false) {
    Samples out;
    for (int i = 0; i < samples; ++i) {
      if (s.prepare) s.prepare();
      if (after_unlock && !relock_()) std::exit(1);
      Settle();
      auto start = Clock::now();
      const double cpu_start = ThreadCpuMs();
      s.step();
      Settle();
      out.ms.push_back(Ms(Clock::now() - start));
      out.cpu_ms.push_back(ThreadCpuMs() - cpu_start);
    }
    return out;
  }

  // Each step with the decoded records dropped, then the first read after
  // an unlock, then with them kept; one line per step.
  void Compare(const std::string& title, std::vector<Step> steps, bool target) {
    if (const char* only = std::getenv("TARNWICK_BENCH_ONLY"); only != nullptr && *only != 0) {
      std::erase_if(steps,
                    [only](const Step& s) { return s.name.find(only) == std::string::npos; });
    }
    store::KeelDatabase& db = app_.core().views_database();
    std::printf("%s\n  %-36s %-29s %-29s %s\n", title.c_str(), "", "records read anew (before)",
                "records kept (after)", "first read after unlock");
    std::printf("  %-36s %-29s %-29s %s\n", "", "median    p99   cpu p99",
                "median    p99   cpu p99", "median    max");
    std::vector<Samples> before;
    db.DropRecordCache();
    for (const Step& s : steps) before.push_back(Measure(s, kept_only_ ? 1 : samples_));
    std::vector<Samples> first;
    std::vector<double> first_all;
    for (const Step& s : steps) {
      first.push_back(Measure(s, target ? first_samples_ : 1, /*after_unlock=*/true));
      first_all.insert(first_all.end(), first.back().ms.begin(), first.back().ms.end());
    }
    for (const Step& s : steps) Measure(s, 1);  // every screen read once
    for (size_t i = 0; i < steps.size(); ++i) {
      Samples after = Measure(steps[i], samples_);
      const double p99 = Percentile(after.ms, 0.99);
      const double first_max = Percentile(first[i].ms, 1.0);
      std::printf("  %-36s %6.2f %7.2f %7.2f     %6.2f %7.2f %7.2f     %6.2f %7.2f%s%s\n",
                  steps[i].name.c_str(), Percentile(before[i].ms, 0.5),
                  Percentile(before[i].ms, 0.99), Percentile(before[i].cpu_ms, 0.99),
                  Percentile(after.ms, 0.5), p99, Percentile(after.cpu_ms, 0.99),
                  Percentile(first[i].ms, 0.5), first_max,
                  target ? (p99 < 16 ? "  ok" : "  OVER 16 ms") : "",
                  target ? (first_max < first_limit_ms_ ? "" : "  FIRST READ OVER") : "");
      std::fflush(stdout);
    }
    if (target && !first_all.empty()) {
      const double median = Percentile(first_all, 0.5);
      const double largest = Percentile(first_all, 1.0);
      std::printf(
          "  first reads after unlock over every step: median %.2f ms (target < 16%s), "
          "largest %.2f ms (target < %.0f%s)\n",
          median, median < 16 ? ", ok" : ", OVER", largest, first_limit_ms_,
          largest < first_limit_ms_ ? ", ok" : ", OVER");
    }
  }

  void Settle() {
    QApplication::processEvents();
    QApplication::sendPostedEvents();
    app_.window()->repaint();
    QApplication::processEvents();
  }

 private:
  shell::Tarnwick& app_;
  int samples_;
  std::function<bool()> relock_;
  double first_limit_ms_;
  bool kept_only_ = EnvInt("TARNWICK_BENCH_KEPT_ONLY", 0) != 0;
  int first_samples_ = static_cast<int>(EnvInt("TARNWICK_BENCH_FIRST_SAMPLES", 3));
};

int Run(int argc, char** argv) {
  const int64_t items = EnvInt("TARNWICK_BENCH_ITEMS", 10000);
  const int samples = static_cast<int>(EnvInt("TARNWICK_BENCH_SAMPLES", 50));
  const char* keep = std::getenv("TARNWICK_BENCH_DIR");
  const bool temporary = keep == nullptr || *keep == '\0';
  const fs::path dir = temporary ? fs::temp_directory_path() /
                                       ("tarnwick-screens-bench-" + std::to_string(::getpid()))
                                 : fs::path(keep);
  fs::create_directories(dir);
  SetLogSink([](std::string_view) {});

  if (!fs::exists(dir / "data.key")) {
    auto start = Clock::now();
    auto core = app::Core::Open(
        {.directory = dir.string(), .argon2 = kArgon2, .rebuild_search_on_unlock = false});
    if (!core) {
      std::fprintf(stderr, "open: %s\n", core.error().Message().c_str());
      return 1;
    }
    if (auto s = (*core)->CreatePassword(crypto::AsBytes(kPassword)); !s) {
      std::fprintf(stderr, "password: %s\n", s.error().Message().c_str());
      return 1;
    }
    Fill(**core, items);
    (void)(*core)->Close();
    std::printf("filled %lld items of each kind in %.1f s\n", static_cast<long long>(items),
                Ms(Clock::now() - start) / 1000);
  }

  QApplication application(argc, argv);
  shell::ShellConfig config;
  config.handle_signals = false;
  config.argon2 = kArgon2;
  auto started = shell::StartUp(application, {.dir = dir.string()}, config, screens::MakeTabs);
  if (!started) {
    std::fprintf(stderr, "start-up failed: %s\n", started.error().Message().c_str());
    return 1;
  }
  shell::Tarnwick& app = **started;
  app.window()->resize(800, 600);
  app.window()->show();
  (void)QTest::qWaitForWindowExposed(app.window());
  // Unlocks and waits until the unlock's work apart has ended.
  auto unlock = [&app]() -> bool {
    // The key is derived on a thread of its own; wait for it.
    std::optional<Status> unlocked;
    app.UnlockWithPassword(kPassword, [&unlocked](Status s) { unlocked = std::move(s); });
    while (!unlocked) QTest::qWait(1);
    if (!*unlocked) {
      std::fprintf(stderr, "unlock: %s\n", unlocked->error().Message().c_str());
      return false;
    }
    // The search index is rebuilt after the first screen shows; measure after.
    while (!app.toolbar()->SearchEnabled() || !app.IdleApart()) QTest::qWait(5);
    return true;
  };
  if (!unlock()) return 1;

  auto* capture = dynamic_cast<screens::CaptureTab*>(app.tabs()->widget(shell::kCaptureTab));
  auto* clarify = dynamic_cast<screens::ClarifyTab*>(app.tabs()->widget(shell::kClarifyTab));
  auto* organize = dynamic_cast<screens::OrganizeTab*>(app.tabs()->widget(shell::kOrganizeTab));
  auto* reflect = dynamic_cast<screens::ReflectTab*>(app.tabs()->widget(shell::kReflectTab));
  auto* engage = dynamic_cast<screens::EngageTab*>(app.tabs()->widget(shell::kEngageTab));
  auto* actions = dynamic_cast<screens::OrganizeActionsBucket*>(organize->bucket("action"));
  Bench bench(
      app, samples,
      [&app, &unlock] {
        app.LockApp();
        return unlock();
      },
      items >= 100000 ? 100 : 50);
  std::printf(
      "%lld items of each kind; %d samples of each step; %u cores; load average before: %s\n",
      static_cast<long long>(items), samples, std::thread::hardware_concurrency(),
      bench::LoadAverage().c_str());

  // Loads: each tab selected anew, each organize bucket chosen from the list.
  std::vector<Step> loads;
  auto select = [&](const char* name, shell::TabIndex tab) {
    loads.push_back(
        {name, [&app] { app.SelectTab(shell::kReflectTab); }, [&app, tab] { app.SelectTab(tab); }});
  };
  select("capture: load", shell::kCaptureTab);
  select("clarify: load", shell::kClarifyTab);
  loads.push_back({"clarify: reload", {}, [clarify] { clarify->Load(); }});
  loads.push_back({"organize: load (counts)",
                   [&app, organize] {
                     app.SelectTab(shell::kOrganizeTab);
                     if (organize->shown_bucket() != nullptr) organize->Back();
                     app.SelectTab(shell::kReflectTab);
                   },
                   [&app] { app.SelectTab(shell::kOrganizeTab); }});
  loads.push_back({"organize: reload (counts)", {}, [organize] { organize->Reload(); }});
  for (int row = 0; row < static_cast<int>(std::size(kBucketRows)); ++row) {
    const std::string key = kBucketRows[row];
    loads.push_back({key + ": load",
                     [&app, organize] {
                       app.SelectTab(shell::kOrganizeTab);
                       if (organize->shown_bucket() != nullptr) organize->Back();
                     },
                     [organize, row] {
                       widgets::CustomList* list = organize->list();
                       QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                         list->visualRect(list->model()->index(row, 0)).center());
                     }});
    loads.push_back({key + ": reload", {}, [organize, key] { organize->bucket(key)->Load(); }});
  }
  // The next actions to open, whichever steps run.
  std::vector<std::string> leaves;
  if (auto tree = app.model().GetOrganizeActionsTree(); tree) {
    for (const auto& [id, node] : *tree) {
      if (!node.IsBranch) leaves.push_back(id);
    }
  }
  if (leaves.empty()) {
    std::fprintf(stderr, "no next action to open\n");
    return 1;
  }
  loads.push_back({"next actions: open item",
                   [&app, actions, organize, &leaves] {
                     app.SelectTab(shell::kOrganizeTab);
                     if (organize->shown_bucket() != actions) organize->OpenItem(leaves.front());
                     if (actions->detail_view()->isVisible()) app.GoBack();
                   },
                   [actions, &leaves] {
                     static size_t next = 0;
                     actions->OpenItem(leaves[next++ % leaves.size()]);
                   }});
  select("engage: load", shell::kEngageTab);
  loads.push_back({"engage: reload", {}, [engage] { engage->Reload(); }});
  // From another tab: selecting the tab already shown loads nothing.
  loads.push_back({"reflect: load (counts)", [&app] { app.SelectTab(shell::kCaptureTab); },
                   [&app] { app.SelectTab(shell::kReflectTab); }});
  loads.push_back({"reflect: reload (counts)", {}, [reflect] { reflect->Load(); }});
  for (const char* leaf : kReflectViews) {
    screens::ReflectView* view = reflect->view(leaf);
    if (view == nullptr) continue;
    loads.push_back({std::string(leaf) + ": load", [&app] { app.SelectTab(shell::kReflectTab); },
                     [view] { view->Load(); }});
    loads.push_back({std::string(leaf) + ": reload", {}, [view] { view->Reload(); }});
  }
  loads.push_back({"search: \"action\" (100 rows)", [&app] { app.toolbar()->Reset(); },
                   [&app] { app.toolbar()->Submit("action"); }});
  loads.push_back({"search: \"appointment 7\"", [&app] { app.toolbar()->Reset(); },
                   [&app] { app.toolbar()->Submit("appointment 7"); }});

  bench.Compare("loads and reloads (target: under 16 ms at p99)", loads, true);
  app.toolbar()->Reset();
  // What the kept records take: the heap they give back when dropped.
  store::KeelDatabase& db = app.core().views_database();
  const size_t kept = db.CachedRecordCount();
  const double heap_with = HeapMiB();
  db.DropRecordCache();
  const double heap_without = HeapMiB();
  std::printf("decoded records kept after every screen: %zu in %.1f MiB (%.0f bytes each)\n", kept,
              heap_with - heap_without,
              (heap_with - heap_without) * 1024 * 1024 / static_cast<double>(kept));

  // The read model's share of them.
  const views::ReadModel& model = app.model();
  const Time now = Time::Now();
  std::vector<Step> queries = {
      {"query: next clarify item", {}, [&] { (void)model.GetNextClarifyItemDetail(); }},
      {"query: organize counts", {}, [&] { (void)model.GetOrganizeBucketStatusMap(); }},
      {"query: reflect counts", {}, [&] { (void)model.GetReflectStatusCounts(now, Time()); }},
      {"query: next-actions tree", {}, [&] { (void)model.GetOrganizeActionsTree(); }},
      {"query: engage tree", {}, [&] { (void)model.GetEngageTree(); }},
      {"query: calendar tree", {}, [&] { (void)model.GetOrganizeCalendarTree({now}); }},
      {"query: maybe tree", {}, [&] { (void)model.GetOrganizeMaybeNodes(); }},
      {"query: projects", {}, [&] { (void)model.GetProjects(); }},
      {"query: daily actions tree", {}, [&] { (void)model.GetReflectDailyActionsTree(); }},
      {"query: weekly actions list", {}, [&] { (void)model.GetReflectWeeklyActionsList(Time()); }},
      {"query: retrospective tree",
       {},
       [&] { (void)model.GetReflectHistoryRetrospectiveTree(now); }},
      {"query: history archive tree", {}, [&] { (void)model.GetReflectHistoryArchiveTree(); }},
      {"tree widget: reload and draw", {}, [&] { actions->tree()->Reload(); }},
      {"window: draw only", {}, [] {}},
  };
  bench.Compare("the read model's queries and the drawing within them", queries, false);

  // Whole steps with their commands, for comparison.
  app.SelectTab(shell::kOrganizeTab);
  if (organize->shown_bucket() != actions) organize->OpenItem(leaves.front());
  size_t next_leaf = 1;
  std::vector<Step> whole = {
      {"next actions save (command+reload)",
       [&] {
         app.SelectTab(shell::kOrganizeTab);
         if (!actions->detail_view()->isVisible()) {
           actions->OpenItem(leaves[next_leaf++ % leaves.size()]);
         }
         actions->context()->SetText("context 3");
       },
       [&] { actions->form()->save_button()->click(); }},
      {"clarify decision (command+next)",
       [&] {
         app.SelectTab(shell::kClarifyTab);
         clarify->action()->SetText("the next step");
       },
       [&] { clarify->button(screens::ClarifyTab::kDefer)->click(); }},
      {"capture save (command)",
       [&] {
         app.SelectTab(shell::kCaptureTab);
         capture->outcome()->setText("a new thought");
       },
       [&] { capture->save_button()->click(); }},
  };
  bench.Compare("whole steps with their commands (flushed to disk)", whole, false);
  std::printf("load average after: %s\n", bench::LoadAverage().c_str());

  app.window()->close();
  (void)app.CloseStores();
  started->reset();
  if (temporary) fs::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  return tarnwick::Run(argc, argv);
}
