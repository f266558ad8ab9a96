/*
 * Builds the weekly-review aggregate's single kind of event and replays it. Apply runs for both
 * new and replayed events and keeps the latest ReviewedAt.
 */
#include "domain/weekly_review.h"

#include "base/log.h"
#include "domain/events.h"

namespace tarnwick {

std::shared_ptr<WeeklyReview> WeeklyReview::CreateNewWeeklyReview(Time reviewed_at) {
  auto review = std::make_shared<WeeklyReview>();
  review->Finish(reviewed_at);
  return review;
}

void WeeklyReview::Finish(Time reviewed_at) {
  auto e = std::make_shared<WeeklyReviewFinished>(NewBaseEvent());
  e->ReviewedAt = reviewed_at;
  ApplyChange(std::move(e));
}

void WeeklyReview::Apply(const Event& event) {
  if (auto* e = dynamic_cast<const WeeklyReviewFinished*>(&event)) {
    ReviewedAt = e->ReviewedAt;
  } else {
    // Any other event type leaves the state unchanged.
    Logf("review aggregate cannot handle event: {}", event.Describe());
  }
}

}  // namespace tarnwick
