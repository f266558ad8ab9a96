/*
 * Applies each event to the aggregate's state at once; only events applied with record set are
 * kept as uncommitted changes.
 */
#include "domain/aggregate.h"

namespace tarnwick {

void AggregateRoot::ApplyChange(EventPtr event, bool record) {
  if (event == nullptr) return;
  Apply(*event);
  if (record) changes_.push_back(std::move(event));
}

void AggregateRoot::LoadFromHistory(const std::vector<EventPtr>& history) {
  for (const auto& event : history) ApplyChange(event, false);
}

}  // namespace tarnwick
