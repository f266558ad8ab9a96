// What the core owes its views after a run of findings.
#include "app/views_state.h"

#include <gtest/gtest.h>

#include <vector>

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

}  // namespace
}  // namespace tarnwick::app
