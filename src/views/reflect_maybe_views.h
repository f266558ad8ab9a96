// The weekly review's maybe items: which ones are due for review, and what
// the review form shows of one.
//
//   ReflectMaybeItemListView   "ReflectMaybeItemList"    {Id, Outcome,
//                                                        ModifiedAt,
//                                                        ReviewAfter};
//   ReflectMaybeItemDetailView "ReflectMaybeItemDetail"  the item's texts,
//                                                        the same two times
//                                                        and the version.
//
// Both put a whole record when an item becomes a maybe item or is saved in
// the maybe bucket (MaybeItemClarified, MaybeItemReclassified,
// MaybeItemOrganized), with the review date the event carries, or 720 hours
// after the event's time when it carries none (a reclassification never
// carries one). MaybeItemReflected sets a new review date on the stored
// record (which must exist). Finishing or archiving from the engage tab and
// any reclassification into another bucket (trash included) delete the
// record. Anything else is refused with the event's name.
//
// Queries (read_model.h): GetReflectMaybeItems (due at a time, in creation
// order), GetReflectMaybeItem.
#ifndef TARNWICK_VIEWS_REFLECT_MAYBE_VIEWS_H_
#define TARNWICK_VIEWS_REFLECT_MAYBE_VIEWS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/time.h"
#include "store/database.h"
#include "views/tree.h"
#include "views/view.h"

namespace tarnwick::views {

inline constexpr std::string_view kReflectMaybeItemListBucket = "ReflectMaybeItemList";
inline constexpr std::string_view kReflectMaybeItemDetailBucket = "ReflectMaybeItemDetail";

// How long after a maybe decision without a review date the item is due.
inline constexpr Duration kDefaultMaybeReviewInterval = 720 * kHour;

struct ReflectMaybeItemListData {
  std::string Id{};
  std::string Outcome{};
  Time ModifiedAt{};   // time of the clarify, reclassify or organize event
  Time ReviewAfter{};  // due for review from this time on

  TARNWICK_JSON_FIELDS(Id, Outcome, ModifiedAt, ReviewAfter)
  bool operator==(const ReflectMaybeItemListData&) const = default;
};

struct ReflectMaybeItemDetailData {
  std::string Id{};
  std::string Outcome{};
  std::string Description{};
  std::string Action{};
  std::string ProjectId{};  // only from MaybeItemOrganized
  std::string Context{};    // only from MaybeItemOrganized
  Time ModifiedAt{};
  Time ReviewAfter{};
  int64_t Version = 0;  // version of the event that last wrote the record

  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, ProjectId, Context, ModifiedAt,
                       ReviewAfter, Version)
  bool operator==(const ReflectMaybeItemDetailData&) const = default;
};

class ReflectMaybeItemListView final : public BucketView {
 public:
  explicit ReflectMaybeItemListView(std::shared_ptr<store::Database> db);
};

class ReflectMaybeItemDetailView final : public BucketView {
 public:
  explicit ReflectMaybeItemDetailView(std::shared_ptr<store::Database> db);
};

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_REFLECT_MAYBE_VIEWS_H_
