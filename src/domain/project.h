// The project aggregate: created, described, renamed, linked to and from
// items by the organize screens, and deactivated by the weekly review.
//
// Every recording operation builds one event (header from NewBaseEvent,
// Id = the project's identifier) and applies and records it; none checks
// the state or fails (a deactivated project can still be renamed, linked and
// deactivated again).
#ifndef TARNWICK_DOMAIN_PROJECT_H_
#define TARNWICK_DOMAIN_PROJECT_H_

#include <memory>
#include <string>
#include <vector>

#include "base/time.h"
#include "domain/aggregate.h"

namespace tarnwick {

class Project final : public AggregateRoot {
 public:
  static constexpr std::string_view kAggregateType = "Project";

  // An empty project (no linked items), as the repository makes it.
  Project() = default;

  // A new project whose one change is ProjectCreated.
  static std::shared_ptr<Project> CreateNewProject(std::string id, std::string name,
                                                   Time created_at);

  std::string Id() const override { return id_; }
  void SetId(std::string id) override { id_ = std::move(id); }
  std::string_view AggregateType() const override { return kAggregateType; }

  void Describe(std::string description, Time described_at);
  void Rename(std::string name, Time renamed_at);
  void LinkItem(std::string item_id, Time linked_at);
  void UnlinkItem(std::string item_id, Time unlinked_at);
  void Deactivate(Time deactivated_at);

  std::string Name;
  std::string Description;
  Time CreatedAt;
  Time DescribedAt;
  Time RenamedAt;
  // Items linked to the project, in the order of linking; an item linked
  // twice appears twice. Unlinking removes every entry of the item.
  std::vector<std::string> ItemIds;
  bool Deactivated = false;
  Time DeactivatedAt;

 protected:
  void Apply(const Event& event) override;

 private:
  std::string id_;
};

}  // namespace tarnwick

#endif  // TARNWICK_DOMAIN_PROJECT_H_
