// Query plans: internal to the search engines.
//
// A parsed query string (query_string.h) is turned into a plan against one
// index: its clauses as a tree of terms, phrases, pattern expansions and
// ranges joined by the boolean operators, with every pattern already
// expanded over the index's word lists and the query's work budget spent
// (search_engine.h). Both engines run the same plans: RiffleMemorySearchEngine
// over its own compact index, XapianSearchEngine as Xapian queries. The
// plan holds what decides the ranking:
//
//   kTerms      one word (BM25), or the same word in several fields, which
//               weighs as one word: the within-document frequencies summed
//               (at most the document's length), the document frequency
//               estimated as for independent words (Xapian's synonym)
//   kPhrase     the words in order within `window` positions of one field;
//               it weighs as its words do, summed
//   kExpansion  the words of a pattern, weighed as one word like kTerms,
//               with the document frequency of the group estimated from the
//               words' own without rounding (posting_sources.h)
//   kRange      the documents whose slot value lies within the bounds, each
//               weighing kConstantClauseWeight
//   kAll        every document, weighing nothing
//   kScale      its child's weights times `factor` (a factor of 0 makes
//               them all 0)
//   kAnd, kOr   all or any children, weights summed; kAndMaybe: the first
//               child, plus the second's weight where that matches too;
//               kAndNot: the first child without the documents of the
//               second (whose weight does not count)
#ifndef TARNWICK_SEARCH_QUERY_PLAN_H_
#define TARNWICK_SEARCH_QUERY_PLAN_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "search/document.h"
#include "search/query_string.h"

namespace tarnwick::search::search_internal {

// Weight of a clause that has none of its own (ranges), before its boost.
inline constexpr double kConstantClauseWeight = 1.0;

// BM25 parameters, as Xapian's BM25Weight uses them by default.
inline constexpr double kBm25K1 = 1.0;
inline constexpr double kBm25B = 0.5;
inline constexpr double kBm25MinNormLen = 0.5;

// Bytes that stay where they were put until the arena goes: the words of a
// vocabulary, kept in large blocks rather than one heap block per word.
class WordArena {
 public:
  WordArena() = default;
  WordArena(WordArena&& other) noexcept { *this = std::move(other); }
  WordArena& operator=(WordArena&& other) noexcept {
    blocks_ = std::move(other.blocks_);
    other.blocks_.clear();
    next_ = std::exchange(other.next_, nullptr);
    room_ = std::exchange(other.room_, 0);
    bytes_ = std::exchange(other.bytes_, 0);
    return *this;
  }

  // A copy of `word` in the arena.
  std::string_view Keep(std::string_view word);
  // The bytes the arena has taken from the heap.
  std::size_t Bytes() const { return bytes_; }

 private:
  static constexpr std::size_t kMinBlockBytes = std::size_t{4} << 10;
  static constexpr std::size_t kMaxBlockBytes = std::size_t{1} << 20;

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;  // in the last block
  std::size_t room_ = 0;  // left there
  std::size_t bytes_ = 0;
};

// One word of a field, for expanding patterns.
struct WordEntry {
  std::string_view word;  // in its vocabulary's arena
  uint32_t length = 0;    // in code points (CodePointCount)
  double frequency = 0;
  uint64_t shards = 0;  // bit s: shard s holds the word
};

// The words of each field with their document frequencies, sorted. Moves,
// but is not copied: its entries point into its own arena.
struct Vocabulary {
  Vocabulary() = default;
  Vocabulary(Vocabulary&&) = default;
  Vocabulary& operator=(Vocabulary&&) = default;

  // An entry for `word` whose bytes the vocabulary keeps.
  WordEntry Entry(std::string_view word, double frequency, uint64_t shards);
  // Copies the words still listed into a new arena once those dropped from
  // the lists (`dropped_bytes`) take half of it.
  void ReclaimWords();
  // The bytes of the word lists, arena included.
  std::size_t MemoryUse() const;

  std::unordered_map<std::string, std::vector<WordEntry>> by_field;  // lower-cased field
  WordArena words;
  std::size_t dropped_bytes = 0;  // of words no longer listed, still in `words`
  uint64_t generation = 0;
  bool valid = false;
};

// Changes of the document frequencies of terms, with the shards that gained
// them.
struct WordChange {
  int64_t delta = 0;
  uint64_t shards = 0;
};
using WordChanges = std::unordered_map<std::string, WordChange>;  // by term

// Takes `changes` into `vocabulary`: words gained and lost, frequencies.
void ApplyWordChanges(WordChanges changes, Vocabulary& vocabulary);

struct ExpandedTerm {
  std::string term;
  double frequency = 0;  // in the whole index
  uint64_t shards = 0;   // bit s: shard s holds the term
};

struct Plan {
  enum class Kind {
    kNothing,
    kAll,
    kTerms,
    kPhrase,
    kExpansion,
    kRange,
    kScale,
    kAnd,
    kOr,
    kAndMaybe,
    kAndNot
  };
  Kind kind = Kind::kNothing;
  std::vector<std::string> terms;      // kTerms, kPhrase (in order)
  uint32_t window = 0;                 // kPhrase: words plus slop
  std::vector<ExpandedTerm> expanded;  // kExpansion: two or more
  Slot slot = 0;                       // kRange
  std::optional<std::string> low, high;
  double factor = 1;           // kScale
  std::vector<Plan> children;  // kScale: one; kAndMaybe, kAndNot: two

  static Plan Nothing() { return Plan(); }
  bool IsNothing() const { return kind == Kind::kNothing; }
};

// What a plan is made against.
class PlanIndex {
 public:
  // Documents in the index, stand-ins included.
  virtual std::size_t DocumentCount() = 0;
  // The number of documents that hold `term` (0 for a term too long to be
  // in the index).
  virtual double TermFrequency(const std::string& term) = 0;
  // The shards a word's postings are read from: the budget counts a list on
  // each.
  virtual std::size_t ShardCount() = 0;
  virtual const FieldSlots& Fields() = 0;
  // The words of a field (lower-cased name), sorted.
  virtual const std::vector<WordEntry>& WordsOf(const std::string& field) = 0;
  // The values a range over `slot` reads.
  virtual double ValueCount(Slot slot) = 0;

 protected:
  ~PlanIndex() = default;
};

// The plan of the parsed clauses; fails with ErrInvalidQuery when a pattern
// is bad or matches too many words, or when the query is over its budget.
Result<Plan> MakePlan(const std::vector<QueryClause>& clauses, PlanIndex& index);

// Optimal string alignment distance between `a` and `b` (insertions,
// deletions, substitutions and swaps of neighbours), or max + 1 when it is
// larger than `max`.
int EditDistance(std::u32string_view a, std::u32string_view b, int max);

// EditDistance from one target to many words, for a fuzzy word matched
// against the words of an index: a target of at most 64 code points is
// matched against a word whose bytes are its code points (every word of
// ASCII letters and digits) a whole column of the distance table at a time.
class EditDistanceFrom {
 public:
  explicit EditDistanceFrom(std::u32string_view target);

  // EditDistance(target, the code points of `word`, max), where `length` is
  // the number of those (CodePointCount(word)).
  int To(std::string_view word, std::size_t length, int max);

 private:
  std::u32string target_;
  // Bit i of byte_masks_[b]: the target's code point i is b.
  std::array<uint64_t, 256> byte_masks_{};
  std::u32string chars_;  // the code points of a word of other characters
};

}  // namespace tarnwick::search::search_internal

#endif  // TARNWICK_SEARCH_QUERY_PLAN_H_
