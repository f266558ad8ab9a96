// How far the views got: the check at the unlock and the catch-up of views
// that are behind the events (see "How far the views got" in core.h).
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core.h"
#include "app/left_out_items.h"
#include "app/views_state.h"
#include "base/log.h"
#include "domain/ids.h"

namespace tarnwick::app {
namespace {

// Events published to the views per transaction of a catch-up.
constexpr size_t kCatchUpBatch = 1000;

// The position of a stored record as GetEvent gives it (none when its
// serial does not read).
std::optional<ViewPosition> PositionOfRecord(const EventRecord& record) {
  auto number = Base64ToUint64(record.Serial);
  if (!number) return std::nullopt;
  return ViewPosition{.Number = static_cast<int64_t>(*number),
                      .EventId = record.Id,
                      .AggregateId = record.AggregateId,
                      .Version = record.Version,
                      .Type = record.Type};
}

// The stored event numbered `number`, as a position (none when no event
// has that number). `expected`, when given, is what the caller takes it to
// be: the log copy's header is read first, and the event itself (a sealed
// copy that opens) only when that header reads otherwise.
Result<std::optional<ViewPosition>> StoredPosition(store::KeelEventStore& events, uint64_t number,
                                                   const ViewPosition* expected = nullptr) {
  if (expected != nullptr) {
    auto header = events.GetLogHeader(number);
    if (header && *header) {
      std::optional<ViewPosition> position = PositionOfRecord(**header);
      if (position && *position == *expected) return position;
    }
  }
  auto stored = events.GetEvent(number);
  if (!stored) return std::unexpected(stored.error());
  if (stored->empty()) return std::optional<ViewPosition>();
  std::optional<ViewPosition> position = PositionOfRecord(stored->front());
  // GetEvent gives the next one when that number has none.
  if (position && position->Number != static_cast<int64_t>(number)) position.reset();
  return position;
}

std::string ElapsedText(std::chrono::steady_clock::time_point since) {
  return fmt::format("{} ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - since)
                                  .count());
}

}  // namespace

ViewPosition Core::PositionOf(std::string_view aggregate_id, const Event& event, uint64_t number) {
  return ViewPosition{.Number = static_cast<int64_t>(number),
                      .EventId = event.EventId(),
                      .AggregateId = std::string(aggregate_id),
                      .Version = event.Version(),
                      .Type = std::string(event.EventName())};
}

void Core::CheckViewsPosition() {
  // Views to be rebuilt are rebuilt whatever they record.
  if (views_state_.ToRebuild()) return;
  auto position = journal_->Position();
  if (!position) {
    Logf("failed to read how far the views of {} got: they are rebuilt from {}: {}",
         models_->FilePath(), events_->Path(), position.error().Message());
    // Damage was told to DataHealth by the read: the file is set aside next,
    // and the views rebuilt in a new one.
    if (!store::IsDamage(position.error())) views_state_.Note(ViewsState::Found::kGone);
    return;
  }
  auto newest = events_->NewestEventNumber();
  if (!newest) {
    // A damaged event store is healed first; the views stay as they are
    // until then, and their position is told against the healed file.
    Logf("failed to read the newest event of {}: {}", events_->Path(), newest.error().Message());
    views_state_.Note(ViewsState::Found::kUnchecked);
    return;
  }
  if (!*position) {
    if (*newest == 0) return;
    // A lost page can hide the record as well: the pages are walked first
    // (once, as what follows is a rebuild), and damage is told as such.
    keeldb::PageWalkPosition at;
    while (!at.done) {
      auto slice = models_->CheckPages(at, [] { return true; });
      if (!slice || !slice->faults.empty()) {
        const Error cause = slice ? slice->faults.front() : slice.error();
        Logf("failed to read how far the views of {} got: {}", models_->FilePath(),
             cause.Message());
        if (store::IsDamage(cause)) {
          NoteDamage(DataHealth::File::kViews, cause);
        } else {
          views_state_.Note(ViewsState::Found::kGone);
        }
        return;
      }
      at = slice->next;
    }
    // Written by a build that kept no such record: whether its views are
    // those of these events cannot be told, so they are made again, once.
    Logf("{} does not record how far its views got: they are rebuilt from {}", models_->FilePath(),
         events_->Path());
    views_state_.Note(ViewsState::Found::kGone);
    return;
  }
  const ViewPosition& held = **position;
  // The views publish an event before the event store commits it: no number
  // up to theirs is drawn again, whatever events.db shows; nor any the views
  // know taken (NumbersTaken), in either log.
  if (held.Number > 0) events_->RaiseNumbers(static_cast<uint64_t>(held.Number));
  NumbersTaken taken;
  if (auto known = journal_->Taken(); known) taken = *known;
  if (taken.Events > 0) events_->RaiseNumbers(static_cast<uint64_t>(taken.Events));
  if (taken.Commands > 0) {
    commands_->RaiseNumbers(static_cast<uint64_t>(taken.Commands));
    // commands.db put back older while Tarnwick was closed: told once a run,
    // until a command of this run goes on from it (above the numbers taken).
    auto shown = commands_->LogShown();
    // A log started anew (set aside as damaged) holds none: that was told.
    if (shown && shown->Highest() > 0 && static_cast<uint64_t>(taken.Commands) > shown->Highest() &&
        commands_->NumbersDrawn() == 0 && !commands_lack_told_) {
      commands_lack_told_ = true;
      health_->CommandsLack(static_cast<uint64_t>(taken.Commands) - shown->Highest());
    }
  }
  // What events.db lacks of the changes saved (a copy put back while
  // Tarnwick was closed, or another folder's file), counted against every
  // witness; not while the newest commit's meta page did not read: what it
  // wrote is looked for first, and a heal counts what could not be found.
  // Nor while a heal's count of what the file lost stands (unreadable
  // changes named, or the newest uncounted): it counted against the same
  // witnesses, and the user's way out is the same.
  auto count_gone = [&] {
    if (events_->LostCommitWaiting() || health_->HealWaiting()) return;
    for (const FileFinding::Item& item : health_->UnreadableItems()) {
      if (!item.gone) return;
    }
    health_->EventsLack(CountGone(*newest));
  };
  if (held.Number <= 0 || static_cast<uint64_t>(held.Number) > *newest) {
    Logf(
        "the views of {} hold event {}, and {} holds events up to {}: the views are rebuilt "
        "from the events",
        models_->FilePath(), held.Number, events_->Path(), *newest);
    if (held.Number > 0) count_gone();
    views_state_.Note(ViewsState::Found::kGone);
    return;
  }
  auto stored = StoredPosition(*events_, static_cast<uint64_t>(held.Number), &held);
  if (!stored) {
    // The event does not read: the damage is told, and healed, apart.
    Logf("failed to read event {} of {}: {}", held.Number, events_->Path(),
         stored.error().Message());
    return;
  }
  if (!*stored || **stored != held) {
    Logf(
        "the views of {} were made from other events than those of {} (event {} is not the "
        "one they hold): the views are rebuilt from the events",
        models_->FilePath(), events_->Path(), held.Number);
    count_gone();
    views_state_.Note(ViewsState::Found::kGone);
    return;
  }
  // The views are those of the file, but numbers past its newest were
  // taken (the views' record, kept through a rebuild): a copy put back
  // after the views were made from it.
  if (auto shown = events_->LogShown();
      shown && static_cast<uint64_t>(taken.Events) > shown->Highest()) {
    count_gone();
  }
  if (static_cast<uint64_t>(held.Number) < *newest) {
    Logf(
        "the views of {} hold the events up to {} of {}: the events up to {} are published to them",
        models_->FilePath(), held.Number, events_->Path(), *newest);
    views_state_.Note(ViewsState::Found::kBehind);
  }
}

Status Core::CatchUpViews(const RebuildObserver& observer, std::stop_token stop) {
  // No save publishes meanwhile, on any thread.
  ViewJournal::Hold hold(*journal_);
  if (!views_state_.Behind()) return Ok();
  auto position = journal_->Position();
  if (!position || !*position) {
    Status failed = position ? Fail("the views record no position") : Fail(position.error());
    Logf("failed to bring the views up to the events: {}", failed.error().Message());
    return failed;
  }
  const auto from = static_cast<uint64_t>(std::max<int64_t>((*position)->Number, 0));
  auto newest = events_->NewestEventNumber();
  if (!newest) {
    Logf("failed to bring the views up to the events: {}", newest.error().Message());
    return std::unexpected(newest.error());
  }
  const uint64_t maximum = *newest > from ? *newest - from : 0;
  auto report = [&](uint64_t done) {
    if (observer) {
      observer({static_cast<int64_t>(std::max(maximum, done)), static_cast<double>(done)});
    }
  };
  Logf("bringing the views up to the events: {} past event {}", maximum, from);
  const auto started = std::chrono::steady_clock::now();
  report(0);

  // As in a rebuild, items with an event that cannot be read are left out
  // whole: those known before and those met on the way.
  LeftOutItems left_out(health_->UnreadableItems());
  std::vector<std::pair<std::string, EventPtr>> batch;
  std::vector<std::string> met;  // left out since the last commit
  std::optional<ViewPosition> last;
  uint64_t done = 0;
  // One transaction per batch: the views and their position move together.
  auto commit = [&]() -> Status {
    if (batch.empty() && met.empty()) return Ok();
    Status s = journal_->InOneTransaction([&]() -> Status {
      for (const auto& [aggregate_id, event] : batch) {
        // A refusing view is logged by the bus; its writes are put back.
        if (!left_out.Contains(aggregate_id)) (void)bus_.Publish(*event);
      }
      for (const std::string& id : met) {
        if (Status d = DeleteFromViews(id); !d) return d;
      }
      return last ? journal_->WritePosition(*last) : Ok();
    });
    batch.clear();
    met.clear();
    return s;
  };
  // Stopped, what was committed stays: the position says how far it got.
  Status s = PublishStoredEvents(
      from, kCatchUpBatch, stop, done,
      [&](std::string_view aggregate_id, const EventPtr& event, const ViewPosition& position,
          uint64_t) -> Status {
        batch.emplace_back(std::string(aggregate_id), event);
        last = position;
        report(done);
        return batch.size() >= kCatchUpBatch ? commit() : Ok();
      },
      [&](std::string_view aggregate_id, const Error& cause) {
        report(done);
        if (left_out.Meet(aggregate_id, cause)) met.emplace_back(aggregate_id);
      });
  if (s) s = commit();
  if (!s) {
    Logf("failed to bring the views up to the events: {}", s.error().Message());
    return s;
  }
  views_state_.Note(ViewsState::Found::kCaughtUp);
  Logf("brought the views up to the events ({} events) in {}", done, ElapsedText(started));
  return Ok();
}

Status Core::PublishStoredEvents(uint64_t after, size_t batch, const std::stop_token& stop,
                                 uint64_t& done, const PublishEventStep& publish,
                                 const UnreadableEventStep& unreadable) {
  return events_->ForEachStoredEvent(
      [&](std::string_view aggregate_id, const EventPtr& event, uint64_t number,
          uint64_t total) -> Status {
        if (options_.views_rebuild_gate) options_.views_rebuild_gate(stop, done);
        if (stop.stop_requested()) return Fail(ErrViewsRebuildStopped);
        ++done;
        return publish(aggregate_id, event, PositionOf(aggregate_id, *event, number), total);
      },
      batch,
      [&](std::string_view aggregate_id, uint64_t, const Error& cause) {
        ++done;
        unreadable(aggregate_id, cause);
      },
      after);
}

void Core::NoteViewsAtNewest() {
  auto newest = events_->NewestEventNumber();
  if (!newest || *newest == 0) return;
  auto stored = StoredPosition(*events_, *newest);
  Status s = stored ? Ok() : Fail(stored.error());
  if (s && *stored) {
    s = journal_->InOneTransaction([&] { return journal_->WritePosition(**stored); });
  }
  // Left as it is, the record is found wanting at the next unlock, and the
  // views rebuilt then.
  if (!s) Logf("failed to note how far the views got: {}", s.error().Message());
}

}  // namespace tarnwick::app
