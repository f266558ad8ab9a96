/*
 * Keeps documents in memory as an inverted index and answers query plans with BM25-weighted hits.
 * Put turns a prepared document into term postings (sorted by document, with each word's count),
 * runs of term numbers by position, and per-slot value columns; Replace and Unindex swap or undo
 * these for a document already held. Terms and identifiers are found through open-addressed tables
 * kept at most half full, whose entries are an index plus one. Eval walks a plan recursively into
 * document-ordered hit lists that Merge combines, and Run keeps the best. Per-field word lists are
 * rebuilt by LoadWords or patched from changes noted along the way.
 */
#include "search/compact_index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "search/document_reading.h"
#include "search/text_analysis.h"

namespace tarnwick::search::search_internal {
namespace {

// A document's tokens are runs of words at consecutive positions (a text of
// a field), each after a header of kRunHeader entries: the positions skipped
// before the run (kFieldGap between two texts; none before the first), the
// number of its words and their field.
constexpr uint32_t kRunHeader = 3;
// The most word changes kept for the word lists; beyond that they are read
// again whole.
constexpr std::size_t kMaxKeptWordChanges = std::size_t{1} << 16;
// Tokens of replaced documents are reclaimed once they are half of all and
// at least this many.
constexpr std::size_t kMinDeadTokens = std::size_t{1} << 16;

// Xapian's BM25Weight: log((N - n + 1/2) / (n + 1/2)), lifted when small so
// that very common words keep a little weight.
double InverseFrequency(double documents, double frequency) {
  // With N = 100 documents and n = 10 holding the word, tw = 90.5 / 10.5 ≈ 8.62 and the weight is
  // log(8.62) ≈ 2.15.
  double tw = (documents - frequency + 0.5) / (frequency + 0.5);
  // Below 2 the ratio is halved and raised by one, and at 2 both forms give 2, so the curve has no
  // jump: n = 60 of 100 gives 40.5 / 60.5 ≈ 0.67, lifted to ≈ 1.33, log ≈ 0.29 instead of a
  // negative weight.
  if (tw < 2) tw = tw * 0.5 + 1;
  return std::log(tw);
}

// The part of a word's BM25 weight that depends on the document.
double LengthPart(uint32_t wdf, uint32_t length, double len_factor) {
  // len_factor is one over the average length, so a document of average length has normlen 1; the
  // floor kBm25MinNormLen keeps short documents from going below it.
  const double normlen = std::max(length * len_factor, kBm25MinNormLen);
  const double wdf_double = wdf;
  const double denom = kBm25K1 * (normlen * kBm25B + (1 - kBm25B)) + wdf_double;
  // The share grows with wdf toward 1 without reaching it; for a document of average length it is
  // wdf / (K1 + wdf), and the callers multiply it by (K1 + 1).
  return wdf_double / denom;
}

// A number that sorts as the word's first eight bytes do (read big-endian;
// a shorter word ends in zeros, which no word holds).
uint64_t SortKey(std::string_view word) {
  // Zero-filled, so a word shorter than eight bytes compares as if padded with zero bytes.
  std::array<unsigned char, 8> head{};
  std::memcpy(head.data(), word.data(), std::min(word.size(), head.size()));
  const auto key = std::bit_cast<uint64_t>(head);
  // Swapped on little-endian machines so that the word's first byte becomes the most significant
  // and integer order follows byte order: "ab" gives 0x6162000000000000.
  if constexpr (std::endian::native == std::endian::little) return std::byteswap(key);
  return key;
}

// `entries` in the byte order of their words: counted out by their first
// two bytes into as many buckets, each bucket then sorted by its words'
// keys (SortKey) and, where those are alike, by the whole words. Some ten
// times quicker than sorting a hundred thousand words of identifiers by
// comparing them.
std::vector<WordEntry> SortByWord(const std::vector<WordEntry>& entries) {
  struct Keyed {
    uint64_t key;
    uint32_t at;  // in `entries`
  };
  // The bucket is the key's top 16 bits, that is the word's first two bytes: 65536 buckets, and
  // starts has one slot more so counts can become start offsets.
  constexpr int kBucketShift = 48;
  std::vector<uint32_t> starts((std::size_t{1} << (64 - kBucketShift)) + 1);
  std::vector<uint64_t> keys(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    keys[i] = SortKey(entries[i].word);
    // Each count is kept one slot ahead (bucket b at b + 1), so the running sum below leaves
    // starts[b] as the first index of bucket b.
    ++starts[(keys[i] >> kBucketShift) + 1];
  }
  // Prefix sums: for buckets of sizes 2, 0 and 3 the starts become 0, 2, 2, 5.
  for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
  std::vector<Keyed> keyed(entries.size());
  {
    // One write cursor per bucket, starting at its offset; entries land in their bucket in input
    // order.
    std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      keyed[next[keys[i] >> kBucketShift]++] = {keys[i], static_cast<uint32_t>(i)};
    }
  }
  // Equal keys mean the first eight bytes agree; only then are the whole words compared.
  auto before = [&entries](const Keyed& a, const Keyed& b) {
    if (a.key != b.key) return a.key < b.key;
    return entries[a.at].word < entries[b.at].word;
  };
  for (std::size_t b = 0; b + 1 < starts.size(); ++b) {
    // Buckets of zero or one entry are already in order.
    if (starts[b + 1] - starts[b] > 1) {
      std::sort(keyed.begin() + starts[b], keyed.begin() + starts[b + 1], before);
    }
  }
  std::vector<WordEntry> sorted;
  sorted.reserve(entries.size());
  // Copies the entries in sorted order; `entries` itself is left unchanged.
  for (const Keyed& k : keyed) sorted.push_back(entries[k.at]);
  return sorted;
}

// Documents with their weights in document order, merged by `combine`.
template <typename Hits, typename Combine>
Hits Merge(const Hits& a, const Hits& b, Combine combine) {
  Hits out;
  out.reserve(a.size() + b.size());
  std::size_t i = 0, j = 0;
  // Both inputs must be sorted by doc with each doc once; combine gets a pointer to each side's
  // hit for the current doc, or null for the side that lacks it, and decides what goes to `out`.
  while (i < a.size() || j < b.size()) {
    if (j == b.size() || (i < a.size() && a[i].doc < b[j].doc)) {
      combine(out, &a[i++], nullptr);
    } else if (i == a.size() || b[j].doc < a[i].doc) {
      combine(out, nullptr, &b[j++]);
    } else {
      // The same doc on both sides: combine sees both hits in one call.
      combine(out, &a[i++], &b[j++]);
    }
  }
  return out;
}

}  // namespace

// PostingList

PostingList::~PostingList() {
  // A capacity of 1 means the one posting is held inline in one_; heap_ is owned only above that.
  if (capacity_ > 1) std::free(heap_);
}

PostingList::PostingList(PostingList&& other) noexcept { TakeFrom(other); }

PostingList& PostingList::operator=(PostingList&& other) noexcept {
  // Without this check a self-move would free the block and then take it over.
  if (this == &other) return *this;
  if (capacity_ > 1) std::free(heap_);
  TakeFrom(other);
  return *this;
}

// Copies whichever storage is in use and leaves `other` empty at the inline capacity, so its
// destructor frees nothing.
void PostingList::TakeFrom(PostingList& other) {
  size_ = other.size_;
  capacity_ = other.capacity_;
  if (capacity_ > 1) {
    heap_ = other.heap_;
  } else {
    one_ = other.one_;
  }
  other.size_ = 0;
  other.capacity_ = 1;
}

void PostingList::Grow() {
  // Capacities go 1, 4, 6, 9, 13, growing by half each time past 4.
  const uint32_t capacity = capacity_ < 4 ? 4 : capacity_ + capacity_ / 2;
  auto* heap = static_cast<Posting*>(std::malloc(capacity * sizeof(Posting)));
  // The bad_alloc reaches Put and Replace, which catch it to leave the document out whole.
  if (heap == nullptr) throw std::bad_alloc();
  // begin() still points at the old storage, inline or heap, so the copy is made before the old
  // block is freed.
  std::memcpy(heap, begin(), size_ * sizeof(Posting));
  if (capacity_ > 1) std::free(heap_);
  heap_ = heap;
  capacity_ = capacity;
}

void PostingList::Insert(Posting posting) {
  // Grows before locating the slot because Grow moves the postings.
  if (size_ == capacity_) Grow();
  Posting* data = this->data();
  Posting* at = data + size_;
  // Postings stay sorted by doc: a doc above the last is appended, a lower one (a reused or
  // replaced document number) is found by binary search and the tail shifted up one place.
  if (size_ > 0 && data[size_ - 1].doc > posting.doc) {
    at = std::lower_bound(data, data + size_, posting.doc,
                          [](const Posting& p, DocId d) { return p.doc < d; });
    std::memmove(at + 1, at, (data + size_ - at) * sizeof(Posting));
  }
  *at = posting;
  ++size_;
}

void PostingList::Erase(DocId doc) {
  Posting* data = this->data();
  Posting* at = std::lower_bound(data, data + size_, doc,
                                 [](const Posting& p, DocId d) { return p.doc < d; });
  // A doc not in the list is ignored.
  if (at == data + size_ || at->doc != doc) return;
  std::memmove(at, at + 1, (data + size_ - at - 1) * sizeof(Posting));
  --size_;
  // An emptied list gives back its block and returns to the inline capacity.
  if (size_ == 0 && capacity_ > 1) {
    std::free(heap_);
    capacity_ = 1;
  }
}

void PostingList::Set(Posting posting) {
  Posting* data = this->data();
  Posting* at = std::lower_bound(data, data + size_, posting.doc,
                                 [](const Posting& p, DocId d) { return p.doc < d; });
  // Only the wdf of a doc already present changes; an absent doc is ignored, so Set never changes
  // the list's length.
  if (at != data + size_ && at->doc == posting.doc) at->wdf = posting.wdf;
}

// shard_count_ is the modulus for each document's shard in Put, so it must not be zero, and shards
// are kept as bits of a 64-bit mask.
CompactIndex::CompactIndex(std::size_t shard_count) : shard_count_(shard_count) {}

std::string CompactIndex::TermText(const TermRecord& term) const {
  // The term's full text: its field's prefix (FieldPrefix) followed by its word.
  return FieldPrefix(field_names_[term.field()]).append(WordOf(term));
}

std::size_t CompactIndex::HashTerm(uint32_t field, std::size_t word_hash) {
  // Mixes the field into the word's hash so one word in two fields starts probing at different
  // places: word hash h in field f gives 31h + f.
  return 31 * word_hash + field;
}

std::size_t CompactIndex::HashWord(std::string_view word) {
  return std::hash<std::string_view>{}(word);
}

std::size_t CompactIndex::HashId(std::string_view id) { return std::hash<std::string_view>{}(id); }

std::optional<uint32_t> CompactIndex::FieldNumber(std::string_view field) const {
  auto it = fields_.slots.find(std::string(field));
  if (it == fields_.slots.end()) return std::nullopt;
  // Each field has two slots from kFirstFieldSlot on (text value, then date value, as Put shows),
  // so the field number is the offset halved: kFirstFieldSlot + 4 gives field 2.
  return (it->second - kFirstFieldSlot) / 2;
}

std::optional<TermId> CompactIndex::FindTerm(uint32_t field, std::string_view word,
                                             std::size_t word_hash) const {
  // An empty table means no term has been added yet.
  if (term_table_.empty()) return std::nullopt;
  const std::size_t mask = term_table_.size() - 1;
  // Linear probing over a power-of-two table; entries are term id + 1, so 0 marks a free slot, and
  // the table is kept at most half full, so each search reaches a free slot and ends.
  for (std::size_t at = HashTerm(field, word_hash) & mask;; at = (at + 1) & mask) {
    const uint32_t entry = term_table_[at];
    if (entry == 0) return std::nullopt;
    const TermRecord& term = terms_[entry - 1];
    // A matching hash is not enough: field and word are both compared.
    if (term.field() == field && WordOf(term) == word) return entry - 1;
  }
}

TermId CompactIndex::AddTerm(uint32_t field, std::string_view word, std::size_t word_hash) {
  if (auto found = FindTerm(field, word, word_hash)) return *found;
  // Keeps the table at most half full: with 8 terms in 16 slots, a ninth makes 9 × 2 = 18 > 16 and
  // the table is rebuilt with 32 slots.
  if ((terms_.size() + 1) * 2 > term_table_.size()) Rehash(term_table_, terms_.size() + 1, true);
  TermRecord record;
  record.word_at = static_cast<uint32_t>(words_.size());
  // Packs the field above an 8-bit word length.
  record.field_size = field << 8 | static_cast<uint32_t>(word.size());
  // All words share one string; a term refers to its word by offset and length.
  words_.append(word);
  const TermId id = static_cast<TermId>(terms_.size());
  terms_.push_back(std::move(record));
  const std::size_t mask = term_table_.size() - 1;
  // The slot is computed after any Rehash above, since the table's size may have changed.
  std::size_t at = HashTerm(field, word_hash) & mask;
  while (term_table_[at] != 0) at = (at + 1) & mask;
  term_table_[at] = id + 1;
  return id;
}

std::optional<DocId> CompactIndex::FindDoc(std::string_view id, std::size_t id_hash) const {
  if (doc_table_.empty()) return std::nullopt;
  const std::size_t mask = doc_table_.size() - 1;
  // Same scheme as FindTerm with doc + 1 as entries; removed documents stay in the table as dead,
  // so an identifier keeps its number.
  for (std::size_t at = id_hash & mask;; at = (at + 1) & mask) {
    const uint32_t entry = doc_table_[at];
    if (entry == 0) return std::nullopt;
    if (IdOf(docs_[entry - 1]) == id) return entry - 1;
  }
}

void CompactIndex::Reserve(std::size_t documents) {
  // What a document of an item holds on average, a little over: its
  // identifier's bytes, its words (tokens with their run headers), its
  // distinct new terms and their bytes.
  constexpr std::size_t kIdBytes = 24;
  constexpr std::size_t kTokens = 40;
  constexpr std::size_t kTerms = 5;
  constexpr std::size_t kWordBytes = 40;
  // Documents are numbered in 32 bits: more cannot come (and the products
  // below stay far from overflowing).
  documents = std::min<std::size_t>(documents, UINT32_MAX);
  const std::size_t docs = docs_.size() + documents;
  // With 1,000 documents and no terms yet, room is kept for 5,000 terms and the term table is
  // sized at 16,384 slots.
  const std::size_t terms = terms_.size() + documents * kTerms;
  ids_.reserve(ids_.size() + documents * kIdBytes);
  docs_.reserve(docs);
  tokens_.reserve(tokens_.size() + documents * kTokens);
  terms_.reserve(terms);
  words_.reserve(words_.size() + documents * kWordBytes);
  // The tables grow when they are half full.
  if (docs * 2 > doc_table_.size()) Rehash(doc_table_, docs, false);
  if (terms * 2 > term_table_.size()) Rehash(term_table_, terms, true);
}

void CompactIndex::Rehash(std::vector<uint32_t>& table, std::size_t count, bool terms) {
  // At least 16 slots and at least twice `count`, rounded up to a power of two: count 9 gives 32.
  std::vector<uint32_t> fresh(std::bit_ceil(std::max<std::size_t>(count * 2, 16)), 0);
  const std::size_t mask = fresh.size() - 1;
  for (uint32_t entry : table) {
    if (entry == 0) continue;
    // The table holds no hashes, so each is computed again from the term's field and word or from
    // the document's identifier, as `terms` selects.
    std::size_t hash =
        terms ? HashTerm(terms_[entry - 1].field(), HashWord(WordOf(terms_[entry - 1])))
              : HashId(IdOf(docs_[entry - 1]));
    std::size_t at = hash & mask;
    while (fresh[at] != 0) at = (at + 1) & mask;
    fresh[at] = entry;
  }
  table = std::move(fresh);
}

void CompactIndex::NoteChange(TermId term, int64_t delta, uint8_t shard) {
  // Changes are noted only while the word lists are valid; a stale list is rebuilt whole by
  // LoadWords anyway.
  if (!vocabulary_.valid) return;
  try {
    WordChange& change = changes_[term];
    change.delta += delta;
    // An added document also marks its shard; a removal leaves the shard bits as they were.
    if (delta > 0) change.shards |= uint64_t{1} << shard;
  } catch (...) {
    // When noting fails the exception is not passed on: the lists are marked stale and rebuilt
    // later.
    vocabulary_.valid = false;
  }
  // Past kMaxKeptWordChanges distinct terms the changes are dropped in favour of a full rebuild.
  if (changes_.size() > kMaxKeptWordChanges) vocabulary_.valid = false;
  // Dropping the noted changes once the lists are stale frees their memory.
  if (!vocabulary_.valid) changes_ = {};
}

void CompactIndex::Put(const PreparedDocument& document) {
  // The document's fields as the index's field numbers: new ones get their
  // slots in the order the document first holds them.
  std::vector<uint32_t>& fields = put_fields_;
  fields.resize(document.fields.size());
  for (std::size_t f = 0; f < document.fields.size(); ++f) {
    const std::string& name = document.fields[f];
    // Turns the field's slot into its number as FieldNumber does.
    const std::size_t field = (*fields_.Of(name, /*create=*/true) - kFirstFieldSlot) / 2;
    if (field_names_.size() <= field) field_names_.resize(field + 1);
    // The first name seen for a field number is kept for TermText and the word lists.
    if (field_names_[field].empty()) field_names_[field] = name;
    fields[f] = static_cast<uint32_t>(field);
  }
  // The document's terms as the index's, with their frequencies in term
  // order.
  std::vector<TermId>& terms = put_terms_;
  std::vector<Posting>& frequencies = put_frequencies_;  // `doc` holds the term here
  terms.resize(document.terms.size());
  frequencies.resize(document.terms.size());
  for (std::size_t t = 0; t < document.terms.size(); ++t) {
    const PreparedDocument::Term& term = document.terms[t];
    // AddTerm returns an existing term or adds one, which may rehash the term table.
    terms[t] = AddTerm(fields[term.field], document.WordOf(term), term.hash);
    frequencies[t] = {terms[t], term.wdf};
  }
  // Sorted by term id so postings go in term by term and Replace can walk old and new terms in
  // step.
  std::sort(frequencies.begin(), frequencies.end(),
            [](const Posting& a, const Posting& b) { return a.doc < b.doc; });
  // The words as term numbers in position order, in runs of consecutive
  // positions of one field.
  std::vector<uint32_t>& tokens = put_tokens_;
  tokens.clear();
  uint32_t position = 0;
  std::size_t run = 0;  // the header of the run being read
  for (const PreparedDocument::Word& word : document.words) {
    const uint32_t field = fields[document.terms[word.term].field];
    // A new run starts when there is no run yet, the position is not one past the previous, or the
    // field changes; tokens[run + 2] is the current run's field.
    if (word.position != position + 1 || tokens.empty() || tokens[run + 2] != field) {
      run = tokens.size();
      // The gap before the run: positions 1, 2, 3 in one field and then 5 in another give runs (0,
      // 3, f1) and (1, 1, f2).
      tokens.push_back(word.position - position - 1);
      tokens.push_back(0);
      tokens.push_back(field);
    }
    // Counts the word into its run's header.
    ++tokens[run + 1];
    position = word.position;
    tokens.push_back(terms[word.term]);
  }
  std::vector<std::pair<Slot, ValueEntry>>& values = put_values_;
  values.clear();
  for (const PreparedDocument::Value& value : document.values) {
    ValueEntry entry;
    entry.size = value.size;
    std::memcpy(entry.bytes, value.bytes, value.size);
    // A value goes to its field's text slot, or for a date to the slot right after it.
    values.emplace_back(kFirstFieldSlot + 2 * fields[value.field] + (value.date ? 1 : 0), entry);
  }
  // The document's length for BM25 is its number of words.
  const auto length = static_cast<uint32_t>(document.words.size());

  const std::string_view id = document.id;
  DocId doc;
  // A live document with the same identifier is replaced under its number; a dead one is filled
  // again below, keeping its number and shard.
  if (auto found = FindDoc(id, document.id_hash)) {
    doc = *found;
    if (docs_[doc].live) {
      Replace(doc, tokens, values, length, frequencies);
      return;
    }
  } else {
    // id_size is a single byte, so a longer identifier is refused before anything changes.
    if (id.size() > 0xFF) throw std::length_error("identifier too long");
    if ((docs_.size() + 1) * 2 > doc_table_.size()) Rehash(doc_table_, docs_.size() + 1, false);
    DocRecord record;
    record.id_at = static_cast<uint32_t>(ids_.size());
    record.id_size = static_cast<uint8_t>(id.size());
    // The shard comes from the identifier's hash and stays with the record when the document is
    // put again.
    record.shard = static_cast<uint8_t>(document.id_hash % shard_count_);
    ids_.append(id);
    doc = static_cast<DocId>(docs_.size());
    docs_.push_back(record);
    const std::size_t mask = doc_table_.size() - 1;
    std::size_t at = document.id_hash & mask;
    while (doc_table_[at] != 0) at = (at + 1) & mask;
    doc_table_[at] = doc + 1;
  }
  DocRecord& record = docs_[doc];
  // posted and valued count the steps done so the catch undoes just those.
  std::size_t posted = 0;
  std::size_t valued = 0;
  try {
    record.tokens_at = static_cast<uint32_t>(tokens_.size());
    record.tokens_size = static_cast<uint32_t>(tokens.size());
    // Appended at the end of tokens_; a dead document's earlier range was already retired.
    tokens_.insert(tokens_.end(), tokens.begin(), tokens.end());
    for (auto& [slot, entry] : values) {
      entry.doc = doc;
      Column& column = values_[slot];
      // Columns stay sorted by doc because RangeHits returns them in that order and Merge depends
      // on it.
      auto at = std::lower_bound(column.begin(), column.end(), doc,
                                 [](const ValueEntry& v, DocId d) { return v.doc < d; });
      column.insert(at, entry);
      ++valued;
    }
    for (const Posting& frequency : frequencies) {
      terms_[frequency.doc].postings.Insert({doc, frequency.wdf});
      ++posted;
    }
  } catch (...) {
    // Leaves the document out whole.
    for (std::size_t i = 0; i < posted; ++i) terms_[frequencies[i].doc].postings.Erase(doc);
    // Erasing every entry of this doc from a column removes the one just inserted.
    for (std::size_t i = 0; i < valued; ++i) {
      Column& column = values_[values[i].first];
      std::erase_if(column, [doc](const ValueEntry& v) { return v.doc == doc; });
    }
    // The record stays in docs_ and in the identifier table, dead, so a later Put of the
    // identifier reuses it; the exception then goes on to the caller.
    record.tokens_size = 0;
    record.live = false;
    throw;
  }
  // Only once every step has succeeded is the document counted live with its length.
  record.live = true;
  record.length = length;
  ++live_;
  total_length_ += length;
  // Each of the document's terms notes one more document in the document's shard.
  for (const Posting& frequency : frequencies) NoteChange(frequency.doc, +1, record.shard);
}

void CompactIndex::Replace(DocId doc, const std::vector<uint32_t>& tokens,
                           std::vector<std::pair<Slot, ValueEntry>>& values, uint32_t length,
                           const std::vector<Posting>& frequencies) {
  DocRecord& record = docs_[doc];
  // The old terms are read from the old tokens before these are replaced; they come sorted and
  // without repeats.
  const std::vector<TermId> old_terms = TermsOf(record);
  const auto tokens_at = static_cast<uint32_t>(tokens_.size());
  try {
    // The new tokens are appended while record still points at the old ones.
    tokens_.insert(tokens_.end(), tokens.begin(), tokens.end());
    // First drops this doc's value from every slot the new document does not fill; the slots it
    // fills are overwritten or inserted below.
    for (auto& [slot, column] : values_) {
      auto at = std::lower_bound(column.begin(), column.end(), doc,
                                 [](const ValueEntry& v, DocId d) { return v.doc < d; });
      const bool kept = std::any_of(values.begin(), values.end(),
                                    [slot](const auto& value) { return value.first == slot; });
      if (!kept && at != column.end() && at->doc == doc) column.erase(at);
    }
    for (auto& [slot, entry] : values) {
      entry.doc = doc;
      Column& column = values_[slot];
      auto at = std::lower_bound(column.begin(), column.end(), doc,
                                 [](const ValueEntry& v, DocId d) { return v.doc < d; });
      // Overwriting in place keeps the column's doc order.
      if (at != column.end() && at->doc == doc) {
        *at = entry;
      } else {
        column.insert(at, entry);
      }
    }
    // Both in term order: a word in both keeps its posting.
    auto old_term = old_terms.begin();
    // A merge walk: old terms below the current new one lose their posting, an equal one keeps it
    // with the new wdf and notes nothing since its count is unchanged, and a new one gets a
    // posting. Old {2, 5, 7} with new {5, 8} erase 2, set 5, erase 7, insert 8.
    for (const Posting& frequency : frequencies) {
      const TermId term = frequency.doc;
      for (; old_term != old_terms.end() && *old_term < term; ++old_term) {
        terms_[*old_term].postings.Erase(doc);
        NoteChange(*old_term, -1, record.shard);
      }
      if (old_term != old_terms.end() && *old_term == term) {
        terms_[term].postings.Set({doc, frequency.wdf});
        ++old_term;
      } else {
        terms_[term].postings.Insert({doc, frequency.wdf});
        NoteChange(term, +1, record.shard);
      }
    }
    // Old terms past the last new one are gone from the document.
    for (; old_term != old_terms.end(); ++old_term) {
      terms_[*old_term].postings.Erase(doc);
      NoteChange(*old_term, -1, record.shard);
    }
  } catch (...) {
    // Leaves the document out whole; the word lists are read again.
    for (TermId term : old_terms) terms_[term].postings.Erase(doc);
    for (const Posting& frequency : frequencies) terms_[frequency.doc].postings.Erase(doc);
    for (auto& [slot, column] : values_) {
      std::erase_if(column, [doc](const ValueEntry& v) { return v.doc == doc; });
    }
    // The changes noted so far cannot be taken back one by one, so the word lists are marked stale
    // and rebuilt whole later.
    vocabulary_.valid = false;
    changes_ = {};
    // The document ends dead as after Remove: uncounted, with no length, its old tokens retired.
    record.live = false;
    --live_;
    total_length_ -= record.length;
    record.length = 0;
    RetireTokens(std::exchange(record.tokens_size, 0));
    throw;
  }
  // On success the total swaps the old length for the new.
  total_length_ = total_length_ - record.length + length;
  record.length = length;
  const uint32_t old_tokens = record.tokens_size;
  record.tokens_at = tokens_at;
  record.tokens_size = static_cast<uint32_t>(tokens.size());
  // The old range is retired only after record points at the new one, so CompactTokens, which
  // RetireTokens may run, keeps the new tokens.
  RetireTokens(old_tokens);
}

void CompactIndex::Remove(std::string_view id) {
  auto doc = FindDoc(id);
  // An unknown or already dead identifier is ignored.
  if (doc && docs_[*doc].live) Unindex(*doc);
}

std::vector<TermId> CompactIndex::TermsOf(const DocRecord& record) const {
  const uint32_t* tokens = tokens_.data() + record.tokens_at;
  std::vector<TermId> terms;
  terms.reserve(record.tokens_size);
  // Each header's second entry is the number of words after it, so the next run starts kRunHeader
  // + words later.
  for (uint32_t i = 0; i < record.tokens_size; i += kRunHeader + tokens[i + 1]) {
    terms.insert(terms.end(), tokens + i + kRunHeader, tokens + i + kRunHeader + tokens[i + 1]);
  }
  // Sorted and without repeats: runs (0, 2, f, 7, 3) and (0, 1, g, 7) give {3, 7}.
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  return terms;
}

void CompactIndex::Unindex(DocId doc) {
  DocRecord& record = docs_[doc];
  for (TermId term : TermsOf(record)) {
    terms_[term].postings.Erase(doc);
    // Each term records one document fewer for the word lists.
    NoteChange(term, -1, record.shard);
  }
  for (auto& [slot, column] : values_) {
    auto at = std::lower_bound(column.begin(), column.end(), doc,
                               [](const ValueEntry& v, DocId d) { return v.doc < d; });
    if (at != column.end() && at->doc == doc) column.erase(at);
  }
  // The record stays in docs_ and the identifier table so the identifier keeps its number.
  record.live = false;
  --live_;
  total_length_ -= record.length;
  record.length = 0;
  // std::exchange zeroes tokens_size and passes the old size on, so the same tokens are never
  // counted dead twice.
  RetireTokens(std::exchange(record.tokens_size, 0));
}

void CompactIndex::RetireTokens(std::size_t count) {
  dead_tokens_ += count;
  // Compacts once the dead tokens are at least kMinDeadTokens and at least half of tokens_: with
  // 200,000 tokens, 100,000 dead start it and 99,999 do not.
  if (dead_tokens_ >= kMinDeadTokens && dead_tokens_ * 2 >= tokens_.size()) CompactTokens();
}

void CompactIndex::CompactTokens() {
  std::vector<uint32_t> kept;
  kept.reserve(tokens_.size() - dead_tokens_);
  // Copies each record's range in docs_ order and points the record at its new place; dead records
  // have size 0 and take no room, and retired tokens are left behind.
  for (DocRecord& record : docs_) {
    const uint32_t at = static_cast<uint32_t>(kept.size());
    kept.insert(kept.end(), tokens_.begin() + record.tokens_at,
                tokens_.begin() + record.tokens_at + record.tokens_size);
    record.tokens_at = at;
  }
  tokens_ = std::move(kept);
  dead_tokens_ = 0;
}

void CompactIndex::AddStandIns(std::size_t documents, uint64_t words) {
  // Adds to the counts without adding documents: stand_ins_ counts among SynonymFrequency's
  // documents, and the words raise the average length used for BM25.
  stand_ins_ += documents;
  total_length_ += words;
}

double CompactIndex::TermFrequency(const std::string& term) {
  std::string_view field, word;
  // An overlong or unsplittable term, or one of an unknown field, counts 0.
  if (term.size() > kMaxTermBytes || !SplitTerm(term, field, word)) return 0;
  auto number = FieldNumber(field);
  if (!number) return 0;
  auto found = FindTerm(*number, word);
  // The frequency is the number of documents holding the term.
  return found ? terms_[*found].postings.size() : 0;
}

double CompactIndex::ValueCount(Slot slot) {
  auto it = values_.find(slot);
  // The number of documents with a value in the slot, 0 for a slot never used.
  return it == values_.end() ? 0 : static_cast<double>(it->second.size());
}

uint64_t CompactIndex::ShardsOf(const TermRecord& term) const {
  // A shift by 64 is undefined, so 64 or more shards take all bits at once; with 3 shards the mask
  // is 0b111.
  const uint64_t every = shard_count_ >= 64 ? ~uint64_t{0} : (uint64_t{1} << shard_count_) - 1;
  uint64_t shards = 0;
  for (const Posting& p : term.postings) {
    // Bit s is set once some document of the term is in shard s.
    shards |= uint64_t{1} << docs_[p.doc].shard;
    if (shards == every) break;  // a common word: no need to read on
  }
  return shards;
}

void CompactIndex::LoadWords() {
  // One pass over the terms in their order, which reads the index's arrays
  // front to back, makes each field's entries; then they are put in the
  // order of their words (SortByWord).
  std::vector<std::size_t> counts(field_names_.size());
  // Only terms with postings are counted, so words with no document left are not listed.
  for (const TermRecord& term : terms_) counts[term.field()] += !term.postings.empty();
  Vocabulary vocabulary;
  std::vector<std::vector<WordEntry>> entries(field_names_.size());
  for (std::size_t f = 0; f < counts.size(); ++f) entries[f].reserve(counts[f]);
  for (const TermRecord& term : terms_) {
    if (term.postings.empty()) continue;
    entries[term.field()].push_back(
        vocabulary.Entry(WordOf(term), static_cast<double>(term.postings.size()), ShardsOf(term)));
  }
  // operator[] makes an empty list for each known field, so a field whose words are all gone still
  // has an entry.
  for (const auto& [field, slot] : fields_.slots) vocabulary.by_field[field];
  for (std::size_t f = 0; f < entries.size(); ++f) {
    if (entries[f].empty()) continue;
    vocabulary.by_field[field_names_[f]] = SortByWord(entries[f]);
    // Swapping with an empty vector frees a field's unsorted entries before the next field is
    // sorted, keeping peak memory lower.
    std::vector<WordEntry>().swap(entries[f]);
  }
  vocabulary.valid = true;
  vocabulary_ = std::move(vocabulary);
  // The rebuilt lists already hold every noted change, so the changes are dropped.
  changes_ = {};
}

void CompactIndex::PrepareWords() {
  // Rebuilds stale lists or applies the noted changes; with nothing noted it does nothing.
  if (!vocabulary_.valid) {
    LoadWords();
  } else if (!changes_.empty()) {
    WordChanges by_term;
    // Changes are kept by term id and handed on keyed by the term's full text (TermText).
    for (const auto& [term, change] : changes_) by_term[TermText(terms_[term])] = change;
    changes_ = {};
    ApplyWordChanges(std::move(by_term), vocabulary_);
  }
}

const std::vector<WordEntry>& CompactIndex::WordsOf(const std::string& field) {
  // An unknown field gets this static empty list, so the returned reference stays valid.
  static const std::vector<WordEntry> kNone;
  PrepareWords();
  auto it = vocabulary_.by_field.find(field);
  // The reference points into vocabulary_, so it holds only until a later call rebuilds or changes
  // the lists.
  return it == vocabulary_.by_field.end() ? kNone : it->second;
}

std::size_t CompactIndex::MemoryUse() const {
  // Counts capacities rather than sizes, so reserved room is included.
  std::size_t bytes =
      words_.capacity() + ids_.capacity() + terms_.capacity() * sizeof(TermRecord) +
      docs_.capacity() * sizeof(DocRecord) +
      (term_table_.capacity() + doc_table_.capacity() + tokens_.capacity()) * sizeof(uint32_t);
  // Only heap blocks of posting lists are added, since an inline posting lies inside its
  // TermRecord.
  for (const TermRecord& term : terms_) bytes += term.postings.HeapBytes();
  for (const auto& [slot, column] : values_) bytes += column.capacity() * sizeof(ValueEntry);
  return bytes + vocabulary_.MemoryUse();
}

// Running plans.

std::vector<ScoredHit> CompactIndex::Run(const Plan& plan, std::size_t max_hits) {
  // The whole plan is weighed with factor 1.
  Hits hits = Eval(plan, 1.0);
  auto better = [this](const Hit& a, const Hit& b) {
    if (a.weight != b.weight) return a.weight > b.weight;
    // Equal weights are ordered by identifier, so the result does not depend on document numbers.
    return IdOf(docs_[a.doc]) < IdOf(docs_[b.doc]);
  };
  // nth_element puts the best max_hits first in no set order; only those are then sorted: 10,000
  // hits with max_hits 10 sort just ten.
  if (hits.size() > max_hits) {
    std::nth_element(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(max_hits), hits.end(),
                     better);
    hits.resize(max_hits);
  }
  std::sort(hits.begin(), hits.end(), better);
  std::vector<ScoredHit> out;
  out.reserve(hits.size());
  for (const Hit& hit : hits) out.push_back({std::string(IdOf(docs_[hit.doc])), hit.weight});
  return out;
}

CompactIndex::Hits CompactIndex::Eval(const Plan& plan, double factor) {
  // Returns hits sorted by doc, each doc once, as every Merge below needs; factor scales weights,
  // and 0 asks only which documents match.
  switch (plan.kind) {
    case Plan::Kind::kNothing:
      return {};
    case Plan::Kind::kAll: {
      Hits hits;
      hits.reserve(live_);
      for (DocId doc = 0; doc < docs_.size(); ++doc) {
        if (docs_[doc].live) hits.push_back({doc, 0});
      }
      return hits;
    }
    case Plan::Kind::kTerms: {
      std::vector<TermId> terms;
      for (const std::string& text : plan.terms) {
        std::string_view field, word;
        if (!SplitTerm(text, field, word)) continue;
        auto number = FieldNumber(field);
        if (!number) continue;
        if (auto term = FindTerm(*number, word)) terms.push_back(*term);
      }
      if (terms.empty()) return {};
      // One term in the plan is weighed alone; more are weighed together as one synonym group.
      if (plan.terms.size() == 1) return TermHits(terms[0], factor);
      return SynonymHits(terms, factor);
    }
    case Plan::Kind::kPhrase:
      return PhraseHits(plan, factor);
    case Plan::Kind::kExpansion:
      return ExpansionHits(plan, factor);
    case Plan::Kind::kRange:
      return RangeHits(plan, factor);
    case Plan::Kind::kScale:
      // Factors multiply down the tree: a scale of 2 inside one of 0.5 gives 1.
      return Eval(plan.children[0], factor * plan.factor);
    case Plan::Kind::kAnd: {
      if (plan.children.empty()) return {};
      Hits hits = Eval(plan.children[0], factor);
      // Intersects child by child and stops early once nothing is left; weights add.
      for (std::size_t c = 1; c < plan.children.size() && !hits.empty(); ++c) {
        hits =
            Merge(hits, Eval(plan.children[c], factor), [](Hits& out, const Hit* a, const Hit* b) {
              if (a && b) out.push_back({a->doc, a->weight + b->weight});
            });
      }
      return hits;
    }
    case Plan::Kind::kOr: {
      Hits hits;
      for (const Plan& child : plan.children) {
        // Union: a doc in both gets the sum of weights, a doc in one keeps its hit.
        hits = Merge(hits, Eval(child, factor), [](Hits& out, const Hit* a, const Hit* b) {
          if (a && b) {
            out.push_back({a->doc, a->weight + b->weight});
          } else {
            out.push_back(a ? *a : *b);
          }
        });
      }
      return hits;
    }
    // Only the first child's documents, with the second child's weight added where it also
    // matches.
    case Plan::Kind::kAndMaybe:
      return Merge(Eval(plan.children[0], factor), Eval(plan.children[1], factor),
                   [](Hits& out, const Hit* a, const Hit* b) {
                     if (a) out.push_back({a->doc, b ? a->weight + b->weight : a->weight});
                   });
    case Plan::Kind::kAndNot:
      // The excluded side is evaluated with factor 0, since only its documents matter, not their
      // weights.
      return Merge(Eval(plan.children[0], factor), Eval(plan.children[1], 0),
                   [](Hits& out, const Hit* a, const Hit* b) {
                     if (a && !b) out.push_back(*a);
                   });
  }
  // Reached only for a kind the switch does not name.
  return {};
}

CompactIndex::Hits CompactIndex::TermHits(TermId term, double factor) {
  const PostingList& postings = terms_[term].postings;
  Hits hits;
  hits.reserve(postings.size());
  // Factor 0 lists the documents without working out any statistics.
  if (factor == 0) {
    for (const Posting& p : postings) hits.push_back({p.doc, 0});
    return hits;
  }
  const double documents = static_cast<double>(DocumentCount());
  const double termweight =
      InverseFrequency(documents, static_cast<double>(postings.size())) * factor;
  const double average = documents > 0 ? static_cast<double>(total_length_) / documents : 0;
  // An empty index gives len_factor 0, so each normlen falls to the floor kBm25MinNormLen.
  const double len_factor = average != 0 ? 1 / average : 0;
  for (const Posting& p : postings) {
    hits.push_back(
        {p.doc, termweight * LengthPart(p.wdf, docs_[p.doc].length, len_factor) * (kBm25K1 + 1)});
  }
  return hits;
}

double CompactIndex::SynonymFrequency(const std::vector<TermId>& terms) const {
  // Xapian joins the words in a tree, rarest first (as for a Huffman code),
  // and estimates each join's frequency as for independent words, rounded.
  struct Node {
    double estimate;   // orders the joins
    double frequency;  // weighs the synonym
  };
  const double documents = static_cast<double>(live_ + stand_ins_);
  std::vector<Node> heap;
  for (TermId term : terms) {
    const double f = terms_[term].postings.size();
    heap.push_back({f, f});
  }
  // Ordering by greater estimate makes a min-heap: the rarest node is on top.
  auto rarer_last = [](const Node& a, const Node& b) { return a.estimate > b.estimate; };
  std::make_heap(heap.begin(), heap.end(), rarer_last);
  while (true) {
    // Takes the rarest node r, then the next rarest l.
    const Node r = heap.front();
    std::pop_heap(heap.begin(), heap.end(), rarer_last);
    heap.pop_back();
    const Node l = heap.front();
    Node joined;
    const double p_l = l.estimate / documents, p_r = r.estimate / documents;
    // The chance that either of two independent words is present is p_l + p_r − p_l · p_r; with
    // 100 documents, 10 and 20 give 100 · (0.1 + 0.2 − 0.02) = 28.
    joined.estimate = std::floor(documents * (p_l + p_r - p_l * p_r) + 0.5);
    joined.frequency =
        std::floor(l.frequency + r.frequency - (l.frequency * r.frequency / documents) + 0.5);
    // When l was the last node left, the join of the two is the group's frequency.
    if (heap.size() == 1) return joined.frequency;
    std::pop_heap(heap.begin(), heap.end(), rarer_last);
    // Otherwise l is replaced by the join and the heap restored, one node fewer each round.
    heap.back() = joined;
    std::push_heap(heap.begin(), heap.end(), rarer_last);
  }
}

CompactIndex::Hits CompactIndex::SynonymHits(const std::vector<TermId>& terms, double factor) {
  Hits hits;
  std::vector<Posting> all;
  for (TermId term : terms) {
    all.insert(all.end(), terms_[term].postings.begin(), terms_[term].postings.end());
  }
  // All the group's postings in doc order, so one document's postings lie together.
  std::sort(all.begin(), all.end(),
            [](const Posting& a, const Posting& b) { return a.doc < b.doc; });
  std::vector<Posting> merged;
  for (const Posting& p : all) {
    if (!merged.empty() && merged.back().doc == p.doc) {
      // A document holding several of the words gets their counts summed: 2 and 3 make 5.
      merged.back().wdf += p.wdf;
    } else {
      merged.push_back(p);
    }
  }
  hits.reserve(merged.size());
  if (factor == 0) {
    for (const Posting& p : merged) hits.push_back({p.doc, 0});
    return hits;
  }
  const double documents = static_cast<double>(DocumentCount());
  // The group is weighed as one word with the joined frequency.
  const double termweight = InverseFrequency(documents, SynonymFrequency(terms)) * factor;
  const double average = documents > 0 ? static_cast<double>(total_length_) / documents : 0;
  const double len_factor = average != 0 ? 1 / average : 0;
  for (const Posting& p : merged) {
    const uint32_t length = docs_[p.doc].length;
    // The summed count is capped at the document's length.
    const uint32_t wdf = std::min(p.wdf, length);
    hits.push_back({p.doc, termweight * LengthPart(wdf, length, len_factor) * (kBm25K1 + 1)});
  }
  return hits;
}

bool CompactIndex::PhraseAt(DocId doc, const std::vector<TermId>& terms, uint32_t window,
                            std::vector<std::vector<uint32_t>>& positions) const {
  // The positions of each of the phrase's words in the document.
  const DocRecord& record = docs_[doc];
  const uint32_t* tokens = tokens_.data() + record.tokens_at;
  // positions is the caller's buffer, reused across documents; each list is emptied but keeps its
  // room.
  positions.resize(terms.size());
  for (auto& list : positions) list.clear();
  // The words of a phrase are of one field: runs of other fields are
  // skipped whole.
  const uint32_t field = terms_[terms[0]].field();
  uint32_t position = 0;
  for (uint32_t i = 0; i < record.tokens_size; i += kRunHeader + tokens[i + 1]) {
    // position counts places across runs: the gap adds skipped places, and a run of another field
    // adds its words.
    position += tokens[i];
    const uint32_t* run = tokens + i + kRunHeader;
    const uint32_t words = tokens[i + 1];
    if (tokens[i + 2] != field) {
      position += words;
      continue;
    }
    for (uint32_t w = 0; w < words; ++w) {
      // Places are numbered from 1, matching the positions Put stored: a first word at place 1
      // leaves gap 0.
      ++position;
      for (std::size_t t = 0; t < terms.size(); ++t) {
        // A word that appears twice in the phrase collects the same places in both of its lists.
        if (terms[t] == run[w]) positions[t].push_back(position);
      }
    }
  }
  // From each place of the first word, each next word at its first place
  // after the one before: the earliest end of a phrase starting there.
  for (uint32_t start : positions[0]) {
    uint32_t at = start;
    bool found = true;
    for (std::size_t t = 1; t < terms.size(); ++t) {
      // upper_bound takes the first place strictly after the previous word's, so a repeated word
      // needs two distinct places.
      auto next = std::upper_bound(positions[t].begin(), positions[t].end(), at);
      // With no place left for a later word after this point, later starts cannot do better, so
      // the document fails at once.
      if (next == positions[t].end()) return false;
      at = *next;
      // The window bounds the span from first word to last, both counted: places 4 and 6 span 3.
      if (at - start + 1 > window) {
        found = false;
        break;
      }
    }
    if (found) return true;
  }
  return false;
}

CompactIndex::Hits CompactIndex::PhraseHits(const Plan& plan, double factor) {
  std::vector<TermId> terms;
  for (const std::string& text : plan.terms) {
    std::string_view field, word;
    // A word that cannot be split, or whose field or term is unknown, means no document holds the
    // phrase.
    if (!SplitTerm(text, field, word)) return {};
    auto number = FieldNumber(field);
    if (!number) return {};
    auto term = FindTerm(*number, word);
    if (!term) return {};
    terms.push_back(*term);
  }
  if (terms.empty()) return {};
  // The documents that hold every word: the rarest word's, looked up in
  // the others' lists.
  std::vector<TermId> by_rarity = terms;
  // The rarest word first, so the candidate list starts as short as possible.
  std::sort(by_rarity.begin(), by_rarity.end(), [this](TermId a, TermId b) {
    return terms_[a].postings.size() < terms_[b].postings.size();
  });
  std::vector<DocId> candidates;
  for (const Posting& p : terms_[by_rarity[0]].postings) candidates.push_back(p.doc);
  for (std::size_t t = 1; t < by_rarity.size() && !candidates.empty(); ++t) {
    const PostingList& list = terms_[by_rarity[t]].postings;
    const Posting* from = list.begin();
    // from only moves forward: the candidates are in doc order, so each list is scanned once.
    std::erase_if(candidates, [&](DocId doc) {
      from = std::lower_bound(from, list.end(), doc,
                              [](const Posting& p, DocId d) { return p.doc < d; });
      return from == list.end() || from->doc != doc;
    });
  }
  // Each word weighs as it does alone (its frequency in the document is the
  // number of its places there), summed in the phrase's order.
  const double documents = static_cast<double>(DocumentCount());
  const double average = documents > 0 ? static_cast<double>(total_length_) / documents : 0;
  const double len_factor = average != 0 ? 1 / average : 0;
  std::vector<double> termweights;
  for (TermId term : terms) {
    termweights.push_back(
        InverseFrequency(documents, static_cast<double>(terms_[term].postings.size())) * factor);
  }
  Hits hits;
  std::vector<std::vector<uint32_t>> positions;
  for (DocId doc : candidates) {
    // Documents holding every word but not in order within the window are dropped here.
    if (!PhraseAt(doc, terms, plan.window, positions)) continue;
    double weight = 0;
    if (factor != 0) {
      const uint32_t length = docs_[doc].length;
      for (std::size_t t = 0; t < terms.size(); ++t) {
        // The word's number of places in the document serves as its wdf.
        const auto wdf = static_cast<uint32_t>(positions[t].size());
        const double part = termweights[t] * LengthPart(wdf, length, len_factor) * (kBm25K1 + 1);
        weight = t == 0 ? part : weight + part;
      }
    }
    hits.push_back({doc, weight});
  }
  return hits;
}

CompactIndex::Hits CompactIndex::ExpansionHits(const Plan& plan, double factor) {
  std::vector<TermId> terms;
  for (const ExpandedTerm& expanded : plan.expanded) {
    std::string_view field, word;
    // Expanded terms not in the index add no postings but still count in the group's frequency
    // below.
    if (!SplitTerm(expanded.term, field, word)) continue;
    auto number = FieldNumber(field);
    if (!number) continue;
    if (auto term = FindTerm(*number, word)) terms.push_back(*term);
  }
  std::vector<Posting> all;
  for (TermId term : terms) {
    all.insert(all.end(), terms_[term].postings.begin(), terms_[term].postings.end());
  }
  std::sort(all.begin(), all.end(),
            [](const Posting& a, const Posting& b) { return a.doc < b.doc; });
  Hits hits;
  // The group's frequency as for independent words, from the whole index
  // (ExpansionSource::Make).
  const double n = static_cast<double>(DocumentCount());
  double absent = 1;
  for (const ExpandedTerm& term : plan.expanded) {
    // Each frequency is capped at n: with n = 100 and frequencies 10 and 20, absent = 0.9 × 0.8 =
    // 0.72 and the group's frequency is 28.
    if (n > 0) absent *= 1 - std::min(term.frequency, n) / n;
  }
  const double frequency = n * (1 - absent);
  double tw = (n - frequency + 0.5) / (frequency + 0.5);
  if (tw < 2) tw = tw * 0.5 + 1;
  // The same lift as InverseFrequency, with (K1 + 1) folded in.
  const double termweight = std::log(tw) * (kBm25K1 + 1);
  const double average = n > 0 ? static_cast<double>(total_length_) / n : 0;
  const double len_factor = average > 0 ? 1 / average : 0;
  for (std::size_t i = 0; i < all.size();) {
    const DocId doc = all[i].doc;
    uint32_t wdf = 0;
    // Postings are taken a document at a time, summing wdf over the group's words.
    for (; i < all.size() && all[i].doc == doc; ++i) wdf += all[i].wdf;
    if (factor == 0) {
      hits.push_back({doc, 0});
      continue;
    }
    const double doclen = docs_[doc].length;
    const double normlen = std::max(doclen * len_factor, kBm25MinNormLen);
    const double capped = std::min<double>(wdf, doclen);
    const double denom = kBm25K1 * (normlen * kBm25B + (1 - kBm25B)) + capped;
    // A zero denominator gives weight 0 instead of a division by zero.
    const double weight = denom > 0 ? termweight * (capped / denom) : 0;
    hits.push_back({doc, factor * weight});
  }
  return hits;
}

CompactIndex::Hits CompactIndex::RangeHits(const Plan& plan, double factor) {
  auto it = values_.find(plan.slot);
  if (it == values_.end()) return {};
  Hits hits;
  // Every match weighs the same: kConstantClauseWeight times factor.
  const double weight = factor == 0 ? 0 : factor * kConstantClauseWeight;
  // The column is in doc order, so the hits are too.
  for (const ValueEntry& entry : it->second) {
    const std::string_view value = entry.view();
    // Bounds are inclusive and compared bytewise, and a missing bound is open: low "b" and high
    // "d" keep "b" and "cz" but not "da", which sorts after "d".
    if ((!plan.low || value >= *plan.low) && (!plan.high || value <= *plan.high)) {
      hits.push_back({entry.doc, weight});
    }
  }
  return hits;
}

}  // namespace tarnwick::search::search_internal
