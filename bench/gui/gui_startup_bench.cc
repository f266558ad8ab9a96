// Start-up and unlock of the desktop program on a filled data directory.
//
//   gui_startup_bench --dir DIR [--password TEXT] [--runs N] [--without-views]
//
// DIR holds the data of a previous run, for example the 10,000 items that
// `TARNWICK_BENCH_DIR=DIR app_bench` leaves (password "bench password",
// the production key costs). Each run starts the program anew in a child
// process (offscreen unless QT_QPA_PLATFORM says otherwise) and measures:
//   shown    from the child's exec to the password screen exposed
//   tab      from Return in the password field to the first tab drawn
//   search   from Return to the search field enabled (index rebuilt)
//   stall    the longest time the interface thread did not turn its event
//            loop between Return and the search field enabled: a timer
//            asks for a turn every millisecond and records how late each
//            one comes (a frame at 60 Hz is 16.7 ms)
//   memory   after the unlock, from /proc/self/smaps_rollup: private
//            (anonymous: heap, stacks) and file-backed (mapped data files
//            and libraries) resident memory, and the peak resident memory
// With --without-views each run first deletes DIR/models.db, so that the
// unlock rebuilds the views from the events before the first tab is drawn
// (tab then includes the rebuild). The figures are the medians of the runs;
// the stall also as the largest.
// The program uses only what every build of the window has (the password
// field, the button action, the search field), so the same file measures
// an older build beside a newer one.
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <algorithm>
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
  void Start() {
    last_ = 0;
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

// The child: one start, the figures on one line of standard output.
int Child(int argc, char** argv, const std::string& dir, const std::string& password,
          int64_t exec_ns) {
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
  // Settle: the first frames of the password screen are not measured.
  QTest::qWait(200);

  StallProbe probe(1);
  probe.Start();
  tw.login()->password()->setText(QString::fromStdString(password));
  int64_t submit = MonotonicNs();
  tw.login()->Submit();
  double tab_ms = -1;
  QElapsedTimer limit;
  limit.start();
  while (!tw.toolbar()->SearchEnabled()) {
    if (tab_ms < 0 && !tw.LoginShown()) {
      tw.window()->repaint();
      tab_ms = static_cast<double>(MonotonicNs() - submit) / 1e6;
    }
    if (limit.elapsed() > 60000) {
      std::fprintf(stderr, "unlock failed: %s\n",
                   tw.login()->status()->text().toStdString().c_str());
      return 1;
    }
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  double search_ms = static_cast<double>(MonotonicNs() - submit) / 1e6;
  double stall_ms = probe.Stop();
  if (tab_ms < 0) tab_ms = search_ms;
  auto memory = ProcFields("/proc/self/smaps_rollup");
  auto status = ProcFields("/proc/self/status");
  std::printf("%.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f\n", shown_ms, tab_ms, search_ms, stall_ms,
              memory["Anonymous"], memory["Rss"] - memory["Anonymous"], memory["Rss"],
              status["VmHWM"]);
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
  bool without_views = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--without-views") {
      without_views = true;
      continue;
    }
    if (i + 1 >= argc) break;
    if (arg == "--dir")
      dir = argv[++i];
    else if (arg == "--password")
      password = argv[++i];
    else if (arg == "--runs")
      runs = std::atoi(argv[++i]);
  }
  if (const char* child = std::getenv("TARNWICK_BENCH_CHILD"); child != nullptr) {
    return Child(argc, argv, dir, password, std::strtoll(child, nullptr, 10));
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: gui_startup_bench --dir DIR [--password TEXT] [--runs N]\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string load_before = LoadAverage();
  enum { kShown, kTab, kSearch, kStall, kPrivate, kFile, kRss, kPeak, kFigures };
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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(out.c_str(), "%lf %lf %lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3],
                    &v[4], &v[5], &v[6], &v[7]) != kFigures) {
      std::fprintf(stderr, "run %d failed\n", run);
      return 1;
    }
    for (int f = 0; f < kFigures; ++f) figures[f].push_back(v[f]);
  }
  std::printf("%u cores; load average before %s, after %s; %d runs, medians%s\n",
              std::thread::hardware_concurrency(), load_before.c_str(), LoadAverage().c_str(), runs,
              without_views ? "; models.db deleted before each run" : "");
  std::printf("process start to password screen shown   %8.1f ms   (target < 500)\n",
              Median(figures[kShown]));
  std::printf("Return to first tab drawn                %8.1f ms\n", Median(figures[kTab]));
  std::printf("Return to search field enabled           %8.1f ms   (target < 700)\n",
              Median(figures[kSearch]));
  std::printf("longest stall of the interface thread    %8.1f ms   (target < 50; largest %.1f)\n",
              Median(figures[kStall]),
              *std::max_element(figures[kStall].begin(), figures[kStall].end()));
  std::printf("private memory after unlock              %8.1f MiB  (target < 100)\n",
              Median(figures[kPrivate]));
  std::printf("file-backed memory after unlock          %8.1f MiB\n", Median(figures[kFile]));
  std::printf("resident memory after unlock             %8.1f MiB\n", Median(figures[kRss]));
  std::printf("peak resident memory                     %8.1f MiB\n", Median(figures[kPeak]));
  return 0;
}
