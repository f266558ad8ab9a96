// The reflect tab's own records of items: where an item opens, the daily
// review of next actions and the weekly review of what was done.
//
//   ReflectItemDetailView             "ReflectItemDetail"
//       per finished, archived or organized item, the reflect navigation
//       node whose list opens it ("history-retrospective" or
//       "history-archive"); never deleted, so a later decision about the
//       item leaves the last one standing;
//   ReflectDailyActionItemTreeView    "ReflectDailyActionItemTree"
//   ReflectDailyActionItemDetailView  "ReflectDailyActionItemDetail"
//       every organized next action with its context until it is done or
//       moved elsewhere; finishing or archiving it from the engage tab
//       removes the leaf but rewrites the detail with the new version. An
//       item clarified as done at once never was a next action and is not
//       taken (FinishItemClarified is refused);
//   ReflectWeeklyActionItemTreeView   "ReflectWeeklyActionItemTree"
//   ReflectWeeklyActionItemDetailView "ReflectWeeklyActionItemDetail"
//       every item finished or archived, with the time it was done; never
//       deleted.
//
// Queries (read_model.h): GetReflectItem, GetReflectDailyActionsTree,
// GetReflectDailyActionItem, GetReflectWeeklyActionsList,
// GetReflectWeeklyActionsTree, GetReflectWeeklyActionItem.
#ifndef TARNWICK_VIEWS_REFLECT_ACTION_VIEWS_H_
#define TARNWICK_VIEWS_REFLECT_ACTION_VIEWS_H_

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

inline constexpr std::string_view kReflectItemDetailBucket = "ReflectItemDetail";
inline constexpr std::string_view kReflectDailyActionItemTreeBucket = "ReflectDailyActionItemTree";
inline constexpr std::string_view kReflectDailyActionItemDetailBucket =
    "ReflectDailyActionItemDetail";
inline constexpr std::string_view kReflectWeeklyActionItemTreeBucket =
    "ReflectWeeklyActionItemTree";
inline constexpr std::string_view kReflectWeeklyActionItemDetailBucket =
    "ReflectWeeklyActionItemDetail";

// The reflect navigation nodes that list items (ReflectItemDetailData::View).
inline constexpr std::string_view kHistoryRetrospectiveNode = "history-retrospective";
inline constexpr std::string_view kHistoryArchiveNode = "history-archive";

struct ReflectItemDetailData {
  std::string Id{};
  std::string View{};  // kHistoryRetrospectiveNode or kHistoryArchiveNode

  TARNWICK_JSON_FIELDS(Id, View)
  bool operator==(const ReflectItemDetailData&) const = default;
};

// A node of the daily actions tree: a stored action, a context group or the
// root.
struct ReflectDailyActionItemNode {
  std::string Id{};                               // the item; the context in a group
  std::string Title{};                            // the outcome; the context; "Root"
  bool IsBranch = false;                          // true in groups and the root
  std::string Context{};                          // the action's context
  Nullable<std::vector<std::string>> ChildIds{};  // null in leaves

  TARNWICK_JSON_FIELDS(Id, Title, IsBranch, Context, ChildIds)
  bool operator==(const ReflectDailyActionItemNode&) const = default;
};

struct ReflectDailyActionItemDetailData {
  std::string Id{};
  std::string Outcome{};
  std::string Description{};
  std::string Action{};
  std::string ProjectId{};  // empty when none
  std::string Context{};
  int64_t Version = 0;  // version of the event that last wrote the record

  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, ProjectId, Context, Version)
  bool operator==(const ReflectDailyActionItemDetailData&) const = default;
};

// A node of the weekly actions list and tree.
struct ReflectWeeklyActionItemNode {
  std::string Id{};                               // the item; the context in a group
  std::string Title{};                            // the outcome; the context or "Unassigned"
  bool IsBranch = false;                          // true in groups and the root
  std::string Context{};                          // when the event carried one
  Nullable<std::vector<std::string>> ChildIds{};  // null in leaves
  Time FinishedAt{};                              // when the item was done

  TARNWICK_JSON_FIELDS(Id, Title, IsBranch, Context, ChildIds, FinishedAt)
  bool operator==(const ReflectWeeklyActionItemNode&) const = default;
};

struct ReflectWeeklyActionItemDetailData {
  std::string Id{};
  std::string Outcome{};
  std::string Description{};
  std::string Action{};
  std::string ProjectId{};  // empty when none
  std::string Context{};    // when the event carried one
  std::string Time{};       // always empty: no event fills it
  std::string Energy{};     // always empty: no event fills it
  int64_t Version = 0;      // version of the event that last wrote the record

  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, ProjectId, Context, Time, Energy, Version)
  bool operator==(const ReflectWeeklyActionItemDetailData&) const = default;
};

class ReflectItemDetailView final : public BucketView {
 public:
  explicit ReflectItemDetailView(std::shared_ptr<store::Database> db);
};

class ReflectDailyActionItemTreeView final : public BucketView {
 public:
  explicit ReflectDailyActionItemTreeView(std::shared_ptr<store::Database> db);
};

class ReflectDailyActionItemDetailView final : public BucketView {
 public:
  explicit ReflectDailyActionItemDetailView(std::shared_ptr<store::Database> db);
};

class ReflectWeeklyActionItemTreeView final : public BucketView {
 public:
  explicit ReflectWeeklyActionItemTreeView(std::shared_ptr<store::Database> db);
};

class ReflectWeeklyActionItemDetailView final : public BucketView {
 public:
  explicit ReflectWeeklyActionItemDetailView(std::shared_ptr<store::Database> db);
};

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_REFLECT_ACTION_VIEWS_H_
