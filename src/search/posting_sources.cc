/*
 * Defines two posting sources that the query plans feed to Xapian. Xapian clones a source, calls
 * init for each database, and then moves it with next and skip_to. RangeSource walks one shard's
 * column of (docid, value) pairs, which must be ordered by docid. It yields documents whose value
 * lies inside the inclusive bounds, each at a fixed weight. ExpansionSource merges the postings of
 * several terms through a min-heap ordered by docid and scores them as one term. It uses a shared
 * term weight built once in Make and each document's summed wdf.
 */
#include "search/posting_sources.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tarnwick::search::search_internal {
namespace {

// BM25 parameters, as Xapian's BM25Weight uses them by default.
constexpr double kBm25K1 = 1.0;
constexpr double kBm25B = 0.5;
// Floor on the normalised document length.
constexpr double kBm25MinNormLen = 0.5;

}  // namespace

RangeSource::RangeSource(std::vector<const ValueTable::Column*> columns,
                         std::optional<std::string> low, std::optional<std::string> high,
                         double weight)
    : columns_(std::move(columns)), low_(std::move(low)), high_(std::move(high)), weight_(weight) {}

Xapian::PostingSource* RangeSource::clone() const {
  return new RangeSource(columns_, low_, high_, weight_);
}

void RangeSource::init(const Xapian::Database& db) {
  column_ = nullptr;
  // column_ stays null when ShardNumberOf gives no shard.
  if (auto shard = ShardNumberOf(db, columns_.size())) column_ = columns_[*shard];
  at_ = 0;
  started_ = false;
  set_maxweight(weight_);
}

void RangeSource::next(double) {
  // The first next lands on entry 0; each later call steps past the current entry.
  if (started_) ++at_;
  started_ = true;
  SkipOutside();
}

void RangeSource::skip_to(Xapian::docid did, double) {
  if (!started_) {
    started_ = true;
    SkipOutside();
  }
  // Already at or past `did`: the source stays put, since skip_to never moves back.
  if (at_ >= Size() || (*column_)[at_].first >= did) return;
  auto from = column_->begin() + static_cast<std::ptrdiff_t>(at_);
  auto to = std::lower_bound(from, column_->end(), did,
                             [](const auto& entry, Xapian::docid d) { return entry.first < d; });
  at_ = static_cast<std::size_t>(to - column_->begin());
  SkipOutside();
}

void RangeSource::SkipOutside() {
  for (; at_ < Size(); ++at_) {
    const std::string& value = (*column_)[at_].second;
    if (value.empty()) continue;  // the document was removed
    // Bounds are inclusive and compare bytes: with low "b" and high "d", "c" is in and "da" is
    // out.
    if ((!low_ || value >= *low_) && (!high_ || value <= *high_)) return;
  }
}

std::shared_ptr<const ExpansionSource::Shared> ExpansionSource::Make(const Xapian::Database& db,
                                                                     std::size_t shard_count,
                                                                     std::vector<Term> terms) {
  auto shared = std::make_shared<Shared>();
  shared->shard_count = shard_count;
  const double n = db.get_doccount();
  double absent = 1;  // the chance that a document has none of the words
  for (const Term& term : terms) {
    // Treats the words as independent, with each frequency capped at N. With N=100 and frequencies
    // 10 and 20, absent=0.72 and the combined frequency is 28.
    if (n > 0) absent *= 1 - std::min(term.frequency, n) / n;
  }
  shared->terms = std::move(terms);
  // Xapian's BM25Weight: log((N - n + 1/2) / (n + 1/2)), lifted when small
  // so that very common words keep a little weight.
  double frequency = n * (1 - absent);
  double tw = (n - frequency + 0.5) / (frequency + 0.5);
  // In that case tw=72.5/28.5≈2.54 and is kept. A tw of 1 would become 1.5, so its log stays
  // positive.
  if (tw < 2) tw = tw * 0.5 + 1;
  shared->termweight = std::log(tw) * (kBm25K1 + 1);
  double average = db.get_avlength();
  // The reciprocal of the average length; for an empty database it is 0, so normlen falls to the
  // 0.5 floor.
  shared->len_factor = average > 0 ? 1 / average : 0;
  return shared;
}

Xapian::PostingSource* ExpansionSource::clone() const { return new ExpansionSource(shared_); }

void ExpansionSource::init(const Xapian::Database& db) {
  heap_.clear();
  group_.clear();
  frequency_ = 0;
  std::optional<std::size_t> shard = ShardNumberOf(db, shared_->shard_count);
  for (const Term& term : shared_->terms) {
    // Skips terms whose shard bitmask lacks this shard.
    if (shard && !(term.shards & (uint64_t{1} << *shard))) continue;
    Xapian::PostingIterator it = db.postlist_begin(term.term);
    if (it == Xapian::PostingIterator()) continue;
    frequency_ += db.get_termfreq(term.term);
    heap_.push_back({std::move(it)});
  }
  // A document holding two of the terms is counted twice in the sum, hence the cap at the document
  // count.
  frequency_ = std::min<Xapian::doccount>(frequency_, db.get_doccount());
  std::make_heap(heap_.begin(), heap_.end(),
                 [](const Cursor& a, const Cursor& b) { return *a.it > *b.it; });
  started_ = false;
  set_maxweight(shared_->termweight);
}

void ExpansionSource::next(double) {
  if (started_) Advance(docid_ + 1);
  started_ = true;
  Gather();
}

void ExpansionSource::skip_to(Xapian::docid did, double) {
  // Already at a document at or past `did`, which keeps the group unchanged.
  if (started_ && !group_.empty() && docid_ >= did) return;
  started_ = true;
  Advance(did);
  Gather();
}

double ExpansionSource::get_weight() const {
  // With doclen 10, an average of 20 and wdf 2: normlen=0.5 and denom=0.75+2=2.75, so the weight
  // is termweight×2/2.75.
  double normlen = std::max(doclen_ * shared_->len_factor, kBm25MinNormLen);
  double wdf = std::min(wdf_, doclen_);
  double denom = kBm25K1 * (normlen * kBm25B + (1 - kBm25B)) + wdf;
  return denom > 0 ? shared_->termweight * (wdf / denom) : 0;
}

void ExpansionSource::PushIfNotAtEnd(Cursor cursor) {
  if (cursor.it == Xapian::PostingIterator()) return;
  heap_.push_back(std::move(cursor));
  std::push_heap(heap_.begin(), heap_.end(),
                 [](const Cursor& a, const Cursor& b) { return *a.it > *b.it; });
}

void ExpansionSource::Advance(Xapian::docid did) {
  auto later = [](const Cursor& a, const Cursor& b) { return *a.it > *b.it; };
  // The cursors that Gather took out of the heap must be advanced and pushed back before anything
  // else.
  std::vector<Cursor> moved = std::move(group_);
  group_.clear();
  for (Cursor& c : moved) {
    c.it.skip_to(did);
    PushIfNotAtEnd(std::move(c));
  }
  while (!heap_.empty() && *heap_.front().it < did) {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    Cursor c = std::move(heap_.back());
    heap_.pop_back();
    c.it.skip_to(did);
    PushIfNotAtEnd(std::move(c));
  }
}

void ExpansionSource::Gather() {
  auto later = [](const Cursor& a, const Cursor& b) { return *a.it > *b.it; };
  group_.clear();
  if (heap_.empty()) return;
  docid_ = *heap_.front().it;
  doclen_ = heap_.front().it.get_doclength();
  wdf_ = 0;
  // Pops every cursor on docid_ and sums their wdf. An empty group after this means the source is
  // at its end.
  while (!heap_.empty() && *heap_.front().it == docid_) {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    wdf_ += heap_.back().it.get_wdf();
    group_.push_back(std::move(heap_.back()));
    heap_.pop_back();
  }
}

}  // namespace tarnwick::search::search_internal
