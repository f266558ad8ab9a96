/*
 * Two bucket views keep a tree leaf and a detail record for each calendar item Id, written from
 * the calendar clarify, reclassify and organize events. Each handler builds its record from one
 * event, so only the organize event supplies StartsAt, and for the detail also Location and
 * EndsAt. Any other put resets these fields to their defaults. Both constructors register the same
 * LeaveCalendarEvents list, so a reclassification into another bucket removes both records
 * together.
 */
#include "views/organize_calendar_views.h"

#include <utility>

namespace tarnwick::views {
namespace {

// The reclassify decisions that take an item out of the calendar bucket.
using LeaveCalendarEvents =
    EventTypes<TrashItemReclassified, MaybeItemReclassified, ArchiveItemReclassified,
               FinishItemReclassified, DelegateItemReclassified, EngageItemReclassified>;

}  // namespace

CalendarItemOrganizeTreeView::CalendarItemOrganizeTreeView(std::shared_ptr<store::Database> db)
    : BucketView("CalendarItemOrganizeTreeView", std::string(kOrganizeCalendarItemTreeBucket),
                 std::move(db)) {
  OnEach<CalendarItemClarified, CalendarItemReclassified>([this](const auto& e) {
    return Put(e.Id, OrganizeCalendarItemNode{.Id = e.Id, .Title = e.Outcome});
  });
  On<CalendarItemOrganized>([this](const CalendarItemOrganized& e) {
    // StartsAt is copied as the event gives it. The leaf keeps no end time or location; only the
    // detail holds them.
    return Put(e.Id,
               OrganizeCalendarItemNode{.Id = e.Id, .Title = e.Outcome, .StartsAt = e.StartsAt});
  });
  DeleteOn(LeaveCalendarEvents{});
}

CalendarItemOrganizeDetailView::CalendarItemOrganizeDetailView(std::shared_ptr<store::Database> db)
    : BucketView("CalendarItemOrganizeDetailView", std::string(kOrganizeCalendarItemDetailBucket),
                 std::move(db)) {
  On<CalendarItemClarified>([this](const CalendarItemClarified& e) {
    return Put(e.Id, OrganizeCalendarItemDetailData{.Id = e.Id,
                                                    .Outcome = e.Outcome,
                                                    .Description = e.Description,
                                                    .Action = e.Action,
                                                    .Version = e.Version()});
  });
  // A reclassification into the calendar after planning writes a record without Location, StartsAt
  // or EndsAt. For example, an item planned for 9:00 shows no times again until the next
  // CalendarItemOrganized.
  On<CalendarItemReclassified>([this](const CalendarItemReclassified& e) {
    return Put(e.Id, OrganizeCalendarItemDetailData{.Id = e.Id,
                                                    .Outcome = e.Outcome,
                                                    .Description = e.Description,
                                                    .Action = e.Action,
                                                    .ProjectId = e.ProjectId,
                                                    .Version = e.Version()});
  });
  On<CalendarItemOrganized>([this](const CalendarItemOrganized& e) {
    return Put(e.Id, OrganizeCalendarItemDetailData{.Id = e.Id,
                                                    .Outcome = e.Outcome,
                                                    .Description = e.Description,
                                                    .Action = e.Action,
                                                    .ProjectId = e.ProjectId,
                                                    .Location = e.Location,
                                                    .StartsAt = e.StartsAt,
                                                    .EndsAt = e.EndsAt,
                                                    .Version = e.Version()});
  });
  // CalendarItemReclassified is not in this list because it puts the item again instead of
  // removing it.
  DeleteOn(LeaveCalendarEvents{});
}

}  // namespace tarnwick::views
