// The item aggregate: a task item that is captured, clarified, reclassified,
// organized, reflected on and engaged with.
//
// Each recording operation builds exactly one event (header from
// NewBaseEvent, Id = the item's identifier, the other fields from the
// arguments of the same names) and applies and records it. None of them
// looks at the item's state, checks anything or fails. The item has no
// status: which list it is in follows from its last classifying event and
// is derived by the views.
//
// The texts (Outcome, Description, Action, Context, Contact, Location) are
// the user's own: never log them.
#ifndef TARNWICK_DOMAIN_ITEM_H_
#define TARNWICK_DOMAIN_ITEM_H_

#include <memory>
#include <string>

#include "base/time.h"
#include "domain/aggregate.h"

namespace tarnwick {

class Item final : public AggregateRoot {
 public:
  static constexpr std::string_view kAggregateType = "Item";

  // An empty item, as the repository makes it before replaying.
  Item() = default;

  // A new item whose one change is ItemCaptured.
  static std::shared_ptr<Item> CaptureNewItem(std::string id, std::string outcome,
                                              std::string description, tarnwick::Time captured_at);

  std::string Id() const override { return id_; }
  void SetId(std::string id) override { id_ = std::move(id); }
  std::string_view AggregateType() const override { return kAggregateType; }

  void ClarifyTrash(std::string outcome, std::string description, std::string action,
                    tarnwick::Time trashed_at);
  void ClarifyMaybe(std::string outcome, std::string description, std::string action,
                    tarnwick::Time clarified_at, tarnwick::Time review_after);
  void ClarifyArchive(std::string outcome, std::string description, std::string action,
                      tarnwick::Time clarified_at);
  void ClarifyFinish(std::string outcome, std::string description, std::string action,
                     tarnwick::Time clarified_at);
  void ClarifyDelegate(std::string outcome, std::string description, std::string action,
                       tarnwick::Time clarified_at);
  void ClarifyCalendar(std::string outcome, std::string description, std::string action,
                       tarnwick::Time clarified_at);
  void ClarifyEngage(std::string outcome, std::string description, std::string action,
                     tarnwick::Time clarified_at);

  void ReclassifyTrash(std::string outcome, std::string description, std::string action,
                       tarnwick::Time reclassified_at, std::string project_id);
  void ReclassifyMaybe(std::string outcome, std::string description, std::string action,
                       tarnwick::Time reclassified_at, std::string project_id);
  void ReclassifyArchive(std::string outcome, std::string description, std::string action,
                         tarnwick::Time reclassified_at, std::string project_id);
  void ReclassifyFinish(std::string outcome, std::string description, std::string action,
                        tarnwick::Time reclassified_at, std::string project_id);
  void ReclassifyDelegate(std::string outcome, std::string description, std::string action,
                          tarnwick::Time reclassified_at, std::string project_id);
  void ReclassifyCalendar(std::string outcome, std::string description, std::string action,
                          tarnwick::Time reclassified_at, std::string project_id);
  void ReclassifyEngage(std::string outcome, std::string description, std::string action,
                        tarnwick::Time reclassified_at, std::string project_id);

  void OrganizeMaybe(std::string outcome, std::string description, std::string action,
                     tarnwick::Time organized_at, std::string project_id, std::string context,
                     tarnwick::Time review_after);
  void OrganizeArchive(std::string outcome, std::string description, std::string action,
                       std::string project_id, tarnwick::Time organized_at);
  void OrganizeDelegate(std::string outcome, std::string description, std::string action,
                        tarnwick::Time organized_at, std::string project_id, std::string contact);
  void OrganizeCalendar(std::string outcome, std::string description, std::string action,
                        tarnwick::Time organized_at, tarnwick::Time starts_at,
                        tarnwick::Time ends_at, std::string project_id, std::string location);
  void OrganizeEngage(std::string outcome, std::string description, std::string action,
                      tarnwick::Time organized_at, std::string project_id, std::string context,
                      std::string energy, std::string time);

  void ReflectMaybe(tarnwick::Time review_after);

  // The handlers pass the command's time and the item's own current texts.
  void EngageFinish(tarnwick::Time finished_at, std::string outcome, std::string description,
                    std::string action, std::string project_id, std::string context);
  void EngageArchive(tarnwick::Time archived_at, std::string outcome, std::string description,
                     std::string action, std::string project_id, std::string context);

  std::string Outcome;
  std::string Description;
  std::string Action;
  std::string ProjectId;
  std::string Context;
  std::string Contact;
  std::string Location;
  std::string Energy;
  std::string Time;  // the time estimate, a text
  tarnwick::Time CapturedAt;
  tarnwick::Time TrashedAt;
  tarnwick::Time ClarifiedAt;
  tarnwick::Time OrganizedAt;
  tarnwick::Time ArchivedAt;
  tarnwick::Time DelegatedAt;  // no event sets it
  tarnwick::Time ScheduledAt;  // no event sets it
  tarnwick::Time FinishedAt;
  tarnwick::Time StartsAt;
  tarnwick::Time EndsAt;
  tarnwick::Time ReviewAfter;
  tarnwick::Time ReclassifiedAt;

 protected:
  void Apply(const Event& event) override;

 private:
  std::string id_;
};

}  // namespace tarnwick

#endif  // TARNWICK_DOMAIN_ITEM_H_
