// The bus: the one point through which user decisions (commands) reach the
// domain core and stored events reach the read-model views.
//
// A command goes to exactly one CommandHandler, chosen by its CommandName;
// an event goes to every EventHandler registered for its EventName, in order
// of registration. Everything runs on the caller's thread before Send or
// Publish returns; there is no queue.
//
// Wiring (once, at start-up, before the first Send or Publish; the tables
// are never changed afterwards and have no lock):
//
//   MemoryBus bus;
//   bus.RegisterCommandHandler(CaptureItem{}, capture_handler);
//   bus.RegisterEventHandlers(ItemCaptured{}, {view_a, view_b});
//
// The prototypes are empty commands/events used only for their names.
//
// A publish scope, when set, wraps the delivery of each event to its
// handlers: the application runs it inside one view-database transaction,
// so that the views of one event are stored together or not at all.
// Registering a second handler for one command name, or the same handler
// object twice for one event name, is a programming error: the program logs
// "command handler already registered: <name>" or "event handler already
// registered: <name>" and aborts.
#ifndef TARNWICK_DOMAIN_BUS_H_
#define TARNWICK_DOMAIN_BUS_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "domain/command.h"
#include "domain/context.h"
#include "domain/event.h"

namespace tarnwick {

class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  // Handles one command; `ctx` is the caller's context, passed on unchanged.
  virtual Status Handle(const CallContext& ctx, const Command& command) = 0;
};

class EventHandler {
 public:
  virtual ~EventHandler() = default;
  // The handler's own type name (e.g. "ItemClarifyDetailView"); used in the
  // failure log line of Publish.
  virtual std::string_view EventHandlerName() const = 0;
  virtual Status Handle(const Event& event) = 0;
};

// What code that only sends commands (the screens) sees of the bus.
class Sender {
 public:
  virtual ~Sender() = default;
  // Runs the command on its handler and returns the handler's result, or
  // "failed to find handler for command: <name>".
  virtual Status Send(const CallContext& ctx, const Command& command) = 0;
};

// What the event store sees of the bus.
class Publisher {
 public:
  virtual ~Publisher() = default;
  // Delivers the event to its handlers in order and returns the first
  // failure; later handlers are then not called. A failure of the bus's
  // publish scope (see Bus) is returned too.
  virtual Status Publish(const Event& event) = 0;
};

// Runs `deliver` (the calls of one event's handlers, in order, up to the
// first failure, which it returns) and returns its failure, or the scope's
// own failure to finish (a failed commit).
using PublishScope = std::function<Status(const std::function<Status()>& deliver)>;

class Bus : public Sender, public Publisher {
 public:
  // Wraps each later Publish in `scope`; an empty one delivers directly.
  void SetPublishScope(PublishScope scope) { publish_scope_ = std::move(scope); }

  virtual void RegisterCommandHandler(const Command& prototype,
                                      std::shared_ptr<CommandHandler> handler) = 0;
  virtual void RegisterEventHandlers(const Event& prototype,
                                     std::vector<std::shared_ptr<EventHandler>> handlers) = 0;

 protected:
  const PublishScope& publish_scope() const { return publish_scope_; }

 private:
  PublishScope publish_scope_;
};

class MemoryBus final : public Bus {
 public:
  MemoryBus() = default;
  MemoryBus(const MemoryBus&) = delete;
  MemoryBus& operator=(const MemoryBus&) = delete;

  Status Publish(const Event& event) override;
  void RegisterCommandHandler(const Command& prototype,
                              std::shared_ptr<CommandHandler> handler) override;
  // Appends the handlers, in the order given, to those already registered
  // for the event's name. Handler identity is object identity: two distinct
  // objects of one view type may both be registered.
  void RegisterEventHandlers(const Event& prototype,
                             std::vector<std::shared_ptr<EventHandler>> handlers) override;
  Status Send(const CallContext& ctx, const Command& command) override;

 private:
  std::map<std::string, std::shared_ptr<CommandHandler>, std::less<>> command_handlers_;
  std::map<std::string, std::vector<std::shared_ptr<EventHandler>>, std::less<>> event_handlers_;
};

}  // namespace tarnwick

#endif  // TARNWICK_DOMAIN_BUS_H_
