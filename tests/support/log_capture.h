// Log capture for tests: while a LogCapture lives, every line given to Log
// or Logf (from any thread) is kept here instead of reaching stderr.
//
//   tarnwick::testing::LogCapture log;
//   ...
//   EXPECT_TRUE(log.Has("sync failed")) << log.All();
#ifndef TARNWICK_TESTS_SUPPORT_LOG_CAPTURE_H_
#define TARNWICK_TESTS_SUPPORT_LOG_CAPTURE_H_

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::testing {

class LogCapture {
 public:
  LogCapture();
  // Gives the log back to stderr.
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines so far, without their date and time prefix.
  std::vector<std::string> Lines() const;
  // The lines so far, each ended by "\n".
  std::string All() const;
  // Whether any line holds `needle`.
  bool Has(std::string_view needle) const;
  // How many lines equal `line` exactly.
  size_t Count(std::string_view line) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace tarnwick::testing

#endif  // TARNWICK_TESTS_SUPPORT_LOG_CAPTURE_H_
