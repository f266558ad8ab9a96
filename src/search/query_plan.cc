#include "search/query_plan.h"

#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <iterator>
#include <span>

#include "base/user_text.h"
#include "search/document_reading.h"
#include "search/query_errors.h"
#include "search/search_engine.h"
#include "search/text_analysis.h"

namespace tarnwick::search::search_internal {
namespace {

// The arena of the word lists is copied anew only once the words dropped
// from them take at least this many bytes (and half of it).
constexpr std::size_t kMinDroppedWordBytes = std::size_t{1} << 20;

// Builds the plan of a parsed query string against one index.
class PlanBuilder {
 public:
  explicit PlanBuilder(PlanIndex& index) : index_(index) {}

  Result<Plan> Build(const std::vector<QueryClause>& clauses) {
    std::vector<Plan> must, should, must_not;
    for (const QueryClause& clause : clauses) {
      auto q = BuildClause(clause);
      if (!q) return std::unexpected(q.error());
      Plan query = std::move(*q);
      if (clause.boost != 1.0 && clause.occur != Occur::kMustNot) {
        query = Scale(std::move(query), clause.boost);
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
    if (must.empty() && should.empty()) return Plan::Nothing();
    // Everything the match reads is known now: a query over the budget is
    // refused before any posting list is read or merged.
    if (!Spend(MatchWork(clauses.size()))) return TooSlow();
    Plan positive;
    if (must.empty()) {
      positive = Join(Plan::Kind::kOr, std::move(should));
    } else {
      positive = Join(Plan::Kind::kAnd, std::move(must));
      if (!should.empty()) {
        positive = Pair(Plan::Kind::kAndMaybe, std::move(positive),
                        Join(Plan::Kind::kOr, std::move(should)));
      }
    }
    if (!must_not.empty()) {
      positive = Pair(Plan::Kind::kAndNot, std::move(positive),
                      Join(Plan::Kind::kOr, std::move(must_not)));
    }
    return positive;
  }

 private:
  static Plan Scale(Plan child, double factor) {
    Plan plan;
    plan.kind = Plan::Kind::kScale;
    plan.factor = factor;
    plan.children.push_back(std::move(child));
    return plan;
  }

  static Plan Join(Plan::Kind kind, std::vector<Plan> children) {
    Plan plan;
    plan.kind = kind;
    plan.children = std::move(children);
    return plan;
  }

  static Plan Pair(Plan::Kind kind, Plan first, Plan second) {
    Plan plan;
    plan.kind = kind;
    plan.children.push_back(std::move(first));
    plan.children.push_back(std::move(second));
    return plan;
  }

  // The fields a clause searches: its own, or every field.
  std::vector<std::string> Fields(const QueryClause& clause) {
    std::vector<std::string> fields;
    if (!clause.field.empty()) {
      fields.push_back(LowerCase(clause.field));
    } else {
      for (const auto& [field, slot] : index_.Fields().slots) fields.push_back(field);
    }
    return fields;
  }

  Result<Plan> BuildClause(const QueryClause& clause) {
    std::vector<std::string> fields = Fields(clause);
    switch (clause.kind) {
      case ClauseKind::kWord:
        return Words(fields, clause.text, 0);
      case ClauseKind::kPhrase:
        return Words(fields, clause.text, clause.distance);
      case ClauseKind::kFuzzy:
        return Fuzzy(fields, clause.text, clause.distance);
      case ClauseKind::kWildcard:
        return Wildcard(fields, clause);
      case ClauseKind::kRegex: {
        RE2::Options options;
        options.set_log_errors(false);
        options.set_case_sensitive(false);
        RE2 re(clause.text, options);
        if (!re.ok()) {
          return Fail(InvalidQuery(UserText::Of(query_text::kBadPattern, {{"Cause", re.error()}})));
        }
        return Expand(fields, re);
      }
      case ClauseKind::kRange:
        return Range(clause);
    }
    return Plan::Nothing();
  }

  // The words of `text` in order, in any of the fields: one word is a term
  // (the same word in several fields counts as one word), several are a
  // phrase within one field. Fields that lack a word are left out.
  Plan Words(const std::vector<std::string>& fields, std::string_view text, int slop) {
    std::vector<std::string> words = SplitWords(text);
    if (words.empty()) return Plan::Nothing();
    const double shards = static_cast<double>(index_.ShardCount());
    if (words.size() == 1) {
      std::vector<std::string> terms;
      for (const auto& field : fields) {
        std::string term = FieldPrefix(field) + words[0];
        const double frequency = index_.TermFrequency(term);
        if (frequency == 0) continue;
        // The match reads the word's postings on every shard.
        lists_ += shards;
        postings_ += frequency;
        terms.push_back(std::move(term));
      }
      return Synonyms(std::move(terms));
    }
    std::vector<Plan> phrases;
    for (const auto& field : fields) {
      const std::string prefix = FieldPrefix(field);
      Plan phrase;
      phrase.kind = Plan::Kind::kPhrase;
      double fewest = 0, all = 0;
      for (const auto& w : words) {
        std::string term = prefix + w;
        const double frequency = index_.TermFrequency(term);
        if (frequency == 0) break;
        fewest = phrase.terms.empty() ? frequency : std::min(fewest, frequency);
        all += frequency;
        phrase.terms.push_back(std::move(term));
      }
      if (phrase.terms.size() != words.size()) continue;
      // The match walks the words' postings to the documents that hold them
      // all, at most as many as the rarest word's, and reads the positions
      // of every word there.
      lists_ += shards * static_cast<double>(words.size());
      postings_ +=
          kWalkedPosting * all + kPhrasePostings * fewest * static_cast<double>(words.size());
      phrase.window = static_cast<uint32_t>(words.size() + slop);
      phrases.push_back(std::move(phrase));
    }
    return Join(Plan::Kind::kOr, std::move(phrases));
  }

  static Plan Synonyms(std::vector<std::string> terms) {
    if (terms.empty()) return Plan::Nothing();
    Plan plan;
    plan.kind = Plan::Kind::kTerms;
    plan.terms = std::move(terms);
    return plan;
  }

  // A wildcard word: "*" stands for any run of characters and "?" for one,
  // the rest is literal and lower-cased like the words of the index. Words
  // are matched by code point; the literal start of the pattern bounds the
  // part of each field's sorted words that needs reading.
  Result<Plan> Wildcard(const std::vector<std::string>& fields, const QueryClause& clause) {
    const std::string& text = clause.text;
    bool only_stars = clause.wildcards.size() == text.size() &&
                      std::all_of(text.begin(), text.end(), [](char c) { return c == '*'; });
    const double documents = static_cast<double>(index_.DocumentCount());
    if (only_stars && clause.field.empty()) {
      // Every document, all with the same weight.
      lists_ += static_cast<double>(index_.ShardCount());
      postings_ += documents;
      ties_ += documents;
      Plan all;
      all.kind = Plan::Kind::kAll;
      return all;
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
    std::vector<ExpandedTerm> terms;
    for (const auto& field : fields) {
      const auto& words = index_.WordsOf(field);
      auto it =
          std::lower_bound(words.begin(), words.end(), lead,
                           [](const auto& entry, const std::string& m) { return entry.word < m; });
      for (; it != words.end() && terms.size() <= kMaxExpansion; ++it) {
        if (!it->word.starts_with(lead)) break;
        if (!Spend(kMatchWork + it->length)) return TooBroad();
        if (GlobMatch(it->word, it->length, pattern)) {
          terms.push_back({FieldPrefix(field).append(it->word), it->frequency, it->shards});
        }
      }
    }
    return Expansion(std::move(terms));
  }

  // Wildcards in a pattern of code points (no character has these values).
  static constexpr char32_t kAnyRun = 0xFFFFFFFF;
  static constexpr char32_t kAnyOne = 0xFFFFFFFE;

  // Whether the whole of the word of `length` code points matches
  // `pattern`. A word of as many code points as bytes is matched byte by
  // byte (each byte is its code point), any other one by its code points.
  bool GlobMatch(std::string_view word, std::size_t length, std::u32string_view pattern) {
    if (length == word.size()) return GlobMatch(word, pattern);
    CodePoints(word, chars_);
    return GlobMatch(std::u32string_view(chars_), pattern);
  }

  static char32_t CodeAt(std::string_view word, std::size_t at) {
    return static_cast<unsigned char>(word[at]);
  }
  static char32_t CodeAt(std::u32string_view word, std::size_t at) { return word[at]; }

  // Whether the whole of `word` matches `pattern`. On a mismatch the last
  // kAnyRun takes one more character and matching goes on from there, so the
  // cost stays near the word's length for the patterns people type.
  template <typename Word>
  static bool GlobMatch(Word word, std::u32string_view pattern) {
    std::size_t w = 0, p = 0;
    std::size_t star = std::u32string_view::npos, resume = 0;
    while (w < word.size()) {
      if (p < pattern.size() && pattern[p] == kAnyRun) {
        star = p++;
        resume = w;
      } else if (p < pattern.size() && (pattern[p] == kAnyOne || pattern[p] == CodeAt(word, w))) {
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
  Result<Plan> Expansion(std::vector<ExpandedTerm> terms) {
    if (terms.size() > kMaxExpansion) {
      return Fail(InvalidQuery(
          UserText::Of(query_text::kPatternTooWide, {{"Limit", std::to_string(kMaxExpansion)}})));
    }
    // Reading and merging the words' postings: a list on each shard that
    // holds the word, and every posting. The match then reads the merged
    // list, at most one posting per document.
    std::size_t merge_lists = 0;
    double postings = 0;
    for (const ExpandedTerm& term : terms) {
      merge_lists += static_cast<std::size_t>(std::popcount(term.shards));
      postings += term.frequency;
    }
    if (!Spend(kMergeListWork * merge_lists +
               static_cast<std::size_t>(kMergePostingWork * postings))) {
      return TooBroad();
    }
    if (terms.empty()) return Plan::Nothing();
    postings_ += kSourcePostings * std::min(postings, static_cast<double>(index_.DocumentCount()));
    if (terms.size() == 1) return Synonyms({std::move(terms[0].term)});
    Plan plan;
    plan.kind = Plan::Kind::kExpansion;
    plan.expanded = std::move(terms);
    return plan;
  }

  // Every word that the whole of `re` matches. A word needs at least one of
  // the regular expression's required substrings to match (when it has
  // any), which is checked before running the expression itself.
  Result<Plan> Expand(const std::vector<std::string>& fields, const RE2& re) {
    std::string min, max;
    bool bounded = re.PossibleMatchRange(&min, &max, 16);
    const std::vector<std::string> atoms = RequiredSubstrings(re);
    auto may_match = [&](std::string_view word) {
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
    std::vector<ExpandedTerm> terms;
    for (const auto& field : fields) {
      const auto& words = index_.WordsOf(field);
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
          terms.push_back({FieldPrefix(field).append(it->word), it->frequency, it->shards});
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
  Result<Plan> Fuzzy(const std::vector<std::string>& fields, std::string_view word, int distance) {
    std::string lower = LowerCase(word);
    if (distance == 0 || lower.empty()) return Words(fields, lower, 0);
    const std::u32string target = CodePoints(lower);
    EditDistanceFrom from(target);
    const std::size_t shortest =
        target.size() > static_cast<std::size_t>(distance) ? target.size() - distance : 0;
    const std::size_t longest = target.size() + distance;
    std::vector<ExpandedTerm> terms;
    std::vector<std::string> exact;
    for (const auto& field : fields) {
      for (const auto& entry : index_.WordsOf(field)) {
        if (!Spend(1)) return TooBroad();
        if (entry.length < shortest || entry.length > longest) continue;
        if (!Spend(kMatchWork + target.size() * entry.length)) return TooBroad();
        if (from.To(entry.word, entry.length, distance) > distance) continue;
        terms.push_back({FieldPrefix(field).append(entry.word), entry.frequency, entry.shards});
        if (entry.word == lower) exact.push_back(FieldPrefix(field).append(entry.word));
        if (terms.size() > kMaxExpansion) break;
      }
    }
    auto variants = Expansion(std::move(terms));
    if (!variants || exact.empty()) return variants;
    std::vector<Plan> both;
    both.push_back(Synonyms(std::move(exact)));
    both.push_back(std::move(*variants));
    return Join(Plan::Kind::kOr, std::move(both));
  }

  Result<Plan> Range(const QueryClause& clause) {
    auto base = index_.Fields().slots.find(LowerCase(clause.field));
    if (base == index_.Fields().slots.end()) return Plan::Nothing();
    const Slot slot = base->second + (clause.range_is_date ? 1 : 0);
    auto bound = [&](int step) {
      if (clause.range_is_date) {
        return step == 0 ? SortableDate(clause.range_date)
                         : SortableDateStep(clause.range_date, step);
      }
      double v = clause.range_number;
      if (step > 0) v = std::nextafter(v, HUGE_VAL);
      if (step < 0) v = std::nextafter(v, -HUGE_VAL);
      return SortableNumber(v);
    };
    Plan plan;
    plan.kind = Plan::Kind::kRange;
    plan.slot = slot;
    switch (clause.range_op) {
      case RangeOp::kGreater:
        plan.low = bound(+1);
        break;
      case RangeOp::kGreaterOrEqual:
        plan.low = bound(0);
        break;
      case RangeOp::kLess:
        plan.high = bound(-1);
        break;
      case RangeOp::kLessOrEqual:
        plan.high = bound(0);
        break;
    }
    // The match reads every value of the slot; those in range all weigh the
    // same.
    const double values = index_.ValueCount(slot);
    postings_ += values;
    ties_ += values;
    return plan;
  }

  // The work budget of a query, in units of about 3 ns of one core
  // (kMaxQueryWork, some 0.1 s). The query is first planned without reading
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
  static constexpr double kListWork = 250;
  static constexpr double kPostingWork = 13;
  static constexpr double kPhrasePostings = 3;
  static constexpr double kWalkedPosting = 0.25;
  static constexpr double kSourcePostings = 3;
  static constexpr double kTieWork = 180;

  // The work of the match of a query of `clauses` clauses.
  std::size_t MatchWork(std::size_t clauses) {
    const double fan_in =
        std::max(1.0, 0.55 * std::log2(static_cast<double>(std::max<std::size_t>(clauses, 1))));
    const double ties = std::min(ties_, static_cast<double>(index_.DocumentCount()));
    return static_cast<std::size_t>(kListWork * lists_) +
           static_cast<std::size_t>(kPostingWork * fan_in * postings_ + kTieWork * ties);
  }

  // Adds work; false once the query is over its budget.
  bool Spend(std::size_t units) {
    work_ += units;
    return work_ <= kMaxQueryWork;
  }

  static std::unexpected<Error> TooBroad() {
    return Fail(InvalidQuery(UserText::Of(query_text::kPatternsTooBroad)));
  }
  static std::unexpected<Error> TooSlow() {
    return Fail(InvalidQuery(UserText::Of(query_text::kTooSlow)));
  }

  PlanIndex& index_;
  // The code points of the word being matched against a wildcard.
  std::u32string chars_;
  std::size_t work_ = 0;
  // What the match will read (see MatchWork).
  double lists_ = 0;
  double postings_ = 0;
  double ties_ = 0;
};

}  // namespace

std::string_view WordArena::Keep(std::string_view word) {
  if (word.size() > room_) {
    // Blocks grow with the arena, so that a few words take little room and
    // many take few blocks.
    const std::size_t size =
        std::max(word.size(), std::clamp(bytes_, kMinBlockBytes, kMaxBlockBytes));
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    next_ = blocks_.back().get();
    room_ = size;
    bytes_ += size;
  }
  char* at = next_;
  std::copy(word.begin(), word.end(), at);
  next_ += word.size();
  room_ -= word.size();
  return {at, word.size()};
}

WordEntry Vocabulary::Entry(std::string_view word, double frequency, uint64_t shards) {
  WordEntry entry;
  entry.word = words.Keep(word);
  entry.length = static_cast<uint32_t>(CodePointCount(word));
  entry.frequency = frequency;
  entry.shards = shards;
  return entry;
}

std::size_t Vocabulary::MemoryUse() const {
  std::size_t bytes = words.Bytes();
  for (const auto& [field, entries] : by_field) bytes += entries.capacity() * sizeof(WordEntry);
  return bytes;
}

void Vocabulary::ReclaimWords() {
  if (dropped_bytes < kMinDroppedWordBytes || dropped_bytes * 2 < words.Bytes()) return;
  WordArena kept;
  for (auto& [field, entries] : by_field) {
    for (WordEntry& entry : entries) entry.word = kept.Keep(entry.word);
  }
  words = std::move(kept);
  dropped_bytes = 0;
}

void ApplyWordChanges(WordChanges changes, Vocabulary& vocabulary) {
  struct Change {
    std::string word;
    WordChange change;
  };
  std::unordered_map<std::string, std::vector<Change>> by_field;
  for (auto& [term, change] : changes) {
    if (change.delta == 0 && change.shards == 0) continue;
    std::string_view field, word;
    if (!SplitTerm(term, field, word)) continue;
    by_field[std::string(field)].push_back({std::string(word), change});
  }
  for (auto& [field, field_changes] : by_field) {
    std::sort(field_changes.begin(), field_changes.end(),
              [](const Change& a, const Change& b) { return a.word < b.word; });
    std::vector<WordEntry>& words = vocabulary.by_field[field];
    std::vector<WordEntry> merged;
    merged.reserve(words.size() + field_changes.size());
    auto word = words.begin();
    for (const Change& change : field_changes) {
      for (; word != words.end() && word->word < change.word; ++word) {
        merged.push_back(std::move(*word));
      }
      WordEntry entry;
      if (word != words.end() && word->word == change.word) {
        entry = *word++;
      } else {
        entry = vocabulary.Entry(change.word, 0, 0);
      }
      entry.frequency += static_cast<double>(change.change.delta);
      // A shard that lost the word keeps its bit: looking there finds no
      // posting, which costs little and changes no result.
      entry.shards |= change.change.shards;
      if (entry.frequency > 0) {
        merged.push_back(entry);
      } else {
        vocabulary.dropped_bytes += entry.word.size();
      }
    }
    std::move(word, words.end(), std::back_inserter(merged));
    words = std::move(merged);
  }
  vocabulary.ReclaimWords();
}

Result<Plan> MakePlan(const std::vector<QueryClause>& clauses, PlanIndex& index) {
  return PlanBuilder(index).Build(clauses);
}

int EditDistance(std::u32string_view a, std::u32string_view b, int max) {
  const int n = static_cast<int>(a.size()), m = static_cast<int>(b.size());
  if (std::abs(n - m) > max) return max + 1;
  // Only the cells within `max` of the diagonal can stay within `max`; every
  // value above it counts as max + 1 (a cell's value never falls below that
  // of the cells it is made from). Three rows of m + 1 cells, on the stack
  // for the words of the index.
  const int over = max + 1;
  constexpr int kStackCells = 3 * 128;
  std::array<int, kStackCells> stack;
  std::vector<int> heap;
  std::span<int> cells(stack);
  if (3 * (m + 1) > kStackCells) {
    heap.resize(3 * static_cast<std::size_t>(m + 1));
    cells = heap;
  }
  int* rows = &cells[0];
  int* prev2 = rows;
  int* prev = rows + (m + 1);
  int* cur = rows + 2 * (m + 1);
  std::fill(rows, rows + 3 * (m + 1), over);
  for (int j = 0; j <= std::min(m, max); ++j) prev[j] = j;
  for (int i = 1; i <= n; ++i) {
    const int low = std::max(1, i - max), high = std::min(m, i + max);
    // The cell left of the band, which an earlier row may have filled.
    cur[low - 1] = low == 1 ? std::min(i, over) : over;
    int row_min = cur[low - 1];
    for (int j = low; j <= high; ++j) {
      const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      int v = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        v = std::min(v, prev2[j - 2] + 1);
      }
      cur[j] = std::min(v, over);
      row_min = std::min(row_min, cur[j]);
    }
    if (row_min > max) return over;
    int* oldest = prev2;
    prev2 = prev;
    prev = cur;
    cur = oldest;
  }
  return std::min(prev[m], over);
}

EditDistanceFrom::EditDistanceFrom(std::u32string_view target) : target_(target) {
  if (target_.size() > 64) return;
  for (std::size_t i = 0; i < target_.size(); ++i) {
    if (target_[i] < byte_masks_.size()) byte_masks_[target_[i]] |= uint64_t{1} << i;
  }
}

int EditDistanceFrom::To(std::string_view word, std::size_t length, int max) {
  const std::size_t m = target_.size();
  if ((length > m ? length - m : m - length) > static_cast<std::size_t>(max)) return max + 1;
  if (length != word.size() || m == 0 || m > 64) {
    CodePoints(word, chars_);
    return EditDistance(target_, chars_, max);
  }
  // Each byte of the word is a code point. Every one that the target lacks
  // takes an edit of its own (a swap moves only characters that match), so
  // a word with too many of those is told apart first, at little cost.
  int lacking = 0;
  for (char c : word) lacking += byte_masks_[static_cast<unsigned char>(c)] == 0;
  if (lacking > max) return max + 1;
  // The distance table with the target down and the word across, a column
  // (a character of the word) at a time, as bit vectors over the target's
  // positions: vp and vn where a cell is one more or one less than the one
  // above it, d0 where it equals its upper left neighbour (the characters
  // match, or the pair swaps with the column before), hp and hn where it is
  // one more or one less than its left neighbour. The bottom cell, the
  // distance so far, follows hp and hn there (Hyyrö's bit-parallel form of
  // the table).
  const uint64_t bottom = uint64_t{1} << (m - 1);
  uint64_t vp = m == 64 ? ~uint64_t{0} : (uint64_t{1} << m) - 1;
  uint64_t vn = 0, d0 = 0, previous = 0;
  int distance = static_cast<int>(m);
  for (char c : word) {
    const uint64_t pm = byte_masks_[static_cast<unsigned char>(c)];
    d0 = ((((~d0) & pm) << 1) & previous) | (((pm & vp) + vp) ^ vp) | pm | vn;
    uint64_t hp = vn | ~(d0 | vp);
    const uint64_t hn = vp & d0;
    if (hp & bottom) {
      ++distance;
    } else if (hn & bottom) {
      --distance;
    }
    hp = (hp << 1) | 1;  // the top row counts the word's characters
    vp = (hn << 1) | ~(d0 | hp);
    vn = d0 & hp;
    previous = pm;
  }
  return std::min(distance, max + 1);
}

}  // namespace tarnwick::search::search_internal
