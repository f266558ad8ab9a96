/*
 * Feeds the organize tab's next-actions list from two buckets keyed by item id. An item enters
 * both when it is clarified or reclassified as a next action. It is rewritten with context, energy
 * and time when organized. It is deleted on any reclassification elsewhere, or when it is finished
 * or archived from the engage tab. TimeToString maps a stored time text onto the five labels of
 * the time select.
 */
#include "views/organize_actions_views.h"

#include <utility>

#include "domain/text_helpers.h"

namespace tarnwick::views {
namespace {

// The events that take an action out of the organize next-actions bucket.
using LeaveActionsEvents =
    EventTypes<TrashItemReclassified, MaybeItemReclassified, ArchiveItemReclassified,
               FinishItemReclassified, DelegateItemReclassified, CalendarItemReclassified,
               FinishItemEngaged, ArchiveItemEngaged>;

}  // namespace

// Exact texts are checked before parsing, so "1" through "5" never reach the parser. "10 minutes"
// is not in the table and is handled by the parse below.
std::string TimeToString(std::string_view time) {
  static constexpr std::pair<std::string_view, std::string_view> kExact[] = {
      {"1", "quick"},
      {"2", "short"},
      {"3", "moderate"},
      {"4", "long"},
      {"5", "extended"},
      {"quick", "quick"},
      {"short", "short"},
      {"moderate", "moderate"},
      {"long", "long"},
      {"extended", "extended"},
      {"1 hour or more", "extended"},
  };
  for (const auto& [text, label] : kExact) {
    if (time == text) return std::string(label);
  }
  // An unreadable text becomes zero, the same as a parsed zero, and both give the empty label. For
  // example, "Quick" fails the case-sensitive table and the parse, so it gives "".
  const Duration d = ParseTextDuration(time).value_or(Duration::zero());
  if (d == Duration::zero()) return "";
  // Only these four exact durations get their own label; 20 or 90 minutes fall past them to
  // "extended".
  if (d == 10 * kMinute) return "quick";
  if (d == 30 * kMinute) return "short";
  if (d == 45 * kMinute) return "moderate";
  if (d == 60 * kMinute) return "long";
  return "extended";
}

EngageItemOrganizeTreeView::EngageItemOrganizeTreeView(std::shared_ptr<store::Database> db)
    : BucketView("EngageItemOrganizeTreeView", std::string(kOrganizeEngageItemTreeBucket),
                 std::move(db)) {
  // A clarify or reclassify put carries no Context, so an organized action that is reclassified as
  // a next action again shows without its context.
  OnEach<EngageItemClarified, EngageItemReclassified>([this](const auto& e) {
    return Put(e.Id, OrganizeEngageItemNode{.Id = e.Id, .Title = e.Outcome});
  });
  On<EngageItemOrganized>([this](const EngageItemOrganized& e) {
    return Put(e.Id, OrganizeEngageItemNode{.Id = e.Id, .Title = e.Outcome, .Context = e.Context});
  });
  // EngageItemReclassified is left out of the leave set because it re-puts the action instead.
  DeleteOn(LeaveActionsEvents{});
}

EngageItemOrganizeDetailView::EngageItemOrganizeDetailView(std::shared_ptr<store::Database> db)
    : BucketView("EngageItemOrganizeDetailView", std::string(kOrganizeEngageItemDetailBucket),
                 std::move(db)) {
  On<EngageItemClarified>([this](const EngageItemClarified& e) {
    return Put(e.Id, OrganizeEngageItemDetailData{.Id = e.Id,
                                                  .Outcome = e.Outcome,
                                                  .Description = e.Description,
                                                  .Action = e.Action,
                                                  .ClarifiedAt = e.ClarifiedAt,
                                                  .Version = e.Version()});
  });
  // The reclassify time is stored in ClarifiedAt. Unlike the clarify put, this one keeps the
  // event's project.
  On<EngageItemReclassified>([this](const EngageItemReclassified& e) {
    return Put(e.Id, OrganizeEngageItemDetailData{.Id = e.Id,
                                                  .Outcome = e.Outcome,
                                                  .Description = e.Description,
                                                  .Action = e.Action,
                                                  .ProjectId = e.ProjectId,
                                                  .ClarifiedAt = e.ReclassifiedAt,
                                                  .Version = e.Version()});
  });
  // This fresh put leaves ClarifiedAt zero and sets OrganizedAt, so an organized record has a zero
  // ClarifiedAt and a set OrganizedAt.
  On<EngageItemOrganized>([this](const EngageItemOrganized& e) {
    return Put(e.Id, OrganizeEngageItemDetailData{.Id = e.Id,
                                                  .Outcome = e.Outcome,
                                                  .Description = e.Description,
                                                  .Action = e.Action,
                                                  .ProjectId = e.ProjectId,
                                                  .Context = e.Context,
                                                  .Energy = e.Energy,
                                                  .Time = e.Time,
                                                  .OrganizedAt = e.OrganizedAt,
                                                  .Version = e.Version()});
  });
  DeleteOn(LeaveActionsEvents{});
}

}  // namespace tarnwick::views
