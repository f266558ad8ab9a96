/*
 * Records and replays the project aggregate. Each operation builds one event with NewProjectEvent
 * and passes it to ApplyChange, and Apply copies that event's fields onto the project. Nothing
 * checks the current state, so renaming, describing or linking a deactivated project is recorded
 * like any other change.
 */
#include "domain/project.h"

#include <algorithm>

#include "base/log.h"
#include "domain/events.h"

namespace tarnwick {
namespace {

template <typename E>
std::shared_ptr<E> NewProjectEvent(const std::string& id) {
  auto e = std::make_shared<E>(NewBaseEvent());
  e->Id = id;
  return e;
}

}  // namespace

std::shared_ptr<Project> Project::CreateNewProject(std::string id, std::string name,
                                                   Time created_at) {
  auto project = std::make_shared<Project>();
  auto e = NewProjectEvent<ProjectCreated>(id);
  e->Name = std::move(name);
  e->CreatedAt = created_at;
  project->ApplyChange(std::move(e));
  return project;
}

void Project::Describe(std::string description, Time described_at) {
  auto e = NewProjectEvent<ProjectDescribed>(id_);
  e->Description = std::move(description);
  e->DescribedAt = described_at;
  ApplyChange(std::move(e));
}

void Project::Rename(std::string name, Time renamed_at) {
  auto e = NewProjectEvent<ProjectRenamed>(id_);
  e->Name = std::move(name);
  e->RenamedAt = renamed_at;
  ApplyChange(std::move(e));
}

void Project::LinkItem(std::string item_id, Time linked_at) {
  auto e = NewProjectEvent<ProjectItemLinked>(id_);
  e->ItemId = std::move(item_id);
  e->LinkedAt = linked_at;
  ApplyChange(std::move(e));
}

void Project::UnlinkItem(std::string item_id, Time unlinked_at) {
  auto e = NewProjectEvent<ProjectItemUnlinked>(id_);
  e->ItemId = std::move(item_id);
  e->UnlinkedAt = unlinked_at;
  ApplyChange(std::move(e));
}

void Project::Deactivate(Time deactivated_at) {
  auto e = NewProjectEvent<ProjectDeactivated>(id_);
  e->DeactivatedAt = deactivated_at;
  ApplyChange(std::move(e));
}

void Project::Apply(const Event& event) {
  if (auto* e = EventAs<ProjectCreated>(event)) {
    // Every branch copies the event's Id into id_, so the identifier comes from whichever event is
    // applied, not only from ProjectCreated.
    id_ = e->Id;
    Name = e->Name;
    CreatedAt = e->CreatedAt;
  } else if (auto* e = EventAs<ProjectDescribed>(event)) {
    id_ = e->Id;
    Description = e->Description;
    DescribedAt = e->DescribedAt;
  } else if (auto* e = EventAs<ProjectRenamed>(event)) {
    id_ = e->Id;
    Name = e->Name;
    RenamedAt = e->RenamedAt;
  } else if (auto* e = EventAs<ProjectItemLinked>(event)) {
    id_ = e->Id;
    // Linking the same item twice stores it twice.
    ItemIds.push_back(e->ItemId);
  } else if (auto* e = EventAs<ProjectItemUnlinked>(event)) {
    id_ = e->Id;
    // std::erase removes every equal entry, so [a, b, a] unlinked from a becomes [b]. An item that
    // is not linked leaves the list unchanged.
    std::erase(ItemIds, e->ItemId);
  } else if (auto* e = EventAs<ProjectDeactivated>(event)) {
    id_ = e->Id;
    // No event here sets the flag back to false.
    Deactivated = true;
    DeactivatedAt = e->DeactivatedAt;
  } else {
    Logf("project aggregate cannot handle event: {}", event.Describe());
  }
}

}  // namespace tarnwick
