// Rebuild time and query latency of the in-memory search index.
//
// The documents have the shape and size of the search-index view's: the
// fields of an item's latest event (captured, clarified, reclassified,
// organized or engaged), with an outcome of a few words, a description of
// up to a paragraph, an action, times, a context, energy and time estimates,
// contacts and locations. Words follow a Zipf distribution over a vocabulary
// of common task words and a long tail of rarer ones.
//
//   BM_Rebuild/N          Open plus N Index calls, as after an unlock, until
//                         every document is in; the counter index_mib is
//                         the heap the index then takes with its word lists
//                         (RiffleMemorySearchEngine::MemoryUse).
//   BM_RebuildThreads/N/threads/batch
//                         BM_Rebuild on `threads` threads, which take the
//                         documents in runs of 32 as the rebuild at unlock
//                         hands them out; with `batch` > 0 each thread
//                         indexes through an IndexBatch of that capacity,
//                         with 0 straight into the engine (one taking of the
//                         lock per document).
//   BM_Query/N/kind       one query per iteration on an index of N items;
//                         the counters p50_ms and p99_ms are the median and
//                         99th percentile of the single-query latencies.
//   BM_PatternAfterChange/N
//                         one Index and then one wildcard query: the first
//                         pattern query after a change reloads the index's
//                         word lists.
//   BM_Replace/N          one Index of a stored identifier with another
//                         document's fields, as a sync or an edit does: the
//                         cost of a replacement in a full index.
//   BM_BroadQuery/N/kind/clauses
//                         the broadest pattern queries the limits allow;
//                         "refused" is 1 when the engine refused the query
//                         as too much work; "cpu_ms" is the processor time
//                         of one query on all the process's threads (the
//                         shards' included), which the budget bounds.
//   BM_FirstPatternQuery/N/kind/clauses
//                         the first pattern query of a process: a fresh
//                         index of N items, filled as after an unlock with
//                         its word lists not yet read, and then one of the
//                         broad queries above, as tarnwick-cli's one-shot
//                         search runs it; "cpu_ms" is the processor time of
//                         that query alone, the reading of the word lists it
//                         starts included (the filling is not measured), the
//                         mean over the iterations, and "cpu_max_ms" the
//                         longest; "refused" as above.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "search/index_batch.h"
#include "search/memory_search_engine.h"

namespace tarnwick::search {
namespace {

constexpr std::array kCommonWords = {
    "the",         "to",           "and",         "for",       "a",         "of",
    "with",        "on",           "in",          "about",     "call",      "email",
    "buy",         "check",        "plan",        "fix",       "write",     "send",
    "book",        "review",       "update",      "prepare",   "meeting",   "report",
    "project",     "team",         "client",      "invoice",   "budget",    "draft",
    "schedule",    "order",        "clean",       "garden",    "kitchen",   "car",
    "bank",        "tax",          "doctor",      "dentist",   "school",    "kids",
    "birthday",    "gift",         "holiday",     "flight",    "hotel",     "train",
    "tickets",     "paint",        "fence",       "roof",      "window",    "door",
    "shelf",       "desk",         "laptop",      "phone",     "printer",   "backup",
    "server",      "website",      "blog",        "post",      "article",   "presentation",
    "slides",      "notes",        "agenda",      "minutes",   "contract",  "lawyer",
    "insurance",   "mortgage",     "rent",        "landlord",  "repair",    "plumber",
    "electrician", "groceries",    "milk",        "bread",     "coffee",    "dinner",
    "lunch",       "recipe",       "party",       "friends",   "family",    "mother",
    "father",      "sister",       "brother",     "neighbour", "colleague", "manager",
    "board",       "quarterly",    "annual",      "sales",     "figures",   "marketing",
    "campaign",    "newsletter",   "survey",      "feedback",  "interview", "candidate",
    "hiring",      "training",     "course",      "exam",      "study",     "read",
    "book",        "library",      "return",      "renew",     "passport",  "visa",
    "license",     "registration", "appointment", "cancel",    "confirm",   "remind",
    "ask",         "follow",       "up",          "new",       "old",       "next",
    "week",        "month",        "year",        "today",     "tomorrow",  "monday",
    "friday",      "weekend",      "before",      "after",     "by",        "from",
    "at",          "this",         "that",        "some",      "more",      "less",
    "list",        "idea",         "research",    "compare",   "prices",    "quotes",
    "options",     "decide",       "choose",      "sign",      "form",      "documents",
    "files",       "photos",       "album",       "music",     "concert",   "movie",
    "bike",        "running",      "gym",         "yoga",      "walk",      "dog",
    "cat",         "vet",          "plants",      "seeds",     "tools",     "shed"};

constexpr std::array kContexts = {"@home",    "@office",   "@phone",  "@computer",
                                  "@errands", "@anywhere", "@agenda", "@online"};
constexpr std::array kEnergy = {"very low", "low", "moderate", "high", "very high", ""};
constexpr std::array kTime = {"quick", "short", "moderate", "long", "extended", "1",
                              "2",     "3",     "4",        "5",    ""};
constexpr std::array kNames = {"Maria Lopez", "John Smith",   "Anna Berg",    "Ken Tanaka",
                               "Priya Patel", "Oliver Brown", "Chloé Martin", "Lars Nilsson"};
constexpr std::array kPlaces = {"Town hall",    "Office, room 4.12", "Dentist on Main Street",
                                "Home",         "Conference centre", "Café Central",
                                "Train station"};

class Corpus {
 public:
  explicit Corpus(uint32_t seed) : rng_(seed) {
    for (const char* w : kCommonWords) vocabulary_.push_back(w);
    // A long tail of rarer words made from syllables.
    constexpr std::array kSyllables = {"ka",  "lo",  "mi",  "ren",  "tor", "vash", "el",
                                       "qu",  "ing", "ber", "stad", "un",  "pre",  "ox",
                                       "zal", "fen", "ri",  "mon",  "dra", "sel"};
    std::uniform_int_distribution<int> count(2, 4), pick(0, kSyllables.size() - 1);
    while (vocabulary_.size() < 8000) {
      std::string w;
      for (int i = count(rng_); i > 0; --i) w += kSyllables[pick(rng_)];
      vocabulary_.push_back(w);
    }
    double total = 0;
    for (std::size_t r = 0; r < vocabulary_.size(); ++r) {
      total += 1.0 / std::pow(static_cast<double>(r + 1), 1.05);
      cumulative_.push_back(total);
    }
  }

  const std::string& Word() {
    double x = std::uniform_real_distribution<double>(0, cumulative_.back())(rng_);
    auto it = std::lower_bound(cumulative_.begin(), cumulative_.end(), x);
    return vocabulary_[std::min<std::size_t>(it - cumulative_.begin(), vocabulary_.size() - 1)];
  }
  const std::string& WordAt(std::size_t rank) const { return vocabulary_[rank]; }

  std::string Sentence(int min_words, int max_words) {
    int n = std::uniform_int_distribution<int>(min_words, max_words)(rng_);
    std::string out;
    for (int i = 0; i < n; ++i) {
      if (i > 0) out += (i % 9 == 0) ? ". " : " ";
      std::string w = Word();
      if (i == 0 && !w.empty()) w[0] = static_cast<char>(std::toupper(w[0]));
      out += w;
    }
    return out;
  }

  std::string Id() {
    static constexpr char kAlphabet[] =
        "-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
    std::uniform_int_distribution<int> pick(0, 63);
    std::string id;
    for (int i = 0; i < 22; ++i) id.push_back(kAlphabet[pick(rng_)]);
    return id;
  }

  std::string At() {
    int64_t base = 1704067200;  // 2024-01-01
    int64_t s = base + std::uniform_int_distribution<int64_t>(0, 2 * 365 * 86400)(rng_);
    return Time::FromUnix(s, 0, Zone::Fixed(3600)).Rfc3339();
  }

  template <std::size_t N>
  const char* Pick(const std::array<const char*, N>& list) {
    return list[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng_)];
  }

  // One document of the latest event of an item.
  Json Document(const std::string& id, std::vector<std::string>* projects) {
    Json doc;
    doc["Id"] = id;
    doc["Outcome"] = Sentence(3, 9);
    int r = std::uniform_int_distribution<int>(0, 99)(rng_);
    doc["Description"] = r % 5 == 0 ? std::string() : Sentence(5, 70);
    if (r < 25) {
      doc["CapturedAt"] = At();
      return doc;
    }
    doc["Action"] = Sentence(3, 10);
    std::string project =
        projects->empty() || r % 3 == 0 ? std::string() : (*projects)[r % projects->size()];
    if (r < 40) {
      doc["ClarifiedAt"] = At();
      if (r < 30) doc["ReviewAfter"] = At();
    } else if (r < 50) {
      doc["ReclassifiedAt"] = At();
      doc["ProjectId"] = project;
    } else if (r < 65) {
      doc["OrganizedAt"] = At();
      doc["ProjectId"] = project;
      doc["Context"] = Pick(kContexts);
      doc["Energy"] = Pick(kEnergy);
      doc["Time"] = Pick(kTime);
    } else if (r < 72) {
      doc["OrganizedAt"] = At();
      doc["StartsAt"] = At();
      doc["EndsAt"] = At();
      doc["ProjectId"] = project;
      doc["Location"] = Pick(kPlaces);
    } else if (r < 78) {
      doc["OrganizedAt"] = At();
      doc["ProjectId"] = project;
      doc["Contact"] = Pick(kNames);
    } else if (r < 85) {
      doc["OrganizedAt"] = At();
      doc["ProjectId"] = project;
      doc["Context"] = Pick(kContexts);
      doc["ReviewAfter"] = At();
    } else {
      doc["ProjectId"] = project;
      doc["Context"] = Pick(kContexts);
      doc[r % 2 ? "FinishedAt" : "ArchivedAt"] = At();
    }
    return doc;
  }

  std::vector<std::pair<std::string, Json>> Documents(int n) {
    std::vector<std::string> projects;
    for (int i = 0; i < std::max(5, n / 40); ++i) projects.push_back(Id());
    std::vector<std::pair<std::string, Json>> docs;
    docs.reserve(n);
    for (int i = 0; i < n; ++i) {
      std::string id = Id();
      docs.emplace_back(id, Document(id, &projects));
    }
    return docs;
  }

  std::mt19937& Rng() { return rng_; }

 private:
  std::mt19937 rng_;
  std::vector<std::string> vocabulary_;
  std::vector<double> cumulative_;
};

const std::vector<std::pair<std::string, Json>>& DocumentsOf(int n) {
  static std::map<int, std::vector<std::pair<std::string, Json>>> cache;
  auto it = cache.find(n);
  if (it == cache.end()) it = cache.emplace(n, Corpus(42).Documents(n)).first;
  return it->second;
}

RiffleMemorySearchEngine& EngineOf(int n) {
  static std::map<int, std::unique_ptr<RiffleMemorySearchEngine>> cache;
  auto& engine = cache[n];
  if (!engine) {
    engine = std::make_unique<RiffleMemorySearchEngine>();
    (void)engine->Open();
    for (const auto& [id, doc] : DocumentsOf(n)) (void)engine->Index(id, doc);
  }
  return *engine;
}

void BM_Rebuild(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto& docs = DocumentsOf(n);
  RiffleMemorySearchEngine engine;
  for (auto _ : state) {
    if (!engine.Open()) state.SkipWithError("open failed");
    for (const auto& [id, doc] : docs) {
      if (!engine.Index(id, doc)) state.SkipWithError("index failed");
    }
    // Every document is in once Index returns; none may be missing.
    if (engine.DocumentCount() != docs.size()) state.SkipWithError("documents missing");
    state.PauseTiming();
    // The heap the index takes once the word lists are read, as after an
    // unlock.
    (void)engine.PrepareWordLists();
    state.counters["index_mib"] = static_cast<double>(engine.MemoryUse()) / (1 << 20);
    (void)engine.Close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Rebuild)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RebuildThreads(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto threads = static_cast<std::size_t>(state.range(1));
  const auto batch = static_cast<std::size_t>(state.range(2));
  constexpr std::size_t kRunLength = 32;
  const auto& docs = DocumentsOf(n);
  RiffleMemorySearchEngine engine;
  for (auto _ : state) {
    if (!engine.Open()) state.SkipWithError("open failed");
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
      std::optional<IndexBatch> batcher;
      if (batch > 0) batcher.emplace(engine, batch);
      SearchEngine& target = batcher ? static_cast<SearchEngine&>(*batcher) : engine;
      for (std::size_t from; (from = next.fetch_add(kRunLength)) < docs.size();) {
        for (std::size_t i = from; i < std::min(from + kRunLength, docs.size()); ++i) {
          if (!target.Index(docs[i].first, docs[i].second)) failed = true;
        }
      }
      if (batcher && !batcher->Flush()) failed = true;
    };
    {
      std::vector<std::jthread> pool;
      for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(work);
    }
    if (failed || engine.DocumentCount() != docs.size()) state.SkipWithError("documents missing");
    state.PauseTiming();
    (void)engine.Close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RebuildThreads)
    ->ArgNames({"n", "threads", "batch"})
    ->Args({100000, 1, 0})
    ->Args({100000, 4, 0})
    ->Args({100000, 4, 64})
    ->Args({100000, 8, 0})
    ->Args({100000, 8, 64})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

enum Kind {
  kWord,
  kTwoWords,
  kPhrase,
  kField,
  kRequiredExcluded,
  kFuzzy,
  kWildcard,
  kRegex,
  kRange,
  kMixed,
  kKinds
};
constexpr std::array<const char*, kKinds> kKindNames = {
    "word",  "two_words", "phrase", "field", "required_excluded",
    "fuzzy", "wildcard",  "regex",  "range", "mixed"};

// Queries of one kind, built from the corpus's words: frequent, middling and
// rare ones alike.
std::vector<std::string> QueriesOf(Kind kind) {
  Corpus corpus(7);
  std::mt19937& rng = corpus.Rng();
  auto word = [&](int i) -> std::string {
    // Ranks spread from the most frequent to the long tail.
    static constexpr std::array kRanks = {1, 3, 8, 20, 45, 90, 150, 300, 600, 1200, 2500, 5000};
    return corpus.WordAt(kRanks[i % kRanks.size()] + (i / kRanks.size()) % 7);
  };
  std::vector<std::string> out;
  for (int i = 0; i < 120; ++i) {
    Kind k = kind == kMixed ? static_cast<Kind>(i % kMixed) : kind;
    std::string w = word(i), v = word(i * 7 + 3);
    switch (k) {
      case kWord:
        out.push_back(w);
        break;
      case kTwoWords:
        out.push_back(w + " " + v);
        break;
      case kPhrase:
        out.push_back(fmt::format("\"{} {}\"", corpus.Word(), corpus.Word()));
        break;
      case kField:
        out.push_back(fmt::format("{}:{}", i % 2 ? "Outcome" : "Description", w));
        break;
      case kRequiredExcluded:
        out.push_back(fmt::format("+{} {} -{}", w, v, word(i + 5)));
        break;
      case kFuzzy: {
        std::string f = w.size() > 3 ? w : v + w;
        std::size_t at = std::uniform_int_distribution<std::size_t>(0, f.size() - 2)(rng);
        std::swap(f[at], f[at + 1]);
        out.push_back(f + (i % 3 == 0 ? "~2" : "~"));
        break;
      }
      case kWildcard: {
        std::string f = w.size() >= 4 ? w : v + w;
        if (i % 3 == 0)
          out.push_back(f.substr(0, 3) + "*");
        else if (i % 3 == 1)
          out.push_back("*" + f.substr(f.size() - 3));
        else
          out.push_back(f.substr(0, 1) + "?" + f.substr(2));
        break;
      }
      case kRegex: {
        std::string f = w.size() >= 4 ? w : v + w;
        out.push_back(i % 2 ? fmt::format("/{}.*/", f.substr(0, 2))
                            : fmt::format("/.*{}[a-z]?/", f.substr(f.size() - 3)));
        break;
      }
      case kRange:
        out.push_back(
            i % 2 ? fmt::format("Time:>={}", i % 5 + 1)
                  : fmt::format("+{} +CapturedAt:>\"2025-0{}-01T00:00:00Z\"", w, i % 9 + 1));
        break;
      default:
        break;
    }
  }
  return out;
}

void BM_Query(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Kind kind = static_cast<Kind>(state.range(1));
  state.SetLabel(kKindNames[kind]);
  RiffleMemorySearchEngine& engine = EngineOf(n);
  const std::vector<std::string> queries = QueriesOf(kind);
  std::vector<double> latencies;
  std::size_t next = 0, hits = 0;
  for (auto _ : state) {
    const std::string& q = queries[next++ % queries.size()];
    auto start = std::chrono::steady_clock::now();
    auto ids = engine.Query(q);
    auto end = std::chrono::steady_clock::now();
    if (!ids) {
      state.SkipWithError(("query failed: " + q + ": " + ids.error().Message()).c_str());
      break;
    }
    hits += ids->size();
    latencies.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double p) {
    std::size_t i = static_cast<std::size_t>(std::ceil(p * latencies.size())) - 1;
    return latencies[std::min(i, latencies.size() - 1)];
  };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  state.counters["hits"] = static_cast<double>(hits) / latencies.size();
}

void BM_PatternAfterChange(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  RiffleMemorySearchEngine& engine = EngineOf(n);
  const auto& docs = DocumentsOf(n);
  std::size_t next = 0;
  for (auto _ : state) {
    const auto& [id, doc] = docs[next++ % docs.size()];
    if (!engine.Index(id, doc)) state.SkipWithError("index failed");
    if (!engine.Query("pre*")) state.SkipWithError("query failed");
  }
}
BENCHMARK(BM_PatternAfterChange)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Replace(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  RiffleMemorySearchEngine& engine = EngineOf(n);
  const auto& docs = DocumentsOf(n);
  std::size_t next = 0;
  for (auto _ : state) {
    const std::string& id = docs[next % docs.size()].first;
    const Json& doc = docs[(next * 7 + 1) % docs.size()].second;
    ++next;
    if (!engine.Index(id, doc)) state.SkipWithError("index failed");
  }
}
BENCHMARK(BM_Replace)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The broadest queries the query limits let through: 64 clauses that each
// expand over every field's words (fuzzy words at distance 2, regular
// expressions and wildcards without a literal start). Their patterns' work
// budget bounds how long one may take; the counter "refused" tells whether
// the engine refused it as too broad.
enum BroadKind { kBroadFuzzy, kBroadRegex, kBroadWildcard, kBroadKinds };
constexpr std::array<const char*, kBroadKinds> kBroadNames = {"fuzzy64", "regex64", "wildcard64"};

std::string BroadQuery(BroadKind kind, int clauses) {
  Corpus corpus(11);
  std::string out;
  for (int i = 0; i < clauses; ++i) {
    const std::string& w = corpus.WordAt(200 + 37 * i);
    if (!out.empty()) out += ' ';
    switch (kind) {
      case kBroadFuzzy:
        out += w + "~2";
        break;
      case kBroadRegex:
        out += "/.*" + w.substr(1, 2) + ".*/";
        break;
      default:
        out += "*" + w.substr(1, 2) + "*";
        break;
    }
  }
  return out;
}

// The processor time of the whole process, all its threads.
double ProcessCpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void BM_BroadQuery(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto kind = static_cast<BroadKind>(state.range(1));
  const int clauses = static_cast<int>(state.range(2));
  state.SetLabel(fmt::format("{} x{}", kBroadNames[kind], clauses));
  RiffleMemorySearchEngine& engine = EngineOf(n);
  // Every document in and the word lists loaded, as in a window in use.
  if (!engine.Query("pre*")) state.SkipWithError("warm-up query failed");
  const std::string query = BroadQuery(kind, clauses);
  bool refused = false;
  double cpu_ms = 0;
  for (auto _ : state) {
    const double start = ProcessCpuMs();
    auto ids = engine.Query(query);
    cpu_ms += ProcessCpuMs() - start;
    refused = !ids;
  }
  state.counters["refused"] = refused ? 1 : 0;
  state.counters["cpu_ms"] = state.iterations() > 0 ? cpu_ms / state.iterations() : 0;
}
BENCHMARK(BM_BroadQuery)
    ->ArgsProduct({{10000, 100000}, {kBroadFuzzy, kBroadRegex, kBroadWildcard}, {1, 8, 64}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A fresh engine per iteration, filled while the clock is stopped.
void BM_FirstPatternQuery(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto kind = static_cast<BroadKind>(state.range(1));
  const int clauses = static_cast<int>(state.range(2));
  state.SetLabel(fmt::format("{} x{}", kBroadNames[kind], clauses));
  const auto& docs = DocumentsOf(n);
  const std::string query = BroadQuery(kind, clauses);
  bool refused = false;
  double cpu_ms = 0, cpu_max_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = std::make_unique<RiffleMemorySearchEngine>();
    if (!engine->Open()) state.SkipWithError("open failed");
    for (const auto& [id, doc] : docs) {
      if (!engine->Index(id, doc)) state.SkipWithError("index failed");
    }
    state.ResumeTiming();
    const double start = ProcessCpuMs();
    auto ids = engine->Query(query);
    const double spent = ProcessCpuMs() - start;
    state.PauseTiming();
    cpu_ms += spent;
    cpu_max_ms = std::max(cpu_max_ms, spent);
    refused = !ids;
    engine.reset();
    state.ResumeTiming();
  }
  state.counters["refused"] = refused ? 1 : 0;
  state.counters["cpu_ms"] = state.iterations() > 0 ? cpu_ms / state.iterations() : 0;
  state.counters["cpu_max_ms"] = cpu_max_ms;
}
BENCHMARK(BM_FirstPatternQuery)
    ->ArgsProduct({{100000}, {kBroadFuzzy, kBroadRegex, kBroadWildcard}, {1, 64}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void QueryArgs(benchmark::internal::Benchmark* b) {
  for (int n : {1000, 10000, 100000}) {
    for (int k = 0; k < kKinds; ++k) b->Args({n, k});
  }
}
BENCHMARK(BM_Query)->Apply(QueryArgs)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->UseRealTime();

}  // namespace
}  // namespace tarnwick::search

BENCHMARK_MAIN();
