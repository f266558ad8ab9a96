/*
 * Sends each log message, under one mutex, either unchanged to the sink set by SetLogSink or, with
 * a local-time prefix and a final newline, to standard error. Mutex and sink are function-local
 * statics, created on first use.
 */
#include "base/log.h"

#include <unistd.h>

#include <ctime>
#include <mutex>

namespace tarnwick {
namespace {

std::mutex& SinkMutex() {
  static std::mutex mu;
  return mu;
}

LogSink& Sink() {
  static LogSink sink;
  return sink;
}

}  // namespace

void Log(std::string_view message) {
  std::lock_guard lock(SinkMutex());
  if (Sink()) {
    Sink()(message);
    return;
  }
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::string line = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", tm.tm_year + 1900,
                                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  // One write per line so that lines of different threads never interleave.
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    // A failed or empty write ends the loop; the rest of the line is dropped without a retry.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

void SetLogSink(LogSink sink) {
  std::lock_guard lock(SinkMutex());
  Sink() = std::move(sink);
}

}  // namespace tarnwick
