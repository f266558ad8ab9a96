// Small helpers shared by the domain tests: the keys of a JSON body, and
// in-memory fakes of the event store and the command log. Log capture comes
// from tests/support.
#ifndef TARNWICK_TESTS_DOMAIN_TEST_SUPPORT_H_
#define TARNWICK_TESTS_DOMAIN_TEST_SUPPORT_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "domain/bus.h"
#include "domain/ids.h"
#include "domain/store_contracts.h"
#include "support/log_capture.h"

namespace tarnwick::testing {

// A morning in March 2025, in UTC: the day of the month and the hour.
inline Time At(int day, int hour = 9) {
  return Time::FromDate(2025, 3, day, hour, 0, 0, 0, Zone::Utc());
}

// The keys of a JSON object, in their order.
inline std::vector<std::string> Keys(const Json& json) {
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  return keys;
}

// An event store in memory, keeping what the real one promises: all or
// nothing, the version rule for new aggregates, stamping from the context,
// publishing each event, and handing out copies on reads.
class FakeEventStore final : public EventStore {
 public:
  explicit FakeEventStore(Publisher* publisher = nullptr) : publisher_(publisher) {}

  // The next SaveEvents fails with this error (once).
  std::optional<Error> fail_next_save;

  Result<std::vector<std::string>> GetAggregateIds(const CallContext&) override {
    std::vector<std::string> ids;
    for (const auto& [id, events] : events_) ids.push_back(id);
    return ids;
  }

  Result<std::vector<EventRecord>> GetEventsAfter(const CallContext&,
                                                  std::string_view serial) override {
    auto from = Base64ToUint64(serial);
    if (!from) return std::unexpected(from.error());
    std::vector<EventRecord> out;
    for (size_t i = *from; i < log_.size(); ++i) out.push_back(log_[i]);
    return out;
  }

  Result<std::vector<EventPtr>> GetEventsForAggregate(const CallContext&,
                                                      std::string_view id) override {
    auto it = events_.find(std::string(id));
    if (it == events_.end()) return std::unexpected(AggregateNotFound(id));
    std::vector<EventPtr> out;
    for (const auto& e : it->second) out.push_back(e->Clone());
    return out;
  }

  Result<std::string> GetLastSerial(const CallContext&) override {
    return log_.empty() ? std::string() : SerialText(log_.size());
  }

  Status SaveEvents(const CallContext& ctx, std::string_view id,
                    const std::vector<EventPtr>& events, int64_t expected) override {
    ++save_calls;
    if (fail_next_save) {
      Error e = *fail_next_save;
      fail_next_save.reset();
      return std::unexpected(e);
    }
    std::string key(id);
    bool known = events_.contains(key);
    if (!known && expected != -1) return std::unexpected(VersionMismatch(expected, -1, id));
    std::vector<EventPtr> stored;
    std::vector<EventRecord> logged;
    int64_t v = expected;
    for (const auto& event : events) {
      event->SetVersion(++v);
      event->SetCausationId(CausationIdOf(ctx));
      event->SetCorrelationId(CorrelationIdOf(ctx));
      EventRecord r{event->EventId(),
                    event->EventTime(),
                    std::string(event->EventName()),
                    event->Clone(),
                    v,
                    SerialText(log_.size() + logged.size() + 1),
                    event->CausationId(),
                    event->CorrelationId(),
                    key,
                    std::string(event->AggregateType())};
      if (publisher_ != nullptr) {
        if (Status s = publisher_->Publish(*event); !s) return s;
      }
      stored.push_back(event->Clone());
      logged.push_back(std::move(r));
    }
    auto& list = events_[key];
    list.insert(list.end(), stored.begin(), stored.end());
    log_.insert(log_.end(), logged.begin(), logged.end());
    return Ok();
  }

  // Stored events of one aggregate (copies as stored).
  const std::vector<EventPtr>& Stored(const std::string& id) { return events_[id]; }
  size_t LogSize() const { return log_.size(); }

  int save_calls = 0;

 private:
  Publisher* publisher_;
  std::map<std::string, std::vector<EventPtr>> events_;
  std::vector<EventRecord> log_;
};

// A command log in memory: pending copies, written ones, and an optional
// failing commit.
class FakeCommandStore final : public CommandStore {
 public:
  void Append(const Command& command) override { pending.push_back(command.Clone()); }

  Status Commit() override {
    if (fail_commits > 0) {
      --fail_commits;
      return Fail("commit failed");
    }
    for (auto& c : pending) written.push_back(std::move(c));
    pending.clear();
    return Ok();
  }

  int fail_commits = 0;
  std::vector<std::unique_ptr<Command>> pending;
  std::vector<std::unique_ptr<Command>> written;
};

}  // namespace tarnwick::testing

#endif  // TARNWICK_TESTS_DOMAIN_TEST_SUPPORT_H_
