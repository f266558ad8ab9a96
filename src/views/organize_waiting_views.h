// The organize tab's waiting-for bucket: items handed to someone else,
// "Unorganized" until the waiting-for screen saves them with a contact,
// then "Arranged".
//
//   DelegateItemOrganizeTreeView   "OrganizeDelegateItemTree"    one leaf per
//                                                                item, with
//                                                                contact and
//                                                                save time;
//   DelegateItemOrganizeDetailView "OrganizeDelegateItemDetail"  the texts
//                                                                the screens
//                                                                show.
//
// An item enters with DelegateItemClarified or DelegateItemReclassified
// (without contact or save time); DelegateItemOrganized rewrites both records
// with them. Every put is a fresh put, so a reclassification into waiting-for
// makes the item "Unorganized" again. A reclassification into any other
// bucket, or finishing it (FinishItemEngaged, from the weekly review),
// deletes both records. ArchiveItemEngaged is refused.
//
// Queries: ReadModel::GetOrganizeDelegateTree and GetOrganizeDelegateItem
// (read_model.h).
#ifndef TARNWICK_VIEWS_ORGANIZE_WAITING_VIEWS_H_
#define TARNWICK_VIEWS_ORGANIZE_WAITING_VIEWS_H_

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

inline constexpr std::string_view kOrganizeDelegateItemTreeBucket = "OrganizeDelegateItemTree";
inline constexpr std::string_view kOrganizeDelegateItemDetailBucket = "OrganizeDelegateItemDetail";

// A leaf of the waiting-for tree, or a group in a query result.
struct OrganizeDelegateItemNode {
  std::string Id{};                               // the item's; the group's in a group
  std::string Title{};                            // the outcome; the group's title
  bool IsBranch = false;                          // true in the root and the groups
  std::string Contact{};                          // empty until arranged
  Nullable<std::vector<std::string>> ChildIds{};  // null in stored leaves
  Time OrganizedAt{};  // from DelegateItemOrganized; zero until then ("Unorganized")

  TARNWICK_JSON_FIELDS(Id, Title, IsBranch, Contact, ChildIds, OrganizedAt)
  bool operator==(const OrganizeDelegateItemNode&) const = default;
};

struct OrganizeDelegateItemDetailData {
  std::string Id{};
  std::string Outcome{};
  std::string Description{};
  std::string Action{};
  std::string ProjectId{};  // empty after DelegateItemClarified
  std::string Contact{};    // set by DelegateItemOrganized only
  Time OrganizedAt{};       // set by DelegateItemOrganized only
  int64_t Version = 0;      // version of the event that last wrote the record

  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, ProjectId, Contact, OrganizedAt, Version)
  bool operator==(const OrganizeDelegateItemDetailData&) const = default;
};

class DelegateItemOrganizeTreeView final : public BucketView {
 public:
  explicit DelegateItemOrganizeTreeView(std::shared_ptr<store::Database> db);
};

class DelegateItemOrganizeDetailView final : public BucketView {
 public:
  explicit DelegateItemOrganizeDetailView(std::shared_ptr<store::Database> db);
};

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_ORGANIZE_WAITING_VIEWS_H_
