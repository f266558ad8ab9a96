// Posting sources of the in-memory index: internal to the search engine.
//
// Xapian hands a posting source of a search over several shards one shard at
// a time (a clone per shard); ShardNumberOf tells which.
#ifndef TARNWICK_SEARCH_REFERENCE_POSTING_SOURCES_H_
#define TARNWICK_SEARCH_REFERENCE_POSTING_SOURCES_H_

#include <xapian.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "search/reference/shard.h"

namespace tarnwick::search::search_internal {

// The documents whose value in a slot lies within bounds, each with a
// constant weight: ranges would otherwise carry no weight at all, and
// matching one should rank a document higher, as matching any other clause
// does. Reads the shards' value tables: `columns` holds the slot's column of
// each shard (null where the shard has none). A bound left out is open.
class RangeSource : public Xapian::PostingSource {
 public:
  RangeSource(std::vector<const ValueTable::Column*> columns, std::optional<std::string> low,
              std::optional<std::string> high, double weight);

  Xapian::PostingSource* clone() const override;
  void init(const Xapian::Database& db) override;

  Xapian::doccount get_termfreq_min() const override { return 0; }
  Xapian::doccount get_termfreq_est() const override { return Size() / 2; }
  Xapian::doccount get_termfreq_max() const override { return Size(); }

  void next(double min_wt) override;
  void skip_to(Xapian::docid did, double min_wt) override;
  bool at_end() const override { return started_ && at_ >= Size(); }
  Xapian::docid get_docid() const override { return (*column_)[at_].first; }
  double get_weight() const override { return weight_; }

 private:
  std::size_t Size() const { return column_ ? column_->size() : 0; }
  // Moves on to the first entry from at_ whose value is within bounds.
  void SkipOutside();

  std::vector<const ValueTable::Column*> columns_;
  std::optional<std::string> low_, high_;
  double weight_;
  const ValueTable::Column* column_ = nullptr;  // this shard's
  std::size_t at_ = 0;
  bool started_ = false;
};

// The words a pattern (wildcard, fuzzy word, regular expression) expands to,
// matched as one word: a document's weight is BM25 (with the parameters of
// Xapian's BM25Weight) of the summed within-document frequencies of the
// words, the group's document frequency being estimated as for independent
// words. That is what Xapian's synonym operator computes, but a synonym of
// many words is slow over several shards (each shard builds a tree of every
// word, present or not). This source instead reads, shard by shard, the
// postings of only the words that shard holds and merges them into one list
// before the search starts; with many words the shards do that on their own
// threads at once (see Prepare). Statistics come from the whole index, so
// weights do not depend on the split.
class ExpansionSource : public Xapian::PostingSource {
 public:
  struct Term {
    std::string term;
    double frequency = 0;  // in the whole index
    uint64_t shards = 0;   // bit s: shard s holds the term
  };

  // One document of the merged list: the summed within-document frequency
  // of the words, and the document's length.
  struct Posting {
    Xapian::docid did = 0;
    Xapian::termcount wdf = 0;
    Xapian::termcount doclen = 0;
  };
  using Postings = std::vector<Posting>;

  // What every shard's clone shares.
  struct Shared {
    std::vector<Term> terms;
    std::size_t shard_count = 0;
    double termweight = 0;  // the idf part, times k1 + 1
    double len_factor = 0;  // 1 / average document length
    // The merged postings of each shard, when Prepare made them; a shard
    // without them merges its own in init.
    std::vector<std::optional<Postings>> postings;
  };

  // The shared part for `terms` of the whole index `db`, made of
  // `shard_count` shards.
  static std::shared_ptr<Shared> Make(const Xapian::Database& db, std::size_t shard_count,
                                      std::vector<Term> terms);

  // Merges the postings of the terms that shard `shard` holds (all terms
  // when the shard is unknown) from that shard's database.
  static Postings Merge(const Xapian::Database& shard_db, const std::vector<Term>& terms,
                        std::optional<std::size_t> shard);

  explicit ExpansionSource(std::shared_ptr<const Shared> shared) : shared_(std::move(shared)) {}

  Xapian::PostingSource* clone() const override;
  void init(const Xapian::Database& db) override;

  Xapian::doccount get_termfreq_min() const override { return Size(); }
  Xapian::doccount get_termfreq_est() const override { return Size(); }
  Xapian::doccount get_termfreq_max() const override { return Size(); }

  void next(double min_wt) override;
  void skip_to(Xapian::docid did, double min_wt) override;
  bool at_end() const override { return started_ && at_ >= Size(); }
  Xapian::docid get_docid() const override { return (*postings_)[at_].did; }
  double get_weight() const override;

 private:
  Xapian::doccount Size() const {
    return postings_ ? static_cast<Xapian::doccount>(postings_->size()) : 0;
  }

  std::shared_ptr<const Shared> shared_;
  Postings own_;  // merged in init when the shared part has none for the shard
  const Postings* postings_ = nullptr;
  std::size_t at_ = 0;
  bool started_ = false;
};

}  // namespace tarnwick::search::search_internal

#endif  // TARNWICK_SEARCH_REFERENCE_POSTING_SOURCES_H_
