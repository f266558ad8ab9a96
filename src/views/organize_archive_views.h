// The organize tab's archive bucket: items put into the archive, waiting in
// "Unarchived" until the archive screen saves them, then "Archived".
//
//   ArchiveItemOrganizeTreeView   "OrganizeArchiveItemTree"    one leaf per
//                                                              item, with the
//                                                              save time;
//   ArchiveItemOrganizeDetailView "OrganizeArchiveItemDetail"  the texts the
//                                                              archive screen
//                                                              shows.
//
// An item enters with ArchiveItemClarified, ArchiveItemReclassified or
// ArchiveItemEngaged (the last one brings the action's project and context
// into the detail); ArchiveItemOrganized rewrites both records and gives the
// leaf its OrganizedAt, which moves it to "Archived". Every put is a fresh
// put, so any later archive event other than ArchiveItemOrganized moves the
// item back to "Unarchived". A reclassification into any other bucket
// deletes both records. The detail's OrganizedAt is never filled.
//
// Queries: ReadModel::GetOrganizeArchiveTree and GetOrganizeArchiveItem
// (read_model.h).
#ifndef TARNWICK_VIEWS_ORGANIZE_ARCHIVE_VIEWS_H_
#define TARNWICK_VIEWS_ORGANIZE_ARCHIVE_VIEWS_H_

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

inline constexpr std::string_view kOrganizeArchiveItemTreeBucket = "OrganizeArchiveItemTree";
inline constexpr std::string_view kOrganizeArchiveItemDetailBucket = "OrganizeArchiveItemDetail";

// A leaf of the archive tree, or a group in a query result.
struct OrganizeArchiveItemNode {
  std::string Id{};                               // the item's; the group's in a group
  std::string Title{};                            // the outcome; the group's title
  bool IsBranch = false;                          // true in the root and the groups
  std::string Context{};                          // never filled
  Nullable<std::vector<std::string>> ChildIds{};  // null in stored leaves
  Time OrganizedAt{};  // from ArchiveItemOrganized; zero until saved ("Unarchived")

  TARNWICK_JSON_FIELDS(Id, Title, IsBranch, Context, ChildIds, OrganizedAt)
  bool operator==(const OrganizeArchiveItemNode&) const = default;
};

struct OrganizeArchiveItemDetailData {
  std::string Id{};
  std::string Outcome{};
  std::string Description{};
  std::string Action{};
  std::string ProjectId{};  // empty after ArchiveItemClarified
  std::string Context{};    // set by ArchiveItemEngaged only
  Time OrganizedAt{};       // never filled: always the zero time
  int64_t Version = 0;      // version of the event that last wrote the record

  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, ProjectId, Context, OrganizedAt, Version)
  bool operator==(const OrganizeArchiveItemDetailData&) const = default;
};

class ArchiveItemOrganizeTreeView final : public BucketView {
 public:
  explicit ArchiveItemOrganizeTreeView(std::shared_ptr<store::Database> db);
};

class ArchiveItemOrganizeDetailView final : public BucketView {
 public:
  explicit ArchiveItemOrganizeDetailView(std::shared_ptr<store::Database> db);
};

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_ORGANIZE_ARCHIVE_VIEWS_H_
