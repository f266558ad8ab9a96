// The scenario harness of the read-model tests.
//
// A Scenario is the write and read side of the application on temporary
// files, made of the real parts: KeelEventStore ("events.db"),
// KeelCommandStore ("commands.db"), KeelDatabase ("models.db"), an open
// RiffleMemorySearchEngine, a MemoryBus with every command handler and the
// views registered for each event in the order of the application's wiring,
// the view buckets created with Database::Create, and a ReadModel. Optionally
// the three stores seal their values with ChachaCiphers derived from a
// random content key, as after an unlock.
//
// A read-model test is a scenario: a few commands through the bus, then the
// read model's answers.
//
//   class ClarifyTest : public ScenarioTest {};
//   TEST_F(ClarifyTest, ...) {
//     std::string id = *s().Capture("buy milk");
//     s().Advance(kMinute);
//     ASSERT_TRUE(s().ClarifyTrash(id));
//     auto next = s().model().GetNextClarifyItemDetail();
//   }
//
// Commands. Each command has a one-line helper with sensible defaults. For
// anything else, Prepare<C>(id) makes a command of type C filled the same
// way, which the test changes before Send:
//  - header: a new identifier, CommandTime = the scenario clock;
//  - `Id` = the identifier given;
//  - `Outcome`, `Description`, `Action`: the item's texts as last sent;
//  - every time field named "...At" = the clock, except `StartsAt` and
//    `EndsAt` (zero); `ReviewAfter` stays zero (the handler then adds the
//    default review interval);
//  - `OriginalVersion` = the aggregate's current version as stored (-1 when
//    it has no events yet), so every command follows the one before.
//
// Files live in a new directory under $TMPDIR, else /dev/shm where there
// is one (the stores sync every commit), else the system temporary
// directory; it is removed with the scenario.
//
// The clock is fixed: it starts at ScenarioOptions::start and moves only with
// SetNow and Advance. The read model reads it too.
//
// Wiring. The scenario is wired by the application's own CqrsSetup
// (app/wiring.h), so every event reaches its views in the application's
// order; view(n) is the view of number n there.
#ifndef TARNWICK_TESTS_VIEWS_HARNESS_H_
#define TARNWICK_TESTS_VIEWS_HARNESS_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/wiring.h"
#include "base/error.h"
#include "base/time.h"
#include "domain/bus.h"
#include "domain/commands.h"
#include "domain/store_contracts.h"
#include "search/memory_search_engine.h"
#include "store/command_store.h"
#include "store/event_store.h"
#include "store/keel_database.h"
#include "support/assert_ok.h"
#include "support/files.h"
#include "views/read_model.h"
#include "views/view.h"

namespace tarnwick::views::testing {

// ----- Wiring --------------------------------------------------------------

// The views by their number in the application's wiring (app/wiring.h):
// 1 to kViewCount own a bucket, kSearchIndexView feeds the search index.
inline constexpr int kSearchIndexView = app::kSearchIndexView;
inline constexpr int kViewCount = app::kBucketViewCount;

// ----- The scenario -------------------------------------------------------

struct ScenarioOptions {
  // Seal the three stores with ChachaCiphers from a random content key.
  bool encrypted = false;
  // The clock's first reading: Monday 3 March 2025, 09:00 UTC.
  Time start = Time::FromDate(2025, 3, 3, 9, 0, 0, 0, Zone::Utc());
};

class Scenario {
 public:
  static Result<std::unique_ptr<Scenario>> Open(ScenarioOptions options = {});
  // Closes the stores; then the directory goes.
  ~Scenario();
  Scenario(const Scenario&) = delete;
  Scenario& operator=(const Scenario&) = delete;

  // The parts.
  MemoryBus& bus() { return bus_; }
  ReadModel& model() { return *model_; }
  store::KeelEventStore& events() { return *events_; }
  store::KeelCommandStore& commands() { return *commands_; }
  store::KeelDatabase& models() { return *models_; }
  search::RiffleMemorySearchEngine& search() { return *search_; }
  const std::string& dir() const { return dir_.path(); }
  // The view database as the views hold it, for building more views in a
  // test.
  std::shared_ptr<store::Database> view_database() const { return models_; }
  // View number n as wired (null outside 0..kViewCount).
  std::shared_ptr<View> view(int number) const { return views_[number]; }

  // The clock.
  Time Now() const { return now_; }
  void SetNow(Time now) { now_ = now; }
  void Advance(Duration d) { now_ = now_.Add(d); }

  // The stored version of an aggregate: the version of its last event, -1
  // when it has none.
  int64_t VersionOf(std::string_view aggregate_id);

  // A command of type C for `id`, filled as described at the top.
  template <typename C>
  C Prepare(std::string_view id);

  // Sends the command on the bus; on success remembers its texts for the
  // commands that follow.
  template <typename C>
  Status Send(const C& command);

  // Capture: returns the new item's identifier.
  Result<std::string> Capture(std::string outcome, std::string description = "");

  // Clarify.
  Status ClarifyTrash(std::string_view id);
  Status ClarifyMaybe(std::string_view id, Time review_after = {});
  Status ClarifyArchive(std::string_view id);
  Status ClarifyFinish(std::string_view id);
  Status ClarifyDelegate(std::string_view id);
  Status ClarifyCalendar(std::string_view id);
  Status ClarifyEngage(std::string_view id, std::string action = "");

  // Reclassify.
  Status ReclassifyTrash(std::string_view id);
  Status ReclassifyMaybe(std::string_view id);
  Status ReclassifyArchive(std::string_view id);
  Status ReclassifyFinish(std::string_view id);
  Status ReclassifyDelegate(std::string_view id);
  Status ReclassifyCalendar(std::string_view id);
  Status ReclassifyEngage(std::string_view id);

  // Organize.
  Status OrganizeMaybe(std::string_view id, std::string context = "", Time review_after = {});
  // `OrganizedAt` is the clock; Prepare<OrganizeArchiveItem> for a zero time.
  Status OrganizeArchive(std::string_view id);
  Status OrganizeDelegate(std::string_view id, std::string contact);
  Status OrganizeCalendar(std::string_view id, Time starts_at, Time ends_at = {},
                          std::string location = "");
  Status OrganizeEngage(std::string_view id, std::string context, std::string energy = "",
                        std::string time = "");

  // Projects: CreateProject returns the new project's identifier.
  Result<std::string> CreateProject(std::string name);
  Status DescribeProject(std::string_view id, std::string description);
  Status RenameProject(std::string_view id, std::string name);
  Status LinkProjectItem(std::string_view project_id, std::string_view item_id);
  Status UnlinkProjectItem(std::string_view project_id, std::string_view item_id);
  Status DeactivateProject(std::string_view id);

  // Reflect and engage.
  Status ReflectMaybe(std::string_view id, Time review_after);
  Status FinishWeeklyReview();
  Status EngageFinish(std::string_view id);
  Status EngageArchive(std::string_view id);

 private:
  struct ItemTexts {
    std::string Outcome;
    std::string Description;
    std::string Action;
  };

  Scenario() = default;
  Status Start(const ScenarioOptions& options);

  // Fills the fields of a prepared command (see the top of this file).
  struct Filler {
    Scenario* s;
    std::string_view id;
    template <typename F>
    void operator()(const char* name, F& field) {
      std::string_view n(name);
      if constexpr (std::is_same_v<F, std::string>) {
        const ItemTexts* texts = s->TextsOf(id);
        if (n == "Id") {
          field = std::string(id);
        } else if (texts != nullptr && n == "Outcome") {
          field = texts->Outcome;
        } else if (texts != nullptr && n == "Description") {
          field = texts->Description;
        } else if (texts != nullptr && n == "Action") {
          field = texts->Action;
        }
      } else if constexpr (std::is_same_v<F, Time>) {
        if (n.ends_with("At") && n != "StartsAt" && n != "EndsAt") field = s->now_;
      } else if constexpr (std::is_same_v<F, int64_t>) {
        if (n == "OriginalVersion") field = s->VersionOf(id);
      }
    }
  };

  // Remembers the texts a sent command carried.
  struct Remember {
    Scenario* s;
    std::string id;
    ItemTexts texts;
    bool has_texts = false;
    template <typename F>
    void operator()(const char* name, const F& field) {
      if constexpr (std::is_same_v<F, std::string>) {
        std::string_view n(name);
        if (n == "Id") id = field;
        if (n == "Outcome") texts.Outcome = field, has_texts = true;
        if (n == "Description") texts.Description = field, has_texts = true;
        if (n == "Action") texts.Action = field, has_texts = true;
      }
    }
  };

  const ItemTexts* TextsOf(std::string_view id) const;
  Status SendCommand(const Command& command);

  // Declared first so that it goes after everything kept in it.
  tarnwick::testing::TempDir dir_{tarnwick::testing::TempBase::kMemoryFirst};
  Time now_;
  // Declared before the stores so that it outlives them: they publish on it.
  MemoryBus bus_;
  std::shared_ptr<store::KeelEventStore> events_;
  std::shared_ptr<store::KeelCommandStore> commands_;
  std::shared_ptr<store::KeelDatabase> models_;
  std::shared_ptr<search::RiffleMemorySearchEngine> search_;
  std::unique_ptr<ReadModel> model_;
  app::WiredViews views_;
  std::map<std::string, ItemTexts, std::less<>> texts_;
};

template <typename C>
C Scenario::Prepare(std::string_view id) {
  C command{NewBaseCommand()};
  command.CommandTime = now_;
  Filler filler{this, id};
  command.VisitFields(filler);
  return command;
}

template <typename C>
Status Scenario::Send(const C& command) {
  if (auto s = SendCommand(command); !s) return s;
  Remember remember{this, {}, {}, false};
  command.VisitFields(remember);
  // Commands without texts (engage decisions, for example) change nothing.
  if (remember.has_texts && !remember.id.empty()) texts_[remember.id] = remember.texts;
  return Ok();
}

// A fixture with a fresh scenario per test: s() is the scenario.
class ScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto scenario = Scenario::Open(Options());
    ASSERT_TRUE(scenario) << scenario.error().Message();
    scenario_ = std::move(*scenario);
  }
  virtual ScenarioOptions Options() const { return {}; }
  Scenario& s() { return *scenario_; }

  // Unwraps a result, failing the test on an error (then a default value).
  template <typename T>
  T Must(Result<T> result) {
    EXPECT_TRUE(result) << result.error().Message();
    return result ? std::move(*result) : T{};
  }

  // Captures an item and returns its identifier ("" after a failure, which
  // fails the test).
  std::string NewItem(std::string outcome, std::string description = "") {
    return Must(s().Capture(std::move(outcome), std::move(description)));
  }

  // Sets the clock to `t`, then captures an item and clarifies it as done.
  std::string FinishedAt(Time t, std::string outcome = "done") {
    return ClarifiedAt(t, std::move(outcome), &Scenario::ClarifyFinish);
  }

  // Sets the clock to `t`, then captures an item and clarifies it straight
  // into the archive.
  std::string ArchivedAt(Time t, std::string outcome = "archived") {
    return ClarifiedAt(t, std::move(outcome), &Scenario::ClarifyArchive);
  }

 private:
  std::string ClarifiedAt(Time t, std::string outcome,
                          Status (Scenario::*clarify)(std::string_view)) {
    s().SetNow(t);
    std::string id = NewItem(std::move(outcome));
    if (!id.empty()) {
      EXPECT_TRUE((s().*clarify)(id));
    }
    return id;
  }

  std::unique_ptr<Scenario> scenario_;
};

}  // namespace tarnwick::views::testing

#endif  // TARNWICK_TESTS_VIEWS_HARNESS_H_
