/*
 * Reads the one stored weekly review; a missing record yields a zero review time with version -1,
 * and other errors pass through.
 */
#include "views/read_model.h"

namespace tarnwick::views {

Result<WeeklyReviewData> ReadModel::GetLastWeeklyReview() const {
  auto review = GetRecord<WeeklyReviewData>(kWeeklyReviewBucket, kWeeklyReviewKey);
  if (review) return review;
  if (review.error().Is(ErrDataNotFound)) return WeeklyReviewData{.ReviewedAt = {}, .Version = -1};
  return std::unexpected(review.error());
}

}  // namespace tarnwick::views
