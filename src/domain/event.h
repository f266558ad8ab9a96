// Events: one fact about one aggregate (an item, a project or the weekly
// review).
//
// Every event type is a record whose public fields form its JSON body; the
// header (BaseEvent: identifier, time, causation and correlation
// identifiers, version) is kept beside the body and never written into it.
// Events are shared objects (EventPtr): the aggregate records one, the
// event store numbers and stamps that same object in place through the
// setters and publishes it to the views.
//
// Life of an event:
//  - made by an aggregate operation with NewBaseEvent(): new identifier,
//    current time, version -1, empty causation and correlation identifiers;
//  - saved: the event store calls SetVersion (expected version + 1, + 2, ...),
//    SetCausationId and SetCorrelationId (from the call context), stores
//    ToJson() as the body and publishes the event;
//  - read back (event store, sync client): NewEventByName(record type), then
//    FromJson(body), then SetEventHeader(event, record) or the five setters.
#ifndef TARNWICK_DOMAIN_EVENT_H_
#define TARNWICK_DOMAIN_EVENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/time.h"

namespace tarnwick {

// The event header. A default-constructed header is all empty: empty texts,
// the zero time, version 0 (what an event made by its factory carries).
class BaseEvent {
 public:
  BaseEvent() = default;
  BaseEvent(std::string event_id, Time event_time, std::string causation_id,
            std::string correlation_id, int64_t version)
      : event_id_(std::move(event_id)),
        event_time_(event_time),
        causation_id_(std::move(causation_id)),
        correlation_id_(std::move(correlation_id)),
        version_(version) {}

  const std::string& EventId() const { return event_id_; }
  Time EventTime() const { return event_time_; }
  const std::string& CausationId() const { return causation_id_; }
  const std::string& CorrelationId() const { return correlation_id_; }
  int64_t Version() const { return version_; }

  void SetEventId(std::string id) { event_id_ = std::move(id); }
  void SetEventTime(Time t) { event_time_ = t; }
  void SetCausationId(std::string id) { causation_id_ = std::move(id); }
  void SetCorrelationId(std::string id) { correlation_id_ = std::move(id); }
  void SetVersion(int64_t v) { version_ = v; }

 private:
  std::string event_id_;
  Time event_time_;
  std::string causation_id_;
  std::string correlation_id_;
  int64_t version_ = 0;
};

// A new header: identifier NewId(), the current local time, empty causation
// and correlation identifiers, version -1 (not stored yet).
BaseEvent NewBaseEvent();

// The event contract. The header operations read or overwrite the header
// and do nothing else; EventName and AggregateType are constants of the
// type. Nothing here fails.
class Event {
 public:
  virtual ~Event() = default;

  // "Item", "Project" or "WeeklyReview".
  virtual std::string_view AggregateType() const = 0;
  virtual const std::string& CausationId() const = 0;
  virtual const std::string& CorrelationId() const = 0;
  virtual const std::string& EventId() const = 0;
  // The type name, e.g. "ItemCaptured".
  virtual std::string_view EventName() const = 0;
  virtual Time EventTime() const = 0;
  virtual void SetCausationId(std::string id) = 0;
  virtual void SetCorrelationId(std::string id) = 0;
  virtual void SetEventId(std::string id) = 0;
  virtual void SetEventTime(Time t) = 0;
  virtual void SetVersion(int64_t version) = 0;
  virtual int64_t Version() const = 0;

  // The whole header at once.
  virtual const BaseEvent& Header() const = 0;
  virtual void SetHeader(BaseEvent header) = 0;

  // The JSON body: one member per public field, in field order; texts
  // always written (also when empty), times as RFC 3339 texts.
  virtual Json ToJson() const = 0;
  // Fills the fields whose keys are present (matched without regard to
  // case); unknown keys are ignored; a value of the wrong type is an error.
  virtual Status FromJson(const Json& body) = 0;
  // A copy with the same header and fields.
  virtual std::shared_ptr<Event> Clone() const = 0;

  // For log lines: the type, the header and the identifier and time fields
  // by name; text fields show only that they are set, never the user's
  // texts. E.g. `ItemCaptured{eventId: "F...", version: 0, ..., Id: "F...",
  // Outcome: <11 bytes>, CapturedAt: 2025-03-07T09:05:00Z}`.
  virtual std::string Describe() const = 0;

 protected:
  Event() = default;
  Event(const Event&) = default;
  Event& operator=(const Event&) = default;
};

using EventPtr = std::shared_ptr<Event>;

// The event as the concrete type E, or null when it is another type.
template <typename E>
const E* EventAs(const Event& event) {
  return dynamic_cast<const E*>(&event);
}

namespace event_internal {

// Writes fields for Event::Describe.
struct Describer {
  std::string* out;
  void Field(const char* name, std::string_view shown);
  void operator()(const char* name, const std::string& value);
  void operator()(const char* name, const Time& value);
};

std::string DescribeHeader(std::string_view name, const BaseEvent& header);

}  // namespace event_internal

// Implements Event for a concrete event type `Self`, which declares
// `static constexpr std::string_view kName` and `kAggregateType` and lists
// its fields with TARNWICK_JSON_FIELDS(...).
template <typename Self>
class EventOf : public Event {
 public:
  EventOf() = default;
  explicit EventOf(BaseEvent header) : header_(std::move(header)) {}

  std::string_view AggregateType() const override { return Self::kAggregateType; }
  const std::string& CausationId() const override { return header_.CausationId(); }
  const std::string& CorrelationId() const override { return header_.CorrelationId(); }
  const std::string& EventId() const override { return header_.EventId(); }
  std::string_view EventName() const override { return Self::kName; }
  Time EventTime() const override { return header_.EventTime(); }
  void SetCausationId(std::string id) override { header_.SetCausationId(std::move(id)); }
  void SetCorrelationId(std::string id) override { header_.SetCorrelationId(std::move(id)); }
  void SetEventId(std::string id) override { header_.SetEventId(std::move(id)); }
  void SetEventTime(Time t) override { header_.SetEventTime(t); }
  void SetVersion(int64_t version) override { header_.SetVersion(version); }
  int64_t Version() const override { return header_.Version(); }

  const BaseEvent& Header() const override { return header_; }
  void SetHeader(BaseEvent header) override { header_ = std::move(header); }

  Json ToJson() const override { return ::tarnwick::ToJson(static_cast<const Self&>(*this)); }
  Status FromJson(const Json& body) override {
    return ::tarnwick::FromJson(body, static_cast<Self&>(*this));
  }
  std::shared_ptr<Event> Clone() const override {
    return std::make_shared<Self>(static_cast<const Self&>(*this));
  }
  std::string Describe() const override {
    std::string out = event_internal::DescribeHeader(Self::kName, header_);
    event_internal::Describer d{&out};
    static_cast<const Self&>(*this).VisitFields(d);
    out += "}";
    return out;
  }

 private:
  BaseEvent header_;
};

}  // namespace tarnwick

#endif  // TARNWICK_DOMAIN_EVENT_H_
