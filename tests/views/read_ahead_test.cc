// Reading ahead: what ReadModel::ReadAhead reads for a tab covers every
// bucket that the tab's queries read whole, as the same record types, so
// that the records the view database keeps from the read ahead serve them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace tarnwick::views::testing {
namespace {

// The view database, noting every whole bucket listed and the record type
// it was decoded as.
class ListedBuckets final : public store::Database {
 public:
  // Every call is passed on unchanged to the wrapped database; only the two listing calls also
  // note what they list, so the queries behave as they would against the view database itself.
  explicit ListedBuckets(std::shared_ptr<store::Database> inner) : inner_(std::move(inner)) {}
  Status Create(const std::vector<const store::Createable*>& c) override {
    return inner_->Create(c);
  }
  Status Delete(std::string_view b, std::string_view k) override { return inner_->Delete(b, k); }
  Result<Json> GetJson(std::string_view b, std::string_view k) override {
    return inner_->GetJson(b, k);
  }
  Result<std::vector<Json>> ListJson(std::string_view b) override {
    // A raw JSON listing is noted with a null type, so it is matched only by a raw listing of the
    // same bucket and never by a decoded one.
    listed.emplace(std::string(b), nullptr);
    return inner_->ListJson(b);
  }
  Result<store::SharedRecordList> ListDecoded(std::string_view b,
                                              const store::RecordType& type) override {
    // The type is noted by its address, so the same bucket decoded as another record type makes a
    // separate entry that the read ahead must match as well.
    listed.emplace(std::string(b), &type);
    return inner_->ListDecoded(b, type);
  }
  Status PutJson(std::string_view b, std::string_view k, const Json& v) override {
    return inner_->PutJson(b, k, v);
  }
  Status SetNoSync(bool no_sync) override { return inner_->SetNoSync(no_sync); }
  Status UpdateJson(std::string_view b, std::string_view k, const JsonChange& c) override {
    return inner_->UpdateJson(b, k, c);
  }

  // Pairs of bucket name and record type; listing a bucket again as the same type adds nothing.
  std::set<std::pair<std::string, const store::RecordType*>> listed;

 private:
  std::shared_ptr<store::Database> inner_;
};

class ReadAheadTest : public ScenarioTest {};

// Each tab with the queries its loads run (its organize buckets and reflect
// views included), as the screens call them.
TEST_F(ReadAheadTest, CoversEveryBucketTheTabsQueriesList) {
  const Time now = s().Now();
  struct Case {
    const char* phase;
    std::function<void(const ReadModel&)> queries;
  };
  const Case cases[] = {
      {"clarify", [](const ReadModel& m) { (void)m.GetNextClarifyItemDetail(); }},
      {"organize",
       [now](const ReadModel& m) {
         (void)m.GetOrganizeBucketStatusMap();
         (void)m.GetOrganizeCalendarTree({now});
         (void)m.GetOrganizeActionsTree();
         (void)m.GetOrganizeDelegateTree();
         (void)m.GetOrganizeMaybeNodes();
         (void)m.GetProjectTree(now);
         (void)m.GetOrganizeArchiveTree();
         (void)m.GetProjects();
       }},
      {"reflect",
       [now](const ReadModel& m) {
         (void)m.GetLastWeeklyReview();
         (void)m.GetReflectStatusCounts(now, Time());
         (void)m.GetReflectDailyCalendarItems(now);
         (void)m.GetReflectDailyActionsTree();
         (void)m.GetReflectWeeklyPastCalendarItems(now, Time());
         (void)m.GetReflectWeeklyUpcomingCalendarItems(now);
         (void)m.GetReflectWeeklyActionsList(Time());
         (void)m.GetReflectDelegateItems(now);
         (void)m.GetReflectMaybeItems(now);
         (void)m.GetReflectProjects(Time());
         (void)m.GetReflectHistoryRetrospectiveWeeks(now);
         (void)m.GetReflectHistoryArchiveTree();
         (void)m.GetProjects();
       }},
      {"engage", [](const ReadModel& m) { (void)m.GetEngageTree(); }},
      {"capture", [](const ReadModel&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    // A fresh wrapper for each phase, so both sets start empty, while both wrappers share the
    // scenario's view database and see the same records.
    auto read_ahead = std::make_shared<ListedBuckets>(s().view_database());
    // Both models get a clock fixed at `now`, so the read ahead and the queries work from the same
    // instant.
    TARNWICK_ASSERT_OK(ReadModel(read_ahead, nullptr, [now] { return now; }).ReadAhead(c.phase));
    auto loads = std::make_shared<ListedBuckets>(s().view_database());
    c.queries(ReadModel(loads, nullptr, [now] { return now; }));
    // Only inclusion is checked: the read ahead may list buckets that none of these queries lists.
    for (const auto& [bucket, type] : loads->listed) {
      EXPECT_TRUE(read_ahead->listed.contains({bucket, type})) << bucket << " is not read ahead";
    }
    // ReadsAhead must agree with what ReadAhead does: a phase it reports false for lists no
    // bucket, and one it reports true for lists at least one.
    EXPECT_EQ(ReadModel::ReadsAhead(c.phase), !read_ahead->listed.empty());
  }
}

TEST_F(ReadAheadTest, StopsBeforeReadingOnceAskedTo) {
  auto listed = std::make_shared<ListedBuckets>(s().view_database());
  std::stop_source stop;
  // The stop is requested before the call, so ReadAhead must return OK without listing a single
  // bucket.
  stop.request_stop();
  TARNWICK_ASSERT_OK(ReadModel(listed, nullptr).ReadAhead("reflect", stop.get_token()));
  EXPECT_TRUE(listed->listed.empty());
}

}  // namespace
}  // namespace tarnwick::views::testing
