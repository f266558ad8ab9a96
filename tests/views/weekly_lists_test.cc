// The weekly review's lists: the review period's bounds of
// GetReflectWeeklyPastCalendarItems, and the waiting-for list
// (ReflectDelegateItemListView, GetReflectDelegateItems).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "harness.h"

namespace tarnwick::views::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class WeeklyListsTest : public ScenarioTest {
 protected:
  // Captures an item, clarifies it as a calendar item and organizes it to start at starts_at,
  // returning its id. If capture fails it records a failure and returns an empty id before the
  // later steps, so they never receive an unset id.
  std::string Entry(std::string outcome, Time starts_at) {
    auto id = s().Capture(std::move(outcome));
    EXPECT_TRUE(id) << id.error().Message();
    if (!id) return "";
    EXPECT_TRUE(s().ClarifyCalendar(*id));
    EXPECT_TRUE(s().OrganizeCalendar(*id, starts_at));
    return *id;
  }

  // Captures an item and clarifies it as delegated without organizing it, so its row has no
  // contact yet. A failed capture gives an empty id, as in Entry.
  std::string Delegated(std::string outcome) {
    auto id = s().Capture(std::move(outcome));
    EXPECT_TRUE(id) << id.error().Message();
    if (!id) return "";
    EXPECT_TRUE(s().ClarifyDelegate(*id));
    return *id;
  }

  // Lists the past calendar items between since and the scenario's current time. It keeps only
  // their outcomes in the order returned, so the cases check the order as well as the members. A
  // read error fails the check and yields an empty list.
  std::vector<std::string> Past(Time since) {
    auto rows = s().model().GetReflectWeeklyPastCalendarItems(s().Now(), since);
    EXPECT_TRUE(rows) << rows.error().Message();
    std::vector<std::string> outcomes;
    if (rows) {
      for (const auto& row : *rows) outcomes.push_back(row.Outcome);
    }
    return outcomes;
  }

  // The waiting-for rows as of the scenario's current time, in the order the model returns them.
  std::vector<ReflectDelegateItemListData> Waiting() {
    return Must(s().model().GetReflectDelegateItems(s().Now()));
  }
};

TEST_F(WeeklyListsTest, PastEventsRunFromSinceToTodaysMidnight) {
  // Now: Monday 3 March 2025, 09:00 UTC; the last review a week earlier.
  const Time midnight = Time::FromDate(2025, 3, 3, 0, 0, 0, 0, Zone::Utc());
  // The last review is at 18:00 on Monday 24 February: midnight minus seven days, plus 18 hours.
  const Time review = midnight.AddDate(0, 0, -7).Add(18 * kHour);
  Entry("at the review", review);
  // One nanosecond before the review shows that since is inclusive and that anything earlier is
  // cut off.
  Entry("just before the review", review.Add(-kNanosecond));
  Entry("yesterday evening", midnight.Add(-4 * kHour));
  Entry("at midnight", midnight);
  Entry("later today", midnight.Add(15 * kHour));
  // A zero Time stands for an item without a start.
  Entry("without a start", Time{});

  // Expected outcomes run newest first. A zero since cuts nothing, and the item without a start
  // sorts last. The upper bound includes today's midnight but not "later today". A since one
  // nanosecond past midnight leaves nothing, because the midnight item is then before it.
  struct Case {
    const char* what;
    Time since;
    std::vector<std::string> want;
  } cases[] = {
      {"never reviewed",
       Time{},
       {"at midnight", "yesterday evening", "at the review", "just before the review",
        "without a start"}},
      {"reviewed a week ago", review, {"at midnight", "yesterday evening", "at the review"}},
      {"reviewed at midnight", midnight, {"at midnight"}},
      {"reviewed earlier today", midnight.Add(kNanosecond), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(Past(c.since), ElementsAreArray(c.want));
  }
  // The upcoming list starts at today's midnight, so the midnight item appears in both lists,
  // while "later today" appears only here.
  auto upcoming = s().model().GetReflectWeeklyUpcomingCalendarItems(s().Now());
  TARNWICK_ASSERT_OK(upcoming);
  ASSERT_EQ(upcoming->size(), 2u);
  EXPECT_EQ(upcoming->at(0).Outcome, "at midnight");
  EXPECT_EQ(upcoming->at(1).Outcome, "later today");
}

TEST_F(WeeklyListsTest, ATrashedDelegatedItemLeavesTheWaitingForList) {
  std::string kept = Delegated("invoice from the plumber");
  std::string trashed = Delegated("reply from the council");
  ASSERT_EQ(Waiting().size(), 2u);

  TARNWICK_ASSERT_OK(s().ReclassifyTrash(trashed));
  std::vector<ReflectDelegateItemListData> rows = Waiting();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Id, kept);
  // Reading the trashed id straight from the waiting-for bucket must report ErrDataNotFound, so
  // the row was removed from storage.
  EXPECT_TRUE(
      s().models().GetJson(kReflectDelegateItemListBucket, trashed).error().Is(ErrDataNotFound));
}

// Every move out of the waiting-for bucket removes the row; reclassifying it
// as waiting-for again writes it anew.
TEST_F(WeeklyListsTest, RowsLeaveWithTheirItem) {
  // Each case pairs a Scenario member function that takes the item id with whether a waiting-for
  // row should remain afterwards.
  struct Case {
    const char* what;
    Status (Scenario::*move)(std::string_view);
    bool stays;
  } cases[] = {
      {"EngageFinish", &Scenario::EngageFinish, false},
      {"EngageArchive", &Scenario::EngageArchive, false},
      {"ReclassifyTrash", &Scenario::ReclassifyTrash, false},
      {"ReclassifyMaybe", &Scenario::ReclassifyMaybe, false},
      {"ReclassifyArchive", &Scenario::ReclassifyArchive, false},
      {"ReclassifyFinish", &Scenario::ReclassifyFinish, false},
      {"ReclassifyCalendar", &Scenario::ReclassifyCalendar, false},
      {"ReclassifyEngage", &Scenario::ReclassifyEngage, false},
      {"ReclassifyDelegate", &Scenario::ReclassifyDelegate, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string id = Delegated(c.what);
    // The contact is set first, so that the case that stays can show the rewritten row dropping
    // it.
    TARNWICK_ASSERT_OK(s().OrganizeDelegate(id, "Sam"));
    // Advancing a minute makes the rewrite's ModifiedAt differ from the organize time.
    s().Advance(kMinute);
    // Calls the case's member function on the scenario through the pointer to member.
    TARNWICK_ASSERT_OK((s().*c.move)(id));
    std::vector<ReflectDelegateItemListData> rows = Waiting();
    if (c.stays) {
      // Written anew: the contact is gone, the time is the reclassification's.
      EXPECT_THAT(rows, ElementsAre(ReflectDelegateItemListData{
                            .Id = id, .Outcome = c.what, .ModifiedAt = s().Now()}));
    } else {
      EXPECT_THAT(rows, IsEmpty());
    }
  }
}

// By byte value "Banana" would sort before "apple", so the expected order apple, Banana, cherry
// shows that the sort ignores case.
TEST_F(WeeklyListsTest, WaitingForRowsCarryTheContactAndSortByOutcome) {
  // Taken before any Advance: rows that are never organized keep this time as ModifiedAt.
  const Time clarified = s().Now();
  std::string cherry = Delegated("cherry");
  std::string banana = Delegated("Banana");
  std::string apple = Delegated("apple");
  // An hour later, only banana gains a contact and a new ModifiedAt.
  s().Advance(kHour);
  TARNWICK_ASSERT_OK(s().OrganizeDelegate(banana, "Robin"));

  std::vector<ReflectDelegateItemListData> rows = Waiting();
  EXPECT_THAT(
      rows,
      ElementsAre(
          ReflectDelegateItemListData{.Id = apple, .Outcome = "apple", .ModifiedAt = clarified},
          ReflectDelegateItemListData{
              .Id = banana, .Outcome = "Banana", .Contact = "Robin", .ModifiedAt = s().Now()},
          ReflectDelegateItemListData{.Id = cherry, .Outcome = "cherry", .ModifiedAt = clarified}));
}

}  // namespace
}  // namespace tarnwick::views::testing
