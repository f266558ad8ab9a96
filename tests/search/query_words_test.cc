// QueryWords and ReadDocumentWords: which queries can be answered without the
// whole index, and a document read as the index reads it, checked against
// the index itself: the words it keeps of the document and whether a query
// of one word finds it. AddStandIns: the index of the documents that can
// match ranks them as the whole index does.
#include "search/query_words.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "search/memory_search_engine.h"
#include "search/query_string.h"

namespace tarnwick::search {
namespace {

TEST(QueryWordsTest, WordsAndPhrasesListTheirWordsAndOtherClausesNeedTheWholeIndex) {
  struct Case {
    const char* query;
    bool whole_index;
    std::vector<std::string> in, out;  // words listed, and not
  };
  const Case cases[] = {
      {"Garden", false, {"garden"}, {"Garden"}},
      {"+garden -pond shed^2", false, {"garden", "shed"}, {"pond"}},
      {"\"the garden\"~2 e-mail", false, {"the", "garden", "e", "mail"}, {"e-mail"}},
      {"outcome:Übersee", false, {"übersee"}, {"outcome"}},
      {"garden~0", false, {"garden"}, {}},
      {"-garden", false, {}, {"garden"}},
      {"", false, {}, {}},
      {"garden~", true, {}, {}},
      {"gard*", true, {}, {}},
      {"/gar.*/", true, {}, {}},
      {"due:>3", true, {}, {}},
      {"*", true, {}, {}},
      {"garden -pond*", true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto words = QueryWords::Of(c.query);
    ASSERT_TRUE(words) << words.error().Message();
    ASSERT_EQ(!words->has_value(), c.whole_index);
    if (c.whole_index) continue;
    for (const std::string& w : c.in) EXPECT_TRUE((*words)->Contains(w)) << w;
    for (const std::string& w : c.out) EXPECT_FALSE((*words)->Contains(w)) << w;
  }
  auto malformed = QueryWords::Of("\"unbalanced");
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().Is(ErrInvalidQuery));
}

TEST(QueryWordsTest, ADocumentIsReadAsTheIndexReadsIt) {
  const std::string long_word(101, 'x');
  const std::string too_long_field(101, 'f');
  const std::string deep = std::string(17, '[') + "1" + std::string(17, ']');
  const std::string text_cases[] = {
      R"({"Id":"a1","Outcome":"Garden and pond","At":"2025-03-01T09:00:00Z"})",
      R"({"Outcome":"Zeile eins\nZeile \"zwei\"\tgarden","Ü":"\u00dcbersee \ud83d\ude00 Straße"})",
      R"({"Outcome":"Übersee\tgarden"})",
      R"({"Date":"2025-13-45T09:00:00Z","Zero":"0001-01-01T00:00:00Z","Text":"2025-03-01"})",
      R"({"N":3,"M":-12,"F":1e3,"G":2.5,"B":true,"C":false,"Z":null})",
      R"({"Tags":["garden",{"Inner":"pond shed","Deeper":{"X":"y z"}},"after",)"
      R"("2025-03-01T09:00:00Z"],"Top":{"K":["v w"],"At":"2025-03-01T09:00:00+01:00"}})",
      R"({"Outcome":"東京 meeting garden"})",
      R"( { "Spaced" : "a b c" , "Empty" : "" } )",
      R"({"Ascii":"snake_case, MiXeD 3.5 a-b ^caret `tick` ~x|y GARDEN!"})",
      R"({})",
      R"({"Outcome":")" + long_word + R"( garden"})",
      R"({")" + std::string(100, 'f') + R"(":"short and )" + long_word.substr(0, 100) + R"("})",
  };
  for (const std::string& text : text_cases) {
    SCOPED_TRACE(text);
    auto words = QueryWords::Of("garden");
    ASSERT_TRUE(words && *words);
    auto read = ReadDocumentWords(text, **words);
    ASSERT_TRUE(read);
    auto json = ParseJson(text);
    ASSERT_TRUE(json) << json.error().Message();
    RiffleMemorySearchEngine engine(1);
    ASSERT_TRUE(engine.Open());
    ASSERT_TRUE(engine.Index("doc", *json));
    EXPECT_EQ(read->words, engine.TotalLength());
    auto found = engine.Query("garden");
    ASSERT_TRUE(found);
    EXPECT_EQ(read->may_match, !found->empty());
  }
  // What Index refuses, or cannot read as a document: read as nothing.
  const std::string refused_cases[] = {
      R"({")" + too_long_field + R"(":"x"})",
      R"({"Deep":)" + deep + "}",
      R"(["garden"])",
      R"("garden")",
      R"({"Outcome":"garden"} trailing)",
      R"({"Outcome":"garden")",
      std::string("{\"Outcome\":\"gar") + '\0' + "den\"}",
      "{\"Outcome\":\"\xff garden\"}",
  };
  for (const std::string& text : refused_cases) {
    SCOPED_TRACE(text);
    auto words = QueryWords::Of("garden");
    ASSERT_TRUE(words && *words);
    EXPECT_FALSE(ReadDocumentWords(text, **words));
  }
}

// Short documents that hold the words and a long one that holds them more
// often, among long ones that hold none of them: the index of those that
// hold a word, with stand-ins for the rest, gives the order of the whole
// index; without the stand-ins (the average length and the number of
// documents then those of the few) it does not.
TEST(QueryWordsTest, StandInsRankAsTheDocumentsTheyStandFor) {
  std::string hundred;
  for (int w = 0; w < 100; ++w) hundred += " w" + std::to_string(w);
  std::vector<std::pair<std::string, std::string>> documents;
  for (int i = 0; i < 40; ++i) {
    documents.push_back({"filler" + std::to_string(i), R"({"Text":")" + hundred + R"("})"});
  }
  documents.push_back({"a", R"({"Text":"garden"})"});
  documents.push_back({"b", R"({"Text":"garden garden garden pond)" + hundred + hundred + R"("})"});
  for (int i = 0; i < 5; ++i) {
    documents.push_back({"c" + std::to_string(i), R"({"Text":"garden x"})"});
  }
  documents.push_back({"d", R"({"Outcome":"pond","Text":"w3"})"});

  bool stand_ins_matter = false;
  for (const char* query : {"garden", "garden pond", "pond", "+pond garden", "\"garden pond\""}) {
    SCOPED_TRACE(query);
    auto words = QueryWords::Of(query);
    ASSERT_TRUE(words && *words);
    RiffleMemorySearchEngine whole, selective(1), without(1);
    ASSERT_TRUE(whole.Open() && selective.Open() && without.Open());
    std::size_t left_out = 0;
    uint64_t left_out_words = 0;
    for (const auto& [id, text] : documents) {
      auto json = ParseJson(text);
      ASSERT_TRUE(json);
      ASSERT_TRUE(whole.Index(id, *json));
      auto read = ReadDocumentWords(text, **words);
      ASSERT_TRUE(read);
      if (read->may_match) {
        ASSERT_TRUE(selective.Index(id, *json));
        ASSERT_TRUE(without.Index(id, *json));
      } else {
        ++left_out;
        left_out_words += read->words;
      }
    }
    ASSERT_TRUE(selective.AddStandIns(left_out, left_out_words));
    EXPECT_EQ(selective.DocumentCount(), whole.DocumentCount());
    EXPECT_EQ(selective.TotalLength(), whole.TotalLength());
    auto want = whole.Query(query);
    ASSERT_TRUE(want);
    EXPECT_THAT(selective.Query(query).value_or(std::vector<std::string>{}),
                ::testing::ElementsAreArray(*want));
    if (without.Query(query).value_or(std::vector<std::string>{}) != *want) {
      stand_ins_matter = true;
    }
  }
  EXPECT_TRUE(stand_ins_matter);
}

}  // namespace
}  // namespace tarnwick::search
