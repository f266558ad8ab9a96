/*
 * Implements the two posting sources of the in-memory index. RangeSource walks one shard's value
 * column and yields the entries whose value lies within bounds, each at a fixed weight.
 * ExpansionSource walks one merged posting list per shard and weighs each document with BM25
 * figures computed once from the whole index. Xapian clones a source per shard and calls init with
 * that shard's database before any next or skip_to. Both sources keep `at_` as the current index
 * and `started_`, so that the first move only takes up position instead of advancing.
 */
#include "search/reference/posting_sources.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "search/query_plan.h"

namespace tarnwick::search::search_internal {

RangeSource::RangeSource(std::vector<const ValueTable::Column*> columns,
                         std::optional<std::string> low, std::optional<std::string> high,
                         double weight)
    : columns_(std::move(columns)), low_(std::move(low)), high_(std::move(high)), weight_(weight) {}

Xapian::PostingSource* RangeSource::clone() const {
  return new RangeSource(columns_, low_, high_, weight_);
}

void RangeSource::init(const Xapian::Database& db) {
  column_ = nullptr;
  // When the shard cannot be told, `column_` stays null and Size() is 0, so the source is at its
  // end after its first move.
  if (auto shard = ShardNumberOf(db, columns_.size())) column_ = columns_[*shard];
  at_ = 0;
  started_ = false;
  set_maxweight(weight_);
}

void RangeSource::next(double) {
  // The first call settles on entry 0 rather than stepping past it.
  if (started_) ++at_;
  started_ = true;
  SkipOutside();
}

void RangeSource::skip_to(Xapian::docid did, double) {
  if (!started_) {
    started_ = true;
    SkipOutside();
  }
  // Already at or past `did`: stay put, so the position only ever moves forward.
  if (at_ >= Size() || (*column_)[at_].first >= did) return;
  auto from = column_->begin() + static_cast<std::ptrdiff_t>(at_);
  auto to = std::lower_bound(from, column_->end(), did,
                             [](const auto& entry, Xapian::docid d) { return entry.first < d; });
  at_ = static_cast<std::size_t>(to - column_->begin());
  // lower_bound compares identifiers only, so the entry found may still be out of bounds or
  // removed.
  SkipOutside();
}

void RangeSource::SkipOutside() {
  for (; at_ < Size(); ++at_) {
    const std::string& value = (*column_)[at_].second;
    if (value.empty()) continue;  // the document was removed
    // Both bounds are inclusive and compared byte by byte.
    if ((!low_ || value >= *low_) && (!high_ || value <= *high_)) return;
  }
}

std::shared_ptr<ExpansionSource::Shared> ExpansionSource::Make(const Xapian::Database& db,
                                                               std::size_t shard_count,
                                                               std::vector<Term> terms) {
  auto shared = std::make_shared<Shared>();
  shared->shard_count = shard_count;
  shared->postings.resize(shard_count);
  const double n = db.get_doccount();
  double absent = 1;  // the chance that a document has none of the words
  // For example, with 100 documents and two words held by 10 and 20 of them, absent is 0.9 × 0.8 =
  // 0.72 and the estimated frequency below is 28.
  for (const Term& term : terms) {
    // The frequency is capped at n so that no factor turns negative.
    if (n > 0) absent *= 1 - std::min(term.frequency, n) / n;
  }
  shared->terms = std::move(terms);
  // Xapian's BM25Weight: log((N - n + 1/2) / (n + 1/2)), lifted when small
  // so that very common words keep a little weight.
  double frequency = n * (1 - absent);
  double tw = (n - frequency + 0.5) / (frequency + 0.5);
  // With 28 of 100: tw = 72.5 / 28.5 ≈ 2.54, log ≈ 0.93; a tw of 1.2 would be lifted to 1.6.
  if (tw < 2) tw = tw * 0.5 + 1;
  shared->termweight = std::log(tw) * (kBm25K1 + 1);
  double average = db.get_avlength();
  // An empty index gives factor 0, and get_weight then falls back on kBm25MinNormLen.
  shared->len_factor = average > 0 ? 1 / average : 0;
  return shared;
}

ExpansionSource::Postings ExpansionSource::Merge(const Xapian::Database& shard_db,
                                                 const std::vector<Term>& terms,
                                                 std::optional<std::size_t> shard) {
  Postings all;
  for (const Term& term : terms) {
    // Bit `shard` of `shards` tells whether the shard holds the term; with the shard unknown,
    // every term is read.
    if (shard && !(term.shards & (uint64_t{1} << *shard))) continue;
    for (auto it = shard_db.postlist_begin(term.term), end = shard_db.postlist_end(term.term);
         it != end; ++it) {
      all.push_back({*it, it.get_wdf(), it.get_doclength()});
    }
  }
  // Sorting by document brings a document's postings together; the merged entry keeps the first
  // posting's length, which is the same document's length.
  std::sort(all.begin(), all.end(),
            [](const Posting& a, const Posting& b) { return a.did < b.did; });
  // One posting per document, the words' frequencies summed.
  Postings merged;
  merged.reserve(all.size());
  for (const Posting& p : all) {
    if (!merged.empty() && merged.back().did == p.did) {
      merged.back().wdf += p.wdf;
    } else {
      merged.push_back(p);
    }
  }
  return merged;
}

Xapian::PostingSource* ExpansionSource::clone() const { return new ExpansionSource(shared_); }

void ExpansionSource::init(const Xapian::Database& db) {
  std::optional<std::size_t> shard = ShardNumberOf(db, shared_->shard_count);
  // Prepare's postings are used when present; otherwise this clone merges its own, and `postings_`
  // points into `own_`.
  if (shard && shared_->postings[*shard]) {
    postings_ = &*shared_->postings[*shard];
  } else {
    own_ = Merge(db, shared_->terms, shard);
    postings_ = &own_;
  }
  at_ = 0;
  started_ = false;
  set_maxweight(shared_->termweight);
}

void ExpansionSource::next(double) {
  if (started_) ++at_;
  started_ = true;
}

void ExpansionSource::skip_to(Xapian::docid did, double) {
  // Unlike RangeSource, no filtering is needed: every merged posting matches.
  started_ = true;
  if (at_ >= Size() || (*postings_)[at_].did >= did) return;
  auto from = postings_->begin() + static_cast<std::ptrdiff_t>(at_);
  auto to = std::lower_bound(from, postings_->end(), did,
                             [](const Posting& p, Xapian::docid d) { return p.did < d; });
  at_ = static_cast<std::size_t>(to - postings_->begin());
}

double ExpansionSource::get_weight() const {
  const Posting& p = (*postings_)[at_];
  const double doclen = p.doclen;
  double normlen = std::max(doclen * shared_->len_factor, kBm25MinNormLen);
  // The summed frequency is capped at the document length, as Xapian's BM25Weight caps wdf.
  double wdf = std::min<double>(p.wdf, doclen);
  double denom = kBm25K1 * (normlen * kBm25B + (1 - kBm25B)) + wdf;
  return denom > 0 ? shared_->termweight * (wdf / denom) : 0;
}

}  // namespace tarnwick::search::search_internal
