// The weekly review: WeeklyReviewView and GetLastWeeklyReview.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "harness.h"
#include "store/database.h"
#include "store/keel_database.h"

namespace tarnwick::views::testing {
namespace {

class WeeklyReviewTest : public ScenarioTest {};

TEST_F(WeeklyReviewTest, BeforeAnyReviewVersionIsMinusOne) {
  // With nothing stored, GetLastWeeklyReview returns a default record rather than an error: a zero
  // time and version -1.
  auto review = s().model().GetLastWeeklyReview();
  TARNWICK_ASSERT_OK(review);
  EXPECT_TRUE(review->ReviewedAt.IsZero());
  EXPECT_EQ(review->Version, -1);
}

TEST_F(WeeklyReviewTest, KeepsTheLastFinishedReview) {
  Time first = s().Now();
  // The first finished review is stored with version 0.
  TARNWICK_ASSERT_OK(s().FinishWeeklyReview());
  auto review = s().model().GetLastWeeklyReview();
  TARNWICK_ASSERT_OK(review);
  EXPECT_EQ(*review, (WeeklyReviewData{.ReviewedAt = first, .Version = 0}));

  // The review's version goes back as OriginalVersion of the next one.
  s().Advance(7 * 24 * kHour);
  // Prepare fills OriginalVersion from the stored record, 0 here, which the next finish carries
  // back.
  auto command = s().Prepare<FinishWeeklyReview>(kWeeklyReviewKey);
  EXPECT_EQ(command.OriginalVersion, review->Version);
  // A review finished in another zone keeps its offset.
  command.ReviewedAt = s().Now().In(Zone::Fixed(-3 * 3600 - 1800));
  TARNWICK_ASSERT_OK(s().Send(command));
  review = s().model().GetLastWeeklyReview();
  TARNWICK_ASSERT_OK(review);
  EXPECT_EQ(review->Version, 1);
  EXPECT_TRUE(review->ReviewedAt.Equal(s().Now()));
  EXPECT_EQ(review->ReviewedAt.Rfc3339(), "2025-03-10T05:30:00-03:30");
}

TEST_F(WeeklyReviewTest, OtherReadErrorsAreNotTheDefaultRecord) {
  // A stored value of the wrong shape makes the read fail rather than fall back to the default
  // record.
  TARNWICK_ASSERT_OK(s().models().PutJson(kWeeklyReviewBucket, kWeeklyReviewKey, Json("x")));
  EXPECT_FALSE(s().model().GetLastWeeklyReview());

  // A view database in which the buckets were never created.
  auto bare = store::NewKeelDatabase(s().dir() + "/bare.db");
  TARNWICK_ASSERT_OK(bare);
  std::shared_ptr<store::Database> db = std::move(*bare);
  // A read model over a fresh database with no buckets.
  ReadModel model(db, nullptr);
  auto review = model.GetLastWeeklyReview();
  ASSERT_FALSE(review);
  // The missing-bucket error is passed through unchanged, not turned into the default record.
  EXPECT_TRUE(review.error().Is(store::ErrNoSuchBucket));
  EXPECT_EQ(review.error().Message(), "no such bucket");
}

TEST_F(WeeklyReviewTest, RefusesEveryOtherEvent) {
  // The view at index 25 must be the weekly review view, as its handler name confirms.
  auto view = s().view(25);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->EventHandlerName(), "WeeklyReviewView");
  // An event the view does not handle is refused, and the error message names the event type.
  auto refused = view->Handle(ItemCaptured{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "unable to handle event: ItemCaptured");
}

}  // namespace
}  // namespace tarnwick::views::testing
