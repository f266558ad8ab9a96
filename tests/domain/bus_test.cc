/*
 * Tests MemoryBus, which routes each command to the one handler registered under its name and each
 * event to every handler registered under its name, in registration order. RecordingCommandHandler
 * notes each command name and the causation marker in its context, then returns a status the test
 * sets. View appends "name:Event" to a shared list and can be told to fail. The death tests pin
 * that duplicate registrations abort, and the last test pins how an optional publish scope wraps
 * the delivery of one event.
 */
#include "domain/bus.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "domain/commands.h"
#include "domain/events.h"
#include "test_support.h"

namespace tarnwick {
namespace {

using testing::LogCapture;

class RecordingCommandHandler : public CommandHandler {
 public:
  Status Handle(const CallContext& ctx, const Command& command) override {
    seen.push_back(std::string(command.CommandName()));
    const std::string* marker = ctx.Find(kCausationIdKey);
    // An empty string when the context carries no causation identifier.
    last_causation = marker != nullptr ? *marker : "";
    return result;
  }
  Status result = Ok();
  std::vector<std::string> seen;
  std::string last_causation;
};

class View : public EventHandler {
 public:
  // calls_ is borrowed, so the vector must outlive the view.
  View(std::string name, std::vector<std::string>* calls) : name_(std::move(name)), calls_(calls) {}
  // Every View reports the same handler name, so logs show "TestView" rather than the instance's
  // own name.
  std::string_view EventHandlerName() const override { return "TestView"; }
  Status Handle(const Event& event) override {
    calls_->push_back(name_ + ":" + std::string(event.EventName()));
    if (fail) return Fail("view broke");
    return Ok();
  }
  bool fail = false;

 private:
  std::string name_;
  std::vector<std::string>* calls_;
};

TEST(MemoryBusTest, SendRunsTheHandlerOfTheCommandsName) {
  MemoryBus bus;
  auto capture = std::make_shared<RecordingCommandHandler>();
  auto trash = std::make_shared<RecordingCommandHandler>();
  trash->result = Fail("refused");
  // A default-constructed command is enough to key the registration by its name.
  bus.RegisterCommandHandler(CaptureItem{}, capture);
  bus.RegisterCommandHandler(ClarifyTrashItem{}, trash);

  CaptureItem cmd{NewBaseCommand()};
  CallContext ctx = CallContext().With(kCausationIdKey, std::string("cause"));
  ASSERT_TRUE(bus.Send(ctx, cmd));
  EXPECT_EQ(capture->seen, std::vector<std::string>{"CaptureItem"});
  EXPECT_EQ(capture->last_causation, "cause");  // context passed unchanged

  // The handler's failure comes back from Send unchanged.
  auto refused = bus.Send(CallContext(), ClarifyTrashItem{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "refused");
  EXPECT_EQ(trash->seen.size(), 1u);
}

TEST(MemoryBusTest, SendWithoutHandlerFails) {
  MemoryBus bus;
  auto r = bus.Send(CallContext(), ReflectMaybeItem{});
  ASSERT_FALSE(r);
  // With no handler registered, Send fails with a message naming the command.
  EXPECT_EQ(r.error().Message(), "failed to find handler for command: ReflectMaybeItem");
}

TEST(MemoryBusDeathTest, SecondCommandHandlerAborts) {
  MemoryBus bus;
  bus.RegisterCommandHandler(CaptureItem{}, std::make_shared<RecordingCommandHandler>());
  // A second handler for the same command name ends the process with this message.
  EXPECT_DEATH(
      bus.RegisterCommandHandler(CaptureItem{}, std::make_shared<RecordingCommandHandler>()),
      "command handler already registered: CaptureItem");
}

TEST(MemoryBusDeathTest, SameEventHandlerTwiceAborts) {
  std::vector<std::string> calls;
  auto a = std::make_shared<View>("A", &calls);
  auto b = std::make_shared<View>("B", &calls);
  // Duplicates are caught by handler object, whether across calls (this block) or within one list
  // (the next).
  EXPECT_DEATH(
      {
        MemoryBus bus;
        bus.RegisterEventHandlers(ItemCaptured{}, {a, b});
        bus.RegisterEventHandlers(ItemCaptured{}, {a});
      },
      "event handler already registered: ItemCaptured");
  EXPECT_DEATH(
      {
        MemoryBus bus;
        bus.RegisterEventHandlers(ProjectCreated{}, {a, b, a});
      },
      "event handler already registered: ProjectCreated");
}

TEST(MemoryBusTest, PublishInRegistrationOrderAcrossCalls) {
  std::vector<std::string> calls;
  MemoryBus bus;
  auto a = std::make_shared<View>("A", &calls);
  auto b = std::make_shared<View>("B", &calls);
  auto c = std::make_shared<View>("C", &calls);
  auto d = std::make_shared<View>("D", &calls);
  // Two distinct objects of one view type are two handlers.
  auto a2 = std::make_shared<View>("A2", &calls);
  bus.RegisterEventHandlers(ItemCaptured{}, {a, b, c});
  // A second call appends, so D and A2 run after A, B and C; a's ProjectCreated registration does
  // not touch ItemCaptured delivery.
  bus.RegisterEventHandlers(ItemCaptured{}, {d, a2});
  bus.RegisterEventHandlers(ProjectCreated{}, {a});

  ASSERT_TRUE(bus.Publish(ItemCaptured{}));
  EXPECT_EQ(calls, (std::vector<std::string>{"A:ItemCaptured", "B:ItemCaptured", "C:ItemCaptured",
                                             "D:ItemCaptured", "A2:ItemCaptured"}));
}

TEST(MemoryBusTest, PublishWithoutHandlersSucceeds) {
  MemoryBus bus;
  // Publishing succeeds both for an event with an empty handler list and for one never registered.
  bus.RegisterEventHandlers(ItemCaptured{}, {});
  EXPECT_TRUE(bus.Publish(ItemCaptured{}));
  EXPECT_TRUE(bus.Publish(ProjectRenamed{}));
}

TEST(MemoryBusTest, PublishStopsAtFirstFailingHandler) {
  std::vector<std::string> calls;
  MemoryBus bus;
  auto a = std::make_shared<View>("A", &calls);
  auto b = std::make_shared<View>("B", &calls);
  auto c = std::make_shared<View>("C", &calls);
  b->fail = true;
  bus.RegisterEventHandlers(ProjectCreated{}, {a, b, c});

  LogCapture log;
  auto r = bus.Publish(ProjectCreated{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "view broke");
  // C is never called once B has failed.
  EXPECT_EQ(calls, (std::vector<std::string>{"A:ProjectCreated", "B:ProjectCreated"}));
  // The log line reads "handler failed: <handler name>: <event name>: <message>".
  EXPECT_EQ(log.Lines(),
            std::vector<std::string>{"handler failed: TestView: ProjectCreated: view broke"});
}

// The publish scope wraps the whole delivery of one event: it opens before
// the first handler, sees the first failure (later handlers are not called),
// and its own failure to finish is returned and logged.
TEST(MemoryBusTest, PublishRunsTheDeliveryInsideTheScope) {
  struct Case {
    const char* label;
    bool handler_fails;
    bool scope_fails;
    std::vector<std::string> calls;
    const char* error;  // null: success
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"all succeed",
       false,
       false,
       {"open", "A:ItemCaptured", "B:ItemCaptured", "C:ItemCaptured", "commit"},
       nullptr,
       {}},
      {"a handler fails",
       true,
       false,
       {"open", "A:ItemCaptured", "B:ItemCaptured", "roll back"},
       "view broke",
       {"handler failed: TestView: ItemCaptured: view broke"}},
      {"the scope fails to finish",
       false,
       true,
       {"open", "A:ItemCaptured", "B:ItemCaptured", "C:ItemCaptured", "commit"},
       "disk full",
       {"failed to store the views of event: ItemCaptured: disk full"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> calls;
    MemoryBus bus;
    auto a = std::make_shared<View>("A", &calls);
    auto b = std::make_shared<View>("B", &calls);
    auto v = std::make_shared<View>("C", &calls);
    b->fail = c.handler_fails;
    bus.RegisterEventHandlers(ItemCaptured{}, {a, b, v});
    // The scope gets deliver, which runs the handlers and returns their status; what the scope
    // returns is Publish's result. This one records open and commit or roll back, and turns
    // success into "disk full" when scope_fails is set.
    bus.SetPublishScope([&](const std::function<Status()>& deliver) -> Status {
      calls.push_back("open");
      Status s = deliver();
      calls.push_back(s ? "commit" : "roll back");
      if (s && c.scope_fails) return Fail("disk full");
      return s;
    });
    LogCapture log;
    auto r = bus.Publish(ItemCaptured{});
    EXPECT_EQ(calls, c.calls);
    if (c.error == nullptr) {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.error);
    }
    EXPECT_EQ(log.Lines(), c.log);
    // An event without handlers does not open the scope.
    calls.clear();
    EXPECT_TRUE(bus.Publish(ProjectRenamed{}));
    // The scope is not opened for an event with no handlers.
    EXPECT_TRUE(calls.empty());
  }
}

}  // namespace
}  // namespace tarnwick
