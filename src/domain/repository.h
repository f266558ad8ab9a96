// Repositories: rebuild an aggregate from its stored events and hand an
// aggregate's new events to the event store.
//
//   GetById(ctx, id): GetEventsForAggregate(ctx, id) (its error unchanged),
//     then a new empty aggregate of the repository's type replays every
//     event without recording it. Events the aggregate cannot handle are
//     logged by it and skipped.
//   Save(ctx, aggregate, expected): SaveEvents(ctx, aggregate.Id(),
//     aggregate.GetUncommittedChanges(), expected), error unchanged. The
//     list of changes is not cleared.
//
// The shell makes one repository per aggregate type, all on the one event
// store, and gives each handler the repository of its aggregate type.
#ifndef TARNWICK_DOMAIN_REPOSITORY_H_
#define TARNWICK_DOMAIN_REPOSITORY_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "domain/aggregate.h"
#include "domain/context.h"
#include "domain/item.h"
#include "domain/project.h"
#include "domain/store_contracts.h"
#include "domain/weekly_review.h"

namespace tarnwick {

class Repository {
 public:
  virtual ~Repository() = default;
  virtual Result<std::shared_ptr<Aggregate>> GetById(const CallContext& ctx,
                                                     std::string_view id) = 0;
  virtual Status Save(const CallContext& ctx, Aggregate& aggregate, int64_t expected_version) = 0;
};

// The repository of aggregate type A (Item, Project or WeeklyReview).
template <typename A>
class EventSourcedRepository final : public Repository {
 public:
  explicit EventSourcedRepository(std::shared_ptr<EventStore> storage)
      : storage_(std::move(storage)) {}

  Result<std::shared_ptr<Aggregate>> GetById(const CallContext& ctx, std::string_view id) override {
    auto events = storage_->GetEventsForAggregate(ctx, id);
    if (!events) return std::unexpected(events.error());
    auto aggregate = std::make_shared<A>();
    for (const auto& event : *events) aggregate->ApplyChange(event, false);
    return aggregate;
  }

  Status Save(const CallContext& ctx, Aggregate& aggregate, int64_t expected_version) override {
    return storage_->SaveEvents(ctx, aggregate.Id(), aggregate.GetUncommittedChanges(),
                                expected_version);
  }

 private:
  std::shared_ptr<EventStore> storage_;
};

using ItemRepository = EventSourcedRepository<Item>;
using ProjectRepository = EventSourcedRepository<Project>;
using WeeklyReviewRepository = EventSourcedRepository<WeeklyReview>;

}  // namespace tarnwick

#endif  // TARNWICK_DOMAIN_REPOSITORY_H_
