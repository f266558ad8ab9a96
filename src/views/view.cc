#include "views/view.h"

#include <fmt/format.h>

#include <cstdlib>

#include "base/log.h"

namespace tarnwick::views {

Error UnableToHandleEvent(const Event& event, RefusalStyle style) {
  if (style == RefusalStyle::kDescribe) {
    return Error(fmt::format("unable to handle event: {}", event.Describe()));
  }
  return Error(fmt::format("unable to handle event: {}", event.EventName()));
}

View::View(std::string name, RefusalStyle style) : name_(std::move(name)), style_(style) {}

Status View::Handle(const Event& event) {
  auto it = actions_.find(event.EventName());
  if (it == actions_.end()) return std::unexpected(UnableToHandleEvent(event, style_));
  return it->second(event);
}

bool View::Accepts(std::string_view event_name) const { return actions_.contains(event_name); }

std::vector<std::string_view> View::AcceptedEvents() const {
  std::vector<std::string_view> names;
  names.reserve(actions_.size());
  for (const auto& [name, action] : actions_) names.push_back(name);
  return names;
}

void View::AddAction(std::string_view event_name, std::function<Status(const Event&)> action) {
  if (!actions_.emplace(event_name, std::move(action)).second) {
    Logf("view action already registered: {}: {}", name_, event_name);
    std::abort();
  }
}

BucketView::BucketView(std::string name, std::string bucket, std::shared_ptr<store::Database> db,
                       RefusalStyle style)
    : View(std::move(name), style), bucket_(std::move(bucket)), db_(std::move(db)) {}

Status BucketView::Delete(std::string_view key) const {
  // An item that moves is deleted from every list it might have been on, and
  // it was on few of them. Outside an event's transaction a write costs a
  // durable commit (two flushes to stable storage) even when it changes
  // nothing, so a key that is not there is left alone. Views run one event
  // at a time inside the event store's save, so nothing stores the key
  // between the look and the delete. Any other answer of the look (a missing bucket, a value that
  // does not open) goes on to the delete, which reports or clears it.
  auto stored = db_->GetJson(bucket_, key);
  if (!stored && stored.error().Is(ErrDataNotFound)) return Ok();
  return db_->Delete(bucket_, key);
}

}  // namespace tarnwick::views
