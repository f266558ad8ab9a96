// What the core owes its views after a run of findings, and which items the
// views and the search leave out.
#include "app/views_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/left_out_items.h"
#include "app/scrub_record.h"
#include "base/error.h"

namespace tarnwick::app {
namespace {

using Found = ViewsState::Found;

struct OwedCase {
  const char* name;
  std::vector<Found> findings;
  bool to_rebuild;
  bool behind;
};

TEST(ViewsStateTest, OwesWhatTheFindingsLeave) {
  const OwedCase cases[] = {
      {"nothing found", {}, false, false},
      {"gone", {Found::kGone}, true, false},
      {"behind", {Found::kBehind}, false, true},
      {"behind, then caught up", {Found::kBehind, Found::kCaughtUp}, false, false},
      // Set aside after the check found them behind: a rebuild and a catch-up
      // are owed until a whole rebuild goes through.
      {"behind, then gone", {Found::kBehind, Found::kGone}, true, true},
      {"behind and gone, then rebuilt as owed",
       {Found::kBehind, Found::kGone, Found::kRebuilt, Found::kRestored},
       false,
       false},
      // A rebuild asked for directly does not settle the one owed.
      {"gone, then rebuilt", {Found::kGone, Found::kRebuilt}, true, false},
      {"renumbered while behind", {Found::kBehind, Found::kRenumbered}, true, true},
      {"renumbered while in line", {Found::kRenumbered}, false, false},
      {"renumbered after a catch-up",
       {Found::kBehind, Found::kCaughtUp, Found::kRenumbered},
       false,
       false},
      {"replaced", {Found::kFileReplaced}, false, false},
  };
  for (const OwedCase& c : cases) {
    SCOPED_TRACE(c.name);
    ViewsState state;
    for (Found found : c.findings) state.Note(found);
    EXPECT_EQ(state.ToRebuild(), c.to_rebuild);
    EXPECT_EQ(state.Behind(), c.behind);
    EXPECT_EQ(state.Owed(), c.to_rebuild || c.behind);
  }
}

TEST(ViewsStateTest, ReplacedFileIsLookedAtOnce) {
  ViewsState state;
  EXPECT_FALSE(state.TakeRecheck());
  state.Note(Found::kFileReplaced);
  state.Note(Found::kFileReplaced);
  EXPECT_TRUE(state.TakeRecheck());
  EXPECT_FALSE(state.TakeRecheck());
  state.Note(Found::kFileReplaced);
  EXPECT_TRUE(state.TakeRecheck());
}

// An item named unreadable, of `aggregate_id` ("" when not known whose).
FileFinding::Item UnreadableItemOf(std::string aggregate_id, std::vector<uint64_t> serials) {
  FileFinding::Item item;
  item.aggregate_id = std::move(aggregate_id);
  item.serials = std::move(serials);
  return item;
}

TEST(LeftOutItemsTest, NamedItemsAreLeftOutUnlessNotKnownWhose) {
  FileFinding::Item lost_pages = UnreadableItemOf("", {7});  // whose: unknown
  lost_pages.uncounted = true;
  const LeftOutItems left_out({UnreadableItemOf("a", {3}), UnreadableItemOf("", {5}), lost_pages,
                               UnreadableItemOf("b", {9, 12})});
  EXPECT_TRUE(left_out.Contains("a"));
  EXPECT_TRUE(left_out.Contains("b"));
  EXPECT_FALSE(left_out.Contains(""));
  EXPECT_FALSE(left_out.Contains("c"));
  EXPECT_EQ(left_out.ids().size(), 2u);
}

TEST(LeftOutItemsTest, AnItemMetIsToBeRemovedOnce) {
  LeftOutItems left_out({UnreadableItemOf("named", {4})});
  const Error cause("an event that does not open");
  // Named at the start: the views never got it, nothing to remove.
  EXPECT_FALSE(left_out.Meet("named", cause));
  // Met on the way: what the views hold of it goes, the first time only.
  EXPECT_TRUE(left_out.Meet("met", cause));
  EXPECT_TRUE(left_out.Contains("met"));
  EXPECT_FALSE(left_out.Meet("met", cause));
  // Not known whose: no item to leave out.
  EXPECT_FALSE(left_out.Meet("", cause));
  EXPECT_FALSE(left_out.Contains(""));
  EXPECT_EQ(left_out.ids(), (std::set<std::string, std::less<>>{"met", "named"}));
}

}  // namespace
}  // namespace tarnwick::app
