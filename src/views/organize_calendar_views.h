// The organize tab's calendar bucket: items scheduled on the calendar,
// "Unplanned" until the calendar screen gives them a start, then "Planned".
//
//   CalendarItemOrganizeTreeView   "OrganizeCalendarItemTree"    one leaf per
//                                                                item, with
//                                                                its start;
//   CalendarItemOrganizeDetailView "OrganizeCalendarItemDetail"  texts, place
//                                                                and times of
//                                                                one entry.
//
// An item enters with CalendarItemClarified or CalendarItemReclassified
// (without start, end or location); CalendarItemOrganized rewrites both
// records with them. Every put is a fresh put, so a reclassification into the
// calendar makes the item "Unplanned" again. A reclassification into any
// other bucket deletes both records; an entry in the past is never deleted,
// the tree query merely leaves it out. The detail's OrganizedAt is never
// filled.
//
// Queries: ReadModel::GetOrganizeCalendarTree and GetOrganizeCalendarItem
// (read_model.h); GetCalendarItems and GetCalendarItem read a bucket
// "CalendarItemDetail" that no view writes and nothing creates.
#ifndef TARNWICK_VIEWS_ORGANIZE_CALENDAR_VIEWS_H_
#define TARNWICK_VIEWS_ORGANIZE_CALENDAR_VIEWS_H_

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

inline constexpr std::string_view kOrganizeCalendarItemTreeBucket = "OrganizeCalendarItemTree";
inline constexpr std::string_view kOrganizeCalendarItemDetailBucket = "OrganizeCalendarItemDetail";
// Never created and never written (see GetCalendarItems).
inline constexpr std::string_view kCalendarItemDetailBucket = "CalendarItemDetail";

// A leaf of the calendar tree, or a group in a query result.
struct OrganizeCalendarItemNode {
  std::string Id{};                               // the item's; the group's in a group
  std::string Title{};                            // the outcome; the group's title
  bool IsBranch = false;                          // true in the root and the groups
  Time StartsAt{};                                // zero until planned
  Nullable<std::vector<std::string>> ChildIds{};  // null in stored leaves

  TARNWICK_JSON_FIELDS(Id, Title, IsBranch, StartsAt, ChildIds)
  bool operator==(const OrganizeCalendarItemNode&) const = default;
};

struct OrganizeCalendarItemDetailData {
  std::string Id{};
  std::string Outcome{};
  std::string Description{};
  std::string Action{};
  std::string ProjectId{};  // empty after CalendarItemClarified
  std::string Location{};   // set by CalendarItemOrganized only
  Time OrganizedAt{};       // never filled: always the zero time
  Time StartsAt{};          // set by CalendarItemOrganized only
  Time EndsAt{};            // set by CalendarItemOrganized only
  int64_t Version = 0;      // version of the event that last wrote the record

  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, ProjectId, Location, OrganizedAt, StartsAt,
                       EndsAt, Version)
  bool operator==(const OrganizeCalendarItemDetailData&) const = default;
};

// The record of the bucket "CalendarItemDetail".
struct CalendarItemDetailData {
  std::string Id{};
  std::string Outcome{};
  std::string Description{};
  std::string Action{};
  std::string Location{};
  std::string Project{};
  Time ChangedAt{};
  Time StartsAt{};
  Time EndsAt{};
  int64_t Version = 0;

  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, Location, Project, ChangedAt, StartsAt,
                       EndsAt, Version)
  bool operator==(const CalendarItemDetailData&) const = default;
};

class CalendarItemOrganizeTreeView final : public BucketView {
 public:
  explicit CalendarItemOrganizeTreeView(std::shared_ptr<store::Database> db);
};

class CalendarItemOrganizeDetailView final : public BucketView {
 public:
  explicit CalendarItemOrganizeDetailView(std::shared_ptr<store::Database> db);
};

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_ORGANIZE_CALENDAR_VIEWS_H_
