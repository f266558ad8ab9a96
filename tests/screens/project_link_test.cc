// FindOrCreateProjectAndLinkItem: the project commands it sends, in order,
// and where it stops.
#include "screens/project_link.h"

#include "screens_support.h"

namespace tarnwick::testing {
namespace {

using screens::FindOrCreateProjectAndLinkItem;

// True when the project's item list contains the item; a project whose ItemIds is unset counts as
// listing nothing.
bool Lists(const views::OrganizeProjectDetailData& project, const std::string& item) {
  const auto ids = project.ItemIds.value_or(std::vector<std::string>{});
  return std::find(ids.begin(), ids.end(), item) != ids.end();
}

class ProjectLinkTest : public ScreensTest {
 protected:
  void SetUp() override { StartAndCreatePassword(); }
  const Time now_ = Time::FromDate(2025, 3, 10, 14, 0, 0, 0, Zone::Fixed(3600));
};

// Each case gives the project the item was linked to before, the text typed, the command names
// expected in order, and the expected result.
TEST_F(ProjectLinkTest, SendsWhatTheNameAndThePreviousProjectCallFor) {
  const std::string alpha = Project("Alpha");
  const std::string beta = Project("Beta");
  struct Case {
    const char* name;
    std::string previous;
    std::string typed;
    std::vector<std::string> sent;
    std::string result;  // "new" for a project made here
  };
  const Case cases[] = {
      {"no name, no project", "", "", {}, ""},
      {"no name unlinks", alpha, " \t", {"OrganizeProjectUnlinkItem"}, ""},
      {"the same project in another case", alpha, " ALPHA ", {}, alpha},
      {"an existing project", "", "beta", {"OrganizeProjectLinkItem"}, beta},
      {"another project",
       alpha,
       "Beta",
       {"OrganizeProjectUnlinkItem", "OrganizeProjectLinkItem"},
       beta},
      {"a new project",
       "",
       "  Garden  ",
       {"OrganizeProjectCreate", "OrganizeProjectLinkItem"},
       "new"},
      {"a previous project that cannot be read",
       "no-such-project",
       "Beta",
       {"OrganizeProjectLinkItem"},
       beta},
  };
  // Every case uses a fresh item, so links made by earlier cases do not change what a later case
  // sees.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string item = NextAction("An item");
    // The previous project is linked beforehand only when it exists; the unknown id is passed as
    // previous with no link, and that case expects the unlink to be skipped.
    if (!c.previous.empty() && c.previous != "no-such-project") {
      OrganizeProjectLinkItem link{NewBaseCommand()};
      link.Id = c.previous;
      link.ItemId = item;
      link.OriginalVersion = VersionOf(c.previous);
      SendOk(link);
    }
    // Records each sent command's name in order; the model checks below show that the commands
    // still take effect.
    RecordingSender sender(app().bus());
    auto project = FindOrCreateProjectAndLinkItem(model(), sender, c.typed, c.previous, item, now_);
    ASSERT_TRUE(project) << project.error().Message();
    EXPECT_EQ(sender.names, c.sent);
    // A project made here has no id known in advance, so it is read back by id: its name is
    // "Garden" with the spaces trimmed, and its link carries OriginalVersion 0.
    if (c.result == "new") {
      auto made = model().GetProjectById(*project);
      ASSERT_TRUE(made);
      EXPECT_EQ(made->Name, "Garden");
      auto* link = dynamic_cast<OrganizeProjectLinkItem*>(sender.sent.back().get());
      ASSERT_NE(link, nullptr);
      EXPECT_EQ(link->OriginalVersion, 0);
    } else {
      EXPECT_EQ(*project, c.result);
    }
    // An empty result means no project is linked; any other result must list the item.
    if (!project->empty()) {
      auto linked = model().GetProjectById(*project);
      ASSERT_TRUE(linked);
      EXPECT_TRUE(Lists(*linked, item));
    }
    // Moving the item from alpha to another project must also remove it from alpha's list.
    if (c.previous == alpha && *project != alpha) {
      auto previous = model().GetProjectById(alpha);
      EXPECT_FALSE(Lists(*previous, item));
    }
  }
}

TEST_F(ProjectLinkTest, StopsAtTheFirstFailedCommand) {
  const std::string alpha = Project("Alpha");
  const std::string item = NextAction("An item");
  {
    // The project is made, its link refused.
    RefusedSaves refused(app().core(), /*allowed=*/1);
    RecordingSender sender(app().bus());
    // With one save allowed, the create succeeds and the link fails; the error keeps the save's
    // message and no further command follows.
    auto project = FindOrCreateProjectAndLinkItem(model(), sender, "Garden", "", item, now_);
    ASSERT_FALSE(project);
    EXPECT_NE(project.error().Message().find("disk full"), std::string::npos)
        << project.error().Message();
    EXPECT_EQ(sender.names,
              (std::vector<std::string>{"OrganizeProjectCreate", "OrganizeProjectLinkItem"}));
  }
  // The created project is not undone; looking up the lowercase name still finds it, with no
  // items.
  auto garden = model().GetProjectByName("garden");
  ASSERT_TRUE(garden && garden->has_value());  // stays created
  EXPECT_TRUE((*garden)->ItemIds.value_or(std::vector<std::string>{}).empty());

  {
    // The unlink from the previous project is refused: nothing is linked.
    RefusedSaves refused(app().core());
    RecordingSender sender(app().bus());
    // With every save refused, the unlink from alpha fails first, so the link is never sent.
    auto project = FindOrCreateProjectAndLinkItem(model(), sender, "Garden", alpha, item, now_);
    ASSERT_FALSE(project);
    EXPECT_EQ(sender.names, std::vector<std::string>{"OrganizeProjectUnlinkItem"});
  }
  {
    RefusedSaves refused(app().core());
    RecordingSender sender(app().bus());
    // An empty name with a previous project sends only the unlink, and its failure is returned as
    // the error.
    auto project = FindOrCreateProjectAndLinkItem(model(), sender, "", alpha, item, now_);
    ASSERT_FALSE(project);
  }
}

}  // namespace
}  // namespace tarnwick::testing
