// Aggregates: the write-side model of one thing the user decides about.
//
// An aggregate's state is never stored: it is rebuilt from its events for
// every command (LoadFromHistory / ApplyChange with record = false), and
// every change is made by recording a new event, which is applied at once
// and kept in the list of uncommitted changes until the repository hands
// that list to the event store. The list holds the very event objects the
// store then numbers and stamps in place.
//
// AggregateRoot implements the shared part; each aggregate (Item, Project,
// WeeklyReview) supplies Apply, Id, SetId and AggregateType.
#ifndef TARNWICK_DOMAIN_AGGREGATE_H_
#define TARNWICK_DOMAIN_AGGREGATE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/event.h"

namespace tarnwick {

class Aggregate {
 public:
  virtual ~Aggregate() = default;

  // Applies the event; records it as an uncommitted change unless `record`
  // is false (replay of stored events).
  virtual void ApplyChange(EventPtr event, bool record = true) = 0;
  // The uncommitted changes, oldest first (empty, never absent).
  virtual const std::vector<EventPtr>& GetUncommittedChanges() const = 0;
  virtual std::string Id() const = 0;
  // Applies stored events in order without recording them.
  virtual void LoadFromHistory(const std::vector<EventPtr>& history) = 0;
  // Empties the list of uncommitted changes.
  virtual void MarkChangesAsCommitted() = 0;
  virtual void SetId(std::string id) = 0;

  // "Item", "Project" or "WeeklyReview" (for error texts).
  virtual std::string_view AggregateType() const = 0;
};

class AggregateRoot : public Aggregate {
 public:
  void ApplyChange(EventPtr event, bool record = true) final;
  const std::vector<EventPtr>& GetUncommittedChanges() const final { return changes_; }
  void LoadFromHistory(const std::vector<EventPtr>& history) final;
  void MarkChangesAsCommitted() final { changes_.clear(); }

  // Kept for the record's shape; nothing sets or reads it (the version new
  // events are counted from travels with the command).
  int64_t Version = 0;

 protected:
  AggregateRoot() = default;
  // The aggregate's own apply function: copies the event's fields into the
  // state. An event it does not know is logged (type and header only) and
  // otherwise ignored.
  virtual void Apply(const Event& event) = 0;

 private:
  std::vector<EventPtr> changes_;
};

}  // namespace tarnwick

#endif  // TARNWICK_DOMAIN_AGGREGATE_H_
