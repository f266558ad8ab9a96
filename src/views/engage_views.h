// The engage tab: the organized next actions, grouped by context, with a
// rank for the time they take and the energy they need.
//
//   EngageItemTreeView   "EngageItemTree"    one leaf per organized action
//                                            (outcome, context, energy and
//                                            time texts);
//   EngageItemDetailView "EngageItemDetail"  what the engage tab shows of one
//                                            action.
//
// An action enters both with EngageItemOrganized (organizing again replaces
// both records whole) and leaves both when it is finished or archived from
// the engage tab, or reclassified to whatever category. Queries:
// ReadModel::GetEngageTree and GetEngageItem (read_model.h).
#ifndef TARNWICK_VIEWS_ENGAGE_VIEWS_H_
#define TARNWICK_VIEWS_ENGAGE_VIEWS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "store/database.h"
#include "views/view.h"

namespace tarnwick::views {

inline constexpr std::string_view kEngageItemTreeBucket = "EngageItemTree";
inline constexpr std::string_view kEngageItemDetailBucket = "EngageItemDetail";

// A node of the engage tree. Only the first seven fields are stored: the two
// ranks are computed by GetEngageTree and are 0 in a record read back.
struct EngageItemNode {
  std::string Id{};                               // the item's identifier; the context in a group
  std::string Title{};                            // the outcome; the context in a group; "Root"
  bool IsContext = false;                         // true in context groups only (not in the root)
  std::string Context{};                          // the action's context (empty in groups)
  Nullable<std::vector<std::string>> ChildIds{};  // null in leaves
  std::string Energy{};                           // as organized, e.g. "low"
  std::string Time{};                             // time estimate as organized, e.g. "quick"
  int EnergyNum = 0;                              // 0..5, see EnergyRank
  int TimeNum = 0;                                // 0..5, see TimeRank

  TARNWICK_JSON_FIELDS(Id, Title, IsContext, Context, ChildIds, Energy, Time)
  bool operator==(const EngageItemNode&) const = default;
};

struct EngageItemDetailData {
  std::string Id{};
  std::string Outcome{};
  std::string Description{};
  std::string Action{};
  std::string ProjectId{};  // empty when none
  std::string Context{};
  tarnwick::Time OrganizedAt{};
  int64_t Version = 0;  // version of the EngageItemOrganized event

  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, ProjectId, Context, OrganizedAt, Version)
  bool operator==(const EngageItemDetailData&) const = default;
};

// Energy rank, exact match: "very low" 1, "low" 2, "moderate" 3, "high" 4,
// "very high" 5, anything else (the empty text too) 0.
int EnergyRank(std::string_view energy);

// Time rank, exact match: "quick"/"1"/"10 minutes" 1, "short"/"2"/
// "30 minutes" 2, "moderate"/"3"/"45 minutes" 3, "long"/"4"/"1 hour" 4,
// "extended"/"5"/"1 hour or more" 5, anything else 0.
int TimeRank(std::string_view time);

class EngageItemTreeView final : public BucketView {
 public:
  explicit EngageItemTreeView(std::shared_ptr<store::Database> db);
};

class EngageItemDetailView final : public BucketView {
 public:
  explicit EngageItemDetailView(std::shared_ptr<store::Database> db);
};

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_ENGAGE_VIEWS_H_
