/*
 * Checks events: fresh headers, the table that maps names to factories, the JSON body, restoring
 * the header from a stored record, cloning, and Describe. An event is rebuilt in a fixed order:
 * NewEventByName with the type name, FromJson with its body, then SetEventHeader with the record.
 * Unlike a command, an event's JSON holds only its own fields; the id, time, version and causation
 * pair are restored separately. An event from NewBaseEvent starts at version -1, while a
 * factory-made one starts at version 0 with an empty id and a zero time.
 */
#include "domain/events.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "domain/event_constructors.h"
#include "domain/store_contracts.h"
#include "test_support.h"

namespace tarnwick {
namespace {

using testing::Keys;

// Version -1 marks an event that has not been stored yet; causation and correlation stay blank
// until they are set from a command.
TEST(BaseEventTest, NewHeaderIsUnstored) {
  BaseEvent a = NewBaseEvent();
  BaseEvent b = NewBaseEvent();
  EXPECT_EQ(a.Version(), -1);
  EXPECT_EQ(a.CausationId(), "");
  EXPECT_EQ(a.CorrelationId(), "");
  EXPECT_EQ(a.EventId().size(), 22u);
  EXPECT_NE(a.EventId(), b.EventId());
  EXPECT_FALSE(a.EventTime().IsZero());
}

TEST(EventConstructorsTest, EveryNameMakesAnEmptyEventOfItsType) {
  // The expected aggregate type for each registered name; the size check below makes a name added
  // to the table but not listed here fail.
  const std::map<std::string, std::string> want = {
      {"ItemCaptured", "Item"},
      {"TrashItemClarified", "Item"},
      {"TrashItemReclassified", "Item"},
      {"MaybeItemClarified", "Item"},
      {"MaybeItemReclassified", "Item"},
      {"ArchiveItemClarified", "Item"},
      {"ArchiveItemReclassified", "Item"},
      {"FinishItemClarified", "Item"},
      {"FinishItemReclassified", "Item"},
      {"DelegateItemClarified", "Item"},
      {"DelegateItemReclassified", "Item"},
      {"CalendarItemClarified", "Item"},
      {"CalendarItemReclassified", "Item"},
      {"EngageItemClarified", "Item"},
      {"EngageItemReclassified", "Item"},
      {"MaybeItemOrganized", "Item"},
      {"ArchiveItemOrganized", "Item"},
      {"EngageItemOrganized", "Item"},
      {"DelegateItemOrganized", "Item"},
      {"CalendarItemOrganized", "Item"},
      {"ProjectCreated", "Project"},
      {"ProjectDescribed", "Project"},
      {"ProjectRenamed", "Project"},
      {"ProjectItemLinked", "Project"},
      {"ProjectItemUnlinked", "Project"},
      {"ProjectDeactivated", "Project"},
      {"FinishItemEngaged", "Item"},
      {"ArchiveItemEngaged", "Item"},
      {"MaybeItemReflected", "Item"},
      {"WeeklyReviewFinished", "WeeklyReview"},
  };
  // The size match together with a successful lookup of every name shows the table holds exactly
  // these names.
  ASSERT_EQ(EventConstructors().size(), want.size());
  for (const auto& [name, aggregate] : want) {
    EventPtr e = NewEventByName(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(e->EventName(), name);
    EXPECT_EQ(e->AggregateType(), aggregate) << name;
    // Factory events start at version 0, unlike NewBaseEvent's -1, and have no id or time.
    EXPECT_EQ(e->Version(), 0) << name;
    EXPECT_EQ(e->EventId(), "");
    EXPECT_TRUE(e->EventTime().IsZero());
    // A new factory call gives a new object.
    EXPECT_NE(NewEventByName(name), e);
  }
}

TEST(EventConstructorsTest, LookupIsExact) {
  // A change of case, padding, an empty name and a bare prefix all miss, so names are not
  // normalised before lookup.
  for (std::string_view name : {"itemcaptured", "ItemCaptured ", " ItemCaptured", "", "Item"}) {
    EXPECT_EQ(NewEventByName(name), nullptr) << name;
  }
}

TEST(EventJsonTest, BodyHasFieldsInOrderAndNoHeader) {
  ItemCaptured e{NewBaseEvent()};
  e.Id = "item";
  Json body = e.ToJson();
  // Only the body fields appear, in a fixed order; the header values are not part of the body.
  EXPECT_EQ(Keys(body), (std::vector<std::string>{"Id", "Outcome", "Description", "CapturedAt"}));
  EXPECT_EQ(body["Outcome"], "");
  EXPECT_EQ(body["CapturedAt"], "0001-01-01T00:00:00Z");

  // The field order differs by event type: OrganizedAt comes before ProjectId for engage but after
  // it for archive.
  EXPECT_EQ(Keys(ArchiveItemOrganized{}.ToJson()),
            (std::vector<std::string>{"Id", "Outcome", "Description", "Action", "ProjectId",
                                      "OrganizedAt"}));
  EXPECT_EQ(Keys(EngageItemOrganized{}.ToJson()),
            (std::vector<std::string>{"Id", "Outcome", "Description", "Action", "OrganizedAt",
                                      "ProjectId", "Context", "Energy", "Time"}));
  EXPECT_EQ(Keys(FinishItemEngaged{}.ToJson()),
            (std::vector<std::string>{"Id", "Outcome", "Description", "Action", "ProjectId",
                                      "Context", "FinishedAt"}));
  EXPECT_EQ(Keys(WeeklyReviewFinished{}.ToJson()), std::vector<std::string>{"ReviewedAt"});
}

TEST(EventJsonTest, ReadingIsLenient) {
  ProjectRenamed empty;
  // An empty object is accepted and leaves every field at its default.
  ASSERT_TRUE(empty.FromJson(Json::object()));
  EXPECT_EQ(empty.Id, "");
  EXPECT_EQ(empty.Name, "");
  EXPECT_TRUE(empty.RenamedAt.IsZero());

  ProjectRenamed e;
  // Keys match regardless of case ("name", "ID"), and unknown keys are skipped.
  ASSERT_TRUE(e.FromJson(*ParseJson(R"({"name":"Garden","Extra":1,"ID":"p1"})")));
  EXPECT_EQ(e.Name, "Garden");
  EXPECT_EQ(e.Id, "p1");

  ProjectRenamed bad;
  // A value of the wrong JSON type makes the read fail.
  EXPECT_FALSE(bad.FromJson(*ParseJson(R"({"Name":5})")));
}

TEST(EventJsonTest, TimesKeepNanosecondsAndOffset) {
  CalendarItemOrganized e{NewBaseEvent()};
  // The offset is -5 hours in seconds, and all nine nanosecond digits are used, to check that
  // neither is lost.
  e.StartsAt = Time::FromDate(2025, 6, 1, 10, 30, 0, 123456789, Zone::Fixed(-5 * 3600));
  e.EndsAt = Time::FromDate(2025, 6, 1, 11, 0, 0, 0, Zone::Utc());
  CalendarItemOrganized back;
  ASSERT_TRUE(back.FromJson(*ParseJson(DumpJson(e.ToJson()))));
  EXPECT_TRUE(back.StartsAt.Equal(e.StartsAt));
  EXPECT_EQ(back.StartsAt.Nanosecond(), 123456789);
  EXPECT_EQ(back.StartsAt.Offset(), -5 * 3600);
  // The text forms match too, so the offset and the fraction are written back the same way.
  EXPECT_EQ(back.StartsAt.Rfc3339(), e.StartsAt.Rfc3339());
  EXPECT_TRUE(back.EndsAt.Equal(e.EndsAt));
  // A UTC time with no fraction prints with Z and no fractional part.
  EXPECT_EQ(back.EndsAt.Rfc3339(), "2025-06-01T11:00:00Z");
}

TEST(EventTest, RebuildFromNameBodyAndRecord) {
  MaybeItemReflected original{NewBaseEvent()};
  original.Id = "item";
  original.ReviewAfter = Time::FromDate(2025, 2, 2, 0, 0, 0, 0, Zone::Utc());
  // Of these positional fields, the checks below read back the id, the time, version 7 and the
  // "cause" and "corr" values; Type picks the factory.
  EventRecord record{"event-id",
                     Time::FromDate(2025, 1, 1, 0, 0, 0, 0, Zone::Utc()),
                     "MaybeItemReflected",
                     nullptr,
                     7,
                     "----------3",
                     "cause",
                     "corr",
                     "",
                     ""};

  // The rebuild order: make the event by name, fill the body from JSON, then stamp the header from
  // the record.
  EventPtr e = NewEventByName(record.Type);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->FromJson(original.ToJson()));
  SetEventHeader(*e, record);
  // The factory returns the concrete type behind EventPtr, so the downcast succeeds.
  auto* typed = dynamic_cast<MaybeItemReflected*>(e.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->Id, "item");
  EXPECT_EQ(typed->ReviewAfter, original.ReviewAfter);
  EXPECT_EQ(e->EventId(), "event-id");
  EXPECT_EQ(e->EventTime(), record.Time);
  EXPECT_EQ(e->Version(), 7);
  EXPECT_EQ(e->CausationId(), "cause");
  EXPECT_EQ(e->CorrelationId(), "corr");
}

TEST(EventTest, CloneCopiesHeaderAndFields) {
  ProjectItemLinked e{NewBaseEvent()};
  e.Id = "p";
  e.ItemId = "i";
  // The version is set by hand, since NewBaseEvent starts it at -1.
  e.SetVersion(3);
  EventPtr copy = e.Clone();
  EXPECT_EQ(copy->EventId(), e.EventId());
  EXPECT_EQ(copy->Version(), 3);
  EXPECT_EQ(copy->ToJson(), e.ToJson());
  // Changing the clone's version leaves the source's alone, so the clone holds its own header.
  copy->SetVersion(4);
  EXPECT_EQ(e.Version(), 3);
}

TEST(EventTest, DescribeShowsIdentifiersButNotTexts) {
  DelegateItemOrganized e{NewBaseEvent()};
  e.Id = "item-1";
  e.ProjectId = "project-1";
  e.Outcome = "secret outcome";
  e.Description = "secret description";
  e.Action = "secret action";
  e.Contact = "secret contact";
  // Describe names the type and shows the ids, but gives user texts only as a byte count.
  std::string text = e.Describe();
  EXPECT_NE(text.find("DelegateItemOrganized{"), std::string::npos);
  EXPECT_NE(text.find(e.EventId()), std::string::npos);
  EXPECT_NE(text.find("item-1"), std::string::npos);
  EXPECT_NE(text.find("project-1"), std::string::npos);
  // "secret contact" is 14 bytes, so Contact shows only its length.
  EXPECT_NE(text.find("Contact: <14 bytes>"), std::string::npos);
  // No user text may appear, whichever field it came from.
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

TEST(EventConstructorsTest, AllFieldEventConstructors) {
  Time t1 = Time::FromDate(2025, 1, 1, 8, 0, 0, 0, Zone::Utc());
  Time t2 = t1.Add(kHour), t3 = t2.Add(kHour);
  // Event constructors take no version and leave it at -1, as NewBaseEvent does.
  EngageItemOrganized engage =
      NewEngageItemOrganizedEvent("id", "out", "desc", "act", t1, "proj", "ctx", "high", "1h");
  EXPECT_EQ(engage.Version(), -1);
  EXPECT_EQ(engage.Id, "id");
  EXPECT_EQ(engage.Outcome, "out");
  EXPECT_EQ(engage.Description, "desc");
  EXPECT_EQ(engage.Action, "act");
  EXPECT_EQ(engage.OrganizedAt, t1);
  EXPECT_EQ(engage.ProjectId, "proj");
  EXPECT_EQ(engage.Context, "ctx");
  EXPECT_EQ(engage.Energy, "high");
  EXPECT_EQ(engage.Time, "1h");

  // The same argument order as the calendar command constructor, without the version.
  CalendarItemOrganized cal =
      NewCalendarItemOrganizedEvent("id", "out", "desc", "act", t1, t2, t3, "proj", "room");
  EXPECT_EQ(cal.Version(), -1);
  EXPECT_EQ(cal.OrganizedAt, t1);
  EXPECT_EQ(cal.StartsAt, t2);
  EXPECT_EQ(cal.EndsAt, t3);
  EXPECT_EQ(cal.ProjectId, "proj");
  EXPECT_EQ(cal.Location, "room");
}

}  // namespace
}  // namespace tarnwick
