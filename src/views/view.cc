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

Status BucketView::Delete(std::string_view key) const { return db_->Delete(bucket_, key); }

}  // namespace tarnwick::views
