/*
 * Records and replays the item aggregate's history. Each public operation builds exactly one event
 * through the small builder templates at the top: NewItemEvent for the header and identifier,
 * NewTextEvent for the three texts, and the clarified or reclassified variants on top of those. It
 * then hands the event to ApplyChange. Apply, reached through the base class, is the only code
 * here that turns an event into field values. The Apply helpers further down mirror the builders,
 * so a field added to an event needs a line in both its builder and its Apply branch.
 */
#include "domain/item.h"

#include "base/log.h"
#include "domain/events.h"

namespace tarnwick {
namespace {

// A new event of type E with a fresh header and the item's identifier.
template <typename E>
std::shared_ptr<E> NewItemEvent(const std::string& id) {
  // E must be constructible from the NewBaseEvent header and must have an Id field; every item
  // event built here gets the item's identifier this way.
  auto e = std::make_shared<E>(NewBaseEvent());
  e->Id = id;
  return e;
}

// Events that restate the three texts.
template <typename E>
std::shared_ptr<E> NewTextEvent(const std::string& id, std::string outcome, std::string description,
                                std::string action) {
  // The texts are taken by value and moved into the event, so callers passing temporaries do not
  // copy them again.
  auto e = NewItemEvent<E>(id);
  e->Outcome = std::move(outcome);
  e->Description = std::move(description);
  e->Action = std::move(action);
  return e;
}

// Used by all seven Reclassify operations; it adds the reclassification time and the project
// identifier to the three texts.
template <typename E>
std::shared_ptr<E> NewReclassifiedEvent(const std::string& id, std::string outcome,
                                        std::string description, std::string action,
                                        Time reclassified_at, std::string project_id) {
  auto e = NewTextEvent<E>(id, std::move(outcome), std::move(description), std::move(action));
  e->ReclassifiedAt = reclassified_at;
  e->ProjectId = std::move(project_id);
  return e;
}

// Used by every Clarify operation except ClarifyTrash, whose event carries TrashedAt instead of a
// clarification time.
template <typename E>
std::shared_ptr<E> NewClarifiedEvent(const std::string& id, std::string outcome,
                                     std::string description, std::string action,
                                     Time clarified_at) {
  auto e = NewTextEvent<E>(id, std::move(outcome), std::move(description), std::move(action));
  e->ClarifiedAt = clarified_at;
  return e;
}

}  // namespace

// The item starts empty, and only applying ItemCaptured gives it its identifier, texts and capture
// time. No Action text is captured, so Action stays empty until a later event supplies one.
std::shared_ptr<Item> Item::CaptureNewItem(std::string id, std::string outcome,
                                           std::string description, tarnwick::Time captured_at) {
  auto item = std::make_shared<Item>();
  auto e = NewItemEvent<ItemCaptured>(id);
  e->Outcome = std::move(outcome);
  e->Description = std::move(description);
  e->CapturedAt = captured_at;
  item->ApplyChange(std::move(e));
  return item;
}

// TrashItemClarified carries TrashedAt in place of ClarifiedAt, so applying it leaves ClarifiedAt
// unchanged.
void Item::ClarifyTrash(std::string outcome, std::string description, std::string action,
                        tarnwick::Time trashed_at) {
  auto e = NewTextEvent<TrashItemClarified>(id_, std::move(outcome), std::move(description),
                                            std::move(action));
  e->TrashedAt = trashed_at;
  ApplyChange(std::move(e));
}

// The only Clarify operation whose event also sets ReviewAfter.
void Item::ClarifyMaybe(std::string outcome, std::string description, std::string action,
                        tarnwick::Time clarified_at, tarnwick::Time review_after) {
  auto e = NewClarifiedEvent<MaybeItemClarified>(id_, std::move(outcome), std::move(description),
                                                 std::move(action), clarified_at);
  e->ReviewAfter = review_after;
  ApplyChange(std::move(e));
}

void Item::ClarifyArchive(std::string outcome, std::string description, std::string action,
                          tarnwick::Time clarified_at) {
  ApplyChange(NewClarifiedEvent<ArchiveItemClarified>(
      id_, std::move(outcome), std::move(description), std::move(action), clarified_at));
}

// When applied, this event also copies its clarification time into FinishedAt.
void Item::ClarifyFinish(std::string outcome, std::string description, std::string action,
                         tarnwick::Time clarified_at) {
  ApplyChange(NewClarifiedEvent<FinishItemClarified>(
      id_, std::move(outcome), std::move(description), std::move(action), clarified_at));
}

void Item::ClarifyDelegate(std::string outcome, std::string description, std::string action,
                           tarnwick::Time clarified_at) {
  ApplyChange(NewClarifiedEvent<DelegateItemClarified>(
      id_, std::move(outcome), std::move(description), std::move(action), clarified_at));
}

void Item::ClarifyCalendar(std::string outcome, std::string description, std::string action,
                           tarnwick::Time clarified_at) {
  ApplyChange(NewClarifiedEvent<CalendarItemClarified>(
      id_, std::move(outcome), std::move(description), std::move(action), clarified_at));
}

void Item::ClarifyEngage(std::string outcome, std::string description, std::string action,
                         tarnwick::Time clarified_at) {
  ApplyChange(NewClarifiedEvent<EngageItemClarified>(
      id_, std::move(outcome), std::move(description), std::move(action), clarified_at));
}

// Reclassifying to trash sets TrashedAt from reclassified_at, as Apply below shows.
void Item::ReclassifyTrash(std::string outcome, std::string description, std::string action,
                           tarnwick::Time reclassified_at, std::string project_id) {
  ApplyChange(NewReclassifiedEvent<TrashItemReclassified>(id_, std::move(outcome),
                                                          std::move(description), std::move(action),
                                                          reclassified_at, std::move(project_id)));
}

void Item::ReclassifyMaybe(std::string outcome, std::string description, std::string action,
                           tarnwick::Time reclassified_at, std::string project_id) {
  ApplyChange(NewReclassifiedEvent<MaybeItemReclassified>(id_, std::move(outcome),
                                                          std::move(description), std::move(action),
                                                          reclassified_at, std::move(project_id)));
}

void Item::ReclassifyArchive(std::string outcome, std::string description, std::string action,
                             tarnwick::Time reclassified_at, std::string project_id) {
  ApplyChange(NewReclassifiedEvent<ArchiveItemReclassified>(
      id_, std::move(outcome), std::move(description), std::move(action), reclassified_at,
      std::move(project_id)));
}

void Item::ReclassifyFinish(std::string outcome, std::string description, std::string action,
                            tarnwick::Time reclassified_at, std::string project_id) {
  ApplyChange(NewReclassifiedEvent<FinishItemReclassified>(
      id_, std::move(outcome), std::move(description), std::move(action), reclassified_at,
      std::move(project_id)));
}

void Item::ReclassifyDelegate(std::string outcome, std::string description, std::string action,
                              tarnwick::Time reclassified_at, std::string project_id) {
  ApplyChange(NewReclassifiedEvent<DelegateItemReclassified>(
      id_, std::move(outcome), std::move(description), std::move(action), reclassified_at,
      std::move(project_id)));
}

void Item::ReclassifyCalendar(std::string outcome, std::string description, std::string action,
                              tarnwick::Time reclassified_at, std::string project_id) {
  ApplyChange(NewReclassifiedEvent<CalendarItemReclassified>(
      id_, std::move(outcome), std::move(description), std::move(action), reclassified_at,
      std::move(project_id)));
}

void Item::ReclassifyEngage(std::string outcome, std::string description, std::string action,
                            tarnwick::Time reclassified_at, std::string project_id) {
  ApplyChange(NewReclassifiedEvent<EngageItemReclassified>(
      id_, std::move(outcome), std::move(description), std::move(action), reclassified_at,
      std::move(project_id)));
}

// MaybeItemOrganized is the only Organize event that also carries ReviewAfter.
void Item::OrganizeMaybe(std::string outcome, std::string description, std::string action,
                         tarnwick::Time organized_at, std::string project_id, std::string context,
                         tarnwick::Time review_after) {
  auto e = NewTextEvent<MaybeItemOrganized>(id_, std::move(outcome), std::move(description),
                                            std::move(action));
  e->OrganizedAt = organized_at;
  e->ProjectId = std::move(project_id);
  e->Context = std::move(context);
  e->ReviewAfter = review_after;
  ApplyChange(std::move(e));
}

// Unlike the other Organize operations, project_id comes before organized_at here, so callers must
// pass the arguments in this order.
void Item::OrganizeArchive(std::string outcome, std::string description, std::string action,
                           std::string project_id, tarnwick::Time organized_at) {
  auto e = NewTextEvent<ArchiveItemOrganized>(id_, std::move(outcome), std::move(description),
                                              std::move(action));
  e->ProjectId = std::move(project_id);
  e->OrganizedAt = organized_at;
  ApplyChange(std::move(e));
}

void Item::OrganizeDelegate(std::string outcome, std::string description, std::string action,
                            tarnwick::Time organized_at, std::string project_id,
                            std::string contact) {
  auto e = NewTextEvent<DelegateItemOrganized>(id_, std::move(outcome), std::move(description),
                                               std::move(action));
  e->OrganizedAt = organized_at;
  e->ProjectId = std::move(project_id);
  e->Contact = std::move(contact);
  ApplyChange(std::move(e));
}

void Item::OrganizeCalendar(std::string outcome, std::string description, std::string action,
                            tarnwick::Time organized_at, tarnwick::Time starts_at,
                            tarnwick::Time ends_at, std::string project_id, std::string location) {
  // NewCalendarItemOrganizedEvent returns the event by value; it is wrapped in a shared_ptr for
  // ApplyChange.
  ApplyChange(std::make_shared<CalendarItemOrganized>(NewCalendarItemOrganizedEvent(
      id_, std::move(outcome), std::move(description), std::move(action), organized_at, starts_at,
      ends_at, std::move(project_id), std::move(location))));
}

void Item::OrganizeEngage(std::string outcome, std::string description, std::string action,
                          tarnwick::Time organized_at, std::string project_id, std::string context,
                          std::string energy, std::string time) {
  ApplyChange(std::make_shared<EngageItemOrganized>(NewEngageItemOrganizedEvent(
      id_, std::move(outcome), std::move(description), std::move(action), organized_at,
      std::move(project_id), std::move(context), std::move(energy), std::move(time))));
}

// Changes only ReviewAfter; the texts and every other field stay as they were.
void Item::ReflectMaybe(tarnwick::Time review_after) {
  auto e = NewItemEvent<MaybeItemReflected>(id_);
  e->ReviewAfter = review_after;
  ApplyChange(std::move(e));
}

// The event carries texts, project and context, but Apply reads only FinishedAt from it, so no
// other field of the item changes.
void Item::EngageFinish(tarnwick::Time finished_at, std::string outcome, std::string description,
                        std::string action, std::string project_id, std::string context) {
  auto e = NewTextEvent<FinishItemEngaged>(id_, std::move(outcome), std::move(description),
                                           std::move(action));
  e->ProjectId = std::move(project_id);
  e->Context = std::move(context);
  e->FinishedAt = finished_at;
  ApplyChange(std::move(e));
}

// Apply stores archived_at in both ArchivedAt and FinishedAt, and ignores the texts, project and
// context the event carries.
void Item::EngageArchive(tarnwick::Time archived_at, std::string outcome, std::string description,
                         std::string action, std::string project_id, std::string context) {
  auto e = NewTextEvent<ArchiveItemEngaged>(id_, std::move(outcome), std::move(description),
                                            std::move(action));
  e->ProjectId = std::move(project_id);
  e->Context = std::move(context);
  e->ArchivedAt = archived_at;
  ApplyChange(std::move(e));
}

namespace {

// Works for any event type with Outcome, Description and Action fields; the match is checked at
// compile time.
template <typename E>
void CopyTexts(Item& item, const E& e) {
  item.Outcome = e.Outcome;
  item.Description = e.Description;
  item.Action = e.Action;
}

template <typename E>
void ApplyReclassified(Item& item, const E& e) {
  CopyTexts(item, e);
  item.ReclassifiedAt = e.ReclassifiedAt;
  item.ProjectId = e.ProjectId;
}

// Shared by the six clarifications that carry ClarifiedAt; the branches below add any extra field.
template <typename E>
void ApplyClarified(Item& item, const E& e) {
  CopyTexts(item, e);
  item.ClarifiedAt = e.ClarifiedAt;
}

}  // namespace

// Branches are tried in order, and the first type EventAs recognises is applied. A field the event
// does not carry keeps its earlier value. For example, ReviewAfter from a Maybe classification
// survives a later reclassification to trash.
void Item::Apply(const Event& event) {
  if (auto* e = EventAs<ItemCaptured>(event)) {
    // The only branch that sets id_. A history without ItemCaptured leaves the identifier that
    // SetId gave, or an empty one.
    id_ = e->Id;
    Outcome = e->Outcome;
    Description = e->Description;
    CapturedAt = e->CapturedAt;
  } else if (auto* e = EventAs<TrashItemClarified>(event)) {
    CopyTexts(*this, *e);
    TrashedAt = e->TrashedAt;
  } else if (auto* e = EventAs<MaybeItemClarified>(event)) {
    ApplyClarified(*this, *e);
    ReviewAfter = e->ReviewAfter;
  } else if (auto* e = EventAs<ArchiveItemClarified>(event)) {
    ApplyClarified(*this, *e);
  } else if (auto* e = EventAs<FinishItemClarified>(event)) {
    ApplyClarified(*this, *e);
    // A finish during clarification also records the finish time.
    FinishedAt = e->ClarifiedAt;
  } else if (auto* e = EventAs<DelegateItemClarified>(event)) {
    ApplyClarified(*this, *e);
  } else if (auto* e = EventAs<CalendarItemClarified>(event)) {
    ApplyClarified(*this, *e);
  } else if (auto* e = EventAs<EngageItemClarified>(event)) {
    ApplyClarified(*this, *e);
  } else if (auto* e = EventAs<TrashItemReclassified>(event)) {
    ApplyReclassified(*this, *e);
    // Trash, archive and finish reclassifications also copy their time into TrashedAt, ArchivedAt
    // or FinishedAt. The other four set only the texts, ReclassifiedAt and ProjectId.
    TrashedAt = e->ReclassifiedAt;
  } else if (auto* e = EventAs<ArchiveItemReclassified>(event)) {
    ApplyReclassified(*this, *e);
    ArchivedAt = e->ReclassifiedAt;
  } else if (auto* e = EventAs<FinishItemReclassified>(event)) {
    ApplyReclassified(*this, *e);
    FinishedAt = e->ReclassifiedAt;
  } else if (auto* e = EventAs<MaybeItemReclassified>(event)) {
    ApplyReclassified(*this, *e);
  } else if (auto* e = EventAs<DelegateItemReclassified>(event)) {
    ApplyReclassified(*this, *e);
  } else if (auto* e = EventAs<CalendarItemReclassified>(event)) {
    ApplyReclassified(*this, *e);
  } else if (auto* e = EventAs<EngageItemReclassified>(event)) {
    ApplyReclassified(*this, *e);
  } else if (auto* e = EventAs<MaybeItemOrganized>(event)) {
    // The organize branches set OrganizedAt and ProjectId but leave ClarifiedAt and ReclassifiedAt
    // untouched.
    CopyTexts(*this, *e);
    ProjectId = e->ProjectId;
    Context = e->Context;
    OrganizedAt = e->OrganizedAt;
    ReviewAfter = e->ReviewAfter;
  } else if (auto* e = EventAs<ArchiveItemOrganized>(event)) {
    CopyTexts(*this, *e);
    ProjectId = e->ProjectId;
    OrganizedAt = e->OrganizedAt;
  } else if (auto* e = EventAs<EngageItemOrganized>(event)) {
    CopyTexts(*this, *e);
    ProjectId = e->ProjectId;
    Context = e->Context;
    OrganizedAt = e->OrganizedAt;
    Energy = e->Energy;
    Time = e->Time;
  } else if (auto* e = EventAs<DelegateItemOrganized>(event)) {
    CopyTexts(*this, *e);
    ProjectId = e->ProjectId;
    Contact = e->Contact;
    OrganizedAt = e->OrganizedAt;
  } else if (auto* e = EventAs<CalendarItemOrganized>(event)) {
    CopyTexts(*this, *e);
    ProjectId = e->ProjectId;
    Location = e->Location;
    StartsAt = e->StartsAt;
    EndsAt = e->EndsAt;
    OrganizedAt = e->OrganizedAt;
  } else if (auto* e = EventAs<FinishItemEngaged>(event)) {
    FinishedAt = e->FinishedAt;
  } else if (auto* e = EventAs<ArchiveItemEngaged>(event)) {
    // Archiving while engaged marks the item finished at the same moment.
    FinishedAt = e->ArchivedAt;
    ArchivedAt = e->ArchivedAt;
  } else if (auto* e = EventAs<MaybeItemReflected>(event)) {
    ReviewAfter = e->ReviewAfter;
  } else {
    // An unrecognised event changes no field; it is only logged, and replay goes on with the next
    // event.
    Logf("item aggregate cannot handle event: {}", event.Describe());
  }
}

}  // namespace tarnwick
