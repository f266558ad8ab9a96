// The data of the weekly review and history views' tests: items waited
// for, maybe items due and not due, projects with and without open items,
// archived and finished items. kNow is Wednesday 13 March 2024, 10:00.
#ifndef TARNWICK_TESTS_SCREENS_REFLECT_REVIEW_FIXTURE_H_
#define TARNWICK_TESTS_SCREENS_REFLECT_REVIEW_FIXTURE_H_

#include <string>

#include "screens/reflect_fixture.h"

namespace tarnwick::testing {

class ReflectReviewTest : public ReflectTest {
 protected:
  // An item waited for; organized with the contact (and project) when one is
  // given, else only clarified as delegated.
  std::string Waiting(const std::string& outcome, const std::string& contact = "",
                      const std::string& project_id = "", const std::string& description = "") {
    std::string id = Clarified(outcome, Decision::kDelegate, description);
    if (contact.empty() && project_id.empty()) return id;
    OrganizeDelegateItem organize{NewBaseCommand()};
    organize.Id = id;
    organize.Outcome = outcome;
    organize.Description = description;
    organize.Contact = contact;
    organize.ProjectId = project_id;
    organize.OrganizedAt = app().Now();
    organize.OriginalVersion = VersionOf(id);
    SendOk(organize);
    return id;
  }

  // A maybe item due for review at `review_after`.
  std::string Maybe(const std::string& outcome, Time review_after, const std::string& context = "",
                    const std::string& project_id = "", const std::string& description = "") {
    std::string id = Clarified(outcome, Decision::kMaybe, description);
    SendOk(NewOrganizeMaybeItemCommand(id, outcome, description, "", VersionOf(id), app().Now(),
                                       project_id, context, review_after));
    return id;
  }

  // An item archived at `at` and organized there at the same time.
  std::string Archived(const std::string& outcome, Time at, const std::string& description = "") {
    std::string id = Captured(outcome, description);
    ClarifyArchiveItem archive{NewBaseCommand()};
    archive.Id = id;
    archive.Outcome = outcome;
    archive.Description = description;
    archive.ClarifiedAt = at;
    archive.OriginalVersion = VersionOf(id);
    SendOk(archive);
    // Organized in the archive as well, so that search can open it.
    OrganizeArchiveItem organize{NewBaseCommand()};
    organize.Id = id;
    organize.Outcome = outcome;
    organize.Description = description;
    organize.OrganizedAt = at;
    organize.OriginalVersion = VersionOf(id);
    SendOk(organize);
    return id;
  }

  // Links the item to the project.
  void Link(const std::string& project_id, const std::string& item_id) {
    OrganizeProjectLinkItem link{NewBaseCommand()};
    link.Id = project_id;
    link.ItemId = item_id;
    link.LinkedAt = app().Now();
    link.OriginalVersion = VersionOf(project_id);
    SendOk(link);
  }

  void Describe(const std::string& project_id, const std::string& description) {
    OrganizeProjectDescribe describe{NewBaseCommand()};
    describe.Id = project_id;
    describe.Description = description;
    describe.DescribedAt = app().Now();
    describe.OriginalVersion = VersionOf(project_id);
    SendOk(describe);
  }

  void SeedReview() {
    health_ = Project("Health");
    Describe(health_, "Stay *fit*");
    garden_ = Project("Garden");
    Project("Empty");
    ask_ann_ = Waiting("Ask Ann for the report", "Ann", health_, "See https://example.org/report");
    bike_ = Waiting("bike repair");
    call_mom_ = Organized({.outcome = "Call mom", .context = "Phone", .project_id = health_});
    Link(health_, call_mom_);
    std::string weed =
        Organized({.outcome = "Weed the beds", .context = "Garden", .project_id = garden_});
    Link(garden_, weed);
    EngageFinishItem finish{NewBaseCommand()};
    finish.Id = weed;
    finish.FinishedAt = At(3, 12, 17, 0);
    finish.OriginalVersion = VersionOf(weed);
    SendOk(finish);
    piano_ = Maybe("Learn piano", kNow, "Home", health_, "Lessons at https://example.org/piano");
    sail_ = Maybe("Sail", At(3, 1, 8, 0));
    Maybe("Paint the house", At(4, 1, 8, 0));
    receipts_ = Archived("Receipts", At(2, 20, 11, 0));
    manual_ = Archived("Manual", At(3, 5, 9, 15), "Model https://example.org/manual");
    Archived("Old notes", At(3, 12, 16, 45));
    taxes_ = DoneAtOnce("Taxes", At(3, 11, 14, 5));
    DoneAtOnce("Read book", At(3, 8, 20, 0));
  }

  std::string garden_, ask_ann_, bike_, piano_, sail_, receipts_, manual_, taxes_;
};

}  // namespace tarnwick::testing

#endif  // TARNWICK_TESTS_SCREENS_REFLECT_REVIEW_FIXTURE_H_
