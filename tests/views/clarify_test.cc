// The clarify inbox: ItemClarifyDetailView, ItemClarifyListView,
// GetClarifyItemDetail and GetNextClarifyItemDetail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/error.h"
#include "harness.h"

namespace tarnwick::views::testing {
namespace {

// Extends the scenario fixture with two helpers. CaptureAt moves the shared clock before
// capturing, so a test can capture items in one order while giving them capture instants in
// another. NextId reduces GetNextClarifyItemDetail to an identifier.
class ClarifyTest : public ScenarioTest {
 protected:
  // Captures an item with the clock set to `at`.
  std::string CaptureAt(Time at, std::string outcome) {
    // The clock stays at `at` afterwards, so every later command in the test carries this time
    // until the clock is moved again.
    s().SetNow(at);
    // The description is derived from the outcome. For example, "early" gives "details of early",
    // which the first test compares field by field.
    std::string description = "details of " + outcome;
    // Must records a failure and returns "" when the capture fails.
    return Must(s().Capture(std::move(outcome), std::move(description)));
  }

  // Returns "" both when the lookup fails (which EXPECT_TRUE also records) and when the inbox is
  // empty. A comparison with a real identifier therefore fails in either case.
  std::string NextId() {
    auto next = s().model().GetNextClarifyItemDetail();
    EXPECT_TRUE(next) << next.error().Message();
    // The first test checks that the Result succeeded, the second that its optional holds an item.
    return next && *next ? (*next)->Id : "";
  }
};

// Items are captured at t+2h, t and t+1h, in that order. The expected sequence early, middle, late
// follows the capture instant, not the order of the Capture calls.
TEST_F(ClarifyTest, NextIsTheEarliestCapturedWaitingItem) {
  Time t = s().Now();
  // Captured in this order, but the second is the earliest.
  std::string late = CaptureAt(t.Add(2 * kHour), "late");
  std::string early = CaptureAt(t, "early");
  std::string middle = CaptureAt(t.Add(kHour), "middle");

  auto next = s().model().GetNextClarifyItemDetail();
  TARNWICK_ASSERT_OK(next);
  ASSERT_TRUE(next->has_value());
  // Version 0 is the version the item's single capture event leaves, matching what VersionOf would
  // report.
  EXPECT_EQ(**next, (ClarifyItemDetailData{.Id = early,
                                           .Outcome = "early",
                                           .Description = "details of early",
                                           .CapturedAt = t,
                                           .Version = 0}));

  // Trash, finish and engage each remove their item from the inbox, so the next earliest item
  // moves up.
  TARNWICK_ASSERT_OK(s().ClarifyTrash(early));
  EXPECT_EQ(NextId(), middle);
  TARNWICK_ASSERT_OK(s().ClarifyFinish(middle));
  EXPECT_EQ(NextId(), late);
  TARNWICK_ASSERT_OK(s().ClarifyEngage(late));

  // Once every item has been clarified, the result is a success holding no item, not an error.
  next = s().model().GetNextClarifyItemDetail();
  TARNWICK_ASSERT_OK(next);
  EXPECT_FALSE(next->has_value());
}

TEST_F(ClarifyTest, EmptyInboxGivesNoneAndNoError) {
  auto next = s().model().GetNextClarifyItemDetail();
  TARNWICK_ASSERT_OK(next);
  EXPECT_FALSE(next->has_value());
}

// Items of one capture instant may come in either order, but both before
// anything captured later, however little later; the instant counts, not
// the clock time of the offset it was written with.
TEST_F(ClarifyTest, TwoItemsCapturedAtOneInstantEitherComesFirst) {
  const Time t = s().Now();
  // A fixed offset of -5 hours, written in seconds (-18000).
  const Zone west = Zone::Fixed(-5 * 3600);
  // Reads 04:00:00.001 at -05:00, earlier on the clock than t's 09:00.
  std::string later = CaptureAt(t.Add(kMillisecond).In(west), "later");
  std::string last = CaptureAt(t.Add(kHour), "last");
  std::string a = CaptureAt(t, "a");
  // The same instant as `a`, only expressed at another offset. The two tie and neither is required
  // to come first.
  std::string b = CaptureAt(t.In(west), "b");

  const std::string first = NextId();
  // With equal instants either item may be first. The next check only requires that the other one
  // follows.
  ASSERT_THAT(first, ::testing::AnyOf(a, b));
  TARNWICK_ASSERT_OK(s().ClarifyTrash(first));
  const std::string second = NextId();
  EXPECT_EQ(second, first == a ? b : a);
  TARNWICK_ASSERT_OK(s().ClarifyTrash(second));
  // `later` comes after both tied items even though it is only 1ms later and its clock text reads
  // earlier.
  EXPECT_EQ(NextId(), later);
  TARNWICK_ASSERT_OK(s().ClarifyTrash(later));
  EXPECT_EQ(NextId(), last);
}

// Runs each of the seven clarify decisions on a fresh item. After each decision, both the detail
// bucket and the list bucket must have lost that item.
TEST_F(ClarifyTest, EveryClarifyDecisionTakesTheItemOutOfBothBuckets) {
  using Decision = std::function<Status(Scenario&, const std::string&)>;
  // The names are used as outcomes and in SCOPED_TRACE, so a failure reports which decision caused
  // it.
  const std::pair<const char*, Decision> decisions[] = {
      {"trash", [](Scenario& s, const std::string& id) { return s.ClarifyTrash(id); }},
      {"maybe", [](Scenario& s, const std::string& id) { return s.ClarifyMaybe(id); }},
      {"archive", [](Scenario& s, const std::string& id) { return s.ClarifyArchive(id); }},
      {"finish", [](Scenario& s, const std::string& id) { return s.ClarifyFinish(id); }},
      {"delegate", [](Scenario& s, const std::string& id) { return s.ClarifyDelegate(id); }},
      {"calendar", [](Scenario& s, const std::string& id) { return s.ClarifyCalendar(id); }},
      {"engage", [](Scenario& s, const std::string& id) { return s.ClarifyEngage(id); }},
  };
  for (const auto& [name, decide] : decisions) {
    SCOPED_TRACE(name);
    auto id = s().Capture(name);
    TARNWICK_ASSERT_OK(id);
    TARNWICK_ASSERT_OK(decide(s(), *id));
    auto detail = s().model().GetClarifyItemDetail(*id);
    // The lookup must fail with ErrDataNotFound, and its message must end with the identifier.
    ASSERT_FALSE(detail);
    EXPECT_TRUE(detail.error().Is(ErrDataNotFound));
    EXPECT_EQ(detail.error().Message(), "failed to find data: " + *id);
    std::vector<ClarifyItemListData> rows;
    TARNWICK_ASSERT_OK(s().models().List(kClarifyItemListBucket, rows));
    // The list can be empty at each pass only because every earlier pass also removed its own
    // item.
    EXPECT_TRUE(rows.empty());
  }
}

// The second decision finds nothing of its item left in the inbox and
// takes nothing else out of it: the items waiting around it stay whole.
TEST_F(ClarifyTest, ASecondClarifyDecisionDeletesNothingAndSucceeds) {
  // The neighbours one minute before and after let the test see whether a second decision removes
  // anything other than its own item.
  const Time t = s().Now();
  std::string before = CaptureAt(t.Add(-kMinute), "before");
  std::string twice = CaptureAt(t, "twice");
  std::string after = CaptureAt(t.Add(kMinute), "after");
  TARNWICK_ASSERT_OK(s().ClarifyArchive(twice));
  TARNWICK_ASSERT_OK(s().ClarifyTrash(twice));
  // Capture gives version 0, archive 1 and trash 2. The second decision was therefore accepted and
  // appended an event, even though the item had already left the inbox.
  EXPECT_EQ(s().VersionOf(twice), 2);

  auto gone = s().model().GetClarifyItemDetail(twice);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(ErrDataNotFound));
  std::vector<ClarifyItemListData> rows;
  TARNWICK_ASSERT_OK(s().models().List(kClarifyItemListBucket, rows));
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.Id);
  // Only the two neighbours remain in the list bucket.
  EXPECT_THAT(ids, ::testing::UnorderedElementsAre(before, after));
  // The neighbours' details are still readable, with their outcomes intact.
  for (const auto& [id, outcome] : {std::pair{before, "before"}, std::pair{after, "after"}}) {
    auto detail = s().model().GetClarifyItemDetail(id);
    TARNWICK_ASSERT_OK(detail);
    EXPECT_EQ(detail->Outcome, outcome);
  }
  // `before` is still the earliest waiting item, so it comes next.
  EXPECT_EQ(NextId(), before);
}

TEST_F(ClarifyTest, DetailCarriesTheVersionTheClarifyCommandSendsBack) {
  auto id = s().Capture("version");
  TARNWICK_ASSERT_OK(id);
  auto detail = s().model().GetClarifyItemDetail(*id);
  TARNWICK_ASSERT_OK(detail);
  EXPECT_EQ(detail->Version, 0);
  auto command = s().Prepare<ClarifyTrashItem>(*id);
  // Prepare has already filled OriginalVersion from the event store. Overwriting it with the read
  // model's value shows the two agree, because the send only succeeds if that version is accepted.
  command.OriginalVersion = detail->Version;
  TARNWICK_ASSERT_OK(s().Send(command));
  // The trash event follows the capture event's version 0, giving 1.
  EXPECT_EQ(s().VersionOf(*id), 1);
}

TEST_F(ClarifyTest, AListRowWithoutItsDetailIsSkipped) {
  Time t = s().Now();
  std::string first = CaptureAt(t, "first");
  std::string second = CaptureAt(t.Add(kMinute), "second");
  // The detail view's write was lost (for example a failed save after it).
  TARNWICK_ASSERT_OK(s().models().Delete(kClarifyItemDetailBucket, first));
  // The row without a detail is passed over, and the next item whose detail exists is returned.
  EXPECT_EQ(NextId(), second);

  TARNWICK_ASSERT_OK(s().models().Delete(kClarifyItemDetailBucket, second));
  auto next = s().model().GetNextClarifyItemDetail();
  TARNWICK_ASSERT_OK(next);
  // When no row has a detail, the result is an empty success rather than an error.
  EXPECT_FALSE(next->has_value());
}

TEST_F(ClarifyTest, AnUnreadableDetailIsReportedNotHidden) {
  Time t = s().Now();
  std::string first = CaptureAt(t, "first");
  // A second item is present so that silently skipping the damaged first one would have something
  // to return.
  CaptureAt(t.Add(kMinute), "second");
  // Stores a bare JSON string where a detail record belongs, so the record cannot be read as a
  // detail.
  TARNWICK_ASSERT_OK(s().models().PutJson(kClarifyItemDetailBucket, first, Json("garbled")));
  auto next = s().model().GetNextClarifyItemDetail();
  ASSERT_FALSE(next);
  // The failure is a read error, not ErrDataNotFound, and it stops the search instead of being
  // skipped like a missing detail.
  EXPECT_FALSE(next.error().Is(ErrDataNotFound));

  auto detail = s().model().GetClarifyItemDetail(first);
  ASSERT_FALSE(detail);
  // The direct lookup reports the same error text as the inbox query.
  EXPECT_EQ(detail.error().Message(), next.error().Message());
}

TEST_F(ClarifyTest, ACaptureTimeKeepsItsOffsetAndSortsByInstant) {
  // 09:30 UTC, captured first.
  CaptureAt(Time::FromDate(2025, 3, 3, 9, 30, 0, 0, Zone::Utc()), "at home");
  // 14:45 in Kathmandu is 09:00 UTC: earlier, though its clock text is later.
  Time kathmandu = Time::FromDate(2025, 3, 3, 14, 45, 0, 250000000, Zone::Fixed(20700));
  std::string id = CaptureAt(kathmandu, "abroad");

  auto detail = s().model().GetClarifyItemDetail(id);
  TARNWICK_ASSERT_OK(detail);
  // The stored time keeps its own +05:45 offset, and the fractional part prints as .25.
  EXPECT_EQ(detail->CapturedAt.Rfc3339(), "2025-03-03T14:45:00.25+05:45");
  // Equal compares instants, so the round trip lost nothing.
  EXPECT_TRUE(detail->CapturedAt.Equal(kathmandu));
  // 09:00 UTC is before the first item's 09:30 UTC, so the item captured second comes first.
  EXPECT_EQ(NextId(), id);
}

}  // namespace
}  // namespace tarnwick::views::testing
