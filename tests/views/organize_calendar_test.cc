// The organize calendar bucket: CalendarItemOrganizeTreeView,
// CalendarItemOrganizeDetailView, GetOrganizeCalendarTree,
// GetOrganizeCalendarItem, GetCalendarItems and GetCalendarItem.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "harness.h"
#include "organize_support.h"

namespace tarnwick::views::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Group identifiers held as std::string, for comparing with child lists and indexing the tree.
const std::string kUnplanned(OrganizeCalendarUnplannedNode.Id);
const std::string kPlanned(OrganizeCalendarPlannedNode.Id);

class OrganizeCalendarTest : public OrganizeTest {
 protected:
  // A calendar item planned to start at `starts_at`.
  std::string Planned(std::string outcome, Time starts_at) {
    // The EXPECT checks report a failed clarify or organize but do not stop the helper, which
    // still returns the id. The entry always ends one hour after it starts.
    std::string id = NewItem(std::move(outcome));
    EXPECT_TRUE(s().ClarifyCalendar(id));
    auto organized = s().OrganizeCalendar(id, starts_at, starts_at.Add(kHour));
    EXPECT_TRUE(organized) << organized.error().Message();
    return id;
  }

  // The references go straight to GetOrganizeCalendarTree. Which of them decides, and what an
  // empty list does, is pinned down by TheLastReferenceTimeDecidesAndNoneKeepsEverything.
  Tree<OrganizeCalendarItemNode> CalendarTree(std::initializer_list<Time> references) {
    return Must(s().model().GetOrganizeCalendarTree(references));
  }
};

// Like the archive tree, an empty calendar tree has the root under the empty key and both groups,
// Unplanned before Planned. Both groups are branches with present but empty child lists.
TEST_F(OrganizeCalendarTest, WithoutItemsTheTreeHasTheRootAndTwoEmptyGroups) {
  auto tree = CalendarTree({s().Now()});
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree.at("").Title, "Root");
  EXPECT_TRUE(tree.at("").IsBranch);
  EXPECT_THAT(ChildrenOf(tree, ""), ElementsAre(kUnplanned, kPlanned));
  EXPECT_EQ(tree.at(kUnplanned).Title, "Unplanned");
  EXPECT_EQ(tree.at(kPlanned).Title, "Planned");
  for (const std::string& group : {kUnplanned, kPlanned}) {
    EXPECT_TRUE(tree.at(group).IsBranch);
    ASSERT_TRUE(tree.at(group).ChildIds.has_value());
    EXPECT_THAT(*tree.at(group).ChildIds, IsEmpty());
  }
}

// Today begins at 00:00 of the reference's date in the reference's own
// zone. In each zone below that midnight falls on a different day or hour
// in UTC than in the zone, so taking it in UTC would misplace entries.
TEST_F(OrganizeCalendarTest, PlannedStartsAtMidnightOfTheReferencesDayInItsZone) {
  // Each entry is placed relative to the zone's midnight of 3 March. planned marks whether the
  // entry must appear, which is true exactly for starts at or after that midnight.
  struct Entry {
    const char* label;
    Duration from_midnight;  // start, relative to the zone's midnight
    bool planned;
  };
  struct Case {
    const char* zone;
    int offset_seconds;
    int hour_now;  // on 3 March 2025, in the zone
  };
  // Negative offsets fall on 2 March and are left out. 34 hours after midnight is 10:00 on 4
  // March, a future start that is still kept. The two nanosecond entries pin the bound: midnight
  // itself is in, one nanosecond before is out.
  const Entry entries[] = {
      {"23:59 yesterday", -kMinute, false},
      {"one nanosecond before midnight", -kNanosecond, false},
      {"exactly at midnight", Duration::zero(), true},
      {"one nanosecond after midnight", kNanosecond, true},
      {"09:00 today", 9 * kHour, true},
      {"18:00 yesterday", -6 * kHour, false},
      {"10:00 tomorrow", 34 * kHour, true},
  };
  // Worked case for +05:30 at 01:00: local midnight is 18:30 UTC on 2 March, and the UTC date of
  // now is 2 March. A UTC midnight would reach back to 00:00 UTC and wrongly keep "18:00
  // yesterday" (12:30 UTC). At -08:00 and 20:00 the UTC date is already 4 March, so a UTC midnight
  // would drop "09:00 today" (17:00 UTC on 3 March).
  const Case cases[] = {
      {"+05:30 shortly after midnight", 5 * 3600 + 30 * 60, 1},
      {"-08:00 in the evening", -8 * 3600, 20},
      {"+14:00 at noon", 14 * 3600, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    // The offset is given in seconds, positive for the zones labelled with a plus sign, so +05:30
    // is 19800.
    const Zone zone = Zone::Fixed(c.offset_seconds);
    const Time midnight = Time::FromDate(2025, 3, 3, 0, 0, 0, 0, zone);
    const Time now = Time::FromDate(2025, 3, 3, c.hour_now, 0, 0, 0, zone);
    s().SetNow(now);
    std::vector<std::string> planned;  // in start order, which the table follows
    std::vector<std::string> absent;
    for (const Entry& e : entries) {
      // Entries are stored in UTC: only the instant counts.
      std::string id = Planned(e.label, midnight.Add(e.from_midnight).Utc());
      (e.planned ? planned : absent).push_back(id);
    }
    // Past entries are not moved to Unplanned; they are left out of the tree. That is why
    // Unplanned stays empty and the absent ids are missing altogether.
    auto tree = CalendarTree({now});
    EXPECT_THAT(ChildrenOf(tree, kPlanned), ElementsAreArray(planned));
    EXPECT_THAT(ChildrenOf(tree, kUnplanned), IsEmpty());
    for (const std::string& id : planned) EXPECT_TRUE(tree.contains(id));
    for (const std::string& id : absent) EXPECT_FALSE(tree.contains(id)) << id;
    // Three fixed nodes plus one leaf per kept entry, which shows that no stray leaf slipped in.
    EXPECT_EQ(tree.size(), 3u + planned.size());
    EXPECT_EQ(WalkTree(tree).fault, "");

    // Clear the bucket for the next zone.
    for (const std::string& id : planned) TARNWICK_ASSERT_OK(s().ReclassifyTrash(id));
    for (const std::string& id : absent) TARNWICK_ASSERT_OK(s().ReclassifyTrash(id));
  }
}

// Planned children are sorted by start time, not by creation order: "today at nine" is created
// second yet comes first. Today is midnight at +01:00 and now is 08:00 there, so all three planned
// starts are kept. The entry clarified without a start goes to Unplanned.
TEST_F(OrganizeCalendarTest, PlannedEntriesComeEarliestFirst) {
  const Time today = Time::FromDate(2025, 3, 3, 0, 0, 0, 0, Zone::Fixed(3600));
  s().SetNow(today.Add(8 * kHour));
  std::string tomorrow = Planned("tomorrow at ten", today.AddDate(0, 0, 1).Add(10 * kHour));
  std::string later = Planned("today at nine", today.Add(9 * kHour));
  std::string next_week = Planned("next week at two", today.AddDate(0, 0, 7).Add(14 * kHour));
  std::string unplanned = NewItem("some day");
  TARNWICK_ASSERT_OK(s().ClarifyCalendar(unplanned));

  auto tree = CalendarTree({s().Now()});
  EXPECT_THAT(ChildrenOf(tree, kPlanned), ElementsAre(later, tomorrow, next_week));
  EXPECT_THAT(ChildrenOf(tree, kUnplanned), ElementsAre(unplanned));
  // A planned leaf carries Id, a Title taken from the outcome, and StartsAt; other fields stay at
  // their defaults.
  EXPECT_EQ(tree.at(later),
            (OrganizeCalendarItemNode{
                .Id = later, .Title = "today at nine", .StartsAt = today.Add(9 * kHour)}));
}

// Entries fall last year, yesterday and today. No reference keeps all three, and with only now the
// cutoff is today's midnight, so only "today" stays. With {now, yesterday} the later-listed
// yesterday decides and "yesterday" returns. {two years ago, now} is cut at today, so list
// position counts, not the earliest time. A std::vector is accepted as well.
TEST_F(OrganizeCalendarTest, TheLastReferenceTimeDecidesAndNoneKeepsEverything) {
  const Time now = s().Now();
  std::string old = Planned("last year", now.AddDate(-1, 0, 0));
  std::string yesterday = Planned("yesterday", now.AddDate(0, 0, -1));
  std::string today = Planned("today", now.Add(kHour));

  EXPECT_THAT(ChildrenOf(CalendarTree({}), kPlanned), ElementsAre(old, yesterday, today));
  EXPECT_THAT(ChildrenOf(CalendarTree({now}), kPlanned), ElementsAre(today));
  EXPECT_THAT(ChildrenOf(CalendarTree({now, now.AddDate(0, 0, -1)}), kPlanned),
              ElementsAre(yesterday, today));
  EXPECT_THAT(ChildrenOf(CalendarTree({now.AddDate(-2, 0, 0), now}), kPlanned), ElementsAre(today));
  const std::vector<Time> references = {now.AddDate(0, 0, -1)};
  auto tree = Must(s().model().GetOrganizeCalendarTree(references));
  EXPECT_THAT(ChildrenOf(tree, kPlanned), ElementsAre(yesterday, today));
}

// Planning and reclassifying each rewrite the detail, and Version goes 1, 2, 3. Planning stores
// times, location and project but never an organize time. Reclassifying as calendar returns the
// item to Unplanned: it keeps outcome, description and the project sent with the event, and clears
// start, end and location.
TEST_F(OrganizeCalendarTest, PlanningAndReclassifyingRewriteBothRecords) {
  const Zone zone = Zone::Fixed(5 * 3600 + 45 * 60);
  const Time starts = Time::FromDate(2025, 3, 10, 14, 30, 0, 0, zone);
  const Time ends = starts.Add(90 * kMinute);
  std::string id = NewItem("dentist", "bring the card");
  TARNWICK_ASSERT_OK(s().ClarifyCalendar(id));
  EXPECT_EQ(Must(s().model().GetOrganizeCalendarItem(id)),
            (OrganizeCalendarItemDetailData{
                .Id = id, .Outcome = "dentist", .Description = "bring the card", .Version = 1}));

  auto organize = s().Prepare<OrganizeCalendarItem>(id);
  organize.StartsAt = starts;
  organize.EndsAt = ends;
  organize.Location = "Main Street 4";
  organize.ProjectId = "Pabcdefghijklmnopqrstu";
  TARNWICK_ASSERT_OK(s().Send(organize));
  auto detail = Must(s().model().GetOrganizeCalendarItem(id));
  EXPECT_EQ(detail.Location, "Main Street 4");
  EXPECT_EQ(detail.ProjectId, "Pabcdefghijklmnopqrstu");
  EXPECT_TRUE(detail.OrganizedAt.IsZero());
  EXPECT_EQ(detail.Version, 2);
  // Read back as the same instants with the offset they were written with.
  EXPECT_TRUE(detail.StartsAt.Equal(starts));
  // +05:45 is 5*3600 + 45*60 = 20700 seconds. The offset survives storage, as the RFC 3339 string
  // below also shows.
  EXPECT_EQ(detail.StartsAt.Offset(), 5 * 3600 + 45 * 60);
  EXPECT_EQ(detail.StartsAt.Rfc3339(), "2025-03-10T14:30:00+05:45");
  EXPECT_TRUE(detail.EndsAt.Equal(ends));
  auto tree = CalendarTree({s().Now()});
  EXPECT_THAT(ChildrenOf(tree, kPlanned), ElementsAre(id));
  // The leaf's start is compared with Equal, so only the instant is checked.
  EXPECT_TRUE(tree.at(id).StartsAt.Equal(starts));

  // Back into the calendar: unplanned, without start, end or location.
  auto reclassify = s().Prepare<ReclassifyCalendarItem>(id);
  reclassify.ProjectId = "Pabcdefghijklmnopqrstu";
  TARNWICK_ASSERT_OK(s().Send(reclassify));
  tree = CalendarTree({s().Now()});
  EXPECT_THAT(ChildrenOf(tree, kUnplanned), ElementsAre(id));
  EXPECT_THAT(ChildrenOf(tree, kPlanned), IsEmpty());
  EXPECT_EQ(Must(s().model().GetOrganizeCalendarItem(id)),
            (OrganizeCalendarItemDetailData{.Id = id,
                                            .Outcome = "dentist",
                                            .Description = "bring the card",
                                            .ProjectId = "Pabcdefghijklmnopqrstu",
                                            .Version = 3}));
}

// A start left at the zero Time keeps the entry in Unplanned even though a location was saved. The
// two entries appear in creation order.
TEST_F(OrganizeCalendarTest, AnEntrySavedWithoutAStartStaysUnplanned) {
  std::string first = NewItem("party");
  std::string second = NewItem("concert");
  for (const std::string& id : {first, second}) TARNWICK_ASSERT_OK(s().ClarifyCalendar(id));
  TARNWICK_ASSERT_OK(s().OrganizeCalendar(second, Time(), Time(), "the hall"));
  auto tree = CalendarTree({s().Now()});
  EXPECT_THAT(ChildrenOf(tree, kUnplanned), ElementsAre(first, second));
  EXPECT_EQ(Must(s().model().GetOrganizeCalendarItem(second)).Location, "the hall");
}

// Reclassifying as engage removes the entry from both calendar records, and reclassifying an item
// that was never on the calendar still succeeds. With no reference times nothing is cut by date,
// so a tree of three nodes shows that no calendar leaf remains.
TEST_F(OrganizeCalendarTest, ACalendarItemReclassifiedAsActionLeavesBothBuckets) {
  std::string id = Planned("team lunch", s().Now().Add(kHour));
  std::string never = NewItem("never on the calendar");
  TARNWICK_ASSERT_OK(s().ClarifyEngage(never));
  TARNWICK_ASSERT_OK(s().ReclassifyEngage(id));
  TARNWICK_ASSERT_OK(s().ReclassifyDelegate(never));  // nothing there to delete

  auto tree = CalendarTree({});
  EXPECT_EQ(tree.size(), 3u);
  auto detail = s().model().GetOrganizeCalendarItem(id);
  ASSERT_FALSE(detail);
  EXPECT_EQ(detail.error().Message(), "failed to find data: " + id);
  EXPECT_EQ(ListedBucket(id), "action");
}

// Both reads of the plain calendar bucket fail with "no such bucket": the list read and the
// single-item read for the id tried.
TEST_F(OrganizeCalendarTest, TheUnusedCalendarBucketDoesNotExist) {
  auto items = s().model().GetCalendarItems();
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().Message(), "no such bucket");
  auto item = s().model().GetCalendarItem("anything");
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error().Message(), "no such bucket");
}

// Two records are planted: one with an empty Id, stored under "planted", and one under the Planned
// group's identifier. Both start now, so the date cutoff alone would keep them, yet both are left
// out. The only leaf is the real entry, and the root keeps its title.
TEST_F(OrganizeCalendarTest, LeavesUnderReservedIdentifiersAreLeftOut) {
  std::string id = Planned("real entry", s().Now().Add(kHour));
  for (std::string_view reserved : {std::string_view(""), OrganizeCalendarPlannedNode.Id}) {
    std::string key = reserved.empty() ? "planted" : std::string(reserved);
    TARNWICK_ASSERT_OK(s().models().Put(
        kOrganizeCalendarItemTreeBucket, key,
        OrganizeCalendarItemNode{.Id = std::string(reserved), .StartsAt = s().Now()}));
  }
  auto tree = CalendarTree({s().Now()});
  TreeWalk walk = WalkTree(tree);
  EXPECT_EQ(walk.fault, "");
  EXPECT_THAT(walk.leaves, ElementsAre(id));
  EXPECT_EQ(tree.at("").Title, "Root");
}

// Views 13 and 14 refuse FinishItemEngaged, naming only the event type, and the planned entry
// stays in the Planned group.
TEST_F(OrganizeCalendarTest, RefusesEventsOutsideItsTables) {
  std::string id = Planned("keep this", s().Now().Add(kHour));
  FinishItemEngaged finished;
  finished.Id = id;
  finished.Outcome = "secret";
  for (int n : {13, 14}) {
    auto handled = s().view(n)->Handle(finished);
    ASSERT_FALSE(handled);
    EXPECT_EQ(handled.error().Message(), "unable to handle event: FinishItemEngaged");
  }
  EXPECT_THAT(ChildrenOf(CalendarTree({s().Now()}), kPlanned), ElementsAre(id));
}

}  // namespace
}  // namespace tarnwick::views::testing
