// The organize tab's index of items, and its maybe bucket.
//
//   ItemOrganizeListView        "OrganizeList"         per item the organize
//                                                      bucket that holds it:
//                                                      "action", "maybe",
//                                                      "calendar", "waiting"
//                                                      or "archive";
//   MaybeItemOrganizeListView   "OrganizeMaybeList"    one leaf per maybe item,
//                                                      marked once organized;
//   MaybeItemOrganizeDetailView "OrganizeMaybeDetail"  what the maybe screen
//                                                      shows of one item.
//
// The organize list follows the clarify and reclassify decisions only: each
// decision into one of the five buckets rewrites the item's row, finishing
// or trashing by reclassification removes it. Organizing within a bucket and
// the engage decisions leave the row alone, so an action finished from the
// engage tab keeps its "action" row.
//
// The two maybe views put the item on MaybeItemClarified and
// MaybeItemReclassified (not organized), again on MaybeItemOrganized
// (organized, with context and organize time in the detail) and delete it
// when the item is reclassified into anything else. Every put is a fresh
// put: a reclassification into maybe after organizing clears the context and
// the organize time. MaybeItemReflected only renews the detail's Version and
// fails with ErrDataNotFound when the item has no maybe detail.
//
// Queries: ReadModel::GetOrganizeItem, GetOrganizeMaybeItem,
// GetOrganizeMaybeNodes and GetOrganizeMaybeNode (read_model.h).
#ifndef TARNWICK_VIEWS_ORGANIZE_LIST_VIEWS_H_
#define TARNWICK_VIEWS_ORGANIZE_LIST_VIEWS_H_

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

inline constexpr std::string_view kOrganizeListBucket = "OrganizeList";
inline constexpr std::string_view kOrganizeMaybeListBucket = "OrganizeMaybeList";
inline constexpr std::string_view kOrganizeMaybeDetailBucket = "OrganizeMaybeDetail";

// The organize buckets an item can be in (the keys of the organize tab's
// bucket screens; the sixth screen, "project", never holds items).
inline constexpr std::string_view kOrganizeBucketAction = "action";
inline constexpr std::string_view kOrganizeBucketMaybe = "maybe";
inline constexpr std::string_view kOrganizeBucketCalendar = "calendar";
inline constexpr std::string_view kOrganizeBucketWaiting = "waiting";
inline constexpr std::string_view kOrganizeBucketArchive = "archive";

struct OrganizeItemListData {
  std::string Id{};
  std::string Bucket{};  // one of the kOrganizeBucket... texts

  TARNWICK_JSON_FIELDS(Id, Bucket)
  bool operator==(const OrganizeItemListData&) const = default;
};

// A leaf of the maybe tree, or one of its groups in a query result.
struct OrganizeMaybeNode {
  std::string Id{};                               // the item's; the group's in a group
  std::string Title{};                            // the outcome; the group's title
  bool IsBranch = false;                          // true in the root and the groups
  Nullable<std::vector<std::string>> ChildIds{};  // null in stored leaves
  bool IsOrganized = false;                       // the latest maybe event was MaybeItemOrganized

  TARNWICK_JSON_FIELDS(Id, Title, IsBranch, ChildIds, IsOrganized)
  bool operator==(const OrganizeMaybeNode&) const = default;
};

struct OrganizeMaybeItemDetailData {
  std::string Id{};
  std::string Outcome{};
  std::string Description{};
  std::string Action{};
  std::string ProjectId{};  // empty when none (always after MaybeItemClarified)
  std::string Context{};    // set by MaybeItemOrganized only
  Time OrganizedAt{};       // set by MaybeItemOrganized only
  int64_t Version = 0;      // version of the event that last wrote the record

  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, ProjectId, Context, OrganizedAt, Version)
  bool operator==(const OrganizeMaybeItemDetailData&) const = default;
};

// The root of the maybe tree: empty `Id` and title, a group, listing the
// Unorganized group and then the Organized group. One shared record; callers
// copy it before changing anything.
const OrganizeMaybeNode& OrganizeMaybeRootNode();

class ItemOrganizeListView final : public BucketView {
 public:
  explicit ItemOrganizeListView(std::shared_ptr<store::Database> db);
};

class MaybeItemOrganizeListView final : public BucketView {
 public:
  explicit MaybeItemOrganizeListView(std::shared_ptr<store::Database> db);
};

class MaybeItemOrganizeDetailView final : public BucketView {
 public:
  explicit MaybeItemOrganizeDetailView(std::shared_ptr<store::Database> db);
};

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_ORGANIZE_LIST_VIEWS_H_
