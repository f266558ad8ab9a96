// The reflect tab with 10,000 items: loading the tab (the last weekly review
// and the twelve counts), loading each view, and reading a view again after
// a command, as the screens do; then the engage tab on the same data (its
// 25 contexts): loading it, opening a context, and loading it again after a
// command. A plain timing program.
//
//   reflect_bench [--items N] [--runs N]
//
// The data is made in a temporary folder through the bus: a fifth of the
// items are calendar entries around the current day, two fifths next
// actions in 25 contexts, two fifths actions finished during the last two
// weeks. Prints the median and the 99th percentile of each step; the target
// of every step is 50 ms at the 99th percentile.
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core.h"
#include "base/log.h"
#include "domain/commands.h"
#include "domain/ids.h"
#include "screens/engage_tab.h"
#include "screens/reflect_tab.h"
#include "screens/tabs.h"
#include "shell/startup.h"
#include "shell/tarnwick.h"

namespace {

namespace fs = std::filesystem;
using tarnwick::Time;

double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Takes the values by copy and sorts them, then picks the nearest rank by rounding p·(n−1); with
// 50 samples, p 0.99 gives 48.51 + 0.5, index 49 (the largest), and p 0.5 gives index 25. An empty
// list yields 0, and the min keeps p above 1 within range.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(i, values.size() - 1)];
}

// Runs `before` untimed, then times `step` together with one pass of queued events, so the work
// that the step posts to the event loop is counted. With runs at 0 it prints zeros.
void Measure(const std::string& label, int runs, const std::function<void()>& step,
             const std::function<void()>& before = {}) {
  std::vector<double> ms;
  for (int run = 0; run < runs; ++run) {
    if (before) before();
    auto start = std::chrono::steady_clock::now();
    step();
    QApplication::processEvents();
    ms.push_back(Ms(std::chrono::steady_clock::now() - start));
  }
  std::printf("%-40s median %7.2f ms  p99 %7.2f ms\n", label.c_str(), Percentile(ms, 0.5),
              Percentile(ms, 0.99));
}

// Builds items by sending commands through the application's bus, so the views and screens see
// them as they would see user actions.
class Filler {
 public:
  explicit Filler(tarnwick::shell::Tarnwick& app) : app_(app) {}

  bool ok = true;

  // The `&& ok` reports only the first failure; later commands are still sent, and the fill loop
  // in Run stops once ok is false.
  void Send(const tarnwick::Command& command) {
    if (auto s = app_.bus().Send(tarnwick::CallContext(), command); !s && ok) {
      std::fprintf(stderr, "%s: %s\n", std::string(command.CommandName()).c_str(),
                   s.error().Message().c_str());
      ok = false;
    }
  }

  // The capture time comes from the application's clock, which Run fixes to one instant, so every
  // item shares it.
  std::string Captured(const std::string& outcome) {
    tarnwick::CaptureItem capture{tarnwick::NewBaseCommand()};
    capture.Id = tarnwick::NewId();
    capture.Outcome = outcome;
    capture.CapturedAt = app_.Now();
    Send(capture);
    return capture.Id;
  }

  // The versions 1 and 2 follow the order capture, clarify, organize, so these sends must run in
  // this order on the new id. The room cycles through seven names by i % 7.
  void Calendar(int i, Time starts_at) {
    std::string outcome = "Appointment " + std::to_string(i);
    std::string id = Captured(outcome);
    tarnwick::ClarifyCalendarItem clarify{tarnwick::NewBaseCommand()};
    clarify.Id = id;
    clarify.Outcome = outcome;
    clarify.ClarifiedAt = app_.Now();
    clarify.OriginalVersion = 1;
    Send(clarify);
    Send(tarnwick::NewOrganizeCalendarItemCommand(id, outcome, "", "", 2, app_.Now(), starts_at,
                                                  Time(), "", "Room " + std::to_string(i % 7)));
  }

  // The context is i % 25, which gives the engage tab its 25 contexts; energy and time are the
  // same for every action.
  std::string Action(int i) {
    std::string outcome = "Action " + std::to_string(i);
    std::string id = Captured(outcome);
    tarnwick::ClarifyEngageItem clarify{tarnwick::NewBaseCommand()};
    clarify.Id = id;
    clarify.Outcome = outcome;
    clarify.ClarifiedAt = app_.Now();
    clarify.OriginalVersion = 1;
    Send(clarify);
    Send(tarnwick::NewOrganizeEngageItemCommand(id, outcome, "", "do it", 2, app_.Now(), "",
                                                "context " + std::to_string(i % 25), "low",
                                                "quick"));
    return id;
  }

  // Finishing follows the three commands of Action, hence version 3.
  void Finished(int i, Time at) {
    std::string id = Action(i);
    tarnwick::EngageFinishItem finish{tarnwick::NewBaseCommand()};
    finish.Id = id;
    finish.FinishedAt = at;
    finish.OriginalVersion = 3;
    Send(finish);
  }

 private:
  tarnwick::shell::Tarnwick& app_;
};

// Flags are read as pairs; an unknown flag is skipped with its value, and atoi turns a non-number
// into 0.
int Run(int argc, char** argv) {
  int items = 10000;
  int runs = 50;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--items") items = std::atoi(argv[i + 1]);
    if (flag == "--runs") runs = std::atoi(argv[i + 1]);
  }
  // Offscreen is only a default: an exported platform is kept.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  fs::path dir = fs::temp_directory_path() / ("tarnwick-reflect-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  tarnwick::SetLogSink([](std::string_view) {});

  const Time now = Time::Now();
  tarnwick::shell::ShellConfig config;
  config.handle_signals = false;
  // Small key costs keep the key file's creation from dominating the run.
  config.argon2 = {.iterations = 1, .memory_kib = 64, .threads = 1};
  // A fixed clock keeps "now" the same for filling and measuring, so the calendar's spread around
  // today and the two-week window of finished actions stay where they were placed.
  config.clock = [now] { return now; };
  auto started = tarnwick::shell::StartUp(application, {.dir = dir.string()}, config,
                                          tarnwick::screens::MakeTabs);
  if (!started) {
    std::fprintf(stderr, "start-up: %s\n", started.error().Message().c_str());
    return 1;
  }
  tarnwick::shell::Tarnwick& app = **started;
  app.window()->show();
  // The key file is made on a thread of its own; wait for it.
  std::optional<tarnwick::Status> created;
  app.CreateKeyFile("bench password", [&created](tarnwick::Status s) { created = std::move(s); });
  while (!created) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  if (!*created) {
    std::fprintf(stderr, "password: %s\n", created->error().Message().c_str());
    return 1;
  }

  auto fill_start = std::chrono::steady_clock::now();
  (void)app.core().events().SetNoSync(true);
  (void)app.core().views_database().SetNoSync(true);
  Filler fill(app);
  // i % 5 splits the items: 0 is a calendar entry (a fifth), 1 and 2 an open action, 3 and 4 a
  // finished one (two fifths each).
  for (int i = 0; i < items && fill.ok; ++i) {
    switch (i % 5) {
      case 0:  // from 30 days ago to 30 days ahead
        // (i % 1440 − 720) hours runs from −720 to 719, thirty days either side; i = 5 gives 715
        // hours ago.
        fill.Calendar(i, now.Add((i % 1440 - 720) * tarnwick::kHour));
        break;
      case 1:
      case 2:
        fill.Action(i);
        break;
      default:  // during the last two weeks
        // i % 336 hours is at most 335, within two weeks; i = 3 finishes three hours ago.
        fill.Finished(i, now.Add(-(i % 336) * tarnwick::kHour));
        break;
    }
  }
  (void)app.core().events().SetNoSync(false);
  (void)app.core().views_database().SetNoSync(false);
  if (!fill.ok) return 1;
  std::printf("filled %d items in %.1f s\n", items,
              Ms(std::chrono::steady_clock::now() - fill_start) / 1000);

  app.SelectTab(tarnwick::shell::kReflectTab);
  auto* tab = dynamic_cast<tarnwick::screens::ReflectTab*>(
      app.tabs()->widget(tarnwick::shell::kReflectTab));
  Measure("reflect tab: load (counts, tree)", runs, [&] { tab->Load(); });
  for (const char* leaf : {"daily-calendar", "daily-actions", "weekly-past-events",
                           "weekly-upcoming-events", "weekly-actions"}) {
    tarnwick::screens::ReflectView* view = tab->view(leaf);
    Measure(std::string(leaf) + ": load", runs, [&] { view->Load(); });
  }
  // New items continue numbering after the filled ones, so their outcomes stay distinct.
  int next = items;
  tarnwick::screens::ReflectView* calendar = tab->view("daily-calendar");
  // Each run first adds an appointment an hour ahead, untimed, so the timed reload reads a changed
  // view.
  Measure(
      "daily-calendar: reload after a command", runs, [&] { calendar->Reload(); },
      [&] { fill.Calendar(next++, now.Add(tarnwick::kHour)); });
  tarnwick::screens::ReflectView* actions = tab->view("daily-actions");
  Measure(
      "daily-actions: reload after a command", runs, [&] { actions->Reload(); },
      [&] { fill.Action(next++); });

  app.SelectTab(tarnwick::shell::kEngageTab);
  auto* engage = dynamic_cast<tarnwick::screens::EngageTab*>(
      app.tabs()->widget(tarnwick::shell::kEngageTab));
  Measure("engage tab: load (25 contexts)", runs, [&] { engage->Load(); });
  const std::string context = "context 3";
  // Closing the branch and processing events beforehand makes each timed open start from a closed
  // branch.
  Measure(
      "engage tab: open a context", runs, [&] { engage->tree()->OpenBranch(context); },
      [&] {
        engage->tree()->CloseBranch(context);
        QApplication::processEvents();
      });
  Measure(
      "engage tab: load after a command", runs, [&] { engage->Load(); },
      [&] { fill.Action(next++); });

  app.window()->close();
  (void)app.CloseStores();
  started->reset();
  fs::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
