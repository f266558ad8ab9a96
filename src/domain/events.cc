/*
 * Makes new event headers, renders events for log lines without revealing user texts, and builds
 * the two organized events whose nine fields are passed by position. A Describe line is
 * DescribeHeader's text with its brace left open, then one Describer::Field per visited field,
 * then the closing brace that EventOf appends.
 */
#include "domain/events.h"

#include <fmt/format.h>

#include "domain/ids.h"

namespace tarnwick {

// Version -1 marks an event that is not saved yet; the event store replaces it when it numbers the
// event.
BaseEvent NewBaseEvent() { return BaseEvent(NewId(), Time::Now(), "", "", -1); }

namespace event_internal {

void Describer::Field(const char* name, std::string_view shown) {
  out->append(", ");
  out->append(name);
  out->append(": ");
  out->append(shown);
}

// Matching is on the field's name text, so a field renamed away from these three names stops being
// shown; e.g. an Outcome of "Buy milk" prints as "Outcome: <8 bytes>".
void Describer::operator()(const char* name, const std::string& value) {
  std::string_view n(name);
  // Identifiers are safe to show; every other text is the user's own.
  if (n == "Id" || n == "ItemId" || n == "ProjectId") {
    Field(name, fmt::format("\"{}\"", value));
  } else if (value.empty()) {
    Field(name, "\"\"");
  } else {
    Field(name, fmt::format("<{} bytes>", value.size()));
  }
}

void Describer::operator()(const char* name, const Time& value) { Field(name, value.Rfc3339()); }

std::string DescribeHeader(std::string_view name, const BaseEvent& header) {
  // "{{" is a literal brace. It is left open for the fields, and the causation and correlation
  // identifiers are shown verbatim in quotes.
  return fmt::format(
      "{}{{eventId: \"{}\", eventTime: {}, causationId: \"{}\", correlationId: \"{}\", "
      "version: {}",
      name, header.EventId(), header.EventTime().Rfc3339(), header.CausationId(),
      header.CorrelationId(), header.Version());
}

}  // namespace event_internal

EngageItemOrganized NewEngageItemOrganizedEvent(std::string id, std::string outcome,
                                                std::string description, std::string action,
                                                Time organized_at, std::string project_id,
                                                std::string context, std::string energy,
                                                std::string time) {
  // The inherited explicit constructor takes the header; the arguments then fill the fields in
  // declaration order.
  EngageItemOrganized e{NewBaseEvent()};
  e.Id = std::move(id);
  e.Outcome = std::move(outcome);
  e.Description = std::move(description);
  e.Action = std::move(action);
  e.OrganizedAt = organized_at;
  e.ProjectId = std::move(project_id);
  e.Context = std::move(context);
  e.Energy = std::move(energy);
  e.Time = std::move(time);
  return e;
}

CalendarItemOrganized NewCalendarItemOrganizedEvent(std::string id, std::string outcome,
                                                    std::string description, std::string action,
                                                    Time organized_at, Time starts_at, Time ends_at,
                                                    std::string project_id, std::string location) {
  // The two Time arguments after organized_at land in StartsAt and then EndsAt, so swapping them
  // at a call site goes unnoticed.
  CalendarItemOrganized e{NewBaseEvent()};
  e.Id = std::move(id);
  e.Outcome = std::move(outcome);
  e.Description = std::move(description);
  e.Action = std::move(action);
  e.OrganizedAt = organized_at;
  e.StartsAt = starts_at;
  e.EndsAt = ends_at;
  e.ProjectId = std::move(project_id);
  e.Location = std::move(location);
  return e;
}

}  // namespace tarnwick
