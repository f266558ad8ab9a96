// Documents read apart from the index and put in by batches (IndexBatch)
// answer exactly as documents indexed one at a time, and as the Xapian
// reference engine fed the same changes: the same words at the same
// positions, the same values, the same statistics and so the same weights,
// whatever order the documents bring their fields in, however the changes
// are cut into batches, and from however many threads.
#include "search/index_batch.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "search/memory_search_engine.h"
#include "search/reference/xapian_search_engine.h"

namespace tarnwick::search {
namespace {

// One change: a document to index, or (without one) an identifier to
// delete.
struct Step {
  std::string id;
  std::optional<Json> document;
};

Step Put(std::string id, Json document) { return {std::move(id), std::move(document)}; }
Step Del(std::string id) { return {std::move(id), std::nullopt}; }

Status Apply(SearchEngine& engine, const Step& step) {
  return step.document ? engine.Index(step.id, *step.document) : engine.Delete(step.id);
}

// The weights of the reference agree up to the rounding of sums taken in
// another order.
bool NearWeight(double a, double b) {
  return std::abs(a - b) <= 1e-9 * std::max({1.0, std::abs(a), std::abs(b)});
}

// Indexes in `reference` the documents that `changes` leave, each once:
// Xapian's word lists, which patterns expand over, keep counting the words
// of replaced and deleted documents.
void FeedFinalDocuments(XapianSearchEngine& reference,
                        const std::vector<std::vector<Step>>& changes) {
  std::map<std::string, Json> final_documents;
  for (const auto& steps : changes) {
    for (const Step& step : steps) {
      if (!step.document) {
        final_documents.erase(step.id);
      } else if (!step.id.empty() && step.document->is_object()) {
        final_documents[step.id] = *step.document;
      }
    }
  }
  for (const auto& [id, document] : final_documents) ASSERT_TRUE(reference.Index(id, document));
}

// Every query finds the same documents in `got` as in `want`, in the same
// order, with exactly the same weights; and with nearly the same in the
// reference. Returns how many queries found something.
int ExpectSameAnswers(RiffleMemorySearchEngine& got, RiffleMemorySearchEngine& want,
                      XapianSearchEngine& reference, const std::vector<std::string>& queries,
                      bool exact) {
  EXPECT_EQ(got.DocumentCount(), want.DocumentCount());
  EXPECT_EQ(got.TotalLength(), want.TotalLength());
  EXPECT_EQ(got.DocumentCount(), reference.DocumentCount());
  EXPECT_EQ(got.TotalLength(), reference.TotalLength());
  int found = 0;
  for (const std::string& query : queries) {
    SCOPED_TRACE(query);
    auto g = got.QueryWithWeights(query);
    auto w = want.QueryWithWeights(query);
    auto r = reference.QueryWithWeights(query);
    if (!g || !w || !r) {
      ADD_FAILURE() << (!g ? g.error() : !w ? w.error() : r.error()).Message();
      continue;
    }
    found += !g->empty();

    EXPECT_EQ(g->size(), w->size());
    EXPECT_EQ(g->size(), r->size());
    if (g->size() != w->size() || g->size() != r->size()) continue;
    for (std::size_t k = 0; k < g->size(); ++k) {
      EXPECT_EQ((*g)[k].id, (*w)[k].id);
      if (exact) {
        EXPECT_EQ((*g)[k].weight, (*w)[k].weight) << (*g)[k].id;
      } else {
        EXPECT_TRUE(NearWeight((*g)[k].weight, (*w)[k].weight))
            << (*g)[k].id << ": " << (*g)[k].weight << " vs " << (*w)[k].weight;
      }
      EXPECT_EQ((*g)[k].id, (*r)[k].id);
      EXPECT_TRUE(NearWeight((*g)[k].weight, (*r)[k].weight))
          << (*g)[k].id << ": " << (*g)[k].weight << " vs " << (*r)[k].weight;
    }
  }
  return found;
}

// Documents that bring their fields in different orders, with dates (the
// zero time among them), numbers as texts and as JSON, booleans, nulls,
// arrays of mixed values, nested objects, repeated words, unspaced scripts
// and a field with an empty name; replaced with other fields, deleted,
// indexed again, deleted right after being indexed and the reverse, and
// bad documents among them; in two parts, the answers checked after each.
const std::vector<std::vector<Step>>& Script() {
  static const std::vector<std::vector<Step>> parts = {
      {
          Put("a", {{"Outcome", "Call the bank about the mortgage"},
                    {"Priority", 3},
                    {"CapturedAt", "2025-03-01T09:00:00+01:00"}}),
          Put("b", {{"CapturedAt", "2024-12-31T23:59:59Z"},
                    {"Outcome", "bank holiday"},
                    {"Tags", Json::array({"bank", 7, true, "2025-01-01T00:00:00Z", 1})}}),
          Put("c",
              {{"Meta", {{"Source", "email"}, {"Level", 2}, {"Deep", {{"Note", "call back"}}}}},
               {"Outcome", "Reply to Maria"}}),
          Put("d", {{"Time", "3"},
                    {"Estimate", 2.5},
                    {"Done", false},
                    {"Contact", nullptr},
                    {"Description", ""}}),
          Put("", {{"Outcome", "no identifier"}}),
          Put("e", {{"Outcome", "東京 café über naïve"}, {"Time", "0001-01-01T00:00:00Z"}}),
          Put("f", {{"Tags", Json::array({3, "2", 1})}, {"Priority", "7"}, {"Time", "2"}}),
          Put("g", {{"Outcome", "milk milk milk bread milk"}, {"Description", "milk; the milk"}}),
          Put("x", Json::array({"not", "an", "object"})),
          Del("h"),
          Put("h", {{"Description", ""}, {"", "blank field name"}, {"Outcome", "bank"}}),
      },
      {
          Del("g"),
          Put("k", {{"Outcome", "gone at once"}}),
          Del("k"),
          Put("a", {{"Context", "@phone"},
                    {"Outcome", "Call the bank again"},
                    {"OrganizedAt", "2025-04-02T10:00:00Z"}}),
          Put("i", {{"Time", "2025-02-01T00:00:00Z"}, {"Outcome", "renew passport"}}),
          Del("b"),
          Del("never-indexed"),
          Put("j", {{"Outcome", "garden fence"}, {"Tags", Json::array({"fence", "garden"})}}),
          Put("b", {{"Outcome", "bank statement"}, {"Priority", 9}}),
          Put("e", {{"Outcome", "über \"quoted\" e-mail 3.5"}, {"Estimate", "4"}}),
          Put("d", {{"Deep", {{"A", {{"B", "inner words"}}}}}}),
          Del("j"),
          Put("j", {{"Outcome", "garden again"}}),
      }};
  return parts;
}

const std::vector<std::string>& ScriptQueries() {
  static const std::vector<std::string> queries = {
      "*",
      "bank",
      "call",
      "Outcome:bank",
      "Outcome:blank",
      "Description:blank",
      "blank",
      "\"blank field name\"",
      "\"call the bank\"",
      "\"bank holiday\"",
      "\"call back\"",
      "meta.deep.note:call",
      "Meta.Level:>=2",
      "deep.a.b:inner",
      "milk",
      "\"milk the\"~2",
      "Priority:>=3",
      "Priority:<5",
      "Tags:>2",
      "Tags:<2",
      "Tags:fence",
      "Tags:true",
      "CapturedAt:>2025-01-01",
      "OrganizedAt:<2025-05-01",
      "Time:>1",
      "Time:>2000-01-01",
      "Estimate:>3",
      "Done:false",
      "2",
      "3.5",
      "\"東京\"",
      "über~1",
      "ba*",
      "/gar.*/",
      "e-mail",
      "garden -again",
      "+bank -holiday statement",
  };
  return queries;
}

TEST(IndexBatchTest, BatchesAnswerAsOneAtATime) {
  // A batch of one flushes at every change; one of three cuts the script
  // everywhere, between an Index and a Delete of one identifier too; one of
  // a hundred holds each part until the query after it.
  for (std::size_t capacity : {1, 3, 100}) {
    SCOPED_TRACE(capacity);
    RiffleMemorySearchEngine serial;
    RiffleMemorySearchEngine batched;
    ASSERT_TRUE(serial.Open());
    ASSERT_TRUE(batched.Open());
    // Room made ahead (as the rebuild at unlock makes it) changes no answer,
    // however far it is from the number of documents that come.
    batched.Reserve(capacity * 1000);
    IndexBatch batch(batched, capacity);
    std::vector<std::vector<Step>> done;
    int found = 0;
    for (const std::vector<Step>& part : Script()) {
      for (const Step& step : part) {
        SCOPED_TRACE(step.id);
        Status want = Apply(serial, step);
        Status got = Apply(batch, step);
        // A bad document fails at once, as in the engine itself.
        ASSERT_EQ(got.has_value(), want.has_value());
        if (!got) {
          EXPECT_EQ(got.error().Message(), want.error().Message());
        }
        EXPECT_LT(batch.size(), capacity);
      }
      // The query through the batch sees all that it queued.
      auto ids = batch.Query("*");
      ASSERT_TRUE(ids.has_value());
      EXPECT_EQ(ids->size(), serial.DocumentCount());
      EXPECT_EQ(batch.size(), 0u);
      done.push_back(part);
      XapianSearchEngine reference(1);
      ASSERT_TRUE(reference.Open());
      FeedFinalDocuments(reference, done);
      found += ExpectSameAnswers(batched, serial, reference, ScriptQueries(), /*exact=*/true);
    }
    // The queries find something, or the comparison shows little.
    EXPECT_GT(found, static_cast<int>(ScriptQueries().size()));
  }
}

// Room that cannot be had is no failure: the index grows as it goes.
TEST(IndexBatchTest, RoomThatCannotBeHadAheadIsNoFailure) {
  RiffleMemorySearchEngine engine;
  engine.Reserve(10);  // no index yet: nothing
  ASSERT_TRUE(engine.Open());
  engine.Reserve(std::numeric_limits<std::size_t>::max() / 4);
  ASSERT_TRUE(engine.Index("a", Json{{"Outcome", "call the plumber"}}));
  auto ids = engine.Query("plumber");
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(*ids, std::vector<std::string>{"a"});
}

// Generated documents whose fields come in a random order and are of a
// random kind, from a small vocabulary.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

  std::string Text(int low, int high) {
    static constexpr std::array kWords = {"bank", "call", "the",  "report", "garden", "fence",
                                          "milk", "tax",  "über", "東",     "京",     "2",
                                          "42",   "3.5",  "plan", "draft",  "review", "x1"};
    std::string out;
    for (int n = Uniform(low, high); n > 0; --n) {
      if (!out.empty()) out += Uniform(0, 5) == 0 ? ", " : " ";
      out += kWords[static_cast<std::size_t>(Uniform(0, kWords.size() - 1))];
    }
    return out;
  }

  Json Value(int depth) {
    switch (Uniform(0, depth > 1 ? 7 : 8)) {
      case 0:
      case 1:
      case 2:
        return Text(0, 12);
      case 3:
        return Uniform(0, 6) == 0 ? std::string("0001-01-01T00:00:00Z")
                                  : Time::FromUnix(1704067200 + Uniform(0, 400) * 86400, 0,
                                                   Zone::Fixed(3600 * Uniform(0, 2)))
                                        .Rfc3339();
      case 4:
        return Uniform(0, 1) ? Json(Uniform(-5, 20)) : Json(std::to_string(Uniform(0, 9)));
      case 5:
        return Uniform(0, 3) == 0 ? Json(nullptr) : Json(Uniform(0, 1) == 1);
      case 6:
        return Json::array({Value(depth + 1), Value(depth + 1), Value(depth + 1)});
      case 7:
        return Json::array({Uniform(0, 9), Text(1, 3)});
      default:
        return Json{{"Inner", Value(depth + 1)}, {"Other", Text(1, 4)}};
    }
  }

  Json Document() {
    static constexpr std::array kFields = {"Outcome",  "Description", "Action", "Context", "Time",
                                           "Priority", "Tags",        "Meta",   "At",      "Note"};
    std::vector<const char*> fields(kFields.begin(), kFields.end());
    std::shuffle(fields.begin(), fields.end(), rng_);
    fields.resize(static_cast<std::size_t>(Uniform(1, kFields.size())));
    Json doc = Json::object();  // keeps the order of its keys
    for (const char* field : fields) doc[field] = Value(0);
    return doc;
  }

  // Changes of the identifiers `<prefix>0`... : each indexed, then some
  // replaced, deleted, deleted right after being indexed, indexed again.
  std::vector<Step> Changes(const std::string& prefix, int count) {
    std::vector<Step> steps;
    auto id = [&](int i) { return fmt::format("{}{:03}", prefix, i); };
    for (int i = 0; i < count; ++i) steps.push_back(Put(id(i), Document()));
    for (int round = 0; round < 2 * count; ++round) {
      const std::string target = id(Uniform(0, count - 1));
      switch (Uniform(0, 5)) {
        case 0:
          steps.push_back(Del(target));
          break;
        case 1:
          steps.push_back(Put(target, Document()));
          steps.push_back(Del(target));
          break;
        case 2:
          steps.push_back(Del(target));
          steps.push_back(Put(target, Document()));
          break;
        default:
          steps.push_back(Put(target, Document()));
          break;
      }
    }
    return steps;
  }

 private:
  std::mt19937 rng_;
};

std::vector<std::string> GeneratedQueries() {
  std::vector<std::string> queries = {"*",  "\"call the\"", "\"東京\"", "\"bank report\"~3",
                                      "b*", "/.*a.*/",      "draft~1",  "x1 -bank"};
  for (const char* word : {"bank", "the", "über", "42", "3.5", "true", "2"}) {
    queries.push_back(word);
    queries.push_back(fmt::format("Outcome:{} Note:{} Tags:{}", word, word, word));
  }
  for (const char* field : {"Time", "Priority", "Meta.Inner", "Tags", "At"}) {
    queries.push_back(fmt::format("{}:>3", field));
    queries.push_back(fmt::format("{}:<2024-06-01", field));
    queries.push_back(fmt::format("+{}:>=2024-03-01 bank", field));
  }
  return queries;
}

// Threads that index through batches of their own put every document in,
// each identifier's changes in their order: whichever thread gives a field
// its slot first and however the batches interleave, the answers are those
// of the same changes made one at a time on one thread.
TEST(IndexBatchTest, ThreadsWithBatchesAnswerAsOneThread) {
  constexpr int kThreads = 4;
  std::vector<std::vector<Step>> changes;
  for (int t = 0; t < kThreads; ++t) {
    changes.push_back(Generator(100 + t).Changes(fmt::format("t{}-", t), 150));
  }
  RiffleMemorySearchEngine serial;
  XapianSearchEngine reference(1);
  ASSERT_TRUE(serial.Open());
  ASSERT_TRUE(reference.Open());
  for (const auto& steps : changes) {
    for (const Step& step : steps) ASSERT_TRUE(Apply(serial, step));
  }
  FeedFinalDocuments(reference, changes);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    RiffleMemorySearchEngine threaded;
    ASSERT_TRUE(threaded.Open());
    {
      std::vector<std::jthread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&threaded, &steps = changes[t], t] {
          IndexBatch batch(threaded, 2 + 7 * static_cast<std::size_t>(t));
          for (const Step& step : steps) EXPECT_TRUE(Apply(batch, step));
        });
      }
    }
    EXPECT_GT(ExpectSameAnswers(threaded, serial, reference, GeneratedQueries(), /*exact=*/false),
              static_cast<int>(GeneratedQueries().size() / 2));
  }
}

}  // namespace
}  // namespace tarnwick::search
