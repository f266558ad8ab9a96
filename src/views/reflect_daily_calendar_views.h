// The daily review's calendar: every planned calendar entry with its start.
//
//   ReflectDailyCalendarItemListView "ReflectDailyCalendarItemList"
//       one row per planned entry {Id, Outcome, StartsAt}.
//
// An entry is put when the organize calendar screen saves it
// (CalendarItemOrganized, replacing any earlier row) and deleted when the
// item leaves the calendar plan: finished or archived from the engage tab,
// or reclassified into any bucket (a reclassification into the calendar
// bucket leaves the item unplanned, without a start). Entries whose start
// has passed stay; the weekly past-events list and the history read them.
// Anything else is refused with the event's name.
//
// Queries (read_model.h): GetReflectDailyCalendarItems (from today's
// midnight on), and the two weekly calendar lists of weekly_list_views.h,
// which read this same bucket. GetReflectDailyTicklerTree reads a bucket
// "ReflectDailyTicklerTree" that nothing writes or creates.
#ifndef TARNWICK_VIEWS_REFLECT_DAILY_CALENDAR_VIEWS_H_
#define TARNWICK_VIEWS_REFLECT_DAILY_CALENDAR_VIEWS_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "store/database.h"
#include "views/tree.h"
#include "views/view.h"

namespace tarnwick::views {

inline constexpr std::string_view kReflectDailyCalendarItemListBucket =
    "ReflectDailyCalendarItemList";
// Never created: the tickler tree is an unfinished idea kept for its query.
inline constexpr std::string_view kReflectDailyTicklerTreeBucket = "ReflectDailyTicklerTree";

struct ReflectDailyCalendarItemListData {
  std::string Id{};
  std::string Outcome{};
  Time StartsAt{};  // the zero time when the entry was saved without a start

  TARNWICK_JSON_FIELDS(Id, Outcome, StartsAt)
  bool operator==(const ReflectDailyCalendarItemListData&) const = default;
};

struct ReflectDailyTicklerTreeNode {
  std::string Id{};
  std::string Title{};
  bool IsBranch = false;
  Nullable<std::vector<std::string>> ChildIds{};
  Time TicklesAt{};
  std::string Difference{};

  TARNWICK_JSON_FIELDS(Id, Title, IsBranch, ChildIds, TicklesAt, Difference)
  bool operator==(const ReflectDailyTicklerTreeNode&) const = default;
};

class ReflectDailyCalendarItemListView final : public BucketView {
 public:
  explicit ReflectDailyCalendarItemListView(std::shared_ptr<store::Database> db);
};

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_REFLECT_DAILY_CALENDAR_VIEWS_H_
