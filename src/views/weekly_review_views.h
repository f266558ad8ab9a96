// The last finished weekly review, in one record.
//
//   WeeklyReviewView "WeeklyReview"  key "weekly-review": when the last
//                                    review was finished and the version of
//                                    its event.
//
// Every WeeklyReviewFinished overwrites the one record, whatever the event's
// aggregate. The reflect tab takes ReviewedAt as the start of the current
// review period and sends Version back as OriginalVersion of the next
// FinishWeeklyReview. Query: ReadModel::GetLastWeeklyReview (read_model.h).
#ifndef TARNWICK_VIEWS_WEEKLY_REVIEW_VIEWS_H_
#define TARNWICK_VIEWS_WEEKLY_REVIEW_VIEWS_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/json.h"
#include "base/time.h"
#include "store/database.h"
#include "views/view.h"

namespace tarnwick::views {

inline constexpr std::string_view kWeeklyReviewBucket = "WeeklyReview";
inline constexpr std::string_view kWeeklyReviewKey = "weekly-review";

struct WeeklyReviewData {
  Time ReviewedAt{};    // when the last weekly review was finished
  int64_t Version = 0;  // version of its event; -1 when none was finished

  TARNWICK_JSON_FIELDS(ReviewedAt, Version)
  bool operator==(const WeeklyReviewData&) const = default;
};

class WeeklyReviewView final : public BucketView {
 public:
  explicit WeeklyReviewView(std::shared_ptr<store::Database> db);
};

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_WEEKLY_REVIEW_VIEWS_H_
