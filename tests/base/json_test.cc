/*
 * Tests the JSON mapping for structs that list their fields with TARNWICK_JSON_FIELDS, or the
 * WITH_BASE form for a derived struct. ToJsonText writes fields in declared order, and
 * FromJsonText reads into an existing object. Reading matches keys case-insensitively and prefers
 * an exact match, skips unknown keys, and leaves a field untouched on null. Failures come back as
 * error values naming the field and the mismatch, and ParseJson rejects anything after the single
 * top-level value.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

struct Inner {
  std::string Name;
  int64_t Count = 0;
  TARNWICK_JSON_FIELDS(Name, Count)
};

struct Outer {
  std::string Id;
  bool Done = false;
  Time When;
  std::vector<Inner> Items;
  Nullable<std::vector<std::string>> Tags;
  std::map<std::string, Inner> ById;
  TARNWICK_JSON_FIELDS(Id, Done, When, Items, Tags, ById)
};

struct Derived : Inner {
  std::string Extra;
  TARNWICK_JSON_FIELDS_WITH_BASE(Inner, Extra)
};

TEST(JsonTest, WritesFieldsInOrder) {
  Outer o;
  o.Id = "x";
  o.When = *Time::ParseRfc3339("2025-03-07T09:05:00.5+01:00");
  o.Items.push_back({"a", 2});
  // Time is written as its RFC 3339 text with the offset kept, an empty Nullable as null, and an
  // empty map as {}.
  EXPECT_EQ(ToJsonText(o),
            R"({"Id":"x","Done":false,"When":"2025-03-07T09:05:00.5+01:00",)"
            R"("Items":[{"Name":"a","Count":2}],"Tags":null,"ById":{}})");
  Derived d;
  d.Name = "n";
  d.Extra = "e";
  // The base's fields come first, then the derived struct's own.
  EXPECT_EQ(ToJsonText(d), R"({"Name":"n","Count":0,"Extra":"e"})");
}

TEST(JsonTest, ReadsCaseInsensitivelyAndIgnoresUnknownKeys) {
  Outer o;
  o.Id = "keep";
  // Keys differ in case from the field names, and "Other" has no field, so it is skipped without
  // error.
  ASSERT_TRUE(FromJsonText(R"({"done":true,"ITEMS":[{"name":"b","count":7}],"Other":1,)"
                           R"("Tags":["t"],"Id":null})",
                           o));
  EXPECT_EQ(o.Id, "keep");  // null leaves the field alone
  EXPECT_TRUE(o.Done);
  ASSERT_EQ(o.Items.size(), 1u);
  EXPECT_EQ(o.Items[0].Name, "b");
  EXPECT_EQ(o.Items[0].Count, 7);
  ASSERT_TRUE(o.Tags);
  EXPECT_EQ(*o.Tags, std::vector<std::string>{"t"});
}

TEST(JsonTest, ExactKeyWinsOverFoldedKey) {
  Inner i;
  // Both keys fold to Name; the exact-case one decides the value.
  ASSERT_TRUE(FromJsonText(R"({"name":"folded","Name":"exact"})", i));
  EXPECT_EQ(i.Name, "exact");
}

TEST(JsonTest, ErrorsAreValues) {
  Inner i;
  struct Case {
    const char* text;
    const char* want;
  };
  // A mismatch inside a record is prefixed with "field <name>: ", while one at the top level has
  // no prefix.
  const Case cases[] = {
      {R"({"Name":1})", "field Name: cannot read a number as text"},
      {R"({"Count":"1"})", "field Count: cannot read a string as a number"},
      {R"({"Count":1.5})", "field Count: cannot read a fraction as an integer"},
      {R"([1])", "cannot read a list as a record"},
  };
  for (const auto& c : cases) {
    auto s = FromJsonText(c.text, i);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error().Message(), c.want);
  }
  // Truncated input fails while parsing and is reported with the "invalid json: " prefix instead
  // of a field error.
  auto bad = FromJsonText("{\"Name\":", i);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("invalid json: ")) << bad.error().Message();
  Outer o;
  EXPECT_FALSE(FromJsonText(R"({"When":"yesterday"})", o));
  // The error names the position, never the text it stopped at.
  auto leaky = FromJsonText(R"({"Name":secret-words})", i);
  ASSERT_FALSE(leaky);
  EXPECT_EQ(leaky.error().Message().find("secret"), std::string::npos) << leaky.error().Message();
  // One value and nothing after it, not even after a NUL byte (which the
  // parser would otherwise take for the end of the text).
  for (std::string_view text :
       {std::string_view("{\"Name\":\"a\"} x"), std::string_view("{\"Name\":\"a\"}{}"),
        std::string_view("{\"Name\":\"a\"}\0x", 14), std::string_view("\0{\"Name\":\"a\"}", 13)}) {
    // The explicit lengths 14 and 13 count the embedded NUL, so the NUL and whatever follows it
    // reach the parser.
    auto trailing = ParseJson(text);
    ASSERT_FALSE(trailing) << text;
    EXPECT_TRUE(trailing.error().Message().starts_with("invalid json: ")) << text;
  }
  // Blank space around the value is allowed, and an escaped NUL inside a string is accepted.
  EXPECT_TRUE(ParseJson(" {\"Name\":\"a\\u0000b\"}\r\n"));
}

TEST(JsonTest, InvalidUtf8IsReplacedNotThrown) {
  Inner i;
  // The literal is split because "\xffb" would be read as a single hex escape.
  i.Name = std::string("a\xff") + "b";
  // The lone 0xFF byte is written as U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ(ToJsonText(i), "{\"Name\":\"a\xEF\xBF\xBD" "b\",\"Count\":0}");
}

}  // namespace
}  // namespace tarnwick
