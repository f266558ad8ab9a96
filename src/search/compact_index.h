// The compact in-memory index behind RiffleMemorySearchEngine: internal to
// the search engine.
//
// It holds what the ranking and the query syntax need in a few large arrays
// instead of Xapian's in-memory backend, which keeps several small heap
// blocks per word of every document (some 4 KiB per item):
//
//   terms      one record per field word ("F<field>:<word>"): the word's
//              bytes in one shared arena, and its postings, the documents
//              that hold it with the word's frequency there (8 bytes each,
//              sorted by document; a word of one document keeps its posting
//              in the record itself)
//   documents  one record per document: the identifier's bytes in an
//              arena, its length (the number of its words), and its words
//              in position order as term numbers in one shared token array,
//              from which phrases read positions and a replaced document's
//              postings are found
//   values     per value slot, the documents' sortable numbers or dates in
//              document order, for ranges
//
// Term and identifier lookups go through open-addressing tables of numbers.
// Replacing a document keeps its number; the tokens it leaves behind are
// reclaimed once they make up half of the token array.
//
// Plans (query_plan.h) run over the index document at a time per operator:
// each node of the plan gives its matching documents in document order with
// their weights, computed as Xapian computes them (BM25 with Xapian's
// defaults; see XapianSearchEngine, against which tests/search compares the
// results), and the best kMaxHits are kept, ties in identifier byte order.
//
// Not thread-safe: the engine's lock guards it.
#ifndef TARNWICK_SEARCH_COMPACT_INDEX_H_
#define TARNWICK_SEARCH_COMPACT_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "search/document.h"
#include "search/prepared_document.h"
#include "search/query_plan.h"
#include "search/search_engine.h"

namespace tarnwick::search::search_internal {

using DocId = uint32_t;
using TermId = uint32_t;

struct Posting {
  DocId doc = 0;
  uint32_t wdf = 0;  // the word's occurrences in the document
};

// The postings of one term, sorted by document; one posting is kept in
// place, more on the heap.
class PostingList {
 public:
  PostingList() = default;
  ~PostingList();
  PostingList(PostingList&& other) noexcept;
  PostingList& operator=(PostingList&& other) noexcept;
  PostingList(const PostingList&) = delete;
  PostingList& operator=(const PostingList&) = delete;

  const Posting* begin() const { return capacity_ > 1 ? heap_ : &one_; }
  const Posting* end() const { return begin() + size_; }
  uint32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Adds the posting of `doc`, which the list does not hold.
  void Insert(Posting posting);
  // Removes the posting of `doc` if the list holds it.
  void Erase(DocId doc);
  // Sets the frequency of the posting of `doc`, which the list holds.
  void Set(Posting posting);
  std::size_t HeapBytes() const { return capacity_ > 1 ? capacity_ * sizeof(Posting) : 0; }

 private:
  Posting* data() { return capacity_ > 1 ? heap_ : &one_; }
  void Grow();
  // Takes `other`'s postings, leaving it empty (this list holds no heap).
  void TakeFrom(PostingList& other);

  union {
    Posting one_{};
    Posting* heap_;
  };
  uint32_t size_ = 0;
  uint32_t capacity_ = 1;
};

class CompactIndex final : public PlanIndex {
 public:
  // `shard_count` names the shards the query budget counts lists on (a
  // document's shard is the hash of its identifier, as in
  // XapianSearchEngine).
  explicit CompactIndex(std::size_t shard_count);

  // Adds the prepared document under its identifier, replacing any earlier
  // one. May throw std::bad_alloc, leaving the document out (its fields may
  // have their slots).
  void Put(const PreparedDocument& document);
  // Makes room ahead for about `documents` more documents of the usual size
  // (their identifiers, words and terms), so that an index filled in one go
  // does not copy its arrays over and over as they grow. Room that is not
  // used takes address space only. May throw std::bad_alloc, leaving the
  // index as it was.
  void Reserve(std::size_t documents);
  // Removes the document of `id`, if there is one.
  void Remove(std::string_view id);
  void AddStandIns(std::size_t documents, uint64_t words);

  uint64_t TotalLength() const { return total_length_; }

  // Reads the word lists of every field now (they are read on first use and
  // then follow every change).
  void PrepareWords();

  // The best documents of `plan`, best first, at most `max_hits`.
  std::vector<ScoredHit> Run(const Plan& plan, std::size_t max_hits);

  // The bytes the index takes on the heap (without the allocator's own).
  std::size_t MemoryUse() const;

  // PlanIndex.
  std::size_t DocumentCount() override { return live_ + stand_ins_; }
  double TermFrequency(const std::string& term) override;
  std::size_t ShardCount() override { return shard_count_; }
  const FieldSlots& Fields() override { return fields_; }
  const std::vector<WordEntry>& WordsOf(const std::string& field) override;
  double ValueCount(Slot slot) override;

 private:
  struct TermRecord {
    uint32_t word_at = 0;     // in words_
    uint32_t field_size = 0;  // the field's number << 8 | the word's size
    PostingList postings;

    uint32_t field() const { return field_size >> 8; }
  };
  struct DocRecord {
    uint32_t id_at = 0;  // in ids_
    uint8_t id_size = 0;
    uint8_t shard = 0;
    bool live = false;
    uint32_t length = 0;
    uint32_t tokens_at = 0;  // in tokens_
    uint32_t tokens_size = 0;
  };
  struct ValueEntry {
    DocId doc = 0;
    uint8_t size = 0;
    char bytes[kMaxValueBytes] = {};
    std::string_view view() const { return {bytes, size}; }
  };
  using Column = std::vector<ValueEntry>;
  struct Hit {
    DocId doc;
    double weight;
  };
  using Hits = std::vector<Hit>;

  std::string_view WordOf(const TermRecord& term) const {
    return std::string_view(words_).substr(term.word_at, term.field_size & 0xFF);
  }
  std::string_view IdOf(const DocRecord& doc) const {
    return std::string_view(ids_).substr(doc.id_at, doc.id_size);
  }
  std::string TermText(const TermRecord& term) const;

  // Tables of numbers with open addressing (0: empty, else number + 1).
  // The hash of a term from the hash of its word (HashWord).
  static std::size_t HashTerm(uint32_t field, std::size_t word_hash);
  static std::size_t HashWord(std::string_view word);
  static std::size_t HashId(std::string_view id);
  std::optional<TermId> FindTerm(uint32_t field, std::string_view word,
                                 std::size_t word_hash) const;
  std::optional<TermId> FindTerm(uint32_t field, std::string_view word) const {
    return FindTerm(field, word, HashWord(word));
  }
  TermId AddTerm(uint32_t field, std::string_view word, std::size_t word_hash);
  std::optional<DocId> FindDoc(std::string_view id, std::size_t id_hash) const;
  std::optional<DocId> FindDoc(std::string_view id) const { return FindDoc(id, HashId(id)); }
  void Rehash(std::vector<uint32_t>& table, std::size_t count, bool terms);
  std::optional<uint32_t> FieldNumber(std::string_view field) const;

  // The distinct terms of the document, in term order.
  std::vector<TermId> TermsOf(const DocRecord& record) const;
  // Puts the words and values of a live document in place of its own,
  // changing only the postings and values that differ, so that a
  // replacement moves no long list. May throw std::bad_alloc, leaving the
  // document out.
  void Replace(DocId doc, const std::vector<uint32_t>& tokens,
               std::vector<std::pair<Slot, ValueEntry>>& values, uint32_t length,
               const std::vector<Posting>& frequencies);
  // Takes the document's postings, values and tokens out of the index.
  void Unindex(DocId doc);
  // Counts `count` tokens no document uses any more; reclaims them all once
  // they are half of the token array.
  void RetireTokens(std::size_t count);
  void CompactTokens();
  void NoteChange(TermId term, int64_t delta, uint8_t shard);
  // The shards that hold the term.
  uint64_t ShardsOf(const TermRecord& term) const;
  void LoadWords();

  // Running plans.
  Hits Eval(const Plan& plan, double factor);
  Hits TermHits(TermId term, double factor);
  Hits SynonymHits(const std::vector<TermId>& terms, double factor);
  Hits PhraseHits(const Plan& plan, double factor);
  Hits ExpansionHits(const Plan& plan, double factor);
  Hits RangeHits(const Plan& plan, double factor);
  double SynonymFrequency(const std::vector<TermId>& terms) const;
  // Whether the document holds the words in order within `window`
  // positions; leaves the places of each word in `positions`.
  bool PhraseAt(DocId doc, const std::vector<TermId>& terms, uint32_t window,
                std::vector<std::vector<uint32_t>>& positions) const;

  std::size_t shard_count_;
  FieldSlots fields_;
  std::vector<std::string> field_names_;  // by field number, (slot - 1) / 2

  std::string words_;
  std::vector<TermRecord> terms_;
  std::vector<uint32_t> term_table_;

  std::string ids_;
  std::vector<DocRecord> docs_;
  std::vector<uint32_t> doc_table_;
  std::vector<uint32_t> tokens_;
  std::size_t dead_tokens_ = 0;

  std::unordered_map<Slot, Column> values_;

  std::size_t live_ = 0;
  std::size_t stand_ins_ = 0;
  uint64_t total_length_ = 0;

  // Put's working room, kept from one document to the next.
  std::vector<uint32_t> put_fields_;
  std::vector<TermId> put_terms_;
  std::vector<Posting> put_frequencies_;
  std::vector<uint32_t> put_tokens_;
  std::vector<std::pair<Slot, ValueEntry>> put_values_;

  // The word lists, and the changes since they were read (by term).
  Vocabulary vocabulary_;
  std::unordered_map<TermId, WordChange> changes_;
};

}  // namespace tarnwick::search::search_internal

#endif  // TARNWICK_SEARCH_COMPACT_INDEX_H_
