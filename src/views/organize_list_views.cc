/*
 * Three views cover the organize index and the maybe bucket. ItemOrganizeListView maps each
 * clarify or reclassify decision to one row that names the target bucket; the put_in factory
 * builds those handlers. The two maybe views follow the same leaf-plus-detail pattern as the other
 * buckets, and LeaveMaybeEvents removes both records. OrganizeMaybeRootNode supplies the fixed
 * root that the maybe tree queries start from.
 */
#include "views/organize_list_views.h"

#include <utility>

namespace tarnwick::views {
namespace {

// The reclassify decisions that take an item out of the maybe bucket.
using LeaveMaybeEvents =
    EventTypes<TrashItemReclassified, ArchiveItemReclassified, DelegateItemReclassified,
               CalendarItemReclassified, FinishItemReclassified, EngageItemReclassified>;

}  // namespace

const OrganizeMaybeNode& OrganizeMaybeRootNode() {
  // A function-local static built by an immediately invoked lambda is initialized once, on the
  // first call, and the language makes that initialization thread-safe. Later calls return the
  // same object.
  static const OrganizeMaybeNode root = [] {
    OrganizeMaybeNode node = RootNode<OrganizeMaybeNode>(/*title=*/"");
    // The append order fixes the order of ChildIds, and a walk from the root lists the groups in
    // that order.
    AppendChild(node, std::string(OrganizeMaybeUnorganizedNode.Id));
    AppendChild(node, std::string(OrganizeMaybeOrganizedNode.Id));
    return node;
  }();
  return root;
}

ItemOrganizeListView::ItemOrganizeListView(std::shared_ptr<store::Database> db)
    : BucketView("ItemOrganizeListView", std::string(kOrganizeListBucket), std::move(db),
                 RefusalStyle::kDescribe) {
  // put_in returns a handler bound to one bucket text. The captured string_views point at
  // namespace-scope constants that outlive every view, and the inner lambda is generic so one
  // factory serves each event pair.
  auto put_in = [this](std::string_view bucket) {
    return [this, bucket](const auto& e) {
      return Put(e.Id, OrganizeItemListData{.Id = e.Id, .Bucket = std::string(bucket)});
    };
  };
  OnEach<EngageItemClarified, EngageItemReclassified>(put_in(kOrganizeBucketAction));
  OnEach<MaybeItemClarified, MaybeItemReclassified>(put_in(kOrganizeBucketMaybe));
  OnEach<CalendarItemClarified, CalendarItemReclassified>(put_in(kOrganizeBucketCalendar));
  OnEach<DelegateItemClarified, DelegateItemReclassified>(put_in(kOrganizeBucketWaiting));
  OnEach<ArchiveItemClarified, ArchiveItemReclassified>(put_in(kOrganizeBucketArchive));
  // Only finishing and trashing remove the row. The five pairs above overwrite it, so moving an
  // item from maybe to calendar changes Bucket from "maybe" to "calendar" with a single put.
  DeleteOn<FinishItemReclassified, TrashItemReclassified>();
}

MaybeItemOrganizeListView::MaybeItemOrganizeListView(std::shared_ptr<store::Database> db)
    : BucketView("MaybeItemOrganizeListView", std::string(kOrganizeMaybeListBucket), std::move(db),
                 RefusalStyle::kDescribe) {
  OnEach<MaybeItemClarified, MaybeItemReclassified>([this](const auto& e) {
    return Put(e.Id, OrganizeMaybeNode{.Id = e.Id, .Title = e.Outcome});
  });
  On<MaybeItemOrganized>([this](const MaybeItemOrganized& e) {
    // IsOrganized is the only organize state the leaf keeps; a later MaybeItemReclassified puts
    // the leaf back with false.
    return Put(e.Id, OrganizeMaybeNode{.Id = e.Id, .Title = e.Outcome, .IsOrganized = true});
  });
  DeleteOn(LeaveMaybeEvents{});
}

MaybeItemOrganizeDetailView::MaybeItemOrganizeDetailView(std::shared_ptr<store::Database> db)
    : BucketView("MaybeItemOrganizeDetailView", std::string(kOrganizeMaybeDetailBucket),
                 std::move(db)) {
  On<MaybeItemClarified>([this](const MaybeItemClarified& e) {
    return Put(e.Id, OrganizeMaybeItemDetailData{.Id = e.Id,
                                                 .Outcome = e.Outcome,
                                                 .Description = e.Description,
                                                 .Action = e.Action,
                                                 .Version = e.Version()});
  });
  On<MaybeItemReclassified>([this](const MaybeItemReclassified& e) {
    return Put(e.Id, OrganizeMaybeItemDetailData{.Id = e.Id,
                                                 .Outcome = e.Outcome,
                                                 .Description = e.Description,
                                                 .Action = e.Action,
                                                 .ProjectId = e.ProjectId,
                                                 .Version = e.Version()});
  });
  On<MaybeItemOrganized>([this](const MaybeItemOrganized& e) {
    return Put(e.Id, OrganizeMaybeItemDetailData{.Id = e.Id,
                                                 .Outcome = e.Outcome,
                                                 .Description = e.Description,
                                                 .Action = e.Action,
                                                 .ProjectId = e.ProjectId,
                                                 .Context = e.Context,
                                                 .OrganizedAt = e.OrganizedAt,
                                                 .Version = e.Version()});
  });
  On<MaybeItemReflected>([this](const MaybeItemReflected& e) {
    // The version is read out first so the update lambda captures a plain integer. Every other
    // stored field is left as it was.
    const int64_t version = e.Version();
    return ReadAndPut<OrganizeMaybeItemDetailData>(
        e.Id, [version](OrganizeMaybeItemDetailData& d) { d.Version = version; });
  });
  DeleteOn(LeaveMaybeEvents{});
}

}  // namespace tarnwick::views
