// The daily calendar list: ReflectDailyCalendarItemListView,
// GetReflectDailyCalendarItems, and the weekly calendar lists that read the
// same bucket (GetReflectWeeklyPastCalendarItems,
// GetReflectWeeklyUpcomingCalendarItems).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "harness.h"
#include "store/database.h"

namespace tarnwick::views::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

const Zone kPlusTwo = Zone::Fixed(2 * 3600);

class DailyCalendarTest : public ScenarioTest {
 protected:
  // Wednesday 5 March 2025, 10:00 at UTC+2 (08:00 UTC).
  ScenarioOptions Options() const override {
    return {.start = Time::FromDate(2025, 3, 5, 10, 0, 0, 0, kPlusTwo)};
  }

  // A calendar entry planned to start at `starts_at`.
  std::string Entry(std::string outcome, Time starts_at) {
    auto id = s().Capture(std::move(outcome));
    EXPECT_TRUE(id) << id.error().Message();
    if (!id) return "";
    EXPECT_TRUE(s().ClarifyCalendar(*id));
    EXPECT_TRUE(s().OrganizeCalendar(*id, starts_at, starts_at.Add(kHour)));
    return *id;
  }

  static std::vector<std::string> Outcomes(
      const Result<std::vector<ReflectDailyCalendarItemListData>>& rows) {
    EXPECT_TRUE(rows) << rows.error().Message();
    std::vector<std::string> ids;
    if (rows) {
      for (const auto& row : *rows) ids.push_back(row.Outcome);
    }
    return ids;
  }
};

TEST_F(DailyCalendarTest, ListsFromLocalMidnightOnInTheZoneOfNow) {
  const Time midnight = Time::FromDate(2025, 3, 5, 0, 0, 0, 0, kPlusTwo);  // 22:00 UTC the 4th
  struct Row {
    const char* outcome;
    Time starts_at;
  } rows[] = {
      {"next month", Time::FromDate(2025, 4, 5, 9, 0, 0, 0, kPlusTwo)},
      {"08:00 today", Time::FromDate(2025, 3, 5, 8, 0, 0, 0, kPlusTwo)},
      {"at midnight", midnight},
      {"a nanosecond earlier", midnight.Add(-kNanosecond)},
      {"23:59 yesterday", Time::FromDate(2025, 3, 4, 23, 59, 0, 0, kPlusTwo)},
      // 01:00 today here, still the 4th in UTC: listed by the local day.
      {"23:00 UTC the day before", Time::FromDate(2025, 3, 4, 23, 0, 0, 0, Zone::Utc())},
      // 07:30 here; compared as an instant, whatever its zone.
      {"00:30 at UTC-5", Time::FromDate(2025, 3, 5, 0, 30, 0, 0, Zone::Fixed(-5 * 3600))},
      {"without a start", Time{}},
  };
  for (const auto& row : rows) Entry(row.outcome, row.starts_at);

  const std::vector<std::string> upcoming = {"at midnight", "23:00 UTC the day before",
                                             "00:30 at UTC-5", "08:00 today", "next month"};
  EXPECT_THAT(Outcomes(s().model().GetReflectDailyCalendarItems(s().Now())),
              ElementsAreArray(upcoming));
  EXPECT_THAT(Outcomes(s().model().GetReflectWeeklyUpcomingCalendarItems(s().Now())),
              ElementsAreArray(upcoming));
  // The past list runs up to midnight, latest first; with the zero `since`
  // it also holds the entry without a start.
  EXPECT_THAT(
      Outcomes(s().model().GetReflectWeeklyPastCalendarItems(s().Now(), Time{})),
      ElementsAre("at midnight", "a nanosecond earlier", "23:59 yesterday", "without a start"));

  // Later the same day the bound has not moved; the next day it has.
  s().Advance(13 * kHour + 59 * kMinute);  // 23:59 here
  EXPECT_THAT(Outcomes(s().model().GetReflectDailyCalendarItems(s().Now())),
              ElementsAreArray(upcoming));
  s().Advance(kMinute);
  EXPECT_THAT(Outcomes(s().model().GetReflectDailyCalendarItems(s().Now())),
              ElementsAre("next month"));

  // Rows keep their start with the offset it was saved with.
  auto all = s().model().GetReflectDailyCalendarItems(Time{});
  TARNWICK_ASSERT_OK(all);
  ASSERT_EQ(all->size(), 7u);
  EXPECT_EQ(all->front().StartsAt.Rfc3339(), "2025-03-04T23:59:00+02:00");
  EXPECT_EQ(all->at(3).StartsAt.Rfc3339(), "2025-03-04T23:00:00Z");
  EXPECT_EQ(all->at(4).StartsAt.Rfc3339(), "2025-03-05T00:30:00-05:00");
}

TEST_F(DailyCalendarTest, SavingAgainReplacesTheEntry) {
  std::string id = Entry("dentist", s().Now().Add(kHour));
  Time moved = s().Now().AddDate(0, 0, 2);
  TARNWICK_ASSERT_OK(s().OrganizeCalendar(id, moved));
  auto rows = s().model().GetReflectDailyCalendarItems(s().Now());
  TARNWICK_ASSERT_OK(rows);
  EXPECT_THAT(*rows, ElementsAre(ReflectDailyCalendarItemListData{
                         .Id = id, .Outcome = "dentist", .StartsAt = moved}));
}

// Every way out of the calendar plan removes the entry, from the past and
// the upcoming lists alike: finished or archived from the engage tab, or
// reclassified into any bucket (back into the calendar bucket the item is
// unplanned again).
TEST_F(DailyCalendarTest, EntriesLeaveWithTheirItem) {
  struct Case {
    const char* what;
    Status (Scenario::*leave)(std::string_view);
  } cases[] = {
      {"EngageFinish", &Scenario::EngageFinish},
      {"EngageArchive", &Scenario::EngageArchive},
      {"ReclassifyTrash", &Scenario::ReclassifyTrash},
      {"ReclassifyMaybe", &Scenario::ReclassifyMaybe},
      {"ReclassifyArchive", &Scenario::ReclassifyArchive},
      {"ReclassifyFinish", &Scenario::ReclassifyFinish},
      {"ReclassifyDelegate", &Scenario::ReclassifyDelegate},
      {"ReclassifyCalendar", &Scenario::ReclassifyCalendar},
      {"ReclassifyEngage", &Scenario::ReclassifyEngage},
  };
  Entry("staying", s().Now().Add(kHour));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string past = Entry(std::string("past ") + c.what, s().Now().AddDate(0, 0, -1));
    std::string coming = Entry(std::string("coming ") + c.what, s().Now().Add(2 * kHour));
    TARNWICK_ASSERT_OK((s().*c.leave)(past));
    TARNWICK_ASSERT_OK((s().*c.leave)(coming));
    EXPECT_THAT(Outcomes(s().model().GetReflectDailyCalendarItems(s().Now())),
                ElementsAre("staying"));
    EXPECT_THAT(Outcomes(s().model().GetReflectWeeklyPastCalendarItems(s().Now(), Time{})),
                IsEmpty());
    auto json = s().models().GetJson(kReflectDailyCalendarItemListBucket, past);
    ASSERT_FALSE(json);
    EXPECT_TRUE(json.error().Is(ErrDataNotFound));
  }
}

TEST_F(DailyCalendarTest, LeavingWithoutAnEntryIsNoError) {
  // A next action finished from the engage tab never had an entry.
  auto id = s().Capture("call back");
  TARNWICK_ASSERT_OK(id);
  TARNWICK_ASSERT_OK(s().ClarifyEngage(*id));
  TARNWICK_ASSERT_OK(s().OrganizeEngage(*id, "phone"));
  TARNWICK_ASSERT_OK(s().EngageFinish(*id));
  EXPECT_THAT(Outcomes(s().model().GetReflectDailyCalendarItems(Time{})), IsEmpty());
}

TEST_F(DailyCalendarTest, TheTicklerPrototypeHasNoBucket) {
  auto tree = s().model().GetReflectDailyTicklerTree(s().Now());
  ASSERT_FALSE(tree);
  EXPECT_TRUE(tree.error().Is(store::ErrNoSuchBucket));
  EXPECT_EQ(tree.error().Message(), "no such bucket");
}

}  // namespace
}  // namespace tarnwick::views::testing
