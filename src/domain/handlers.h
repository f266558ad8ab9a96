// The 30 command handlers, one per command type.
//
// A handler turns its command into exactly one event:
//  1. type check: a command of another type gives "failed get <stem> from
//     command: <name> <id>";
//     then its texts are checked against the limits of commands.h (a
//     longer outcome, action, name or description is refused with
//     ErrTextTooLong before anything is loaded or stored);
//  2. ctx = command header's NewContext(ctx);
//  3. load the aggregate through its repository (GetById; its error is
//     returned unchanged) and check its type ("invalid aggregate type:
//     <type> <id>"); the three creating handlers (CaptureItem,
//     OrganizeProjectCreate, FinishWeeklyReview) make a new aggregate instead;
//  4. call the one aggregate operation that records the event;
//  5. save it through the repository with the command's OriginalVersion (-1
//     for CaptureItem and OrganizeProjectCreate); a failed save returns its
//     error unchanged and the command is not logged;
//  6. append the command to the command log and commit it. A failing commit
//     is logged ("failed to log command <name> <id>: <error>") and the
//     command is still reported as handled: its events are stored, and a
//     retry would duplicate the decision. The command stays pending and is
//     written by the next successful commit.
//
// ClarifyMaybeItem and OrganizeMaybeItem with a zero ReviewAfter get the
// default review time (ClarifiedAt / OrganizedAt + 720 hours) before the
// event is recorded; the logged copy carries it. The caller's command is not
// changed. EngageFinishItem and EngageArchiveItem restate the loaded item's
// own texts in their event.
//
// Handlers keep no state besides the repository and the command log, and
// run on the interface thread only.
#ifndef TARNWICK_DOMAIN_HANDLERS_H_
#define TARNWICK_DOMAIN_HANDLERS_H_

#include <memory>

#include "base/error.h"
#include "base/time.h"
#include "domain/bus.h"
#include "domain/repository.h"
#include "domain/store_contracts.h"

namespace tarnwick {

// The default review interval of a maybe item: 720 hours.
inline constexpr Duration kDefaultReviewAfter = 720 * kHour;

// The shared part of every handler: the repository of its aggregate type and
// the command log.
class RepositoryCommandHandler : public CommandHandler {
 public:
  RepositoryCommandHandler(std::shared_ptr<Repository> repo, std::shared_ptr<CommandStore> queue)
      : repo_(std::move(repo)), queue_(std::move(queue)) {}

 protected:
  std::shared_ptr<Repository> repo_;
  std::shared_ptr<CommandStore> queue_;
};

class CaptureItemHandler final : public RepositoryCommandHandler {
 public:
  using RepositoryCommandHandler::RepositoryCommandHandler;
  Status Handle(const CallContext& ctx, const Command& command) override;
};

class ClarifyTrashItemHandler final : public RepositoryCommandHandler {
 public:
  using RepositoryCommandHandler::RepositoryCommandHandler;
  Status Handle(const CallContext& ctx, const Command& command) override;
};

class ReclassifyTrashItemHandler final : public RepositoryCommandHandler {
 public:
  using RepositoryCommandHandler::RepositoryCommandHandler;
  Status Handle(const CallContext& ctx, const Command& command) override;
};

class ClarifyMaybeItemHandler final : public RepositoryCommandHandler {
 public:
  using RepositoryCommandHandler::RepositoryCommandHandler;
  Status Handle(const CallContext& ctx, const Command& command) override;
};

class ReclassifyMaybeItemHandler final : public RepositoryCommandHandler {
 public:
  using RepositoryCommandHandler::RepositoryCommandHandler;
  Status Handle(const CallContext& ctx, const Command& command) override;
};

class ClarifyArchiveItemHandler final : public RepositoryCommandHandler {
 public:
  using RepositoryCommandHandler::RepositoryCommandHandler;
  Status Handle(const CallContext& ctx, const Command& command) override;
};

class ReclassifyArchiveItemHandler final : public RepositoryCommandHandler {
 public:
  using RepositoryCommandHandler::RepositoryCommandHandler;
  Status Handle(const CallContext& ctx, const Command& command) override;
};

class ClarifyFinishItemHandler final : public RepositoryCommandHandler {
 public:
  using RepositoryCommandHandler::RepositoryCommandHandler;
  Status Handle(const CallContext& ctx, const Command& command) override;
};

class ReclassifyFinishItemHandler final : public RepositoryCommandHandler {
 public:
  using RepositoryCommandHandler::RepositoryCommandHandler;
  Status Handle(const CallContext& ctx, const Command& command) override;
};

class ClarifyDelegateItemHandler final : public RepositoryCommandHandler {
 public:
  using RepositoryCommandHandler::RepositoryCommandHandler;
  Status Handle(const CallContext& ctx, const Command& command) override;
};

class ReclassifyDelegateItemHandler final : public RepositoryCommandHandler {
 public:
  using RepositoryCommandHandler::RepositoryCommandHandler;
  Status Handle(const CallContext& ctx, const Command& command) override;
};

class ClarifyCalendarItemHandler final : public RepositoryCommandHandler {
 public:
  using RepositoryCommandHandler::RepositoryCommandHandler;
  Status Handle(const CallContext& ctx, const Command& command) override;
};

class ReclassifyCalendarItemHandler final : public RepositoryCommandHandler {
 public:
  using RepositoryCommandHandler::RepositoryCommandHandler;
  Status Handle(const CallContext& ctx, const Command& command) override;
};

class ClarifyEngageItemHandler final : public RepositoryCommandHandler {
 public:
  using RepositoryCommandHandler::RepositoryCommandHandler;
  Status Handle(const CallContext& ctx, const Command& command) override;
};

class ReclassifyEngageItemHandler final : public RepositoryCommandHandler {
 public:
  using RepositoryCommandHandler::RepositoryCommandHandler;
  Status Handle(const CallContext& ctx, const Command& command) override;
};

class OrganizeMaybeItemHandler final : public RepositoryCommandHandler {
 public:
  using RepositoryCommandHandler::RepositoryCommandHandler;
  Status Handle(const CallContext& ctx, const Command& command) override;
};

class OrganizeArchiveItemHandler final : public RepositoryCommandHandler {
 public:
  using RepositoryCommandHandler::RepositoryCommandHandler;
  Status Handle(const CallContext& ctx, const Command& command) override;
};

class OrganizeDelegateItemHandler final : public RepositoryCommandHandler {
 public:
  using RepositoryCommandHandler::RepositoryCommandHandler;
  Status Handle(const CallContext& ctx, const Command& command) override;
};

class OrganizeCalendarItemHandler final : public RepositoryCommandHandler {
 public:
  using RepositoryCommandHandler::RepositoryCommandHandler;
  Status Handle(const CallContext& ctx, const Command& command) override;
};

class OrganizeEngageItemHandler final : public RepositoryCommandHandler {
 public:
  using RepositoryCommandHandler::RepositoryCommandHandler;
  Status Handle(const CallContext& ctx, const Command& command) override;
};

class OrganizeCreateProjectHandler final : public RepositoryCommandHandler {
 public:
  using RepositoryCommandHandler::RepositoryCommandHandler;
  Status Handle(const CallContext& ctx, const Command& command) override;
};

class OrganizeDescribeProjectHandler final : public RepositoryCommandHandler {
 public:
  using RepositoryCommandHandler::RepositoryCommandHandler;
  Status Handle(const CallContext& ctx, const Command& command) override;
};

class OrganizeRenameProjectHandler final : public RepositoryCommandHandler {
 public:
  using RepositoryCommandHandler::RepositoryCommandHandler;
  Status Handle(const CallContext& ctx, const Command& command) override;
};

class OrganizeLinkProjectItemHandler final : public RepositoryCommandHandler {
 public:
  using RepositoryCommandHandler::RepositoryCommandHandler;
  Status Handle(const CallContext& ctx, const Command& command) override;
};

class OrganizeUnlinkProjectItemHandler final : public RepositoryCommandHandler {
 public:
  using RepositoryCommandHandler::RepositoryCommandHandler;
  Status Handle(const CallContext& ctx, const Command& command) override;
};

class ReflectDeactivateProjectHandler final : public RepositoryCommandHandler {
 public:
  using RepositoryCommandHandler::RepositoryCommandHandler;
  Status Handle(const CallContext& ctx, const Command& command) override;
};

class EngageFinishItemHandler final : public RepositoryCommandHandler {
 public:
  using RepositoryCommandHandler::RepositoryCommandHandler;
  Status Handle(const CallContext& ctx, const Command& command) override;
};

class EngageArchiveItemHandler final : public RepositoryCommandHandler {
 public:
  using RepositoryCommandHandler::RepositoryCommandHandler;
  Status Handle(const CallContext& ctx, const Command& command) override;
};

class ReflectMaybeItemHandler final : public RepositoryCommandHandler {
 public:
  using RepositoryCommandHandler::RepositoryCommandHandler;
  Status Handle(const CallContext& ctx, const Command& command) override;
};

class FinishWeeklyReviewHandler final : public RepositoryCommandHandler {
 public:
  using RepositoryCommandHandler::RepositoryCommandHandler;
  Status Handle(const CallContext& ctx, const Command& command) override;
};

// Makes one handler of each type and registers it on the bus under an
// empty command of its type: item handlers on `items`, project handlers on
// `projects`, the weekly-review handler on `reviews`, all sharing `queue`.
void RegisterCommandHandlers(Bus& bus, std::shared_ptr<Repository> items,
                             std::shared_ptr<Repository> projects,
                             std::shared_ptr<Repository> reviews,
                             std::shared_ptr<CommandStore> queue);

}  // namespace tarnwick

#endif  // TARNWICK_DOMAIN_HANDLERS_H_
