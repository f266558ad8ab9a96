// Mutation test: a realistic file is damaged in thousands of ways, and each
// damaged copy is opened, checked, walked, written, committed, checked and
// opened again in a child process with a time and memory limit. Every
// mutant must end in a clean error or a sound file: no crash, no hang, no
// sanitizer report, and no page in use handed out twice.
//
// The seeds are fixed. Environment:
//   TARNWICK_MUTANTS=n        mutants to try (default 1500)
//   TARNWICK_MUTATION_SEED=s  first seed (default 20261215)
//   TARNWICK_MUTATION_JOBS=j  child processes at once (default 2)
//   TARNWICK_MUTANT=i         run only mutant i, in this process (to debug)
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <unordered_set>

#include "file_image.h"
#include "keeldb/internal.h"
#include "mutation_run.h"
#include "test_util.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWICK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TARNWICK_ASAN 1
#endif

#ifdef TARNWICK_ASAN
// Address space cannot be limited under the address sanitizer (its shadow
// memory is huge): limit the resident size instead.
extern "C" const char* __asan_default_options() { return "hard_rss_limit_mb=2048"; }
#endif

namespace tarnwick::keeldb {
namespace {

using namespace mutation;  // NOLINT: the test drives what that file defines
using tarnwick::testing::TempBase;
using testing::FileImage;
using testing::TempDir;

uint64_t EnvOr(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  return std::strtoull(v, nullptr, 10);
}

// ----- the driver -----

struct Running {
  pid_t pid;
  int kind;
  uint64_t seed;
  std::chrono::steady_clock::time_point deadline;
  int fd;  // read end of the child's message pipe
  std::string what;
  size_t slot;  // which file the child uses
};

TEST(MutationTest, DamagedFilesEndInCleanErrorsOrSoundFiles) {
  TempDir dir(TempBase::kMemoryFirst);
  std::string base = BuildBaseFile(dir.File("base.db"));
  ASSERT_FALSE(base.empty()) << "the base file could not be built";
  const FileImage image(base);
  const Layout layout = Survey(image);
  ASSERT_FALSE(layout.branches.empty());
  ASSERT_GE(layout.buckets.size(), 10u);

  const uint64_t count = EnvOr("TARNWICK_MUTANTS", 1500);
  const uint64_t first_seed = EnvOr("TARNWICK_MUTATION_SEED", 20261215);
  const uint64_t jobs = std::max<uint64_t>(1, EnvOr("TARNWICK_MUTATION_JOBS", 2));
  const auto time_limit = std::chrono::seconds(EnvOr("TARNWICK_MUTANT_SECONDS", 20));

  if (const char* only = std::getenv("TARNWICK_MUTANT"); only != nullptr && *only != '\0') {
    uint64_t seed = first_seed + std::strtoull(only, nullptr, 10);
    Mutant m = Make(base, layout, seed);
    std::string why;
    Outcome o = RunMutant(m, dir.File("only.db"), &why);
    std::printf("mutant %s (%s: %s): %s %s\n", only, KindName(m.kind), m.what.c_str(),
                OutcomeName(o), why.c_str());
    EXPECT_LT(o, kFault) << why;
    return;
  }

  std::vector<std::array<uint64_t, kOutcomes>> table(kKinds);
  for (auto& row : table) row.fill(0);
  std::vector<std::string> faults;
  std::vector<Running> running;
  uint64_t next = 0;
  auto start = std::chrono::steady_clock::now();

  auto launch = [&]() {
    // A file of its own: children running at once never share one.
    size_t slot = 0;
    while (std::any_of(running.begin(), running.end(),
                       [&](const Running& r) { return r.slot == slot; })) {
      ++slot;
    }
    uint64_t seed = first_seed + next++;
    Mutant m = Make(base, layout, seed);
    int fds[2];
    if (::pipe(fds) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      // The child: bounded in time and memory, reports by exit code.
      ::alarm(static_cast<unsigned>(time_limit.count()) + 5);
#ifndef TARNWICK_ASAN
      struct rlimit mem {
        uint64_t{2} << 30, uint64_t{2} << 30
      };
      ::setrlimit(RLIMIT_AS, &mem);
#endif
      std::string why;
      Outcome o = RunMutant(m, dir.File(fmt::format("mutant{}.db", slot)), &why);
      if (!why.empty()) (void)!::write(fds[1], why.data(), std::min<size_t>(why.size(), 4000));
      ::close(fds[1]);
      ::_exit(100 + o);
    }
    ::close(fds[1]);
    running.push_back(
        {pid, m.kind, seed, std::chrono::steady_clock::now() + time_limit, fds[0], m.what, slot});
  };

  while (next < count || !running.empty()) {
    while (next < count && running.size() < jobs) launch();
    bool reaped = false;
    for (size_t i = 0; i < running.size();) {
      Running& r = running[i];
      int status = 0;
      pid_t got = ::waitpid(r.pid, &status, WNOHANG);
      bool timed_out = got == 0 && std::chrono::steady_clock::now() > r.deadline;
      if (got == 0 && !timed_out) {
        ++i;
        continue;
      }
      if (timed_out) {
        ::kill(r.pid, SIGKILL);
        ::waitpid(r.pid, &status, 0);
      }
      std::string why(4000, '\0');
      ssize_t n = ::read(r.fd, why.data(), why.size());
      why.resize(n > 0 ? static_cast<size_t>(n) : 0);
      ::close(r.fd);
      int outcome;
      if (timed_out) {
        outcome = kHang;
      } else if (WIFEXITED(status) && WEXITSTATUS(status) >= 100 &&
                 WEXITSTATUS(status) < 100 + kOutcomes) {
        outcome = WEXITSTATUS(status) - 100;
      } else {
        outcome = kCrash;
        why = WIFSIGNALED(status) ? fmt::format("signal {}", WTERMSIG(status))
                                  : fmt::format("exit code {}", WEXITSTATUS(status));
      }
      ++table[r.kind][outcome];
      if (outcome >= kFault && faults.size() < 50) {
        faults.push_back(fmt::format("mutant {} ({}: {}): {} {}", r.seed - first_seed,
                                     KindName(r.kind), r.what, OutcomeName(outcome), why));
      }
      running.erase(running.begin() + static_cast<ptrdiff_t>(i));
      reaped = true;
    }
    if (!reaped) ::usleep(2000);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::string report =
      fmt::format("{} mutants in {:.1f} s ({} at once)\n{:<18}", count, seconds, jobs, "kind");
  for (int o = 0; o < kOutcomes; ++o) report += fmt::format("{:>17}", OutcomeName(o));
  report += "\n";
  for (int k = 0; k < kKinds; ++k) {
    report += fmt::format("{:<18}", KindName(k));
    for (int o = 0; o < kOutcomes; ++o) report += fmt::format("{:>17}", table[k][o]);
    report += "\n";
  }
  std::printf("%s", report.c_str());
  for (const std::string& f : faults) ADD_FAILURE() << f;
}

}  // namespace
}  // namespace tarnwick::keeldb
