// The toolbar search: ItemSearchListView, ItemSearchIndexView,
// FindSearchItems and GetSearchItems.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "harness.h"
#include "search/query_string.h"

namespace tarnwick::views::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Scenario tests of the search reads. Items enter through Capture and the scenario's decision
// steps, so FindSearchItems and GetSearchItems see them as the app would.
class SearchTest : public ScenarioTest {
 protected:
  std::string PhaseOf(const std::string& id) {
    auto rows = s().model().GetSearchItems({id});
    EXPECT_TRUE(rows) << rows.error().Message();
    if (!rows || rows->size() != 1) return "<none>";
    return rows->front().Phase;
  }

  // Keeps only the identifiers, in the order the query returned them. On an error the EXPECT fails
  // and the list comes back empty.
  std::vector<std::string> Found(std::string_view query) {
    auto rows = s().model().FindSearchItems(query);
    EXPECT_TRUE(rows) << rows.error().Message();
    std::vector<std::string> ids;
    if (rows) {
      for (const auto& row : *rows) ids.push_back(row.Id);
    }
    return ids;
  }
};

// Walks one item through capture, clarify, organize and finish, checking the phase after each
// step: clarify, organize, engage, then reflect.
TEST_F(SearchTest, ThePhaseFollowsTheItemThroughItsLife) {
  auto id = s().Capture("renew the passport");
  TARNWICK_ASSERT_OK(id);
  EXPECT_EQ(PhaseOf(*id), "clarify");
  TARNWICK_ASSERT_OK(s().ClarifyEngage(*id));
  EXPECT_EQ(PhaseOf(*id), "organize");
  TARNWICK_ASSERT_OK(s().OrganizeEngage(*id, "town hall"));
  EXPECT_EQ(PhaseOf(*id), "engage");
  TARNWICK_ASSERT_OK(s().EngageFinish(*id));
  EXPECT_EQ(PhaseOf(*id), "reflect");

  // The whole row must match, not just the phase: the identifier, the captured outcome and the
  // last phase.
  auto rows = s().model().GetSearchItems({*id});
  TARNWICK_ASSERT_OK(rows);
  EXPECT_THAT(*rows, ElementsAre(SearchItemListData{
                         .Id = *id, .Outcome = "renew the passport", .Phase = "reflect"}));
}

// A table of single decisions, each taken right after capture. Finishing steps and an archive that
// carries a time land in reflect; every other step leaves the item in organize.
TEST_F(SearchTest, EachDecisionPutsTheItemInItsPhase) {
  using Step = std::function<Status(Scenario&, const std::string&)>;
  struct Case {
    const char* name;
    Step step;
    const char* phase;
  };
  const Case cases[] = {
      {"clarify maybe", [](Scenario& s, const std::string& id) { return s.ClarifyMaybe(id); },
       "organize"},
      {"clarify archive", [](Scenario& s, const std::string& id) { return s.ClarifyArchive(id); },
       "organize"},
      {"clarify finish", [](Scenario& s, const std::string& id) { return s.ClarifyFinish(id); },
       "reflect"},
      {"clarify delegate", [](Scenario& s, const std::string& id) { return s.ClarifyDelegate(id); },
       "organize"},
      {"clarify calendar", [](Scenario& s, const std::string& id) { return s.ClarifyCalendar(id); },
       "organize"},
      {"reclassify maybe", [](Scenario& s, const std::string& id) { return s.ReclassifyMaybe(id); },
       "organize"},
      {"reclassify archive",
       [](Scenario& s, const std::string& id) { return s.ReclassifyArchive(id); }, "organize"},
      {"reclassify finish",
       [](Scenario& s, const std::string& id) { return s.ReclassifyFinish(id); }, "reflect"},
      {"reclassify delegate",
       [](Scenario& s, const std::string& id) { return s.ReclassifyDelegate(id); }, "organize"},
      {"reclassify calendar",
       [](Scenario& s, const std::string& id) { return s.ReclassifyCalendar(id); }, "organize"},
      {"reclassify engage",
       [](Scenario& s, const std::string& id) { return s.ReclassifyEngage(id); }, "organize"},
      {"organize maybe", [](Scenario& s, const std::string& id) { return s.OrganizeMaybe(id); },
       "organize"},
      {"organize delegate",
       [](Scenario& s, const std::string& id) { return s.OrganizeDelegate(id, "Ann"); },
       "organize"},
      {"organize calendar",
       [](Scenario& s, const std::string& id) {
         // Tomorrow on the scenario's clock, so the entry is planned for the future.
         return s.OrganizeCalendar(id, s.Now().AddDate(0, 0, 1));
       },
       "organize"},
      {"organize archive with a time",
       [](Scenario& s, const std::string& id) { return s.OrganizeArchive(id); }, "reflect"},
      {"organize archive without a time",
       [](Scenario& s, const std::string& id) {
         // Builds the usual archive command for the item, then zeroes its archive time before
         // sending. With the zero time the item stays in organize, while the plain OrganizeArchive
         // case above reaches reflect.
         auto command = s.Prepare<OrganizeArchiveItem>(id);
         command.OrganizedAt = Time();
         return s.Send(command);
       },
       "organize"},
      {"engage archive", [](Scenario& s, const std::string& id) { return s.EngageArchive(id); },
       "reflect"},
  };
  // Each case captures a fresh item with the case name as its outcome, so no step acts on another
  // case's item. SCOPED_TRACE tags any failure with that name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = s().Capture(c.name);
    TARNWICK_ASSERT_OK(id);
    TARNWICK_ASSERT_OK(c.step(s(), *id));
    EXPECT_EQ(PhaseOf(*id), c.phase);
  }
}

// Search covers both outcome and description. A trashed item leaves the results, whether it was
// trashed at clarify or later by reclassifying.
TEST_F(SearchTest, FindsByOutcomeAndDescriptionAndNotAfterTrash) {
  auto boat = s().Capture("paint the boat", "blue hull, white deck");
  auto shed = s().Capture("tidy the shed", "old paint cans");
  auto fence = s().Capture("mend the fence");
  TARNWICK_ASSERT_OK(boat);
  TARNWICK_ASSERT_OK(shed);
  TARNWICK_ASSERT_OK(fence);

  EXPECT_THAT(Found("boat"), ElementsAre(*boat));
  EXPECT_THAT(Found("hull"), ElementsAre(*boat));
  // "paint" is in the boat's outcome and in the shed's description, so both match, in any order.
  // The field-prefixed query on the next line keeps only the outcome match.
  EXPECT_THAT(Found("paint"), ::testing::UnorderedElementsAre(*boat, *shed));
  EXPECT_THAT(Found("Outcome:paint"), ElementsAre(*boat));
  EXPECT_THAT(Found("nothing-like-this"), IsEmpty());

  TARNWICK_ASSERT_OK(s().ClarifyTrash(*boat));
  EXPECT_THAT(Found("paint"), ElementsAre(*shed));
  // The shed is first clarified as an engage item and then trashed by reclassifying, which covers
  // the second way out of the index.
  TARNWICK_ASSERT_OK(s().ClarifyEngage(*shed));
  TARNWICK_ASSERT_OK(s().ReclassifyTrash(*shed));
  EXPECT_THAT(Found("paint"), IsEmpty());

  // Trashed items are left out; the others keep the given order, duplicates
  // included.
  auto rows = s().model().GetSearchItems({*fence, *boat, *fence, *shed});
  // Of the four requested identifiers only the two copies of the fence survive, since the boat and
  // the shed are trashed.
  TARNWICK_ASSERT_OK(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].Id, *fence);
  EXPECT_EQ((*rows)[1].Id, *fence);

  // An empty identifier list is not an error; it gives an empty result.
  auto none = s().model().GetSearchItems({});
  TARNWICK_ASSERT_OK(none);
  EXPECT_THAT(*none, IsEmpty());
}

// The index holds what the item's latest event says. The context set while organizing can be
// searched until reclassifying drops it, but the outcome stays findable throughout.
TEST_F(SearchTest, OnlyTheLatestEventOfAnItemIsSearched) {
  auto id = s().Capture("oil change");
  TARNWICK_ASSERT_OK(id);
  TARNWICK_ASSERT_OK(s().ClarifyEngage(*id));
  TARNWICK_ASSERT_OK(s().OrganizeEngage(*id, "garage", "low", "quick"));
  EXPECT_THAT(Found("garage"), ElementsAre(*id));
  EXPECT_THAT(Found("Context:garage"), ElementsAre(*id));
  TARNWICK_ASSERT_OK(s().ReclassifyEngage(*id));
  EXPECT_THAT(Found("garage"), IsEmpty());
  EXPECT_THAT(Found("oil"), ElementsAre(*id));
}

// Deleting one item's list row leaves its index entry behind. The find must drop that hit, which
// has no row, instead of failing.
TEST_F(SearchTest, AStaleIndexEntryIsLeftOutOfTheResults) {
  auto kept = s().Capture("stale search one");
  auto lost = s().Capture("stale search two");
  TARNWICK_ASSERT_OK(kept);
  TARNWICK_ASSERT_OK(lost);
  TARNWICK_ASSERT_OK(s().models().Delete(kSearchItemListBucket, *lost));
  EXPECT_THAT(Found("stale"), ElementsAre(*kept));
}

TEST_F(SearchTest, ReadAndEngineErrorsAreReturned) {
  auto id = s().Capture("broken row");
  TARNWICK_ASSERT_OK(id);
  // A bare number is stored where a row record belongs. Both the find that reaches this row and
  // the direct read must then fail.
  TARNWICK_ASSERT_OK(s().models().PutJson(kSearchItemListBucket, *id, Json(42)));
  auto found = s().model().FindSearchItems("broken");
  EXPECT_FALSE(found);
  auto rows = s().model().GetSearchItems({*id});
  EXPECT_FALSE(rows);

  // An unclosed quote makes a query the search layer rejects, and the error keeps its
  // ErrInvalidQuery identity through FindSearchItems.
  auto malformed = s().model().FindSearchItems("\"unbalanced");
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().Is(search::ErrInvalidQuery));
}

// The view numbered 3 and the search index view must both refuse this event with a described
// message: the event name, an opening brace and the identifier.
TEST_F(SearchTest, BothViewsRefuseMaybeItemReflectedWithItsDescription) {
  MaybeItemReflected reflected;
  reflected.Id = "Fabcdefghijklmnopqrstu";
  for (int n : {3, kSearchIndexView}) {
    auto view = s().view(n);
    ASSERT_NE(view, nullptr);
    auto handled = view->Handle(reflected);
    ASSERT_FALSE(handled) << view->EventHandlerName();
    EXPECT_THAT(handled.error().Message(),
                HasSubstr("unable to handle event: MaybeItemReflected{"));
    EXPECT_THAT(handled.error().Message(), HasSubstr("Fabcdefghijklmnopqrstu"));
  }
}

}  // namespace
}  // namespace tarnwick::views::testing
