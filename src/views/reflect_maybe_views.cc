/*
 * Keeps two records per maybe item, keyed by item id: a short list entry and the review form's
 * detail. The clarify, reclassify and organize handlers each write a whole new record and compute
 * ReviewAfter through ReviewDate. The reflect handler instead edits the stored record and changes
 * only its review date, and in the detail also its version, leaving the texts and ModifiedAt as
 * last written. Both views delete on the same LeaveEvents set, so the two buckets gain and lose an
 * item's record under the same events.
 */
#include "views/reflect_maybe_views.h"

#include <utility>

namespace tarnwick::views {
namespace {

// Events that take an item out of the maybe lists: finished or archived
// from the engage tab, or reclassified into any other bucket.
using LeaveEvents =
    EventTypes<FinishItemEngaged, ArchiveItemEngaged, TrashItemReclassified,
               ArchiveItemReclassified, FinishItemReclassified, DelegateItemReclassified,
               CalendarItemReclassified, EngageItemReclassified>;

// The review date given, or `decided_at` plus the default interval when the
// decision came without one.
Time ReviewDate(Time review_after, Time decided_at) {
  // Example: a decision at 1 March 10:00 with a zero review_after gives 31 March 10:00, since 720
  // hours are 30 days. Any non-zero review_after is kept as given, even one earlier than
  // decided_at.
  return review_after.IsZero() ? decided_at.Add(kDefaultMaybeReviewInterval) : review_after;
}

}  // namespace

ReflectMaybeItemListView::ReflectMaybeItemListView(std::shared_ptr<store::Database> db)
    : BucketView("ReflectMaybeItemListView", std::string(kReflectMaybeItemListBucket),
                 std::move(db)) {
  // The clarify time serves both as ModifiedAt and as the base for the default review date.
  On<MaybeItemClarified>([this](const MaybeItemClarified& e) {
    return Put(e.Id,
               ReflectMaybeItemListData{.Id = e.Id,
                                        .Outcome = e.Outcome,
                                        .ModifiedAt = e.ClarifiedAt,
                                        .ReviewAfter = ReviewDate(e.ReviewAfter, e.ClarifiedAt)});
  });
  // Passing the zero time forces the default, so an item reclassified into maybe is due 720 hours
  // after the reclassification.
  On<MaybeItemReclassified>([this](const MaybeItemReclassified& e) {
    return Put(e.Id, ReflectMaybeItemListData{.Id = e.Id,
                                              .Outcome = e.Outcome,
                                              .ModifiedAt = e.ReclassifiedAt,
                                              .ReviewAfter = ReviewDate({}, e.ReclassifiedAt)});
  });
  On<MaybeItemOrganized>([this](const MaybeItemOrganized& e) {
    return Put(e.Id,
               ReflectMaybeItemListData{.Id = e.Id,
                                        .Outcome = e.Outcome,
                                        .ModifiedAt = e.OrganizedAt,
                                        .ReviewAfter = ReviewDate(e.ReviewAfter, e.OrganizedAt)});
  });
  // ReadAndPut edits the record already stored under e.Id rather than writing a fresh one.
  On<MaybeItemReflected>([this](const MaybeItemReflected& e) {
    return ReadAndPut<ReflectMaybeItemListData>(e.Id, [&e](ReflectMaybeItemListData& r) {
      // Id is set from the event, so the record carries the key it is stored under.
      r.Id = e.Id;
      // No default interval is added here, unlike the three handlers above that go through
      // ReviewDate.
      r.ReviewAfter = e.ReviewAfter;  // the zero time too: due at once
    });
  });
  // MaybeItemReclassified is not among these events because it puts a record; every
  // reclassification into another bucket, trash included, deletes it.
  DeleteOn(LeaveEvents{});
}

ReflectMaybeItemDetailView::ReflectMaybeItemDetailView(std::shared_ptr<store::Database> db)
    : BucketView("ReflectMaybeItemDetailView", std::string(kReflectMaybeItemDetailBucket),
                 std::move(db)) {
  // Version records the event's version, here and in each handler below.
  On<MaybeItemClarified>([this](const MaybeItemClarified& e) {
    return Put(e.Id,
               ReflectMaybeItemDetailData{.Id = e.Id,
                                          .Outcome = e.Outcome,
                                          .Description = e.Description,
                                          .Action = e.Action,
                                          .ModifiedAt = e.ClarifiedAt,
                                          .ReviewAfter = ReviewDate(e.ReviewAfter, e.ClarifiedAt),
                                          .Version = e.Version()});
  });
  // The event's ProjectId is not taken: the maybe form starts without one.
  On<MaybeItemReclassified>([this](const MaybeItemReclassified& e) {
    return Put(e.Id, ReflectMaybeItemDetailData{.Id = e.Id,
                                                .Outcome = e.Outcome,
                                                .Description = e.Description,
                                                .Action = e.Action,
                                                .ModifiedAt = e.ReclassifiedAt,
                                                .ReviewAfter = ReviewDate({}, e.ReclassifiedAt),
                                                .Version = e.Version()});
  });
  // Only this handler fills ProjectId and Context, taking both from the event.
  On<MaybeItemOrganized>([this](const MaybeItemOrganized& e) {
    return Put(e.Id,
               ReflectMaybeItemDetailData{.Id = e.Id,
                                          .Outcome = e.Outcome,
                                          .Description = e.Description,
                                          .Action = e.Action,
                                          .ProjectId = e.ProjectId,
                                          .Context = e.Context,
                                          .ModifiedAt = e.OrganizedAt,
                                          .ReviewAfter = ReviewDate(e.ReviewAfter, e.OrganizedAt),
                                          .Version = e.Version()});
  });
  // Besides the review date, the detail also takes the reflect event's version, which the list
  // record does not keep.
  On<MaybeItemReflected>([this](const MaybeItemReflected& e) {
    return ReadAndPut<ReflectMaybeItemDetailData>(e.Id, [&e](ReflectMaybeItemDetailData& r) {
      r.Id = e.Id;
      r.ReviewAfter = e.ReviewAfter;
      r.Version = e.Version();
    });
  });
  // This is the same delete set as the list view, so both buckets drop the item together.
  DeleteOn(LeaveEvents{});
}

}  // namespace tarnwick::views
