/*
 * Routes each command to the single handler registered for its name and each event to the list of
 * handlers registered for its name, looking both up in maps filled at start-up. Registration
 * errors stop the program. Publish stops at the first failing handler and, when a publish scope is
 * set, runs the whole delivery inside that scope.
 */
#include "domain/bus.h"

#include <algorithm>
#include <cstdlib>

#include "base/log.h"

namespace tarnwick {
namespace {

// Logs the message before aborting, so a wiring mistake leaves a trace.
[[noreturn]] void Fatal(const std::string& message) {
  Log(message);
  std::abort();
}

}  // namespace

void MemoryBus::RegisterCommandHandler(const Command& prototype,
                                       std::shared_ptr<CommandHandler> handler) {
  std::string name(prototype.CommandName());
  if (handler == nullptr) Fatal(fmt::format("command handler is missing: {}", name));
  if (command_handlers_.contains(name)) {
    Fatal(fmt::format("command handler already registered: {}", name));
  }
  command_handlers_.emplace(std::move(name), std::move(handler));
}

void MemoryBus::RegisterEventHandlers(const Event& prototype,
                                      std::vector<std::shared_ptr<EventHandler>> handlers) {
  std::string name(prototype.EventName());
  // operator[] creates an empty list for the name even when `handlers` is empty.
  auto& list = event_handlers_[name];
  for (auto& handler : handlers) {
    if (handler == nullptr) Fatal(fmt::format("event handler is missing: {}", name));
    // Compares shared_ptr values, so only the very same object counts as a duplicate.
    if (std::find(list.begin(), list.end(), handler) != list.end()) {
      Fatal(fmt::format("event handler already registered: {}", name));
    }
    list.push_back(std::move(handler));
  }
}

Status MemoryBus::Send(const CallContext& ctx, const Command& command) {
  auto it = command_handlers_.find(command.CommandName());
  if (it == command_handlers_.end()) {
    return Failf("failed to find handler for command: {}", command.CommandName());
  }
  return it->second->Handle(ctx, command);
}

Status MemoryBus::Publish(const Event& event) {
  auto it = event_handlers_.find(event.EventName());
  // An event with no handlers counts as delivered successfully.
  if (it == event_handlers_.end()) return Ok();
  bool handler_failed = false;
  auto deliver = [&]() -> Status {
    for (const auto& handler : it->second) {
      Status s = handler->Handle(event);
      if (!s) {
        Logf("handler failed: {}: {}: {}", handler->EventHandlerName(), event.EventName(),
             s.error());
        handler_failed = true;
        return s;
      }
    }
    return Ok();
  };
  if (!publish_scope()) return deliver();
  Status s = publish_scope()(deliver);
  // Handler failures were already logged inside deliver; only a failure the scope itself returns,
  // such as a failed commit, is logged here.
  if (!s && !handler_failed) {
    Logf("failed to store the views of event: {}: {}", event.EventName(), s.error());
  }
  return s;
}

}  // namespace tarnwick
