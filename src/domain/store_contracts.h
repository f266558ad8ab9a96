// The stores the domain core writes to, as the core calls them.
//
// EventStore is implemented by the encrypted event store on the page store
// ("events.db") and called by the repositories, the sync client and the
// history views. CommandStore is implemented by the command log
// ("commands.db") and called by the command handlers. The bus is the event
// store's Publisher (bus.h).
//
// Every operation runs on the caller's thread; stores serialise their own
// writes (one write transaction at a time) and let reads run beside them.
#ifndef TARNWICK_DOMAIN_STORE_CONTRACTS_H_
#define TARNWICK_DOMAIN_STORE_CONTRACTS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "domain/command.h"
#include "domain/context.h"
#include "domain/event.h"

namespace tarnwick {

// The stored and synchronised form of one event: its header values beside
// the event itself. The event store keeps `Data` sealed in its files and
// hands out records with the decoded event; the sync client sends and
// receives `Data` as the event's JSON body in clear. Each writes its own
// JSON form of the record ("Id", "Time", "Type", ..., "AggregateId" and
// "AggregateType" left out when empty).
struct EventRecord {
  std::string Id;       // the event's identifier
  tarnwick::Time Time;  // the event's time
  std::string Type;     // the event's name, e.g. "ItemCaptured"
  EventPtr Data;        // the event (its header need not be set)
  int64_t Version = 0;  // the event's version within its aggregate
  std::string Serial;   // serial text of the record's log entry
  std::string CausationId;
  std::string CorrelationId;
  std::string AggregateId;    // empty in an aggregate's own list
  std::string AggregateType;  // "Item", "Project", "WeeklyReview"; may be empty
};

// Sets the event's identifier, time, version, causation and correlation
// identifiers from the record (how a read-back event gets its header).
void SetEventHeader(Event& event, const EventRecord& record);

// "failed to find aggregate": an identifier without stored history. Returned
// as AggregateNotFound(id) -> "failed to find aggregate: <id>".
extern const Error ErrAggregateNotFound;
Error AggregateNotFound(std::string_view aggregate_id);

// "version mismatch": a first save of an aggregate with an expected version
// other than -1. Returned as VersionMismatch(expected, found, id) ->
// "version mismatch: expected <expected>, found <found> (aggregate=<id>)".
extern const Error ErrVersionMismatch;
Error VersionMismatch(int64_t expected, int64_t found, std::string_view aggregate_id);

class EventStore {
 public:
  virtual ~EventStore() = default;

  // Every aggregate identifier in the store, in ascending byte order.
  virtual Result<std::vector<std::string>> GetAggregateIds(const CallContext& ctx) = 0;

  // The records stored after the given serial text (the empty text: from the
  // start), oldest first, each with AggregateId, AggregateType and the
  // decoded event as Data (the event's own header is left unset: the record
  // carries it). A serial that does not decode is the decoder's error.
  virtual Result<std::vector<EventRecord>> GetEventsAfter(const CallContext& ctx,
                                                          std::string_view serial) = 0;

  // The aggregate's events in stored order, each with its header (identifier,
  // time, version, causation and correlation identifiers) set. An identifier
  // without history fails with AggregateNotFound(id). Any failure returns no
  // events at all.
  virtual Result<std::vector<EventPtr>> GetEventsForAggregate(const CallContext& ctx,
                                                              std::string_view aggregate_id) = 0;

  // The serial text of the newest stored event; empty when there is none.
  virtual Result<std::string> GetLastSerial(const CallContext& ctx) = 0;

  // Stores the events of one aggregate under its identifier, in order, all
  // or nothing:
  //  - An aggregate without history accepts only expected_version -1; any
  //    other value fails with VersionMismatch(expected, -1, id), nothing
  //    written and no view called. With history, expected_version is not
  //    compared with the stored versions.
  //  - The events are numbered in place with SetVersion(expected + 1),
  //    (expected + 2), ... and stamped with SetCausationId(CausationIdOf(ctx))
  //    and SetCorrelationId(CorrelationIdOf(ctx)) (empty when missing).
  //  - Each event gets the next log serial and is published on the
  //    Publisher inside the store's write transaction; the first failing
  //    view fails the save with its error, unchanged, and nothing of the
  //    save is stored.
  // Called by the repositories and the sync client (which saves a received
  // event with expected version = its version - 1).
  virtual Status SaveEvents(const CallContext& ctx, std::string_view aggregate_id,
                            const std::vector<EventPtr>& events, int64_t expected_version) = 0;
};

// The command log: a write-only journal of every command whose events were
// saved. Used on the interface thread only (no lock).
//
// The command handlers call Append only after the command's events were
// saved, then Commit; so a command whose save failed never reaches the log.
class CommandStore {
 public:
  virtual ~CommandStore() = default;

  // Adds a copy of the command (command.Clone()) at the end of the pending
  // list, in memory. Never fails; writes nothing.
  virtual void Append(const Command& command) = 0;

  // Writes every pending command, in order, in one transaction, and empties
  // the pending list only once that transaction has committed. On any
  // failure (writing JSON, a put, the sequence, or the final commit) the
  // error is returned and every command stays pending, to be written by the
  // next successful Commit.
  virtual Status Commit() = 0;
};

}  // namespace tarnwick

#endif  // TARNWICK_DOMAIN_STORE_CONTRACTS_H_
