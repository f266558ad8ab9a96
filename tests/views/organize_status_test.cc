// The organize tab's row numbers: GetOrganizeBucketStatusMap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "harness.h"
#include "status_support.h"
#include "store/database.h"

namespace tarnwick::views::testing {
namespace {

using Statuses = OrganizeBucketStatusMap;

// The map with every row at {0, 0} but those given.
Statuses ExpectStatuses(std::initializer_list<std::pair<const char*, OrganizeBucketStatus>> rows) {
  // Starts from every key in kOrganizeStatusKeys at the default {0, 0}, then overwrites the named
  // rows in order, so a key given twice keeps its last value and a key outside kOrganizeStatusKeys
  // adds an extra row that the real map cannot match.
  Statuses expected;
  for (std::string_view key : kOrganizeStatusKeys) expected[std::string(key)] = {};
  for (const auto& [key, status] : rows) expected[key] = status;
  return expected;
}

// Renders each row as "key pending/ready; " in the map's own key order, e.g. "calendar 1/2; ", so
// a failed comparison prints every row and not just the one that differs.
std::string Describe(const Statuses& statuses) {
  std::string out;
  for (const auto& [key, status] : statuses) {
    out += key + " " + std::to_string(status.Pending) + "/" + std::to_string(status.Ready) + "; ";
  }
  return out;
}

// The clock starts just after local midnight at a moment that is still the previous day in UTC, so
// any count that cut days in UTC instead of the clock's zone would come out different.
class OrganizeStatusTest : public ScenarioTest {
 protected:
  // Monday 3 March 2025, 00:30 at UTC+1 (23:30 UTC on the 2nd).
  ScenarioOptions Options() const override {
    return {.start = Time::FromDate(2025, 3, 3, 0, 30, 0, 0, kPlusOne)};
  }

  // Reads the counts fresh from the scenario's model, so each call reflects every command sent
  // before it.
  Statuses Counts() { return Must(s().model().GetOrganizeBucketStatusMap()); }
};

TEST_F(OrganizeStatusTest, EmptyBucketsGiveEverySixRowsZero) {
  Statuses statuses = Counts();
  EXPECT_EQ(statuses, ExpectStatuses({})) << Describe(statuses);
  // The size check pins the row set itself: all six rows are present even when every bucket is
  // empty.
  EXPECT_EQ(statuses.size(), 6u);
}

TEST_F(OrganizeStatusTest, CalendarCountsFromTodaysMidnightInTheZoneOfTheClock) {
  // Clarified but never given a time, this item is the one pending calendar entry.
  const std::string unplanned = NewItem("dentist, date unknown");
  TARNWICK_ASSERT_OK(s().ClarifyCalendar(unplanned));
  struct Entry {
    const char* outcome;
    Time starts_at;
  } entries[] = {
      // 23:59 yesterday in the clock's zone: in neither group.
      {"late call", Time::FromDate(2025, 3, 2, 23, 59, 0, 0, kPlusOne)},
      // Local midnight itself counts as today.
      {"at midnight", Time::FromDate(2025, 3, 3, 0, 0, 0, 0, kPlusOne)},
      // The same day in UTC terms is still the 2nd: yesterday.
      {"utc evening", Time::FromDate(2025, 3, 2, 22, 30, 0, 0, Zone::Utc())},
      {"next week", Time::FromDate(2025, 3, 10, 9, 0, 0, 0, kPlusOne)},
  };
  for (const auto& entry : entries) {
    std::string id = NewItem(entry.outcome);
    // Each timed entry goes through both clarify and organize, so it leaves the pending count and
    // is judged only by its start time.
    TARNWICK_ASSERT_OK(s().ClarifyCalendar(id));
    TARNWICK_ASSERT_OK(s().OrganizeCalendar(id, entry.starts_at));
  }
  Statuses statuses = Counts();
  // Only "at midnight" and "next week" start at or after 00:00 on 3 March in UTC+1; "utc evening"
  // is 23:30 local on the 2nd, which a UTC cutoff at 00:00 on the 2nd would have counted, so the
  // ready count of 2 depends on the clock's zone.
  EXPECT_EQ(statuses, ExpectStatuses({{"calendar", {1, 2}}})) << Describe(statuses);
}

// Each bucket's item moves from the first number to the second as the
// organize screens save it; the rows of the other buckets stay put.
TEST_F(OrganizeStatusTest, ItemsMoveFromPendingToReadyAsTheyAreOrganized) {
  // One item per bucket path below; captured items count in no row until a step clarifies them,
  // which is why the first step shows only the three next actions.
  const std::string plain = NewItem("tidy the desk");
  const std::string calls = NewItem("call the plumber");
  const std::string office = NewItem("print the forms");
  const std::string waiting = NewItem("reply from the landlord");
  const std::string archived = NewItem("warranty card");
  const std::string maybe = NewItem("learn the cello");
  // Set by the "two projects" step and read by the deactivation step, so the steps capture by
  // reference and must run in the listed order.
  std::string kept_project;
  std::string dropped_project;

  struct Step {
    const char* what;
    std::function<Status()> run;
    Statuses expected;
  };
  const std::vector<Step> steps = {
      {"three next actions, none with a context",
       [&]() -> Status {
         // Returns the first failed clarify's status at once, so the loop below reports which step
         // broke.
         for (const auto& id : {plain, calls, office}) {
           if (auto sent = s().ClarifyEngage(id); !sent) return sent;
         }
         return Ok();
       },
       ExpectStatuses({{"action", {3, 0}}})},
      {"two of them get different contexts",
       [&]() -> Status {
         if (auto sent = s().OrganizeEngage(calls, "Calls"); !sent) return sent;
         return s().OrganizeEngage(office, "Office");
       },
       ExpectStatuses({{"action", {1, 2}}})},
      {"delegated", [&] { return s().ClarifyDelegate(waiting); },
       ExpectStatuses({{"action", {1, 2}}, {"waiting", {1, 0}}})},
      {"waiting-for arranged", [&] { return s().OrganizeDelegate(waiting, "Mr. Hale"); },
       ExpectStatuses({{"action", {1, 2}}, {"waiting", {0, 1}}})},
      {"clarified as archive", [&] { return s().ClarifyArchive(archived); },
       ExpectStatuses({{"action", {1, 2}}, {"waiting", {0, 1}}, {"archive", {1, 0}}})},
      {"archive saved", [&] { return s().OrganizeArchive(archived); },
       ExpectStatuses({{"action", {1, 2}}, {"waiting", {0, 1}}, {"archive", {0, 1}}})},
      {"clarified as maybe", [&] { return s().ClarifyMaybe(maybe); },
       ExpectStatuses({{"action", {1, 2}}, {"waiting", {0, 1}}, {"archive", {0, 1}}, {"maybe", {1, 0}}})},
      {"maybe saved", [&] { return s().OrganizeMaybe(maybe, "Music"); },
       ExpectStatuses({{"action", {1, 2}}, {"waiting", {0, 1}}, {"archive", {0, 1}}, {"maybe", {0, 1}}})},
      {"two projects",
       [&]() -> Status {
         // Both projects start active and count in the first number; linking the desk action to
         // one of them leaves the action row at {1, 2}, so a link alone moves no item between
         // action counts.
         auto kept = s().CreateProject("Garden");
         if (!kept) return std::unexpected(kept.error());
         kept_project = *kept;
         auto dropped = s().CreateProject("Boat");
         if (!dropped) return std::unexpected(dropped.error());
         dropped_project = *dropped;
         return s().LinkProjectItem(kept_project, plain);
       },
       ExpectStatuses({{"action", {1, 2}},
               {"waiting", {0, 1}},
               {"archive", {0, 1}},
               {"maybe", {0, 1}},
               {"project", {2, 0}}})},
      {"one project deactivated", [&] { return s().DeactivateProject(dropped_project); },
       ExpectStatuses({{"action", {1, 2}},
               {"waiting", {0, 1}},
               {"archive", {0, 1}},
               {"maybe", {0, 1}},
               {"project", {1, 1}}})},
      {"finishing a next action", [&] { return s().EngageFinish(calls); },
       ExpectStatuses({{"action", {1, 1}},
               {"waiting", {0, 1}},
               {"archive", {0, 1}},
               {"maybe", {0, 1}},
               {"project", {1, 1}}})},
  };
  for (const Step& step : steps) {
    // Advancing a minute before each step keeps any two steps from sharing one clock reading.
    s().Advance(kMinute);
    auto ran = step.run();
    ASSERT_TRUE(ran) << step.what << ": " << ran.error().Message();
    // The whole map is compared after every step, so a command that changes an unrelated bucket's
    // row fails at the step that caused it.
    Statuses statuses = Counts();
    EXPECT_EQ(statuses, step.expected) << step.what << ": " << Describe(statuses);
  }
}

// For each of the six source buckets, a read model is built over a store lacking just that bucket;
// the call must fail with ErrNoSuchBucket instead of returning a map with that row left at zero.
TEST_F(OrganizeStatusTest, AMissingBucketOfAnyTreeFailsTheWholeCall) {
  for (const char* bucket :
       {"OrganizeCalendarItemTree", "OrganizeEngageItemTree", "OrganizeDelegateItemTree",
        "ReflectProjectList", "OrganizeArchiveItemTree", "OrganizeMaybeList"}) {
    auto db = DatabaseWithout(s(), bucket);
    ASSERT_TRUE(db) << db.error().Message();
    // The clock is the scenario's, so the calendar cutoff is computed as in the other tests.
    ReadModel model(*db, nullptr, [this] { return s().Now(); });
    auto statuses = model.GetOrganizeBucketStatusMap();
    ASSERT_FALSE(statuses) << bucket;
    EXPECT_TRUE(statuses.error().Is(store::ErrNoSuchBucket)) << bucket;
    EXPECT_EQ(statuses.error().Message(), "no such bucket") << bucket;
  }
}

}  // namespace
}  // namespace tarnwick::views::testing
