// Helpers shared by the sync tests: a temporary folder and a thread-safe log
// capture.
#ifndef TARNWICK_TESTS_SYNC_TEST_SUPPORT_H_
#define TARNWICK_TESTS_SYNC_TEST_SUPPORT_H_

#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace tarnwick::sync::testing {

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarnwick-sync-XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Collects log lines (from any thread) while alive.
class LogCapture {
 public:
  LogCapture() {
    SetLogSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { SetLogSink(nullptr); }

  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  std::string All() const {
    std::string out;
    for (const auto& l : Lines()) out += l + "\n";
    return out;
  }
  bool Has(std::string_view needle) const { return All().find(needle) != std::string::npos; }
  // How many lines equal `line` exactly.
  size_t Count(std::string_view line) const {
    size_t n = 0;
    for (const auto& l : Lines()) n += (l == line);
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace tarnwick::sync::testing

#endif  // TARNWICK_TESTS_SYNC_TEST_SUPPORT_H_
