/*
 * Builds the weekly review view, whose one handler turns each finished review into the bucket's
 * single record of its time and event version.
 */
#include "views/weekly_review_views.h"

namespace tarnwick::views {

WeeklyReviewView::WeeklyReviewView(std::shared_ptr<store::Database> db)
    : BucketView("WeeklyReviewView", std::string(kWeeklyReviewBucket), std::move(db)) {
  On<WeeklyReviewFinished>([this](const WeeklyReviewFinished& e) {
    // The key is fixed, so every event writes to the same record.
    return Put(kWeeklyReviewKey,
               WeeklyReviewData{.ReviewedAt = e.ReviewedAt, .Version = e.Version()});
  });
}

}  // namespace tarnwick::views
