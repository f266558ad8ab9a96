// Start-up and unlock of the desktop program on a filled data directory.
//
//   gui_startup_bench --dir DIR [--password TEXT] [--runs N] [--without-views]
//                     [--typing-ms N] [--idle-ms N] [--no-visits]
//
// DIR holds the data of a previous run, for example the 10,000 items that
// `TARNWICK_BENCH_DIR=DIR app_bench` leaves (password "bench password",
// the production key costs). Each run starts the program anew in a child
// process (offscreen unless QT_QPA_PLATFORM says otherwise) and measures:
//   shown    from the child's exec to the password screen exposed
//   tab      from Return in the password field to the first tab drawn
//   focus    from Return to the keyboard focus on a shown control other
//            than the password screen's (the tab's field or list, or the
//            rebuild page's bar): where a person can go on, and what a
//            screen reader says first after the password
//   search   from Return to the search field enabled (index rebuilt)
//   stall    the longest time the interface thread did not turn its event
//            loop between Return and the later of the first focus and the
//            search field enabled: a timer
//            asks for a turn every millisecond and records how late each
//            one comes (a frame at 60 Hz is 16.7 ms)
//   memory   after the unlock, from /proc/self/smaps_rollup: private
//            (anonymous: heap, stacks) and file-backed (mapped data files
//            and libraries) resident memory, and the peak resident memory
//   visits   once the search field is enabled, each tab's key pressed
//            (Control+2, 3, 4, 5, then 1), twice over: for each visit the
//            longest stall of the interface thread from the key until the
//            tab is drawn and the window has had kVisitSettleMs to fill it
//            in (a tab may show at once and fill in when its records are
//            read); the second round, and then the private memory once
//            every tab was shown, wait until the window has read every
//            tab's records (in builds that read them ahead)
//   idle     then the window left alone for --idle-ms (default 0): the
//            longest stall of the interface thread meanwhile and the most
//            private memory seen (sampled every 100 ms), then the peak
//            resident memory: what work in the background after the unlock
//            (the scrub of the data files) costs the window
// The password is typed and Return pressed --typing-ms (default 200) after
// the password screen is shown; 0 presses it at once, work that starts with
// the password screen then has had no time to run.
// With --without-views each run first deletes DIR/models.db, so that the
// unlock rebuilds the views from the events before the first tab is drawn
// (tab then includes the rebuild). With --no-visits a run ends once the
// focus and the search field are there (the figures of the visits and of
// the idle time are left out). The figures are the medians of the runs;
// the stall also as the largest. Each run waits at most ten minutes for the
// focus and the search field (a build whose focus waits for the day's scrub
// pass takes about a minute at 100,000 items).
// The program uses only what every build of the window has (the password
// field, the button action, the search field), so the same file measures
// an older build beside a newer one.
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "screens/tabs.h"
#include "shell/login_widget.h"
#include "shell/startup.h"
#include "shell/tarnwick.h"
#include "shell/toolbar.h"

namespace {

// The tabs in the order they are visited, by their key (Control+1 to 5),
// with their names.
constexpr int kVisitOrder[] = {1, 2, 3, 4, 0};
constexpr const char* kTabNames[] = {"capture", "clarify", "organize", "reflect", "engage"};
constexpr int kVisits = 5;
// How long each visit waits for a tab that fills in after it showed.
constexpr int kVisitSettleMs = 400;

int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The "Name: value kB" fields of a /proc file, in MiB.
std::map<std::string, double> ProcFields(const char* path) {
  std::map<std::string, double> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    out[line.substr(0, colon)] = std::strtod(line.c_str() + colon + 1, nullptr) / 1024;
  }
  return out;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Records how late each turn of the event loop comes: a timer that asks for
// a turn every `period_ms`.
class StallProbe {
 public:
  explicit StallProbe(int period_ms) : period_ms_(period_ms) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(period_ms);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const int64_t now = MonotonicNs();
      if (last_ != 0) {
        double late = static_cast<double>(now - last_) / 1e6 - period_ms_;
        longest_ = std::max(longest_, late);
      }
      last_ = now;
    });
  }
  // Counts from now: work that holds the thread before the first turn is a
  // stall too.
  void Start() {
    last_ = MonotonicNs();
    longest_ = 0;
    timer_.start();
  }
  // The longest wait beyond the period since Start, in milliseconds,
  // counting the wait up to now.
  double Stop() {
    timer_.stop();
    if (last_ != 0) {
      longest_ = std::max(longest_, static_cast<double>(MonotonicNs() - last_) / 1e6 - period_ms_);
    }
    return longest_;
  }

 private:
  int period_ms_;
  QTimer timer_;
  int64_t last_ = 0;
  double longest_ = 0;
};

// Waits (at most a minute) until the window has read ahead the records of
// every tab since the unlock, in builds that read them ahead.
template <typename App>
void WaitForReadsAhead(App& tw) {
  if constexpr (requires { tw.ReadingAhead(); }) {
    QElapsedTimer limit;
    limit.start();
    while (tw.ReadingAhead() && limit.elapsed() < 60000) {
      QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
  }
}

// The child: one start, the figures on one line of standard output.
// Whether the window's keyboard focus is on a shown control outside the
// password screen (the window's own, whether or not it is the active one).
template <typename App>
bool FocusLanded(App& tw) {
  QWidget* focused = tw.window()->focusWidget();
  return focused != nullptr && focused != tw.window() && focused->window() == tw.window() &&
         focused->isVisible() && !tw.login()->isAncestorOf(focused);
}

int Child(int argc, char** argv, const std::string& dir, const std::string& password,
          int64_t exec_ns, int typing_ms, int idle_ms, bool visits) {
  using tarnwick::shell::ShellConfig;
  QApplication application(argc, argv);
  ShellConfig config;
  config.handle_signals = false;
  auto app =
      tarnwick::shell::StartUp(application, {.dir = dir}, config, tarnwick::screens::MakeTabs);
  if (!app) {
    std::fprintf(stderr, "start-up failed: %s\n", app.error().Message().c_str());
    return 1;
  }
  tarnwick::shell::Tarnwick& tw = **app;
  tw.window()->show();
  if (!QTest::qWaitForWindowExposed(tw.window())) return 1;
  double shown_ms = static_cast<double>(MonotonicNs() - exec_ns) / 1e6;
  // The time a person takes to type the password.
  if (typing_ms > 0) QTest::qWait(typing_ms);

  StallProbe probe(1);
  probe.Start();
  tw.login()->password()->setText(QString::fromStdString(password));
  int64_t submit = MonotonicNs();
  tw.login()->Submit();
  double tab_ms = -1;
  double focus_ms = -1;
  double search_ms = -1;
  QElapsedTimer limit;
  limit.start();
  while (search_ms < 0 || focus_ms < 0) {
    const double now_ms = static_cast<double>(MonotonicNs() - submit) / 1e6;
    if (tab_ms < 0 && !tw.LoginShown()) {
      tw.window()->repaint();
      tab_ms = static_cast<double>(MonotonicNs() - submit) / 1e6;
    }
    if (focus_ms < 0 && FocusLanded(tw)) focus_ms = now_ms;
    if (search_ms < 0 && tw.toolbar()->SearchEnabled()) search_ms = now_ms;
    if (search_ms >= 0 && focus_ms >= 0) break;
    if (limit.elapsed() > 600000) {
      std::fprintf(stderr, "unlock failed: %s\n",
                   tw.login()->status()->text().toStdString().c_str());
      return 1;
    }
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  double stall_ms = probe.Stop();
  if (tab_ms < 0) tab_ms = search_ms;
  auto memory = ProcFields("/proc/self/smaps_rollup");
  auto status = ProcFields("/proc/self/status");
  std::printf("%.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f", shown_ms, tab_ms, focus_ms, search_ms,
              stall_ms, memory["Anonymous"], memory["Rss"] - memory["Anonymous"], memory["Rss"],
              status["VmHWM"]);
  if (!visits) {
    // The figures of the visits and of the idle time, left out.
    for (int i = 0; i < 2 * kVisits + 5; ++i) std::printf(" 0");
    std::printf("\n");
    tw.window()->close();
    (void)tw.CloseStores();
    return 0;
  }

  // Each tab's key, twice over; the stall from the key until the tab was
  // drawn and the window settled.
  for (int round = 0; round < 2; ++round) {
    // The second round visits tabs that are filled in.
    if (round == 1) WaitForReadsAhead(tw);
    for (int tab : kVisitOrder) {
      probe.Start();
      QTest::keyClick(tw.window(), static_cast<Qt::Key>(Qt::Key_1 + tab), Qt::ControlModifier);
      tw.window()->repaint();
      if (tw.tabs()->currentIndex() != tab) {
        std::fprintf(stderr, "Control+%d did not select the %s tab\n", tab + 1, kTabNames[tab]);
        return 1;
      }
      QElapsedTimer settle;
      settle.start();
      while (settle.elapsed() < kVisitSettleMs) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
      }
      std::printf(" %.1f", probe.Stop());
    }
  }
  WaitForReadsAhead(tw);
  memory = ProcFields("/proc/self/smaps_rollup");
  status = ProcFields("/proc/self/status");
  std::printf(" %.1f %.1f", memory["Anonymous"], status["VmHWM"]);

  // Left alone while work in the background goes on. The memory is sampled
  // on a thread of the bench's own: reading smaps_rollup walks every mapping
  // and takes milliseconds, which would count as the window's stall.
  std::atomic<double> idle_private = 0;
  std::atomic<bool> idle_done = false;
  std::thread sampler([&] {
    while (!idle_done.load()) {
      const double now = ProcFields("/proc/self/smaps_rollup")["Anonymous"];
      if (now > idle_private.load()) idle_private.store(now);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  probe.Start();
  QElapsedTimer idle;
  idle.start();
  while (idle.elapsed() < idle_ms) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  const double idle_stall = probe.Stop();
  idle_done.store(true);
  sampler.join();
  status = ProcFields("/proc/self/status");
  std::printf(" %.1f %.1f %.1f\n", idle_stall, idle_private.load(), status["VmHWM"]);
  tw.window()->close();
  (void)tw.CloseStores();
  return 0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  std::string password = "bench password";
  int runs = 5;
  int typing_ms = 200;
  int idle_ms = 0;
  bool without_views = false;
  bool visits = true;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--without-views") {
      without_views = true;
      continue;
    }
    if (arg == "--no-visits") {
      visits = false;
      continue;
    }
    if (i + 1 >= argc) break;
    if (arg == "--dir")
      dir = argv[++i];
    else if (arg == "--password")
      password = argv[++i];
    else if (arg == "--runs")
      runs = std::atoi(argv[++i]);
    else if (arg == "--typing-ms")
      typing_ms = std::atoi(argv[++i]);
    else if (arg == "--idle-ms")
      idle_ms = std::atoi(argv[++i]);
  }
  if (const char* child = std::getenv("TARNWICK_BENCH_CHILD"); child != nullptr) {
    return Child(argc, argv, dir, password, std::strtoll(child, nullptr, 10), typing_ms, idle_ms,
                 visits);
  }
  if (dir.empty()) {
    std::fprintf(stderr,
                 "usage: gui_startup_bench --dir DIR [--password TEXT] [--runs N] "
                 "[--without-views] [--typing-ms N] [--idle-ms N] [--no-visits]\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string load_before = LoadAverage();
  enum {
    kShown,
    kTab,
    kFocus,
    kSearch,
    kStall,
    kPrivate,
    kFile,
    kRss,
    kPeak,
    kFirstVisit,
    kSecondVisit = kFirstVisit + kVisits,
    kVisitedPrivate = kSecondVisit + kVisits,
    kVisitedPeak,
    kIdleStall,
    kIdlePrivate,
    kIdlePeak,
    kFigures
  };
  std::vector<double> figures[kFigures];
  for (int run = 0; run < runs; ++run) {
    if (without_views && std::remove((dir + "/models.db").c_str()) != 0) {
      std::fprintf(stderr, "run %d: failed to delete %s/models.db\n", run, dir.c_str());
      return 1;
    }
    int fds[2];
    if (pipe(fds) != 0) return 1;
    pid_t pid = fork();
    if (pid == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      setenv("TARNWICK_BENCH_CHILD", std::to_string(MonotonicNs()).c_str(), 1);
      execv("/proc/self/exe", argv);
      _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    double v[kFigures];
    int read = 0;
    for (const char* p = out.c_str(); read < kFigures; ++read) {
      char* end = nullptr;
      v[read] = std::strtod(p, &end);
      if (end == p) break;
      p = end;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || read != kFigures) {
      std::fprintf(stderr, "run %d failed\n", run);
      return 1;
    }
    for (int f = 0; f < kFigures; ++f) figures[f].push_back(v[f]);
  }
  std::printf(
      "%u cores; load average before %s, after %s; %d runs, medians; Return %d ms "
      "after the password screen%s\n",
      std::thread::hardware_concurrency(), load_before.c_str(), LoadAverage().c_str(), runs,
      typing_ms, without_views ? "; models.db deleted before each run" : "");
  std::printf("process start to password screen shown   %8.1f ms   (target < 500)\n",
              Median(figures[kShown]));
  std::printf("Return to first tab drawn                %8.1f ms\n", Median(figures[kTab]));
  std::printf(
      "Return to first focus on a control       %8.1f ms   (target < 1000 at 100,000 items)\n",
      Median(figures[kFocus]));
  std::printf("Return to search field enabled           %8.1f ms   (target < 700)\n",
              Median(figures[kSearch]));
  std::printf("longest stall of the interface thread    %8.1f ms   (target < 50; largest %.1f)\n",
              Median(figures[kStall]),
              *std::max_element(figures[kStall].begin(), figures[kStall].end()));
  std::printf(
      "private memory after unlock              %8.1f MiB  (target < 100 at 10,000 items, also\n"
      "                                                       after a views rebuild; < 300 at "
      "100,000)\n",
      Median(figures[kPrivate]));
  std::printf("file-backed memory after unlock          %8.1f MiB\n", Median(figures[kFile]));
  std::printf("resident memory after unlock             %8.1f MiB\n", Median(figures[kRss]));
  std::printf(
      "peak resident memory                     %8.1f MiB  (target < 600 at 100,000 items)\n",
      Median(figures[kPeak]));
  if (!visits) return 0;
  std::printf(
      "each tab's key after the unlock: the longest stall of the interface thread until it is\n"
      "drawn and settled, median (largest) in ms; target: median under 16, largest under 50\n"
      "at 10,000 items, under 100 at 100,000\n");
  std::printf("  %-10s %20s %20s\n", "tab", "first visit", "second visit");
  std::vector<double> firsts;
  for (int i = 0; i < kVisits; ++i) {
    const int tab = kVisitOrder[i];
    const auto& first = figures[kFirstVisit + i];
    const auto& second = figures[kSecondVisit + i];
    firsts.insert(firsts.end(), first.begin(), first.end());
    std::printf("  %-10s %11.1f (%6.1f) %11.1f (%6.1f)\n", kTabNames[tab], Median(first),
                *std::max_element(first.begin(), first.end()), Median(second),
                *std::max_element(second.begin(), second.end()));
  }
  std::printf("  %-10s %11.1f (%6.1f)\n", "all first", Median(firsts),
              *std::max_element(firsts.begin(), firsts.end()));
  std::printf("private memory after every tab was shown %8.1f MiB\n",
              Median(figures[kVisitedPrivate]));
  std::printf("peak resident memory after the visits    %8.1f MiB\n",
              Median(figures[kVisitedPeak]));
  if (idle_ms > 0) {
    std::printf("left alone for %d ms after the visits (the scrub of the data files runs):\n",
                idle_ms);
    std::printf("  longest stall of the interface thread  %8.1f ms   (target < 16; largest %.1f)\n",
                Median(figures[kIdleStall]),
                *std::max_element(figures[kIdleStall].begin(), figures[kIdleStall].end()));
    std::printf("  most private memory                    %8.1f MiB  (target < 300 at 100,000)\n",
                Median(figures[kIdlePrivate]));
    std::printf("  peak resident memory                   %8.1f MiB  (target < 600 at 100,000)\n",
                Median(figures[kIdlePeak]));
  }
  return 0;
}
