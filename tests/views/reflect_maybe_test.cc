// The weekly review's maybe items: ReflectMaybeItemListView,
// ReflectMaybeItemDetailView, GetReflectMaybeItems and GetReflectMaybeItem.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "harness.h"

namespace tarnwick::views::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// 720 hours is 30 days: the review offset applied when a maybe decision carries no date.
constexpr Duration kThirtyDays = 720 * kHour;

class ReflectMaybeTest : public ScenarioTest {
 protected:
  // Captures the item with the description "some day" and clarifies it as maybe. The zero
  // review_after leaves the date to the 30-day default. Returns "" if capture fails, so later
  // lookups on it fail too.
  std::string Maybe(std::string outcome, Time review_after = {}) {
    auto id = s().Capture(std::move(outcome), "some day");
    EXPECT_TRUE(id) << id.error().Message();
    if (!id) return "";
    EXPECT_TRUE(s().ClarifyMaybe(*id, review_after));
    return *id;
  }

  // Returns the ids of the rows GetReflectMaybeItems reports as due at `now`, or an empty list
  // (with a failed expectation) if the query errs.
  std::vector<std::string> Due(Time now) {
    auto rows = s().model().GetReflectMaybeItems(now);
    EXPECT_TRUE(rows) << rows.error().Message();
    std::vector<std::string> ids;
    if (rows) {
      for (const auto& row : *rows) ids.push_back(row.Id);
    }
    return ids;
  }

  // Must unwraps the detail record, so each test can compare its fields directly.
  ReflectMaybeItemDetailData Detail(const std::string& id) {
    return Must(s().model().GetReflectMaybeItem(id));
  }
};

TEST_F(ReflectMaybeTest, DueExactlyAtTheReviewTimeAndNotANanosecondBefore) {
  // A review time in a zone of its own, with a fraction of a second.
  const Time review = Time::FromDate(2025, 3, 20, 18, 30, 0, 250, Zone::Fixed(5 * 3600 + 1800));
  // The +05:30 offset and the 250 ns fraction test that neither is lost or rounded in storage or
  // in comparison.
  std::string id = Maybe("learn the cello", review);

  // The bound is inclusive: the item is not due one nanosecond before `review`, and it is due from
  // `review` on.
  EXPECT_THAT(Due(review.Add(-kNanosecond)), IsEmpty());
  EXPECT_THAT(Due(review), ElementsAre(id));
  // The same instant read in UTC is still due, since the comparison is between instants and not
  // wall-clock texts.
  EXPECT_THAT(Due(review.In(Zone::Utc())), ElementsAre(id));  // instants, not wall clocks
  EXPECT_THAT(Due(review.Add(kNanosecond)), ElementsAre(id));
  auto rows = s().model().GetReflectMaybeItems(review);
  TARNWICK_ASSERT_OK(rows);
  // The stored text keeps both the 250 ns (.00000025) and the +05:30 offset it was given.
  EXPECT_EQ(rows->front().ReviewAfter.Rfc3339(), "2025-03-20T18:30:00.00000025+05:30");
}

TEST_F(ReflectMaybeTest, ReviewDatesOfEachDecision) {
  const Time t0 = s().Now();
  std::string plain = Maybe("plain");
  std::string dated = Maybe("dated", t0.AddDate(0, 0, 3));
  // The clock has not moved since t0, so "plain" is due at t0 plus 720 hours.
  EXPECT_EQ(Detail(plain).ReviewAfter, t0.Add(kThirtyDays));
  EXPECT_EQ(Detail(dated).ReviewAfter, t0.AddDate(0, 0, 3));

  // A reclassification never carries a date: 30 days from it, whatever the
  // item had before.
  s().Advance(kHour);
  // Reclassifying as maybe drops the 3-day date and sets the review to Now plus 30 days. It also
  // moves ModifiedAt to Now.
  TARNWICK_ASSERT_OK(s().ReclassifyMaybe(dated));
  ReflectMaybeItemDetailData detail = Detail(dated);
  EXPECT_EQ(detail.ReviewAfter, s().Now().Add(kThirtyDays));
  EXPECT_EQ(detail.ModifiedAt, s().Now());

  // Organizing takes its date, or 30 days from the organize time.
  s().Advance(kHour);
  // No review date is set on this command, so the review becomes 30 days from the organize time.
  // The version rises to 2.
  auto organize = s().Prepare<OrganizeMaybeItem>(plain);
  organize.ProjectId = "project-1";
  organize.Context = "music";
  TARNWICK_ASSERT_OK(s().Send(organize));
  detail = Detail(plain);
  EXPECT_EQ(detail, (ReflectMaybeItemDetailData{.Id = plain,
                                                .Outcome = "plain",
                                                .Description = "some day",
                                                .ProjectId = "project-1",
                                                .Context = "music",
                                                .ModifiedAt = s().Now(),
                                                .ReviewAfter = s().Now().Add(kThirtyDays),
                                                .Version = 2}));
  // An explicit date overrides the default: one month after t0.
  TARNWICK_ASSERT_OK(s().OrganizeMaybe(dated, "music", t0.AddDate(0, 1, 0)));
  EXPECT_EQ(Detail(dated).ReviewAfter, t0.AddDate(0, 1, 0));

  // The list holds the same dates, in creation order.
  auto rows = s().model().GetReflectMaybeItems(t0.AddDate(1, 0, 0));
  TARNWICK_ASSERT_OK(rows);
  EXPECT_THAT(*rows, ElementsAre(ReflectMaybeItemListData{.Id = plain,
                                                          .Outcome = "plain",
                                                          .ModifiedAt = detail.ModifiedAt,
                                                          .ReviewAfter = detail.ReviewAfter},
                                 ReflectMaybeItemListData{.Id = dated,
                                                          .Outcome = "dated",
                                                          .ModifiedAt = s().Now(),
                                                          .ReviewAfter = t0.AddDate(0, 1, 0)}));
}

TEST_F(ReflectMaybeTest, ReflectingSetsTheReviewDateAndVersionOnly) {
  const Time clarified = s().Now();
  std::string id = Maybe("write a novel");
  s().Advance(kHour);
  // Reflecting changes only ReviewAfter and Version. ModifiedAt stays at the clarify time even
  // though an hour has passed.
  TARNWICK_ASSERT_OK(s().ReflectMaybe(id, clarified.AddDate(0, 2, 0)));
  ReflectMaybeItemDetailData detail = Detail(id);
  EXPECT_EQ(detail.ReviewAfter, clarified.AddDate(0, 2, 0));
  EXPECT_EQ(detail.ModifiedAt, clarified);
  EXPECT_EQ(detail.Outcome, "write a novel");
  EXPECT_EQ(detail.Version, 2);
  // The review is two months away, so the item is not due now.
  EXPECT_THAT(Due(s().Now()), IsEmpty());
  // The list row keeps its outcome and modification time as well.
  auto rows = s().model().GetReflectMaybeItems(clarified.AddDate(1, 0, 0));
  TARNWICK_ASSERT_OK(rows);
  EXPECT_THAT(*rows,
              ElementsAre(ReflectMaybeItemListData{.Id = id,
                                                   .Outcome = "write a novel",
                                                   .ModifiedAt = clarified,
                                                   .ReviewAfter = clarified.AddDate(0, 2, 0)}));

  // The zero date makes the item due at once.
  TARNWICK_ASSERT_OK(s().ReflectMaybe(id, Time{}));
  EXPECT_TRUE(Detail(id).ReviewAfter.IsZero());
  EXPECT_THAT(Due(s().Now()), ElementsAre(id));
}

TEST_F(ReflectMaybeTest, ReflectingAnItemThatIsNoMaybeItemFailsTheSave) {
  auto id = s().Capture("not a maybe");
  TARNWICK_ASSERT_OK(id);
  // The item is clarified as engage, so no maybe records exist for it.
  TARNWICK_ASSERT_OK(s().ClarifyEngage(*id));
  int64_t version = s().VersionOf(*id);
  // The failed save leaves the item's version unchanged, as the next check confirms.
  auto sent = s().ReflectMaybe(*id, s().Now());
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().Is(ErrDataNotFound));
  EXPECT_EQ(s().VersionOf(*id), version);

  auto detail = s().model().GetReflectMaybeItem(*id);
  ASSERT_FALSE(detail);
  EXPECT_TRUE(detail.error().Is(ErrDataNotFound));
  // The error message is "failed to find data: " followed by the id.
  EXPECT_EQ(detail.error().Message(), "failed to find data: " + *id);
}

// Every move out of the maybe bucket removes both records; reclassifying as
// maybe again writes them anew.
TEST_F(ReflectMaybeTest, RecordsLeaveWithTheirItem) {
  // Each case names one move, points to the Scenario method that makes it, and says whether the
  // records should remain afterwards.
  struct Case {
    const char* what;
    Status (Scenario::*move)(std::string_view);
    bool stays;
  } cases[] = {
      {"EngageFinish", &Scenario::EngageFinish, false},
      {"EngageArchive", &Scenario::EngageArchive, false},
      {"ReclassifyTrash", &Scenario::ReclassifyTrash, false},
      {"ReclassifyArchive", &Scenario::ReclassifyArchive, false},
      {"ReclassifyFinish", &Scenario::ReclassifyFinish, false},
      {"ReclassifyDelegate", &Scenario::ReclassifyDelegate, false},
      {"ReclassifyCalendar", &Scenario::ReclassifyCalendar, false},
      {"ReclassifyEngage", &Scenario::ReclassifyEngage, false},
      {"ReclassifyMaybe", &Scenario::ReclassifyMaybe, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Due at once, so that every record the lists still hold shows.
    std::string id = Maybe(c.what, s().Now().Add(-kHour));
    TARNWICK_ASSERT_OK((s().*c.move)(id));
    // Asked a year ahead, the list shows any record still present.
    auto rows = s().model().GetReflectMaybeItems(s().Now().AddDate(1, 0, 0));
    TARNWICK_ASSERT_OK(rows);
    auto detail = s().model().GetReflectMaybeItem(id);
    // Only ReclassifyMaybe keeps the records. They are rewritten with a review at Now plus 30
    // days, and the version is 2.
    if (c.stays) {
      ASSERT_EQ(rows->size(), 1u);
      EXPECT_EQ(rows->front().ReviewAfter, s().Now().Add(kThirtyDays));
      TARNWICK_ASSERT_OK(detail);
      EXPECT_EQ(detail->Version, 2);
    } else {
      EXPECT_THAT(*rows, IsEmpty());
      ASSERT_FALSE(detail);
      EXPECT_TRUE(detail.error().Is(ErrDataNotFound));
    }
  }
}

}  // namespace
}  // namespace tarnwick::views::testing
