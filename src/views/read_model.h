// ReadModel: the queries the screens call to read the view records.
//
// The read model holds the view database ("models.db") and the search
// engine, and nothing else: every query reads afresh (nothing is cached) and
// returns new objects that belong to the caller. No query writes.
//
// Conventions shared by every query:
//  - Detail lookups read one record by key and return it, or the database's
//    error unchanged, so a caller can tell ErrDataNotFound ("failed to find
//    data: <key>") from other failures.
//  - List and tree queries read whole buckets; a failed read returns its
//    error and no partial result, unless the query says otherwise.
//  - Tree queries return Tree<Node> (tree.h); sorting follows sorting.h.
//  - A query that depends on the current time takes it as a parameter
//    (`now`); where a query has to read the clock itself it calls Now(),
//    which tests replace through the constructor.
//
// The class is laid out in one section per area. Each area keeps its views
// and records in a header of its own (included below) and the bodies of its
// queries in a read_model_<area>.cc file; helpers that only one area needs
// are free functions in that file.
//
// Adding an area's views and queries:
//  1. records, bucket names and views in the area's header (its file below
//     is already included), their bodies in <area>_views.cc; views follow
//     view.h, trees tree.h, sorts sorting.h; give every record field a
//     default member initializer so that designated initializers may leave
//     fields out;
//  2. queries in the area's section of this class, bodies in
//     read_model_<area>.cc, using GetRecord / ListRecords below;
//  3. the .cc files in the area's block of src/views/CMakeLists.txt;
//  4. each view's row in tests/views/harness_wiring.cc (by its wiring
//     number), and the area's scenario tests in the area's block of
//     tests/views/CMakeLists.txt.
#ifndef TARNWICK_VIEWS_READ_MODEL_H_
#define TARNWICK_VIEWS_READ_MODEL_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "search/search_engine.h"
#include "store/database.h"
#include "views/tree.h"
#include "views/view.h"

// One header per area: its bucket names, records and views.
#include "views/clarify_views.h"
#include "views/engage_views.h"
#include "views/history_archive_views.h"
#include "views/history_retrospective_views.h"
#include "views/organize_actions_views.h"
#include "views/organize_archive_views.h"
#include "views/organize_calendar_views.h"
#include "views/organize_list_views.h"
#include "views/organize_status.h"
#include "views/organize_waiting_views.h"
#include "views/project_reflect_views.h"
#include "views/project_views.h"
#include "views/reflect_action_views.h"
#include "views/reflect_archive_views.h"
#include "views/reflect_daily_calendar_views.h"
#include "views/reflect_maybe_views.h"
#include "views/reflect_status.h"
#include "views/search_views.h"
#include "views/weekly_list_views.h"
#include "views/weekly_review_views.h"

namespace tarnwick::views {

class ReadModel {
 public:
  // Where the read model takes the current time from.
  using Clock = std::function<Time()>;

  // `clock` defaults to Time::Now.
  ReadModel(std::shared_ptr<store::Database> db, std::shared_ptr<search::SearchEngine> se,
            Clock clock = {});

  // The current time, from the clock.
  Time Now() const;

  // ===== Clarify (clarify_views.h, read_model_clarify.cc) ==================

  // The item's clarify record, or the database's error unchanged
  // (ErrDataNotFound once the item has been clarified).
  Result<ClarifyItemDetailData> GetClarifyItemDetail(std::string_view id) const;

  // The detail of the earliest-captured item still waiting, or none when
  // nothing waits. Items captured at the same instant come in no defined
  // order. A list row whose detail record is missing is skipped (the item
  // was clarified between the two reads); a failure to list, or any other
  // failure to read a detail, is returned.
  Result<std::optional<ClarifyItemDetailData>> GetNextClarifyItemDetail() const;

  // ===== Search (search_views.h, read_model_search.cc) =====================

  // Runs the query text against the full-text index (query_string.h syntax;
  // at most 100 hits, best first) and returns the matching items' rows in
  // the index's order. An engine error is returned. A hit without a row (an
  // index entry gone stale) is skipped; any other read error is returned.
  Result<std::vector<SearchItemListData>> FindSearchItems(std::string_view query) const;

  // The rows of the given items, in the given order (duplicates included).
  // Identifiers without a row (trashed items) are skipped; any other read
  // error is returned with no list.
  Result<std::vector<SearchItemListData>> GetSearchItems(const std::vector<std::string>& ids) const;

  // ===== Engage (engage_views.h, read_model_engage.cc) =====================

  // The engage tree: the root (`Title` "Root", `IsContext` false) lists one
  // group per context in use, ordered by the lower-cased context; each group
  // (`Id` = `Title` = the context, `IsContext` true) lists its actions in key
  // order. Every action is in the map with EnergyNum and TimeNum computed;
  // actions without a context are in no group.
  Result<Tree<EngageItemNode>> GetEngageTree() const;

  // The action's engage record, or the database's error unchanged.
  Result<EngageItemDetailData> GetEngageItem(std::string_view id) const;

  // ===== Weekly review (weekly_review_views.h, read_model_weekly_review.cc)

  // The last finished weekly review; when none was ever finished, the zero
  // ReviewedAt with Version -1 and no error. Every other error (a missing
  // bucket, an unreadable record) is returned.
  Result<WeeklyReviewData> GetLastWeeklyReview() const;

  // ===== Organize list and maybe (organize_list_views.h,
  //       read_model_organize_list.cc) =====================================

  // ===== Organize actions (organize_actions_views.h,
  //       read_model_organize_actions.cc) ==================================

  // ===== Reflect items, daily and weekly actions (reflect_action_views.h,
  //       read_model_reflect_actions.cc) ===================================

  // The reflect navigation node that opens the item, or the database's
  // error unchanged (ErrDataNotFound for an item never finished, archived or
  // organized as a next action).
  Result<ReflectItemDetailData> GetReflectItem(std::string_view id) const;

  // The daily actions tree: the root ("Root") lists one group per context,
  // ordered by the context's bytes (case-sensitive: "Calls" before
  // "agendas"); a group (`Id` = `Title` = the context) lists its actions in
  // key order. Every action is in the map; actions without a context are in
  // no group.
  Result<Tree<ReflectDailyActionItemNode>> GetReflectDailyActionsTree() const;

  // The action's daily record, or the database's error unchanged.
  Result<ReflectDailyActionItemDetailData> GetReflectDailyActionItem(std::string_view id) const;

  // The items done at or after `since`, latest first (equal times in no
  // defined order); empty, not an error, when none qualifies. The zero time
  // gives every record.
  Result<std::vector<ReflectWeeklyActionItemNode>> GetReflectWeeklyActionsList(Time since) const;

  // The weekly actions tree: the root lists the fixed group
  // ReflectWeeklyActionsUnassignedNode first (items without a context), then
  // one group per context in the order first met; members in key order.
  Result<Tree<ReflectWeeklyActionItemNode>> GetReflectWeeklyActionsTree() const;

  // The item's weekly record, or the database's error unchanged.
  Result<ReflectWeeklyActionItemDetailData> GetReflectWeeklyActionItem(std::string_view id) const;

  // ===== Organize archive (organize_archive_views.h,
  //       read_model_organize_archive.cc) ==================================

  // ===== Organize calendar (organize_calendar_views.h,
  //       read_model_organize_calendar.cc) =================================

  // ===== Organize waiting-for (organize_waiting_views.h,
  //       read_model_organize_waiting.cc) ==================================

  // ===== Projects (project_views.h, read_model_projects.cc) ================

  // ===== Organize bucket status counts (organize_status.h,
  //       read_model_organize_status.cc) ===================================

  // ===== Reflect daily calendar (reflect_daily_calendar_views.h,
  //       read_model_reflect_daily_calendar.cc) ============================

  // ===== Reflect archive (reflect_archive_views.h,
  //       read_model_reflect_archive.cc) ===================================

  // The finished or archived action's record, or the database's error
  // unchanged (ErrDataNotFound for an item only clarified as archive).
  Result<ReflectArchiveActionItemDetailData> GetReflectArchiveActionItem(std::string_view id) const;

  // The finished and archived actions by ISO week of `ArchivedAt` (in the
  // zone it carries): the root lists the week groups ("2025-W01") by their
  // text, largest first; a group carries the latest `ArchivedAt` of its week
  // and lists its items latest first. Nothing is left out (the zero time
  // falls in "1-W01").
  Result<Tree<ReflectArchiveActionItemNode>> GetReflectArchiveActionsTree() const;

  // The calendar entries of the daily calendar list that started at or
  // before today's midnight (the date of `now` in its zone), by month of
  // `StartsAt` in the zone it carries: the root lists the months latest
  // first, each month its entries latest first; entries without a start are
  // left out.
  Result<Tree<ReflectArchiveCalendarItemNode>> GetReflectArchiveCalendarTree(Time now) const;

  // The calendar entries that start at or before today's midnight, entries
  // without a start included, latest first.
  Result<std::vector<ReflectArchiveCalendarItemListData>> GetReflectArchiveCalendarItems(
      Time now) const;

  // ===== Reflect status counts (reflect_status.h,
  //       read_model_reflect_status.cc) ====================================

  // ===== Weekly lists (weekly_list_views.h, read_model_weekly_lists.cc) ====

  // ===== Reflect maybe (reflect_maybe_views.h, read_model_reflect_maybe.cc)

  // ===== History archive (history_archive_views.h,
  //       read_model_history_archive.cc) ===================================

  // Every archived item by month of `ArchivedAt` (in the zone it carries):
  // the root ("Root") lists the month groups ("2025-03") in the order their
  // newest items come, newest first; a group carries the `ArchivedAt` of its
  // newest item and lists its items newest first. Records with the zero
  // time are left out.
  Result<Tree<ReflectHistoryArchiveItemNode>> GetReflectHistoryArchiveTree() const;

  // The archived item's texts, or the database's error unchanged. Every
  // item of the archive tree has one, however it was archived (at clarify
  // time too).
  Result<ReflectHistoryArchiveItemDetailData> GetReflectHistoryArchiveDetail(
      std::string_view id) const;

  // ===== History retrospective (history_retrospective_views.h,
  //       read_model_history_retrospective.cc) =============================

  // What happened up to `now`, by ISO week of `HappenedAt` (in the zone it
  // carries): the root ("Root") lists the week groups ("2025-W01") by their
  // text, largest first; a group carries the `HappenedAt` of its newest item
  // and lists its items newest first. Records after `now` (calendar items
  // still to come) and records with the zero time are left out.
  Result<Tree<ReflectHistoryRetrospectiveItemNode>> GetReflectHistoryRetrospectiveTree(
      Time now) const;

  // The item's retrospective texts, or the database's error unchanged.
  Result<ReflectHistoryRetrospectiveItemDetailData> GetReflectHistoryRetrospectiveDetail(
      std::string_view id) const;

  // ===== Project reflect list and project tree (project_reflect_views.h,
  //       read_model_project_reflect.cc) ===================================

 private:
  // One record by key: the record, or the database's error unchanged.
  template <typename R>
  Result<R> GetRecord(std::string_view bucket, std::string_view key) const {
    R record{};
    if (auto s = db_->Get(bucket, key, record); !s) return std::unexpected(s.error());
    return record;
  }

  // Every record of the bucket, in key order, or the database's error.
  template <typename R>
  Result<std::vector<R>> ListRecords(std::string_view bucket) const {
    std::vector<R> records;
    if (auto s = db_->List(bucket, records); !s) return std::unexpected(s.error());
    return records;
  }

  std::shared_ptr<store::Database> db_;
  std::shared_ptr<search::SearchEngine> se_;
  Clock clock_;
};

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_READ_MODEL_H_
