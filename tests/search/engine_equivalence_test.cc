// The compact engine answers as the Xapian engine it replaced: over
// generated documents and a varied set of queries, every query finds the
// same documents in the same order with the same weights, or fails with the
// same error. Where Xapian's matcher errs (required clauses beside an
// optional phrase), the answers are checked against what the query means.
//
// The reference is the Xapian engine with one database. With several, each
// database estimates the document frequency of a word looked up in several
// fields (a synonym of one term per field) from its own tree of those terms,
// so two databases can round the estimate apart by one, and documents of
// equal statistics then weigh apart by the database they fell into. The
// compact engine estimates as one database does.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "search/memory_search_engine.h"
#include "search/reference/xapian_search_engine.h"

namespace tarnwick::search {
namespace {

// Documents shaped like the search-index view's and some that are not: a
// Zipf-like vocabulary with a long tail, repeated words, unspaced scripts,
// accents, numbers as texts and as JSON, booleans, arrays, nested objects,
// dates (the zero time among them), empty texts.
class Corpus {
 public:
  explicit Corpus(uint32_t seed) : rng_(seed) {
    for (const char* w :
         {"call",   "email", "report", "garden", "fence", "bank",   "the", "a",    "meeting",
          "review", "plan",  "buy",    "milk",   "draft", "budget", "tax", "über", "café",
          "東",     "京",    "naïve",  "x1",     "2",     "42",     "3.5"}) {
      words_.push_back(w);
    }
    const std::array<const char*, 12> syllables = {"ka", "lo",  "mi",  "ren", "tor", "el",
                                                   "qu", "ing", "ber", "un",  "ox",  "sel"};
    while (words_.size() < 600) {
      std::string w;
      for (int i = Uniform(1, 3); i > 0; --i) w += syllables[Uniform(0, syllables.size() - 1)];
      words_.push_back(w);
    }
  }

  int Uniform(std::size_t low, std::size_t high) {
    return static_cast<int>(std::uniform_int_distribution<std::size_t>(low, high)(rng_));
  }

  const std::string& Word() {
    // Small ranks far more often than large ones.
    double x = std::uniform_real_distribution<double>(0, 1)(rng_);
    return words_[static_cast<std::size_t>(std::pow(x, 3) * static_cast<double>(words_.size()))];
  }
  const std::string& WordAt(std::size_t rank) const { return words_[rank % words_.size()]; }

  std::string Text(int low, int high) {
    std::string out;
    for (int i = Uniform(low, high); i > 0; --i) {
      if (!out.empty()) out += Uniform(0, 7) == 0 ? ", " : " ";
      std::string w = Word();
      if (Uniform(0, 5) == 0 && !w.empty()) w[0] = static_cast<char>(std::toupper(w[0]));
      out += w;
    }
    return out;
  }

  std::string At() {
    if (Uniform(0, 15) == 0) return "0001-01-01T00:00:00Z";
    return Time::FromUnix(1704067200 + Uniform(0, 2 * 365 * 86400), Uniform(0, 2) * 500000000,
                          Zone::Fixed(3600 * Uniform(0, 2)))
        .Rfc3339();
  }

  Json Document(const std::string& id) {
    Json doc;
    doc["Id"] = id;
    doc["Outcome"] = Text(1, 8);
    if (Uniform(0, 4) > 0) doc["Description"] = Text(0, 40);
    if (Uniform(0, 2) > 0) doc["Action"] = Text(1, 6);
    if (Uniform(0, 1) == 0) doc["CapturedAt"] = At();
    if (Uniform(0, 2) == 0) doc["OrganizedAt"] = At();
    if (Uniform(0, 3) == 0) doc["Context"] = fmt::format("@{}", WordAt(Uniform(0, 6)));
    if (Uniform(0, 3) == 0) doc["Time"] = std::to_string(Uniform(1, 6));
    if (Uniform(0, 5) == 0) doc["Priority"] = Uniform(0, 9);
    if (Uniform(0, 7) == 0) doc["Estimate"] = Uniform(0, 20) / 4.0;
    if (Uniform(0, 9) == 0) doc["Done"] = Uniform(0, 1) == 1;
    if (Uniform(0, 9) == 0) doc["Tags"] = Json::array({Word(), Word(), Uniform(0, 3)});
    if (Uniform(0, 11) == 0) doc["Meta"] = Json{{"Source", Text(1, 2)}, {"Level", Uniform(1, 3)}};
    if (Uniform(0, 13) == 0) doc["Contact"] = nullptr;
    return doc;
  }

  std::mt19937& Rng() { return rng_; }

 private:
  std::mt19937 rng_;
  std::vector<std::string> words_;
};

// A varied set of queries over the corpus's words: every kind of clause,
// alone and combined, required and excluded, boosted, in a field and in any.
std::vector<std::string> Queries(Corpus& corpus) {
  std::vector<std::string> out = {
      "*",
      "* garden",
      "+* -fence",
      "-garden",
      "Priority:>=5",
      "Time:<3 Time:>4",
      "Estimate:<=2.5^3",
      "Done:true",
      "Tags:2",
      "meta.level:>1",
      "Meta.Source:/k.*/",
      "CapturedAt:>2024-06-01",
      "+OrganizedAt:<2025-01-01 garden",
      R"("the the")",
      R"("call the bank"~3)",
      "\"東京\"",
      "京",
      "über~",
      "cafe~1",
      "naive~2",
      "x?",
      "*a*",
      "/[a-z]{2}/ -the",
      "/.*é.*/",
      "nothing^2 milk^0",
      "+milk^0 +bank",
      "Context:@call",
      "budget~2 tax~1 report*^2 -/lo.*/",
      "\"garden fence\"~2^4 fence",
      "Outcome:* Outcome:bank",
      "Unknown:garden",
      "Unknown:>3",
      "3.5",
      "42 2",
      "\"2 42\"",
      "ka*",
      "?l",
      "el~0",
      // Edge cases: nothing to find, only exclusions, a weightless word, a
      // range cut by its own exclusion, malformed text.
      "",
      "-garden -fence",
      "\"\"",
      "the^0",
      "Priority:>=5 -Priority:>=7",
      "\"garden",
      "Outcome:",
  };
  for (int i = 0; i < 140; ++i) {
    const std::string w = corpus.WordAt(static_cast<std::size_t>(i * 7 % 120));
    const std::string v = corpus.WordAt(static_cast<std::size_t>(i * 13 % 300));
    const std::string u = corpus.WordAt(static_cast<std::size_t>(i * 3 % 40));
    const char* field = std::array{"Outcome", "Description", "Action", "tags"}[i % 4];
    switch (i % 14) {
      case 0:
        out.push_back(w);
        break;
      case 1:
        out.push_back(fmt::format("{} {} {}", w, v, u));
        break;
      case 2:
        out.push_back(fmt::format("\"{} {}\"", u, w));
        break;
      case 3:
        out.push_back(fmt::format("\"{} {} {}\"~{}", w, u, v, i % 5));
        break;
      case 4:
        out.push_back(fmt::format("{}:{} {}:{}", field, w, field, u));
        break;
      case 5:
        out.push_back(fmt::format("+{} {} -{}", u, w, v));
        break;
      case 6:
        out.push_back(fmt::format("{}~{} {}", w.size() > 2 ? w.substr(1) + "x" : w, i % 3, v));
        break;
      case 7:
        out.push_back(fmt::format("{}* {}?", w.substr(0, 2), v.substr(0, v.size() - 1)));
        break;
      case 8:
        out.push_back(fmt::format("/{}.*/ -{}", w.substr(0, 1), u));
        break;
      case 9:
        out.push_back(fmt::format("{}^{} {}^0.5 {}", w, i % 4 + 1, v, u));
        break;
      case 10:
        out.push_back(fmt::format("+{} Time:>={}^2 CapturedAt:<2025-0{}-01", u, i % 6, i % 9 + 1));
        break;
      case 11:
        out.push_back(fmt::format("{}:/{}.*/ {}~1", field, w.substr(0, 2), u));
        break;
      case 12:
        out.push_back(fmt::format("+({}) +{}~2 -\"{} {}\"", w, v, u, w));
        break;
      default:
        out.push_back(fmt::format("*{}* {} {}:{}", u.substr(0, 2), v, field, w));
        break;
    }
  }
  return out;
}

// The weights of both engines agree up to the rounding of sums taken in
// another order (Xapian adds the weights of an operator's children in the
// order of its tree, which puts the rarer words first).
bool SameWeight(double a, double b) {
  return std::abs(a - b) <= 1e-9 * std::max({1.0, std::abs(a), std::abs(b)});
}

// Both engines, fed the same documents.
class EngineEquivalenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(compact_.Open());
    ASSERT_TRUE(reference_.Open());
  }

  void Index(const std::string& id, const Json& doc) {
    ASSERT_TRUE(compact_.Index(id, doc));
    ASSERT_TRUE(reference_.Index(id, doc));
  }

  // Compares the answers of both engines to every query: the same documents
  // in the same order, with the same weights. Returns how many found some.
  int ExpectSameAnswers(const std::vector<std::string>& queries) {
    EXPECT_EQ(compact_.DocumentCount(), reference_.DocumentCount());
    EXPECT_EQ(compact_.TotalLength(), reference_.TotalLength());
    int found = 0;
    for (const std::string& query : queries) {
      SCOPED_TRACE(query);
      auto want = reference_.QueryWithWeights(query);
      auto got = compact_.QueryWithWeights(query);
      if (!want || !got) {
        EXPECT_EQ(got.has_value(), want.has_value());
        EXPECT_EQ(got ? "" : got.error().Message(), want ? "" : want.error().Message());
        continue;
      }
      found += !want->empty();
      std::vector<std::string> got_ids, want_ids;
      for (const ScoredHit& hit : *got) got_ids.push_back(hit.id);
      for (const ScoredHit& hit : *want) want_ids.push_back(hit.id);
      EXPECT_EQ(got_ids, want_ids);
      if (got_ids != want_ids) continue;
      for (std::size_t k = 0; k < got->size(); ++k) {
        EXPECT_TRUE(SameWeight((*got)[k].weight, (*want)[k].weight))
            << (*got)[k].id << ": " << (*got)[k].weight << " vs " << (*want)[k].weight;
      }
    }
    return found;
  }

  RiffleMemorySearchEngine compact_;
  XapianSearchEngine reference_{1};
};

TEST_F(EngineEquivalenceTest, CompactEngineAnswersAsTheXapianEngine) {
  Corpus corpus(11);
  std::vector<std::string> ids;
  for (int i = 0; i < 3000; ++i) {
    ids.push_back(fmt::format("{:08x}", static_cast<uint32_t>(corpus.Rng()())));
    Index(ids.back(), corpus.Document(ids.back()));
  }
  const std::vector<std::string> queries = Queries(corpus);
  // The queries find something, or the comparison shows little.
  EXPECT_GT(ExpectSameAnswers(queries), static_cast<int>(queries.size() * 3 / 4));

  // After replacements and removals, the word lists and the statistics
  // follow in both.
  ASSERT_TRUE(compact_.PrepareWordLists());
  ASSERT_TRUE(reference_.PrepareWordLists());
  for (int i = 0; i < 600; ++i) {
    const std::string& id = ids[static_cast<std::size_t>(corpus.Uniform(0, ids.size() - 1))];
    if (i % 3 == 0) {
      ASSERT_TRUE(compact_.Delete(id));
      ASSERT_TRUE(reference_.Delete(id));
    } else {
      Index(id, corpus.Document(id));
    }
  }
  ExpectSameAnswers(queries);
}

// Documents replaced and removed over and over in the compact engine, so
// that the words they left behind are reclaimed several times, also while a
// document is being replaced, answer as the reference fed only the final
// documents: phrases still read each document's own words, and the word
// lists and statistics follow every change. (The reference is fed the final
// documents alone: its own word lists drift from its postings after many
// replacements.)
TEST_F(EngineEquivalenceTest, ManyReplacementsAnswerAsTheFinalDocuments) {
  Corpus corpus(23);
  std::map<std::string, Json> final_documents;
  std::vector<std::string> ids;
  for (int i = 0; i < 400; ++i) {
    ids.push_back(fmt::format("r{:04}", i));
    final_documents[ids.back()] = corpus.Document(ids.back());
    ASSERT_TRUE(compact_.Index(ids.back(), final_documents[ids.back()]));
  }
  ASSERT_TRUE(compact_.PrepareWordLists());
  for (int i = 0; i < 6000; ++i) {
    const std::string& id = ids[static_cast<std::size_t>(corpus.Uniform(0, ids.size() - 1))];
    if (i % 50 == 0) {
      ASSERT_TRUE(compact_.Delete(id));
      final_documents.erase(id);
    } else {
      final_documents[id] = corpus.Document(id);
      ASSERT_TRUE(compact_.Index(id, final_documents[id]));
    }
  }
  for (const auto& [id, doc] : final_documents) ASSERT_TRUE(reference_.Index(id, doc));
  const std::vector<std::string> queries = Queries(corpus);
  EXPECT_GT(ExpectSameAnswers(queries), static_cast<int>(queries.size() / 2));
}

// An index of only the documents that can match, with stand-ins for the
// others, ranks as both engines do.
TEST_F(EngineEquivalenceTest, StandInsCountAlike) {
  Corpus corpus(5);
  for (int i = 0; i < 400; ++i) {
    const std::string id = fmt::format("d{:04}", i);
    Index(id, corpus.Document(id));
  }
  ASSERT_TRUE(compact_.AddStandIns(1000, 23456));
  ASSERT_TRUE(reference_.AddStandIns(1000, 23456));
  ExpectSameAnswers({"garden", "call the", "\"call the\"", "+bank -milk", "Outcome:report^3 tax"});
}

// The weight of each document a query finds.
std::map<std::string, double> WeightsOf(const Result<std::vector<ScoredHit>>& hits) {
  std::map<std::string, double> weights;
  if (hits) {
    for (const ScoredHit& hit : *hits) weights[hit.id] = hit.weight;
  }
  return weights;
}

// What a query of required clauses (with any excluded ones) and optional
// ones means: the documents of the required clauses, each weighing its
// weight for them plus, where the optional clauses match, its weight for
// those; best first, equal weights in identifier order. `required` and
// `optional` are the answers to each part alone.
std::vector<ScoredHit> RequiredWithOptional(const std::map<std::string, double>& required,
                                            const std::map<std::string, double>& optional) {
  std::vector<ScoredHit> hits;
  for (const auto& [id, weight] : required) {
    auto extra = optional.find(id);
    hits.push_back({id, extra == optional.end() ? weight : weight + extra->second});
  }
  std::sort(hits.begin(), hits.end(), [](const ScoredHit& a, const ScoredHit& b) {
    return a.weight != b.weight ? a.weight > b.weight : a.id < b.id;
  });
  if (hits.size() > kMaxHits) hits.resize(kMaxHits);
  return hits;
}

// A required clause beside an optional phrase, written out ("call the") or
// implicit in a word that the text analysis cuts into several ("e-mail",
// "3.5", "東京"): the required clauses choose the documents, and the phrase
// adds its weight to those where its words stand in order within one field.
//
// Here Xapian's matcher errs: a document where the phrase matches, coming
// after one that matches only the required clauses, gets the phrase's weight
// more than once when a later document holds the phrase's words out of order
// in another field ("c" below would outrank its twin "a"). These answers are
// therefore written out by hand, and each weight is checked as what its
// parts weigh alone; only the parts are compared with the reference.
TEST_F(EngineEquivalenceTest, RequiredClausesBesideOptionalPhrases) {
  // "a" and "c" hold the same words in the same fields but for one, which
  // no query asks for: they weigh alike, and come in identifier order. "b"
  // holds "bank" and "report" without a phrase, in fewer words; "d" holds
  // every phrase's words out of order; "e" every phrase without "bank".
  struct Document {
    const char* id;
    const char* outcome;
    const char* description;
  };
  for (const Document& doc : {
           Document{"a", "call the e mail 3 5 東 京 plan", "bank report"},
           Document{"b", "garden bank", "report"},
           Document{"c", "call the e mail 3 5 東 京 milk", "bank report"},
           Document{"d", "garden", "the garden call, mail garden e, 5 garden 3, 京 garden 東"},
           Document{"e", "call the e mail 3 5 東 京", "garden"},
       }) {
    Index(doc.id, Json{{"Outcome", doc.outcome}, {"Description", doc.description}});
  }
  struct Case {
    std::string query;
    std::string required;  // its required and excluded clauses alone
    std::string optional;  // its optional clauses alone
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {R"(+bank "call the")", "+bank", R"("call the")", {"a", "c", "b"}},
      {R"(+bank "call the"~1)", "+bank", R"("call the"~1)", {"a", "c", "b"}},
      {"+bank e-mail", "+bank", "e-mail", {"a", "c", "b"}},
      {"e-mail +bank", "+bank", "e-mail", {"a", "c", "b"}},
      {"+bank 3.5", "+bank", "3.5", {"a", "c", "b"}},
      {"+bank 東京", "+bank", "東京", {"a", "c", "b"}},
      {"+bank 東京^3", "+bank", "東京^3", {"a", "c", "b"}},
      {"+bank e-mail 3.5", "+bank", "e-mail 3.5", {"a", "c", "b"}},
      {"+bank +report 3.5", "+bank +report", "3.5", {"a", "c", "b"}},
      {"+bank -garden 3.5", "+bank -garden", "3.5", {"a", "c"}},
      // The words in order only where "bank" is not: "b" weighs most.
      {R"(+bank "the call"~2)", "+bank", R"("the call"~2)", {"b", "a", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    ExpectSameAnswers({c.required, c.optional});
    auto got = compact_.QueryWithWeights(c.query);
    ASSERT_TRUE(got) << got.error().Message();
    std::vector<std::string> ids;
    for (const ScoredHit& hit : *got) ids.push_back(hit.id);
    EXPECT_EQ(ids, c.ids);
    const std::vector<ScoredHit> want =
        RequiredWithOptional(WeightsOf(compact_.QueryWithWeights(c.required)),
                             WeightsOf(compact_.QueryWithWeights(c.optional)));
    ASSERT_EQ(got->size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
      EXPECT_TRUE(SameWeight((*got)[k].weight, want[k].weight))
          << (*got)[k].id << ": " << (*got)[k].weight << " vs " << want[k].weight;
    }
  }
}

// The same over many small generated corpora, with the phrase's words now
// and then in order, out of order or apart, in either field: every such
// query finds the documents of its required clause, each weighing what its
// parts weigh alone, summed.
TEST_F(EngineEquivalenceTest, RequiredClausesBesideOptionalPhrasesOverGeneratedDocuments) {
  std::mt19937 rng(17);
  const std::array<const char*, 11> words = {"bank", "report", "e",  "mail", "the",   "call",
                                             "3",    "5",      "東", "京",   "garden"};
  auto text = [&](int low, int high) {
    std::string out;
    for (int n = std::uniform_int_distribution<int>(low, high)(rng); n > 0; --n) {
      if (!out.empty()) out += ' ';
      out += words[std::uniform_int_distribution<std::size_t>(0, words.size() - 1)(rng)];
    }
    return out;
  };
  // Xapian's matcher errs on some query in about one corpus of a hundred:
  // this many would catch it.
  int checked = 0;
  for (int corpus = 0; corpus < 600; ++corpus) {
    ASSERT_TRUE(compact_.Open());
    for (int d = std::uniform_int_distribution<int>(4, 14)(rng); d > 0; --d) {
      ASSERT_TRUE(compact_.Index(fmt::format("d{:02}", d),
                                 Json{{"Outcome", text(1, 3)}, {"Description", text(0, 5)}}));
    }
    for (const char* required : {"+bank", "+Description:report"}) {
      for (const char* phrase : {R"("call the")", "e-mail", "3.5", "東京", R"("5 3"~1)"}) {
        const std::string query = fmt::format("{} {}", required, phrase);
        SCOPED_TRACE(fmt::format("corpus {}: {}", corpus, query));
        auto got = compact_.QueryWithWeights(query);
        ASSERT_TRUE(got) << got.error().Message();
        const std::vector<ScoredHit> want =
            RequiredWithOptional(WeightsOf(compact_.QueryWithWeights(required)),
                                 WeightsOf(compact_.QueryWithWeights(phrase)));
        ASSERT_EQ(got->size(), want.size());
        for (std::size_t k = 0; k < want.size(); ++k) {
          EXPECT_EQ((*got)[k].id, want[k].id);
          EXPECT_TRUE(SameWeight((*got)[k].weight, want[k].weight))
              << (*got)[k].id << ": " << (*got)[k].weight << " vs " << want[k].weight;
        }
        checked += !want.empty();
      }
    }
  }
  // Most queries find something, or the check shows little.
  EXPECT_GT(checked, 600 * 10 / 2);
}

}  // namespace
}  // namespace tarnwick::search
