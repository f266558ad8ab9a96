/*
 * Builds the table from event name to factory once, keyed by each type's kName, and creates an
 * empty event from a name by looking it up there.
 */
#include "domain/event_constructors.h"

#include "domain/events.h"

namespace tarnwick {
namespace {

template <typename T>
std::pair<const std::string, EventFactory> Entry() {
  // The key is copied from kName, so a type's table key always equals its EventName(); each
  // factory call makes a new, separate object.
  return {std::string(T::kName), [] { return std::make_shared<T>(); }};
}

}  // namespace

const EventConstructorTable& EventConstructors() {
  // If two entries shared a name, the map would keep only one of them; the transparent comparator
  // lets find take a string_view without building a string.
  static const EventConstructorTable table{
      Entry<ItemCaptured>(),
      Entry<TrashItemClarified>(),
      Entry<TrashItemReclassified>(),
      Entry<MaybeItemClarified>(),
      Entry<MaybeItemReclassified>(),
      Entry<ArchiveItemClarified>(),
      Entry<ArchiveItemReclassified>(),
      Entry<FinishItemClarified>(),
      Entry<FinishItemReclassified>(),
      Entry<DelegateItemClarified>(),
      Entry<DelegateItemReclassified>(),
      Entry<CalendarItemClarified>(),
      Entry<CalendarItemReclassified>(),
      Entry<EngageItemClarified>(),
      Entry<EngageItemReclassified>(),
      Entry<MaybeItemOrganized>(),
      Entry<ArchiveItemOrganized>(),
      Entry<EngageItemOrganized>(),
      Entry<DelegateItemOrganized>(),
      Entry<CalendarItemOrganized>(),
      Entry<ProjectCreated>(),
      Entry<ProjectDescribed>(),
      Entry<ProjectRenamed>(),
      Entry<ProjectItemLinked>(),
      Entry<ProjectItemUnlinked>(),
      Entry<ProjectDeactivated>(),
      Entry<FinishItemEngaged>(),
      Entry<ArchiveItemEngaged>(),
      Entry<MaybeItemReflected>(),
      Entry<WeeklyReviewFinished>(),
  };
  return table;
}

EventPtr NewEventByName(std::string_view name) {
  const auto& table = EventConstructors();
  auto it = table.find(name);
  if (it == table.end()) return nullptr;
  // Each call builds a fresh default event whose header has version 0.
  return it->second();
}

}  // namespace tarnwick
