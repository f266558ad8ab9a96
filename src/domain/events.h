// The 30 event types.
//
// Each is a record with the header (see event.h) and its own public fields
// in the order below, which is also the order of its JSON body. `Id` is the
// identifier of the item or project the event belongs to; the weekly review
// has the one fixed identifier "weekly-review" and its event carries no Id.
// The comment above each type names the aggregate operation that records it.
//
// Rebuilding a stored event from its name: see event_constructors.h.
#ifndef TARNWICK_DOMAIN_EVENTS_H_
#define TARNWICK_DOMAIN_EVENTS_H_

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/time.h"
#include "domain/event.h"

namespace tarnwick {

// Recorded by CaptureNewItem.
struct ItemCaptured final : EventOf<ItemCaptured> {
  // kName is the key NewEventByName looks up exactly, so changing its spelling leaves bodies saved
  // under the old name without a constructor.
  static constexpr std::string_view kName = "ItemCaptured";
  // Returned by AggregateType(); every item event here uses "Item".
  static constexpr std::string_view kAggregateType = "Item";
  using EventOf::EventOf;

  // Describe shows Id verbatim; Outcome and Description appear only as byte counts.
  std::string Id;
  std::string Outcome;
  std::string Description;
  // A time key missing from a read body leaves this at the zero time, because FromJson fills only
  // the keys that are present.
  Time CapturedAt;

  // Lists every public field in declaration order, which is the member order of the written body.
  TARNWICK_JSON_FIELDS(Id, Outcome, Description, CapturedAt)
};

// Recorded by Item::ClarifyTrash.
struct TrashItemClarified final : EventOf<TrashItemClarified> {
  static constexpr std::string_view kName = "TrashItemClarified";
  static constexpr std::string_view kAggregateType = "Item";
  using EventOf::EventOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  // Action is the user's text, which Describe shows as a byte count, or as "" when empty.
  std::string Action;
  // Unlike the other clarified events, the time field here is named TrashedAt, not ClarifiedAt.
  Time TrashedAt;

  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, TrashedAt)
};

// Recorded by Item::ReclassifyTrash.
struct TrashItemReclassified final : EventOf<TrashItemReclassified> {
  static constexpr std::string_view kName = "TrashItemReclassified";
  static constexpr std::string_view kAggregateType = "Item";
  using EventOf::EventOf;

  // Reclassified events carry a ProjectId that the clarified ones lack; it is written even when
  // empty.
  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  Time ReclassifiedAt;
  // ProjectId comes last, after ReclassifiedAt; Describe shows it verbatim, quoted, as an
  // identifier.
  std::string ProjectId;

  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, ReclassifiedAt, ProjectId)
};

// Recorded by Item::ClarifyMaybe.
struct MaybeItemClarified final : EventOf<MaybeItemClarified> {
  static constexpr std::string_view kName = "MaybeItemClarified";
  static constexpr std::string_view kAggregateType = "Item";
  using EventOf::EventOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  Time ClarifiedAt;
  // A second time field; both ClarifiedAt and ReviewAfter are written as RFC 3339 texts and
  // default to the zero time.
  Time ReviewAfter;

  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, ClarifiedAt, ReviewAfter)
};

// Recorded by Item::ReclassifyMaybe.
struct MaybeItemReclassified final : EventOf<MaybeItemReclassified> {
  static constexpr std::string_view kName = "MaybeItemReclassified";
  static constexpr std::string_view kAggregateType = "Item";
  using EventOf::EventOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  Time ReclassifiedAt;
  std::string ProjectId;

  // These are the same six fields in the same order as the other reclassified events, so when one
  // is read back only kName tells it apart from its siblings.
  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, ReclassifiedAt, ProjectId)
};

// Recorded by Item::ClarifyArchive.
struct ArchiveItemClarified final : EventOf<ArchiveItemClarified> {
  static constexpr std::string_view kName = "ArchiveItemClarified";
  static constexpr std::string_view kAggregateType = "Item";
  using EventOf::EventOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  Time ClarifiedAt;

  // The field layout matches FinishItemClarified, DelegateItemClarified, CalendarItemClarified and
  // EngageItemClarified, so a body of one would parse as another; the stored name is what keeps
  // them apart.
  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, ClarifiedAt)
};

// Recorded by Item::ReclassifyArchive.
struct ArchiveItemReclassified final : EventOf<ArchiveItemReclassified> {
  static constexpr std::string_view kName = "ArchiveItemReclassified";
  static constexpr std::string_view kAggregateType = "Item";
  using EventOf::EventOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  Time ReclassifiedAt;
  std::string ProjectId;

  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, ReclassifiedAt, ProjectId)
};

// Recorded by Item::ClarifyFinish.
struct FinishItemClarified final : EventOf<FinishItemClarified> {
  static constexpr std::string_view kName = "FinishItemClarified";
  static constexpr std::string_view kAggregateType = "Item";
  using EventOf::EventOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  // ClarifiedAt is the only time field; Describe prints it as its RFC 3339 text without quotes.
  Time ClarifiedAt;

  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, ClarifiedAt)
};

// Recorded by Item::ReclassifyFinish.
struct FinishItemReclassified final : EventOf<FinishItemReclassified> {
  // Renaming the struct does not change what is stored; kName is the spelling used in the table
  // and returned by EventName().
  static constexpr std::string_view kName = "FinishItemReclassified";
  static constexpr std::string_view kAggregateType = "Item";
  using EventOf::EventOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  Time ReclassifiedAt;
  std::string ProjectId;

  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, ReclassifiedAt, ProjectId)
};

// Recorded by Item::ClarifyDelegate.
struct DelegateItemClarified final : EventOf<DelegateItemClarified> {
  static constexpr std::string_view kName = "DelegateItemClarified";
  static constexpr std::string_view kAggregateType = "Item";
  using EventOf::EventOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  // This event has no Contact field; among the item events, only DelegateItemOrganized has one.
  std::string Action;
  Time ClarifiedAt;

  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, ClarifiedAt)
};

// Recorded by Item::ReclassifyDelegate.
struct DelegateItemReclassified final : EventOf<DelegateItemReclassified> {
  static constexpr std::string_view kName = "DelegateItemReclassified";
  static constexpr std::string_view kAggregateType = "Item";
  using EventOf::EventOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  Time ReclassifiedAt;
  std::string ProjectId;

  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, ReclassifiedAt, ProjectId)
};

// Recorded by Item::ClarifyCalendar.
struct CalendarItemClarified final : EventOf<CalendarItemClarified> {
  static constexpr std::string_view kName = "CalendarItemClarified";
  static constexpr std::string_view kAggregateType = "Item";
  using EventOf::EventOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  Time ClarifiedAt;

  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, ClarifiedAt)
};

// Recorded by Item::ReclassifyCalendar.
struct CalendarItemReclassified final : EventOf<CalendarItemReclassified> {
  static constexpr std::string_view kName = "CalendarItemReclassified";
  static constexpr std::string_view kAggregateType = "Item";
  using EventOf::EventOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  Time ReclassifiedAt;
  std::string ProjectId;

  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, ReclassifiedAt, ProjectId)
};

// Recorded by Item::ClarifyEngage.
struct EngageItemClarified final : EventOf<EngageItemClarified> {
  static constexpr std::string_view kName = "EngageItemClarified";
  static constexpr std::string_view kAggregateType = "Item";
  using EventOf::EventOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  // This time is separate from the header's EventTime: the header travels beside the body, and
  // this field sits inside it.
  Time ClarifiedAt;

  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, ClarifiedAt)
};

// Recorded by Item::ReclassifyEngage.
struct EngageItemReclassified final : EventOf<EngageItemReclassified> {
  static constexpr std::string_view kName = "EngageItemReclassified";
  static constexpr std::string_view kAggregateType = "Item";
  using EventOf::EventOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  Time ReclassifiedAt;
  std::string ProjectId;

  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, ReclassifiedAt, ProjectId)
};

// Recorded by Item::OrganizeMaybe.
struct MaybeItemOrganized final : EventOf<MaybeItemOrganized> {
  static constexpr std::string_view kName = "MaybeItemOrganized";
  static constexpr std::string_view kAggregateType = "Item";
  using EventOf::EventOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  Time OrganizedAt;
  std::string ProjectId;
  // Context is a user text that Describe hides; ReviewAfter follows it as the last field.
  std::string Context;
  Time ReviewAfter;

  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, OrganizedAt, ProjectId, Context,
                       ReviewAfter)
};

// Recorded by Item::OrganizeArchive (note: ProjectId before OrganizedAt).
struct ArchiveItemOrganized final : EventOf<ArchiveItemOrganized> {
  static constexpr std::string_view kName = "ArchiveItemOrganized";
  static constexpr std::string_view kAggregateType = "Item";
  using EventOf::EventOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  // Declared before OrganizedAt, so the written body has ProjectId ahead of OrganizedAt, unlike
  // the other organized events; reading matches keys by name, so only the written order differs.
  std::string ProjectId;
  Time OrganizedAt;

  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, ProjectId, OrganizedAt)
};

// Recorded by Item::OrganizeEngage.
struct EngageItemOrganized final : EventOf<EngageItemOrganized> {
  static constexpr std::string_view kName = "EngageItemOrganized";
  static constexpr std::string_view kAggregateType = "Item";
  using EventOf::EventOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  // Qualified because the member named Time declared below hides the type inside this struct; an
  // unqualified Time here would change meaning once the class is complete.
  tarnwick::Time OrganizedAt;
  std::string ProjectId;
  std::string Context;
  // Energy is plain text, not a number, so Describe shows only its length.
  std::string Energy;
  // A text field, not a time: it is written as a JSON string as given, and Describe shows its byte
  // count.
  std::string Time;

  // Nine fields, in the same order as the parameters of NewEngageItemOrganizedEvent.
  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, OrganizedAt, ProjectId, Context, Energy,
                       Time)
};

// Recorded by Item::OrganizeDelegate.
struct DelegateItemOrganized final : EventOf<DelegateItemOrganized> {
  static constexpr std::string_view kName = "DelegateItemOrganized";
  static constexpr std::string_view kAggregateType = "Item";
  using EventOf::EventOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  Time OrganizedAt;
  std::string ProjectId;
  // Contact is the user's text and is shown only as a byte count; this is the only organized event
  // with such a field.
  std::string Contact;

  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, OrganizedAt, ProjectId, Contact)
};

// Recorded by Item::OrganizeCalendar.
struct CalendarItemOrganized final : EventOf<CalendarItemOrganized> {
  static constexpr std::string_view kName = "CalendarItemOrganized";
  static constexpr std::string_view kAggregateType = "Item";
  using EventOf::EventOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  Time OrganizedAt;
  Time StartsAt;
  // Each of the three times is written as its own RFC 3339 text.
  Time EndsAt;
  std::string ProjectId;
  // Location is a user text that Describe hides.
  std::string Location;

  // Nine fields, in the same order as the parameters of NewCalendarItemOrganizedEvent.
  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, OrganizedAt, StartsAt, EndsAt, ProjectId,
                       Location)
};

// Recorded by CreateNewProject.
struct ProjectCreated final : EventOf<ProjectCreated> {
  static constexpr std::string_view kName = "ProjectCreated";
  // AggregateType() returns "Project" for all six project events.
  static constexpr std::string_view kAggregateType = "Project";
  using EventOf::EventOf;

  std::string Id;
  // Name is the user's text, so Describe shows "<n bytes>"; only Id, ItemId and ProjectId are
  // printed verbatim.
  std::string Name;
  Time CreatedAt;

  TARNWICK_JSON_FIELDS(Id, Name, CreatedAt)
};

// Recorded by Project::Describe.
struct ProjectDescribed final : EventOf<ProjectDescribed> {
  static constexpr std::string_view kName = "ProjectDescribed";
  static constexpr std::string_view kAggregateType = "Project";
  using EventOf::EventOf;

  std::string Id;
  // This description belongs to the project; Describe hides it as it does item descriptions.
  std::string Description;
  Time DescribedAt;

  TARNWICK_JSON_FIELDS(Id, Description, DescribedAt)
};

// Recorded by Project::Rename.
struct ProjectRenamed final : EventOf<ProjectRenamed> {
  static constexpr std::string_view kName = "ProjectRenamed";
  static constexpr std::string_view kAggregateType = "Project";
  using EventOf::EventOf;

  std::string Id;
  // The same three-field layout as ProjectCreated; only the time key, RenamedAt, differs.
  std::string Name;
  Time RenamedAt;

  TARNWICK_JSON_FIELDS(Id, Name, RenamedAt)
};

// Recorded by Project::LinkItem.
struct ProjectItemLinked final : EventOf<ProjectItemLinked> {
  static constexpr std::string_view kName = "ProjectItemLinked";
  static constexpr std::string_view kAggregateType = "Project";
  using EventOf::EventOf;

  std::string Id;
  // ItemId is one of the three names Describe prints verbatim, so log lines show which item was
  // linked.
  std::string ItemId;
  Time LinkedAt;

  TARNWICK_JSON_FIELDS(Id, ItemId, LinkedAt)
};

// Recorded by Project::UnlinkItem.
struct ProjectItemUnlinked final : EventOf<ProjectItemUnlinked> {
  static constexpr std::string_view kName = "ProjectItemUnlinked";
  static constexpr std::string_view kAggregateType = "Project";
  using EventOf::EventOf;

  std::string Id;
  // The same layout as ProjectItemLinked apart from the time key, UnlinkedAt.
  std::string ItemId;
  Time UnlinkedAt;

  TARNWICK_JSON_FIELDS(Id, ItemId, UnlinkedAt)
};

// Recorded by Project::Deactivate.
struct ProjectDeactivated final : EventOf<ProjectDeactivated> {
  static constexpr std::string_view kName = "ProjectDeactivated";
  static constexpr std::string_view kAggregateType = "Project";
  using EventOf::EventOf;

  std::string Id;
  // Holds only the identifier and one time, so Describe shows just these two after the header.
  Time DeactivatedAt;

  TARNWICK_JSON_FIELDS(Id, DeactivatedAt)
};

// Recorded by Item::EngageFinish.
struct FinishItemEngaged final : EventOf<FinishItemEngaged> {
  static constexpr std::string_view kName = "FinishItemEngaged";
  static constexpr std::string_view kAggregateType = "Item";
  using EventOf::EventOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  std::string ProjectId;
  std::string Context;
  // The time field comes last, after ProjectId and Context, so the body ends with FinishedAt.
  Time FinishedAt;

  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, ProjectId, Context, FinishedAt)
};

// Recorded by Item::EngageArchive.
struct ArchiveItemEngaged final : EventOf<ArchiveItemEngaged> {
  static constexpr std::string_view kName = "ArchiveItemEngaged";
  static constexpr std::string_view kAggregateType = "Item";
  using EventOf::EventOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  std::string ProjectId;
  std::string Context;
  Time ArchivedAt;

  // The same order as FinishItemEngaged, with ArchivedAt in place of FinishedAt.
  TARNWICK_JSON_FIELDS(Id, Outcome, Description, Action, ProjectId, Context, ArchivedAt)
};

// Recorded by Item::ReflectMaybe.
struct MaybeItemReflected final : EventOf<MaybeItemReflected> {
  static constexpr std::string_view kName = "MaybeItemReflected";
  static constexpr std::string_view kAggregateType = "Item";
  using EventOf::EventOf;

  std::string Id;
  // Holds only Id and ReviewAfter; reading a body without ReviewAfter leaves the zero time.
  Time ReviewAfter;

  TARNWICK_JSON_FIELDS(Id, ReviewAfter)
};

// Recorded by CreateNewWeeklyReview, WeeklyReview::Finish.
struct WeeklyReviewFinished final : EventOf<WeeklyReviewFinished> {
  static constexpr std::string_view kName = "WeeklyReviewFinished";
  // AggregateType() returns "WeeklyReview" for this type only.
  static constexpr std::string_view kAggregateType = "WeeklyReview";
  using EventOf::EventOf;

  // There is no Id member, so the body carries no aggregate identifier and Describe prints only
  // the header and ReviewedAt.
  Time ReviewedAt;

  // With a single field, a read body can fill only ReviewedAt; any other keys are ignored.
  TARNWICK_JSON_FIELDS(ReviewedAt)
};

// An EngageItemOrganized with a new header (NewBaseEvent) and the nine
// fields from the arguments, in field order.
EngageItemOrganized NewEngageItemOrganizedEvent(std::string id, std::string outcome,
                                                std::string description, std::string action,
                                                Time organized_at, std::string project_id,
                                                std::string context, std::string energy,
                                                std::string time);

// A CalendarItemOrganized with a new header (NewBaseEvent) and the nine
// fields from the arguments, in field order.
CalendarItemOrganized NewCalendarItemOrganizedEvent(std::string id, std::string outcome,
                                                    std::string description, std::string action,
                                                    Time organized_at, Time starts_at, Time ends_at,
                                                    std::string project_id, std::string location);

}  // namespace tarnwick

#endif  // TARNWICK_DOMAIN_EVENTS_H_
