/*
 * Implements the command handlers declared in handlers.h and registers them on the bus. Each
 * Handle method hands its work to one of two templates: HandleExisting for commands that change a
 * stored Item or Project, and HandleNew for commands that create an aggregate. Each handler
 * supplies only the lambda that calls the aggregate operation recording the event. Both templates
 * end in SaveAndLog, so a command reaches the command log only after its aggregate was saved. The
 * handlers keep no state beyond the repository and command store given to them at registration.
 */
#include "domain/handlers.h"

#include <fmt/format.h>

#include "base/log.h"
#include "domain/commands.h"
#include "domain/item.h"
#include "domain/project.h"
#include "domain/weekly_review.h"

namespace tarnwick {
namespace {

// The command is shown by name and identifier only: its fields hold the
// user's texts.
std::unexpected<Error> TypeCheckError(std::string_view stem, const Command& command) {
  return Failf("failed get {} from command: {}", stem, command.Describe());
}

// Builds the error for a loaded aggregate whose dynamic type is not the handler's aggregate type.
// A null pointer, as when the repository hands back an empty pointer, is reported as "<nil>"
// instead of being dereferenced.
std::unexpected<Error> InvalidAggregate(const Aggregate* aggregate) {
  if (aggregate == nullptr) return Fail("invalid aggregate type: <nil>");
  return Failf("invalid aggregate type: {} {}", aggregate->AggregateType(), aggregate->Id());
}

// Saves the aggregate's new event, then logs the command. Only a saved
// command joins the command log's pending list.
Status SaveAndLog(const CallContext& ctx, Repository& repo, CommandStore& queue,
                  Aggregate& aggregate, const Command& command, int64_t expected_version) {
  // A failed save returns its error as is, before Append, so nothing reaches the command log.
  if (Status s = repo.Save(ctx, aggregate, expected_version); !s) return s;
  // The command appended is the one the template passes in: in HandleExisting that is the copy the
  // record step may have filled with defaults.
  queue.Append(command);
  if (Status s = queue.Commit(); !s) {
    // The decision is stored; reporting a failure would invite a retry that
    // records it twice. The command stays pending for the next commit.
    Logf("failed to log command {}: {}", command.Describe(), s.error());
  }
  // Ok is returned whenever the save succeeded, whatever the commit gave.
  return Ok();
}

// Default before_load hook of HandleExisting: it accepts any command type and does nothing, so
// handlers without a hook can leave that argument out.
struct NothingBeforeLoad {
  template <typename C>
  void operator()(const C&) const {}
};

// Steps of a handler whose aggregate exists: type check, context, load,
// aggregate check, record (which may also fill in command defaults), save
// with the command's OriginalVersion, log.
template <typename C, typename A, typename Record, typename BeforeLoad = NothingBeforeLoad>
Status HandleExisting(std::string_view stem, Repository& repo, CommandStore& queue,
                      const CallContext& ctx, const Command& command, Record record,
                      BeforeLoad before_load = {}) {
  // dynamic_cast on a pointer yields nullptr for a command of another type instead of throwing,
  // which becomes the type-check error.
  const auto* typed = dynamic_cast<const C*>(&command);
  if (typed == nullptr) return TypeCheckError(stem, command);
  // Text limits are checked before the copy, the context and the load, so an over-long text is
  // refused without touching the repository.
  if (Status s = CheckTextLimits(*typed); !s) return s;
  // A copy, because the record step takes the command by non-const reference and may fill in
  // defaults; the caller's command stays unchanged, and the copy is what gets logged.
  C cmd = *typed;
  // The context is derived from the command, and every later repository and log call uses this
  // `call`, not the caller's `ctx`.
  CallContext call = cmd.NewContext(ctx);
  // The hook sees the copied command after the context is made and before the aggregate is loaded.
  before_load(cmd);
  auto loaded = repo.GetById(call, cmd.Id);
  // A load error, including an unknown id, is passed through unchanged.
  if (!loaded) return std::unexpected(loaded.error());
  // The cast shares ownership with the loaded pointer. It yields null both for a wrong aggregate
  // type and for an empty pointer, and both go to InvalidAggregate.
  auto aggregate = std::dynamic_pointer_cast<A>(*loaded);
  if (aggregate == nullptr) return InvalidAggregate(loaded->get());
  record(cmd, *aggregate);
  // The expected version comes from the command's OriginalVersion, not from the loaded aggregate.
  return SaveAndLog(call, repo, queue, *aggregate, cmd, cmd.OriginalVersion);
}

// Steps of a handler that makes a new aggregate: type check, context, make,
// save with the given expected version, log.
template <typename C, typename Make, typename Expected>
Status HandleNew(std::string_view stem, Repository& repo, CommandStore& queue,
                 const CallContext& ctx, const Command& command, Make make,
                 Expected expected_version) {
  const auto* typed = dynamic_cast<const C*>(&command);
  if (typed == nullptr) return TypeCheckError(stem, command);
  // A reference, not a copy: `make` gets a const command and cannot fill in defaults, so the
  // logged command is the caller's own.
  const C& cmd = *typed;
  if (Status s = CheckTextLimits(cmd); !s) return s;
  CallContext call = cmd.NewContext(ctx);
  // Nothing is loaded. `make` must return something dereferenceable to an Aggregate, since
  // SaveAndLog takes `*aggregate`.
  auto aggregate = make(cmd);
  // The expected version is computed from the command by the handler's callable, so each creating
  // handler picks its own value.
  return SaveAndLog(call, repo, queue, *aggregate, cmd, expected_version(cmd));
}

// Fills in a review time only when none was given. With decided_at = T and a zero review_after,
// review_after becomes T + 720 hours (kDefaultReviewAfter). A nonzero value is kept as is.
void DefaultReviewAfter(Time& review_after, Time decided_at) {
  if (review_after.IsZero()) review_after = decided_at.Add(kDefaultReviewAfter);
}

}  // namespace

// Creates the item from the command's Id, Outcome, Description and CapturedAt, and saves it with
// expected version -1.
Status CaptureItemHandler::Handle(const CallContext& ctx, const Command& command) {
  return HandleNew<CaptureItem>(
      "CaptureItem", *repo_, *queue_, ctx, command,
      [](const CaptureItem& c) {
        return Item::CaptureNewItem(c.Id, c.Outcome, c.Description, c.CapturedAt);
      },
      [](const CaptureItem&) { return int64_t{-1}; });
}

// The Clarify handlers pass the command's texts and time to the matching Item operation.
// ClarifyTrash takes TrashedAt as its time.
Status ClarifyTrashItemHandler::Handle(const CallContext& ctx, const Command& command) {
  return HandleExisting<ClarifyTrashItem, Item>(
      "ClarifyTrashItem", *repo_, *queue_, ctx, command, [](ClarifyTrashItem& c, Item& item) {
        item.ClarifyTrash(c.Outcome, c.Description, c.Action, c.TrashedAt);
      });
}

// The Reclassify handlers pass the same texts as their Clarify counterparts plus the command's
// ProjectId, with ReclassifiedAt as the time.
Status ReclassifyTrashItemHandler::Handle(const CallContext& ctx, const Command& command) {
  return HandleExisting<ReclassifyTrashItem, Item>(
      "ReclassifyTrashItem", *repo_, *queue_, ctx, command, [](ReclassifyTrashItem& c, Item& item) {
        item.ReclassifyTrash(c.Outcome, c.Description, c.Action, c.ReclassifiedAt, c.ProjectId);
      });
}

Status ClarifyMaybeItemHandler::Handle(const CallContext& ctx, const Command& command) {
  return HandleExisting<ClarifyMaybeItem, Item>(
      "ClarifyMaybeItem", *repo_, *queue_, ctx, command, [](ClarifyMaybeItem& c, Item& item) {
        // The default is written into the copied command before ClarifyMaybe reads it, so the
        // event and the logged command both carry the filled-in ReviewAfter.
        DefaultReviewAfter(c.ReviewAfter, c.ClarifiedAt);
        item.ClarifyMaybe(c.Outcome, c.Description, c.Action, c.ClarifiedAt, c.ReviewAfter);
      });
}

Status ReclassifyMaybeItemHandler::Handle(const CallContext& ctx, const Command& command) {
  return HandleExisting<ReclassifyMaybeItem, Item>(
      "ReclassifyMaybeItem", *repo_, *queue_, ctx, command, [](ReclassifyMaybeItem& c, Item& item) {
        item.ReclassifyMaybe(c.Outcome, c.Description, c.Action, c.ReclassifiedAt, c.ProjectId);
      });
}

Status ClarifyArchiveItemHandler::Handle(const CallContext& ctx, const Command& command) {
  return HandleExisting<ClarifyArchiveItem, Item>(
      "ClarifyArchiveItem", *repo_, *queue_, ctx, command, [](ClarifyArchiveItem& c, Item& item) {
        item.ClarifyArchive(c.Outcome, c.Description, c.Action, c.ClarifiedAt);
      });
}

Status ReclassifyArchiveItemHandler::Handle(const CallContext& ctx, const Command& command) {
  return HandleExisting<ReclassifyArchiveItem, Item>(
      "ReclassifyArchiveItem", *repo_, *queue_, ctx, command,
      [](ReclassifyArchiveItem& c, Item& item) {
        item.ReclassifyArchive(c.Outcome, c.Description, c.Action, c.ReclassifiedAt, c.ProjectId);
      });
}

Status ClarifyFinishItemHandler::Handle(const CallContext& ctx, const Command& command) {
  return HandleExisting<ClarifyFinishItem, Item>(
      "ClarifyFinishItem", *repo_, *queue_, ctx, command, [](ClarifyFinishItem& c, Item& item) {
        item.ClarifyFinish(c.Outcome, c.Description, c.Action, c.ClarifiedAt);
      });
}

Status ReclassifyFinishItemHandler::Handle(const CallContext& ctx, const Command& command) {
  return HandleExisting<ReclassifyFinishItem, Item>(
      "ReclassifyFinishItem", *repo_, *queue_, ctx, command,
      [](ReclassifyFinishItem& c, Item& item) {
        item.ReclassifyFinish(c.Outcome, c.Description, c.Action, c.ReclassifiedAt, c.ProjectId);
      });
}

Status ClarifyDelegateItemHandler::Handle(const CallContext& ctx, const Command& command) {
  return HandleExisting<ClarifyDelegateItem, Item>(
      "ClarifyDelegateItem", *repo_, *queue_, ctx, command, [](ClarifyDelegateItem& c, Item& item) {
        item.ClarifyDelegate(c.Outcome, c.Description, c.Action, c.ClarifiedAt);
      });
}

Status ReclassifyDelegateItemHandler::Handle(const CallContext& ctx, const Command& command) {
  return HandleExisting<ReclassifyDelegateItem, Item>(
      "ReclassifyDelegateItem", *repo_, *queue_, ctx, command,
      [](ReclassifyDelegateItem& c, Item& item) {
        item.ReclassifyDelegate(c.Outcome, c.Description, c.Action, c.ReclassifiedAt, c.ProjectId);
      });
}

Status ClarifyCalendarItemHandler::Handle(const CallContext& ctx, const Command& command) {
  return HandleExisting<ClarifyCalendarItem, Item>(
      "ClarifyCalendarItem", *repo_, *queue_, ctx, command, [](ClarifyCalendarItem& c, Item& item) {
        item.ClarifyCalendar(c.Outcome, c.Description, c.Action, c.ClarifiedAt);
      });
}

Status ReclassifyCalendarItemHandler::Handle(const CallContext& ctx, const Command& command) {
  return HandleExisting<ReclassifyCalendarItem, Item>(
      "ReclassifyCalendarItem", *repo_, *queue_, ctx, command,
      [](ReclassifyCalendarItem& c, Item& item) {
        item.ReclassifyCalendar(c.Outcome, c.Description, c.Action, c.ReclassifiedAt, c.ProjectId);
      });
}

Status ClarifyEngageItemHandler::Handle(const CallContext& ctx, const Command& command) {
  return HandleExisting<ClarifyEngageItem, Item>(
      "ClarifyEngageItem", *repo_, *queue_, ctx, command, [](ClarifyEngageItem& c, Item& item) {
        item.ClarifyEngage(c.Outcome, c.Description, c.Action, c.ClarifiedAt);
      });
}

Status ReclassifyEngageItemHandler::Handle(const CallContext& ctx, const Command& command) {
  return HandleExisting<ReclassifyEngageItem, Item>(
      "ReclassifyEngageItem", *repo_, *queue_, ctx, command,
      [](ReclassifyEngageItem& c, Item& item) {
        item.ReclassifyEngage(c.Outcome, c.Description, c.Action, c.ReclassifiedAt, c.ProjectId);
      });
}

Status OrganizeMaybeItemHandler::Handle(const CallContext& ctx, const Command& command) {
  return HandleExisting<OrganizeMaybeItem, Item>(
      "OrganizeMaybeItem", *repo_, *queue_, ctx, command,
      [](OrganizeMaybeItem& c, Item& item) {
        // Same defaulting as ClarifyMaybeItem, measured from OrganizedAt; it runs before
        // OrganizeMaybe so the item receives the filled-in value.
        DefaultReviewAfter(c.ReviewAfter, c.OrganizedAt);
        item.OrganizeMaybe(c.Outcome, c.Description, c.Action, c.OrganizedAt, c.ProjectId,
                           c.Context, c.ReviewAfter);
      },
      [](const OrganizeMaybeItem& c) { Logf("===XXX===> command: {}", c.Describe()); });
}

Status OrganizeArchiveItemHandler::Handle(const CallContext& ctx, const Command& command) {
  return HandleExisting<OrganizeArchiveItem, Item>(
      "OrganizeArchiveItem", *repo_, *queue_, ctx, command, [](OrganizeArchiveItem& c, Item& item) {
        // Here ProjectId comes before OrganizedAt, unlike the neighbouring Organize calls, so
        // edits must keep this argument order.
        item.OrganizeArchive(c.Outcome, c.Description, c.Action, c.ProjectId, c.OrganizedAt);
      });
}

Status OrganizeDelegateItemHandler::Handle(const CallContext& ctx, const Command& command) {
  return HandleExisting<OrganizeDelegateItem, Item>(
      "OrganizeDelegateItem", *repo_, *queue_, ctx, command,
      [](OrganizeDelegateItem& c, Item& item) {
        // Delegation additionally carries the command's Contact.
        item.OrganizeDelegate(c.Outcome, c.Description, c.Action, c.OrganizedAt, c.ProjectId,
                              c.Contact);
      });
}

Status OrganizeCalendarItemHandler::Handle(const CallContext& ctx, const Command& command) {
  return HandleExisting<OrganizeCalendarItem, Item>(
      "OrganizeCalendarItem", *repo_, *queue_, ctx, command,
      [](OrganizeCalendarItem& c, Item& item) {
        // A calendar item takes StartsAt and EndsAt between the organize time and the ProjectId,
        // and Location last.
        item.OrganizeCalendar(c.Outcome, c.Description, c.Action, c.OrganizedAt, c.StartsAt,
                              c.EndsAt, c.ProjectId, c.Location);
      });
}

Status OrganizeEngageItemHandler::Handle(const CallContext& ctx, const Command& command) {
  return HandleExisting<OrganizeEngageItem, Item>(
      "OrganizeEngageItem", *repo_, *queue_, ctx, command, [](OrganizeEngageItem& c, Item& item) {
        // Engage items add Context, Energy and Time after the ProjectId.
        item.OrganizeEngage(c.Outcome, c.Description, c.Action, c.OrganizedAt, c.ProjectId,
                            c.Context, c.Energy, c.Time);
      });
}

// Creates the project from Id, Name and CreatedAt and saves it with expected version -1, like
// CaptureItem.
Status OrganizeCreateProjectHandler::Handle(const CallContext& ctx, const Command& command) {
  return HandleNew<OrganizeProjectCreate>(
      "OrganizeCreateProject", *repo_, *queue_, ctx, command,
      [](const OrganizeProjectCreate& c) {
        return Project::CreateNewProject(c.Id, c.Name, c.CreatedAt);
      },
      [](const OrganizeProjectCreate&) { return int64_t{-1}; });
}

// The project handlers load a Project through the projects repository. An id that resolves to
// another aggregate type fails the aggregate check.
Status OrganizeDescribeProjectHandler::Handle(const CallContext& ctx, const Command& command) {
  return HandleExisting<OrganizeProjectDescribe, Project>(
      "OrganizeDescribeProject", *repo_, *queue_, ctx, command,
      [](OrganizeProjectDescribe& c, Project& p) { p.Describe(c.Description, c.DescribedAt); });
}

Status OrganizeRenameProjectHandler::Handle(const CallContext& ctx, const Command& command) {
  return HandleExisting<OrganizeProjectRename, Project>(
      "OrganizeRenameProject", *repo_, *queue_, ctx, command,
      [](OrganizeProjectRename& c, Project& p) { p.Rename(c.Name, c.RenamedAt); });
}

Status OrganizeLinkProjectItemHandler::Handle(const CallContext& ctx, const Command& command) {
  return HandleExisting<OrganizeProjectLinkItem, Project>(
      "OrganizeLinkProjectItem", *repo_, *queue_, ctx, command,
      [](OrganizeProjectLinkItem& c, Project& p) { p.LinkItem(c.ItemId, c.LinkedAt); });
}

Status OrganizeUnlinkProjectItemHandler::Handle(const CallContext& ctx, const Command& command) {
  return HandleExisting<OrganizeProjectUnlinkItem, Project>(
      "OrganizeUnlinkProjectItem", *repo_, *queue_, ctx, command,
      [](OrganizeProjectUnlinkItem& c, Project& p) { p.UnlinkItem(c.ItemId, c.UnlinkedAt); });
}

Status ReflectDeactivateProjectHandler::Handle(const CallContext& ctx, const Command& command) {
  return HandleExisting<ReflectProjectDeactivate, Project>(
      "ReflectDeactivateProject", *repo_, *queue_, ctx, command,
      [](ReflectProjectDeactivate& c, Project& p) { p.Deactivate(c.DeactivatedAt); });
}

// Apart from FinishedAt, every argument is read from the loaded item, so the event restates the
// item's current texts, project and context.
Status EngageFinishItemHandler::Handle(const CallContext& ctx, const Command& command) {
  return HandleExisting<EngageFinishItem, Item>(
      "EngageFinishItem", *repo_, *queue_, ctx, command, [](EngageFinishItem& c, Item& item) {
        item.EngageFinish(c.FinishedAt, item.Outcome, item.Description, item.Action, item.ProjectId,
                          item.Context);
      });
}

Status EngageArchiveItemHandler::Handle(const CallContext& ctx, const Command& command) {
  return HandleExisting<EngageArchiveItem, Item>(
      "EngageArchiveItem", *repo_, *queue_, ctx, command, [](EngageArchiveItem& c, Item& item) {
        // Same shape as EngageFinish: only ArchivedAt comes from the command.
        item.EngageArchive(c.ArchivedAt, item.Outcome, item.Description, item.Action,
                           item.ProjectId, item.Context);
      });
}

Status ReflectMaybeItemHandler::Handle(const CallContext& ctx, const Command& command) {
  return HandleExisting<ReflectMaybeItem, Item>(
      "ReflectMaybeItem", *repo_, *queue_, ctx, command,
      [](ReflectMaybeItem& c, Item& item) { item.ReflectMaybe(c.ReviewAfter); });
}

// Creates a new weekly review from ReviewedAt alone. Unlike the other two creating handlers, it
// saves with the command's OriginalVersion instead of -1.
Status FinishWeeklyReviewHandler::Handle(const CallContext& ctx, const Command& command) {
  return HandleNew<FinishWeeklyReview>(
      "FinishWeeklyReview", *repo_, *queue_, ctx, command,
      [](const FinishWeeklyReview& c) { return WeeklyReview::CreateNewWeeklyReview(c.ReviewedAt); },
      [](const FinishWeeklyReview& c) { return c.OriginalVersion; });
}

// Each handler is keyed by a default-constructed command of its type. Item handlers, including the
// Engage and Reflect item handlers, get `items`, project handlers get `projects`, the
// weekly-review handler gets `reviews`, and every handler shares the same `queue`.
void RegisterCommandHandlers(Bus& bus, std::shared_ptr<Repository> items,
                             std::shared_ptr<Repository> projects,
                             std::shared_ptr<Repository> reviews,
                             std::shared_ptr<CommandStore> queue) {
  bus.RegisterCommandHandler(CaptureItem{}, std::make_shared<CaptureItemHandler>(items, queue));
  bus.RegisterCommandHandler(ClarifyTrashItem{},
                             std::make_shared<ClarifyTrashItemHandler>(items, queue));
  bus.RegisterCommandHandler(ReclassifyTrashItem{},
                             std::make_shared<ReclassifyTrashItemHandler>(items, queue));
  bus.RegisterCommandHandler(ClarifyMaybeItem{},
                             std::make_shared<ClarifyMaybeItemHandler>(items, queue));
  bus.RegisterCommandHandler(ReclassifyMaybeItem{},
                             std::make_shared<ReclassifyMaybeItemHandler>(items, queue));
  bus.RegisterCommandHandler(ClarifyArchiveItem{},
                             std::make_shared<ClarifyArchiveItemHandler>(items, queue));
  bus.RegisterCommandHandler(ReclassifyArchiveItem{},
                             std::make_shared<ReclassifyArchiveItemHandler>(items, queue));
  bus.RegisterCommandHandler(ClarifyFinishItem{},
                             std::make_shared<ClarifyFinishItemHandler>(items, queue));
  bus.RegisterCommandHandler(ReclassifyFinishItem{},
                             std::make_shared<ReclassifyFinishItemHandler>(items, queue));
  bus.RegisterCommandHandler(ClarifyDelegateItem{},
                             std::make_shared<ClarifyDelegateItemHandler>(items, queue));
  bus.RegisterCommandHandler(ReclassifyDelegateItem{},
                             std::make_shared<ReclassifyDelegateItemHandler>(items, queue));
  bus.RegisterCommandHandler(ClarifyCalendarItem{},
                             std::make_shared<ClarifyCalendarItemHandler>(items, queue));
  bus.RegisterCommandHandler(ReclassifyCalendarItem{},
                             std::make_shared<ReclassifyCalendarItemHandler>(items, queue));
  bus.RegisterCommandHandler(ClarifyEngageItem{},
                             std::make_shared<ClarifyEngageItemHandler>(items, queue));
  bus.RegisterCommandHandler(ReclassifyEngageItem{},
                             std::make_shared<ReclassifyEngageItemHandler>(items, queue));
  bus.RegisterCommandHandler(OrganizeMaybeItem{},
                             std::make_shared<OrganizeMaybeItemHandler>(items, queue));
  bus.RegisterCommandHandler(OrganizeArchiveItem{},
                             std::make_shared<OrganizeArchiveItemHandler>(items, queue));
  bus.RegisterCommandHandler(OrganizeDelegateItem{},
                             std::make_shared<OrganizeDelegateItemHandler>(items, queue));
  bus.RegisterCommandHandler(OrganizeCalendarItem{},
                             std::make_shared<OrganizeCalendarItemHandler>(items, queue));
  bus.RegisterCommandHandler(OrganizeEngageItem{},
                             std::make_shared<OrganizeEngageItemHandler>(items, queue));
  bus.RegisterCommandHandler(OrganizeProjectCreate{},
                             std::make_shared<OrganizeCreateProjectHandler>(projects, queue));
  bus.RegisterCommandHandler(OrganizeProjectDescribe{},
                             std::make_shared<OrganizeDescribeProjectHandler>(projects, queue));
  bus.RegisterCommandHandler(OrganizeProjectRename{},
                             std::make_shared<OrganizeRenameProjectHandler>(projects, queue));
  bus.RegisterCommandHandler(OrganizeProjectLinkItem{},
                             std::make_shared<OrganizeLinkProjectItemHandler>(projects, queue));
  bus.RegisterCommandHandler(OrganizeProjectUnlinkItem{},
                             std::make_shared<OrganizeUnlinkProjectItemHandler>(projects, queue));
  bus.RegisterCommandHandler(ReflectProjectDeactivate{},
                             std::make_shared<ReflectDeactivateProjectHandler>(projects, queue));
  bus.RegisterCommandHandler(EngageFinishItem{},
                             std::make_shared<EngageFinishItemHandler>(items, queue));
  bus.RegisterCommandHandler(EngageArchiveItem{},
                             std::make_shared<EngageArchiveItemHandler>(items, queue));
  bus.RegisterCommandHandler(ReflectMaybeItem{},
                             std::make_shared<ReflectMaybeItemHandler>(items, queue));
  // The weekly-review handler is the only one built on `reviews`.
  bus.RegisterCommandHandler(FinishWeeklyReview{},
                             std::make_shared<FinishWeeklyReviewHandler>(reviews, queue));
}

}  // namespace tarnwick
