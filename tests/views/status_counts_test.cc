// The status counts and the next clarify item, which read their buckets
// without building the trees and lists they stand for, against those trees
// and lists themselves, on stored records of every odd shape a damaged or
// foreign view database could hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "harness.h"
#include "status_support.h"

namespace tarnwick::views::testing {
namespace {

// What the organize tab's six rows stand for: the two groups of each tree.
template <typename Node>
int64_t GroupSize(const Tree<Node>& tree, std::string_view id) {
  // Counts the direct children listed under the group `id`. A group missing from the tree, or one
  // with a null child list, counts as 0.
  auto it = tree.find(id);
  if (it == tree.end() || !it->second.ChildIds) return 0;
  return static_cast<int64_t>(it->second.ChildIds->size());
}

// One organize row: the sizes of the tree's two fixed groups, in the order given. The caller
// checks that `tree` holds a value before this dereferences it.
template <typename Node>
OrganizeBucketStatus TwoGroups(const Result<Tree<Node>>& tree, const FixedGroup& first,
                               const FixedGroup& second) {
  return {GroupSize(*tree, first.Id), GroupSize(*tree, second.Id)};
}

// Empty text stands for success, so two results compare equal when both succeed or both fail with
// the same message.
template <typename T>
std::string ErrorOf(const Result<T>& r) {
  return r ? "" : r.error().Message();
}

// The rows computed from the tree queries, or the first query's error.
Result<OrganizeBucketStatusMap> RowsFromTrees(const ReadModel& m, Time now) {
  // Each query runs only after the one before it succeeded. The first error is returned, and the
  // later queries are never run.
  OrganizeBucketStatusMap rows;
  auto calendar = m.GetOrganizeCalendarTree({now});
  if (!calendar) return std::unexpected(calendar.error());
  rows["calendar"] =
      TwoGroups(calendar, OrganizeCalendarUnplannedNode, OrganizeCalendarPlannedNode);
  auto actions = m.GetOrganizeActionsTree();
  if (!actions) return std::unexpected(actions.error());
  // The action row splits the tree's leaves into those listed directly in the unassigned group and
  // all the rest. For example, 5 leaves with 2 unassigned give {2, 3}.
  const int64_t unassigned = GroupSize(*actions, OrganizeActionsUnassignedNode.Id);
  rows["action"] = {unassigned, CountLeaves(*actions) - unassigned};
  auto waiting = m.GetOrganizeDelegateTree();
  if (!waiting) return std::unexpected(waiting.error());
  rows["waiting"] = TwoGroups(waiting, OrganizeWaitingUnorganizedNode, OrganizeWaitingArrangedNode);
  // The project tree is read with the zero time here, not with `now`.
  auto projects = m.GetProjectTree(Time());
  if (!projects) return std::unexpected(projects.error());
  rows["project"] = TwoGroups(projects, ProjectTreeActiveNode, ProjectTreeInactiveNode);
  auto archive = m.GetOrganizeArchiveTree();
  if (!archive) return std::unexpected(archive.error());
  rows["archive"] = TwoGroups(archive, OrganizeArchiveUnarchivedNode, OrganizeArchiveArchivedNode);
  auto maybe = m.GetOrganizeMaybeNodes();
  if (!maybe) return std::unexpected(maybe.error());
  rows["maybe"] = TwoGroups(maybe, OrganizeMaybeUnorganizedNode, OrganizeMaybeOrganizedNode);
  return rows;
}

// The reflect counts computed from the list and tree queries.
Result<ReflectStatusCounts> CountsFromQueries(const ReadModel& m, Time now, Time since) {
  // Uses the same twelve keys as the production counts. Each value is a list's size or a tree's
  // leaf count.
  ReflectStatusCounts counts;
  // Starts as success. Once it holds an error, both lambdas skip their work, so the first failing
  // query's error is kept. All twelve queries are still called, because the arguments are
  // evaluated before a lambda checks.
  Status failed;
  auto list = [&](const char* key, const auto& result) {
    if (!failed) return;
    if (!result) {
      failed = std::unexpected(result.error());
      return;
    }
    counts[key] = static_cast<int64_t>(result->size());
  };
  auto tree = [&](const char* key, const auto& result) {
    if (!failed) return;
    if (!result) {
      failed = std::unexpected(result.error());
      return;
    }
    counts[key] = CountLeaves(*result);
  };
  list("daily-calendar", m.GetReflectDailyCalendarItems(now));
  tree("daily-actions", m.GetReflectDailyActionsTree());
  list("weekly-actions", m.GetReflectWeeklyActionsList(since));
  list("weekly-past-events", m.GetReflectWeeklyPastCalendarItems(now, since));
  list("weekly-upcoming-events", m.GetReflectWeeklyUpcomingCalendarItems(now));
  list("weekly-waiting-items", m.GetReflectDelegateItems(now));
  list("weekly-projects", m.GetReflectProjects(now));
  list("weekly-maybe-items", m.GetReflectMaybeItems(now));
  tree("history-actions", m.GetReflectArchiveActionsTree());
  tree("history-calendar", m.GetReflectArchiveCalendarTree(now));
  tree("history-retrospective", m.GetReflectHistoryRetrospectiveTree(now));
  tree("history-archive", m.GetReflectHistoryArchiveTree());
  if (!failed) return std::unexpected(failed.error());
  return counts;
}

// One stored record, written alike into every bucket the counts read (each
// record type takes the fields it knows and ignores the others).
struct StoredRow {
  // `key` is the storage key and `id` is the record's Id. The cases below let the two differ, and
  // let one id repeat under several keys.
  std::string key;
  std::string id;
  std::string context = "";
  // One time that fills every time field of the record. The zero time is written as it is.
  Time at = Time();
  // Written both as IsOrganized and as Deactivated.
  bool flag = false;
};

// Every bucket that Store empties and fills. Both GetOrganizeBucketStatusMap and
// GetReflectStatusCounts are compared over these.
constexpr std::string_view kCountedBuckets[] = {
    kOrganizeCalendarItemTreeBucket,
    kOrganizeEngageItemTreeBucket,
    kOrganizeDelegateItemTreeBucket,
    kOrganizeArchiveItemTreeBucket,
    kOrganizeMaybeListBucket,
    kReflectProjectListBucket,
    kReflectDailyCalendarItemListBucket,
    kReflectDailyActionItemTreeBucket,
    kReflectWeeklyActionItemTreeBucket,
    kReflectDelegateItemListBucket,
    kReflectMaybeItemListBucket,
    kReflectArchiveActionItemTreeBucket,
    kReflectHistoryRetrospectiveItemTreeBucket,
    kReflectHistoryArchiveItemTreeBucket,
};

// Builds the same JSON record for every bucket. The one context string fills Context and Name, the
// one time fills all seven time fields in RFC 3339, and the one flag fills both booleans.
Json RecordOf(const StoredRow& row) {
  Json record = Json::object();
  record["Id"] = row.id;
  record["Context"] = row.context;
  record["Name"] = row.context;
  for (const char* field : {"StartsAt", "OrganizedAt", "FinishedAt", "ReviewAfter", "ArchivedAt",
                            "HappenedAt", "CapturedAt"}) {
    record[field] = row.at.Rfc3339();
  }
  record["IsOrganized"] = row.flag;
  record["Deactivated"] = row.flag;
  return record;
}

// A fixture that plants identical raw records in every counted bucket. It then compares the status
// reads against the full tree and list queries on the same data.
class StatusCountsTest : public ScenarioTest {
 protected:
  // Wednesday 5 March 2025, 10:00 at UTC+1 (ISO week 2025-W10).
  ScenarioOptions Options() const override {
    return {.start = Time::FromDate(2025, 3, 5, 10, 0, 0, 0, kPlusOne)};
  }

  // A day of March 2025 at the given hour in the +1 zone. For example, At(5, 0) is today's
  // midnight.
  Time At(int day, int hour) const { return Time::FromDate(2025, 3, day, hour, 0, 0, 0, kPlusOne); }

  // Empties every counted bucket first, so each case holds only its own rows. Then each row goes
  // under its key into every bucket.
  void Store(const std::vector<StoredRow>& rows) {
    std::vector<std::string> buckets(std::begin(kCountedBuckets), std::end(kCountedBuckets));
    ASSERT_TRUE(s().models().EmptyBuckets(buckets));
    for (const StoredRow& row : rows) {
      for (std::string_view bucket : kCountedBuckets) {
        ASSERT_TRUE(s().models().PutJson(bucket, row.key, RecordOf(row)));
      }
    }
  }
};

// For each stored case, the organize rows and the reflect counts must equal what the tree and list
// queries give on that same data.
TEST_F(StatusCountsTest, CountsEqualWhatTheTreesAndListsHold) {
  const Time now = s().Now();
  const Time midnight = At(5, 0);
  // A week before the 1st at noon: 22 February, 12:00 at +1.
  const Time last_week = At(1, 12).AddDate(0, 0, -7);
  struct Case {
    const char* label;
    std::vector<StoredRow> rows;
  };
  // The cases probe the edges. Times sit at, and one minute either side of, midnight, now and last
  // week. Other cases use repeated identifiers, empty ones, ones equal to fixed group ids, and
  // keys, contexts or ids shaped like week or month labels.
  const Case cases[] = {
      {"no records", {}},
      {"records under their identifiers, times on every boundary",
       {
           {"k1", "k1", "home", midnight, false},
           {"k2", "k2", "", Time(), true},
           {"k3", "k3", "Home", now.Add(kHour), true},
           {"k4", "k4", "work", last_week, false},
           {"k5", "k5", "work", now, false},
           {"k6", "k6", "", At(1, 9).AddDate(0, -2, 0), true},
           {"k7", "k7", "home", midnight.Add(kMinute)},
           {"k8", "k8", "", midnight.Add(-kMinute), true},
           {"k9", "k9", "work", now.Add(kMinute)},
           {"k10", "k10", "work", last_week.Add(-kMinute)},
       }},
      {"one identifier under several keys",
       {
           {"k1", "a", "home", midnight},
           {"k2", "a", "", Time(), true},
           {"k3", "b", "home", now.Add(-kHour)},
           {"k4", "a", "work", last_week, true},
       }},
      {"empty and reserved identifiers",
       {
           {"k1", "", "home", midnight},
           {"k2", std::string(OrganizeActionsUnassignedNode.Id), "", now},
           {"k3", std::string(ProjectTreeActiveNode.Id), "work", Time(), true},
           {"k4", std::string(OrganizeCalendarPlannedNode.Id), "work", now.Add(kHour)},
           {"k5", std::string(OrganizeMaybeOrganizedNode.Id), "", last_week, true},
           {"k6", "k6", "home", midnight},
       }},
      {"contexts, weeks and months that name an item",
       {
           {"home", "home", "errands", midnight},
           {"k2", "k2", "home", now},
           {"k3", "k3", std::string(OrganizeActionsUnassignedNode.Id), now},
           {"2025-W10", "2025-W10", "", now.Add(-kHour)},
           {"2025-03", "2025-03", "", At(2, 9)},
           {"k6", "k6", "2025-W10", At(4, 9), true},
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Store(c.rows);
    for (int round = 0; round < 2; ++round) {  // read from the file, then kept
      const auto rows = s().model().GetOrganizeBucketStatusMap();
      const auto expected_rows = RowsFromTrees(s().model(), now);
      ASSERT_TRUE(rows) << rows.error().Message();
      ASSERT_TRUE(expected_rows) << expected_rows.error().Message();
      EXPECT_EQ(*rows, *expected_rows);
      // Four bounds, from the zero time up to now, each compared against the same queries given
      // that bound.
      for (Time since : {Time(), last_week, midnight, now}) {
        const auto counts = s().model().GetReflectStatusCounts(now, since);
        const auto expected = CountsFromQueries(s().model(), now, since);
        ASSERT_TRUE(counts) << counts.error().Message();
        ASSERT_TRUE(expected) << expected.error().Message();
        EXPECT_EQ(*counts, *expected) << since.Rfc3339();
      }
    }
  }
}

// A record that does not decode fails the counts with the error its query
// gives.
TEST_F(StatusCountsTest, ARecordThatDoesNotDecodeFailsLikeItsQuery) {
  // For each bucket in turn, one good row goes into every bucket. Then, in this bucket alone, a
  // row is planted whose listed fields all hold JSON arrays instead of their values.
  const Time now = s().Now();
  for (std::string_view bucket : kCountedBuckets) {
    SCOPED_TRACE(bucket);
    Store({{"k1", "k1", "home", now}});
    Json bad = RecordOf({"k2", "k2"});
    for (const char* field :
         {"Context", "Name", "Outcome", "Contact", "StartsAt", "OrganizedAt", "IsOrganized",
          "Deactivated", "FinishedAt", "ReviewAfter", "ArchivedAt", "HappenedAt", "ModifiedAt"}) {
      bad[field] = Json::array();
    }
    ASSERT_TRUE(s().models().PutJson(bucket, "k2", bad));
    const auto rows = s().model().GetOrganizeBucketStatusMap();
    const auto expected_rows = RowsFromTrees(s().model(), now);
    // Both sides must give the same message, or both succeed when the damaged bucket is not one
    // this side reads.
    EXPECT_EQ(ErrorOf(rows), ErrorOf(expected_rows));
    const auto counts = s().model().GetReflectStatusCounts(now, Time());
    const auto expected = CountsFromQueries(s().model(), now, Time());
    EXPECT_EQ(ErrorOf(counts), ErrorOf(expected));
    // At least one of the two reads must fail, since every counted bucket feeds the organize rows
    // or the reflect counts.
    EXPECT_FALSE(rows && counts);
  }
}

// The next clarify item is the earliest row whose detail exists.
TEST_F(StatusCountsTest, NextClarifyItemIsTheEarliestRowWithADetail) {
  struct Case {
    const char* label;
    std::vector<StoredRow> rows;
    std::vector<std::string> details;
    std::string expected;  // empty: none
  };
  // In the cross-zone case, a is 3 March 09:00 at +1, that is 08:00 UTC. b is 3 March 05:00 at
  // UTC−5, that is 10:00 UTC. So a is earlier. In the skipping case, b and c are earlier but have
  // no detail, so a is chosen.
  const Case cases[] = {
      {"nothing waits", {}, {}, ""},
      {"the earliest, whatever the key order",
       {{"a", "a", "", At(3, 9)}, {"b", "b", "", At(1, 9)}, {"c", "c", "", At(2, 9)}},
       {"a", "b", "c"},
       "b"},
      {"instants compared across zones",
       {{"a", "a", "", At(3, 9)},
        {"b", "b", "", Time::FromDate(2025, 3, 3, 5, 0, 0, 0, Zone::Fixed(-5 * 3600))}},
       {"a", "b"},
       "a"},
      {"rows without a detail skipped",
       {{"a", "a", "", At(4, 9)}, {"b", "b", "", At(1, 9)}, {"c", "c", "", At(2, 9)}},
       {"a"},
       "a"},
      {"no row has a detail", {{"a", "a", "", At(4, 9)}, {"b", "b", "", At(1, 9)}}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Both the row bucket and the detail bucket are emptied for every case, so no case sees
    // another's records.
    ASSERT_TRUE(s().models().EmptyBuckets(
        {std::string(kClarifyItemListBucket), std::string(kClarifyItemDetailBucket)}));
    for (const StoredRow& row : c.rows) {
      ASSERT_TRUE(s().models().PutJson(kClarifyItemListBucket, row.key, RecordOf(row)));
    }
    for (const std::string& id : c.details) {
      // Details are keyed by identifier, while the rows above are keyed by `key`; in these cases
      // the two are the same.
      ASSERT_TRUE(s().models().Put(kClarifyItemDetailBucket, id,
                                   ClarifyItemDetailData{.Id = id, .Outcome = "item " + id}));
    }
    auto next = s().model().GetNextClarifyItemDetail();
    ASSERT_TRUE(next) << next.error().Message();
    // An empty expectation means no item was found. A found item is compared by its Id.
    EXPECT_EQ(*next ? (*next)->Id : "", c.expected);
  }
}

}  // namespace
}  // namespace tarnwick::views::testing
