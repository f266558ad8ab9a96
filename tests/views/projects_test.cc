// The organize projects views and lookups: ProjectOrganizeTreeView,
// ProjectOrganizeDetailView, GetProjects, GetOrganizeProjectTree,
// GetProjectByName, GetProjectId, GetProjectById, GetOrganizeProject and
// GetProjectName.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/error.h"
#include "harness.h"
#include "tree_walk.h"

namespace tarnwick::views::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ProjectsTest : public ScenarioTest {
 protected:
  std::string Project(std::string name) { return Must(s().CreateProject(std::move(name))); }

  OrganizeProjectDetailData Detail(const std::string& id) {
    return Must(s().model().GetProjectById(id));
  }
};

TEST_F(ProjectsTest, ProjectListsAreOrderedByLowerCasedNameThenIdentifier) {
  std::string beta = Project("beta");
  std::string lower = Project("alpha");
  std::string upper = Project("Alpha");
  // "Alpha" < "alpha" byte for byte, but the two names are equal without
  // regard to case, so the identifiers decide.
  auto [first, second] = std::minmax(lower, upper);

  auto projects = s().model().GetProjects();
  TARNWICK_ASSERT_OK(projects);
  std::vector<std::string> listed;
  for (const auto& p : *projects) listed.push_back(p.Id);
  EXPECT_THAT(listed, ElementsAre(first, second, beta));
  EXPECT_EQ(projects->back(), (OrganizeProjectNode{.Id = beta, .Title = "beta"}));

  auto tree = s().model().GetOrganizeProjectTree();
  TARNWICK_ASSERT_OK(tree);
  EXPECT_EQ(tree->size(), 6u);
  const auto& root = tree->at("");
  EXPECT_EQ(root.Title, "Root");
  EXPECT_TRUE(root.IsBranch);
  EXPECT_THAT(*root.ChildIds,
              ElementsAre(OrganizeProjectsActiveNode.Id, OrganizeProjectsInactiveNode.Id));
  // The view never marks a project active.
  const auto& active = tree->at(std::string(OrganizeProjectsActiveNode.Id));
  EXPECT_EQ(active.Title, "Active");
  EXPECT_THAT(*active.ChildIds, IsEmpty());
  const auto& inactive = tree->at(std::string(OrganizeProjectsInactiveNode.Id));
  EXPECT_EQ(inactive.Title, "Inactive");
  EXPECT_TRUE(inactive.IsBranch);
  EXPECT_THAT(*inactive.ChildIds, ElementsAre(first, second, beta));
  EXPECT_FALSE(tree->at(beta).IsBranch);
  EXPECT_FALSE(tree->at(beta).ChildIds.has_value());
}

TEST_F(ProjectsTest, LookupByNameIsTrimmedAndCaseInsensitive) {
  std::string alpha = Project("Alpha");
  Project("alpha");  // created later: never found while Alpha exists
  std::string beta = Project("beta");
  Project(" padded ");  // stored names are not trimmed

  struct Case {
    std::string name;
    std::string want;  // empty: no project
  } cases[] = {
      {"  ALPHA ", alpha}, {"alpha", alpha},
      {"\tBeta\n", beta},  {"\u00a0beta\u3000", beta},  // Unicode white space
      {"padded", ""},      {"be ta", ""},
      {"gamma", ""},       {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = s().model().GetProjectByName(c.name);
    TARNWICK_ASSERT_OK(found);
    EXPECT_EQ(found->has_value(), !c.want.empty());
    if (*found) {
      EXPECT_EQ((*found)->Id, c.want);
    }
    auto id = s().model().GetProjectId(c.name);
    TARNWICK_ASSERT_OK(id);
    EXPECT_EQ(*id, c.want);
  }
}

TEST_F(ProjectsTest, DetailFollowsRenameDescribeLinkAndUnlink) {
  Time created = s().Now();
  std::string id = Project("garden");
  OrganizeProjectDetailData detail = Detail(id);
  EXPECT_EQ(detail, (OrganizeProjectDetailData{
                        .Id = id, .Name = "garden", .CreatedAt = created, .Version = 0}));
  EXPECT_TRUE(s().models().GetJson(kOrganizeProjectDetailBucket, id)->at("ItemIds").is_null());

  s().Advance(kHour);
  TARNWICK_ASSERT_OK(s().RenameProject(id, "Garden"));
  TARNWICK_ASSERT_OK(s().DescribeProject(id, "the back garden"));
  detail = Detail(id);
  EXPECT_EQ(detail.Name, "Garden");
  EXPECT_EQ(detail.Description, "the back garden");
  EXPECT_EQ(detail.DescribedAt, s().Now());
  EXPECT_EQ(detail.CreatedAt, created);
  EXPECT_EQ(detail.Version, 2);
  auto projects = s().model().GetProjects();
  TARNWICK_ASSERT_OK(projects);
  EXPECT_THAT(*projects, ElementsAre(OrganizeProjectNode{.Id = id, .Title = "Garden"}));

  // Linking the same item twice keeps one entry; the version still moves.
  TARNWICK_ASSERT_OK(s().LinkProjectItem(id, "item-a"));
  TARNWICK_ASSERT_OK(s().LinkProjectItem(id, "item-b"));
  TARNWICK_ASSERT_OK(s().LinkProjectItem(id, "item-a"));
  detail = Detail(id);
  EXPECT_THAT(*detail.ItemIds, ElementsAre("item-a", "item-b"));
  EXPECT_EQ(detail.Version, 5);

  // Unlinking an item that is not linked writes the list unchanged.
  TARNWICK_ASSERT_OK(s().UnlinkProjectItem(id, "item-c"));
  detail = Detail(id);
  EXPECT_THAT(*detail.ItemIds, ElementsAre("item-a", "item-b"));
  EXPECT_EQ(detail.Version, 6);

  // Unlinking the last items leaves an empty array, not null.
  TARNWICK_ASSERT_OK(s().UnlinkProjectItem(id, "item-a"));
  TARNWICK_ASSERT_OK(s().UnlinkProjectItem(id, "item-b"));
  auto json = s().models().GetJson(kOrganizeProjectDetailBucket, id);
  TARNWICK_ASSERT_OK(json);
  EXPECT_EQ(json->at("ItemIds"), Json::array());
  EXPECT_EQ(json->at("Version"), 8);

  auto name = s().model().GetProjectName(id);
  TARNWICK_ASSERT_OK(name);
  EXPECT_EQ(*name, "Garden");
  auto organize = s().model().GetOrganizeProject(id);
  TARNWICK_ASSERT_OK(organize);
  EXPECT_EQ(*organize, Detail(id));
}

TEST_F(ProjectsTest, DeactivatedProjectsStayInEveryListAndLookup) {
  std::string id = Project("old plans");
  TARNWICK_ASSERT_OK(s().DeactivateProject(id));
  auto projects = s().model().GetProjects();
  TARNWICK_ASSERT_OK(projects);
  EXPECT_EQ(projects->size(), 1u);
  auto found = s().model().GetProjectId("OLD PLANS");
  TARNWICK_ASSERT_OK(found);
  EXPECT_EQ(*found, id);
  EXPECT_EQ(Detail(id).Version, 0);  // the deactivation is not followed here
}

TEST_F(ProjectsTest, MissingProjectsGiveTheNotFoundError) {
  const std::string id = "Gabcdefghijklmnopqrstu";
  auto by_id = s().model().GetProjectById(id);
  ASSERT_FALSE(by_id);
  EXPECT_TRUE(by_id.error().Is(ErrDataNotFound));
  EXPECT_EQ(by_id.error().Message(), "failed to find data: " + id);
  EXPECT_TRUE(s().model().GetOrganizeProject(id).error().Is(ErrDataNotFound));
  auto name = s().model().GetProjectName(id);
  ASSERT_FALSE(name);
  EXPECT_TRUE(name.error().Is(ErrDataNotFound));

  // A rename or description reaching the detail view for a project it never
  // saw fails and writes nothing; a link makes a record without a name.
  auto view = s().view(16);
  ProjectRenamed renamed;
  renamed.Id = id;
  renamed.Name = "ghost";
  auto refused = view->Handle(renamed);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrDataNotFound));
  ProjectItemLinked linked;
  linked.Id = id;
  linked.ItemId = "item-a";
  linked.SetVersion(4);
  TARNWICK_ASSERT_OK(view->Handle(linked));
  OrganizeProjectDetailData partial = Detail(id);
  EXPECT_EQ(partial, (OrganizeProjectDetailData{.ItemIds = std::vector<std::string>{"item-a"},
                                                .Version = 4}));
  // Such a record has no name to be found by, not even the empty one.
  auto blank = s().model().GetProjectByName("");
  TARNWICK_ASSERT_OK(blank);
  EXPECT_FALSE(blank->has_value());
}

TEST_F(ProjectsTest, TreeSkipsRecordsThatWouldMakeItLoop) {
  std::string real = Project("real");
  // Records that no real project leaves, written straight into the bucket:
  // one without an identifier (it would replace the root) and one carrying
  // a group's identifier (the group would list itself).
  const std::string inactive_id(OrganizeProjectsInactiveNode.Id);
  TARNWICK_ASSERT_OK(
      s().models().Put(kOrganizeProjectTreeBucket, "k1", OrganizeProjectNode{.Title = "nameless"}));
  TARNWICK_ASSERT_OK(s().models().Put(kOrganizeProjectTreeBucket, "k2",
                                      OrganizeProjectNode{.Id = inactive_id, .Title = "group"}));
  auto tree = s().model().GetOrganizeProjectTree();
  TARNWICK_ASSERT_OK(tree);
  TreeWalk walk = WalkTree(*tree);
  ASSERT_EQ(walk.fault, "");
  EXPECT_THAT(walk.nodes,
              ElementsAre(std::string(OrganizeProjectsActiveNode.Id), inactive_id, real));
  EXPECT_EQ(tree->at("").Title, "Root");
  EXPECT_EQ(tree->at(inactive_id).Title, "Inactive");
}

TEST_F(ProjectsTest, EmptyBucketGivesTheRootAndTwoEmptyGroups) {
  auto tree = s().model().GetOrganizeProjectTree();
  TARNWICK_ASSERT_OK(tree);
  EXPECT_EQ(tree->size(), 3u);
  TreeWalk walk = WalkTree(*tree);
  ASSERT_EQ(walk.fault, "");
  EXPECT_EQ(walk.nodes.size(), 2u);
  auto projects = s().model().GetProjects();
  TARNWICK_ASSERT_OK(projects);
  EXPECT_THAT(*projects, IsEmpty());
}

}  // namespace
}  // namespace tarnwick::views::testing
