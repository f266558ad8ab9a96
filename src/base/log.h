// The system's logger: one line per message on standard error, prefixed with
// the local date and time ("2026/12/14 15:09:20 "). There are no levels.
//
// Never log user texts (outcomes, descriptions, actions, contexts, contacts,
// locations), event or command bodies, tokens or key material: log names,
// identifiers, versions, counts and sizes.
#ifndef TARNWICK_BASE_LOG_H_
#define TARNWICK_BASE_LOG_H_

#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tarnwick {

// Writes `message` as one log line.
void Log(std::string_view message);

template <typename... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  Log(fmt::format(format, std::forward<Args>(args)...));
}

// Replaces where log lines go (the message without prefix). Passing an empty
// function restores standard error. Meant for tests that check a log line.
using LogSink = std::function<void(std::string_view message)>;
void SetLogSink(LogSink sink);

}  // namespace tarnwick

#endif  // TARNWICK_BASE_LOG_H_
