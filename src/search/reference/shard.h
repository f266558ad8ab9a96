// The shards of the Xapian index: internal to XapianSearchEngine.
//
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
#ifndef TARNWICK_SEARCH_REFERENCE_SHARD_H_
#define TARNWICK_SEARCH_REFERENCE_SHARD_H_

#include <xapian.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "search/document.h"
#include "search/document_reading.h"

namespace tarnwick::search::search_internal {

inline constexpr std::size_t kMaxQueuedPerShard = 512;
// Names the shard a sub-database of a search belongs to (posting sources are
// handed the sub-database alone).
inline constexpr char kShardMetadataKey[] = "shard";

inline std::string IdTerm(std::string_view id) { return "Q" + std::string(id); }

struct Operation {
  std::string id;
  bool remove = false;
  std::vector<Leaf> leaves;
  // When set, the operation is this work instead (see Shard::Post).
  std::function<void()> task;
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

// A change of a field word's document frequency in one shard: the term
// ("F<field>:<word>") and +1 or -1.
using TermChange = std::pair<std::string, int>;

// Adds, replaces or removes one document in a shard's database and keeps its
// value table in step. With `word_changes`, appends the changes of the field
// words: -1 for each word of the document replaced or removed, +1 for each
// word of the new one (a word of both appears twice).
void ApplyOperation(Xapian::WritableDatabase& db, ValueTable& values, Operation& op,
                    std::vector<TermChange>* word_changes = nullptr);

// The most word changes a shard keeps for the engine's word lists; beyond
// that the lists are read again whole.
inline constexpr std::size_t kMaxWordChanges = std::size_t{1} << 16;

// One in-memory database with the thread that applies the operations queued
// for it, in order.
class Shard {
 public:
  // Starts the shard's thread; `number` names it in the database's metadata.
  explicit Shard(std::size_t number);
  // Stops the thread (see Stop).
  ~Shard();

  Shard(const Shard&) = delete;
  Shard& operator=(const Shard&) = delete;

  // Queues an operation, waiting while the queue is full.
  void Push(Operation op);

  // Queues other work for the shard's thread, which lends it to a query (a
  // query holds the engine's lock, so no document is queued meanwhile).
  // `task` must catch its own exceptions; WaitIdle waits for it.
  void Post(std::function<void()> task);

  // Waits until every queued operation has been applied; the database and
  // the value table may then be read until the next Push.
  void WaitIdle();

  // The first failure of an operation since the last call, if any.
  std::optional<Error> TakeFailure();

  // From now on keeps the word changes of the operations applied (see
  // ApplyOperation), dropping those kept so far; off stops keeping them.
  // Only while idle.
  void TrackWords(bool on);
  // The word changes kept since the last call (or since tracking began),
  // in the order applied; nullopt when some were lost (more than
  // kMaxWordChanges, a failed operation, or tracking off), which needs the
  // word lists read again. Only while idle.
  std::optional<std::vector<TermChange>> TakeWordChanges();

  // Drops what is still queued, lets the operation in hand finish and joins
  // the thread; later calls do nothing.
  void Stop();

  // The shard's database. Only while idle or stopped, from one thread at a
  // time: Xapian counts the references to a database without atomics, and
  // the shard's thread makes and drops such references with every
  // operation, so even copying this handle must wait for idleness.
  Xapian::WritableDatabase& Db() { return db_; }
  const ValueTable& Values() const { return values_; }

 private:
  void Run();

  Xapian::WritableDatabase db_;
  ValueTable values_;  // touched by the thread only, and by readers while idle
  std::mutex mu_;
  std::condition_variable wake_;     // the thread waits for work
  std::condition_variable changed_;  // callers wait for room or for idleness
  std::deque<Operation> queue_;
  bool busy_ = false;
  bool stop_ = false;
  std::optional<Error> failure_;
  // Word changes (TrackWords); touched by the thread while it applies an
  // operation, by callers while idle.
  bool track_words_ = false;
  bool words_lost_ = true;
  std::vector<TermChange> word_changes_;
  std::thread worker_;  // started last, once everything else exists
};

// The number of the shard whose database a posting source is handed, or
// nullopt when it cannot tell.
std::optional<std::size_t> ShardNumberOf(const Xapian::Database& db, std::size_t shards);

}  // namespace tarnwick::search::search_internal

#endif  // TARNWICK_SEARCH_REFERENCE_SHARD_H_
