// The capture, clarify and organize screens and the next-actions bucket on a
// data folder with many items, in the real window (offscreen unless
// QT_QPA_PLATFORM says otherwise).
//
//   main_road_bench                   10,000 items, 50 samples of each step
//   TARNWICK_BENCH_ITEMS=n            next actions, and as many waiting in
//                                     the clarify inbox
//   TARNWICK_BENCH_SAMPLES=n          samples of each step
//   TARNWICK_BENCH_DIR=path           keep the data there and reuse it (filling
//                                     10,000 takes minutes: the command log
//                                     flushes every command)
//
// Filling (through the core, not flushed): 100 projects; the next actions,
// captured and clarified, three in four given one of seven contexts, one in
// five linked to a project; then the items waiting in the inbox. Measured,
// each step from its start until the window has processed its events and
// drawn (the load of a screen, or the reload of its list after a command):
//
//   capture load                 selecting the capture tab
//   clarify load                 selecting the clarify tab (the item shown is
//                                read again; the first time, the oldest item)
//   organize load                selecting the organize tab: the six counts
//   next actions load            choosing the bucket: its tree of every action
//   next actions open item       a leaf chosen: the item's form
//   next actions reload          the tree read and drawn again after a save
//
// then the read model's queries within them alone (the next item after a
// decision is "query: next clarify item"), and the whole of a save (project,
// command, reload) and of a decision, whose commands flush the stores and so
// depend on the disk. Each figure comes with the interface thread's processor
// time, which other load on the machine does not inflate.
// Target: each load and reload under 50 ms at the 99th percentile.
#include <time.h>

#include <QApplication>
#include <QTabWidget>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/core.h"
#include "app/driver.h"
#include "base/log.h"
#include "screens/capture_tab.h"
#include "screens/clarify_tab.h"
#include "screens/organize_actions.h"
#include "screens/organize_tab.h"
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

void Fill(app::Core& core, int64_t items) {
  Driver driver(core);
  (void)core.events().SetNoSync(true);
  (void)core.views_database().SetNoSync(true);
  std::vector<std::string> projects = driver.MakeProjects(100);
  for (int64_t i = 0; i < items; ++i) {
    const std::string id = NewId();
    const std::string outcome = "next action " + std::to_string(i) + " with a few more words";
    auto capture = driver.Make<CaptureItem>(id);
    capture.Outcome = outcome;
    capture.Description = "the description of action " + std::to_string(i);
    driver.Send(capture, id);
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
  for (int64_t i = 0; i < items; ++i) {
    const std::string id = NewId();
    auto capture = driver.Make<CaptureItem>(id);
    capture.Outcome = "captured thought " + std::to_string(i);
    driver.Send(capture, id);
  }
  (void)core.events().SetNoSync(false);
  (void)core.views_database().SetNoSync(false);
}

class Bench {
 public:
  Bench(shell::Tarnwick& app, int samples) : app_(app), samples_(samples) {}

  // Runs `prepare` (not timed), then times `step` with the events it causes
  // and the drawing that follows, `samples` times.
  void Measure(const std::string& name, const std::function<void()>& prepare,
               const std::function<void()>& step) {
    Result result{name, {}, {}};
    for (int i = 0; i < samples_; ++i) {
      if (prepare) prepare();
      Settle();
      auto start = Clock::now();
      const double cpu_start = ThreadCpuMs();
      step();
      Settle();
      result.ms.push_back(Ms(Clock::now() - start));
      result.cpu_ms.push_back(ThreadCpuMs() - cpu_start);
    }
    results_.push_back(std::move(result));
  }

  void Report(const std::string& title, bool target) {
    std::printf("%s\n", title.c_str());
    for (const Result& r : results_) {
      const double p99 = Percentile(r.ms, 0.99);
      std::printf(
          "  %-34s median %7.2f ms  p99 %7.2f ms  max %7.2f ms  (cpu median %6.2f, p99 %6.2f)%s\n",
          r.name.c_str(), Percentile(r.ms, 0.5), p99, *std::max_element(r.ms.begin(), r.ms.end()),
          Percentile(r.cpu_ms, 0.5), Percentile(r.cpu_ms, 0.99),
          target ? (p99 < 50 ? "  ok" : "  OVER 50 ms") : "");
    }
    results_.clear();
  }

  void Settle() {
    QApplication::processEvents();
    QApplication::sendPostedEvents();
    app_.window()->repaint();
    QApplication::processEvents();
  }

 private:
  struct Result {
    std::string name;
    std::vector<double> ms;      // wall-clock time
    std::vector<double> cpu_ms;  // the interface thread's processor time
  };

  // Processor time of this thread: what the step cost without the waits
  // that other load on the machine adds.
  static double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  }

  shell::Tarnwick& app_;
  int samples_;
  std::vector<Result> results_;
};

int Run(int argc, char** argv) {
  const int64_t items = EnvInt("TARNWICK_BENCH_ITEMS", 10000);
  const int samples = static_cast<int>(EnvInt("TARNWICK_BENCH_SAMPLES", 50));
  const char* keep = std::getenv("TARNWICK_BENCH_DIR");
  const bool temporary = keep == nullptr || *keep == '\0';
  const fs::path dir = temporary ? fs::temp_directory_path() /
                                       ("tarnwick-main-road-bench-" + std::to_string(::getpid()))
                                 : fs::path(keep);
  fs::create_directories(dir);
  SetLogSink([](std::string_view) {});

  if (!fs::exists(dir / "data.key")) {
    auto start = Clock::now();
    auto core = app::Core::Open({.directory = dir.string(), .argon2 = kArgon2});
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
    std::printf("filled %lld next actions and %lld inbox items in %.1f s\n",
                static_cast<long long>(items), static_cast<long long>(items),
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
  if (auto s = app.UnlockWithPassword(kPassword); !s) {
    std::fprintf(stderr, "unlock: %s\n", s.error().Message().c_str());
    return 1;
  }
  // The search index is rebuilt after the first screen shows; measure after.
  while (!app.toolbar()->SearchEnabled()) QTest::qWait(5);

  auto* capture = dynamic_cast<screens::CaptureTab*>(app.tabs()->widget(shell::kCaptureTab));
  auto* clarify = dynamic_cast<screens::ClarifyTab*>(app.tabs()->widget(shell::kClarifyTab));
  auto* organize = dynamic_cast<screens::OrganizeTab*>(app.tabs()->widget(shell::kOrganizeTab));
  auto* actions = dynamic_cast<screens::OrganizeActionsBucket*>(organize->bucket("action"));
  Bench bench(app, samples);
  std::printf("%lld next actions and %lld items in the inbox; %d samples each; load average %s\n",
              static_cast<long long>(items), static_cast<long long>(items), samples,
              bench::LoadAverage().c_str());

  // Loads: each tab selected anew.
  bench.Measure(
      "capture load", [&] { app.SelectTab(shell::kReflectTab); },
      [&] { app.SelectTab(shell::kCaptureTab); });
  bench.Measure(
      "clarify load", [&] { app.SelectTab(shell::kReflectTab); },
      [&] { app.SelectTab(shell::kClarifyTab); });
  bench.Measure(
      "organize load", [&] { app.SelectTab(shell::kReflectTab); },
      [&] { app.SelectTab(shell::kOrganizeTab); });
  app.SelectTab(shell::kOrganizeTab);
  bench.Measure(
      "next actions load",
      [&] {
        if (organize->shown_bucket() != nullptr) organize->Back();
      },
      [&] {
        widgets::CustomList* list = organize->list();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(1, 0)).center());
      });

  // A leaf of the largest group, opened and closed again.
  std::vector<std::string> leaves;
  for (const auto& [id, node] : actions->nodes()) {
    if (!node.IsBranch) leaves.push_back(id);
  }
  size_t next_leaf = 0;
  bench.Measure(
      "next actions open item",
      [&] {
        if (actions->detail_view()->isVisible()) app.GoBack();
      },
      [&] { actions->OpenItem(leaves[next_leaf++ % leaves.size()]); });
  if (actions->detail_view()->isVisible()) app.GoBack();
  bench.Measure("next actions reload", {}, [&] { actions->Reload(); });
  bench.Report("loads and reloads (target: under 50 ms at p99)", true);

  // The read model's share of them.
  const views::ReadModel& model = app.model();
  bench.Measure("query: next clarify item", {}, [&] { (void)model.GetNextClarifyItemDetail(); });
  bench.Measure("query: organize counts", {}, [&] { (void)model.GetOrganizeBucketStatusMap(); });
  bench.Measure("query: next-actions tree", {}, [&] { (void)model.GetOrganizeActionsTree(); });
  bench.Measure("query: projects", {}, [&] { (void)model.GetProjects(); });
  bench.Measure("tree widget: reload and draw", {}, [&] { actions->tree()->Reload(); });
  bench.Measure("window: draw only", {}, [] {});
  bench.Report("the read model's queries and the drawing within them", false);

  // Whole steps with their commands, for comparison.
  bench.Measure(
      "next actions save (command+reload)",
      [&] {
        if (!actions->detail_view()->isVisible()) {
          actions->OpenItem(leaves[next_leaf++ % leaves.size()]);
        }
        actions->context()->SetText("context 3");
      },
      [&] { actions->form()->save_button()->click(); });
  app.SelectTab(shell::kClarifyTab);
  bench.Measure(
      "clarify decision (command+next)", [&] { clarify->action()->SetText("the next step"); },
      [&] { clarify->button(screens::ClarifyTab::kDefer)->click(); });
  app.SelectTab(shell::kCaptureTab);
  bench.Measure(
      "capture save (command)", [&] { capture->outcome()->setText("a new thought"); },
      [&] { capture->save_button()->click(); });
  bench.Report("whole steps with their commands (flushed to disk)", false);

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
