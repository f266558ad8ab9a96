#include "search/search_engine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>
#include <xapian.h>

#include "search/query_string.h"
#include "search/text_analysis.h"

namespace tarnwick::search {

// Terms of the index:
//   "Q<identifier>"          the document's identifier (one per document)
//   "F<field>:<word>"        a word of a field (field name lower-cased),
//                            with its positions
// A word without a field name is looked up in every field known to the
// index: one term per field, combined as synonyms so that the word weighs as
// one word. (Indexing each word a second time without prefix would make that
// lookup simpler but double the work and memory of indexing.)
//
// Values: slot 0 holds the identifier (for the order of equal scores); each
// field name gets two more slots when first seen, one for sortable numbers
// and one for sortable dates.
//
// Shards: adding a document to a Xapian in-memory database costs a few
// microseconds per word, too slow to rebuild ten thousand items within a
// second on one thread. The index is therefore split into shards, one
// in-memory database each, with a worker thread per shard that turns queued
// documents into Xapian documents and adds them. A document's shard follows
// from its identifier, so the operations on one identifier stay in order.
// Queries wait until every queue is empty and then search all shards as one
// database. Xapian combines the shards' statistics, so scores do not depend
// on the split (pattern expansions compute theirs from the whole index too,
// see ExpansionSource).
namespace search_internal {

constexpr Xapian::valueno kIdSlot = 0;
constexpr Xapian::valueno kFirstFieldSlot = 1;
constexpr std::size_t kMaxQueuedPerShard = 512;

// One value of a document, flattened from the JSON by the caller.
struct Leaf {
  enum class Type : uint8_t { kText, kNumber, kBool };
  Type type = Type::kText;
  std::string field;         // lower-cased, nested names joined with "."
  Xapian::valueno slot = 0;  // number slot; the date slot is the next one
  std::string text;          // the text, or the number as JSON text
  double number = 0;
};

struct Operation {
  std::string id;
  bool remove = false;
  std::vector<Leaf> leaves;
};

// The values of one shard's documents by slot, in document order. Xapian's
// in-memory database reads a value stream by opening every document in
// turn, which makes a range query cost about a quarter of a microsecond per
// document in the index; this table makes it cost only the documents that
// have a value in the slot.
class ValueTable {
 public:
  using Column = std::vector<std::pair<Xapian::docid, std::string>>;  // empty value: removed

  void Set(Xapian::valueno slot, Xapian::docid did, const std::string& value) {
    Column& column = columns_[slot];
    if (column.empty() || column.back().first < did) {
      column.emplace_back(did, value);
      return;
    }
    auto it = Find(column, did);
    if (it != column.end() && it->first == did) {
      it->second = value;
    } else {
      column.emplace(it, did, value);
    }
  }

  void Clear(Xapian::valueno slot, Xapian::docid did) {
    auto c = columns_.find(slot);
    if (c == columns_.end()) return;
    auto it = Find(c->second, did);
    if (it != c->second.end() && it->first == did) it->second.clear();
  }

  const Column* Get(Xapian::valueno slot) const {
    auto c = columns_.find(slot);
    return c == columns_.end() ? nullptr : &c->second;
  }

  // The first entry of `column` at or after `did`.
  static Column::iterator Find(Column& column, Xapian::docid did) {
    return std::lower_bound(column.begin(), column.end(), did,
                            [](const auto& entry, Xapian::docid d) { return entry.first < d; });
  }

 private:
  std::unordered_map<Xapian::valueno, Column> columns_;
};

// Names the shard a sub-database of a search belongs to (posting sources are
// handed the sub-database alone).
constexpr char kShardMetadataKey[] = "shard";

void ApplyOperation(Xapian::WritableDatabase& db, ValueTable& values, Operation& op);

class Shard {
 public:
  explicit Shard(std::size_t number) : db_(std::string(), Xapian::DB_BACKEND_INMEMORY) {
    db_.set_metadata(kShardMetadataKey, std::to_string(number));
    worker_ = std::thread([this] { Run(); });
  }

  ~Shard() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
      queue_.clear();
    }
    wake_.notify_all();
    worker_.join();
  }

  Shard(const Shard&) = delete;
  Shard& operator=(const Shard&) = delete;

  // Queues an operation, waiting while the queue is full.
  void Push(Operation op) {
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return queue_.size() < kMaxQueuedPerShard; });
      queue_.push_back(std::move(op));
    }
    wake_.notify_one();
  }

  // Waits until every queued operation has been applied; the database may
  // then be read until the next Push.
  void WaitIdle() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
  }

  // The first failure of an operation since the last call, if any.
  std::optional<Error> TakeFailure() {
    std::lock_guard lock(mu_);
    return std::exchange(failure_, std::nullopt);
  }

  Xapian::WritableDatabase& Db() { return db_; }
  // Only while idle, like Db().
  const ValueTable& Values() const { return values_; }

 private:
  void Run() {
    std::unique_lock lock(mu_);
    while (true) {
      wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      Operation op = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      std::optional<Error> failure;
      try {
        ApplyOperation(db_, values_, op);
      } catch (const Xapian::Error& e) {
        failure = Error(fmt::format("failed to index a document: {}", e.get_msg()));
      } catch (const std::exception& e) {
        failure = Error(fmt::format("failed to index a document: {}", e.what()));
      }
      lock.lock();
      busy_ = false;
      if (failure && !failure_) failure_ = std::move(failure);
      changed_.notify_all();
    }
  }

  Xapian::WritableDatabase db_;
  ValueTable values_;  // touched by the worker only, and by queries while idle
  std::mutex mu_;
  std::condition_variable wake_;     // the worker waits for work
  std::condition_variable changed_;  // callers wait for room or for idleness
  std::deque<Operation> queue_;
  bool busy_ = false;
  bool stop_ = false;
  std::optional<Error> failure_;
  std::thread worker_;  // started last, once everything else exists
};

// The words of each field with their document frequencies, sorted, for
// expanding patterns. Reading the term lists of eight shards through Xapian
// takes tens of milliseconds at ten thousand items, so the words are read
// once and kept until the next change of the index.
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

using search_internal::OpenIndex;
using search_internal::Shard;

// Positions left between two fields (and array elements) so that a phrase
// never reaches across.
constexpr Xapian::termpos kFieldGap = 100;
// Xapian's limit on the length of a term.
constexpr std::size_t kMaxTermBytes = 245;
// Weight of a clause that has none of its own (ranges), before its boost.
constexpr double kConstantClauseWeight = 1.0;

std::string IdTerm(std::string_view id) { return "Q" + std::string(id); }

std::string FieldPrefix(std::string_view lower_field) {
  return "F" + std::string(lower_field) + ":";
}

std::optional<double> ParseDecimal(std::string_view text) {
  double value = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Dates sort as 12 bytes: the Unix seconds with the sign bit flipped and then
// the nanoseconds, both big-endian, so that byte order is time order and
// nanoseconds are kept exactly.
std::string SortableDate(int64_t seconds, uint32_t nanos) {
  std::string out(12, '\0');
  uint64_t s = static_cast<uint64_t>(seconds) ^ (uint64_t{1} << 63);
  for (int i = 7; i >= 0; --i, s >>= 8) out[i] = static_cast<char>(s & 0xff);
  for (int i = 11; i >= 8; --i, nanos >>= 8) out[i] = static_cast<char>(nanos & 0xff);
  return out;
}

std::string SortableDate(const Time& t) {
  return SortableDate(t.UnixSeconds(), static_cast<uint32_t>(t.Nanosecond()));
}

// The encoded instant one nanosecond after (or before) `t`.
std::string SortableDateStep(const Time& t, int step) {
  int64_t s = t.UnixSeconds();
  int64_t ns = t.Nanosecond() + step;
  if (ns < 0) {
    ns += 1000000000;
    --s;
  } else if (ns >= 1000000000) {
    ns -= 1000000000;
    ++s;
  }
  return SortableDate(s, static_cast<uint32_t>(ns));
}

bool LooksLikeRfc3339(std::string_view s) {
  auto digit = [&](std::size_t i) { return s[i] >= '0' && s[i] <= '9'; };
  return s.size() >= 20 && s.size() <= 40 && digit(0) && digit(1) && digit(2) && digit(3) &&
         s[4] == '-' && s[7] == '-' && (s[10] == 'T' || s[10] == 't');
}

Error IndexError(std::string_view what, const std::exception& e) {
  if (auto* xe = dynamic_cast<const Xapian::Error*>(&e)) {
    return Error(fmt::format("search index: failed to {}: {}", what, xe->get_description()));
  }
  return Error(fmt::format("search index: failed to {}: {}", what, e.what()));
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

// Turns flattened leaves into a Xapian document. Runs on a shard's worker.
class DocumentBuilder {
 public:
  void Add(const Leaf& leaf) {
    switch (leaf.type) {
      case Leaf::Type::kText:
        if (LooksLikeRfc3339(leaf.text)) {
          if (auto t = Time::ParseRfc3339(leaf.text)) {
            if (!t->IsZero()) SetValue(leaf.slot + 1, SortableDate(*t));
            return;
          }
        }
        if (auto number = ParseDecimal(leaf.text)) {
          SetValue(leaf.slot, Xapian::sortable_serialise(*number));
        }
        AddText(leaf.field, leaf.text);
        return;
      case Leaf::Type::kNumber:
        SetValue(leaf.slot, Xapian::sortable_serialise(leaf.number));
        AddText(leaf.field, leaf.text);
        return;
      case Leaf::Type::kBool:
        AddText(leaf.field, leaf.text);
        return;
    }
  }

  Xapian::Document& Document() { return doc_; }

 private:
  void AddText(const std::string& field, std::string_view text) {
    words_.clear();
    SplitWords(text, words_);
    if (words_.empty()) return;
    std::string prefix = FieldPrefix(field);
    for (const std::string& word : words_) {
      ++pos_;
      term_.assign(prefix).append(word);
      if (term_.size() <= kMaxTermBytes) doc_.add_posting(term_, pos_);
    }
    pos_ += kFieldGap;
  }

  // Ranges see the first number or date of a field.
  void SetValue(Xapian::valueno slot, std::string encoded) {
    if (doc_.get_value(slot).empty()) doc_.add_value(slot, std::move(encoded));
  }

  Xapian::Document doc_;
  Xapian::termpos pos_ = 0;
  std::vector<std::string> words_;
  std::string term_;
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

// Reads the words of every field from every shard (one thread per shard)
// and merges them. Only while the shards are idle.
void LoadVocabulary(OpenIndex& index) {
  using search_internal::WordEntry;
  std::vector<std::string> fields;
  for (const auto& [field, slot] : index.slots) fields.push_back(field);
  // Per shard, per field: (word, frequency) in word order.
  using Words = std::vector<std::pair<std::string, Xapian::doccount>>;
  std::vector<std::vector<Words>> per_shard(index.shards.size(), std::vector<Words>(fields.size()));
  std::vector<std::thread> readers;
  std::vector<std::exception_ptr> errors(index.shards.size());
  for (std::size_t s = 0; s < index.shards.size(); ++s) {
    readers.emplace_back([&, s] {
      try {
        Xapian::Database& db = index.shards[s]->Db();
        for (std::size_t f = 0; f < fields.size(); ++f) {
          std::string prefix = FieldPrefix(fields[f]);
          for (auto it = db.allterms_begin(prefix), end = db.allterms_end(prefix); it != end; ++it) {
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
  for (auto& reader : readers) reader.join();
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
}

const search_internal::Vocabulary& VocabularyOf(OpenIndex& index) {
  if (!index.vocabulary.valid || index.vocabulary.generation != index.generation) {
    LoadVocabulary(index);
  }
  return index.vocabulary;
}

// The number of the shard whose database a posting source is handed, or
// nullopt when it cannot tell.
std::optional<std::size_t> ShardNumberOf(const Xapian::Database& db, std::size_t shards) {
  std::string number = db.get_metadata(search_internal::kShardMetadataKey);
  std::size_t shard = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), shard);
  if (ec != std::errc() || end != number.data() + number.size() || shard >= shards) {
    return std::nullopt;
  }
  return shard;
}

// The documents whose value in a slot lies within bounds, each with a
// constant weight: ranges would otherwise carry no weight at all, and
// matching one should rank a document higher, as matching any other clause
// does. Reads the shards' value tables.
class RangeSource : public Xapian::PostingSource {
 public:
  RangeSource(const OpenIndex* index, Xapian::valueno slot, std::optional<std::string> low,
              std::optional<std::string> high, double weight)
      : index_(index), slot_(slot), low_(std::move(low)), high_(std::move(high)), weight_(weight) {}

  Xapian::PostingSource* clone() const override {
    return new RangeSource(index_, slot_, low_, high_, weight_);
  }

  void init(const Xapian::Database& db) override {
    column_ = nullptr;
    if (auto shard = ShardNumberOf(db, index_->shards.size())) {
      column_ = index_->shards[*shard]->Values().Get(slot_);
    }
    at_ = 0;
    started_ = false;
    set_maxweight(weight_);
  }

  Xapian::doccount get_termfreq_min() const override { return 0; }
  Xapian::doccount get_termfreq_est() const override { return Size() / 2; }
  Xapian::doccount get_termfreq_max() const override { return Size(); }

  void next(double) override {
    if (started_) ++at_;
    started_ = true;
    SkipOutside();
  }

  void skip_to(Xapian::docid did, double) override {
    started_ = true;
    if (at_ >= Size() || (*column_)[at_].first >= did) return;
    auto from = column_->begin() + static_cast<std::ptrdiff_t>(at_);
    at_ = static_cast<std::size_t>(
        std::lower_bound(from, column_->end(), did,
                         [](const auto& entry, Xapian::docid d) { return entry.first < d; }) -
        column_->begin());
    SkipOutside();
  }

  bool at_end() const override { return started_ && at_ >= Size(); }
  Xapian::docid get_docid() const override { return (*column_)[at_].first; }
  double get_weight() const override { return weight_; }

 private:
  std::size_t Size() const { return column_ ? column_->size() : 0; }

  void SkipOutside() {
    for (; at_ < Size(); ++at_) {
      const std::string& value = (*column_)[at_].second;
      if (value.empty()) continue;  // removed
      if ((!low_ || value >= *low_) && (!high_ || value <= *high_)) return;
    }
  }

  const OpenIndex* index_;
  Xapian::valueno slot_;
  std::optional<std::string> low_, high_;
  double weight_;
  const search_internal::ValueTable::Column* column_ = nullptr;
  std::size_t at_ = 0;
  bool started_ = false;
};

// BM25 parameters, as Xapian's BM25Weight uses them by default.
constexpr double kBm25K1 = 1.0;
constexpr double kBm25B = 0.5;
constexpr double kBm25MinNormLen = 0.5;

// The words a pattern (wildcard, fuzzy word, regular expression) expands to,
// matched as one word: a document's weight is BM25 of the summed
// within-document frequencies of the words, with the group's document
// frequency estimated as for independent words. This is what Xapian's
// synonym operator computes, but a synonym of many words is slow over
// several shards (each shard builds a tree of every word, present or not),
// so the source opens, shard by shard, only the words that shard holds.
class ExpansionSource : public Xapian::PostingSource {
 public:
  struct Term {
    std::string term;
    double frequency = 0;  // in the whole index
    uint64_t shards = 0;   // bit s: shard s holds the term
  };

  struct Shared {
    std::vector<Term> terms;
    std::size_t shard_count = 0;
    double termweight = 0;  // idf part, times k1 + 1
    double len_factor = 0;  // 1 / average document length
  };

  explicit ExpansionSource(std::shared_ptr<const Shared> shared) : shared_(std::move(shared)) {}

  // `terms` of the whole index `db`, made of `shard_count` shards.
  static std::shared_ptr<const Shared> Make(const Xapian::Database& db, std::size_t shard_count,
                                            std::vector<Term> terms) {
    auto shared = std::make_shared<Shared>();
    shared->shard_count = shard_count;
    const double n = db.get_doccount();
    double absent = 1;  // chance that a document has none of the words
    for (const Term& term : terms) {
      if (n > 0) absent *= 1 - std::min(term.frequency, n) / n;
    }
    shared->terms = std::move(terms);
    double frequency = n * (1 - absent);
    double tw = (n - frequency + 0.5) / (frequency + 0.5);
    if (tw < 2) tw = tw * 0.5 + 1;
    shared->termweight = std::log(tw) * (kBm25K1 + 1);
    double average = db.get_avlength();
    shared->len_factor = average > 0 ? 1 / average : 0;
    return shared;
  }

  Xapian::PostingSource* clone() const override { return new ExpansionSource(shared_); }

  void init(const Xapian::Database& db) override {
    heap_.clear();
    group_.clear();
    frequency_ = 0;
    std::optional<std::size_t> shard = ShardNumberOf(db, shared_->shard_count);
    for (const Term& term : shared_->terms) {
      if (shard && !(term.shards & (uint64_t{1} << *shard))) continue;
      Xapian::PostingIterator it = db.postlist_begin(term.term), end = db.postlist_end(term.term);
      if (it == end) continue;
      frequency_ += db.get_termfreq(term.term);
      heap_.push_back({std::move(it), std::move(end)});
    }
    frequency_ = std::min<Xapian::doccount>(frequency_, db.get_doccount());
    std::make_heap(heap_.begin(), heap_.end(), Later);
    started_ = false;
    set_maxweight(shared_->termweight);
  }

  Xapian::doccount get_termfreq_min() const override { return heap_.empty() ? 0 : 1; }
  Xapian::doccount get_termfreq_est() const override { return frequency_; }
  Xapian::doccount get_termfreq_max() const override { return frequency_; }

  void next(double) override {
    if (started_) Advance(docid_ + 1);
    started_ = true;
    Gather();
  }

  void skip_to(Xapian::docid did, double) override {
    if (started_ && !group_.empty() && docid_ >= did) return;
    started_ = true;
    Advance(did);
    Gather();
  }

  bool at_end() const override { return started_ && group_.empty(); }
  Xapian::docid get_docid() const override { return docid_; }

  double get_weight() const override {
    double normlen = std::max(doclen_ * shared_->len_factor, kBm25MinNormLen);
    double wdf = std::min(wdf_, doclen_);
    double denom = kBm25K1 * (normlen * kBm25B + (1 - kBm25B)) + wdf;
    return denom > 0 ? shared_->termweight * (wdf / denom) : 0;
  }

 private:
  struct Cursor {
    Xapian::PostingIterator it, end;
  };
  // Heap order: the smallest document first.
  static bool Later(const Cursor& a, const Cursor& b) { return *a.it > *b.it; }

  // Moves every cursor to its first document at or after `did`.
  void Advance(Xapian::docid did) {
    for (Cursor& c : group_) {
      c.it.skip_to(did);
      if (c.it != c.end) {
        heap_.push_back(std::move(c));
        std::push_heap(heap_.begin(), heap_.end(), Later);
      }
    }
    group_.clear();
    while (!heap_.empty() && *heap_.front().it < did) {
      std::pop_heap(heap_.begin(), heap_.end(), Later);
      Cursor c = std::move(heap_.back());
      heap_.pop_back();
      c.it.skip_to(did);
      if (c.it != c.end) {
        heap_.push_back(std::move(c));
        std::push_heap(heap_.begin(), heap_.end(), Later);
      }
    }
  }

  // Takes the cursors on the smallest document out of the heap.
  void Gather() {
    group_.clear();
    if (heap_.empty()) return;
    docid_ = *heap_.front().it;
    doclen_ = heap_.front().it.get_doclength();
    wdf_ = 0;
    while (!heap_.empty() && *heap_.front().it == docid_) {
      std::pop_heap(heap_.begin(), heap_.end(), Later);
      wdf_ += heap_.back().it.get_wdf();
      group_.push_back(std::move(heap_.back()));
      heap_.pop_back();
    }
  }

  std::shared_ptr<const Shared> shared_;
  std::vector<Cursor> heap_;   // cursors past the current document
  std::vector<Cursor> group_;  // cursors on the current document
  Xapian::doccount frequency_ = 0;
  bool started_ = false;
  Xapian::docid docid_ = 0;
  double doclen_ = 0;
  double wdf_ = 0;
};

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
  // are a phrase within one field.
  Xapian::Query Words(const std::vector<std::string>& prefixes, std::string_view text, int slop) {
    std::vector<std::string> words = SplitWords(text);
    if (words.empty()) return Xapian::Query::MatchNothing;
    if (words.size() == 1) {
      std::vector<std::string> terms;
      for (const auto& prefix : prefixes) {
        if (prefix.size() + words[0].size() <= kMaxTermBytes) terms.push_back(prefix + words[0]);
      }
      return Synonyms(terms);
    }
    std::vector<Xapian::Query> phrases;
    for (const auto& prefix : prefixes) {
      std::vector<Xapian::Query> terms;
      for (const auto& w : words) {
        if (prefix.size() + w.size() > kMaxTermBytes) break;
        terms.emplace_back(prefix + w);
      }
      if (terms.size() != words.size()) continue;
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

  Result<Xapian::Query> Wildcard(const std::vector<std::string>& prefixes,
                                 const QueryClause& clause) {
    const std::string& text = clause.text;
    bool only_stars = clause.wildcards.size() == text.size() &&
                      std::all_of(text.begin(), text.end(), [](char c) { return c == '*'; });
    if (only_stars && clause.field.empty()) return Xapian::Query::MatchAll;
    std::string pattern;
    std::size_t literal_start = 0;
    auto add_literal = [&](std::size_t end) {
      if (end > literal_start) {
        pattern += RE2::QuoteMeta(LowerCase(text.substr(literal_start, end - literal_start)));
      }
    };
    for (std::size_t at : clause.wildcards) {
      add_literal(at);
      pattern += text[at] == '*' ? ".*" : ".";
      literal_start = at + 1;
    }
    add_literal(text.size());
    RE2::Options options;
    options.set_log_errors(false);
    options.set_dot_nl(true);
    RE2 re(pattern, options);
    if (!re.ok()) return Failf("search index: bad wildcard pattern: {}", re.error());
    return Expand(prefixes, re);
  }

  // The words of an expansion, matched as one word.
  Result<Xapian::Query> Expansion(std::vector<ExpansionSource::Term> terms) {
    if (terms.size() > kMaxExpansion) {
      return Fail(Error::WithDetail(
          ErrInvalidQuery,
          fmt::format("the pattern matches more than {} words; make it narrower", kMaxExpansion)));
    }
    if (terms.empty()) return Xapian::Query::MatchNothing;
    if (terms.size() == 1) return Xapian::Query(terms[0].term);
    auto source = std::make_unique<ExpansionSource>(
        ExpansionSource::Make(db_, index_.shards.size(), std::move(terms)));
    return Xapian::Query(source.release()->release());
  }

  // The words of the vocabulary of the field of `prefix`.
  const std::vector<search_internal::WordEntry>& WordsOf(const std::string& prefix) {
    static const std::vector<search_internal::WordEntry> kNone;
    const auto& by_field = VocabularyOf(index_).by_field;
    // "F<field>:" -> "<field>"
    auto it = by_field.find(prefix.substr(1, prefix.size() - 2));
    return it == by_field.end() ? kNone : it->second;
  }

  // Every word that the whole of `re` matches.
  Result<Xapian::Query> Expand(const std::vector<std::string>& prefixes, const RE2& re) {
    std::string min, max;
    bool bounded = re.PossibleMatchRange(&min, &max, 16);
    std::vector<ExpansionSource::Term> terms;
    for (const auto& prefix : prefixes) {
      const auto& words = WordsOf(prefix);
      auto it = words.begin();
      if (bounded) {
        it = std::lower_bound(words.begin(), words.end(), min,
                              [](const auto& entry, const std::string& m) { return entry.word < m; });
      }
      for (; it != words.end() && terms.size() <= kMaxExpansion; ++it) {
        if (bounded && it->word > max) break;
        if (RE2::FullMatch(it->word, re)) {
          terms.push_back({prefix + it->word, it->frequency, it->shards});
        }
      }
    }
    return Expansion(std::move(terms));
  }

  // Every word within `distance` edits of `word`; the word itself weighs
  // extra, so exact matches rank first.
  Result<Xapian::Query> Fuzzy(const std::vector<std::string>& prefixes, std::string_view word,
                              int distance) {
    std::string lower = LowerCase(word);
    if (distance == 0 || lower.empty()) return Words(prefixes, lower, 0);
    std::u32string target = CodePoints(lower);
    const std::size_t shortest = target.size() > static_cast<std::size_t>(distance)
                                     ? target.size() - distance
                                     : 0;
    const std::size_t longest = target.size() + distance;
    std::vector<ExpansionSource::Term> terms;
    std::vector<std::string> exact;
    for (const auto& prefix : prefixes) {
      for (const auto& entry : WordsOf(prefix)) {
        if (entry.chars.size() < shortest || entry.chars.size() > longest) continue;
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
    auto source = std::make_unique<RangeSource>(&index_, slot, std::move(low), std::move(high),
                                                kConstantClauseWeight);
    return Xapian::Query(source.release()->release());
  }

  Xapian::Database& db_;
  OpenIndex& index_;
};

}  // namespace

namespace search_internal {

void ApplyOperation(Xapian::WritableDatabase& db, ValueTable& values, Operation& op) {
  std::string id_term = IdTerm(op.id);
  Xapian::PostingIterator old = db.postlist_begin(id_term);
  if (old != db.postlist_end(id_term)) {
    Xapian::Document previous = db.get_document(*old);
    for (auto v = previous.values_begin(); v != previous.values_end(); ++v) {
      values.Clear(v.get_valueno(), *old);
    }
  }
  if (op.remove) {
    db.delete_document(id_term);
    return;
  }
  DocumentBuilder builder;
  for (const Leaf& leaf : op.leaves) builder.Add(leaf);
  Xapian::Document& doc = builder.Document();
  doc.add_boolean_term(id_term);
  doc.add_value(kIdSlot, op.id);
  doc.set_data(op.id);
  Xapian::docid did = db.replace_document(id_term, doc);
  for (auto v = doc.values_begin(); v != doc.values_end(); ++v) {
    if (v.get_valueno() != kIdSlot) values.Set(v.get_valueno(), did, *v);
  }
}

}  // namespace search_internal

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
  } catch (const std::exception& e) {
    return Fail(IndexError("open", e));
  }
}

Status RiffleMemorySearchEngine::Close() {
  std::lock_guard lock(mu_);
  std::unique_ptr<OpenIndex> index = std::move(index_);
  if (!index) return {};
  Status result;
  for (auto& shard : index->shards) {
    Xapian::WritableDatabase db = shard->Db();
    shard.reset();  // stops the worker, dropping what it had not done
    try {
      db.close();
    } catch (const std::exception& e) {
      if (result) result = Fail(IndexError("close", e));
    }
  }
  return result;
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
    for (auto it = mset.begin(); it != mset.end(); ++it) ids.push_back(it.get_document().get_data());
    return ids;
  } catch (const std::exception& e) {
    return Fail(IndexError("run the query", e));
  }
}

bool RiffleMemorySearchEngine::IsOpen() const {
  std::lock_guard lock(mu_);
  return index_ != nullptr;
}

std::size_t RiffleMemorySearchEngine::DocumentCount() {
  std::lock_guard lock(mu_);
  if (!index_) return 0;
  index_->WaitIdle();
  std::size_t count = 0;
  try {
    for (auto& shard : index_->shards) count += shard->Db().get_doccount();
  } catch (const std::exception&) {
  }
  return count;
}

}  // namespace tarnwick::search
