// The table from event name to a factory of an empty event of that type,
// with which stored and received events are read back:
//
//   EventPtr event = NewEventByName(record.Type);       // null: unknown name
//   if (!event) return Failf("missing event constructor: {}", record.Type);
//   if (auto s = event->FromJson(body); !s) return s;
//   SetEventHeader(*event, record);                       // store_contracts.h
//
// The table holds exactly the 30 event names; lookup is exact (letter case
// included). A new event has every field empty or zero, header included
// (version 0). The table is built on first use and never changes; it may be
// read from any thread.
#ifndef TARNWICK_DOMAIN_EVENT_CONSTRUCTORS_H_
#define TARNWICK_DOMAIN_EVENT_CONSTRUCTORS_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "domain/event.h"

namespace tarnwick {

using EventFactory = std::function<EventPtr()>;
using EventConstructorTable = std::map<std::string, EventFactory, std::less<>>;

const EventConstructorTable& EventConstructors();

// A new empty event of the named type, or null when the name is unknown.
EventPtr NewEventByName(std::string_view name);

}  // namespace tarnwick

#endif  // TARNWICK_DOMAIN_EVENT_CONSTRUCTORS_H_
