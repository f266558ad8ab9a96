#include "search/search_engine.h"

#include <fmt/format.h>
#include <re2/filtered_re2.h>
#include <re2/re2.h>
#include <xapian.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "search/posting_sources.h"
#include "search/query_string.h"
#include "search/shard.h"
#include "search/text_analysis.h"

namespace tarnwick::search {
namespace search_internal {

// The words of each field with their document frequencies, sorted, for
// expanding patterns. Reading the term lists of eight shards through Xapian
// takes tens of milliseconds at ten thousand items (a quarter of a second
// of one core at 100,000), so the words are read once; afterwards the shards
// keep the word changes of every document they add or remove, and the lists
// take them in before the next pattern is expanded.
struct WordEntry {
  std::string word;
  std::u32string chars;  // for edit distances
  double frequency = 0;
  uint64_t shards = 0;  // bit s: shard s holds the word
};

struct Vocabulary {
  std::unordered_map<std::string, std::vector<WordEntry>> by_field;  // lower-cased field
  uint64_t generation = 0;
  bool valid = false;
};

struct OpenIndex {
  std::vector<std::unique_ptr<Shard>> shards;
  // Everything below is touched only under the engine's lock.
  // Field name -> its number slot.
  std::unordered_map<std::string, Xapian::valueno> slots;
  Xapian::valueno next_slot = kFirstFieldSlot;
  // Counts every Index and Delete, to know when `vocabulary` is stale.
  uint64_t generation = 0;
  Vocabulary vocabulary;

  // The number slot of `field` (the date slot is the next one), made when
  // `create` is set; nullopt for an unknown field otherwise.
  std::optional<Xapian::valueno> Slot(const std::string& field, bool create) {
    auto it = slots.find(field);
    if (it != slots.end()) return it->second;
    if (!create) return std::nullopt;
    Xapian::valueno slot = next_slot;
    next_slot += 2;
    slots.emplace(field, slot);
    return slot;
  }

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
    Xapian::Database db;
    for (auto& shard : shards) db.add_database(shard->Db());
    return db;
  }
};

}  // namespace search_internal

namespace {

using search_internal::ExpansionSource;
using search_internal::FieldPrefix;
using search_internal::kMaxTermBytes;
using search_internal::OpenIndex;
using search_internal::RangeSource;
using search_internal::Shard;
using search_internal::SortableDate;
using search_internal::SortableDateStep;

// Weight of a clause that has none of its own (ranges), before its boost.
constexpr double kConstantClauseWeight = 1.0;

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

using search_internal::Leaf;
using search_internal::Operation;

// Flattens a JSON document into its leaves, checking it and giving new field
// names their value slots. Runs on the caller's thread, under the lock.
class Flattener {
 public:
  explicit Flattener(OpenIndex& index) : index_(index) {}

  Status AddObject(const Json& object, const std::string& parent, int depth) {
    if (depth > kMaxDocumentDepth) return TooDeep();
    for (auto it = object.begin(); it != object.end(); ++it) {
      std::string field = parent.empty() ? LowerCase(it.key()) : parent + "." + LowerCase(it.key());
      if (field.size() > kMaxFieldNameBytes) {
        return Failf("field name longer than {} bytes", kMaxFieldNameBytes);
      }
      auto s = AddValue(field, it.value(), depth);
      if (!s) return s;
    }
    return {};
  }

  std::vector<Leaf> TakeLeaves() { return std::move(leaves_); }

 private:
  static std::unexpected<Error> TooDeep() {
    return Failf("document is nested deeper than {} levels", kMaxDocumentDepth);
  }

  Status AddValue(const std::string& field, const Json& value, int depth) {
    switch (value.type()) {
      case Json::value_t::string:
        Add(Leaf::Type::kText, field, value.get_ref<const std::string&>(), 0);
        return {};
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned:
      case Json::value_t::number_float:
        Add(Leaf::Type::kNumber, field, DumpJson(value), value.get<double>());
        return {};
      case Json::value_t::boolean:
        Add(Leaf::Type::kBool, field, value.get<bool>() ? "true" : "false", 0);
        return {};
      case Json::value_t::array:
        if (depth + 1 > kMaxDocumentDepth) return TooDeep();
        for (const auto& element : value) {
          auto s = AddValue(field, element, depth + 1);
          if (!s) return s;
        }
        return {};
      case Json::value_t::object:
        return AddObject(value, field, depth + 1);
      default:  // null, binary
        return {};
    }
  }

  void Add(Leaf::Type type, const std::string& field, std::string text, double number) {
    Leaf& leaf = leaves_.emplace_back();
    leaf.type = type;
    leaf.field = field;
    leaf.slot = *index_.Slot(field, /*create=*/true);
    leaf.text = std::move(text);
    leaf.number = number;
  }

  OpenIndex& index_;
  std::vector<Leaf> leaves_;
};

// Optimal string alignment distance between `a` and `b` (insertions,
// deletions, substitutions and swaps of neighbours), or max + 1 when it is
// larger than `max`.
int EditDistance(const std::u32string& a, const std::u32string& b, int max) {
  const int n = static_cast<int>(a.size()), m = static_cast<int>(b.size());
  if (std::abs(n - m) > max) return max + 1;
  std::vector<int> prev2(m + 1), prev(m + 1), cur(m + 1);
  for (int j = 0; j <= m; ++j) prev[j] = j;
  for (int i = 1; i <= n; ++i) {
    cur[0] = i;
    int row_min = cur[0];
    for (int j = 1; j <= m; ++j) {
      int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      int v = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        v = std::min(v, prev2[j - 2] + 1);
      }
      cur[j] = v;
      row_min = std::min(row_min, v);
    }
    if (row_min > max) return max + 1;
    std::swap(prev2, prev);
    std::swap(prev, cur);
  }
  return std::min(prev[m], max + 1);
}

// Reads the words of every field from every shard (each on the shard's own
// thread) and merges them. Only while the shards are idle.
void LoadVocabulary(OpenIndex& index) {
  using search_internal::WordEntry;
  std::vector<std::string> fields;
  for (const auto& [field, slot] : index.slots) fields.push_back(field);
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
      WordEntry entry;
      entry.word = *smallest;
      for (std::size_t s = 0; s < per_shard.size(); ++s) {
        const Words& words = per_shard[s][f];
        if (at[s] < words.size() && words[at[s]].first == entry.word) {
          entry.frequency += words[at[s]].second;
          entry.shards |= uint64_t{1} << s;
          ++at[s];
        }
      }
      entry.chars = CodePoints(entry.word);
      merged.push_back(std::move(entry));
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
  using search_internal::WordEntry;
  struct Change {
    std::string word;
    int64_t delta = 0;
    uint64_t shards = 0;  // the shards that gained the word
  };
  std::unordered_map<std::string, Change> by_term;
  for (std::size_t s = 0; s < index.shards.size(); ++s) {
    auto changes = index.shards[s]->TakeWordChanges();
    if (!changes) return false;
    for (auto& [term, delta] : *changes) {
      Change& change = by_term[term];
      change.delta += delta;
      if (delta > 0) change.shards |= uint64_t{1} << s;
    }
  }
  // "F<field>:<word>": words never hold ":", field names may.
  std::unordered_map<std::string, std::vector<Change>> by_field;
  for (auto& [term, change] : by_term) {
    if (change.delta == 0 && change.shards == 0) continue;
    const std::size_t colon = term.rfind(':');
    if (colon == std::string::npos || colon == 0) continue;
    change.word = term.substr(colon + 1);
    by_field[term.substr(1, colon - 1)].push_back(std::move(change));
  }
  for (auto& [field, changes] : by_field) {
    std::sort(changes.begin(), changes.end(),
              [](const Change& a, const Change& b) { return a.word < b.word; });
    std::vector<WordEntry>& words = index.vocabulary.by_field[field];
    std::vector<WordEntry> merged;
    merged.reserve(words.size() + changes.size());
    auto word = words.begin();
    for (const Change& change : changes) {
      for (; word != words.end() && word->word < change.word; ++word) {
        merged.push_back(std::move(*word));
      }
      WordEntry entry;
      if (word != words.end() && word->word == change.word) {
        entry = std::move(*word++);
      } else {
        entry.word = change.word;
        entry.chars = CodePoints(entry.word);
      }
      entry.frequency += static_cast<double>(change.delta);
      // A shard that lost the word keeps its bit: looking there finds no
      // posting, which costs little and changes no result.
      entry.shards |= change.shards;
      if (entry.frequency > 0) merged.push_back(std::move(entry));
    }
    std::move(word, words.end(), std::back_inserter(merged));
    words = std::move(merged);
  }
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

// Builds the Xapian query of a parsed query string against one index.
class QueryBuilder {
 public:
  QueryBuilder(Xapian::Database& db, OpenIndex& index) : db_(db), index_(index) {}

  Result<Xapian::Query> Build(const std::vector<QueryClause>& clauses) {
    std::vector<Xapian::Query> must, should, must_not;
    for (const QueryClause& clause : clauses) {
      auto q = BuildClause(clause);
      if (!q) return std::unexpected(q.error());
      Xapian::Query query = *q;
      if (clause.boost != 1.0 && clause.occur != Occur::kMustNot) {
        query = Xapian::Query(Xapian::Query::OP_SCALE_WEIGHT, query, clause.boost);
      }
      switch (clause.occur) {
        case Occur::kMust:
          must.push_back(std::move(query));
          break;
        case Occur::kShould:
          should.push_back(std::move(query));
          break;
        case Occur::kMustNot:
          must_not.push_back(std::move(query));
          break;
      }
    }
    if (must.empty() && should.empty()) return Xapian::Query::MatchNothing;
    Xapian::Query positive;
    if (must.empty()) {
      positive = Or(should);
    } else {
      positive = Xapian::Query(Xapian::Query::OP_AND, must.begin(), must.end());
      if (!should.empty()) {
        positive = Xapian::Query(Xapian::Query::OP_AND_MAYBE, positive, Or(should));
      }
    }
    if (!must_not.empty()) {
      positive = Xapian::Query(Xapian::Query::OP_AND_NOT, positive, Or(must_not));
    }
    // Everything the match reads is known now: a query over the budget is
    // refused before any posting list is read or merged.
    if (!Spend(MatchWork(clauses.size()))) return TooSlow();
    MergeOnShards();
    return positive;
  }

 private:
  static Xapian::Query Or(const std::vector<Xapian::Query>& queries) {
    return Xapian::Query(Xapian::Query::OP_OR, queries.begin(), queries.end());
  }

  // The term prefixes a clause searches: its field's, or every field's.
  std::vector<std::string> Prefixes(const QueryClause& clause) {
    std::vector<std::string> prefixes;
    if (!clause.field.empty()) {
      prefixes.push_back(FieldPrefix(LowerCase(clause.field)));
    } else {
      for (const auto& [field, slot] : index_.slots) prefixes.push_back(FieldPrefix(field));
    }
    return prefixes;
  }

  Result<Xapian::Query> BuildClause(const QueryClause& clause) {
    std::vector<std::string> prefixes = Prefixes(clause);
    switch (clause.kind) {
      case ClauseKind::kWord:
        return Words(prefixes, clause.text, 0);
      case ClauseKind::kPhrase:
        return Words(prefixes, clause.text, clause.distance);
      case ClauseKind::kFuzzy:
        return Fuzzy(prefixes, clause.text, clause.distance);
      case ClauseKind::kWildcard:
        return Wildcard(prefixes, clause);
      case ClauseKind::kRegex: {
        RE2::Options options;
        options.set_log_errors(false);
        options.set_case_sensitive(false);
        RE2 re(clause.text, options);
        if (!re.ok()) {
          return Fail(Error::WithDetail(ErrInvalidQuery,
                                        fmt::format("bad regular expression ({})", re.error())));
        }
        return Expand(prefixes, re);
      }
      case ClauseKind::kRange:
        return Range(clause);
    }
    return Xapian::Query::MatchNothing;
  }

  // The words of `text` in order, in any of the prefixes' fields: one word
  // is a term (the same word in several fields counts as one word), several
  // are a phrase within one field. Fields that lack a word are left out
  // before Xapian sees them: every shard would otherwise open an empty list
  // for each field, which makes words in any field several times slower.
  Xapian::Query Words(const std::vector<std::string>& prefixes, std::string_view text, int slop) {
    std::vector<std::string> words = SplitWords(text);
    if (words.empty()) return Xapian::Query::MatchNothing;
    auto frequency_of = [&](const std::string& term) -> double {
      return term.size() > kMaxTermBytes ? 0 : db_.get_termfreq(term);
    };
    if (words.size() == 1) {
      std::vector<std::string> terms;
      for (const auto& prefix : prefixes) {
        std::string term = prefix + words[0];
        const double frequency = frequency_of(term);
        if (frequency == 0) continue;
        // The match reads the word's postings on every shard.
        lists_ += index_.shards.size();
        postings_ += frequency;
        terms.push_back(std::move(term));
      }
      return Synonyms(terms);
    }
    std::vector<Xapian::Query> phrases;
    for (const auto& prefix : prefixes) {
      std::vector<Xapian::Query> terms;
      double fewest = 0, all = 0;
      for (const auto& w : words) {
        std::string term = prefix + w;
        const double frequency = frequency_of(term);
        if (frequency == 0) break;
        fewest = terms.empty() ? frequency : std::min(fewest, frequency);
        all += frequency;
        terms.emplace_back(term);
      }
      if (terms.size() != words.size()) continue;
      // The match walks the words' postings to the documents that hold them
      // all, at most as many as the rarest word's, and reads the positions
      // of every word there.
      lists_ += index_.shards.size() * words.size();
      postings_ +=
          kWalkedPosting * all + kPhrasePostings * fewest * static_cast<double>(words.size());
      phrases.emplace_back(Xapian::Query::OP_PHRASE, terms.begin(), terms.end(),
                           static_cast<Xapian::termcount>(words.size() + slop));
    }
    return Or(phrases);
  }

  static Xapian::Query Synonyms(const std::vector<std::string>& terms) {
    if (terms.empty()) return Xapian::Query::MatchNothing;
    if (terms.size() == 1) return Xapian::Query(terms[0]);
    return Xapian::Query(Xapian::Query::OP_SYNONYM, terms.begin(), terms.end());
  }

  // A wildcard word: "*" stands for any run of characters and "?" for one,
  // the rest is literal and lower-cased like the words of the index. Words
  // are matched by code point; the literal start of the pattern bounds the
  // part of each field's sorted words that needs reading.
  Result<Xapian::Query> Wildcard(const std::vector<std::string>& prefixes,
                                 const QueryClause& clause) {
    const std::string& text = clause.text;
    bool only_stars = clause.wildcards.size() == text.size() &&
                      std::all_of(text.begin(), text.end(), [](char c) { return c == '*'; });
    if (only_stars && clause.field.empty()) {
      // Every document, all with the same weight.
      lists_ += index_.shards.size();
      postings_ += db_.get_doccount();
      ties_ += db_.get_doccount();
      return Xapian::Query::MatchAll;
    }
    std::u32string pattern;
    std::size_t literal_start = 0;
    auto add_literal = [&](std::size_t end) {
      if (end > literal_start) {
        pattern += CodePoints(LowerCase(text.substr(literal_start, end - literal_start)));
      }
    };
    for (std::size_t at : clause.wildcards) {
      add_literal(at);
      pattern.push_back(text[at] == '*' ? kAnyRun : kAnyOne);
      literal_start = at + 1;
    }
    add_literal(text.size());
    const std::string lead = LowerCase(text.substr(0, clause.wildcards.front()));
    std::vector<ExpansionSource::Term> terms;
    for (const auto& prefix : prefixes) {
      const auto& words = WordsOf(prefix);
      auto it =
          std::lower_bound(words.begin(), words.end(), lead,
                           [](const auto& entry, const std::string& m) { return entry.word < m; });
      for (; it != words.end() && terms.size() <= kMaxExpansion; ++it) {
        if (!it->word.starts_with(lead)) break;
        if (!Spend(kMatchWork + it->chars.size())) return TooBroad();
        if (GlobMatch(it->chars, pattern)) {
          terms.push_back({prefix + it->word, it->frequency, it->shards});
        }
      }
    }
    return Expansion(std::move(terms));
  }

  // Wildcards in a pattern of code points (no character has these values).
  static constexpr char32_t kAnyRun = 0xFFFFFFFF;
  static constexpr char32_t kAnyOne = 0xFFFFFFFE;

  // Whether the whole of `word` matches `pattern`. On a mismatch the last
  // kAnyRun takes one more character and matching goes on from there, so the
  // cost stays near the word's length for the patterns people type.
  static bool GlobMatch(std::u32string_view word, std::u32string_view pattern) {
    std::size_t w = 0, p = 0;
    std::size_t star = std::u32string_view::npos, resume = 0;
    while (w < word.size()) {
      if (p < pattern.size() && pattern[p] == kAnyRun) {
        star = p++;
        resume = w;
      } else if (p < pattern.size() && (pattern[p] == kAnyOne || pattern[p] == word[w])) {
        ++p;
        ++w;
      } else if (star != std::u32string_view::npos) {
        p = star + 1;
        w = ++resume;
      } else {
        return false;
      }
    }
    while (p < pattern.size() && pattern[p] == kAnyRun) ++p;
    return p == pattern.size();
  }

  // The words of an expansion, matched as one word.
  Result<Xapian::Query> Expansion(std::vector<ExpansionSource::Term> terms) {
    if (terms.size() > kMaxExpansion) {
      return Fail(Error::WithDetail(
          ErrInvalidQuery,
          fmt::format("the pattern matches more than {} words; make it narrower", kMaxExpansion)));
    }
    // Reading and merging the words' postings: a list on each shard that
    // holds the word, and every posting. The match then reads the merged
    // list, at most one posting per document.
    std::size_t merge_lists = 0;
    double postings = 0;
    for (const ExpansionSource::Term& term : terms) {
      merge_lists += static_cast<std::size_t>(std::popcount(term.shards));
      postings += term.frequency;
    }
    if (!Spend(kMergeListWork * merge_lists +
               static_cast<std::size_t>(kMergePostingWork * postings))) {
      return TooBroad();
    }
    if (terms.empty()) return Xapian::Query::MatchNothing;
    postings_ += kSourcePostings * std::min(postings, static_cast<double>(db_.get_doccount()));
    if (terms.size() == 1) return Xapian::Query(terms[0].term);
    auto shared = ExpansionSource::Make(db_, index_.shards.size(), std::move(terms));
    // Merged once the whole query is known to be within the budget.
    if (shared->terms.size() >= kParallelMergeTerms) to_merge_.push_back(shared);
    auto source = std::make_unique<ExpansionSource>(std::move(shared));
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

  // The words of the vocabulary of the field of `prefix`.
  const std::vector<search_internal::WordEntry>& WordsOf(const std::string& prefix) {
    static const std::vector<search_internal::WordEntry> kNone;
    const auto& by_field = VocabularyOf(index_).by_field;
    // "F<field>:" -> "<field>"
    auto it = by_field.find(prefix.substr(1, prefix.size() - 2));
    return it == by_field.end() ? kNone : it->second;
  }

  // Every word that the whole of `re` matches. A word needs at least one of
  // the regular expression's required substrings to match (when it has
  // any), which is checked before running the expression itself.
  Result<Xapian::Query> Expand(const std::vector<std::string>& prefixes, const RE2& re) {
    std::string min, max;
    bool bounded = re.PossibleMatchRange(&min, &max, 16);
    const std::vector<std::string> atoms = RequiredSubstrings(re);
    auto may_match = [&](const std::string& word) {
      if (atoms.empty()) return true;
      // The substrings are lower-cased ASCII; other letters may fold in ways
      // they do not tell.
      if (std::any_of(word.begin(), word.end(), [](char c) { return (c & 0x80) != 0; })) {
        return true;
      }
      return std::any_of(atoms.begin(), atoms.end(), [&](const std::string& atom) {
        return word.find(atom) != std::string::npos;
      });
    };
    std::vector<ExpansionSource::Term> terms;
    for (const auto& prefix : prefixes) {
      const auto& words = WordsOf(prefix);
      auto it = words.begin();
      if (bounded) {
        it = std::lower_bound(
            words.begin(), words.end(), min,
            [](const auto& entry, const std::string& m) { return entry.word < m; });
      }
      for (; it != words.end() && terms.size() <= kMaxExpansion; ++it) {
        if (bounded && it->word > max) break;
        // Looking for the required substrings reads the word.
        if (!Spend(1 + it->word.size())) return TooBroad();
        if (!may_match(it->word)) continue;
        if (!Spend(kMatchWork + it->word.size())) return TooBroad();
        if (RE2::FullMatch(it->word, re)) {
          terms.push_back({prefix + it->word, it->frequency, it->shards});
        }
      }
    }
    return Expansion(std::move(terms));
  }

  // Substrings of which any text matching `re` holds at least one (as RE2's
  // prefilter finds them, lower-cased), or none when it cannot tell or when
  // one of them is not plain ASCII.
  static std::vector<std::string> RequiredSubstrings(const RE2& re) {
    re2::FilteredRE2 filter(/*min_atom_len=*/2);
    int id = 0;
    if (filter.Add(re.pattern(), re.options(), &id) != RE2::NoError) return {};
    std::vector<std::string> atoms;
    filter.Compile(&atoms);
    for (const std::string& atom : atoms) {
      if (atom.empty() ||
          std::any_of(atom.begin(), atom.end(), [](char c) { return (c & 0x80) != 0; })) {
        return {};
      }
    }
    return atoms;
  }

  // Every word within `distance` edits of `word`; the word itself weighs
  // extra, so exact matches rank first.
  Result<Xapian::Query> Fuzzy(const std::vector<std::string>& prefixes, std::string_view word,
                              int distance) {
    std::string lower = LowerCase(word);
    if (distance == 0 || lower.empty()) return Words(prefixes, lower, 0);
    std::u32string target = CodePoints(lower);
    const std::size_t shortest =
        target.size() > static_cast<std::size_t>(distance) ? target.size() - distance : 0;
    const std::size_t longest = target.size() + distance;
    std::vector<ExpansionSource::Term> terms;
    std::vector<std::string> exact;
    for (const auto& prefix : prefixes) {
      for (const auto& entry : WordsOf(prefix)) {
        if (!Spend(1)) return TooBroad();
        if (entry.chars.size() < shortest || entry.chars.size() > longest) continue;
        if (!Spend(kMatchWork + target.size() * entry.chars.size())) return TooBroad();
        if (EditDistance(target, entry.chars, distance) > distance) continue;
        terms.push_back({prefix + entry.word, entry.frequency, entry.shards});
        if (entry.word == lower) exact.push_back(prefix + entry.word);
        if (terms.size() > kMaxExpansion) break;
      }
    }
    auto variants = Expansion(std::move(terms));
    if (!variants || exact.empty()) return variants;
    return Xapian::Query(Xapian::Query::OP_OR, Synonyms(exact), *variants);
  }

  Result<Xapian::Query> Range(const QueryClause& clause) {
    auto base = index_.Slot(LowerCase(clause.field), /*create=*/false);
    if (!base) return Xapian::Query::MatchNothing;
    Xapian::valueno slot = *base + (clause.range_is_date ? 1 : 0);
    auto bound = [&](int step) {
      if (clause.range_is_date) {
        return step == 0 ? SortableDate(clause.range_date)
                         : SortableDateStep(clause.range_date, step);
      }
      double v = clause.range_number;
      if (step > 0) v = std::nextafter(v, HUGE_VAL);
      if (step < 0) v = std::nextafter(v, -HUGE_VAL);
      return Xapian::sortable_serialise(v);
    };
    std::optional<std::string> low, high;
    switch (clause.range_op) {
      case RangeOp::kGreater:
        low = bound(+1);
        break;
      case RangeOp::kGreaterOrEqual:
        low = bound(0);
        break;
      case RangeOp::kLess:
        high = bound(-1);
        break;
      case RangeOp::kLessOrEqual:
        high = bound(0);
        break;
    }
    std::vector<const search_internal::ValueTable::Column*> columns;
    for (const auto& shard : index_.shards) {
      columns.push_back(shard->Values().Get(slot));
      // The match reads every value of the slot; those in range all weigh
      // the same.
      if (columns.back() != nullptr) {
        postings_ += static_cast<double>(columns.back()->size());
        ties_ += static_cast<double>(columns.back()->size());
      }
    }
    auto source = std::make_unique<RangeSource>(std::move(columns), std::move(low), std::move(high),
                                                kConstantClauseWeight);
    return Xapian::Query(source.release()->release());
  }

  // The work budget of a query, in units of about 3 ns of one core
  // (kMaxQueryWork, some 0.1 s). The query is first built without reading
  // any posting, counting what the match will read; the counts come from
  // the words' document frequencies.
  //
  // Expanding patterns (wildcards, regular expressions and fuzzy words),
  // spent as it goes: looking at a word of the index costs 1 (a regular
  // expression's search for its required substrings 1 plus the word's
  // length); matching a pattern against it kMatchWork more plus its length
  // (for an edit distance, the product of both lengths); then, per word it
  // expands to, kMergeListWork for each shard that holds the word and
  // kMergePostingWork per posting, for reading and merging the postings.
  //
  // The match (MatchWork): kListWork per posting list opened on a shard and
  // kPostingWork per posting read (a phrase walks its words' postings at
  // kWalkedPosting each and reads the positions of each word, at
  // kPhrasePostings, in at most as many documents as its rarest word has;
  // an expansion reads its merged list at kSourcePostings, a bare "*" every
  // document, a range every value of its slot), more
  // per posting when many clauses are joined (the matcher's tree of
  // clauses grows); and kTieWork per document of equal weight (a bare "*",
  // a range), whose identifier is read to order it.
  //
  // So at 100,000 items some fifteen fuzzy words run, a pattern that
  // expands to 10,000 words, or words that occur two million times in all;
  // more is refused before the long part starts.
  static constexpr std::size_t kMatchWork = 16;
  static constexpr std::size_t kMergeListWork = 600;
  static constexpr double kMergePostingWork = 12;
  static constexpr std::size_t kListWork = 250;
  static constexpr double kPostingWork = 13;
  static constexpr double kPhrasePostings = 3;
  static constexpr double kWalkedPosting = 0.25;
  static constexpr double kSourcePostings = 3;
  static constexpr double kTieWork = 180;

  // The work of the match of a query of `clauses` clauses.
  std::size_t MatchWork(std::size_t clauses) const {
    const double fan_in =
        std::max(1.0, 0.55 * std::log2(static_cast<double>(std::max<std::size_t>(clauses, 1))));
    const double ties = std::min(ties_, static_cast<double>(db_.get_doccount()));
    return kListWork * lists_ +
           static_cast<std::size_t>(kPostingWork * fan_in * postings_ + kTieWork * ties);
  }

  // Adds work; false once the query is over its budget.
  bool Spend(std::size_t units) {
    work_ += units;
    return work_ <= kMaxQueryWork;
  }

  static std::unexpected<Error> TooBroad() {
    return Fail(Error::WithDetail(
        ErrInvalidQuery,
        "its patterns would take too long to expand; use fewer or more specific ones"));
  }
  static std::unexpected<Error> TooSlow() {
    return Fail(Error::WithDetail(
        ErrInvalidQuery, "it would take too long to run; use fewer or more specific words"));
  }

  Xapian::Database& db_;
  OpenIndex& index_;
  std::size_t work_ = 0;
  // What the match will read (see MatchWork).
  std::size_t lists_ = 0;
  double postings_ = 0;
  double ties_ = 0;
  // The large expansions whose postings the shards merge before the match.
  std::vector<std::shared_ptr<ExpansionSource::Shared>> to_merge_;
};

}  // namespace

RiffleMemorySearchEngine::RiffleMemorySearchEngine(int shards)
    : shard_count_(std::clamp(shards, 1, 64)) {}

RiffleMemorySearchEngine::~RiffleMemorySearchEngine() { (void)Close(); }

Status RiffleMemorySearchEngine::Open() {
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

Status RiffleMemorySearchEngine::Close() {
  std::unique_ptr<OpenIndex> index;
  {
    std::lock_guard lock(mu_);
    index = std::move(index_);
  }
  return CloseIndex(std::move(index));
}

Status RiffleMemorySearchEngine::TakeIndex(RiffleMemorySearchEngine& built) {
  if (&built == this) return {};
  std::unique_ptr<OpenIndex> old;
  {
    std::scoped_lock lock(mu_, built.mu_);
    old = std::move(index_);
    index_ = std::move(built.index_);
  }
  return CloseIndex(std::move(old));
}

Status RiffleMemorySearchEngine::Index(std::string_view id, const Json& document) {
  std::lock_guard lock(mu_);
  if (!index_) return {};
  if (id.empty()) return Fail("search index: empty identifier");
  if (id.size() > kMaxIdentifierBytes) {
    return Failf("search index: identifier longer than {} bytes", kMaxIdentifierBytes);
  }
  if (!document.is_object()) {
    return Failf("search index: document is {}, not an object", document.type_name());
  }
  Flattener flattener(*index_);
  auto s = flattener.AddObject(document, "", 0);
  if (!s) return FailWrap("search index", s.error());
  Operation op;
  op.id = std::string(id);
  op.leaves = flattener.TakeLeaves();
  ++index_->generation;
  index_->ShardOf(id).Push(std::move(op));
  return {};
}

Status RiffleMemorySearchEngine::Delete(std::string_view id) {
  std::lock_guard lock(mu_);
  if (!index_ || id.empty() || id.size() > kMaxIdentifierBytes) return {};
  Operation op;
  op.id = std::string(id);
  op.remove = true;
  ++index_->generation;
  index_->ShardOf(id).Push(std::move(op));
  return {};
}

Result<std::vector<std::string>> RiffleMemorySearchEngine::Query(std::string_view text) {
  std::lock_guard lock(mu_);
  if (!index_) return std::vector<std::string>{};
  auto clauses = ParseQueryString(text);
  if (!clauses) return std::unexpected(clauses.error());
  index_->WaitIdle();
  if (auto failure = index_->TakeFailure()) {
    return Fail(Error::Wrap("search index is incomplete", *failure));
  }
  try {
    Xapian::Database db = index_->Combined();
    QueryBuilder builder(db, *index_);
    auto query = builder.Build(*clauses);
    if (!query) return std::unexpected(query.error());
    std::vector<std::string> ids;
    if (query->empty()) return ids;
    Xapian::Enquire enquire(db);
    enquire.set_query(*query);
    enquire.set_sort_by_relevance_then_value(search_internal::kIdSlot, /*reverse=*/false);
    Xapian::MSet mset = enquire.get_mset(0, kMaxHits);
    ids.reserve(mset.size());
    for (auto it = mset.begin(); it != mset.end(); ++it)
      ids.push_back(it.get_document().get_data());
    return ids;
  } catch (...) {
    return Fail(CurrentError("run the query"));
  }
}

Status RiffleMemorySearchEngine::PrepareWordLists() {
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

Status RiffleMemorySearchEngine::AddStandIns(std::size_t documents, std::uint64_t words) {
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

bool RiffleMemorySearchEngine::IsOpen() const {
  std::lock_guard lock(mu_);
  return index_ != nullptr;
}

std::size_t RiffleMemorySearchEngine::DocumentCount() {
  std::lock_guard lock(mu_);
  if (!index_) return 0;
  return SumOverShards(*index_, [](Xapian::Database& db) { return db.get_doccount(); });
}

std::uint64_t RiffleMemorySearchEngine::TotalLength() {
  std::lock_guard lock(mu_);
  if (!index_) return 0;
  return SumOverShards(*index_, [](Xapian::Database& db) { return db.get_total_length(); });
}

}  // namespace tarnwick::search
