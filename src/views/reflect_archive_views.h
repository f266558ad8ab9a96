// The archive of the reflect tab's history: work that is done with.
//
//   ReflectArchiveActionItemTreeView   "ReflectArchiveActionItemTree"
//   ReflectArchiveActionItemDetailView "ReflectArchiveActionItemDetail"
//       one leaf and one detail record per item finished or archived (from
//       the engage tab, by reclassifying, at clarify time as done, or by
//       organizing it in the archive), with the time that happened. Neither
//       view ever deletes: an item that later leaves the archive keeps its
//       entry here, with the time and texts of the last of these events.
//       An item clarified straight into the archive (ArchiveItemClarified)
//       is refused: it is not an action that was done.
//
// The calendar half reads the records of the daily calendar list
// ("ReflectDailyCalendarItemList", kept by the reflect daily calendar view)
// as ReflectArchiveCalendarItemListData: the entries that already started.
//
// Queries (read_model.h): GetReflectArchiveActionItem,
// GetReflectArchiveActionsTree (by ISO week), GetReflectArchiveCalendarTree
// (by month) and GetReflectArchiveCalendarItems.
#ifndef TARNWICK_VIEWS_REFLECT_ARCHIVE_VIEWS_H_
#define TARNWICK_VIEWS_REFLECT_ARCHIVE_VIEWS_H_

#include <cstdint>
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

inline constexpr std::string_view kReflectArchiveActionItemTreeBucket =
    "ReflectArchiveActionItemTree";
inline constexpr std::string_view kReflectArchiveActionItemDetailBucket =
    "ReflectArchiveActionItemDetail";

// A finished or archived item, a week group or the root.
struct ReflectArchiveActionItemNode {
  std::string Id{};                               // the item; the week text in a group
  std::string Title{};                            // the outcome; the week text; "Root"
  bool IsBranch = false;                          // true in groups and the root
  std::string Context{};                          // only from the engage tab's events
  Nullable<std::vector<std::string>> ChildIds{};  // null in leaves
  Time ArchivedAt{};  // when it was done; in a group the latest of its week

  TARNWICK_JSON_FIELDS(Id, Title, IsBranch, Context, ChildIds, ArchivedAt)
  bool operator==(const ReflectArchiveActionItemNode&) const = default;
};

struct ReflectArchiveActionItemDetailData {
  std::string Id{};
  std::string Outcome{};
  std::string Description{};
  std::string Action{};
  std::string ProjectId{};  // empty after FinishItemClarified
  std::string Context{};    // never filled: empty in every record
  int64_t Version = 0;      // version of the event that last wrote the record
  Time ArchivedAt{};

  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, ProjectId, Context, Version, ArchivedAt)
  bool operator==(const ReflectArchiveActionItemDetailData&) const = default;
};

// A record of the daily calendar list, as the archive reads it.
struct ReflectArchiveCalendarItemListData {
  std::string Id{};
  std::string Outcome{};
  Time StartsAt{};

  TARNWICK_JSON_FIELDS(Id, Outcome, StartsAt)
  bool operator==(const ReflectArchiveCalendarItemListData&) const = default;
};

// A node of the calendar archive tree (never stored).
struct ReflectArchiveCalendarItemNode {
  std::string Id{};     // the item; the month text in a group
  std::string Title{};  // the outcome; the month text; "Root"
  Time StartsAt{};      // in a group the latest start of its month
  bool IsBranch = false;
  Nullable<std::vector<std::string>> ChildIds{};

  TARNWICK_JSON_FIELDS(Id, Title, StartsAt, IsBranch, ChildIds)
  bool operator==(const ReflectArchiveCalendarItemNode&) const = default;
};

class ReflectArchiveActionItemTreeView final : public BucketView {
 public:
  explicit ReflectArchiveActionItemTreeView(std::shared_ptr<store::Database> db);
};

class ReflectArchiveActionItemDetailView final : public BucketView {
 public:
  explicit ReflectArchiveActionItemDetailView(std::shared_ptr<store::Database> db);
};

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_REFLECT_ARCHIVE_VIEWS_H_
