/*
 * Applies indexing operations to one shard's in-memory Xapian database on that shard's worker
 * thread. Push and Post queue work under `mu_` and wake the worker. Run takes one operation at a
 * time, applies it with the lock released, then records any first failure and the word changes and
 * notifies `changed_`, where Push waits for room and WaitIdle waits for idleness. ApplyOperation
 * replaces or removes a document through its identifier term while keeping the value table in
 * step. ShardNumberOf reads back the number that the constructor stores in the database's
 * metadata.
 */
#include "search/reference/shard.h"

#include <fmt/format.h>

#include <charconv>
#include <exception>

#include "search/document_reading.h"

namespace tarnwick::search::search_internal {
namespace {

// Turns flattened leaves into a Xapian document. Runs on a shard's worker.
class DocumentBuilder final : public DocumentReading {
 public:
  void Word(std::string_view field, const std::string& word, uint32_t position) override {
    // `term_` is reused for every word, building "F<field>:<word>" in place.
    term_.assign("F").append(field).append(":").append(word);
    doc_.add_posting(term_, position);
  }
  void Value(Slot slot, std::string encoded) override { doc_.add_value(slot, std::move(encoded)); }

  Xapian::Document& Document() { return doc_; }

 private:
  Xapian::Document doc_;
  std::string term_;
};

}  // namespace

namespace {

// Appends `delta` for every field word of `doc`.
void AddWordChanges(const Xapian::Document& doc, int delta, std::vector<TermChange>& out) {
  for (auto t = doc.termlist_begin(); t != doc.termlist_end(); ++t) {
    std::string term = *t;
    // Only field words count; this skips the identifier term, which starts with "Q".
    if (!term.empty() && term.front() == 'F') out.emplace_back(std::move(term), delta);
  }
}

}  // namespace

void ApplyOperation(Xapian::WritableDatabase& db, ValueTable& values, Operation& op,
                    std::vector<TermChange>* word_changes) {
  std::string id_term = IdTerm(op.id);
  // The words of the document replaced or removed, counted once it is gone.
  std::vector<TermChange> gone;
  // Any earlier version is found through its identifier term; its values are cleared first because
  // slots that the new version lacks would otherwise keep the old values.
  Xapian::PostingIterator old = db.postlist_begin(id_term);
  if (old != db.postlist_end(id_term)) {
    Xapian::Document previous = db.get_document(*old);
    for (auto v = previous.values_begin(); v != previous.values_end(); ++v) {
      // Clearing leaves an empty value in place, keeping the column sorted; RangeSource skips such
      // entries.
      values.Clear(v.get_valueno(), *old);
    }
    if (word_changes != nullptr) AddWordChanges(previous, -1, gone);
  }
  // The -1s are appended only after the delete or replace returns, so a call that throws adds none
  // of them.
  auto count_gone = [&] {
    if (word_changes == nullptr) return;
    word_changes->insert(word_changes->end(), std::make_move_iterator(gone.begin()),
                         std::make_move_iterator(gone.end()));
  };
  if (op.remove) {
    db.delete_document(id_term);
    count_gone();
    return;
  }
  DocumentBuilder builder;
  builder.Read(op.leaves);
  Xapian::Document& doc = builder.Document();
  doc.add_boolean_term(id_term);
  doc.add_value(kIdSlot, op.id);
  doc.set_data(op.id);
  // Replacing by the identifier term reuses an existing document's docid, so the Set calls below
  // overwrite that document's entries.
  Xapian::docid did = db.replace_document(id_term, doc);
  count_gone();
  if (word_changes != nullptr) AddWordChanges(doc, +1, *word_changes);
  for (auto v = doc.values_begin(); v != doc.values_end(); ++v) {
    // The identifier slot is kept out of the value table.
    if (v.get_valueno() != kIdSlot) values.Set(v.get_valueno(), did, *v);
  }
}

// The shard number in the metadata lets posting sources, which see only this sub-database, find it
// through ShardNumberOf.
Shard::Shard(std::size_t number) : db_(std::string(), Xapian::DB_BACKEND_INMEMORY) {
  db_.set_metadata(kShardMetadataKey, std::to_string(number));
  worker_ = std::thread([this] { Run(); });
}

Shard::~Shard() { Stop(); }

void Shard::Stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    // Queued operations are dropped. Both condition variables are woken so that the worker exits
    // and blocked Push calls return.
    queue_.clear();
  }
  wake_.notify_all();
  changed_.notify_all();
  // After the first join the thread is no longer joinable, so a later call (such as the
  // destructor's) only sets the flag again.
  if (worker_.joinable()) worker_.join();
}

void Shard::Push(Operation op) {
  {
    std::unique_lock lock(mu_);
    // Blocks while 512 operations are queued, which bounds the queue's memory.
    changed_.wait(lock, [&] { return stop_ || queue_.size() < kMaxQueuedPerShard; });
    if (stop_) return;  // nobody would apply it
    queue_.push_back(std::move(op));
  }
  wake_.notify_one();
}

void Shard::Post(std::function<void()> task) {
  Operation op;
  op.task = std::move(task);
  Push(std::move(op));
}

void Shard::WaitIdle() {
  std::unique_lock lock(mu_);
  // The queue alone is not enough: an operation already taken by the worker leaves it empty while
  // still running.
  changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

std::optional<Error> Shard::TakeFailure() {
  std::lock_guard lock(mu_);
  return std::exchange(failure_, std::nullopt);
}

void Shard::TrackWords(bool on) {
  std::lock_guard lock(mu_);
  track_words_ = on;
  // Turning tracking off marks the changes as lost, so TakeWordChanges gives nullopt until
  // tracking is turned on again.
  words_lost_ = !on;
  word_changes_.clear();
}

std::optional<std::vector<TermChange>> Shard::TakeWordChanges() {
  std::lock_guard lock(mu_);
  if (words_lost_) return std::nullopt;
  return std::exchange(word_changes_, {});
}

void Shard::Run() {
  std::unique_lock lock(mu_);
  while (true) {
    wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    Operation op = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    // Read under the lock: TrackWords may have changed it while idle.
    const bool track = track_words_;
    lock.unlock();
    std::optional<Error> failure;
    try {
      if (op.task) {
        op.task();
      } else {
        // `word_changes_` is written without the lock; callers read it only while the shard is
        // idle.
        ApplyOperation(db_, values_, op, track ? &word_changes_ : nullptr);
      }
    } catch (const Xapian::Error& e) {
      failure = Error(fmt::format("failed to index a document: {}: {}", e.get_type(), e.get_msg()));
    } catch (const std::exception& e) {
      failure = Error(fmt::format("failed to index a document: {}", e.what()));
    } catch (...) {
      failure = Error("failed to index a document");
    }
    lock.lock();
    busy_ = false;
    // For example, the 65537th change kept, or any failed operation, stops tracking until
    // TrackWords is called again.
    if (track && (failure || word_changes_.size() > kMaxWordChanges)) {
      // The word lists can no longer follow: they are read again whole.
      track_words_ = false;
      words_lost_ = true;
      word_changes_.clear();
      word_changes_.shrink_to_fit();
    }
    // Only the first failure is kept until TakeFailure.
    if (failure && !failure_) failure_ = std::move(failure);
    changed_.notify_all();
  }
}

// The number of the shard whose database a posting source is handed, or
// nullopt when it cannot tell.
std::optional<std::size_t> ShardNumberOf(const Xapian::Database& db, std::size_t shards) {
  std::string number = db.get_metadata(search_internal::kShardMetadataKey);
  std::size_t shard = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), shard);
  // An empty or non-numeric value, trailing characters, or a number not below `shards` all give
  // nullopt.
  if (ec != std::errc() || end != number.data() + number.size() || shard >= shards) {
    return std::nullopt;
  }
  return shard;
}

}  // namespace tarnwick::search::search_internal
