/*
 * Defines the two store error sentinels and the helpers that attach an aggregate identifier or a
 * version detail to them. Also defines SetEventHeader, which copies a record's identifier, time,
 * version, causation and correlation identifiers onto its decoded event.
 */
#include "domain/store_contracts.h"

#include <fmt/format.h>

namespace tarnwick {

const Error ErrAggregateNotFound = Error::Sentinel("failed to find aggregate");
const Error ErrVersionMismatch = Error::Sentinel("version mismatch");

void SetEventHeader(Event& event, const EventRecord& record) {
  event.SetEventId(record.Id);
  event.SetEventTime(record.Time);
  event.SetVersion(record.Version);
  event.SetCausationId(record.CausationId);
  event.SetCorrelationId(record.CorrelationId);
}

Error AggregateNotFound(std::string_view aggregate_id) {
  return Error::WithDetail(ErrAggregateNotFound, aggregate_id);
}

Error VersionMismatch(int64_t expected, int64_t found, std::string_view aggregate_id) {
  return Error::WithDetail(ErrVersionMismatch, fmt::format("expected {}, found {} (aggregate={})",
                                                           expected, found, aggregate_id));
}

}  // namespace tarnwick
