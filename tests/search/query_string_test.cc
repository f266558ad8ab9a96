/*
 * Tests ParseQueryString, which turns query text into a list of QueryClause values (occurrence,
 * field, kind, text, distance, boost, wildcard positions and range bounds) or into an
 * ErrInvalidQuery error. Each error carries a message starting "invalid query: " and a UserText
 * with a single "Problem" part, whose key and values the tests compare. Positions in messages
 * count characters from 1, not bytes. Limits on length and clause count are checked. The last test
 * requires that the cases exercise exactly the parser's problem keys.
 */
#include "search/query_string.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/user_text.h"
#include "search/query_errors.h"

namespace tarnwick::search {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// gtest streams the failure message only when the expectation fails, so clauses.error() is read
// only when there is no value.
QueryClause ParseOne(const std::string& text) {
  auto clauses = ParseQueryString(text);
  EXPECT_TRUE(clauses.has_value()) << text << ": " << clauses.error().Message();
  if (!clauses || clauses->size() != 1) {
    ADD_FAILURE() << text << " did not give exactly one clause";
    // A default clause lets the caller's later expectations fail normally, so one bad parse does
    // not stop the whole test.
    return {};
  }
  return (*clauses)[0];
}

TEST(ParseQueryStringTest, BlankTextHasNoClauses) {
  EXPECT_THAT(*ParseQueryString(""), IsEmpty());
  EXPECT_THAT(*ParseQueryString(" \t\n "), IsEmpty());
}

TEST(ParseQueryStringTest, OccurrenceAndFieldsOfSeveralClauses) {
  auto clauses = ParseQueryString("  +Outcome:report -draft  notes ");
  ASSERT_TRUE(clauses.has_value());
  ASSERT_EQ(clauses->size(), 3u);
  EXPECT_EQ((*clauses)[0].occur, Occur::kMust);
  EXPECT_EQ((*clauses)[0].field, "Outcome");
  EXPECT_EQ((*clauses)[0].text, "report");
  EXPECT_EQ((*clauses)[1].occur, Occur::kMustNot);
  EXPECT_EQ((*clauses)[1].field, "");
  EXPECT_EQ((*clauses)[1].text, "draft");
  EXPECT_EQ((*clauses)[2].occur, Occur::kShould);
}

// A bare "~" gives distance 1. A digit after it replaces that, and "~0" still counts as a
// distance.
TEST(ParseQueryStringTest, WordModifiers) {
  QueryClause fuzzy = ParseOne("pasport~");
  EXPECT_EQ(fuzzy.kind, ClauseKind::kFuzzy);
  EXPECT_EQ(fuzzy.distance, 1);
  EXPECT_EQ(ParseOne("pasport~2").distance, 2);
  EXPECT_EQ(ParseOne("pasport~0").distance, 0);

  // Modifiers stack in the order "~" then "^" after the word, and the field prefix still applies.
  // A word with no "^" keeps a boost of 1.0.
  QueryClause boosted = ParseOne("Outcome:fence~1^2.5");
  EXPECT_EQ(boosted.kind, ClauseKind::kFuzzy);
  EXPECT_EQ(boosted.field, "Outcome");
  EXPECT_DOUBLE_EQ(boosted.boost, 2.5);
  EXPECT_DOUBLE_EQ(ParseOne("fence").boost, 1.0);

  // wildcards holds the 0-based positions of each "?" and "*" in text: for "f?n*e" these are 1 and
  // 3.
  QueryClause wild = ParseOne("f?n*e");
  EXPECT_EQ(wild.kind, ClauseKind::kWildcard);
  EXPECT_EQ(wild.text, "f?n*e");
  EXPECT_THAT(wild.wildcards, ElementsAre(1u, 3u));
}

TEST(ParseQueryStringTest, EscapesMakeSpecialCharactersLiteral) {
  // Every backslash pair in the raw string turns into the following character as plain text.
  // Because the "?" and "*" are escaped, no wildcard positions are recorded.
  QueryClause escaped = ParseOne(R"(f\?n\*e\:x\ y\\\"\~\^\+)");
  EXPECT_EQ(escaped.kind, ClauseKind::kWord);
  EXPECT_EQ(escaped.text, R"(f?n*e:x y\"~^+)");
  EXPECT_THAT(escaped.wildcards, IsEmpty());

  // Escaped operators at the start are words, not operators.
  QueryClause minus = ParseOne(R"(\-draft)");
  EXPECT_EQ(minus.occur, Occur::kShould);
  EXPECT_EQ(minus.text, "-draft");

  // Only the first colon names a field; operators inside words are text.
  QueryClause time = ParseOne("Location:10:30");
  EXPECT_EQ(time.field, "Location");
  EXPECT_EQ(time.text, "10:30");
  EXPECT_EQ(ParseOne("a+b-c").text, "a+b-c");
  EXPECT_EQ(ParseOne("(draft)!").text, "(draft)!");
  // An escaped colon stays inside the field name and does not end it.
  EXPECT_EQ(ParseOne(R"(Out\:come:x)").field, "Out:come");
}

TEST(ParseQueryStringTest, PhrasesAndRegularExpressions) {
  QueryClause phrase = ParseOne(R"(Description:"sales \"figures\" \\ *"~3^2)");
  EXPECT_EQ(phrase.kind, ClauseKind::kPhrase);
  EXPECT_EQ(phrase.field, "Description");
  EXPECT_EQ(phrase.text, R"(sales "figures" \ *)");
  EXPECT_EQ(phrase.distance, 3);
  EXPECT_DOUBLE_EQ(phrase.boost, 2);
  EXPECT_EQ(ParseOne(R"("a b")").distance, 0);

  // The leading "-" makes the clause kMustNot. In the pattern, "\/" turns into "/", while "\d" is
  // passed to the regular expression unchanged.
  QueryClause regex = ParseOne(R"(-/a\/b\d+/^3)");
  EXPECT_EQ(regex.kind, ClauseKind::kRegex);
  EXPECT_EQ(regex.occur, Occur::kMustNot);
  EXPECT_EQ(regex.text, R"(a/b\d+)");
  EXPECT_DOUBLE_EQ(regex.boost, 3);
}

TEST(ParseQueryStringTest, Ranges) {
  struct Case {
    std::string text;
    RangeOp op;
    bool is_date;
  };
  // A bound is a date when it parses as one (quoted or not, with or without seconds or an offset)
  // and a number otherwise, as in "-2.5" or "1e3".
  for (const Case& c : std::vector<Case>{
           {"Time:>3", RangeOp::kGreater, false},
           {"Time:>=-2.5", RangeOp::kGreaterOrEqual, false},
           {"Time:<1e3", RangeOp::kLess, false},
           {"Time:<=0", RangeOp::kLessOrEqual, false},
           {R"(CapturedAt:>"2025-03-01T09:00:00+01:00")", RangeOp::kGreater, true},
           {R"(CapturedAt:<="2025-03-01")", RangeOp::kLessOrEqual, true},
           {"CapturedAt:<2025-03-01T09:30", RangeOp::kLess, true},
           {R"(CapturedAt:>="2025-03-01 09:30:15")", RangeOp::kGreaterOrEqual, true},
       }) {
    QueryClause clause = ParseOne(c.text);
    EXPECT_EQ(clause.kind, ClauseKind::kRange) << c.text;
    EXPECT_EQ(clause.range_op, c.op) << c.text;
    EXPECT_EQ(clause.range_is_date, c.is_date) << c.text;
  }
  EXPECT_DOUBLE_EQ(ParseOne("Time:>=-2.5").range_number, -2.5);
  QueryClause date = ParseOne(R"(CapturedAt:>"2025-03-01T09:00:00+01:00"^2)");
  // The offset is applied: 09:00 at +01:00 is the same instant as 08:00Z.
  EXPECT_TRUE(date.range_date.Equal(*Time::ParseRfc3339("2025-03-01T08:00:00Z")));
  EXPECT_DOUBLE_EQ(date.boost, 2);
  // A calendar date means local midnight.
  QueryClause day = ParseOne("CapturedAt:>2025-03-01");
  EXPECT_TRUE(day.range_date.Equal(Time::FromDate(2025, 3, 1, 0, 0, 0, 0, Zone::Local())));
}

TEST(ParseQueryStringTest, MalformedTextFailsWithPosition) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Positions are 1-based characters. In "Ünïcödé \"x" the quote is the 9th character, while
  // counting bytes it would be the 13th, since four of the letters take two bytes each. Operator
  // errors point at the operator, and bad-bound errors point at the value.
  for (const Case& c : std::vector<Case>{
           {R"("unbalanced)", "unbalanced quote at position 1"},
           {R"(ok "unbalanced)", "unbalanced quote at position 4"},
           {R"(foo"bar")", "unexpected quote at position 4"},
           {"+", "\"+\" with nothing after it at position 1"},
           {"foo -", "\"-\" with nothing after it at position 5"},
           {"foo - bar", "\"-\" with nothing after it at position 5"},
           {"+-foo", "unexpected \"-\" at position 2"},
           {"Outcome:", "missing value after \"Outcome:\" at position 1"},
           {"Outcome: foo", "missing value after \"Outcome:\" at position 1"},
           {":foo", "missing field name before \":\" at position 1"},
           {"/unterminated", "regular expression without a closing \"/\" at position 1"},
           {"//", "empty regular expression at position 1"},
           {"/[a-/", "bad regular expression (missing ]: [a-) at position 1"},
           {"/(a/", "bad regular expression"},
           {"foo^", "\"^\" must be followed by a number of zero or more at position 4"},
           {"foo^x", "\"^\" must be followed by a number"},
           {"foo^-1", "\"^\" must be followed by a number"},
           {"foo^1.2.3", "\"^\" must be followed by a number"},
           {"^2", "unexpected \"^\" at position 1"},
           {"~foo", "unexpected \"~\" at position 1"},
           {"foo~x", "the edit distance after \"~\" must be a whole number at position 4"},
           {"foo~1.5", "must be a whole number"},
           {"foo~3", "the edit distance after \"~\" is at most 2 at position 4"},
           {"fo*~1", "a fuzzy word cannot have wildcards at position 1"},
           {R"("a b"~x)", "the word distance after \"~\" must be a whole number"},
           {">5", "a range needs a field name, as in Field:>5 at position 1"},
           {"-<=5", "a range needs a field name"},
           {"Time:>", "missing number or date after \">\" at position 6"},
           {"Time:>= 3", "missing number or date after \">=\""},
           {"Time:>abc", "\"abc\" is neither a number nor a date at position 7"},
           {R"(Time:>"2025-02-30")", "is neither a number nor a date"},
           {R"(Time:<"2025-01-01)", "unbalanced quote"},
           {"Time:>5x", "\"5x\" is neither a number nor a date"},
           {"Time:>nan", "is neither a number nor a date"},
           {"foo\\", "backslash at the end of the text at position 4"},
           {"Ünïcödé \"x", "unbalanced quote at position 9"},
       }) {
    auto result = ParseQueryString(c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_TRUE(result.error().Is(ErrInvalidQuery)) << c.text;
    EXPECT_THAT(result.error().Message(), StartsWith("invalid query: ")) << c.text;
    EXPECT_THAT(result.error().Message(), HasSubstr(c.message)) << c.text;
  }
}

// A query's size is bounded in characters (not bytes) and in clauses.
TEST(ParseQueryStringTest, LongQueriesAreRefused) {
  // Joins n copies of word with single spaces, giving n clauses.
  auto words = [](int n, const std::string& word) {
    std::string text;
    for (int i = 0; i < n; ++i) text += (i ? " " : "") + word;
    return text;
  };
  std::string umlauts;
  // Each "ä" is one character but two bytes. This tests that the 1,000 limit counts characters:
  // 1,000 of them pass and the 1,001st is refused.
  for (int i = 0; i < 1000; ++i) umlauts += "\u00e4";  // 2,000 bytes
  struct Case {
    std::string text;
    const char* error;  // null: parsed
  };
  // A null error means the text must parse. The last case shows that the clause limit is reported
  // even though the text also ends with an unbalanced quote.
  const Case cases[] = {
      {std::string(1000, 'a'), nullptr},
      {umlauts, nullptr},
      {std::string(1001, 'a'), "invalid query: the query is longer than 1,000 characters"},
      {umlauts + "\u00e4", "invalid query: the query is longer than 1,000 characters"},
      {std::string(10'000'000, 'a'), "invalid query: the query is longer than 1,000 characters"},
      {words(64, "fo~"), nullptr},
      {words(65, "fo~"), "invalid query: the query has more than 64 clauses"},
      {words(65, "a") + " \"", "invalid query: the query has more than 64 clauses"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto result = ParseQueryString(c.text);
    if (c.error == nullptr) {
      // The message, and so result.error(), is evaluated only when the expectation fails, that is,
      // when there is an error.
      EXPECT_TRUE(result) << result.error().Message();
    } else {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().Is(ErrInvalidQuery));
      EXPECT_EQ(result.error().Message(), c.error);
    }
  }
}

// Every error of the parser carries its text for the user: kInvalid with
// the problem as its part, the problem's key and values (the position in
// characters, the limit passed), and English words that are the message's.
TEST(ParseQueryStringTest, EveryErrorCarriesItsTextWithItsValues) {
  namespace qt = query_text;
  // Builds 65 clauses of "a", one more than the 64 allowed.
  std::string clauses;
  for (int i = 0; i < 65; ++i) clauses += "a ";
  struct Case {
    std::string text;
    const TextKey& problem;
    TemplateValues values;  // "Position" last
  };
  // Positions here count characters as well. In "Ünï~x ~ä" the first "~" is the 4th character. In
  // "ä fo*~1" the fuzzy word starts at the 3rd character, which is where the error points.
  const Case cases[] = {
      {std::string(1001, 'a'), qt::kTooLong, {{"Limit", "1000"}}},
      {clauses, qt::kTooManyClauses, {{"Limit", "64"}}},
      {"ok \"open", qt::kUnbalancedQuote, {{"Position", "4"}}},
      {"Time:<\"2025", qt::kUnbalancedQuote, {{"Position", "7"}}},
      {"foo\"bar\"", qt::kUnexpectedQuote, {{"Position", "4"}}},
      {"Ünï~x ~ä", qt::kEditDistanceNotNumber, {{"Position", "4"}}},
      {"+-foo", qt::kUnexpected, {{"Text", "-"}, {"Position", "2"}}},
      {"foo\\", qt::kBackslashAtEnd, {{"Position", "4"}}},
      {"foo -", qt::kOperatorAlone, {{"Operator", "-"}, {"Position", "5"}}},
      {">5", qt::kRangeWithoutField, {{"Position", "1"}}},
      {":foo", qt::kMissingField, {{"Position", "1"}}},
      {"Outcome: foo", qt::kMissingValue, {{"Field", "Outcome"}, {"Position", "1"}}},
      {"ä fo*~1", qt::kFuzzyWildcards, {{"Position", "3"}}},
      {"foo~3", qt::kEditDistanceTooBig, {{"Limit", "2"}, {"Position", "4"}}},
      {"\"a b\"~x", qt::kWordDistanceNotNumber, {{"Position", "6"}}},
      {"\"a b\"~1001", qt::kWordDistanceTooBig, {{"Limit", "1000"}, {"Position", "6"}}},
      {"foo^x", qt::kBadBoost, {{"Position", "4"}}},
      {"a /open", qt::kUnclosedPattern, {{"Position", "3"}}},
      {"//", qt::kEmptyPattern, {{"Position", "1"}}},
      {"/[a-/", qt::kBadPatternAt, {{"Cause", "missing ]: [a-"}, {"Position", "1"}}},
      {"Time:>= 3", qt::kMissingBound, {{"Operator", ">="}, {"Position", "6"}}},
      {"Time:>abc", qt::kBadBound, {{"Value", "abc"}, {"Position", "7"}}},
  };
  std::set<std::string> tried;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    // Each key tried is recorded, so the check at the end can compare these against the parser's
    // full set of keys.
    tried.insert(c.problem.key);
    auto result = ParseQueryString(c.text);
    ASSERT_FALSE(result);
    const UserText* text = result.error().Text();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->key, qt::kInvalid.key);
    ASSERT_EQ(text->parts.size(), 1u);
    const UserText& problem = text->parts[0];
    EXPECT_EQ(problem.field, "Problem");
    EXPECT_EQ(problem.key, c.problem.key);
    EXPECT_EQ(problem.values, c.values);
    // The UserText value of kTooLong's limit is "1000", but the message prints "1,000", so only
    // for that problem does the message differ from "invalid query: " plus problem.English().
    if (&c.problem != &qt::kTooLong) {  // whose message writes "1,000"
      EXPECT_EQ(result.error().Message(), "invalid query: " + problem.English());
    }
    // The English of the outer kInvalid text starts with a capital letter, while the message
    // starts in lower case.
    EXPECT_EQ(text->English(), "Invalid query: " + problem.English());
  }
  // The texts of the plan (query_plan.cc) are left to the engine's tests.
  std::set<std::string> parser_keys;
  // qt::All() lists every key. The five keys removed below are checked elsewhere. The remaining
  // set must equal the keys tried: adding a parser problem with no case here, or a case whose key
  // is not a parser problem, makes this test fail.
  for (const TextKey& key : qt::All()) parser_keys.insert(key.key);
  for (const TextKey* key : {&qt::kInvalid, &qt::kBadPattern, &qt::kPatternTooWide,
                             &qt::kPatternsTooBroad, &qt::kTooSlow}) {
    parser_keys.erase(key->key);
  }
  EXPECT_EQ(tried, parser_keys);
}

}  // namespace
}  // namespace tarnwick::search
