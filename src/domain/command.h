// Commands: one decision of the user, sent on the bus to its one handler.
//
// Every command type is a plain record that embeds the header BaseCommand
// first and lists its own fields after it:
//
//   ClarifyTrashItem cmd{NewBaseCommand()};
//   cmd.Id = item_id;
//   cmd.Outcome = ...;
//   Status s = bus.Send(CallContext(), cmd);
//
// Through the abstract Command the bus, the handlers and the command log see
// a command's name (the type name, e.g. "CaptureItem"), its header, a copy of
// it (the command log keeps copies in its pending list) and its JSON form:
// one object with the header fields first, at the top level, then the
// command's own fields in order; times as RFC 3339 texts, OriginalVersion as
// a number.
#ifndef TARNWICK_DOMAIN_COMMAND_H_
#define TARNWICK_DOMAIN_COMMAND_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/time.h"
#include "domain/context.h"

namespace tarnwick {

// The command header.
struct BaseCommand {
  std::string CommandId;      // 22-character identifier
  Time CommandTime;           // when the command was made
  std::string CausationId;    // what caused the command
  std::string CorrelationId;  // the chain of work it belongs to

  // `ctx` extended by "CommandId", "CommandTime", "CausationId" and
  // "CorrelationId" with this header's values, in that order.
  CallContext NewContext(const CallContext& ctx) const;

  TARNWICK_JSON_FIELDS(CommandId, CommandTime, CausationId, CorrelationId)
};

// A new header: new identifier, the current local time, and causation and
// correlation identifiers equal to that same identifier.
BaseCommand NewBaseCommand();

class Command {
 public:
  virtual ~Command() = default;

  // The name of the command type, a constant of the type ("CaptureItem").
  virtual std::string_view CommandName() const = 0;
  // The header; its CommandId is the command's identifier.
  virtual const BaseCommand& Header() const = 0;
  // A copy of the whole command.
  virtual std::unique_ptr<Command> Clone() const = 0;
  // The command's JSON form (header first, then the command's fields).
  virtual Json ToJson() const = 0;
  // Reads a JSON form back (keys matched without regard to case, unknown
  // keys ignored, missing keys leave fields as they are).
  virtual Status FromJson(const Json& json) = 0;

  // Name and identifier, for log lines and error texts. Never the user's
  // texts.
  std::string Describe() const;

 protected:
  Command() = default;
  Command(const Command&) = default;
  Command& operator=(const Command&) = default;
};

// Implements Command for a concrete command type `Self`, which declares
// `static constexpr std::string_view kName` and its field list with
// TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, ...).
template <typename Self>
class CommandOf : public Command, public BaseCommand {
 public:
  CommandOf() = default;
  explicit CommandOf(BaseCommand header) : BaseCommand(std::move(header)) {}

  std::string_view CommandName() const override { return Self::kName; }
  const BaseCommand& Header() const override { return *this; }
  std::unique_ptr<Command> Clone() const override {
    return std::make_unique<Self>(static_cast<const Self&>(*this));
  }
  Json ToJson() const override { return ::tarnwick::ToJson(static_cast<const Self&>(*this)); }
  Status FromJson(const Json& json) override {
    return ::tarnwick::FromJson(json, static_cast<Self&>(*this));
  }
};

}  // namespace tarnwick

#endif  // TARNWICK_DOMAIN_COMMAND_H_
