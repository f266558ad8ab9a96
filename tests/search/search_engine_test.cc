#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/user_text.h"
#include "search/memory_search_engine.h"
#include "search/query_string.h"

namespace tarnwick::search {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

std::vector<std::string> Ids(RiffleMemorySearchEngine& engine, const std::string& text) {
  auto ids = engine.Query(text);
  EXPECT_TRUE(ids.has_value()) << text << ": " << ids.error().Message();
  return ids ? *ids : std::vector<std::string>{};
}

// Documents shaped like the search-index view's: the fields of an item's
// latest event.
class SearchEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(engine_.Open());
    Add("a", R"({"Id":"a","Outcome":"Buy groceries for the week",
        "Description":"Milk, eggs, bread and coffee beans","Action":"Drive to the farmers market",
        "CapturedAt":"2025-03-01T09:00:00Z","Context":"errands","Energy":"low","Time":"2"})");
    Add("b", R"({"Id":"b","Outcome":"Write quarterly report",
        "Description":"Summarise sales figures for the board meeting",
        "Action":"Draft the introduction","ClarifiedAt":"2025-03-05T10:00:00Z",
        "Context":"office","Time":"4"})");
    Add("c", R"({"Id":"c","Outcome":"Plan summer holiday",
        "Description":"Compare flights to Lisbon and Porto","Action":"Ask Maria about dates",
        "CapturedAt":"2025-04-10T08:30:00+02:00","Contact":"Maria"})");
    Add("d", R"({"Id":"d","Outcome":"Fix the garden fence",
        "Description":"The fence blew down in the storm; buy new posts",
        "Location":"garden shed","StartsAt":"2025-03-20T14:00:00Z","Time":"1",
        "OrganizedAt":"0001-01-01T00:00:00Z"})");
    Add("e", R"({"Id":"e","Outcome":"Call the bank about the mortgage",
        "Description":"Ask about fixed rate renewal","Context":"phone","Energy":"moderate",
        "Time":"3","ProjectId":"p1"})");
    Add("f", R"({"Id":"f","Outcome":"Renew passport","Description":"Photo booth at the post office",
        "CapturedAt":"2024-12-24T12:00:00Z","Priority":5,"Context":"errands"})");
    Add("g", R"js({"Id":"g","Outcome":"Café Übersee: 東京タワーを見る",
        "Description":"C++ rocks (maybe)","Tags":["travel","japan"],
        "Meta":{"Source":"mail","Urgent":true}})js");
  }

  void Add(const std::string& id, const std::string& json) {
    auto doc = ParseJson(json);
    ASSERT_TRUE(doc.has_value()) << json;
    auto s = engine_.Index(id, *doc);
    ASSERT_TRUE(s.has_value()) << s.error().Message();
  }

  RiffleMemorySearchEngine engine_;
};

// One query per element of the syntax and the identifiers it must find, in
// any order.
TEST_F(SearchEngineTest, EachSyntaxElementFindsItsDocuments) {
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  for (const Case& c : std::vector<Case>{
           // Words, in any field, any letter case.
           {"groceries", {"a"}},
           {"FENCE", {"d"}},
           {"maria", {"c"}},
           {"errands", {"a", "f"}},
           {"groceries fence", {"a", "d"}},
           {"nothingmatches", {}},
           // Phrases: in order, next to each other, within one field.
           {R"("farmers market")", {"a"}},
           {R"("market farmers")", {}},
           {R"("the farmers market")", {"a"}},
           {R"("beans drive")", {}},  // end of Description, start of Action
           {R"("compare lisbon"~2)", {"c"}},
           {R"("compare lisbon"~1)", {}},
           // A word that analysis cuts in two is a phrase.
           {"summer-holiday", {"c"}},
           {"holiday-summer", {}},
           // Field restrictions, field names in any case.
           {"Outcome:report", {"b"}},
           {"outcome:report", {"b"}},
           {"Description:report", {}},
           {"Contact:maria", {"c"}},
           {R"(Description:"sales figures")", {"b"}},
           {R"(Outcome:"sales figures")", {}},
           {"Unknown:report", {}},
           {"Tags:japan", {"g"}},
           {"Meta.Source:mail", {"g"}},
           {"meta.urgent:true", {"g"}},
           // Required and excluded clauses.
           {"+errands +passport", {"f"}},
           {"errands -passport", {"a"}},
           {"+errands -Context:phone", {"a", "f"}},
           {"-errands", {}},
           {"-errands -fence", {}},
           {"+errands nothingmatches", {"a", "f"}},
           {"+nothingmatches errands", {}},
           {"nothingmatches^2 groceries", {"a"}},
           {"+groceries^0", {"a"}},
           // Fuzzy words: edits, swaps, default distance 1.
           {"pasport~", {"f"}},
           {"passprot~", {"f"}},
           {"pasprot~", {}},
           {"pasprot~2", {"f"}},
           {"pssprt~2", {"f"}},
           {"pssprt~1", {}},
           {"pasport~0", {}},
           {"passport~0", {"f"}},
           {"Outcome:grocries~1", {"a"}},
           {"Description:grocries~1", {}},
           {"GROCRIES~", {"a"}},
           // Wildcards anywhere in a word.
           {"gro*", {"a"}},
           {"*port", {"b", "f"}},
           {"f?nce", {"d"}},
           {"f?ce", {}},
           {"b*k", {"e"}},
           {"Outcome:pass*", {"f"}},
           {"Description:pass*", {}},
           {"PASS*", {"f"}},
           {"*", {"a", "b", "c", "d", "e", "f", "g"}},
           {"caf?", {"g"}},  // "?" is one character, not one byte
           {"?bersee", {"g"}},
           {"*bers?e", {"g"}},
           {"r*t", {"b"}},
           {R"(fe\?*)", {}},  // an escaped "?" is literal
           // Patterns combined with other clauses.
           {"+errands +gro*", {"a"}},
           {"+Context:errands -gro*", {"f"}},
           {"+Context:errands +/pass.*/", {"f"}},
           {"+the* +f*e", {"d"}},
           {"+*e* -the", {"c", "g"}},
           // Regular expressions over whole words, letter case ignored.
           {"/gro.*s/", {"a"}},
           {"/gro/", {}},
           {"/FENCE/", {"d"}},
           {"Outcome:/rep[o]rt/", {"b"}},
           {"Description:/rep[o]rt/", {}},
           {"/[0-9]+/", {"a", "b", "d", "e", "f"}},
           {"/.*(ceri|enc)es?/", {"a", "d"}},
           {"/.*FENC[E]/", {"d"}},
           {"/.*bers.*/", {"g"}},
           {"/.*é.*/", {"g"}},
           // Numeric ranges on numbers and on texts that are numbers.
           {"Time:>=3", {"b", "e"}},
           {"Time:>3", {"b"}},
           {"Time:<2", {"d"}},
           {"Time:<=1", {"d"}},
           {"time:<=2.5", {"a", "d"}},
           {"Priority:>4", {"f"}},
           {"Priority:<5", {}},
           {"Priority:>=5", {"f"}},
           {"Unknown:>1", {}},
           {"Outcome:>1", {}},
           // Date ranges, with offsets, strict and inclusive bounds.
           {R"(CapturedAt:>"2025-01-01T00:00:00Z")", {"a", "c"}},
           {R"(CapturedAt:<"2025-01-01T00:00:00Z")", {"f"}},
           {R"(CapturedAt:>="2025-03-01T09:00:00Z")", {"a", "c"}},
           {R"(CapturedAt:>"2025-03-01T09:00:00Z")", {"c"}},
           {R"(CapturedAt:>"2025-03-01T10:00:00+01:00")", {"c"}},
           {R"(CapturedAt:<"2025-04-10T07:00:00Z")", {"a", "c", "f"}},
           {R"(CapturedAt:<"2025-04-10T06:30:00Z")", {"a", "f"}},
           {R"(StartsAt:<="2025-03-20T14:00:00Z")", {"d"}},
           {"CapturedAt:>2025-03-02", {"c"}},
           {R"(OrganizedAt:<"2100-01-01T00:00:00Z")", {}},  // the zero time is no time
           // Ranges combine with other clauses.
           {"+errands +CapturedAt:>2025-01-01", {"a"}},
           {"+Time:>=1 -Context:office", {"a", "d", "e"}},
           // Escapes.
           {R"(\-errands)", {"a", "f"}},
           {R"(fenc\?)", {}},
           {"fenc?", {"d"}},
           {R"(lisbon\ and\ porto)", {"c"}},
           {R"(lisbon\ porto)", {}},
           {R"(\(maybe\))", {"g"}},
           {R"(rocks\:)", {"g"}},
           {R"(Outcome:café\:)", {"g"}},
           // Unicode: lower-casing and unspaced scripts.
           {"übersee", {"g"}},
           {"ÜBERSEE", {"g"}},
           {R"("東京")", {"g"}},
           {"京タ", {"g"}},
           {R"("京東")", {}},
       }) {
    EXPECT_THAT(Ids(engine_, c.query), UnorderedElementsAreArray(c.ids)) << c.query;
  }
}

TEST_F(SearchEngineTest, RankingFollowsMatchesAndBoosts) {
  // Matching a second optional clause ranks higher.
  EXPECT_THAT(Ids(engine_, "errands groceries"), ElementsAre("a", "f"));
  EXPECT_THAT(Ids(engine_, "+errands groceries"), ElementsAre("a", "f"));
  EXPECT_THAT(Ids(engine_, "errands CapturedAt:<2025-01-01"), ElementsAre("f", "a"));
  // Boosts reorder clauses.
  EXPECT_THAT(Ids(engine_, "fence^5 bank"), ElementsAre("d", "e"));
  EXPECT_THAT(Ids(engine_, "fence bank^5"), ElementsAre("e", "d"));
  EXPECT_THAT(Ids(engine_, "Outcome:renew^0.01 Description:renewal"), ElementsAre("e", "f"));
  EXPECT_THAT(Ids(engine_, "errands Time:>=2^10"), ElementsAre("a", "b", "e", "f"));
  // The exact word beats its fuzzy neighbours.
  Add("h", R"({"Outcome":"Posts for the fencing club"})");
  Add("i", R"({"Outcome":"New post for the shop"})");
  std::vector<std::string> ids = Ids(engine_, "post~");
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_THAT(std::vector(ids.begin(), ids.begin() + 2), UnorderedElementsAre("i", "f"));
  EXPECT_THAT(std::vector(ids.begin() + 2, ids.end()), UnorderedElementsAre("h", "d"));
}

TEST_F(SearchEngineTest, MalformedQueriesFailWithoutIdentifiers) {
  for (const std::string text :
       {R"(fence "garden)", "fence +", "Time:>", "/[a-/", "/(a/", "fence^x", "fo*~", "fence\\"}) {
    auto ids = engine_.Query(text);
    ASSERT_FALSE(ids.has_value()) << text;
    EXPECT_TRUE(ids.error().Is(ErrInvalidQuery)) << text;
  }
}

TEST_F(SearchEngineTest, ReplaceDeleteAndReopen) {
  // A second Index of an identifier replaces the whole document.
  Add("d", R"({"Outcome":"Paint the shed","Description":"Dark green"})");
  EXPECT_THAT(Ids(engine_, "paint"), ElementsAre("d"));
  EXPECT_THAT(Ids(engine_, "fence"), IsEmpty());
  EXPECT_THAT(Ids(engine_, "Time:<=1"), IsEmpty());
  EXPECT_THAT(Ids(engine_, "shed"), ElementsAre("d"));
  EXPECT_EQ(engine_.DocumentCount(), 7u);
  // Ranges follow replaced values too.
  Add("b", R"({"Outcome":"Write quarterly report","Time":"7"})");
  EXPECT_THAT(Ids(engine_, "Time:>=3"), UnorderedElementsAre("b", "e"));
  EXPECT_THAT(Ids(engine_, "Time:>5"), ElementsAre("b"));
  EXPECT_THAT(Ids(engine_, "Time:<5"), UnorderedElementsAre("a", "e"));

  // After Delete, a word only that document had finds nothing.
  ASSERT_TRUE(engine_.Delete("d"));
  ASSERT_TRUE(engine_.Delete("e"));
  EXPECT_THAT(Ids(engine_, "paint"), IsEmpty());
  EXPECT_THAT(Ids(engine_, "Time:>=3"), ElementsAre("b"));
  EXPECT_THAT(Ids(engine_, "*"), UnorderedElementsAreArray({"a", "b", "c", "f", "g"}));
  EXPECT_TRUE(engine_.Delete("d"));
  EXPECT_TRUE(engine_.Delete("never-indexed"));
  EXPECT_TRUE(engine_.Delete(""));

  // Close and Open give an empty index.
  ASSERT_TRUE(engine_.Close());
  EXPECT_FALSE(engine_.IsOpen());
  ASSERT_TRUE(engine_.Open());
  EXPECT_EQ(engine_.DocumentCount(), 0u);
  EXPECT_THAT(Ids(engine_, "errands"), IsEmpty());
  EXPECT_THAT(Ids(engine_, "*"), IsEmpty());
  EXPECT_THAT(Ids(engine_, "Time:>0"), IsEmpty());
  // Opening an open index starts afresh too.
  Add("x", R"({"Outcome":"errands"})");
  ASSERT_TRUE(engine_.Open());
  EXPECT_THAT(Ids(engine_, "errands"), IsEmpty());
}

TEST_F(SearchEngineTest, BadDocumentsFailAndChangeNothing) {
  struct Case {
    std::string id;
    Json doc;
    std::string message;
  };
  Json deep = Json::object();
  for (int i = 0; i < kMaxDocumentDepth + 2; ++i) deep = Json{{"n", deep}};
  for (const Case& c : std::vector<Case>{
           {"a", Json::array({"x"}), "search index: document is array, not an object"},
           {"a", Json("text"), "not an object"},
           {"", Json{{"Outcome", "x"}}, "search index: empty identifier"},
           {std::string(kMaxIdentifierBytes + 1, 'i'), Json{{"Outcome", "x"}}, "identifier longer"},
           {"a", Json{{std::string(kMaxFieldNameBytes + 1, 'f'), "x"}}, "field name longer"},
           {"a", deep, "nested deeper than 16 levels"},
       }) {
    auto s = engine_.Index(c.id, c.doc);
    ASSERT_FALSE(s.has_value()) << c.message;
    EXPECT_THAT(s.error().Message(), HasSubstr(c.message));
  }
  // The earlier document of "a" is still there.
  EXPECT_THAT(Ids(engine_, "groceries"), ElementsAre("a"));
  EXPECT_EQ(engine_.DocumentCount(), 7u);
}

TEST_F(SearchEngineTest, PatternsThatMatchTooManyWordsFail) {
  Json words = Json::array();
  for (std::size_t i = 0; i <= kMaxExpansion; ++i) words.push_back(fmt::format("zz{}", i));
  ASSERT_TRUE(engine_.Index("many", Json{{"Words", words}}));
  for (const std::string text : {"zz*", "/zz.*/", "Words:z?*"}) {
    auto ids = engine_.Query(text);
    ASSERT_FALSE(ids.has_value()) << text;
    EXPECT_THAT(ids.error().Message(), HasSubstr("make it narrower")) << text;
  }
  EXPECT_THAT(Ids(engine_, "zz1*"), ElementsAre("many"));
}

// Every query has one budget of work, counted before its long part runs:
// the words its patterns look at and expand to with their postings, and the
// postings the match reads. Each broad query below runs; more of the same
// in one query are refused, patterns while they expand and everything else
// before the match starts. (A query of many frequent words or phrases ran
// for as long as it took before the match was counted.)
TEST_F(SearchEngineTest, AQueryThatNeedsTooMuchWorkFails) {
  Json many = Json::array();
  for (int i = 0; i < 9000; ++i) many.push_back(fmt::format("yy{}", i));
  ASSERT_TRUE(engine_.Index("many", Json{{"Words", many}}));
  // Six-letter words that a fuzzy word of six letters must be compared with.
  Json same_length = Json::array();
  for (int i = 0; i < 20000; ++i) same_length.push_back(fmt::format("f{:05}", i));
  ASSERT_TRUE(engine_.Index("same", Json{{"Codes", same_length}}));
  // Documents that all hold the words w0 to w64, in order, for phrases.
  std::string text;
  for (int w = 0; w <= 64; ++w) text += fmt::format("w{} ", w);
  for (int d = 0; d < 2500; ++d) {
    ASSERT_TRUE(engine_.Index(fmt::format("p{:04}", d), Json{{"Text", text}}));
  }

  auto repeat = [](int clauses, auto clause) {
    std::string out;
    for (int i = 0; i < clauses; ++i) out += clause(i) + " ";
    return out;
  };
  auto fuzzy = [](int) { return std::string("Codes:qqqqqq~1"); };
  auto phrase = [](int i) { return fmt::format("\"w{} w{}\"", i, i + 1); };
  const std::string patterns = "/yy.*/ Words:yy* Words:y?* ";
  constexpr char kPatterns[] =
      "invalid query: its patterns would take too long to expand; use fewer or more specific ones";
  constexpr char kMatch[] =
      "invalid query: it would take too long to run; use fewer or more specific words";
  struct Case {
    std::string query;
    const char* refused;  // null: it runs
  };
  const Case cases[] = {
      {patterns, nullptr},
      {patterns + patterns, kPatterns},
      {repeat(20, fuzzy), nullptr},
      {repeat(30, fuzzy), kPatterns},
      {"/yy.*/ Words:yy* " + repeat(20, fuzzy), kPatterns},
      {repeat(8, phrase), nullptr},
      {repeat(64, phrase), kMatch},
  };
  for (const Case& c : cases) {
    auto ids = engine_.Query(c.query);
    if (c.refused == nullptr) {
      EXPECT_TRUE(ids.has_value()) << c.query << ": " << ids.error().Message();
      continue;
    }
    ASSERT_FALSE(ids.has_value()) << c.query;
    EXPECT_TRUE(ids.error().Is(ErrInvalidQuery));
    EXPECT_EQ(ids.error().Message(), c.refused) << c.query;
    // The window tells it in the user's language.
    const UserText* text = ids.error().Text();
    ASSERT_NE(text, nullptr) << c.query;
    ASSERT_EQ(text->parts.size(), 1u);
    EXPECT_EQ("invalid query: " + text->parts[0].English(), c.refused);
  }
  EXPECT_THAT(Ids(engine_, "yy12*"), ElementsAre("many"));
  EXPECT_EQ(Ids(engine_, "\"w0 w1\"").size(), kMaxHits);
}

// Once read, the word lists that patterns expand over follow every change:
// after documents are added, replaced and removed, and after more changes
// than the shards keep (the lists are then read again), every pattern finds
// what it finds, in the same order, in an index made afresh with the same
// documents.
TEST(SearchEngineWordListTest, FollowEveryChangeOnceRead) {
  std::map<std::string, Json> docs;
  auto doc = [](const std::string& outcome, const std::string& description) {
    return Json{{"Outcome", outcome}, {"Description", description}};
  };
  docs["a"] = doc("Buy groceries", "milk bread groats");
  docs["b"] = doc("Grow tomatoes", "greenhouse seeds");
  docs["c"] = doc("Call the grocer", "about the order");
  // Two patterns rank their documents by how rare their words are.
  docs["x1"] = doc("alpha", "");
  for (const char* id : {"x2", "x3"}) docs[id] = doc("alphas", "");
  docs["y1"] = doc("beta", "");
  const std::vector<std::string> patterns = {"gro*",
                                             "/gr.*s/",
                                             "grocer~2",
                                             "*ee*",
                                             "Description:g?*",
                                             "*a* Outcome:c*",
                                             "/b.*/ -gro*",
                                             "plant~1 \"the order\"",
                                             "alph* bet*"};
  // One shard, so that a few documents make more changes than it keeps.
  RiffleMemorySearchEngine engine(1);
  ASSERT_TRUE(engine.Open());
  for (const auto& [id, d] : docs) ASSERT_TRUE(engine.Index(id, d));
  ASSERT_TRUE(engine.PrepareWordLists());

  auto expect_as_afresh = [&](const char* step) {
    SCOPED_TRACE(step);
    RiffleMemorySearchEngine fresh(1);
    ASSERT_TRUE(fresh.Open());
    for (const auto& [id, d] : docs) ASSERT_TRUE(fresh.Index(id, d));
    for (const std::string& pattern : patterns) {
      EXPECT_THAT(Ids(engine, pattern), ElementsAreArray(Ids(fresh, pattern))) << pattern;
    }
  };
  expect_as_afresh("read");

  docs["d"] = doc("Plant greens", "grow beans between the greenhouse rows");
  ASSERT_TRUE(engine.Index("d", docs["d"]));
  docs["b"] = doc("Grow peppers", "seeds ordered");
  ASSERT_TRUE(engine.Index("b", docs["b"]));
  docs.erase("a");
  ASSERT_TRUE(engine.Delete("a"));
  for (const char* id : {"x2", "x3"}) {
    docs.erase(id);
    ASSERT_TRUE(engine.Delete(id));
  }
  ASSERT_TRUE(engine.Delete("never indexed"));
  expect_as_afresh("added, replaced and removed");

  // A word whose last document goes is no longer expanded to.
  docs.erase("c");
  ASSERT_TRUE(engine.Delete("c"));
  EXPECT_THAT(Ids(engine, "grocer~1 ordered"), ElementsAre("b"));
  expect_as_afresh("last document of a word removed");

  for (int i = 0; i < 1500; ++i) {
    std::string words;
    for (int w = 0; w < 50; ++w) words += fmt::format("zz{}q{} ", i, w);
    docs[fmt::format("m{:04}", i)] = doc(fmt::format("Bulk {}", i), words);
    ASSERT_TRUE(engine.Index(fmt::format("m{:04}", i), docs[fmt::format("m{:04}", i)]));
  }
  expect_as_afresh("more changes than a shard keeps");
}

// The word lists are in the byte order of the words: a wildcard with a
// literal start, or a regular expression with one, reads only the words
// from there on, so each must find every word that starts so, whatever the
// words share with their neighbours (more than eight bytes, a longer or a
// shorter word, letters beyond ASCII) and in whichever order they came.
TEST(SearchEngineWordListTest, PatternsWithALiteralStartFindEveryWordThatStartsSo) {
  std::vector<std::string> words = {"abcdefgh",  "abcdefghi", "abcdefgha", "abcdefg",  "abcdefgz",
                                    "abcdefgh0", "abcdefghé", "abcdefgé",  "abcdefgi", "abc",
                                    "abcé",      "abcz",      "abd",       "ab",       "a",
                                    "zabcdefgh", "éabc",      "über",      "übera",    "überz",
                                    "ü",         "ab_cd",     "abcdefgh_", "x0",       "abcdefgg9"};
  std::mt19937 rng(5);
  std::shuffle(words.begin(), words.end(), rng);
  RiffleMemorySearchEngine engine;
  ASSERT_TRUE(engine.Open());
  for (std::size_t i = 0; i < words.size(); ++i) {
    ASSERT_TRUE(engine.Index(fmt::format("d{:02}", i), Json{{"Word", words[i]}}));
  }
  for (const std::string start : {"a", "ab", "abc", "abcd", "abcdefg", "abcdefgh", "abcdefghi",
                                  "abcé", "abcdefgé", "ü", "über", "é", "z", "ab_"}) {
    std::vector<std::string> want;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i].starts_with(start)) want.push_back(fmt::format("d{:02}", i));
    }
    EXPECT_THAT(Ids(engine, "Word:" + start + "*"), UnorderedElementsAreArray(want)) << start;
    EXPECT_THAT(Ids(engine, "/" + start + ".*/"), UnorderedElementsAreArray(want)) << start;
  }
}

TEST(SearchEngineEdgeTest, EmptyIndexFindsNothing) {
  RiffleMemorySearchEngine engine;
  ASSERT_TRUE(engine.Open());
  for (const std::string text :
       {"", "   ", "word", "*", "wo*", "word~", "/w.*/", "Time:>1", "-word"}) {
    EXPECT_THAT(Ids(engine, text), IsEmpty()) << text;
  }
}

TEST(SearchEngineEdgeTest, CallsWhileClosedSucceedAndDoNothing) {
  RiffleMemorySearchEngine engine;
  EXPECT_FALSE(engine.IsOpen());
  EXPECT_TRUE(engine.Index("a", Json{{"Outcome", "groceries"}}));
  EXPECT_TRUE(engine.Index("a", Json("not even an object")));
  EXPECT_TRUE(engine.Delete("a"));
  EXPECT_TRUE(engine.Close());
  for (const char* text : {"groceries", R"("unbalanced)"}) {
    auto ids = engine.Query(text);
    ASSERT_TRUE(ids.has_value()) << text;
    EXPECT_THAT(*ids, IsEmpty()) << text;
  }
  EXPECT_EQ(engine.DocumentCount(), 0u);
  // Nothing indexed while closed shows up after opening.
  ASSERT_TRUE(engine.Open());
  EXPECT_THAT(Ids(engine, "groceries"), IsEmpty());
  ASSERT_TRUE(engine.Close());
  EXPECT_TRUE(engine.Index("a", Json{{"Outcome", "groceries"}}));
  EXPECT_THAT(Ids(engine, "groceries"), IsEmpty());
}

// Closing (or destroying) an engine whose shards still have documents queued
// drops them without waiting for them: nothing of them shows while closed or
// reaches the next index. The first round waits for its documents, so that
// the later rounds' empty results cannot come from documents never indexed.
TEST(SearchEngineEdgeTest, CloseWithDocumentsStillQueued) {
  auto engine = std::make_unique<RiffleMemorySearchEngine>(2);
  const char* const words[] = {"first", "second", "third"};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(engine->Open());
    EXPECT_EQ(engine->DocumentCount(), 0u);
    EXPECT_THAT(Ids(*engine, "queued"), IsEmpty());
    for (int i = 0; i < 3000; ++i) {
      ASSERT_TRUE(engine->Index(fmt::format("id{}", i),
                                Json{{"Outcome", fmt::format("queued work {}", words[round])}}));
    }
    if (round == 0) {
      EXPECT_EQ(engine->DocumentCount(), 3000u);
      EXPECT_EQ(Ids(*engine, "first").size(), kMaxHits);
    }
    if (round < 2) {
      ASSERT_TRUE(engine->Close());
      EXPECT_FALSE(engine->IsOpen());
      EXPECT_EQ(engine->DocumentCount(), 0u);
      EXPECT_THAT(Ids(*engine, "queued"), IsEmpty());
    }
  }
  engine.reset();  // destroyed while open, with work queued
}

// 150 matching documents: the 100 best come back, best first. Document i
// holds the word "apple" 1 + i % 15 times among 20 words, so documents score
// in groups of ten; within a group, identifiers keep their byte order, not
// the order of indexing.
TEST(SearchEngineEdgeTest, AtMostOneHundredHitsBestFirst) {
  RiffleMemorySearchEngine engine;
  ASSERT_TRUE(engine.Open());
  auto document = [](int i) {
    std::string text;
    for (int k = 0; k < 20; ++k) text += k < 1 + i % 15 ? "apple " : "pear ";
    return Json{{"Outcome", text}};
  };
  std::vector<int> order(150);
  for (int i = 0; i < 150; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (int i : order) ASSERT_TRUE(engine.Index(fmt::format("item{:03}", i), document(i)));
  // Indexed twice, found once.
  ASSERT_TRUE(engine.Index("item000", Json{{"Outcome", "pear"}}));
  ASSERT_TRUE(engine.Index("item000", document(0)));

  std::vector<std::string> expected;
  for (int apples = 15; apples >= 6; --apples) {
    for (int i = 0; i < 150; ++i) {
      if (1 + i % 15 == apples) expected.push_back(fmt::format("item{:03}", i));
    }
  }
  ASSERT_EQ(expected.size(), 100u);
  EXPECT_THAT(Ids(engine, "apple"), ElementsAreArray(expected));
  EXPECT_EQ(Ids(engine, "pear apple").size(), kMaxHits);
  EXPECT_EQ(engine.DocumentCount(), 150u);
}

// Scores and the order of equal scores do not depend on how the index is
// split.
TEST(SearchEngineEdgeTest, ResultsDoNotDependOnTheNumberOfShards) {
  std::vector<std::vector<std::string>> results;
  for (int shards : {1, 3, 8}) {
    RiffleMemorySearchEngine engine(shards);
    ASSERT_TRUE(engine.Open());
    for (int i = 0; i < 300; ++i) {
      Json doc{{"Outcome", fmt::format("task {} {}", i % 7 ? "common" : "rare", i % 11)},
               {"Description", std::string(i % 13, 'x') + " common"},
               {"Action", fmt::format("w{} w{}", i % 40, i % 40 + (i % 3) * 10)}};
      ASSERT_TRUE(engine.Index(fmt::format("id{}", i), doc));
    }
    for (int i = 0; i < 300; i += 4) ASSERT_TRUE(engine.Delete(fmt::format("id{}", i)));
    for (const char* q :
         {"common", "rare common^2", "Outcome:common", "-rare +task", R"(\3 OR 5)", "x*",
          "xxxxxxxxx*", "/x{3,5}/ xxxxxxxxxxx~2", "w*", "/.*w3[0-9]/", "w1? rare"}) {
      results.push_back(Ids(engine, q));
    }
  }
  ASSERT_EQ(results.size(), 33u);
  for (std::size_t i = 11; i < results.size(); ++i) {
    EXPECT_EQ(results[i], results[i % 11]) << i;
  }
  // Every document left holds a word "w..."; the thirties are in 20 of the
  // 40 residues' documents ("w{i}" or "w{i+10}", "w{i+20}" for i % 40 < 20).
  EXPECT_EQ(results[8].size(), kMaxHits);
  for (const std::string& id : results[9]) {
    int i = std::stoi(id.substr(2));
    int a = i % 40, b = a + (i % 3) * 10;
    EXPECT_TRUE((a >= 30 && a < 40) || (b >= 30 && b < 40)) << id;
  }
  EXPECT_FALSE(results[9].empty());
  EXPECT_EQ(results[5].size(), kMaxHits);
  std::size_t nine_xs_or_more = 0;
  for (int i = 0; i < 300; ++i) nine_xs_or_more += i % 4 != 0 && i % 13 >= 9;
  EXPECT_EQ(results[6].size(), nine_xs_or_more);
}

// The sync thread indexes while the interface thread queries.
TEST(SearchEngineEdgeTest, IndexingOnOneThreadWhileQueryingOnAnother) {
  const char* env = std::getenv("TARNWICK_SEARCH_STRESS_ITEMS");
  const int items = env ? std::max(1, std::atoi(env)) : 2000;
  RiffleMemorySearchEngine engine;
  ASSERT_TRUE(engine.Open());
  std::atomic<bool> done = false;
  std::atomic<int> failures = 0;
  std::thread indexer([&] {
    for (int i = 0; i < items; ++i) {
      Json doc{{"Outcome", fmt::format("task number{} shared", i)},
               {"Time", std::to_string(i % 5)},
               {"CapturedAt", Time::FromUnix(1700000000 + i, 0, Zone::Utc()).Rfc3339()}};
      if (!engine.Index(fmt::format("id{}", i), doc)) ++failures;
      if (i % 3 == 0 && !engine.Delete(fmt::format("id{}", i))) ++failures;
    }
    done = true;
  });
  int queries = 0;
  while (!done || queries == 0) {
    for (const char* text :
         {"shared", "number1*", "+shared -Time:>2", "numbr12~1", "/number.*7/"}) {
      auto ids = engine.Query(text);
      if (!ids || ids->size() > kMaxHits) ++failures;
    }
    ++queries;
    // Leave the indexer a turn: the lock is not fair, and a person types
    // queries far more slowly than this loop.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  indexer.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(engine.DocumentCount(), static_cast<std::size_t>(items - (items + 2) / 3));
  std::vector<std::string> last;
  if ((items - 1) % 3 != 0) last.push_back(fmt::format("id{}", items - 1));
  EXPECT_THAT(Ids(engine, fmt::format("Outcome:number{}", items - 1)), ElementsAreArray(last));
}

}  // namespace
}  // namespace tarnwick::search
