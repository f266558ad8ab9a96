/*
 * Exercises the item and project repositories over one shared in-memory event store. It covers
 * loading an unknown id, saving a new aggregate with expected version -1, the version mismatch
 * error, and rebuilding an aggregate from its stored events. It also shows that the repository's
 * own type decides which aggregate replays a stream. Every call passes a context carrying
 * causation and correlation ids, which the store stamps on each event.
 */
#include "domain/repository.h"

#include <gtest/gtest.h>

#include <memory>

#include "domain/events.h"
#include "test_support.h"

namespace tarnwick {
namespace {

using testing::FakeEventStore;

using testing::At;

class RepositoryTest : public ::testing::Test {
 protected:
  // Both repositories share one store, so a project saved through one can be read back through the
  // other.
  std::shared_ptr<FakeEventStore> store_ = std::make_shared<FakeEventStore>();
  ItemRepository items_{store_};
  ProjectRepository projects_{store_};
  CallContext ctx_ = ContextWithCausationIdAndCorrelationId(CallContext(), "cause", "corr");
};

TEST_F(RepositoryTest, UnknownIdentifier) {
  auto r = items_.GetById(ctx_, "nope");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "failed to find aggregate: nope");
  EXPECT_TRUE(r.error().Is(ErrAggregateNotFound));
}

TEST_F(RepositoryTest, SaveNewAggregateStartsAtVersionZeroAndStamps) {
  auto item = Item::CaptureNewItem("i", "o", "d", At(1));
  // -1 is the expected version of an aggregate with no events yet, and its first event then gets
  // version 0.
  ASSERT_TRUE(items_.Save(ctx_, *item, -1));
  const auto& stored = store_->Stored("i");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->Version(), 0);
  EXPECT_EQ(stored[0]->CausationId(), "cause");
  EXPECT_EQ(stored[0]->CorrelationId(), "corr");
  // The aggregate's own event object was stamped in place.
  EXPECT_EQ(item->GetUncommittedChanges()[0]->Version(), 0);
}

TEST_F(RepositoryTest, NewAggregateWithWrongExpectedVersionStoresNothing) {
  auto item = Item::CaptureNewItem("i", "o", "d", At(1));
  auto r = items_.Save(ctx_, *item, 0);
  ASSERT_FALSE(r);
  // The store holds no events for i, so the version reported as found is -1.
  EXPECT_EQ(r.error().Message(), "version mismatch: expected 0, found -1 (aggregate=i)");
  EXPECT_TRUE(r.error().Is(ErrVersionMismatch));
  EXPECT_TRUE(store_->Stored("i").empty());
}

TEST_F(RepositoryTest, RebuildsFromHistoryWithoutChanges) {
  auto item = Item::CaptureNewItem("i", "Draft", "", At(1));
  ASSERT_TRUE(items_.Save(ctx_, *item, -1));
  auto loaded = items_.GetById(ctx_, "i");
  ASSERT_TRUE(loaded);
  // A reference dynamic_cast throws std::bad_cast if the repository built some other type.
  auto& fresh = dynamic_cast<Item&>(**loaded);
  fresh.ClarifyEngage("Final", "Desc", "Act", At(2));
  fresh.ClarifyMaybe("Later", "Desc2", "Act2", At(3), At(9));
  ASSERT_TRUE(items_.Save(ctx_, fresh, 0));

  auto again = items_.GetById(ctx_, "i");
  ASSERT_TRUE(again);
  auto* rebuilt = dynamic_cast<Item*>(again->get());
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_EQ(rebuilt->Id(), "i");
  EXPECT_EQ(rebuilt->Outcome, "Later");
  EXPECT_EQ(rebuilt->ReviewAfter, At(9));
  EXPECT_TRUE(rebuilt->GetUncommittedChanges().empty());

  // Three stored events, one new change saved from version 2 becomes 3.
  rebuilt->ReflectMaybe(At(20));
  ASSERT_TRUE(items_.Save(ctx_, *rebuilt, 2));
  EXPECT_EQ(store_->Stored("i").back()->Version(), 3);
}

TEST_F(RepositoryTest, RepositoryTypeDecidesTheAggregate) {
  auto project = Project::CreateNewProject("p", "Name", At(1));
  ASSERT_TRUE(projects_.Save(ctx_, *project, -1));
  auto as_project = projects_.GetById(ctx_, "p");
  ASSERT_TRUE(as_project);
  EXPECT_EQ((*as_project)->AggregateType(), "Project");
  EXPECT_TRUE(dynamic_cast<Project&>(**as_project).ItemIds.empty());

  // An item repository over project events gives an item that ignored them.
  testing::LogCapture log;
  auto as_item = items_.GetById(ctx_, "p");
  ASSERT_TRUE(as_item);
  EXPECT_EQ((*as_item)->AggregateType(), "Item");
  EXPECT_EQ((*as_item)->Id(), "");
  // Replaying the project's event through an item is expected to log exactly one line.
  EXPECT_EQ(log.Lines().size(), 1u);
}

}  // namespace
}  // namespace tarnwick
