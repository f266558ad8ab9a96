// The weekly review's lists of past and upcoming events and of waiting-for
// items.
//
// The two event lists have no bucket of their own: they select and order
// the rows of the daily calendar list (reflect_daily_calendar_views.h).
//
//   ReflectDelegateItemListView "ReflectDelegateItemList"
//       one row per item waited for {Id, Outcome, Contact, ModifiedAt}.
//
// A row is put whole when the item is delegated (DelegateItemClarified,
// DelegateItemReclassified: no contact yet) or saved by the waiting-for
// screen (DelegateItemOrganized, with its contact), and deleted when the
// item is finished or archived from the engage tab or reclassified into any
// other bucket (trash included). Anything else is refused with the event's
// name.
//
// Queries (read_model.h): GetReflectWeeklyPastCalendarItems,
// GetReflectWeeklyUpcomingCalendarItems, GetReflectDelegateItems.
#ifndef TARNWICK_VIEWS_WEEKLY_LIST_VIEWS_H_
#define TARNWICK_VIEWS_WEEKLY_LIST_VIEWS_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/time.h"
#include "store/database.h"
#include "views/reflect_daily_calendar_views.h"
#include "views/tree.h"
#include "views/view.h"

namespace tarnwick::views {

inline constexpr std::string_view kReflectDelegateItemListBucket = "ReflectDelegateItemList";

struct ReflectDelegateItemListData {
  std::string Id{};
  std::string Outcome{};
  std::string Contact{};  // empty unless saved by the waiting-for screen
  Time ModifiedAt{};      // clarified, reclassified or organized time

  TARNWICK_JSON_FIELDS(Id, Outcome, Contact, ModifiedAt)
  bool operator==(const ReflectDelegateItemListData&) const = default;
};

class ReflectDelegateItemListView final : public BucketView {
 public:
  explicit ReflectDelegateItemListView(std::shared_ptr<store::Database> db);
};

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_WEEKLY_LIST_VIEWS_H_
