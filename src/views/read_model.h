// ReadModel: the queries the screens call to read the view records.
//
// The read model holds the view database ("models.db") and the search
// engine, and beside them only the order of the history buckets' records by
// time (no record and no text, see date_groups.h): every query reads the
// database (which may keep the records it decoded, see
// store/keel_database.h) and returns new objects that belong to the caller.
// No query writes.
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
//  4. each view in src/app/wiring.cc: made in MakeViews under the next
//     number (kBucketViewCount and the table in app/wiring.h grow with it)
//     and registered for the events it follows; the area's scenario tests
//     in the area's block of tests/views/CMakeLists.txt.
#ifndef TARNWICK_VIEWS_READ_MODEL_H_
#define TARNWICK_VIEWS_READ_MODEL_H_

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "search/search_engine.h"
#include "store/database.h"
#include "views/record_order.h"
#include "views/record_tree.h"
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
  // The same tree over the records read in place (record_tree.h); its
  // leaves are the stored records, whose ranks are 0 (EnergyRank and
  // TimeRank give them).
  Result<RecordTree<EngageItemNode>> GetEngageRecordTree() const;

  // The action's engage record, or the database's error unchanged.
  Result<EngageItemDetailData> GetEngageItem(std::string_view id) const;

  // ===== Weekly review (weekly_review_views.h, read_model_weekly_review.cc)

  // The last finished weekly review; when none was ever finished, the zero
  // ReviewedAt with Version -1 and no error. Every other error (a missing
  // bucket, an unreadable record) is returned.
  Result<WeeklyReviewData> GetLastWeeklyReview() const;

  // ===== Organize list and maybe (organize_list_views.h,
  //       read_model_organize_list.cc) =====================================

  // The organize bucket that holds the item, or the database's error
  // unchanged (ErrDataNotFound for an item still in clarify, trashed or
  // finished by a clarify or reclassify decision).
  Result<OrganizeItemListData> GetOrganizeItem(std::string_view id) const;

  // The maybe item's detail, or the database's error unchanged.
  Result<OrganizeMaybeItemDetailData> GetOrganizeMaybeItem(std::string_view id) const;

  // The maybe tree: the root (empty `Title`) lists the Unorganized group and
  // then the Organized group, both always present; each lists its items in
  // key order (the order of capture). Every maybe item is in the map.
  Result<Tree<OrganizeMaybeNode>> GetOrganizeMaybeNodes() const;
  // The same tree over the records read in place (record_tree.h).
  Result<RecordTree<OrganizeMaybeNode>> GetOrganizeMaybeRecordTree() const;

  // One node of the maybe tree: the root for the empty identifier, a group
  // with its members for a group's identifier, else the stored leaf (or the
  // database's error unchanged).
  Result<OrganizeMaybeNode> GetOrganizeMaybeNode(std::string_view id) const;

  // ===== Organize actions (organize_actions_views.h,
  //       read_model_organize_actions.cc) ==================================

  // The next-actions tree: the root ("Root") lists the Unassigned group
  // first (always present; the actions without a context), then one group
  // per context in use (`Id` = `Title` = the context) in byte order of the
  // title, capitals first. Members keep key order (the order of capture).
  // A context that equals an action's identifier or a fixed group's gets a
  // group of its own under a different identifier (its `Title` is still the
  // context), so that no node can list itself.
  Result<Tree<OrganizeEngageItemNode>> GetOrganizeActionsTree() const;
  // The same tree over the records read in place (record_tree.h).
  Result<RecordTree<OrganizeEngageItemNode>> GetOrganizeActionsRecordTree() const;

  // The action's detail with `Time` turned into its label by TimeToString
  // (the stored record keeps its text), or the database's error unchanged.
  Result<OrganizeEngageItemDetailData> GetOrganizeEngageItem(std::string_view id) const;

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
  // The same list over the records read in place (record_order.h); equal
  // times in key order. The order is kept from one read to the next.
  Result<OrderedRecords<ReflectWeeklyActionItemNode>> GetReflectWeeklyActionsRecords(
      Time since) const;

  // The weekly actions tree: the root lists the fixed group
  // ReflectWeeklyActionsUnassignedNode first (items without a context), then
  // one group per context in the order first met; members in key order.
  Result<Tree<ReflectWeeklyActionItemNode>> GetReflectWeeklyActionsTree() const;

  // The item's weekly record, or the database's error unchanged.
  Result<ReflectWeeklyActionItemDetailData> GetReflectWeeklyActionItem(std::string_view id) const;

  // ===== Organize archive (organize_archive_views.h,
  //       read_model_organize_archive.cc) ==================================

  // The archive tree: the root ("Root") lists "Unarchived" (items without
  // OrganizedAt) and then "Archived", both always present, each with its
  // items in key order. Every item is a child of exactly one group.
  Result<Tree<OrganizeArchiveItemNode>> GetOrganizeArchiveTree() const;
  // The same tree over the records read in place (record_tree.h).
  Result<RecordTree<OrganizeArchiveItemNode>> GetOrganizeArchiveRecordTree() const;

  // The archive item's detail, or the database's error unchanged.
  Result<OrganizeArchiveItemDetailData> GetOrganizeArchiveItem(std::string_view id) const;

  // ===== Organize calendar (organize_calendar_views.h,
  //       read_model_organize_calendar.cc) =================================

  // The calendar tree as of the last reference time (the screens pass the
  // current time): the root ("Root") lists "Unplanned" (items without a
  // start, in key order) and then "Planned" (items starting at or after
  // 00:00 of the reference's calendar day in the reference's own zone,
  // earliest first; equal starts in no defined order). Entries that start
  // before that midnight are in no group and not in the map. With no
  // reference time every planned entry is kept.
  Result<Tree<OrganizeCalendarItemNode>> GetOrganizeCalendarTree(
      std::span<const Time> references) const;
  // The same tree over the records read in place (record_tree.h).
  Result<RecordTree<OrganizeCalendarItemNode>> GetOrganizeCalendarRecordTree(
      std::span<const Time> references) const;
  Result<Tree<OrganizeCalendarItemNode>> GetOrganizeCalendarTree(
      std::initializer_list<Time> references = {}) const;

  // The calendar item's detail, or the database's error unchanged.
  Result<OrganizeCalendarItemDetailData> GetOrganizeCalendarItem(std::string_view id) const;

  // The records of the bucket "CalendarItemDetail", which no view writes and
  // nothing creates: on the databases this system makes both fail with
  // "no such bucket".
  Result<std::vector<CalendarItemDetailData>> GetCalendarItems() const;
  Result<CalendarItemDetailData> GetCalendarItem(std::string_view id) const;

  // ===== Organize waiting-for (organize_waiting_views.h,
  //       read_model_organize_waiting.cc) ==================================

  // The waiting-for tree: the root ("Root") lists "Unorganized" (items
  // without OrganizedAt) and then "Arranged", both always present, each with
  // its items in key order. Every item is a child of exactly one group.
  Result<Tree<OrganizeDelegateItemNode>> GetOrganizeDelegateTree() const;
  // The same tree over the records read in place (record_tree.h).
  Result<RecordTree<OrganizeDelegateItemNode>> GetOrganizeDelegateRecordTree() const;

  // The waiting-for item's detail, or the database's error unchanged.
  Result<OrganizeDelegateItemDetailData> GetOrganizeDelegateItem(std::string_view id) const;

  // ===== Projects (project_views.h, read_model_projects.cc) ================

  // Every project ever created (deactivated ones too), with its current
  // name in `Title`, ordered by the lower-cased name (equal names by
  // identifier).
  Result<std::vector<OrganizeProjectNode>> GetProjects() const;

  // The organize project tree: the root ("Root") lists the Active group,
  // then the Inactive group (OrganizeProjectsActiveNode/InactiveNode); each
  // group lists its projects by lower-cased name, equal names by
  // identifier. The view never marks a project active, so every project
  // lands under "Inactive". A record that cannot be a leaf (an empty
  // identifier, or one equal to a group's) is left out of the map.
  Result<Tree<OrganizeProjectNode>> GetOrganizeProjectTree() const;

  // The first project, in creation order, whose lower-cased name equals
  // `name` trimmed of surrounding white space and lower-cased; none (and no
  // error) when no project matches. Records that no ProjectCreated has
  // filled in yet (empty identifier) never match.
  Result<std::optional<OrganizeProjectDetailData>> GetProjectByName(std::string_view name) const;

  // The identifier of the project GetProjectByName finds; the empty text
  // and no error when there is none.
  Result<std::string> GetProjectId(std::string_view name) const;

  // The project's record, or the database's error unchanged
  // (ErrDataNotFound with the identifier for an unknown project). The two
  // are the same lookup under the names its callers use.
  Result<OrganizeProjectDetailData> GetProjectById(std::string_view id) const;
  Result<OrganizeProjectDetailData> GetOrganizeProject(std::string_view id) const;

  // The project's name, or GetProjectById's error.
  Result<std::string> GetProjectName(std::string_view id) const;

  // ===== Organize bucket status counts (organize_status.h,
  //       read_model_organize_status.cc) ===================================

  // The numbers of the organize tab's six rows (organize_status.h), under
  // the keys "calendar", "action", "waiting", "project", "archive" and
  // "maybe". Reads the clock once, for the calendar tree's day. The six tree
  // queries run in that order; the first that fails ends the call with its
  // error unchanged and no map.
  Result<OrganizeBucketStatusMap> GetOrganizeBucketStatusMap() const;

  // ===== Reflect daily calendar (reflect_daily_calendar_views.h,
  //       read_model_reflect_daily_calendar.cc) ============================

  // The planned calendar entries from today's midnight on (the calendar
  // date of `now` in now's own zone, 00:00:00; midnight itself included),
  // earliest first, later days included. Entries without a start are never
  // listed. Equal starts come in no defined order.
  Result<std::vector<ReflectDailyCalendarItemListData>> GetReflectDailyCalendarItems(
      Time now) const;

  // An unfinished idea: lists the bucket "ReflectDailyTicklerTree", which no
  // view writes and the system never creates, so on every real database it
  // returns the database's "no such bucket". Were the bucket there, the
  // result would be the root listing the stored nodes by TicklesAt.
  Result<Tree<ReflectDailyTicklerTreeNode>> GetReflectDailyTicklerTree(Time now) const;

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

  // The sizes of the reflect tab's lists (reflect_status.h), exactly the
  // twelve keys listed there. `now` fixes the current day, `since` is the
  // start of the review period (the last weekly review's ReviewedAt). The
  // queries run in the order of the keys; the first that fails ends the call
  // with its error unchanged and no map.
  Result<ReflectStatusCounts> GetReflectStatusCounts(Time now, Time since) const;

  // ===== Weekly lists (weekly_list_views.h, read_model_weekly_lists.cc) ====

  // The calendar entries of the current review period: starting at or after
  // `since` and at or before today's midnight (of `now`, in now's zone),
  // latest first. With the zero `since`, entries saved without a start are
  // included.
  Result<std::vector<ReflectDailyCalendarItemListData>> GetReflectWeeklyPastCalendarItems(
      Time now, Time since) const;

  // The same selection and order as GetReflectDailyCalendarItems(now).
  Result<std::vector<ReflectDailyCalendarItemListData>> GetReflectWeeklyUpcomingCalendarItems(
      Time now) const;

  // Every item waited for, ordered by lower-cased outcome (equal outcomes in
  // no defined order). `now` is not used.
  Result<std::vector<ReflectDelegateItemListData>> GetReflectDelegateItems(Time now) const;
  // The same list over the records read in place (record_order.h); equal
  // outcomes in key order. The order is kept from one read to the next.
  Result<OrderedRecords<ReflectDelegateItemListData>> GetReflectDelegateRecords() const;

  // ===== Reflect maybe (reflect_maybe_views.h, read_model_reflect_maybe.cc)

  // The maybe items due at `now` (ReviewAfter not after now; the zero time
  // counts as due), in creation order.
  Result<std::vector<ReflectMaybeItemListData>> GetReflectMaybeItems(Time now) const;

  // The item's review record, or the database's error unchanged
  // (ErrDataNotFound for an item that is not a maybe item).
  Result<ReflectMaybeItemDetailData> GetReflectMaybeItem(std::string_view id) const;

  // ===== History archive (history_archive_views.h,
  //       read_model_history_archive.cc) ===================================

  // Every archived item by month of `ArchivedAt` (in the zone it carries):
  // the root ("Root") lists the month groups ("2025-03") in the order their
  // newest items come, newest first; a group carries the `ArchivedAt` of its
  // newest item and lists its items newest first. Records with the zero
  // time are left out.
  Result<Tree<ReflectHistoryArchiveItemNode>> GetReflectHistoryArchiveTree() const;
  // The same months and items over the records read in place.
  Result<ArchiveMonths> GetReflectHistoryArchiveMonths() const;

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
  // The same weeks and items over the records read in place.
  Result<RetrospectiveWeeks> GetReflectHistoryRetrospectiveWeeks(Time now) const;
  // Both history trees keep their records' order by time between reads and
  // bring it up to date from the records written meanwhile (date_groups.h).

  // The item's retrospective texts, or the database's error unchanged.
  Result<ReflectHistoryRetrospectiveItemDetailData> GetReflectHistoryRetrospectiveDetail(
      std::string_view id) const;

  // ===== Project reflect list and project tree (project_reflect_views.h,
  //       read_model_project_reflect.cc) ===================================

  // The active projects of the weekly review, ordered by lower-cased name
  // (equal names by identifier); each with only the items still open at
  // `since` (zero time) or done or ending at or after it. Records that no
  // ProjectCreated has filled in yet (empty identifier) are left out.
  Result<std::vector<ReflectProjectNode>> GetReflectProjects(Time since) const;

  // One project with the same cut of its items, deactivated or not; the
  // database's error unchanged (ErrDataNotFound for an unknown project).
  Result<ReflectProjectNode> GetReflectProject(std::string_view project_id, Time since) const;

  // The project tree: the root (`Name` "Root") lists the Active group, then
  // the Inactive group (ProjectTreeActiveNode/InactiveNode, deactivated
  // projects); each group lists its projects by lower-cased name, equal
  // names by identifier. Every project node carries ClosedActions (items
  // done or ended before `now`) and OpenActions (the others); with the zero
  // `now` every item is open. Records that cannot be a leaf (an empty
  // identifier, or one equal to a group's) are left out of the map.
  Result<Tree<ProjectTreeNode>> GetProjectTree(Time now) const;
  // The same groups and projects over the records read in place
  // (record_tree.h); its leaves are the stored records, without the counts.
  Result<RecordTree<ProjectTreeNode>> GetProjectRecordTree() const;

  // One project node with its two counts at `now`; the database's error
  // unchanged.
  Result<ProjectTreeNode> GetProject(std::string_view project_id, Time now) const;

  // ===== Reading ahead (read_model_read_ahead.cc) ======================

  // The view database keeps the records it decoded (store/keel_database.h):
  // a tab's first load after an unlock decodes the buckets it reads, later
  // loads find them kept. ReadAhead reads the buckets that the loads of the
  // tab of `phase` ("clarify", "organize", "reflect", "engage"; its organize
  // buckets and reflect views included) read whole, as the record types
  // their queries take, and returns nothing else, so that a window can pay
  // for the decoding on a thread of its own. Other phases read nothing.
  // Stops before the next bucket once `stop` is requested; the first failed
  // read's error.
  Status ReadAhead(std::string_view phase, std::stop_token stop = {}) const;

  // Whether ReadAhead reads anything for `phase`.
  static bool ReadsAhead(std::string_view phase);

 private:
  // One record by key: the record, or the database's error unchanged.
  template <typename R>
  Result<R> GetRecord(std::string_view bucket, std::string_view key) const {
    return db_->GetRecord<R>(bucket, key);
  }

  // Every record of the bucket, in key order, or the database's error.
  template <typename R>
  Result<std::vector<R>> ListRecords(std::string_view bucket) const {
    std::vector<R> records;
    if (auto s = db_->List(bucket, records); !s) return std::unexpected(s.error());
    return records;
  }

  // Every record of the bucket, in key order, read in place (for queries
  // that count or pick a few), or the database's error.
  template <typename R>
  Result<store::SharedRecords<R>> SharedRecords(std::string_view bucket) const {
    return db_->ListShared<R>(bucket);
  }

  std::shared_ptr<store::Database> db_;
  std::shared_ptr<search::SearchEngine> se_;
  Clock clock_;
  // The history buckets' records in the order of their times (no record
  // and no text of one), kept from one read to the next.
  std::shared_ptr<DateGroupOrder> archive_order_;
  std::shared_ptr<DateGroupOrder> retrospective_order_;
  // The weekly lists' records in their orders, kept likewise: the finished
  // actions by time (each entry keeps its record's time), the items waited
  // for by outcome (the entries keep nothing; the outcomes are read from
  // the records).
  std::shared_ptr<RecordOrder<Time>> weekly_actions_order_;
  std::shared_ptr<RecordOrder<bool>> waiting_order_;
};

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_READ_MODEL_H_
