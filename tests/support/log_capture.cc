/*
 * While the object lives, log lines are routed into a mutex-guarded vector, and the sink is
 * cleared on destruction. Each query copies the lines under the lock and then searches the copy.
 */
#include "support/log_capture.h"

#include "base/log.h"

namespace tarnwick::testing {

LogCapture::LogCapture() {
  SetLogSink([this](std::string_view line) {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
  });
}

LogCapture::~LogCapture() { SetLogSink(nullptr); }

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::string LogCapture::All() const {
  std::string out;
  for (const auto& l : Lines()) out += l + "\n";
  return out;
}

bool LogCapture::Has(std::string_view needle) const {
  return All().find(needle) != std::string::npos;
}

size_t LogCapture::Count(std::string_view line) const {
  size_t n = 0;
  // Count needs whole-line equality. Has, by contrast, searches the text joined with "\n", so its
  // needle can also match across a line break.
  for (const auto& l : Lines()) n += (l == line);
  return n;
}

}  // namespace tarnwick::testing
