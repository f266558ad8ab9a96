// Start-up of the desktop program on a filled data directory.
//
//   gui_startup_bench --dir DIR [--password TEXT] [--runs N]
//
// DIR holds the data of a previous run, for example the 10,000 items that
// `TARNWICK_BENCH_DIR=DIR app_bench` leaves (password "bench password",
// the production key costs). Each run starts the program anew in a child
// process (offscreen unless QT_QPA_PLATFORM says otherwise) and measures:
//   shown    from the child's exec to the password screen exposed
//   tab      from Return in the password field to the first tab drawn
//   search   from Return to the search field enabled (index rebuilt)
//   rss      resident memory after the unlock (private and file-backed: the
//            page store maps its files, so read pages count), and its peak
// The figures are the medians of the runs.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QTest>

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

double KiBField(const std::string& name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::strtod(line.c_str() + name.size() + 1, nullptr);
  }
  return 0;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// The child: one start, the figures on one line of standard output.
int Child(int argc, char** argv, const std::string& dir, const std::string& password,
          int64_t exec_ns) {
  using tarnwick::shell::ShellConfig;
  QApplication application(argc, argv);
  ShellConfig config;
  config.handle_signals = false;
  auto app = tarnwick::shell::StartUp(application, {.dir = dir}, config,
                                      tarnwick::screens::MakeTabs);
  if (!app) {
    std::fprintf(stderr, "start-up failed: %s\n", app.error().Message().c_str());
    return 1;
  }
  tarnwick::shell::Tarnwick& tw = **app;
  tw.window()->show();
  if (!QTest::qWaitForWindowExposed(tw.window())) return 1;
  double shown_ms = static_cast<double>(MonotonicNs() - exec_ns) / 1e6;

  tw.login()->password()->setText(QString::fromStdString(password));
  int64_t submit = MonotonicNs();
  tw.login()->Submit();
  if (tw.LoginShown()) {
    std::fprintf(stderr, "unlock failed\n");
    return 1;
  }
  tw.window()->repaint();
  double tab_ms = static_cast<double>(MonotonicNs() - submit) / 1e6;
  while (!tw.toolbar()->SearchEnabled()) QTest::qWait(1);
  double search_ms = static_cast<double>(MonotonicNs() - submit) / 1e6;
  std::printf("%.1f %.1f %.1f %.1f %.1f %.1f %.1f\n", shown_ms, tab_ms, search_ms,
              KiBField("VmRSS") / 1024, KiBField("VmHWM") / 1024, KiBField("RssAnon") / 1024,
              KiBField("RssFile") / 1024);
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
  for (int i = 1; i + 1 < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--dir") dir = argv[++i];
    else if (arg == "--password") password = argv[++i];
    else if (arg == "--runs") runs = std::atoi(argv[++i]);
  }
  if (const char* child = std::getenv("TARNWICK_BENCH_CHILD"); child != nullptr) {
    return Child(argc, argv, dir, password, std::strtoll(child, nullptr, 10));
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: gui_startup_bench --dir DIR [--password TEXT] [--runs N]\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  std::vector<double> shown, tab, search, rss, peak, anon, file;
  for (int run = 0; run < runs; ++run) {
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
    double a, b, c, d, e, f, g;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(out.c_str(), "%lf %lf %lf %lf %lf %lf %lf", &a, &b, &c, &d, &e, &f, &g) != 7) {
      std::fprintf(stderr, "run %d failed\n", run);
      return 1;
    }
    shown.push_back(a), tab.push_back(b), search.push_back(c), rss.push_back(d), peak.push_back(e);
    anon.push_back(f), file.push_back(g);
  }
  std::printf("load average: %s, %d runs, medians\n", LoadAverage().c_str(), runs);
  std::printf("process start to password screen shown   %8.1f ms   (target < 500)\n", Median(shown));
  std::printf("Return to first tab drawn                %8.1f ms   (target < 1500)\n", Median(tab));
  std::printf("Return to search field enabled           %8.1f ms\n", Median(search));
  std::printf("resident memory after unlock             %8.1f MiB  (target < 200)\n", Median(rss));
  std::printf("  of it private (heap, stacks)            %8.1f MiB\n", Median(anon));
  std::printf("  of it mapped files (data files, libraries) %6.1f MiB\n", Median(file));
  std::printf("peak resident memory                     %8.1f MiB\n", Median(peak));
  return 0;
}
