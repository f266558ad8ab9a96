// The organize tab's next actions: every item clarified or reclassified as a
// next action, waiting to be given a context, a time estimate and an energy.
//
//   EngageItemOrganizeTreeView   "OrganizeEngageItemTree"    one leaf per
//                                                            action with its
//                                                            context;
//   EngageItemOrganizeDetailView "OrganizeEngageItemDetail"  what the screen
//                                                            shows and edits
//                                                            of one action.
//
// Both put the action on EngageItemClarified and EngageItemReclassified
// (without context), again on EngageItemOrganized (with context, energy and
// time estimate; the detail's ClarifiedAt is then zero), and delete it when
// the action is reclassified into another bucket or finished or archived from
// the engage tab. Every put is a fresh put.
//
// Queries: ReadModel::GetOrganizeActionsTree and GetOrganizeEngageItem
// (read_model.h); TimeToString below turns a stored time estimate into the
// label of the screen's time select.
#ifndef TARNWICK_VIEWS_ORGANIZE_ACTIONS_VIEWS_H_
#define TARNWICK_VIEWS_ORGANIZE_ACTIONS_VIEWS_H_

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

inline constexpr std::string_view kOrganizeEngageItemTreeBucket = "OrganizeEngageItemTree";
inline constexpr std::string_view kOrganizeEngageItemDetailBucket = "OrganizeEngageItemDetail";

// A leaf of the next-actions tree, or a group in a query result.
struct OrganizeEngageItemNode {
  std::string Id{};                               // the item's; the group's in a group
  std::string Title{};                            // the outcome; the group's title
  bool IsBranch = false;                          // true in the root and the groups
  std::string Context{};                          // empty until organized
  Nullable<std::vector<std::string>> ChildIds{};  // null in stored leaves

  TARNWICK_JSON_FIELDS(Id, Title, IsBranch, Context, ChildIds)
  bool operator==(const OrganizeEngageItemNode&) const = default;
};

struct OrganizeEngageItemDetailData {
  std::string Id{};
  std::string Outcome{};
  std::string Description{};
  std::string Action{};
  std::string ProjectId{};  // empty when none
  std::string Context{};
  std::string Energy{};          // as stored, e.g. "low"
  std::string Time{};            // as stored, e.g. "quick", "30 minutes" or "2"
  tarnwick::Time OrganizedAt{};  // zero until organized
  tarnwick::Time ClarifiedAt{};  // when clarified or reclassified; zero once organized
  int64_t Version = 0;           // version of the event that last wrote the record

  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, ProjectId, Context, Energy, Time,
                       OrganizedAt, ClarifiedAt, Version)
  bool operator==(const OrganizeEngageItemDetailData&) const = default;
};

// The label of the time select for a stored time estimate. Exact texts
// first: "1".."5" become "quick", "short", "moderate", "long", "extended";
// those five words stay; "1 hour or more" is "extended". Anything else is
// read with ParseTextDuration: 10 minutes "quick", 30 minutes "short", 45
// minutes "moderate", 60 minutes "long", any other duration "extended", and
// zero or an unreadable text (the empty text, "Quick") the empty text.
std::string TimeToString(std::string_view time);

class EngageItemOrganizeTreeView final : public BucketView {
 public:
  explicit EngageItemOrganizeTreeView(std::shared_ptr<store::Database> db);
};

class EngageItemOrganizeDetailView final : public BucketView {
 public:
  explicit EngageItemOrganizeDetailView(std::shared_ptr<store::Database> db);
};

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_ORGANIZE_ACTIONS_VIEWS_H_
