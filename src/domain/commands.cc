/*
 * Checks command texts against per-field character limits and builds command headers and three
 * command records. A text is counted character by character only when its byte length exceeds the
 * limit. A text that is too long fails with ErrTextTooLong, carrying the field's label and the
 * limit written with grouped digits.
 */
#include "domain/commands.h"

#include <fmt/format.h>

#include "base/text.h"
#include "domain/ids.h"

namespace tarnwick {

const Error ErrTextTooLong = Error::Sentinel("text too long");

namespace {

// 100000 -> "100,000", as an English text writes a count.
std::string GroupedDigits(std::size_t n) {
  // Inserts a comma every three digits from the right: 100000 has six digits, a comma goes in
  // before index 3, giving "100,000"; 1000 gives "1,000".
  std::string digits = std::to_string(n);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

}  // namespace

// Names are matched exactly, so "outcome" or "Id" get no limit.
TextLimit TextLimitOf(std::string_view name) {
  if (name == "Outcome") return {kMaxOutcomeChars, "the outcome"};
  if (name == "Action") return {kMaxOutcomeChars, "the action"};
  if (name == "Name") return {kMaxOutcomeChars, "the project's name"};
  if (name == "Description") return {kMaxDescriptionChars, "the description"};
  return {};
}

Status CheckTextLimit(std::string_view name, std::string_view value) {
  const TextLimit limit = TextLimitOf(name);
  // Fewer bytes than the limit are fewer characters too.
  if (limit.max_chars == 0 || value.size() <= limit.max_chars) return Ok();
  // Longer byte strings may still pass: 1,200 bytes of two-byte characters are 600 characters,
  // within the outcome's limit.
  if (CountChars(value, limit.max_chars) <= limit.max_chars) return Ok();
  // For a description over its limit this reads "text too long: the description may hold at most
  // 100,000 characters".
  return Fail(
      Error::WithDetail(ErrTextTooLong, fmt::format("{} may hold at most {} characters",
                                                    limit.label, GroupedDigits(limit.max_chars))));
}

// Chains With calls so the four header keys are added in field order on top of the caller's keys.
CallContext BaseCommand::NewContext(const CallContext& ctx) const {
  return ctx.With(kCommandIdKey, CommandId)
      .With(kCommandTimeKey, CommandTime)
      .With(kCausationIdKey, CausationId)
      .With(kCorrelationIdKey, CorrelationId);
}

BaseCommand NewBaseCommand() {
  BaseCommand header;
  header.CommandId = NewId();
  header.CommandTime = Time::Now();
  // Causation and correlation are set to the new identifier itself, so a fresh command is its own
  // cause and its own chain.
  header.CausationId = header.CommandId;
  header.CorrelationId = header.CommandId;
  return header;
}

std::string Command::Describe() const {
  return fmt::format("{} {}", CommandName(), Header().CommandId);
}

// Arguments come in a different order from the fields: original_version precedes organized_at here
// but follows Context in the record, so callers must follow this parameter list.
OrganizeMaybeItem NewOrganizeMaybeItemCommand(std::string id, std::string outcome,
                                              std::string description, std::string action,
                                              int64_t original_version, Time organized_at,
                                              std::string project_id, std::string context,
                                              Time review_after) {
  OrganizeMaybeItem cmd{NewBaseCommand()};
  cmd.Id = std::move(id);
  cmd.Outcome = std::move(outcome);
  cmd.Description = std::move(description);
  cmd.Action = std::move(action);
  cmd.OriginalVersion = original_version;
  cmd.OrganizedAt = organized_at;
  cmd.ProjectId = std::move(project_id);
  cmd.Context = std::move(context);
  cmd.ReviewAfter = review_after;
  return cmd;
}

// As with the other builders, original_version comes before organized_at, while the record keeps
// OriginalVersion last.
OrganizeCalendarItem NewOrganizeCalendarItemCommand(std::string id, std::string outcome,
                                                    std::string description, std::string action,
                                                    int64_t original_version, Time organized_at,
                                                    Time starts_at, Time ends_at,
                                                    std::string project_id, std::string location) {
  OrganizeCalendarItem cmd{NewBaseCommand()};
  cmd.Id = std::move(id);
  cmd.Outcome = std::move(outcome);
  cmd.Description = std::move(description);
  cmd.Action = std::move(action);
  cmd.OriginalVersion = original_version;
  cmd.OrganizedAt = organized_at;
  cmd.StartsAt = starts_at;
  cmd.EndsAt = ends_at;
  cmd.ProjectId = std::move(project_id);
  cmd.Location = std::move(location);
  return cmd;
}

// Here `time` is a text, stored in the string field Time, not a Time value; the record names the
// organizing time's type as tarnwick::Time because its field Time hides the type.
OrganizeEngageItem NewOrganizeEngageItemCommand(std::string id, std::string outcome,
                                                std::string description, std::string action,
                                                int64_t original_version, Time organized_at,
                                                std::string project_id, std::string context,
                                                std::string energy, std::string time) {
  OrganizeEngageItem cmd{NewBaseCommand()};
  cmd.Id = std::move(id);
  cmd.Outcome = std::move(outcome);
  cmd.Description = std::move(description);
  cmd.Action = std::move(action);
  cmd.OriginalVersion = original_version;
  cmd.OrganizedAt = organized_at;
  cmd.ProjectId = std::move(project_id);
  cmd.Context = std::move(context);
  cmd.Energy = std::move(energy);
  cmd.Time = std::move(time);
  return cmd;
}

}  // namespace tarnwick
