// The project reflect list and project tree: ProjectReflectListView,
// GetReflectProjects, GetReflectProject, GetProjectTree and GetProject.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "harness.h"
#include "tree_walk.h"

namespace tarnwick::views::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

// The fixed ids of the Active and Inactive groups under the project tree's root.
const std::string kActiveId(ProjectTreeActiveNode.Id);
const std::string kInactiveId(ProjectTreeInactiveNode.Id);

class ProjectReflectTest : public ScenarioTest {
 protected:
  // Creates a project and returns its id; a new project starts active.
  std::string Project(std::string name) { return Must(s().CreateProject(std::move(name))); }

  // A captured item, clarified as a next action.
  std::string Item(std::string outcome) {
    // On a failed capture the failure is recorded and an empty id returned, so the test goes on to
    // report further mismatches.
    auto id = s().Capture(std::move(outcome));
    EXPECT_TRUE(id) << id.error().Message();
    if (!id) return "";
    EXPECT_TRUE(s().ClarifyEngage(*id));
    return *id;
  }

  // Organizes the item as a next action of the project.
  Status Engage(const std::string& item, const std::string& project) {
    // Sends an organize command naming the project, which is what adds or updates the item's entry
    // in that project's reflect record; the context is fixed.
    auto command = s().Prepare<OrganizeEngageItem>(item);
    command.ProjectId = project;
    command.Context = "desk";
    return s().Send(command);
  }

  Status Calendar(const std::string& item, const std::string& project, Time ends_at) {
    auto command = s().Prepare<OrganizeCalendarItem>(item);
    command.ProjectId = project;
    // The meeting turns closed only once EndsAt has passed, so the end time is the one that
    // matters; StartsAt is one hour before it.
    command.StartsAt = ends_at.Add(-kHour);
    command.EndsAt = ends_at;
    return s().Send(command);
  }

  Status Delegate(const std::string& item, const std::string& project) {
    auto command = s().Prepare<OrganizeDelegateItem>(item);
    command.ProjectId = project;
    command.Contact = "Sam";
    return s().Send(command);
  }

  // Returns {closed, open} as of `now`; on error {-1, -1} matches no expected pair, so the step
  // fails its count check as well.
  std::pair<int64_t, int64_t> Counts(const std::string& project, Time now) {
    auto node = s().model().GetProject(project, now);
    EXPECT_TRUE(node) << node.error().Message();
    if (!node) return {-1, -1};
    return {node->ClosedActions, node->OpenActions};
  }

  // Ids of the entries the reflect record lists as open since `since`; on error the list comes
  // back empty after the failure is recorded.
  std::vector<std::string> OpenItems(const std::string& project, Time since) {
    auto node = s().model().GetReflectProject(project, since);
    EXPECT_TRUE(node) << node.error().Message();
    std::vector<std::string> ids;
    if (node) {
      for (const auto& [id, at] : node->Items.value()) ids.push_back(id);
    }
    return ids;
  }
};

TEST_F(ProjectReflectTest, CountsFollowLinkingFinishingAndUnlinking) {
  std::string project = Project("house");
  std::string action = Item("paint the door");
  std::string meeting = Item("meet the painter");
  std::string waiting = Item("quote from the painter");
  // The reference time for the meeting's end and for the final review query.
  const Time start = s().Now();

  struct Step {
    const char* what;
    std::function<Status()> run;
    std::pair<int64_t, int64_t> closed_open;
    std::vector<std::string> open_now;
  };
  // Worked through: after delegating, three entries are open, {0, 3}; the action finished at T and
  // read at T plus a minute is closed, {1, 2}; 48 hours on, the meeting that ended a day after
  // start is past too, {2, 1}; unlinking the finished action drops its closed entry, {1, 1}.
  const std::vector<Step> steps = {
      // A link alone adds no entry; the item's next organize event does.
      {"link", [&] { return s().LinkProjectItem(project, action); }, {0, 0}, {}},
      {"organize the action", [&] { return Engage(action, project); }, {0, 1}, {action}},
      {"plan a meeting ending tomorrow",
       [&] { return Calendar(meeting, project, start.AddDate(0, 0, 1)); },
       {0, 2},
       {action, meeting}},
      {"delegate", [&] { return Delegate(waiting, project); }, {0, 3}, {action, meeting, waiting}},
      // Done a minute ago: closed (an entry at exactly `now` still counts
      // as open, like a meeting ending right now).
      {"finish the action",
       [&] {
         // The minute after finishing puts `now` strictly past the finish time; reading at the
         // finish time itself would still count the action as open.
         s().Advance(kHour);
         auto finished = s().EngageFinish(action);
         s().Advance(kMinute);
         return finished;
       },
       {1, 2},
       {meeting, waiting}},
      {"let the meeting end",
       [&] {
         // Moves past the meeting's end a day after start; no command is sent, so only the reading
         // time changes.
         s().Advance(48 * kHour);
         return Status{};
       },
       {2, 1},
       {waiting}},
      // Unlinking removes the entry, done or not.
      {"unlink the finished action",
       [&] { return s().UnlinkProjectItem(project, action); },
       {1, 1},
       {waiting}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    TARNWICK_ASSERT_OK(step.run());
    // Both reads use the current clock, so an entry's state depends on when it is read, not on
    // when it was written.
    EXPECT_EQ(Counts(project, s().Now()), step.closed_open);
    EXPECT_THAT(OpenItems(project, s().Now()), UnorderedElementsAreArray(step.open_now));
  }

  // The tree counts the same; with the zero time every entry is open.
  auto tree = s().model().GetProjectTree(s().Now());
  TARNWICK_ASSERT_OK(tree);
  EXPECT_EQ(tree->at(project).ClosedActions, 1);
  EXPECT_EQ(tree->at(project).OpenActions, 1);
  // With Time{} as the reading time nothing has ended yet, so the two remaining entries, meeting
  // and waiting, both count as open: {0, 2}.
  EXPECT_EQ(Counts(project, Time{}), (std::pair<int64_t, int64_t>{0, 2}));
  // Since the start of the period the meeting still counts for the review.
  EXPECT_THAT(OpenItems(project, start), UnorderedElementsAre(meeting, waiting));
}

TEST_F(ProjectReflectTest, ItemTimesAreKeptPerItem) {
  std::string project = Project("archive run");
  std::string action = Item("file the papers");
  // Organizing as a next action stores the entry with the zero time, which reads as open at any
  // reading time.
  TARNWICK_ASSERT_OK(Engage(action, project));
  auto record = s().model().GetReflectProject(project, Time{});
  TARNWICK_ASSERT_OK(record);
  EXPECT_THAT(*record->Items, ElementsAre(Pair(action, Time{})));

  s().Advance(kMinute);
  auto archive = s().Prepare<OrganizeArchiveItem>(action);
  archive.ProjectId = project;
  // Archiving from the organize tab stamps the entry with the event's time, replacing the zero
  // time for the same item instead of adding a second entry.
  TARNWICK_ASSERT_OK(s().Send(archive));
  record = s().model().GetReflectProject(project, Time{});
  TARNWICK_ASSERT_OK(record);
  EXPECT_THAT(*record->Items, ElementsAre(Pair(action, s().Now())));
  // Project events set the version, item events leave it.
  EXPECT_EQ(record->Version, 0);
  EXPECT_EQ(record->Name, "archive run");
  EXPECT_EQ(record->Id, project);
}

TEST_F(ProjectReflectTest, DeactivationAndWhatMakesAProjectActiveAgain) {
  struct Case {
    const char* what;
    std::function<Status(const std::string& project, const std::string& item)> run;
    bool active_after;
  };
  // Each case starts from a freshly deactivated project; active_after says whether the step alone
  // brings it back into the reflect list and the Active group.
  const Case cases[] = {
      {"link an item", [&](auto& p, auto& i) { return s().LinkProjectItem(p, i); }, true},
      {"organize a next action", [&](auto& p, auto& i) { return Engage(i, p); }, true},
      {"organize a waiting-for item", [&](auto& p, auto& i) { return Delegate(i, p); }, true},
      {"reclassify as maybe",
       [&](auto& p, auto& i) {
         auto command = s().Prepare<ReclassifyMaybeItem>(i);
         command.ProjectId = p;
         return s().Send(command);
       },
       true},
      {"trash",
       [&](auto& p, auto& i) {
         auto command = s().Prepare<ReclassifyTrashItem>(i);
         command.ProjectId = p;
         return s().Send(command);
       },
       false},
      {"finish from the engage tab",
       [&](auto& p, auto& i) {
         // Organizing the next action would itself reactivate the project, so the project is
         // deactivated again and only the finish event is judged.
         if (auto st = Engage(i, p); !st) return st;
         if (auto st = s().DeactivateProject(p); !st) return st;
         return s().EngageFinish(i);
       },
       false},
      {"archive from the organize tab",
       [&](auto& p, auto& i) {
         auto command = s().Prepare<OrganizeArchiveItem>(i);
         command.ProjectId = p;
         return s().Send(command);
       },
       true},
      {"archive from the engage tab",
       [&](auto& p, auto& i) {
         // As above, the deactivation after organizing isolates the effect of archiving from the
         // engage tab.
         if (auto st = Engage(i, p); !st) return st;
         if (auto st = s().DeactivateProject(p); !st) return st;
         return s().EngageArchive(i);
       },
       false},
      {"rename", [&](auto& p, auto&) { return s().RenameProject(p, "renamed"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own project named after it, so one case's result cannot leak into the
    // next.
    std::string project = Project(c.what);
    std::string item = Item("step");
    TARNWICK_ASSERT_OK(s().DeactivateProject(project));

    // A deactivated project is missing from the reflect list, still readable on its own with
    // Deactivated set, and filed under Inactive in the tree.
    auto projects = s().model().GetReflectProjects(s().Now());
    TARNWICK_ASSERT_OK(projects);
    EXPECT_TRUE(std::none_of(projects->begin(), projects->end(),
                             [&](const auto& p) { return p.Id == project; }));
    auto one = s().model().GetReflectProject(project, s().Now());
    TARNWICK_ASSERT_OK(one);
    EXPECT_TRUE(one->Deactivated);
    auto tree = s().model().GetProjectTree(s().Now());
    TARNWICK_ASSERT_OK(tree);
    EXPECT_THAT(*tree->at(kInactiveId).ChildIds, ::testing::Contains(project));

    TARNWICK_ASSERT_OK(c.run(project, item));
    projects = s().model().GetReflectProjects(s().Now());
    TARNWICK_ASSERT_OK(projects);
    bool listed = std::any_of(projects->begin(), projects->end(),
                              [&](const auto& p) { return p.Id == project; });
    EXPECT_EQ(listed, c.active_after);
    tree = s().model().GetProjectTree(s().Now());
    TARNWICK_ASSERT_OK(tree);
    // The project must now sit in the group that matches active_after.
    const auto& group = tree->at(c.active_after ? kActiveId : kInactiveId);
    EXPECT_THAT(*group.ChildIds, ::testing::Contains(project));
  }
}

TEST_F(ProjectReflectTest, ProjectsAreOrderedByLowerCasedNameThenIdentifier) {
  std::string beta = Project("beta");
  std::string lower = Project("alpha");
  std::string upper = Project("Alpha");
  std::string gone = Project("aardvark");
  // Deactivated, this project drops out of the reflect list but is still listed under Inactive
  // below.
  TARNWICK_ASSERT_OK(s().DeactivateProject(gone));
  // "alpha" and "Alpha" tie once lower-cased, so their order falls to the identifier; minmax puts
  // the smaller id first, which is the order the tie-break must give.
  auto [first, second] = std::minmax(lower, upper);

  auto projects = s().model().GetReflectProjects(s().Now());
  TARNWICK_ASSERT_OK(projects);
  std::vector<std::string> listed;
  for (const auto& p : *projects) listed.push_back(p.Id);
  // beta comes last because both spellings of alpha sort before it once lower-cased.
  EXPECT_THAT(listed, ElementsAre(first, second, beta));
  // Every listed project carries a map, empty when it has no items.
  EXPECT_EQ(projects->front().Items, ProjectItemTimes{});

  auto tree = s().model().GetProjectTree(s().Now());
  TARNWICK_ASSERT_OK(tree);
  const auto& root = tree->at("");
  EXPECT_EQ(root.Name, "Root");
  EXPECT_TRUE(root.IsBranch);
  EXPECT_THAT(*root.ChildIds, ElementsAre(kActiveId, kInactiveId));
  EXPECT_EQ(tree->at(kActiveId).Name, "Active");
  EXPECT_THAT(*tree->at(kActiveId).ChildIds, ElementsAre(first, second, beta));
  EXPECT_EQ(tree->at(kInactiveId).Name, "Inactive");
  EXPECT_THAT(*tree->at(kInactiveId).ChildIds, ElementsAre(gone));
  // Project leaves are not branches and have no child list at all, unlike the groups, whose list
  // is present.
  const ProjectTreeNode& leaf = tree->at(beta);
  EXPECT_FALSE(leaf.IsBranch);
  EXPECT_FALSE(leaf.ChildIds.has_value());
  EXPECT_EQ(leaf.Name, "beta");
}

TEST_F(ProjectReflectTest, ItemEventsWithoutProjectWriteNothing) {
  std::string item = Item("loose end");
  TARNWICK_ASSERT_OK(s().OrganizeEngage(item, "desk"));
  TARNWICK_ASSERT_OK(s().EngageFinish(item));
  // Reads the raw reflect bucket: an item with no project writes no record there at all.
  auto records = s().models().ListJson(kReflectProjectListBucket);
  TARNWICK_ASSERT_OK(records);
  EXPECT_THAT(*records, IsEmpty());

  auto tree = s().model().GetProjectTree(Time{});
  TARNWICK_ASSERT_OK(tree);
  // Only the root and the two groups are left.
  EXPECT_EQ(tree->size(), 3u);
  EXPECT_THAT(*tree->at(kActiveId).ChildIds, IsEmpty());
  EXPECT_THAT(*tree->at(kInactiveId).ChildIds, IsEmpty());
}

TEST_F(ProjectReflectTest, RecordsThatWouldMakeTheTreeLoopAreLeftOut) {
  // An item organized into a project that was never created leaves a record
  // without an identifier; a project created under a group's identifier
  // would make that group list itself.
  std::string real = Project("real");
  std::string orphan = Item("orphan");
  // The project id was never created, so this organize event writes a reflect record whose stored
  // Id is empty.
  TARNWICK_ASSERT_OK(Engage(orphan, "Gnever-created-project"));
  // Creates a project whose id equals the Active group's id.
  auto odd = s().Prepare<OrganizeProjectCreate>(kActiveId);
  odd.Name = "odd";
  TARNWICK_ASSERT_OK(s().Send(odd));

  auto tree = s().model().GetProjectTree(s().Now());
  TARNWICK_ASSERT_OK(tree);
  TreeWalk walk = WalkTree(*tree);
  ASSERT_EQ(walk.fault, "");
  // Neither odd record reaches the tree: the walk sees the Active group, the real project under it
  // and the Inactive group, and the Active node keeps its group name.
  EXPECT_THAT(walk.nodes, ElementsAre(kActiveId, real, kInactiveId));
  EXPECT_EQ(tree->at("").Name, "Root");
  EXPECT_EQ(tree->at(kActiveId).Name, "Active");

  auto projects = s().model().GetReflectProjects(s().Now());
  TARNWICK_ASSERT_OK(projects);
  std::vector<std::string> listed;
  for (const auto& p : *projects) listed.push_back(p.Id);
  // The reflect list keeps the project that took the group's id, ordered by its name; only the
  // record with an empty Id is left out.
  EXPECT_THAT(listed, ElementsAre(kActiveId, real));  // "odd" < "real"

  // The orphan's record is still there to be read by its key.
  auto kept = s().model().GetReflectProject("Gnever-created-project", Time{});
  TARNWICK_ASSERT_OK(kept);
  // The record is found under the key it was organized with, yet its Id field is empty.
  EXPECT_EQ(kept->Id, "");
  EXPECT_THAT(*kept->Items, ElementsAre(Pair(orphan, Time{})));
}

TEST_F(ProjectReflectTest, MissingProjectGivesTheNotFoundError) {
  // Both getters report the same not-found error, naming the missing id.
  for (auto result : {s().model().GetReflectProject("nope", Time{}).error(),
                      s().model().GetProject("nope", Time{}).error()}) {
    EXPECT_TRUE(result.Is(ErrDataNotFound));
    EXPECT_EQ(result.Message(), "failed to find data: nope");
  }
}

}  // namespace
}  // namespace tarnwick::views::testing
