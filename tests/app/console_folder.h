// A data folder driven through the terminal program, for tests that run it
// end to end: one-shot runs, a session left running while the test changes
// the files under it, and reads of the closed files.
#ifndef TARNWICK_TESTS_APP_CONSOLE_FOLDER_H_
#define TARNWICK_TESTS_APP_CONSOLE_FOLDER_H_

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "domain/ids.h"
#include "keeldb/keeldb.h"

namespace tarnwick::testing {

namespace fs = std::filesystem;

class ConsoleFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tarnwick-folder-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the terminal program on the folder with `input`; what it printed.
  std::string Run(const std::string& input) {
    const std::string in_path = dir_.string() + ".in";
    std::ofstream(in_path) << input;
    const std::string command = std::string(TARNWICK_CONSOLE) + " --dir " + dir_.string() + " < " +
                                in_path + " 2>>" + dir_.string() + ".log";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) out.append(buffer, n);
    const int status = ::pclose(pipe);
    fs::remove(in_path);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    return out;
  }

  // A folder with three captures, each saved and acknowledged.
  void CaptureThree() {
    const std::string out =
        Run("secret\nsecret\ncapture alpha one\ncapture alpha two\ncapture alpha three\nquit\n");
    ASSERT_EQ(out.find("error"), std::string::npos) << out;
  }

  // The outcomes a search for "alpha" lists, sorted.
  static std::vector<std::string> Found(const std::string& out) {
    std::vector<std::string> found;
    for (size_t at = out.find("] alpha "); at != std::string::npos;
         at = out.find("] alpha ", at + 1)) {
      found.push_back(out.substr(at + 2, out.find('\n', at) - at - 2));
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  std::string EventsPath() const { return (dir_ / "events.db").string(); }

  // What the runs wrote to their log (standard error) from byte `from` on.
  std::string LogFrom(size_t from) const {
    std::ifstream file(dir_.string() + ".log");
    const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return from < log.size() ? log.substr(from) : std::string();
  }

  // Changes the closed events.db in one write transaction.
  void Edit(const std::function<Status(keeldb::Tx&)>& fn) {
    auto db = keeldb::Open(EventsPath(), 0600);
    ASSERT_TRUE(db) << db.error().Message();
    Status s = (*db)->Update(fn);
    ASSERT_TRUE(s) << s.error().Message();
  }

  // The log's entries of the closed events.db: number -> the event's id.
  std::vector<std::pair<uint64_t, std::string>> LogEntries() {
    std::vector<std::pair<uint64_t, std::string>> out;
    auto db = keeldb::Open(EventsPath(), 0600);
    EXPECT_TRUE(db) << db.error().Message();
    if (!db) return out;
    (void)(*db)->View([&](keeldb::Tx& tx) -> Status {
      return tx.Bucket("Log")->ForEach([&](std::string_view key, std::string_view value) {
        if (key.size() != 11) return Ok();
        const size_t at = value.find("\"Id\":\"");
        out.emplace_back(*Base64ToUint64(key), std::string(value.substr(at + 6, 22)));
        return Ok();
      });
    });
    return out;
  }

  // The terminal program left running on the folder, its input a pipe,
  // its output a file read as it grows.
  class Session {
   public:
    explicit Session(const fs::path& dir) : out_path_(dir.string() + ".out") {
      const std::string command = std::string(TARNWICK_CONSOLE) + " --dir " + dir.string() + " > " +
                                  out_path_ + " 2>>" + dir.string() + ".log";
      in_ = ::popen(command.c_str(), "w");
      EXPECT_NE(in_, nullptr);
    }
    ~Session() {
      if (in_ != nullptr) (void)Finish();
    }
    void Send(const std::string& lines) {
      std::fputs(lines.c_str(), in_);
      std::fflush(in_);
    }
    std::string Output() const {
      std::ifstream file(out_path_);
      return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // How many captures were acknowledged so far.
    size_t Captured() const { return Count(Output(), "captured\n"); }
    // Waits until `n` captures were acknowledged, however long the machine
    // takes.
    void WaitForCaptures(size_t n) const {
      for (int waited = 0; Captured() < n && waited < 60000; waited += 20) ::usleep(20000);
      ASSERT_EQ(Captured(), n) << Output();
    }
    // Ends the input, waits for the program and returns what it printed.
    std::string Finish() {
      EXPECT_EQ(::pclose(in_), 0);
      in_ = nullptr;
      std::string out = Output();
      fs::remove(out_path_);
      return out;
    }

   private:
    const std::string out_path_;
    FILE* in_ = nullptr;
  };

  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  fs::path dir_;
};


// The bytes of the file at `path`; written back whole, as cp does (in place),
// or moved over it from a copy beside it, as mv does.
inline std::string FileBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}
inline void PutBackInPlace(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
inline bool PutBackMovedOver(const fs::path& path, const std::string& bytes) {
  const fs::path copy = path.string() + ".copy";
  std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes;
  return ::rename(copy.c_str(), path.c_str()) == 0;
}

}  // namespace tarnwick::testing

#endif  // TARNWICK_TESTS_APP_CONSOLE_FOLDER_H_
