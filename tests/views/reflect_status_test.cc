// The reflect tab's list sizes: GetReflectStatusCounts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "harness.h"
#include "status_support.h"
#include "store/database.h"

namespace tarnwick::views::testing {
namespace {

// The map with every key at 0 but those given.
ReflectStatusCounts ExpectCounts(std::initializer_list<std::pair<const char*, int64_t>> counts) {
  ReflectStatusCounts expected;
  for (std::string_view key : kReflectStatusKeys) expected[std::string(key)] = 0;
  for (const auto& [key, n] : counts) expected[key] = n;
  return expected;
}

std::string Describe(const ReflectStatusCounts& counts) {
  std::string out;
  for (const auto& [key, n] : counts) out += key + " " + std::to_string(n) + "; ";
  return out;
}

class ReflectStatusTest : public ScenarioTest {
 protected:
  // Wednesday 5 March 2025, 10:00 at UTC+1.
  ScenarioOptions Options() const override {
    return {.start = Time::FromDate(2025, 3, 5, 10, 0, 0, 0, kPlusOne)};
  }

  void Entry(std::string outcome, Time starts_at) {
    std::string id = NewItem(std::move(outcome));
    ASSERT_TRUE(s().ClarifyCalendar(id));
    ASSERT_TRUE(s().OrganizeCalendar(id, starts_at));
  }

  ReflectStatusCounts Counts(Time since) {
    return Must(s().model().GetReflectStatusCounts(s().Now(), since));
  }
};

TEST_F(ReflectStatusTest, EmptyBucketsGiveAllTwelveKeysZero) {
  ReflectStatusCounts counts = Counts(Time());
  EXPECT_EQ(counts, ExpectCounts({})) << Describe(counts);
  EXPECT_EQ(counts.size(), 12u);
}

TEST_F(ReflectStatusTest, CountsEachListAsItsQueryReturnsIt) {
  const Time midnight = Time::FromDate(2025, 3, 5, 0, 0, 0, 0, kPlusOne);
  // Today's midnight is past, upcoming and today's at once.
  Entry("team breakfast", midnight);
  Entry("dentist", Time::FromDate(2025, 3, 6, 9, 0, 0, 0, kPlusOne));
  Entry("last week's fair", Time::FromDate(2025, 2, 26, 9, 0, 0, 0, kPlusOne));

  // Next actions with and without a context.
  for (const char* context : {"Calls", ""}) {
    std::string id = NewItem("next action");
    TARNWICK_ASSERT_OK(s().ClarifyEngage(id));
    TARNWICK_ASSERT_OK(s().OrganizeEngage(id, context));
  }
  TARNWICK_ASSERT_OK(s().ClarifyFinish(NewItem("two-minute task")));
  TARNWICK_ASSERT_OK(s().ClarifyDelegate(NewItem("quote from the roofer")));

  // An active project without items counts; a deactivated one does not.
  TARNWICK_ASSERT_OK(s().CreateProject("Garden"));
  auto boat = s().CreateProject("Boat");
  TARNWICK_ASSERT_OK(boat);
  TARNWICK_ASSERT_OK(s().DeactivateProject(*boat));

  // Only the maybe item due for review counts.
  TARNWICK_ASSERT_OK(s().ClarifyMaybe(NewItem("learn the cello"), s().Now().AddDate(0, 0, -1)));
  TARNWICK_ASSERT_OK(s().ClarifyMaybe(NewItem("sail to Jersey"), s().Now().AddDate(0, 0, 10)));

  // An archived item counts in the history only with an archive time.
  TARNWICK_ASSERT_OK(s().ClarifyArchive(NewItem("old lease")));
  std::string timeless = NewItem("receipts");
  TARNWICK_ASSERT_OK(s().ClarifyArchive(timeless));
  auto organize = s().Prepare<OrganizeArchiveItem>(timeless);
  organize.OrganizedAt = Time();
  TARNWICK_ASSERT_OK(s().Send(organize));

  ReflectStatusCounts counts = Counts(Time());
  EXPECT_EQ(counts, ExpectCounts({
                        {"daily-calendar", 2},
                        {"daily-actions", 2},
                        {"weekly-actions", 1},
                        {"weekly-past-events", 2},
                        {"weekly-upcoming-events", 2},
                        {"weekly-waiting-items", 1},
                        {"weekly-projects", 1},
                        {"weekly-maybe-items", 1},
                        // The finished task, and the receipts: the archive
                        // screen's save also files an item among the
                        // archived actions (in week "1-W01" for the zero
                        // time).
                        {"history-actions", 2},
                        {"history-calendar", 2},
                        // The finished task and the two entries that have
                        // started; tomorrow's dentist has not happened yet.
                        {"history-retrospective", 3},
                        {"history-archive", 1},
                    }))
      << Describe(counts);
}

// `since` bounds only the finished actions and the past events.
TEST_F(ReflectStatusTest, SinceBoundsTheFinishedActionsAndThePastEvents) {
  Entry("today at midnight", Time::FromDate(2025, 3, 5, 0, 0, 0, 0, kPlusOne));
  Entry("last week", Time::FromDate(2025, 2, 26, 9, 0, 0, 0, kPlusOne));
  const Time finished_at = s().Now();
  TARNWICK_ASSERT_OK(s().ClarifyFinish(NewItem("done")));

  struct Case {
    const char* what;
    Time since;
    int64_t actions;
    int64_t past;
  } cases[] = {
      {"no review yet", Time(), 1, 2},
      {"reviewed on the 1st", Time::FromDate(2025, 3, 1, 18, 0, 0, 0, kPlusOne), 1, 1},
      {"reviewed exactly at today's midnight", Time::FromDate(2025, 3, 5, 0, 0, 0, 0, kPlusOne), 1,
       1},
      {"reviewed just after the finish", finished_at.Add(kNanosecond), 0, 0},
  };
  for (const Case& c : cases) {
    ReflectStatusCounts counts = Counts(c.since);
    EXPECT_EQ(counts["weekly-actions"], c.actions) << c.what;
    EXPECT_EQ(counts["weekly-past-events"], c.past) << c.what;
    EXPECT_EQ(counts["weekly-upcoming-events"], 1) << c.what;
    EXPECT_EQ(counts["daily-calendar"], 1) << c.what;
  }
}

TEST_F(ReflectStatusTest, AMissingBucketOfAnyListFailsTheWholeCall) {
  for (const char* bucket :
       {"ReflectDailyCalendarItemList", "ReflectDailyActionItemTree", "ReflectWeeklyActionItemTree",
        "ReflectDelegateItemList", "ReflectProjectList", "ReflectMaybeItemList",
        "ReflectArchiveActionItemTree", "ReflectHistoryRetrospectiveItemTree",
        "ReflectHistoryArchiveItemTree"}) {
    auto db = DatabaseWithout(s(), bucket);
    ASSERT_TRUE(db) << db.error().Message();
    ReadModel model(*db, nullptr, [this] { return s().Now(); });
    auto counts = model.GetReflectStatusCounts(s().Now(), Time());
    ASSERT_FALSE(counts) << bucket;
    EXPECT_TRUE(counts.error().Is(store::ErrNoSuchBucket)) << bucket;
  }
}

}  // namespace
}  // namespace tarnwick::views::testing
