// The history retrospective of the reflect tab: what happened, week by
// week. Every finished item, every item archived from the engage tab and
// every calendar item organized with its start time, under the ISO week of
// the time it happened (for a calendar item, when it starts).
//
//   ReflectHistoryRetrospectiveItemTreeView   "ReflectHistoryRetrospectiveItemTree"
//       one leaf per such item with the time it happened;
//   ReflectHistoryRetrospectiveItemDetailView "ReflectHistoryRetrospectiveItemDetail"
//       the texts of each such item.
//
// Reclassifying an item into any list but "done" removes both records; a
// later FinishItemReclassified puts them back with its own time.
//
// For items finished or archived from the engage tab the detail view takes
// the texts, context and project from the item itself, rebuilt from the
// event store as it was just before that event (RebuildItemBefore,
// reflect_support.h). A failed rebuild fails the event.
//
// Queries (read_model.h): GetReflectHistoryRetrospectiveTree (by ISO week,
// up to a given time), the same as RetrospectiveWeeks
// (GetReflectHistoryRetrospectiveWeeks) and
// GetReflectHistoryRetrospectiveDetail.
#ifndef TARNWICK_VIEWS_HISTORY_RETROSPECTIVE_VIEWS_H_
#define TARNWICK_VIEWS_HISTORY_RETROSPECTIVE_VIEWS_H_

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

inline constexpr std::string_view kReflectHistoryRetrospectiveItemTreeBucket =
    "ReflectHistoryRetrospectiveItemTree";
inline constexpr std::string_view kReflectHistoryRetrospectiveItemDetailBucket =
    "ReflectHistoryRetrospectiveItemDetail";

// An item that happened, a week group or the root.
struct ReflectHistoryRetrospectiveItemNode {
  std::string Id{};     // the item; the week text in a group; empty in the root
  std::string Title{};  // the outcome; the week text; "Root"
  Time HappenedAt{};    // in a group the time of its newest item; zero in the root
  bool IsBranch = false;
  Nullable<std::vector<std::string>> ChildIds{};  // null in leaves

  TARNWICK_JSON_FIELDS(Id, Title, HappenedAt, IsBranch, ChildIds)
  bool operator==(const ReflectHistoryRetrospectiveItemNode&) const = default;
};

// The retrospective over its records read in place: what
// GetReflectHistoryRetrospectiveTree holds, without a copy of any record,
// for a screen that shows the weeks and reads an item when its row is drawn
// (weeks by their text, largest first).
using RetrospectiveWeeks = DateGroups<ReflectHistoryRetrospectiveItemNode>;

struct ReflectHistoryRetrospectiveItemDetailData {
  std::string Id{};
  std::string Outcome{};
  std::string Description{};
  std::string Action{};
  std::string ProjectId{};  // where the event or the rebuilt item gives one
  std::string Context{};    // only from a rebuilt item
  Time HappenedAt{};

  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, ProjectId, Context, HappenedAt)
  bool operator==(const ReflectHistoryRetrospectiveItemDetailData&) const = default;
};

class ReflectHistoryRetrospectiveItemTreeView final : public BucketView {
 public:
  explicit ReflectHistoryRetrospectiveItemTreeView(std::shared_ptr<store::Database> db);
};

class ReflectHistoryRetrospectiveItemDetailView final : public BucketView {
 public:
  // `storage` is the event store the engage-finished and engage-archived
  // items are rebuilt from.
  ReflectHistoryRetrospectiveItemDetailView(std::shared_ptr<store::Database> db,
                                            std::shared_ptr<EventStore> storage);

 private:
  // Fresh put of the item rebuilt from the store, as it was before `e`.
  template <typename E>
  Status PutRebuilt(const E& e, Time happened_at) const;

  std::shared_ptr<EventStore> storage_;
};

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_HISTORY_RETROSPECTIVE_VIEWS_H_
