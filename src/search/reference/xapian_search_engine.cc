#include "search/reference/xapian_search_engine.h"

#include <fmt/format.h>
#include <xapian.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "search/document.h"
#include "search/document_reading.h"
#include "search/query_plan.h"
#include "search/query_string.h"
#include "search/reference/posting_sources.h"
#include "search/reference/shard.h"
#include "search/text_analysis.h"

namespace tarnwick::search {
namespace search_internal {

struct OpenIndex final : PlanIndex {
  std::vector<std::unique_ptr<Shard>> shards;
  // Everything below is touched only under the engine's lock.
  FieldSlots fields;
  // Counts every Index and Delete, to know when `vocabulary` is stale.
  uint64_t generation = 0;
  Vocabulary vocabulary;
  // All shards as one database while a query is planned and run.
  Xapian::Database* db = nullptr;

  Shard& ShardOf(std::string_view id) {
    return *shards[std::hash<std::string_view>{}(id) % shards.size()];
  }

  void WaitIdle() {
    for (auto& shard : shards) shard->WaitIdle();
  }

  std::optional<Error> TakeFailure() {
    std::optional<Error> first;
    for (auto& shard : shards) {
      auto failure = shard->TakeFailure();
      if (failure && !first) first = std::move(failure);
    }
    return first;
  }

  // All shards as one database. Only while idle.
  Xapian::Database Combined() {
    Xapian::Database combined;
    for (auto& shard : shards) combined.add_database(shard->Db());
    return combined;
  }

  // PlanIndex, while `db` is set.
  std::size_t DocumentCount() override { return db->get_doccount(); }
  double TermFrequency(const std::string& term) override {
    return term.size() > kMaxTermBytes ? 0 : db->get_termfreq(term);
  }
  std::size_t ShardCount() override { return shards.size(); }
  const FieldSlots& Fields() override { return fields; }
  const std::vector<WordEntry>& WordsOf(const std::string& field) override;
  double ValueCount(Slot slot) override {
    double count = 0;
    for (const auto& shard : shards) {
      if (const auto* column = shard->Values().Get(slot)) {
        count += static_cast<double>(column->size());
      }
    }
    return count;
  }
};

}  // namespace search_internal

namespace {

using search_internal::ExpansionSource;
using search_internal::FieldPrefix;
using search_internal::OpenIndex;
using search_internal::Operation;
using search_internal::Plan;
using search_internal::RangeSource;
using search_internal::Shard;

// The exception being handled as an error. Xapian's errors do not derive
// from std::exception. Only the error's type and message are kept: neither
// holds document or query text, since terms are checked for length before
// they reach Xapian.
Error CurrentError(std::string_view what) {
  try {
    throw;
  } catch (const Xapian::Error& e) {
    return Error(
        fmt::format("search index: failed to {}: {}: {}", what, e.get_type(), e.get_msg()));
  } catch (const std::exception& e) {
    return Error(fmt::format("search index: failed to {}: {}", what, e.what()));
  } catch (...) {
    return Error(fmt::format("search index: failed to {}", what));
  }
}

// Reads the words of every field from every shard (each on the shard's own
// thread) and merges them. Only while the shards are idle. Reading the term
// lists of eight shards through Xapian takes tens of milliseconds at ten
// thousand items, so the words are read once; afterwards the shards keep the
// word changes of every document they add or remove, and the lists take them
// in before the next pattern is expanded.
void LoadVocabulary(OpenIndex& index) {
  using search_internal::WordEntry;
  std::vector<std::string> fields;
  for (const auto& [field, slot] : index.fields.slots) fields.push_back(field);
  // Per shard, per field: (word, frequency) in word order.
  using Words = std::vector<std::pair<std::string, Xapian::doccount>>;
  std::vector<std::vector<Words>> per_shard(index.shards.size(), std::vector<Words>(fields.size()));
  std::vector<std::exception_ptr> errors(index.shards.size());
  for (std::size_t s = 0; s < index.shards.size(); ++s) {
    // Each shard's own thread reads its database.
    index.shards[s]->Post([&, s] {
      try {
        Xapian::Database& db = index.shards[s]->Db();
        for (std::size_t f = 0; f < fields.size(); ++f) {
          std::string prefix = FieldPrefix(fields[f]);
          for (auto it = db.allterms_begin(prefix), end = db.allterms_end(prefix); it != end;
               ++it) {
            std::string term = *it;
            std::string_view word = std::string_view(term).substr(prefix.size());
            // Words never hold ":": this is a field whose name goes on.
            if (word.find(':') != std::string_view::npos) continue;
            per_shard[s][f].emplace_back(word, it.get_termfreq());
          }
        }
      } catch (...) {
        errors[s] = std::current_exception();
      }
    });
  }
  index.WaitIdle();
  for (auto& error : errors) {
    if (error) std::rethrow_exception(error);
  }
  search_internal::Vocabulary vocabulary;
  for (std::size_t f = 0; f < fields.size(); ++f) {
    std::vector<WordEntry>& merged = vocabulary.by_field[fields[f]];
    std::vector<std::size_t> at(per_shard.size(), 0);
    while (true) {
      const std::string* smallest = nullptr;
      for (std::size_t s = 0; s < per_shard.size(); ++s) {
        const Words& words = per_shard[s][f];
        if (at[s] < words.size() && (!smallest || words[at[s]].first < *smallest)) {
          smallest = &words[at[s]].first;
        }
      }
      if (!smallest) break;
      WordEntry entry = vocabulary.Entry(*smallest, 0, 0);
      for (std::size_t s = 0; s < per_shard.size(); ++s) {
        const Words& words = per_shard[s][f];
        if (at[s] < words.size() && words[at[s]].first == entry.word) {
          entry.frequency += words[at[s]].second;
          entry.shards |= uint64_t{1} << s;
          ++at[s];
        }
      }
      merged.push_back(entry);
    }
  }
  vocabulary.generation = index.generation;
  vocabulary.valid = true;
  index.vocabulary = std::move(vocabulary);
  // The shards are idle: the changes from here on are those after the read.
  for (auto& shard : index.shards) shard->TrackWords(true);
}

// Takes the shards' word changes since the lists were read (or last
// brought up to date) into the lists; false when a shard lost some, and the
// lists must be read again. Only while the shards are idle.
bool UpdateVocabulary(OpenIndex& index) {
  search_internal::WordChanges by_term;
  for (std::size_t s = 0; s < index.shards.size(); ++s) {
    auto changes = index.shards[s]->TakeWordChanges();
    if (!changes) return false;
    for (auto& [term, delta] : *changes) {
      search_internal::WordChange& change = by_term[term];
      change.delta += delta;
      if (delta > 0) change.shards |= uint64_t{1} << s;
    }
  }
  ApplyWordChanges(std::move(by_term), index.vocabulary);
  index.vocabulary.generation = index.generation;
  return true;
}

const search_internal::Vocabulary& VocabularyOf(OpenIndex& index) {
  if (index.vocabulary.valid && index.vocabulary.generation == index.generation) {
    return index.vocabulary;
  }
  if (!index.vocabulary.valid || !UpdateVocabulary(index)) LoadVocabulary(index);
  return index.vocabulary;
}

// Turns a plan into the Xapian query that runs it.
class QueryMaker {
 public:
  QueryMaker(Xapian::Database& db, OpenIndex& index) : db_(db), index_(index) {}

  Xapian::Query Make(const Plan& plan) {
    Xapian::Query query = Of(plan);
    MergeOnShards();
    return query;
  }

 private:
  Xapian::Query Of(const Plan& plan) {
    switch (plan.kind) {
      case Plan::Kind::kNothing:
        return Xapian::Query::MatchNothing;
      case Plan::Kind::kAll:
        return Xapian::Query::MatchAll;
      case Plan::Kind::kTerms:
        if (plan.terms.size() == 1) return Xapian::Query(plan.terms[0]);
        return Xapian::Query(Xapian::Query::OP_SYNONYM, plan.terms.begin(), plan.terms.end());
      case Plan::Kind::kPhrase: {
        std::vector<Xapian::Query> terms(plan.terms.begin(), plan.terms.end());
        return Xapian::Query(Xapian::Query::OP_PHRASE, terms.begin(), terms.end(), plan.window);
      }
      case Plan::Kind::kExpansion:
        return Expansion(plan);
      case Plan::Kind::kRange:
        return Range(plan);
      case Plan::Kind::kScale:
        return Xapian::Query(Xapian::Query::OP_SCALE_WEIGHT, Of(plan.children[0]), plan.factor);
      case Plan::Kind::kAnd:
        return Join(Xapian::Query::OP_AND, plan);
      case Plan::Kind::kOr:
        return Join(Xapian::Query::OP_OR, plan);
      case Plan::Kind::kAndMaybe:
        return Join(Xapian::Query::OP_AND_MAYBE, plan);
      case Plan::Kind::kAndNot:
        return Join(Xapian::Query::OP_AND_NOT, plan);
    }
    return Xapian::Query::MatchNothing;
  }

  Xapian::Query Join(Xapian::Query::op op, const Plan& plan) {
    std::vector<Xapian::Query> children;
    for (const Plan& child : plan.children) children.push_back(Of(child));
    return Xapian::Query(op, children.begin(), children.end());
  }

  Xapian::Query Expansion(const Plan& plan) {
    std::vector<ExpansionSource::Term> terms;
    for (const auto& term : plan.expanded) {
      terms.push_back({term.term, term.frequency, term.shards});
    }
    auto shared = ExpansionSource::Make(db_, index_.shards.size(), std::move(terms));
    if (shared->terms.size() >= kParallelMergeTerms) to_merge_.push_back(shared);
    auto source = std::make_unique<ExpansionSource>(std::move(shared));
    return Xapian::Query(source.release()->release());
  }

  Xapian::Query Range(const Plan& plan) {
    std::vector<const search_internal::ValueTable::Column*> columns;
    for (const auto& shard : index_.shards) columns.push_back(shard->Values().Get(plan.slot));
    auto source = std::make_unique<RangeSource>(std::move(columns), plan.low, plan.high,
                                                search_internal::kConstantClauseWeight);
    return Xapian::Query(source.release()->release());
  }

  // Reading the postings of many words costs a map lookup per word and
  // shard, and merging them a sort: the shards' threads (idle during a
  // query) do that at once, each for its own database, for every large
  // expansion of the query. Smaller expansions merge theirs as the match
  // starts.
  static constexpr std::size_t kParallelMergeTerms = 16;

  void MergeOnShards() {
    if (to_merge_.empty()) return;
    std::vector<std::exception_ptr> errors(index_.shards.size());
    for (std::size_t s = 0; s < index_.shards.size(); ++s) {
      index_.shards[s]->Post([&, s] {
        try {
          for (const auto& shared : to_merge_) {
            shared->postings[s] = ExpansionSource::Merge(index_.shards[s]->Db(), shared->terms, s);
          }
        } catch (...) {
          errors[s] = std::current_exception();
        }
      });
    }
    index_.WaitIdle();
    to_merge_.clear();
    for (auto& error : errors) {
      if (error) std::rethrow_exception(error);
    }
  }

  Xapian::Database& db_;
  OpenIndex& index_;
  // The large expansions whose postings the shards merge before the match.
  std::vector<std::shared_ptr<ExpansionSource::Shared>> to_merge_;
};

}  // namespace

const std::vector<search_internal::WordEntry>& search_internal::OpenIndex::WordsOf(
    const std::string& field) {
  static const std::vector<WordEntry> kNone;
  const auto& by_field = VocabularyOf(*this).by_field;
  auto it = by_field.find(field);
  return it == by_field.end() ? kNone : it->second;
}

XapianSearchEngine::XapianSearchEngine(int shards) : shard_count_(std::clamp(shards, 1, 64)) {}

XapianSearchEngine::~XapianSearchEngine() { (void)Close(); }

Status XapianSearchEngine::Open() {
  std::lock_guard lock(mu_);
  index_.reset();
  try {
    auto index = std::make_unique<OpenIndex>();
    for (int i = 0; i < shard_count_; ++i) index->shards.push_back(std::make_unique<Shard>(i));
    index_ = std::move(index);
    return {};
  } catch (...) {
    return Fail(CurrentError("open"));
  }
}

namespace {

// Stops the shards' threads and closes their databases.
Status CloseIndex(std::unique_ptr<OpenIndex> index) {
  if (!index) return {};
  Status result;
  for (auto& shard : index->shards) {
    shard->Stop();  // drops what the worker had not done
    Xapian::WritableDatabase db = shard->Db();
    shard.reset();
    try {
      db.close();
    } catch (...) {
      if (result) result = Fail(CurrentError("close"));
    }
  }
  return result;
}

}  // namespace

Status XapianSearchEngine::Close() {
  std::unique_ptr<OpenIndex> index;
  {
    std::lock_guard lock(mu_);
    index = std::move(index_);
  }
  return CloseIndex(std::move(index));
}

Status XapianSearchEngine::Index(std::string_view id, const Json& document) {
  std::lock_guard lock(mu_);
  if (!index_) return {};
  if (auto s = search_internal::CheckIndexed(id, document); !s) return s;
  auto leaves = search_internal::FlattenDocument(document, index_->fields);
  if (!leaves) return FailWrap("search index", leaves.error());
  Operation op;
  op.id = std::string(id);
  op.leaves = std::move(*leaves);
  ++index_->generation;
  index_->ShardOf(id).Push(std::move(op));
  return {};
}

Status XapianSearchEngine::Delete(std::string_view id) {
  std::lock_guard lock(mu_);
  if (!index_ || id.empty() || id.size() > kMaxIdentifierBytes) return {};
  Operation op;
  op.id = std::string(id);
  op.remove = true;
  ++index_->generation;
  index_->ShardOf(id).Push(std::move(op));
  return {};
}

Result<std::vector<std::string>> XapianSearchEngine::Query(std::string_view text) {
  return search_internal::IdsOf(QueryWithWeights(text));
}

Result<std::vector<ScoredHit>> XapianSearchEngine::QueryWithWeights(std::string_view text) {
  std::lock_guard lock(mu_);
  if (!index_) return std::vector<ScoredHit>{};
  auto clauses = ParseQueryString(text);
  if (!clauses) return std::unexpected(clauses.error());
  index_->WaitIdle();
  if (auto failure = index_->TakeFailure()) {
    return Fail(Error::Wrap("search index is incomplete", *failure));
  }
  try {
    Xapian::Database db = index_->Combined();
    index_->db = &db;
    auto plan = search_internal::MakePlan(*clauses, *index_);
    index_->db = nullptr;
    if (!plan) return std::unexpected(plan.error());
    std::vector<ScoredHit> hits;
    if (plan->IsNothing()) return hits;
    Xapian::Query query = QueryMaker(db, *index_).Make(*plan);
    if (query.empty()) return hits;
    Xapian::Enquire enquire(db);
    enquire.set_query(query);
    enquire.set_sort_by_relevance_then_value(search_internal::kIdSlot, /*reverse=*/false);
    Xapian::MSet mset = enquire.get_mset(0, kMaxHits);
    hits.reserve(mset.size());
    for (auto it = mset.begin(); it != mset.end(); ++it) {
      hits.push_back({it.get_document().get_data(), it.get_weight()});
    }
    return hits;
  } catch (...) {
    index_->db = nullptr;
    return Fail(CurrentError("run the query"));
  }
}

Status XapianSearchEngine::PrepareWordLists() {
  std::lock_guard lock(mu_);
  if (!index_) return {};
  index_->WaitIdle();
  try {
    (void)VocabularyOf(*index_);
    return {};
  } catch (...) {
    return Fail(CurrentError("read the word lists"));
  }
}

namespace {

// A figure of each shard's database, summed once the shards are idle (up to
// the shard where Xapian fails).
template <typename Figure>
std::uint64_t SumOverShards(OpenIndex& index, Figure of_shard) {
  index.WaitIdle();
  std::uint64_t sum = 0;
  try {
    for (auto& shard : index.shards) sum += of_shard(shard->Db());
  } catch (...) {
  }
  return sum;
}

}  // namespace

Status XapianSearchEngine::AddStandIns(std::size_t documents, std::uint64_t words) {
  std::lock_guard lock(mu_);
  if (!index_ || documents == 0) return {};
  // One term outside every field ("F...") and identifier ("Q...") prefix;
  // the words spread evenly, so that the documents' lengths stay in the
  // bounds the real ones set.
  static const std::string kStandInTerm = "S";
  search_internal::Shard& shard = *index_->shards.front();
  shard.Post([&shard, documents, words] {
    Xapian::WritableDatabase& db = shard.Db();
    for (std::size_t d = 0; d < documents; ++d) {
      const std::uint64_t length = words / documents + (d < words % documents ? 1 : 0);
      Xapian::Document doc;
      doc.add_term(kStandInTerm, static_cast<Xapian::termcount>(length));
      db.add_document(doc);
    }
  });
  index_->WaitIdle();
  ++index_->generation;
  return {};
}

std::size_t XapianSearchEngine::DocumentCount() {
  std::lock_guard lock(mu_);
  if (!index_) return 0;
  return SumOverShards(*index_, [](Xapian::Database& db) { return db.get_doccount(); });
}

std::uint64_t XapianSearchEngine::TotalLength() {
  std::lock_guard lock(mu_);
  if (!index_) return 0;
  return SumOverShards(*index_, [](Xapian::Database& db) { return db.get_total_length(); });
}

}  // namespace tarnwick::search
