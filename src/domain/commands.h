// The 30 command types.
//
// Each is a plain record: the header (BaseCommand) first, then its own fields
// in the order below, which is also the order of its JSON form. Texts are
// std::string, times Time, OriginalVersion the version of the aggregate as
// the screen last read it (-1 when there is none yet), from which the
// handler counts the new event on.
//
// Build one with its header first: `CaptureItem cmd{NewBaseCommand()};`, or
// with one of the three constructors at the end of this file.
#ifndef TARNWICK_DOMAIN_COMMANDS_H_
#define TARNWICK_DOMAIN_COMMANDS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/json.h"
#include "base/time.h"
#include "domain/command.h"

namespace tarnwick {

// The longest texts a command may carry, counted in characters (Unicode
// code points): an outcome, an action or a project's name, and a
// description (an item's or a project's). The handlers refuse a command
// with a longer text with ErrTextTooLong, naming the field and its limit:
//   "text too long: the outcome may hold at most 1,000 characters"
// Only commands are checked: texts already stored, or received by sync as
// events, stay as they are and are shown whole.
inline constexpr std::size_t kMaxOutcomeChars = 1000;
inline constexpr std::size_t kMaxDescriptionChars = 100000;
extern const Error ErrTextTooLong;

// The limit of the command field `name` ("Outcome", "Action", "Name",
// "Description"), with the words that name it in an error; no limit (0)
// for any other field.
struct TextLimit {
  std::size_t max_chars = 0;
  std::string_view label;
};
TextLimit TextLimitOf(std::string_view name);

// ErrTextTooLong for `value` of the field `name` when it is longer than the
// field's limit; nothing otherwise. Reads at most the limit plus one
// character of the text.
Status CheckTextLimit(std::string_view name, std::string_view value);

// Every limited text of a command record (one with VisitFields).
template <typename C>
Status CheckTextLimits(const C& command) {
  Status status;
  auto visit = [&status](const char* name, const auto& field) {
    if constexpr (std::is_same_v<std::decay_t<decltype(field)>, std::string>) {
      if (status) status = CheckTextLimit(name, field);
    }
  };
  command.VisitFields(visit);
  return status;
}

// Captures a new item (creates it).
struct CaptureItem final : CommandOf<CaptureItem> {
  static constexpr std::string_view kName = "CaptureItem";
  using CommandOf::CommandOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  Time CapturedAt;

  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, Id, Outcome, Description, CapturedAt)
};

struct ClarifyTrashItem final : CommandOf<ClarifyTrashItem> {
  static constexpr std::string_view kName = "ClarifyTrashItem";
  using CommandOf::CommandOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  Time TrashedAt;
  int64_t OriginalVersion = 0;

  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, Id, Outcome, Description, Action, TrashedAt,
                                 OriginalVersion)
};

struct ReclassifyTrashItem final : CommandOf<ReclassifyTrashItem> {
  static constexpr std::string_view kName = "ReclassifyTrashItem";
  using CommandOf::CommandOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  Time ReclassifiedAt;
  std::string ProjectId;
  int64_t OriginalVersion = 0;

  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, Id, Outcome, Description, Action, ReclassifiedAt,
                                 ProjectId, OriginalVersion)
};

// A zero ReviewAfter is filled in by the handler: ClarifiedAt + 720 hours.
struct ClarifyMaybeItem final : CommandOf<ClarifyMaybeItem> {
  static constexpr std::string_view kName = "ClarifyMaybeItem";
  using CommandOf::CommandOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  Time ClarifiedAt;
  int64_t OriginalVersion = 0;
  Time ReviewAfter;

  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, Id, Outcome, Description, Action, ClarifiedAt,
                                 OriginalVersion, ReviewAfter)
};

struct ReclassifyMaybeItem final : CommandOf<ReclassifyMaybeItem> {
  static constexpr std::string_view kName = "ReclassifyMaybeItem";
  using CommandOf::CommandOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  Time ReclassifiedAt;
  std::string ProjectId;
  int64_t OriginalVersion = 0;

  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, Id, Outcome, Description, Action, ReclassifiedAt,
                                 ProjectId, OriginalVersion)
};

struct ClarifyArchiveItem final : CommandOf<ClarifyArchiveItem> {
  static constexpr std::string_view kName = "ClarifyArchiveItem";
  using CommandOf::CommandOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  Time ClarifiedAt;
  int64_t OriginalVersion = 0;

  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, Id, Outcome, Description, Action, ClarifiedAt,
                                 OriginalVersion)
};

struct ReclassifyArchiveItem final : CommandOf<ReclassifyArchiveItem> {
  static constexpr std::string_view kName = "ReclassifyArchiveItem";
  using CommandOf::CommandOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  Time ReclassifiedAt;
  std::string ProjectId;
  int64_t OriginalVersion = 0;

  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, Id, Outcome, Description, Action, ReclassifiedAt,
                                 ProjectId, OriginalVersion)
};

struct ClarifyFinishItem final : CommandOf<ClarifyFinishItem> {
  static constexpr std::string_view kName = "ClarifyFinishItem";
  using CommandOf::CommandOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  Time ClarifiedAt;
  int64_t OriginalVersion = 0;

  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, Id, Outcome, Description, Action, ClarifiedAt,
                                 OriginalVersion)
};

struct ReclassifyFinishItem final : CommandOf<ReclassifyFinishItem> {
  static constexpr std::string_view kName = "ReclassifyFinishItem";
  using CommandOf::CommandOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  Time ReclassifiedAt;
  std::string ProjectId;
  int64_t OriginalVersion = 0;

  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, Id, Outcome, Description, Action, ReclassifiedAt,
                                 ProjectId, OriginalVersion)
};

struct ClarifyDelegateItem final : CommandOf<ClarifyDelegateItem> {
  static constexpr std::string_view kName = "ClarifyDelegateItem";
  using CommandOf::CommandOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  Time ClarifiedAt;
  int64_t OriginalVersion = 0;

  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, Id, Outcome, Description, Action, ClarifiedAt,
                                 OriginalVersion)
};

struct ReclassifyDelegateItem final : CommandOf<ReclassifyDelegateItem> {
  static constexpr std::string_view kName = "ReclassifyDelegateItem";
  using CommandOf::CommandOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  Time ReclassifiedAt;
  std::string ProjectId;
  int64_t OriginalVersion = 0;

  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, Id, Outcome, Description, Action, ReclassifiedAt,
                                 ProjectId, OriginalVersion)
};

struct ClarifyCalendarItem final : CommandOf<ClarifyCalendarItem> {
  static constexpr std::string_view kName = "ClarifyCalendarItem";
  using CommandOf::CommandOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  Time ClarifiedAt;
  int64_t OriginalVersion = 0;

  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, Id, Outcome, Description, Action, ClarifiedAt,
                                 OriginalVersion)
};

struct ReclassifyCalendarItem final : CommandOf<ReclassifyCalendarItem> {
  static constexpr std::string_view kName = "ReclassifyCalendarItem";
  using CommandOf::CommandOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  Time ReclassifiedAt;
  std::string ProjectId;
  int64_t OriginalVersion = 0;

  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, Id, Outcome, Description, Action, ReclassifiedAt,
                                 ProjectId, OriginalVersion)
};

struct ClarifyEngageItem final : CommandOf<ClarifyEngageItem> {
  static constexpr std::string_view kName = "ClarifyEngageItem";
  using CommandOf::CommandOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  Time ClarifiedAt;
  int64_t OriginalVersion = 0;

  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, Id, Outcome, Description, Action, ClarifiedAt,
                                 OriginalVersion)
};

struct ReclassifyEngageItem final : CommandOf<ReclassifyEngageItem> {
  static constexpr std::string_view kName = "ReclassifyEngageItem";
  using CommandOf::CommandOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  Time ReclassifiedAt;
  std::string ProjectId;
  int64_t OriginalVersion = 0;

  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, Id, Outcome, Description, Action, ReclassifiedAt,
                                 ProjectId, OriginalVersion)
};

// A zero ReviewAfter is filled in by the handler: OrganizedAt + 720 hours.
struct OrganizeMaybeItem final : CommandOf<OrganizeMaybeItem> {
  static constexpr std::string_view kName = "OrganizeMaybeItem";
  using CommandOf::CommandOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  Time OrganizedAt;
  std::string ProjectId;
  std::string Context;
  int64_t OriginalVersion = 0;
  Time ReviewAfter;

  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, Id, Outcome, Description, Action, OrganizedAt,
                                 ProjectId, Context, OriginalVersion, ReviewAfter)
};

struct OrganizeArchiveItem final : CommandOf<OrganizeArchiveItem> {
  static constexpr std::string_view kName = "OrganizeArchiveItem";
  using CommandOf::CommandOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  Time OrganizedAt;
  std::string ProjectId;
  int64_t OriginalVersion = 0;

  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, Id, Outcome, Description, Action, OrganizedAt,
                                 ProjectId, OriginalVersion)
};

struct OrganizeDelegateItem final : CommandOf<OrganizeDelegateItem> {
  static constexpr std::string_view kName = "OrganizeDelegateItem";
  using CommandOf::CommandOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  std::string Contact;
  std::string ProjectId;
  Time OrganizedAt;
  int64_t OriginalVersion = 0;

  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, Id, Outcome, Description, Action, Contact, ProjectId,
                                 OrganizedAt, OriginalVersion)
};

struct OrganizeCalendarItem final : CommandOf<OrganizeCalendarItem> {
  static constexpr std::string_view kName = "OrganizeCalendarItem";
  using CommandOf::CommandOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  Time OrganizedAt;
  Time StartsAt;
  Time EndsAt;
  std::string ProjectId;
  std::string Location;
  int64_t OriginalVersion = 0;

  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, Id, Outcome, Description, Action, OrganizedAt,
                                 StartsAt, EndsAt, ProjectId, Location, OriginalVersion)
};

// Creates a project.
struct OrganizeProjectCreate final : CommandOf<OrganizeProjectCreate> {
  static constexpr std::string_view kName = "OrganizeProjectCreate";
  using CommandOf::CommandOf;

  std::string Id;
  std::string Name;
  Time CreatedAt;

  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, Id, Name, CreatedAt)
};

struct OrganizeProjectDescribe final : CommandOf<OrganizeProjectDescribe> {
  static constexpr std::string_view kName = "OrganizeProjectDescribe";
  using CommandOf::CommandOf;

  std::string Id;
  std::string Description;
  Time DescribedAt;
  int64_t OriginalVersion = 0;

  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, Id, Description, DescribedAt, OriginalVersion)
};

struct OrganizeProjectRename final : CommandOf<OrganizeProjectRename> {
  static constexpr std::string_view kName = "OrganizeProjectRename";
  using CommandOf::CommandOf;

  std::string Id;
  std::string Name;
  Time RenamedAt;
  int64_t OriginalVersion = 0;

  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, Id, Name, RenamedAt, OriginalVersion)
};

struct OrganizeProjectLinkItem final : CommandOf<OrganizeProjectLinkItem> {
  static constexpr std::string_view kName = "OrganizeProjectLinkItem";
  using CommandOf::CommandOf;

  std::string Id;
  std::string ItemId;
  Time LinkedAt;
  int64_t OriginalVersion = 0;

  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, Id, ItemId, LinkedAt, OriginalVersion)
};

struct OrganizeProjectUnlinkItem final : CommandOf<OrganizeProjectUnlinkItem> {
  static constexpr std::string_view kName = "OrganizeProjectUnlinkItem";
  using CommandOf::CommandOf;

  std::string Id;
  std::string ItemId;
  Time UnlinkedAt;
  int64_t OriginalVersion = 0;

  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, Id, ItemId, UnlinkedAt, OriginalVersion)
};

struct ReflectProjectDeactivate final : CommandOf<ReflectProjectDeactivate> {
  static constexpr std::string_view kName = "ReflectProjectDeactivate";
  using CommandOf::CommandOf;

  std::string Id;
  Time DeactivatedAt;
  int64_t OriginalVersion = 0;

  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, Id, DeactivatedAt, OriginalVersion)
};

struct OrganizeEngageItem final : CommandOf<OrganizeEngageItem> {
  static constexpr std::string_view kName = "OrganizeEngageItem";
  using CommandOf::CommandOf;

  std::string Id;
  std::string Outcome;
  std::string Description;
  std::string Action;
  tarnwick::Time OrganizedAt;
  std::string ProjectId;
  std::string Context;
  std::string Energy;
  std::string Time;
  int64_t OriginalVersion = 0;

  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, Id, Outcome, Description, Action, OrganizedAt,
                                 ProjectId, Context, Energy, Time, OriginalVersion)
};

// The event restates the item's own stored texts.
struct EngageFinishItem final : CommandOf<EngageFinishItem> {
  static constexpr std::string_view kName = "EngageFinishItem";
  using CommandOf::CommandOf;

  std::string Id;
  Time FinishedAt;
  int64_t OriginalVersion = 0;

  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, Id, FinishedAt, OriginalVersion)
};

// The event restates the item's own stored texts.
struct EngageArchiveItem final : CommandOf<EngageArchiveItem> {
  static constexpr std::string_view kName = "EngageArchiveItem";
  using CommandOf::CommandOf;

  std::string Id;
  Time ArchivedAt;
  int64_t OriginalVersion = 0;

  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, Id, ArchivedAt, OriginalVersion)
};

struct ReflectMaybeItem final : CommandOf<ReflectMaybeItem> {
  static constexpr std::string_view kName = "ReflectMaybeItem";
  using CommandOf::CommandOf;

  std::string Id;
  int64_t OriginalVersion = 0;
  Time ReviewAfter;

  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, Id, OriginalVersion, ReviewAfter)
};

// The weekly review has one fixed identifier, so there is no Id.
struct FinishWeeklyReview final : CommandOf<FinishWeeklyReview> {
  static constexpr std::string_view kName = "FinishWeeklyReview";
  using CommandOf::CommandOf;

  Time ReviewedAt;
  int64_t OriginalVersion = 0;

  TARNWICK_JSON_FIELDS_WITH_BASE(BaseCommand, ReviewedAt, OriginalVersion)
};

// An OrganizeMaybeItem with a new header and every argument in the field of
// the same name.
OrganizeMaybeItem NewOrganizeMaybeItemCommand(std::string id, std::string outcome,
                                              std::string description, std::string action,
                                              int64_t original_version, Time organized_at,
                                              std::string project_id, std::string context,
                                              Time review_after);

// An OrganizeCalendarItem with a new header and every argument in the field
// of the same name.
OrganizeCalendarItem NewOrganizeCalendarItemCommand(std::string id, std::string outcome,
                                                    std::string description, std::string action,
                                                    int64_t original_version, Time organized_at,
                                                    Time starts_at, Time ends_at,
                                                    std::string project_id, std::string location);

// An OrganizeEngageItem with a new header and every argument in the field of
// the same name.
OrganizeEngageItem NewOrganizeEngageItemCommand(std::string id, std::string outcome,
                                                std::string description, std::string action,
                                                int64_t original_version, Time organized_at,
                                                std::string project_id, std::string context,
                                                std::string energy, std::string time);

}  // namespace tarnwick

#endif  // TARNWICK_DOMAIN_COMMANDS_H_
