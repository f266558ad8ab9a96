/*
 * Drives the command handlers through a MemoryBus wired to fake stores, and checks what each
 * handler records and logs. SetUp registers every handler with item, project and weekly-review
 * repositories that share one FakeEventStore, and with a FakeCommandStore queue. A handled command
 * adds one event to its aggregate, and the command is then committed to the queue. The tests
 * inspect the event list of each aggregate and the queue's written and pending lists. They also
 * cover each failure: a missing aggregate, a version mismatch, a failed save, a failed commit, a
 * wrong command or aggregate type, and texts over their character limits.
 */
#include "domain/handlers.h"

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

using testing::FakeCommandStore;
using testing::FakeEventStore;
using testing::LogCapture;

using testing::At;

// User texts that must never show up in a log line.
constexpr const char* kOutcome = "SECRET-outcome";
constexpr const char* kDescription = "SECRET-description";
constexpr const char* kAction = "SECRET-action";

// gtest builds a fresh fixture for each test, so aggregate histories and queue contents start
// empty every time.
class HandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The three repositories share store_, so every aggregate type reads and writes the same event
    // lists, and queue_ receives each handled command.
    RegisterCommandHandlers(bus_, std::make_shared<ItemRepository>(store_),
                            std::make_shared<ProjectRepository>(store_),
                            std::make_shared<WeeklyReviewRepository>(store_), queue_);
  }

  // Captures an item with stored texts and returns nothing; its id is "item".
  void CaptureItemNamed(const std::string& id) {
    CaptureItem cmd{NewBaseCommand()};
    cmd.Id = id;
    cmd.Outcome = kOutcome;
    cmd.Description = kDescription;
    cmd.CapturedAt = At(1);
    // An ASSERT inside a void helper returns only from the helper; the calling test carries on.
    ASSERT_TRUE(bus_.Send(CallContext(), cmd));
  }

  void CreateProjectNamed(const std::string& id) {
    // Creating a project stores ProjectCreated at version 0, which later project commands with
    // OriginalVersion 0 build on.
    OrganizeProjectCreate cmd{NewBaseCommand()};
    cmd.Id = id;
    cmd.Name = "SECRET-name";
    cmd.CreatedAt = At(1);
    ASSERT_TRUE(bus_.Send(CallContext(), cmd));
  }

  // Returns the newest event of the aggregate cast to E, and reports the actual event name when
  // the cast fails.
  template <typename E>
  const E& LastStored(const std::string& id) {
    const auto& stored = store_->Stored(id);
    EXPECT_FALSE(stored.empty());
    const auto* e = dynamic_cast<const E*>(stored.back().get());
    EXPECT_NE(e, nullptr) << "last event is " << stored.back()->EventName();
    return *e;
  }

  // The newest command the queue has written, cast to C.
  template <typename C>
  const C& LastWritten() {
    EXPECT_FALSE(queue_->written.empty());
    const auto* c = dynamic_cast<const C*>(queue_->written.back().get());
    EXPECT_NE(c, nullptr);
    return *c;
  }

  MemoryBus bus_;
  // Members are initialised in the order they are declared, so bus_ already exists when its
  // address is given to the store.
  std::shared_ptr<FakeEventStore> store_ = std::make_shared<FakeEventStore>(&bus_);
  std::shared_ptr<FakeCommandStore> queue_ = std::make_shared<FakeCommandStore>();
};

// Fills the three user texts with SECRET markers so that the log checks can spot any leak.
template <typename C>
std::unique_ptr<C> Texts(std::unique_ptr<C> c) {
  c->Outcome = kOutcome;
  c->Description = kDescription;
  c->Action = kAction;
  return c;
}

// A command with a fresh header, the aggregate id and the version it expects to find.
template <typename C>
std::unique_ptr<C> New(std::string id, int64_t version) {
  auto c = std::make_unique<C>(NewBaseCommand());
  c->Id = std::move(id);
  c->OriginalVersion = version;
  return c;
}

// One table entry: how to build the command, the aggregate it targets, and the name of the event
// it must add.
struct Row {
  std::function<std::unique_ptr<Command>()> make;
  std::string aggregate_id;
  std::string event;
};

// Every handler that works on an existing aggregate, with the event it records.
std::vector<Row> ExistingAggregateRows() {
  // Item rows target "item" and project rows target "proj", both created by the test before it
  // sends these; every row states OriginalVersion 0.
  return {
      {[] { return Texts(New<ClarifyTrashItem>("item", 0)); }, "item", "TrashItemClarified"},
      {[] { return Texts(New<ReclassifyTrashItem>("item", 0)); }, "item", "TrashItemReclassified"},
      {[] { return Texts(New<ClarifyMaybeItem>("item", 0)); }, "item", "MaybeItemClarified"},
      {[] { return Texts(New<ReclassifyMaybeItem>("item", 0)); }, "item", "MaybeItemReclassified"},
      {[] { return Texts(New<ClarifyArchiveItem>("item", 0)); }, "item", "ArchiveItemClarified"},
      {[] { return Texts(New<ReclassifyArchiveItem>("item", 0)); }, "item",
       "ArchiveItemReclassified"},
      {[] { return Texts(New<ClarifyFinishItem>("item", 0)); }, "item", "FinishItemClarified"},
      {[] { return Texts(New<ReclassifyFinishItem>("item", 0)); }, "item",
       "FinishItemReclassified"},
      {[] { return Texts(New<ClarifyDelegateItem>("item", 0)); }, "item", "DelegateItemClarified"},
      {[] { return Texts(New<ReclassifyDelegateItem>("item", 0)); }, "item",
       "DelegateItemReclassified"},
      {[] { return Texts(New<ClarifyCalendarItem>("item", 0)); }, "item", "CalendarItemClarified"},
      {[] { return Texts(New<ReclassifyCalendarItem>("item", 0)); }, "item",
       "CalendarItemReclassified"},
      {[] { return Texts(New<ClarifyEngageItem>("item", 0)); }, "item", "EngageItemClarified"},
      {[] { return Texts(New<ReclassifyEngageItem>("item", 0)); }, "item",
       "EngageItemReclassified"},
      {[] {
         // Context is a user text too, so it gets a marker; contact and location below get one for
         // the same reason.
         auto c = Texts(New<OrganizeMaybeItem>("item", 0));
         c->Context = "SECRET-context";
         return c;
       },
       "item", "MaybeItemOrganized"},
      {[] { return Texts(New<OrganizeArchiveItem>("item", 0)); }, "item", "ArchiveItemOrganized"},
      {[] {
         auto c = Texts(New<OrganizeDelegateItem>("item", 0));
         c->Contact = "SECRET-contact";
         return c;
       },
       "item", "DelegateItemOrganized"},
      {[] {
         auto c = Texts(New<OrganizeCalendarItem>("item", 0));
         c->Location = "SECRET-location";
         return c;
       },
       "item", "CalendarItemOrganized"},
      {[] { return Texts(New<OrganizeEngageItem>("item", 0)); }, "item", "EngageItemOrganized"},
      {[] { return New<OrganizeProjectDescribe>("proj", 0); }, "proj", "ProjectDescribed"},
      {[] { return New<OrganizeProjectRename>("proj", 0); }, "proj", "ProjectRenamed"},
      {[] { return New<OrganizeProjectLinkItem>("proj", 0); }, "proj", "ProjectItemLinked"},
      {[] { return New<OrganizeProjectUnlinkItem>("proj", 0); }, "proj", "ProjectItemUnlinked"},
      {[] { return New<ReflectProjectDeactivate>("proj", 0); }, "proj", "ProjectDeactivated"},
      {[] { return New<EngageFinishItem>("item", 0); }, "item", "FinishItemEngaged"},
      {[] { return New<EngageArchiveItem>("item", 0); }, "item", "ArchiveItemEngaged"},
      {[] { return New<ReflectMaybeItem>("item", 0); }, "item", "MaybeItemReflected"},
  };
}

// Sends every command that works on an existing aggregate once, and checks that each adds exactly
// one event carrying the command's ids.
TEST_F(HandlersTest, EveryHandlerRecordsItsEventAndLogsItsCommand) {
  LogCapture log;
  CaptureItemNamed("item");
  CreateProjectNamed("proj");
  // The two creating commands have already been written to the queue.
  ASSERT_EQ(queue_->written.size(), 2u);
  EXPECT_EQ(store_->Stored("item")[0]->EventName(), "ItemCaptured");
  EXPECT_EQ(store_->Stored("proj")[0]->EventName(), "ProjectCreated");

  auto rows = ExistingAggregateRows();
  ASSERT_EQ(rows.size(), 27u);  // plus the three creating handlers
  for (const auto& row : rows) {
    auto cmd = row.make();
    // Tags any failure with the command name so the failing row can be told apart.
    SCOPED_TRACE(std::string(cmd->CommandName()));
    // Counted before each send, because earlier rows have already added events to the same
    // aggregate.
    size_t before = store_->Stored(row.aggregate_id).size();
    ASSERT_TRUE(bus_.Send(CallContext(), *cmd));
    const auto& stored = store_->Stored(row.aggregate_id);
    ASSERT_EQ(stored.size(), before + 1);
    const Event& e = *stored.back();
    EXPECT_EQ(e.EventName(), row.event);
    EXPECT_EQ(e.Version(), 1);  // OriginalVersion 0 + 1
    // The event carries the command's causation and correlation identifiers.
    EXPECT_EQ(e.CausationId(), cmd->Header().CommandId);
    EXPECT_EQ(e.CorrelationId(), cmd->Header().CommandId);
    // The event body's Id equals the aggregate id it was stored under.
    EXPECT_EQ(e.ToJson()["Id"], row.aggregate_id);
    EXPECT_EQ(queue_->written.back()->Header().CommandId, cmd->Header().CommandId);
    // A successful commit leaves nothing pending.
    EXPECT_TRUE(queue_->pending.empty());
  }

  FinishWeeklyReview review{NewBaseCommand()};
  // No review exists yet, so -1 is the version to expect.
  review.OriginalVersion = -1;
  ASSERT_TRUE(bus_.Send(CallContext(), review));
  // Two creates, 27 table rows and this review, each written once: 30 in all.
  EXPECT_EQ(queue_->written.size(), 2u + 27u + 1u);

  // No log line carries a user text.
  EXPECT_EQ(log.All().find("SECRET"), std::string::npos) << log.All();
}

// The calendar, engage and delegate fields are copied into their events.
TEST_F(HandlersTest, CommandFieldsReachTheEvent) {
  CaptureItemNamed("item");
  auto cmd =
      NewOrganizeCalendarItemCommand("item", "o", "d", "a", 0, At(2), At(3), At(4), "p", "room");
  ASSERT_TRUE(bus_.Send(CallContext(), cmd));
  const auto& e = LastStored<CalendarItemOrganized>("item");
  EXPECT_EQ(e.OrganizedAt, At(2));
  EXPECT_EQ(e.StartsAt, At(3));
  EXPECT_EQ(e.EndsAt, At(4));
  EXPECT_EQ(e.ProjectId, "p");
  EXPECT_EQ(e.Location, "room");

  auto engage =
      NewOrganizeEngageItemCommand("item", "o", "d", "a", 1, At(5), "p", "ctx", "low", "15m");
  ASSERT_TRUE(bus_.Send(CallContext(), engage));
  const auto& e2 = LastStored<EngageItemOrganized>("item");
  EXPECT_EQ(e2.Version(), 2);
  EXPECT_EQ(e2.Context, "ctx");
  EXPECT_EQ(e2.Energy, "low");
  EXPECT_EQ(e2.Time, "15m");

  OrganizeDelegateItem delegate{NewBaseCommand()};
  delegate.Id = "item";
  delegate.Contact = "Bob";
  delegate.OrganizedAt = At(6);
  // Version 2 is the engage event just stored.
  delegate.OriginalVersion = 2;
  ASSERT_TRUE(bus_.Send(CallContext(), delegate));
  EXPECT_EQ(LastStored<DelegateItemOrganized>("item").Contact, "Bob");
}

TEST_F(HandlersTest, ClarifyMaybeDefaultsReviewAfter) {
  CaptureItemNamed("item");
  ClarifyMaybeItem cmd{NewBaseCommand()};
  cmd.Id = "item";
  cmd.ClarifiedAt = At(2);
  ASSERT_TRUE(bus_.Send(CallContext(), cmd));
  // When ReviewAfter is left zero, the handler sets it to 720 hours (30 days) after ClarifiedAt.
  Time want = At(2).Add(720 * kHour);
  EXPECT_EQ(LastStored<MaybeItemClarified>("item").ReviewAfter, want);
  // The default is also present in the command the queue wrote, not only in the event.
  EXPECT_EQ(LastWritten<ClarifyMaybeItem>().ReviewAfter, want);
  EXPECT_TRUE(cmd.ReviewAfter.IsZero());  // the sender's command is untouched

  // A second command with an explicit ReviewAfter, which is kept unchanged.
  cmd = ClarifyMaybeItem{NewBaseCommand()};
  cmd.Id = "item";
  cmd.ClarifiedAt = At(2);
  cmd.ReviewAfter = At(5);
  ASSERT_TRUE(bus_.Send(CallContext(), cmd));
  EXPECT_EQ(LastStored<MaybeItemClarified>("item").ReviewAfter, At(5));
}

TEST_F(HandlersTest, OrganizeMaybeDefaultsFromOrganizedAtAndLogsOnlyNameAndId) {
  CaptureItemNamed("item");
  // An empty project and a zero ReviewAfter; the default counts 720 hours from OrganizedAt.
  auto cmd = NewOrganizeMaybeItemCommand("item", kOutcome, kDescription, kAction, 0, At(3), "",
                                         "SECRET-context", Time());
  // Capturing starts after the setup, so only this command's lines are seen.
  LogCapture log;
  ASSERT_TRUE(bus_.Send(CallContext(), cmd));
  EXPECT_EQ(LastStored<MaybeItemOrganized>("item").ReviewAfter, At(3).Add(720 * kHour));
  EXPECT_EQ(LastWritten<OrganizeMaybeItem>().ReviewAfter, At(3).Add(720 * kHour));
  // The single log line holds only the command name and id, none of the SECRET texts.
  EXPECT_EQ(log.Lines(),
            std::vector<std::string>{"===XXX===> command: OrganizeMaybeItem " + cmd.CommandId});

  // Written also when the item does not exist.
  auto missing = NewOrganizeMaybeItemCommand("ghost", "", "", "", 0, At(3), "", "", Time());
  auto r = bus_.Send(CallContext(), missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "failed to find aggregate: ghost");
  // The ghost command added the second line.
  EXPECT_EQ(log.Lines().size(), 2u);
  EXPECT_EQ(log.All().find("SECRET"), std::string::npos);
}

// Reflecting keeps a zero ReviewAfter zero; no 720-hour default is applied here.
TEST_F(HandlersTest, ReflectMaybeKeepsAZeroReviewAfter) {
  CaptureItemNamed("item");
  ReflectMaybeItem cmd{NewBaseCommand()};
  cmd.Id = "item";
  ASSERT_TRUE(bus_.Send(CallContext(), cmd));
  EXPECT_TRUE(LastStored<MaybeItemReflected>("item").ReviewAfter.IsZero());
}

TEST_F(HandlersTest, UnknownItemIsRefusedAndNotLogged) {
  ClarifyTrashItem cmd{NewBaseCommand()};
  cmd.Id = "ghost";
  auto r = bus_.Send(CallContext(), cmd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "failed to find aggregate: ghost");
  // Nothing reaches the queue, either pending or written.
  EXPECT_TRUE(queue_->pending.empty());
  EXPECT_TRUE(queue_->written.empty());
}

TEST_F(HandlersTest, EngageUsesTheStoredTexts) {
  CaptureItemNamed("item");
  // Organizing stores the texts, project and context that the engage commands then copy from the
  // stored item.
  auto organize = NewOrganizeEngageItemCommand("item", "Stored outcome", "Stored desc",
                                               "Stored act", 0, At(2), "proj", "@desk", "", "");
  ASSERT_TRUE(bus_.Send(CallContext(), organize));

  // The finish command carries no texts; the event takes them from the loaded item.
  EngageFinishItem finish{NewBaseCommand()};
  finish.Id = "item";
  finish.FinishedAt = At(4);
  // Version 1 is the engage-organized event, on top of the captured one at 0.
  finish.OriginalVersion = 1;
  ASSERT_TRUE(bus_.Send(CallContext(), finish));
  const auto& e = LastStored<FinishItemEngaged>("item");
  EXPECT_EQ(e.Outcome, "Stored outcome");
  EXPECT_EQ(e.Description, "Stored desc");
  EXPECT_EQ(e.Action, "Stored act");
  EXPECT_EQ(e.ProjectId, "proj");
  EXPECT_EQ(e.Context, "@desk");
  EXPECT_EQ(e.FinishedAt, At(4));

  EngageArchiveItem archive{NewBaseCommand()};
  archive.Id = "item";
  archive.ArchivedAt = At(5);
  archive.OriginalVersion = 2;
  ASSERT_TRUE(bus_.Send(CallContext(), archive));
  const auto& a = LastStored<ArchiveItemEngaged>("item");
  EXPECT_EQ(a.Outcome, "Stored outcome");
  EXPECT_EQ(a.Context, "@desk");
  EXPECT_EQ(a.ArchivedAt, At(5));
}

// The weekly review lives under the one aggregate id "weekly-review", and -1 stands for no
// history.
TEST_F(HandlersTest, WeeklyReviewContinuesItsOneHistory) {
  FinishWeeklyReview stale{NewBaseCommand()};
  stale.OriginalVersion = 3;  // no review stored yet
  auto refused = bus_.Send(CallContext(), stale);
  ASSERT_FALSE(refused);
  // The error gives the expected and found versions and the aggregate id.
  EXPECT_EQ(refused.error().Message(),
            "version mismatch: expected 3, found -1 (aggregate=weekly-review)");

  FinishWeeklyReview first{NewBaseCommand()};
  first.ReviewedAt = At(7);
  // Each command states the version it found, -1 and then 0, so the stored events get versions 0
  // and 1.
  first.OriginalVersion = -1;
  ASSERT_TRUE(bus_.Send(CallContext(), first));
  FinishWeeklyReview second{NewBaseCommand()};
  second.ReviewedAt = At(14);
  second.OriginalVersion = 0;
  ASSERT_TRUE(bus_.Send(CallContext(), second));
  const auto& stored = store_->Stored("weekly-review");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]->Version(), 0);
  EXPECT_EQ(stored[1]->Version(), 1);
  EXPECT_EQ(LastStored<WeeklyReviewFinished>("weekly-review").ReviewedAt, At(14));
}

// An expected version of -1 makes the first event version 0.
TEST_F(HandlersTest, CreatingHandlersSaveFromMinusOne) {
  OrganizeProjectCreate cmd{NewBaseCommand()};
  cmd.Id = "p";
  cmd.Name = "Garden";
  cmd.CreatedAt = At(1);
  ASSERT_TRUE(bus_.Send(CallContext(), cmd));
  EXPECT_EQ(LastStored<ProjectCreated>("p").Version(), 0);
  EXPECT_EQ(LastStored<ProjectCreated>("p").Name, "Garden");
}

TEST_F(HandlersTest, FailedSaveIsNeverLogged) {
  CaptureItemNamed("item");
  size_t logged = queue_->written.size();

  ClarifyTrashItem failing{NewBaseCommand()};
  failing.Id = "item";
  // fail_next_save makes only the next save fail, as the later send shows.
  store_->fail_next_save = Error("view broke");
  auto r = bus_.Send(CallContext(), failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "view broke");
  // When the save fails, the command is neither pending nor written.
  EXPECT_TRUE(queue_->pending.empty());
  EXPECT_EQ(queue_->written.size(), logged);

  // The store recovers: a later command is saved and written.
  ClarifyEngageItem next{NewBaseCommand()};
  next.Id = "item";
  ASSERT_TRUE(bus_.Send(CallContext(), next));
  ASSERT_EQ(queue_->written.size(), logged + 1);
  EXPECT_EQ(queue_->written.back()->Header().CommandId, next.CommandId);
}

TEST_F(HandlersTest, FailedCommitAfterSaveIsLoggedAndReportedAsHandled) {
  CaptureItemNamed("item");
  size_t logged = queue_->written.size();

  ClarifyArchiveItem first{NewBaseCommand()};
  first.Id = "item";
  first.Outcome = kOutcome;
  // One commit fails; by then the event has already been saved.
  queue_->fail_commits = 1;
  LogCapture log;
  // Send still succeeds, because the event was stored.
  ASSERT_TRUE(bus_.Send(CallContext(), first));
  EXPECT_EQ(LastStored<ArchiveItemClarified>("item").Outcome, kOutcome);  // saved
  ASSERT_EQ(log.Lines().size(), 1u);
  // Only the failed-commit line is logged, naming the command and the commit error.
  EXPECT_EQ(log.Lines()[0],
            "failed to log command ClarifyArchiveItem " + first.CommandId + ": commit failed");
  // The command stays pending for the next commit.
  EXPECT_EQ(queue_->pending.size(), 1u);

  // The next successful commit writes both, in order.
  ClarifyFinishItem second{NewBaseCommand()};
  second.Id = "item";
  // Version 1 is the archive-clarified event.
  second.OriginalVersion = 1;
  ASSERT_TRUE(bus_.Send(CallContext(), second));
  // Both commands are written, the earlier pending one first.
  ASSERT_EQ(queue_->written.size(), logged + 2);
  EXPECT_EQ(queue_->written[logged]->Header().CommandId, first.CommandId);
  EXPECT_EQ(queue_->written[logged + 1]->Header().CommandId, second.CommandId);
}

TEST_F(HandlersTest, WrongCommandTypeIsRefused) {
  // The handler is called directly, without the bus, with a command of the wrong type.
  ClarifyMaybeItemHandler handler(std::make_shared<ItemRepository>(store_), queue_);
  CaptureItem other{NewBaseCommand()};
  other.Outcome = kOutcome;
  auto r = handler.Handle(CallContext(), other);
  ASSERT_FALSE(r);
  // The message names the expected type and describes the given command by name and id only, with
  // no user text.
  EXPECT_EQ(r.error().Message(),
            "failed get ClarifyMaybeItem from command: CaptureItem " + other.CommandId);

  OrganizeCreateProjectHandler create(std::make_shared<ProjectRepository>(store_), queue_);
  auto r2 = create.Handle(CallContext(), other);
  ASSERT_FALSE(r2);
  // Only the prefix of the message is checked; rfind at position 0 tests whether the message
  // starts with it.
  EXPECT_EQ(r2.error().Message().rfind("failed get OrganizeCreateProject from command: ", 0), 0u);
  // Neither handler reached the store or the queue.
  EXPECT_EQ(store_->save_calls, 0);
  EXPECT_TRUE(queue_->pending.empty());
}

TEST_F(HandlersTest, WrongAggregateTypeIsRefused) {
  CreateProjectNamed("proj");
  size_t logged = queue_->written.size();
  // An item handler wired to the project repository.
  ClarifyTrashItemHandler handler(std::make_shared<ProjectRepository>(store_), queue_);
  ClarifyTrashItem cmd{NewBaseCommand()};
  cmd.Id = "proj";
  // The project loads, but the item handler refuses it because of its type.
  auto r = handler.Handle(CallContext(), cmd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "invalid aggregate type: Project proj");
  // Still only the ProjectCreated event.
  EXPECT_EQ(store_->Stored("proj").size(), 1u);
  EXPECT_EQ(queue_->written.size(), logged);
}

// A text of `n` copies of `piece`.
std::string Repeat(std::string_view piece, std::size_t n) {
  std::string out;
  // Reserves the full size up front; n can be as large as 100,001 here.
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out.append(piece);
  return out;
}

// Sets the one string member chosen by the member pointer and returns the command as a base
// pointer.
template <typename C>
std::unique_ptr<Command> WithText(std::unique_ptr<C> c, std::string C::*field, std::string text) {
  (*c).*field = std::move(text);
  return c;
}

// The limits count characters, not bytes, hold for every command that
// carries an outcome, action, name or description, and refuse before
// anything is stored or logged.
TEST_F(HandlersTest, TextsLongerThanTheirLimitAreRefused) {
  CaptureItemNamed("item");
  CreateProjectNamed("proj");
  // Outcome, action and name share the 1,000-character limit, while descriptions allow 100,000, as
  // the error texts below state.
  const std::size_t kShort = kMaxOutcomeChars, kLong = kMaxDescriptionChars;
  struct Case {
    std::function<std::unique_ptr<Command>(std::string)> make;
    std::size_t limit;
    std::string error;  // empty: accepted
  };
  // Capture creates a new item "new", so its events are counted in the stored totals.
  auto capture_outcome = [](std::string text) {
    auto c = std::make_unique<CaptureItem>(NewBaseCommand());
    c->Id = "new";
    c->Outcome = std::move(text);
    return std::unique_ptr<Command>(std::move(c));
  };
  // The outcome gets one character, so only the description is over its limit.
  auto capture_description = [](std::string text) {
    auto c = std::make_unique<CaptureItem>(NewBaseCommand());
    c->Id = "new";
    c->Outcome = "o";
    c->Description = std::move(text);
    return std::unique_ptr<Command>(std::move(c));
  };
  const std::string outcome_error = "text too long: the outcome may hold at most 1,000 characters";
  const std::string action_error = "text too long: the action may hold at most 1,000 characters";
  const std::string description_error =
      "text too long: the description may hold at most 100,000 characters";
  const std::string name_error =
      "text too long: the project's name may hold at most 1,000 characters";
  // Each case picks one text field of one command, with the limit it should hit and the exact
  // error expected.
  const Case cases[] = {
      {capture_outcome, kShort, outcome_error},
      {capture_description, kLong, description_error},
      {[](std::string t) {
         return WithText(Texts(New<ClarifyEngageItem>("item", 0)), &ClarifyEngageItem::Outcome, t);
       },
       kShort, outcome_error},
      {[](std::string t) {
         return WithText(Texts(New<ClarifyEngageItem>("item", 0)), &ClarifyEngageItem::Action, t);
       },
       kShort, action_error},
      {[](std::string t) {
         return WithText(Texts(New<ReclassifyTrashItem>("item", 0)),
                         &ReclassifyTrashItem::Description, t);
       },
       kLong, description_error},
      {[](std::string t) {
         return WithText(Texts(New<OrganizeCalendarItem>("item", 0)), &OrganizeCalendarItem::Action,
                         t);
       },
       kShort, action_error},
      {[](std::string t) {
         return WithText(Texts(New<OrganizeMaybeItem>("item", 0)), &OrganizeMaybeItem::Outcome, t);
       },
       kShort, outcome_error},
      {[](std::string t) {
         auto c = std::make_unique<OrganizeProjectCreate>(NewBaseCommand());
         c->Id = "new-proj";
         return WithText(std::move(c), &OrganizeProjectCreate::Name, t);
       },
       kShort, name_error},
      {[](std::string t) {
         return WithText(New<OrganizeProjectRename>("proj", 0), &OrganizeProjectRename::Name, t);
       },
       kShort, name_error},
      {[](std::string t) {
         return WithText(New<OrganizeProjectDescribe>("proj", 0),
                         &OrganizeProjectDescribe::Description, t);
       },
       kLong, description_error},
  };
  for (const Case& c : cases) {
    // One character too many, in one byte or in four.
    for (std::string_view piece : {"x", "\U0001F600"}) {
      // limit + 1 characters: for the 1,000 limit that is 1,001 bytes of x, or 4,004 bytes of the
      // four-byte character.
      auto cmd = c.make(Repeat(piece, c.limit + 1));
      SCOPED_TRACE(std::string(cmd->CommandName()) + " " + std::string(piece));
      // Events across all four aggregates touched here, to show that a refused command stores
      // nothing anywhere.
      const std::size_t stored = store_->Stored("item").size() + store_->Stored("proj").size() +
                                 store_->Stored("new").size() + store_->Stored("new-proj").size();
      const std::size_t logged = queue_->written.size();
      auto r = bus_.Send(CallContext(), *cmd);
      ASSERT_FALSE(r);
      // Is matches the ErrTextTooLong sentinel, and the message is checked exactly as well.
      EXPECT_TRUE(r.error().Is(ErrTextTooLong));
      EXPECT_EQ(r.error().Message(), c.error);
      EXPECT_EQ(store_->Stored("item").size() + store_->Stored("proj").size() +
                    store_->Stored("new").size() + store_->Stored("new-proj").size(),
                stored);
      EXPECT_EQ(queue_->written.size(), logged);
      EXPECT_TRUE(queue_->pending.empty());
    }
  }
  // Exactly the limit passes, even where each character takes four bytes.
  ASSERT_TRUE(bus_.Send(CallContext(), *capture_outcome(Repeat("\U0001F600", kShort))));
  // ä is two bytes in UTF-8, so 100,000 of them make 200,000 bytes, which still passes because the
  // limit counts characters.
  ASSERT_TRUE(bus_.Send(CallContext(),
                        *WithText(Texts(New<ClarifyEngageItem>("item", 0)),
                                  &ClarifyEngageItem::Description, Repeat("\u00e4", kLong))));
  // The stored description keeps every byte: 2 × 100,000.
  EXPECT_EQ(LastStored<EngageItemClarified>("item").Description.size(), 2 * kLong);
}

// Texts stored before the limits, or received from another device, load
// and stay; only a command's own texts are checked.
TEST_F(HandlersTest, StoredTextsLongerThanTheLimitStillLoad) {
  const std::string long_outcome = Repeat("y", kMaxOutcomeChars + 500);
  // Saving through the repository directly skips the handlers' text checks, which leaves a stored
  // outcome of 1,500 characters.
  ItemRepository items(store_);
  auto item = Item::CaptureNewItem("old", long_outcome, "", At(1));
  // -1 because the item has no history yet.
  ASSERT_TRUE(items.Save(CallContext(), *item, -1));
  auto loaded = items.GetById(CallContext(), "old");
  ASSERT_TRUE(loaded) << loaded.error().Message();

  // A command that restates the stored text is refused until the text is
  // shortened; one that carries no texts goes through.
  auto organize =
      NewOrganizeEngageItemCommand("old", long_outcome, "", "Act", 0, At(2), "", "@desk", "", "");
  // Restating the long outcome is refused by the limit.
  auto refused = bus_.Send(CallContext(), organize);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrTextTooLong));
  EngageFinishItem finish{NewBaseCommand()};
  finish.Id = "old";
  finish.FinishedAt = At(3);
  finish.OriginalVersion = 0;
  // Finish carries no texts, so it passes and copies the long stored outcome into its event.
  ASSERT_TRUE(bus_.Send(CallContext(), finish));
  EXPECT_EQ(LastStored<FinishItemEngaged>("old").Outcome, long_outcome);
  organize.Outcome = "Short";
  // The finish event took version 1, so the retried command states 1.
  organize.OriginalVersion = 1;
  ASSERT_TRUE(bus_.Send(CallContext(), organize));
  EXPECT_EQ(LastStored<EngageItemOrganized>("old").Outcome, "Short");
}

}  // namespace
}  // namespace tarnwick
