// The weekly-review aggregate: one aggregate for the whole data set, with
// the fixed identifier "weekly-review", whose events record each finished
// weekly review.
//
// The FinishWeeklyReview handler does not load it: it makes a new one for
// every finished review (CreateNewWeeklyReview) and saves its one event
// under the version the command carries, so every finished review becomes
// one more event of the single aggregate.
#ifndef TARNWICK_DOMAIN_WEEKLY_REVIEW_H_
#define TARNWICK_DOMAIN_WEEKLY_REVIEW_H_

#include <memory>
#include <string>

#include "base/time.h"
#include "domain/aggregate.h"

namespace tarnwick {

inline constexpr std::string_view kWeeklyReviewId = "weekly-review";

class WeeklyReview final : public AggregateRoot {
 public:
  static constexpr std::string_view kAggregateType = "WeeklyReview";

  WeeklyReview() = default;

  // A new weekly review whose one change is WeeklyReviewFinished.
  static std::shared_ptr<WeeklyReview> CreateNewWeeklyReview(Time reviewed_at);

  // Always "weekly-review".
  std::string Id() const override { return std::string(kWeeklyReviewId); }
  // Does nothing: the identifier is fixed.
  void SetId(std::string) override {}
  std::string_view AggregateType() const override { return kAggregateType; }

  // Records WeeklyReviewFinished on an existing weekly review.
  void Finish(Time reviewed_at);

  // When the last weekly review was finished.
  Time ReviewedAt;

 protected:
  void Apply(const Event& event) override;
};

}  // namespace tarnwick

#endif  // TARNWICK_DOMAIN_WEEKLY_REVIEW_H_
