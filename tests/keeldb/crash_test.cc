// Crash safety. A child process commits in a loop and reports each
// acknowledged commit; the parent kills it at random moments and checks the
// file. A simulated power loss through the file seam keeps only flushed
// bytes plus a torn subset of later writes.
//
// This binary has its own main: run with "--crash-child <path>" it is the
// child that gets killed.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "test_util.h"

namespace tarnwick::keeldb {
namespace {

using testing::MustOpen;
using testing::SimDisk;
using testing::TempDir;

std::string self_path;

// Commit i writes n = i and k{i} = V(i), and deletes k{i-3}.
std::string V(uint64_t i) {
  size_t len = i % 7 == 0 ? 20000 : 100 + i % 50;
  return std::string(len, static_cast<char>('a' + i % 26));
}
std::string K(uint64_t i) { return fmt::format("k{:08}", i); }

Status CommitNumber(DB& db, uint64_t i) {
  return db.Update([&](Tx& tx) -> Status {
    auto b = tx.CreateBucketIfNotExists("b");
    if (!b) return Fail(b.error());
    if (auto s = (*b)->Put("n", std::to_string(i)); !s) return s;
    if (auto s = (*b)->Put(K(i), V(i)); !s) return s;
    if (i >= 3) return (*b)->Delete(K(i - 3));
    return Ok();
  });
}

// The committed number of the file; fails the test when the file does not
// hold exactly the state of that commit or does not pass the check.
uint64_t StateOf(DB& db) {
  uint64_t n = 0;
  EXPECT_TRUE(testing::CheckTexts(db).empty());
  Status s = db.View([&](Tx& tx) -> Status {
    Bucket* b = tx.Bucket("b");
    if (b == nullptr) return Ok();
    n = std::stoull(std::string(b->Get("n").value_or("0")));
    int keys = 0;
    Cursor c = b->Cursor();
    for (KeyValue kv = c.First(); kv; kv = c.Next()) {
      if (kv.key == "n") continue;
      uint64_t i = std::stoull(std::string(kv.key.substr(1)));
      EXPECT_TRUE(i <= n && i + 3 > n) << "key " << i << " in state " << n;
      EXPECT_TRUE(kv.value == V(i)) << "key " << i;
      ++keys;
    }
    EXPECT_EQ(keys, static_cast<int>(std::min<uint64_t>(n, 3)));
    return Ok();
  });
  EXPECT_TRUE(s) << s.error().Message();
  return n;
}

int RunChild(const std::string& path) {
  OpenOptions o;
  o.LockTimeout = std::chrono::seconds(5);
  Result<std::unique_ptr<DB>> db = Open(path, 0600, o);
  if (!db) return 2;
  uint64_t n = 0;
  (void)(*db)->View([&](Tx& tx) -> Status {
    if (Bucket* b = tx.Bucket("b")) n = std::stoull(std::string(b->Get("n").value_or("0")));
    return Ok();
  });
  while (true) {
    ++n;
    if (!CommitNumber(**db, n)) return 3;
    std::string line = std::to_string(n) + "\n";
    if (::write(1, line.data(), line.size()) < 0) return 4;
  }
}

TEST(CrashTest, KilledWriterKeepsEveryAcknowledgedCommit) {
  TempDir dir;
  std::string path = dir.File("crash.db");
  std::mt19937 rng(42);
  int rounds = 30;
  if (const char* r = std::getenv("KEELDB_CRASH_ROUNDS")) rounds = std::atoi(r);
  uint64_t total_acked = 0;
  for (int round = 0; round < rounds; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      ::execl(self_path.c_str(), self_path.c_str(), "--crash-child", path.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    uint64_t acked = total_acked;  // the child goes on from the last commit
    std::string buffer;
    auto drain = [&] {
      char chunk[4096];
      ssize_t got;
      while ((got = ::read(fds[0], chunk, sizeof(chunk))) > 0) buffer.append(chunk, got);
      size_t nl;
      while ((nl = buffer.find('\n')) != std::string::npos) {
        acked = std::stoull(buffer.substr(0, nl));
        buffer.erase(0, nl + 1);
      }
    };
    // Once the child has acknowledged a commit, kill it at a random moment.
    uint64_t before = acked;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (acked == before && std::chrono::steady_clock::now() < give_up) {
      drain();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(rng));
    while (std::chrono::steady_clock::now() < deadline) {
      drain();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    drain();
    ::close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);

    auto db = MustOpen(path);
    ASSERT_TRUE(db);
    uint64_t n = StateOf(*db);
    // Every acknowledged commit survived; at most the one in flight more.
    EXPECT_GE(n, acked) << "round " << round;
    EXPECT_LE(n, acked + 1) << "round " << round;
    total_acked = n;
    ASSERT_FALSE(::testing::Test::HasFailure()) << "round " << round;
  }
  EXPECT_GE(total_acked, static_cast<uint64_t>(rounds));
}

TEST(CrashTest, PowerLossOpensAtTheLastAcknowledgedCommitOrTheOneInFlight) {
  std::mt19937 rng(7);
  int losses = 0;
  for (int trial = 0; trial < 40; ++trial) {
    TempDir dir;
    std::string path = dir.File("power.db");
    SimDisk disk;
    OpenOptions o;
    o.NewFilePageSize = 4096;
    o.Opener = disk.Opener();
    auto db = MustOpen(path, o);
    ASSERT_TRUE(db);
    int commits = std::uniform_int_distribution<int>(1, 40)(rng);
    for (int i = 1; i < commits; ++i) ASSERT_TRUE(CommitNumber(*db, i));
    // Lose power at a random write or flush of the next commit.
    int at = std::uniform_int_distribution<int>(0, 12)(rng);
    std::optional<std::string> image;
    disk.SetHook([&] {
      if (at-- == 0 && !image) image = disk.PowerLossImage(rng);
    });
    Status s = CommitNumber(*db, commits);
    disk.SetHook(nullptr);
    if (!image) image = disk.PowerLossImage(rng);  // after the commit returned
    ASSERT_TRUE(s);
    ASSERT_TRUE(db->Close());

    std::string lost = dir.File("after-loss.db");
    testing::WriteFile(lost, *image);
    OpenOptions plain;
    plain.NewFilePageSize = 4096;
    auto reopened = MustOpen(lost, plain);
    ASSERT_TRUE(reopened) << "trial " << trial;
    uint64_t n = StateOf(*reopened);
    EXPECT_TRUE(n == static_cast<uint64_t>(commits) || n == static_cast<uint64_t>(commits - 1))
        << "trial " << trial << ": state " << n << " after " << commits << " commits";
    if (n == static_cast<uint64_t>(commits - 1)) ++losses;
    // The file takes new commits after the loss.
    ASSERT_TRUE(CommitNumber(*reopened, n + 1));
    EXPECT_EQ(StateOf(*reopened), n + 1);
    ASSERT_FALSE(::testing::Test::HasFailure()) << "trial " << trial;
  }
  EXPECT_GT(losses, 0);  // some losses hit before the meta page was durable
}

}  // namespace
}  // namespace tarnwick::keeldb

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--crash-child") {
    return tarnwick::keeldb::RunChild(argv[2]);
  }
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  tarnwick::keeldb::self_path = n > 0 ? std::string(buf, n) : argv[0];
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
