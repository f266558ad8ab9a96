// The history archive of the reflect tab: every archived item, by the month
// in which it was archived.
//
//   ReflectHistoryArchiveItemTreeView   "ReflectHistoryArchiveItemTree"
//       one leaf per archived item (outcome and archive time);
//   ReflectHistoryArchiveItemDetailView "ReflectHistoryArchiveItemDetail"
//       the texts of each archived item.
//
// An item enters both buckets when it is archived in any of the four ways
// (clarified, reclassified, organized or engaged as archive) and leaves both
// when it is reclassified into any other list, so every leaf of the tree has
// a detail record, an item archived at clarify time included.
//
// For an item archived from the engage tab (ArchiveItemEngaged) the detail
// view takes the texts, context and project from the item itself, rebuilt
// from the event store (which is why it holds the store). The event store
// publishes an event before it commits it, so the rebuild sees the item as
// it was just before it was archived; see RebuildItemBefore
// (reflect_support.h). A failed rebuild fails the event.
//
// Queries (read_model.h): GetReflectHistoryArchiveTree (by month), the same
// as ArchiveMonths (GetReflectHistoryArchiveMonths) and
// GetReflectHistoryArchiveDetail.
#ifndef TARNWICK_VIEWS_HISTORY_ARCHIVE_VIEWS_H_
#define TARNWICK_VIEWS_HISTORY_ARCHIVE_VIEWS_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "domain/store_contracts.h"
#include "store/database.h"
#include "views/date_groups.h"
#include "views/tree.h"
#include "views/view.h"

namespace tarnwick::views {

inline constexpr std::string_view kReflectHistoryArchiveItemTreeBucket =
    "ReflectHistoryArchiveItemTree";
inline constexpr std::string_view kReflectHistoryArchiveItemDetailBucket =
    "ReflectHistoryArchiveItemDetail";

// An archived item, a month group or the root.
struct ReflectHistoryArchiveItemNode {
  std::string Id{};     // the item; the month text in a group; empty in the root
  std::string Title{};  // the outcome; the month text; "Root"
  Time ArchivedAt{};    // in a group the time of its newest item; zero in the root
  bool IsBranch = false;
  Nullable<std::vector<std::string>> ChildIds{};  // null in leaves

  TARNWICK_JSON_FIELDS(Id, Title, ArchivedAt, IsBranch, ChildIds)
  bool operator==(const ReflectHistoryArchiveItemNode&) const = default;
};

// The archive over its records read in place: what
// GetReflectHistoryArchiveTree holds, without a copy of any record (months
// in the order of their newest items).
using ArchiveMonths = DateGroups<ReflectHistoryArchiveItemNode>;

struct ReflectHistoryArchiveItemDetailData {
  std::string Id{};
  std::string Outcome{};
  std::string Description{};
  std::string Action{};
  std::string ProjectId{};  // where the event or the rebuilt item gives one
  std::string Context{};    // only when archived from the engage tab
  Time ArchivedAt{};

  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, ProjectId, Context, ArchivedAt)
  bool operator==(const ReflectHistoryArchiveItemDetailData&) const = default;
};

class ReflectHistoryArchiveItemTreeView final : public BucketView {
 public:
  explicit ReflectHistoryArchiveItemTreeView(std::shared_ptr<store::Database> db);
};

class ReflectHistoryArchiveItemDetailView final : public BucketView {
 public:
  // `storage` is the event store the engage-archived items are rebuilt from.
  ReflectHistoryArchiveItemDetailView(std::shared_ptr<store::Database> db,
                                      std::shared_ptr<EventStore> storage);

 private:
  std::shared_ptr<EventStore> storage_;
};

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_HISTORY_ARCHIVE_VIEWS_H_
