/*
 * Checks the command side of the domain: fresh command headers, the call contexts built from them,
 * the JSON shape of commands, and the constructors that take every field. NewBaseCommand makes a
 * header, and NewContext turns it into a CallContext; later calls derive new contexts and leave
 * the ones they came from unchanged. The JSON tests fix the key order, with the header keys first,
 * and the text forms of zero and fractional times. A round trip through DumpJson and ParseJson
 * must give back the same header and field values.
 */
#include "domain/commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/context.h"
#include "test_support.h"

namespace tarnwick {
namespace {

using testing::Keys;

// A fresh header is its own cause and correlation: both ids equal the 22-character command id, and
// the time is set and in the local zone.
TEST(BaseCommandTest, NewHeadersAreDistinctAndSelfCaused) {
  BaseCommand a = NewBaseCommand();
  BaseCommand b = NewBaseCommand();
  EXPECT_NE(a.CommandId, b.CommandId);
  // Loops over copies of both headers so each gets the same checks.
  for (const auto& h : {a, b}) {
    EXPECT_EQ(h.CommandId.size(), 22u);
    EXPECT_EQ(h.CausationId, h.CommandId);
    EXPECT_EQ(h.CorrelationId, h.CommandId);
    EXPECT_FALSE(h.CommandTime.IsZero());
    EXPECT_TRUE(h.CommandTime.GetZone().IsLocal());
  }
}

TEST(CallContextTest, NewestAdditionWinsAndOlderKeysRemain) {
  BaseCommand header = NewBaseCommand();
  CallContext base;
  // NewContext layers the header's values over base, so the command time can then be found under
  // kCommandTimeKey.
  CallContext ctx = header.NewContext(base);
  ASSERT_NE(ctx.Find(kCommandTimeKey), nullptr);
  EXPECT_EQ(*ctx.Find(kCommandTimeKey), header.CommandTime);

  // Replacing causation and correlation must still leave the command id from the earlier layer
  // visible.
  CallContext later = ContextWithCausationIdAndCorrelationId(ctx, "cause", "corr");
  EXPECT_EQ(CausationIdOf(later), "cause");
  EXPECT_EQ(CorrelationIdOf(later), "corr");
  EXPECT_EQ(*later.Find(kCommandIdKey), header.CommandId);
  // The contexts it was made from are unchanged.
  EXPECT_EQ(CausationIdOf(ctx), header.CommandId);
  // base was never given a command id, so the lookup yields null.
  EXPECT_EQ(base.Find(kCommandIdKey), nullptr);
}

TEST(CallContextTest, EmptyContextAndForeignKeys) {
  CallContext empty;
  EXPECT_EQ(empty.Find(kCausationIdKey), nullptr);
  // Missing ids read as empty strings rather than failing.
  EXPECT_EQ(CausationIdOf(empty), "");
  EXPECT_EQ(CorrelationIdOf(empty), "");
  // A key of another part with the same name is a different key.
  static constexpr ContextKey<std::string> kOther{"CausationId"};
  CallContext ctx = empty.With(kOther, std::string("x"));
  // Looking up the real key misses, while kOther finds its own value.
  EXPECT_EQ(ctx.Find(kCausationIdKey), nullptr);
  EXPECT_EQ(*ctx.Find(kOther), "x");
}

TEST(CommandJsonTest, CaptureItemHasHeaderFirstThenFields) {
  CaptureItem cmd{NewBaseCommand()};
  cmd.Id = "F--------------------2";
  cmd.Outcome = "Buy milk";
  // The seventh argument is 500 nanoseconds, which the JSON writes as seven fractional digits:
  // .0000005.
  cmd.CapturedAt = Time::FromDate(2025, 3, 7, 9, 5, 0, 500, Zone::Utc());
  Json json = cmd.ToJson();
  // The header keys come first in a fixed order, then the item fields; Description is written even
  // when it is empty.
  EXPECT_EQ(Keys(json),
            (std::vector<std::string>{"CommandId", "CommandTime", "CausationId", "CorrelationId",
                                      "Id", "Outcome", "Description", "CapturedAt"}));
  EXPECT_EQ(json["CapturedAt"], "2025-03-07T09:05:00.0000005Z");
  EXPECT_EQ(json["Description"], "");
}

// Default-built commands still write every key, so the order can be checked without filling any
// field.
TEST(CommandJsonTest, FieldOrdersOfSelectedCommands) {
  EXPECT_EQ(Keys(OrganizeDelegateItem{}.ToJson()),
            (std::vector<std::string>{"CommandId", "CommandTime", "CausationId", "CorrelationId",
                                      "Id", "Outcome", "Description", "Action", "Contact",
                                      "ProjectId", "OrganizedAt", "OriginalVersion"}));
  EXPECT_EQ(Keys(FinishWeeklyReview{}.ToJson()),
            (std::vector<std::string>{"CommandId", "CommandTime", "CausationId", "CorrelationId",
                                      "ReviewedAt", "OriginalVersion"}));
  Json zero = ClarifyMaybeItem{}.ToJson();
  // A zero time is written as the year-1 UTC instant rather than left out.
  EXPECT_EQ(zero["ReviewAfter"], "0001-01-01T00:00:00Z");
  // OriginalVersion stays a JSON integer, not a string.
  EXPECT_TRUE(zero["OriginalVersion"].is_number_integer());
}

TEST(CommandJsonTest, CloneAndReadBack) {
  ReflectProjectDeactivate cmd{NewBaseCommand()};
  cmd.Id = "project";
  // A fixed +1 hour offset checks that the offset survives the round trip.
  cmd.DeactivatedAt = Time::FromDate(2024, 12, 31, 23, 0, 0, 0, Zone::Fixed(3600));
  cmd.OriginalVersion = 4;
  // Clone gives a new object of the same dynamic type, so its name and JSON match the source.
  auto copy = cmd.Clone();
  EXPECT_EQ(copy->CommandName(), "ReflectProjectDeactivate");
  EXPECT_EQ(copy->ToJson(), cmd.ToJson());

  ReflectProjectDeactivate back;
  // Writing to text and parsing back covers the whole serialise-and-parse path, not just the
  // in-memory Json.
  ASSERT_TRUE(back.FromJson(*ParseJson(DumpJson(cmd.ToJson()))));
  EXPECT_EQ(back.Header().CommandId, cmd.CommandId);
  // Same instant and offset (a reader may label the offset as the local zone).
  EXPECT_TRUE(back.DeactivatedAt.Equal(cmd.DeactivatedAt));
  // The offset is in seconds: 3600 is the +01:00 the command was built with.
  EXPECT_EQ(back.DeactivatedAt.Offset(), 3600);
  EXPECT_EQ(back.OriginalVersion, 4);
  // Describe gives only the command name and the command id.
  EXPECT_EQ(back.Describe(), "ReflectProjectDeactivate " + cmd.CommandId);
}

TEST(CommandConstructorsTest, FreshHeaderAndEveryArgument) {
  Time t1 = Time::FromDate(2025, 1, 1, 8, 0, 0, 0, Zone::Utc());
  Time t2 = t1.Add(kHour);
  Time t3 = t2.Add(kHour);

  // Arguments in order: id, outcome, description, action, original version, organized time,
  // project, context, review-after time.
  OrganizeMaybeItem maybe =
      NewOrganizeMaybeItemCommand("id", "out", "desc", "act", 3, t1, "proj", "ctx", t2);
  EXPECT_EQ(maybe.CommandName(), "OrganizeMaybeItem");
  // Each constructor starts from a fresh header, so causation equals the command id.
  EXPECT_EQ(maybe.CausationId, maybe.CommandId);
  EXPECT_EQ(maybe.Id, "id");
  EXPECT_EQ(maybe.Outcome, "out");
  EXPECT_EQ(maybe.Description, "desc");
  EXPECT_EQ(maybe.Action, "act");
  EXPECT_EQ(maybe.OriginalVersion, 3);
  EXPECT_EQ(maybe.OrganizedAt, t1);
  EXPECT_EQ(maybe.ProjectId, "proj");
  EXPECT_EQ(maybe.Context, "ctx");
  EXPECT_EQ(maybe.ReviewAfter, t2);

  // In the calendar order, the start and end times come after the organized time and before the
  // project and location.
  OrganizeCalendarItem cal =
      NewOrganizeCalendarItemCommand("id", "out", "desc", "act", 4, t1, t2, t3, "proj", "room");
  EXPECT_EQ(cal.CausationId, cal.CommandId);
  EXPECT_EQ(cal.OriginalVersion, 4);
  EXPECT_EQ(cal.OrganizedAt, t1);
  EXPECT_EQ(cal.StartsAt, t2);
  EXPECT_EQ(cal.EndsAt, t3);
  EXPECT_EQ(cal.ProjectId, "proj");
  EXPECT_EQ(cal.Location, "room");

  // Engage takes context, energy and time as trailing strings; Time here is a text field, not a
  // timestamp.
  OrganizeEngageItem engage =
      NewOrganizeEngageItemCommand("id", "out", "desc", "act", 5, t1, "proj", "ctx", "low", "10m");
  EXPECT_EQ(engage.CorrelationId, engage.CommandId);
  EXPECT_EQ(engage.OriginalVersion, 5);
  EXPECT_EQ(engage.Context, "ctx");
  EXPECT_EQ(engage.Energy, "low");
  EXPECT_EQ(engage.Time, "10m");
  // Each call draws its own header, so the ids differ across commands.
  EXPECT_NE(maybe.CommandId, cal.CommandId);
  EXPECT_NE(cal.CommandId, engage.CommandId);
}

}  // namespace
}  // namespace tarnwick
