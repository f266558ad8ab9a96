// The history trees and the weekly lists of finished actions and of items
// waited for keep their records' order from one read to the next and bring
// it up to date from the records written meanwhile (views/date_groups.h,
// views/record_order.h). After every kind of change the scenario's read
// model answers as a read model made afresh over the same records, which
// sorts them all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "harness.h"
#include "reflect_test_support.h"
#include "views/reflect_support.h"

namespace tarnwick::views::testing {
namespace {

using ::testing::ElementsAre;

using RetroNode = ReflectHistoryRetrospectiveItemNode;
using ArchiveNode = ReflectHistoryArchiveItemNode;
using WeeklyNode = ReflectWeeklyActionItemNode;
using WaitingRow = ReflectDelegateItemListData;

// Fixture on top of ScenarioTest. Its fields hold the results of the latest reads, so records that
// one check reads stay alive while the next change is applied and the check after it runs.
class HistoryOrderTest : public ScenarioTest {
 protected:
  // The trees and lists of the scenario's read model equal those of a new
  // one. The records read stay held until the next call, as a screen holds
  // the records it shows, unless `hold` is false.
  void ExpectAsIfReadAfresh(bool hold = true) {
    // The four ordered reads come first and are kept in the fields, so the scenario's model
    // answers the comparisons below while holding what it has just read, as a screen would.
    shown_weeks_ = Must(s().model().GetReflectHistoryRetrospectiveWeeks(s().Now()));
    shown_months_ = Must(s().model().GetReflectHistoryArchiveMonths());
    shown_done_ = Must(s().model().GetReflectWeeklyActionsRecords(Time()));
    shown_waiting_ = Must(s().model().GetReflectDelegateRecords());
    // With `hold` false, the comma-joined assignments empty all four fields at once. The next
    // change then meets a model that holds nothing read before.
    if (!hold) shown_weeks_ = {}, shown_months_ = {}, shown_done_ = {}, shown_waiting_ = {};
    // The fresh model shares the scenario's view database, and its clock reads the scenario's
    // Now(). Both models therefore answer over the same records at the same instant, and differ
    // only in whether the order was kept or sorted anew.
    ReadModel fresh(s().view_database(), nullptr, [this] { return s().Now(); });
    // Three starting times are checked: zero (every record), the Monday morning that several items
    // share, and the first of May, where the "newer items" step adds records.
    for (Time since : {Time(), At(2025, 3, 3, 9), At(2025, 5, 1)}) {
      SCOPED_TRACE(since.Rfc3339());
      EXPECT_EQ(Must(s().model().GetReflectWeeklyActionsList(since)),
                Must(fresh.GetReflectWeeklyActionsList(since)));
    }
    EXPECT_EQ(Must(s().model().GetReflectDelegateItems(s().Now())),
              Must(fresh.GetReflectDelegateItems(s().Now())));
    auto kept_retro = Must(s().model().GetReflectHistoryRetrospectiveTree(s().Now()));
    auto fresh_retro = Must(fresh.GetReflectHistoryRetrospectiveTree(s().Now()));
    // The walked node lists of the two trees are compared before the trees as wholes. Both
    // comparisons must hold.
    EXPECT_EQ(WalkTree(kept_retro).nodes, WalkTree(fresh_retro).nodes);
    EXPECT_TRUE(kept_retro == fresh_retro);
    auto kept_archive = Must(s().model().GetReflectHistoryArchiveTree());
    auto fresh_archive = Must(fresh.GetReflectHistoryArchiveTree());
    EXPECT_EQ(WalkTree(kept_archive).nodes, WalkTree(fresh_archive).nodes);
    EXPECT_TRUE(kept_archive == fresh_archive);
  }

 private:
  // Records held between calls. Each call replaces them, so what one check read is released only
  // by the next check's read.
  RetrospectiveWeeks shown_weeks_;
  ArchiveMonths shown_months_;
  OrderedRecords<WeeklyNode> shown_done_;
  OrderedRecords<WaitingRow> shown_waiting_;
};

TEST_F(HistoryOrderTest, KeptOrderAnswersAsAFreshSortAfterEveryChange) {
  // Item ids in the order they were made. Later steps pick items by index: done[1] and filed[0]
  // are at `monday`, and done[3] and done[4] are the 00:30 item and the 2024-12-30 item.
  std::vector<std::string> done, filed;
  // Items at equal times (listed in key order), across weeks and months,
  // one at 00:30 on a Monday at +01:00 (Sunday in UTC).
  const Time monday = At(2025, 3, 3, 9);
  // One finished item and one archived item for each time. The two `monday` entries give equal
  // times, broken only by key.
  for (Time t : {monday, monday, At(2025, 2, 24), At(2025, 3, 10, 0, 30, 60), At(2024, 12, 30)}) {
    done.push_back(FinishedAt(t));
    filed.push_back(ArchivedAt(t));
  }
  // Items waited for, two of them with outcomes equal but for case.
  std::vector<std::string> waiting;
  // Captures an item, clarifies it as delegated, and appends its id to `waiting`. The "newer
  // items" and "many items" steps call it again later.
  auto delegated = [&](std::string outcome) {
    std::string id = NewItem(std::move(outcome));
    EXPECT_TRUE(s().ClarifyDelegate(id));
    waiting.push_back(id);
  };
  // waiting[0] is "beta", [1] is "Beta", [2] is "alpha", [3] is "gamma" and [4] is "beta" again,
  // so the list must order equal outcomes and outcomes that differ only by case.
  for (const char* outcome : {"beta", "Beta", "alpha", "gamma", "beta"}) delegated(outcome);
  // Now lies after every time above, so the retrospective, which lists only up to now, shows all
  // of them.
  s().SetNow(At(2025, 6, 1));

  struct Step {
    const char* what;
    std::function<void()> change;
  };
  // The steps run in order on one scenario. Each change lands on the records, and on the held
  // reads, left by the steps before it.
  const Step steps[] = {
      {"first read", [] {}},
      {"newer items",
       [&] {
         done.push_back(FinishedAt(At(2025, 5, 1)));
         filed.push_back(ArchivedAt(At(2025, 5, 1)));
         delegated("Alpha");
       }},
      {"items at the time of others",
       [&] {
         // A third item at `monday`, and a second archived item at the time of filed[2]. Both tie
         // with records the kept order already holds.
         done.push_back(FinishedAt(monday));
         filed.push_back(ArchivedAt(At(2025, 2, 24)));
       }},
      {"items taken out",
       [&] {
         // Takes a `monday` finished item, an archived item and the "Beta" delegated item out of
         // their lists by moving them to maybe.
         ASSERT_TRUE(s().ReclassifyMaybe(done[1]));
         ASSERT_TRUE(s().ReclassifyMaybe(filed[0]));
         ASSERT_TRUE(s().ReclassifyMaybe(waiting[1]));
       }},
      {"items put back at another time",
       [&] {
         // Now moves back to 20 May before the items return. Their new times therefore differ from
         // their first ones and fall between the existing records.
         s().SetNow(At(2025, 5, 20));
         ASSERT_TRUE(s().ReclassifyFinish(done[1]));
         ASSERT_TRUE(s().ReclassifyArchive(filed[0]));
         ASSERT_TRUE(s().ReclassifyDelegate(waiting[1]));
       }},
      {"records written anew with other times",
       [&] {
         // This first check runs with nothing held. The plants below then rewrite records,
         // bypassing events, before any read is kept; the check at the end of the block covers the
         // case where reads are held.
         ExpectAsIfReadAfresh(/*hold=*/false);  // with nothing read before held
         // Moves done[4] and filed[4] back to 2024-02-02 and changes waiting[4]'s outcome, so each
         // record must move to a new place in the order.
         Plant(s(), kReflectHistoryRetrospectiveItemTreeBucket, done[4],
               ToJson(RetroNode{.Id = done[4], .Title = "moved", .HappenedAt = At(2024, 2, 2)}));
         Plant(s(), kReflectHistoryArchiveItemTreeBucket, filed[4],
               ToJson(ArchiveNode{.Id = filed[4], .Title = "moved", .ArchivedAt = At(2024, 2, 2)}));
         Plant(s(), kReflectWeeklyActionItemTreeBucket, done[4],
               ToJson(WeeklyNode{.Id = done[4], .Title = "moved", .FinishedAt = At(2024, 2, 2)}));
         Plant(s(), kReflectDelegateItemListBucket, waiting[4],
               ToJson(WaitingRow{.Id = waiting[4], .Outcome = "zeta"}));
         ExpectAsIfReadAfresh();
         // A second round of rewrites while reads are held. The buckets are written in a different
         // order, and the new times and outcomes move records forward.
         Plant(s(), kReflectWeeklyActionItemTreeBucket, done[3],
               ToJson(WeeklyNode{.Id = done[3], .Title = "moved", .FinishedAt = At(2025, 5, 1)}));
         Plant(s(), kReflectDelegateItemListBucket, waiting[3],
               ToJson(WaitingRow{.Id = waiting[3], .Outcome = "Aardvark"}));
         Plant(s(), kReflectHistoryRetrospectiveItemTreeBucket, done[3],
               ToJson(RetroNode{.Id = done[3], .Title = "moved", .HappenedAt = At(2025, 1, 2)}));
         Plant(s(), kReflectHistoryArchiveItemTreeBucket, filed[3],
               ToJson(ArchiveNode{.Id = filed[3], .Title = "moved", .ArchivedAt = At(2025, 4, 2)}));
       }},
      {"records without a time or an identifier",
       [&] {
         // Records lacking a time or an id. The kept order and a fresh sort must place or drop
         // them alike.
         Plant(s(), kReflectHistoryRetrospectiveItemTreeBucket, "no-time",
               ToJson(RetroNode{.Id = "no-time"}));
         Plant(s(), kReflectHistoryRetrospectiveItemTreeBucket, "no-id",
               ToJson(RetroNode{.HappenedAt = monday}));
         Plant(s(), kReflectHistoryArchiveItemTreeBucket, "no-time",
               ToJson(ArchiveNode{.Id = "no-time"}));
         Plant(s(), kReflectWeeklyActionItemTreeBucket, "no-time",
               ToJson(WeeklyNode{.Id = "no-time"}));
         Plant(s(), kReflectDelegateItemListBucket, "no-id", ToJson(WaitingRow{.Outcome = "beta"}));
       }},
      {"newer and older records of an item under other keys",
       [&] {
         // Copies of items under foreign keys, one newer and one older than the item's own record.
         // FindsTheRecordThatARowShows below shows that the weeks list the newer copy.
         Plant(s(), kReflectHistoryRetrospectiveItemTreeBucket, "copy-newer",
               ToJson(RetroNode{.Id = done[0], .Title = "newer", .HappenedAt = At(2025, 4, 2)}));
         Plant(s(), kReflectHistoryRetrospectiveItemTreeBucket, "copy-older",
               ToJson(RetroNode{.Id = done[2], .Title = "older", .HappenedAt = At(2020, 1, 1)}));
         Plant(s(), kReflectHistoryArchiveItemTreeBucket, "copy-newer",
               ToJson(ArchiveNode{.Id = filed[2], .Title = "newer", .ArchivedAt = At(2025, 4, 2)}));
       }},
      {"records named like a week and a month",
       [&] {
         // Keys that equal a week's group id and a month's group id, with times in other periods.
         Plant(s(), kReflectHistoryRetrospectiveItemTreeBucket, "2025-W10",
               ToJson(RetroNode{.Id = "2025-W10", .HappenedAt = At(2025, 1, 8)}));
         Plant(s(), kReflectHistoryArchiveItemTreeBucket, "2025-03",
               ToJson(ArchiveNode{.Id = "2025-03", .ArchivedAt = At(2025, 1, 8)}));
       }},
      {"a calendar entry whose start comes",
       [&] {
         // The entry starts two hours after now. It is checked once before its start and, via the
         // loop's check, once after three hours have passed, so it enters the retrospective while
         // reads are held.
         std::string id = NewItem("meeting");
         ASSERT_TRUE(s().ClarifyCalendar(id));
         ASSERT_TRUE(s().OrganizeCalendar(id, s().Now().Add(2 * kHour)));
         ExpectAsIfReadAfresh();
         s().Advance(3 * kHour);
       }},
      {"planted records deleted",
       [&] {
         // Removes every record planted above from each bucket. The check that follows sees the
         // event-written records only.
         for (const char* key : {"no-time", "no-id", "copy-newer", "copy-older", "2025-W10"}) {
           ASSERT_TRUE(s().models().Delete(kReflectHistoryRetrospectiveItemTreeBucket, key));
         }
         for (const char* key : {"no-time", "copy-newer", "2025-03"}) {
           ASSERT_TRUE(s().models().Delete(kReflectHistoryArchiveItemTreeBucket, key));
         }
         ASSERT_TRUE(s().models().Delete(kReflectWeeklyActionItemTreeBucket, "no-time"));
         ASSERT_TRUE(s().models().Delete(kReflectDelegateItemListBucket, "no-id"));
       }},
      {"the decoded records dropped",
       [&] {
         // Checks once with the decoded records dropped, then sets the cipher to its current value
         // before the loop's check.
         s().models().DropRecordCache();
         ExpectAsIfReadAfresh();
         s().models().SetCipher(s().models().Cipher());
       }},
      {"many items at once",
       [&] {
         // i % 28 and i % 3 repeat days and hours, so many finish times tie. The archive times
         // repeat every 12 items. Outcomes alternate "Item n" (n = i % 7) and "item n" (n = i %
         // 5), so i = 0 and i = 14 both give "Item 0", and i = 1 gives "item 1".
         for (int i = 0; i < 40; ++i) {
           done.push_back(FinishedAt(At(2025, 1, 1 + i % 28, 8 + i % 3)));
           filed.push_back(ArchivedAt(At(2024, 1 + i % 12, 3)));
           delegated(i % 2 == 0 ? "Item " + std::to_string(i % 7)
                                : "item " + std::to_string(i % 5));
         }
         // Resets Now, which the earlier steps had moved to 20 May plus three hours, so all the
         // new items lie before it.
         s().SetNow(At(2025, 6, 1));
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    ExpectAsIfReadAfresh();
  }
}

TEST_F(HistoryOrderTest, FindsTheRecordThatARowShows) {
  std::string first = FinishedAt(At(2025, 3, 4), "first");
  std::string second = FinishedAt(At(2025, 3, 5), "second");
  // A newer record of `first` under another key: the weeks list it, and not
  // the one under first's own key.
  Plant(s(), kReflectHistoryRetrospectiveItemTreeBucket, "zz",
        ToJson(RetroNode{.Id = first, .Title = "newer copy", .HappenedAt = At(2025, 3, 6)}));
  // 4, 5 and 6 March 2025 all fall in the ISO week starting Monday 3 March, hence one group.
  auto weeks = Must(s().model().GetReflectHistoryRetrospectiveWeeks(At(2025, 4, 1)));
  ASSERT_EQ(weeks.Groups.size(), 1u);
  std::vector<std::string> titles;
  // A group's Items are indexes into weeks.Records.
  for (std::size_t i : weeks.Groups[0].Items) titles.push_back(weeks.Records[i].Title);
  // The 6 March copy comes before "second" (5 March) because order is latest first. The record
  // under first's own key does not appear.
  EXPECT_THAT(titles, ElementsAre("newer copy", "second"));

  struct Case {
    std::string id;
    const char* title;  // null: none
  };
  // Find looks up an item id: `first` resolves to the newer copy, while "zz" is only a key and "x"
  // is unknown, so both give null.
  const Case cases[] = {{first, "newer copy"}, {second, "second"}, {"zz", nullptr}, {"x", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const RetroNode* found = weeks.Find(c.id);
    if (c.title == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->Title, c.title);
    }
  }
}

}  // namespace
}  // namespace tarnwick::views::testing
