// The event store's reads of one copy through its twin (event_store_twins.cc),
// as the reads and the scrub get them.
#ifndef TARNWICK_STORE_EVENT_STORE_TWINS_H_
#define TARNWICK_STORE_EVENT_STORE_TWINS_H_

#include <optional>
#include <string>
#include <vector>

#include "domain/store_contracts.h"
#include "store/event_record.h"
#include "store/event_store.h"

namespace tarnwick::store {

// The events of one list as read, the spoiled copies replaced by their twins.
struct KeelEventStore::ListRead {
  std::vector<EventPtr> events;
  // The list's text with the spoiled copies replaced; empty when none was.
  std::string healed;
  // The first event of another version, when one was met.
  std::optional<std::string> other_version_type;
};

// The list copy of a log entry.
struct KeelEventStore::Twin {
  std::string aggregate_id;
  RawJsonEventRecord raw;
  EventPtr event;
};

}  // namespace tarnwick::store

#endif  // TARNWICK_STORE_EVENT_STORE_TWINS_H_
