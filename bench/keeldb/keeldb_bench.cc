// keeldb side by side with LMDB and SQLite: 16-byte keys, 100-byte values.
//
//   keeldb_bench [--records=N] [--runs=R] [google benchmark flags]
//
// Every workload runs R times per engine (Google Benchmark repetitions); the
// table printed at the end gives the median time per operation and the
// ratios keeldb/LMDB and keeldb/SQLite.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <lmdb.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "keeldb/keeldb.h"

namespace {

namespace kdb = tarnwick::keeldb;
using Clock = std::chrono::steady_clock;

// Number of key/value records each workload loads or reads; main sets it from --records= before
// any key list is built, and SortedKeys and ShuffledKeys rebuild whenever their size no longer
// matches it.
size_t g_records = 100000;
// Keys per write transaction in the random load and in the durable workload's preload; at the
// default 100,000 records the random load commits 10 transactions.
constexpr size_t kBatch = 10000;
// Each of these is committed on its own, so the workload's time per operation is the cost of one
// durable commit.
constexpr int kDurableCommits = 1000;
constexpr int kEventTxs = 1000;
// The event-store workload cycles over this many aggregate keys, so each aggregate gets kEventTxs
// / kAggregates events: 10 at the defaults.
constexpr int kAggregates = 100;
std::filesystem::path g_dir;

// ----- data -----
std::string KeyOf(uint64_t i) {
  // The first 8 bytes hold i big-endian, so byte order of the keys equals numeric order of i:
  // KeyOf(255) starts 00..00 FF and KeyOf(256) starts 00..01 00, which sorts after it.
  std::string k(16, '\0');
  for (int b = 0; b < 8; ++b) k[b] = static_cast<char>(i >> (56 - 8 * b));
  // The last 8 bytes only pad the key to 16 bytes; they never change the ordering, because the
  // first 8 bytes already differ between any two keys.
  uint64_t h = i * 0x9E3779B97F4A7C15ull;
  for (int b = 0; b < 8; ++b) k[8 + b] = static_cast<char>(h >> (8 * b));
  return k;
}

// One 100-byte value shared by every put; the fixed seed gives every engine and run the same
// bytes.
const std::string& Value() {
  static const std::string v = [] {
    std::string s(100, '\0');
    std::mt19937 rng(1);
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  }();
  return v;
}

// Built on first use and rebuilt only when g_records changed, so repeated calls inside timed code
// cost nothing.
const std::vector<std::string>& SortedKeys() {
  static std::vector<std::string> keys;
  if (keys.size() != g_records) {
    keys.clear();
    for (uint64_t i = 0; i < g_records; ++i) keys.push_back(KeyOf(i));
  }
  return keys;
}

// The same keys in a random order; the fixed seed gives every engine and every repetition the same
// order, so their random reads and writes are comparable.
const std::vector<std::string>& ShuffledKeys() {
  static std::vector<std::string> keys;
  if (keys.size() != g_records) {
    keys = SortedKeys();
    std::shuffle(keys.begin(), keys.end(), std::mt19937(2));
  }
  return keys;
}

// Any failed step ends the process, so a workload never reports a time for work that did not
// complete.
void Check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark failure: %s\n", what.c_str());
    std::exit(1);
  }
}
// The error message is appended only on failure; on success the text stays as given.
void Check(const tarnwick::Status& s, const std::string& what) {
  Check(s.has_value(), what + (s ? "" : ": " + s.error().Message()));
}

// Removes the file and the side files that LMDB (-lock) and SQLite in WAL mode (-wal, -shm) keep
// beside it, so each engine opens an empty store.
std::string FreshPath(const std::string& name) {
  std::filesystem::path p = g_dir / name;
  std::filesystem::remove(p);
  std::filesystem::remove(p.string() + "-lock");
  std::filesystem::remove(p.string() + "-wal");
  std::filesystem::remove(p.string() + "-shm");
  return p.string();
}

// ----- engines -----
// Each engine implements the same operations; times are taken around them.
class Engine {
 public:
  virtual ~Engine() = default;
  // `sorted`: the keys ascend, and the engine may be told so (keeldb packs
  // pages with FillPercent 1.0, LMDB appends with MDB_APPEND).
  virtual void Load(const std::vector<std::string>& keys, size_t batch, bool sorted) = 0;
  // Reads every key in one read transaction; every key must be present.
  virtual void Gets(const std::vector<std::string>& keys) = 0;
  // Walks all records in key order and returns how many it saw.
  virtual size_t Scan() = 0;
  // For each of the first `seeks` keys, positions at that key and then steps forward up to ten
  // records.
  virtual void SeekNext10(const std::vector<std::string>& keys, size_t seeks) = 0;
  // Commits `n` transactions of one put each.
  virtual void DurablePuts(int n) = 0;
  // Runs `txs` transactions, each appending an event to an aggregate's history and to a numbered
  // log.
  virtual void EventStore(int txs) = 0;
};

class Keel final : public Engine {
 public:
  // Waits at most a second for the file lock; the constructor creates the three buckets up front,
  // so every later transaction can look them up with tx.Bucket and use the pointer without a
  // check.
  explicit Keel(const std::string& path) {
    kdb::OpenOptions o;
    o.LockTimeout = std::chrono::seconds(1);
    auto db = kdb::Open(path, 0600, o);
    Check(db.has_value(), "open keeldb");
    db_ = std::move(*db);
    Check(db_->Update([](kdb::Tx& tx) -> tarnwick::Status {
      for (const char* name : {"kv", "Events", "Log"}) {
        auto b = tx.CreateBucketIfNotExists(name);
        if (!b) return tarnwick::Fail(b.error());
      }
      return tarnwick::Ok();
    }),
          "buckets");
  }
  void Load(const std::vector<std::string>& keys, size_t batch, bool sorted) override {
    for (size_t start = 0; start < keys.size(); start += batch) {
      size_t end = std::min(keys.size(), start + batch);
      Check(db_->Update([&](kdb::Tx& tx) -> tarnwick::Status {
        kdb::Bucket* b = tx.Bucket("kv");
        // Set on each transaction's bucket, since the bucket object belongs to the transaction;
        // only ascending keys make full pages a gain.
        if (sorted) b->FillPercent = 1.0;
        for (size_t i = start; i < end; ++i) {
          if (auto s = b->Put(keys[i], Value()); !s) return s;
        }
        return tarnwick::Ok();
      }),
            "load");
    }
  }
  void Gets(const std::vector<std::string>& keys) override {
    size_t found = 0;
    Check(db_->View([&](kdb::Tx& tx) -> tarnwick::Status {
      kdb::Bucket* b = tx.Bucket("kv");
      for (const std::string& k : keys) {
        auto v = b->Get(k);
        found += v.has_value();
        benchmark::DoNotOptimize(v);
      }
      return tarnwick::Ok();
    }),
          "gets");
    // A missing key fails the whole run instead of making the engine look faster for skipping it.
    Check(found == keys.size(), "all keys found");
  }
  size_t Scan() override {
    size_t n = 0, bytes = 0;
    Check(db_->View([&](kdb::Tx& tx) -> tarnwick::Status {
      kdb::Cursor c = tx.Bucket("kv")->Cursor();
      for (kdb::KeyValue kv = c.First(); kv; kv = c.Next()) {
        ++n;
        // Summing value sizes makes the scan touch each value, not just step the cursor.
        bytes += kv.value.size();
      }
      return tarnwick::Ok();
    }),
          "scan");
    benchmark::DoNotOptimize(bytes);
    return n;
  }
  void SeekNext10(const std::vector<std::string>& keys, size_t seeks) override {
    size_t n = 0;
    Check(db_->View([&](kdb::Tx& tx) -> tarnwick::Status {
      kdb::Cursor c = tx.Bucket("kv")->Cursor();
      for (size_t i = 0; i < seeks; ++i) {
        kdb::KeyValue kv = c.Seek(keys[i]);
        // Stops early when the cursor runs off the end; n counts the Next steps, at most ten per
        // seek.
        for (int j = 0; j < 10 && kv; ++j) {
          kv = c.Next();
          ++n;
        }
      }
      return tarnwick::Ok();
    }),
          "seek");
    benchmark::DoNotOptimize(n);
  }
  void DurablePuts(int n) override {
    for (int i = 0; i < n; ++i) {
      Check(db_->Update([&](kdb::Tx& tx) -> tarnwick::Status {
        // Keys from KeyOf(1000000000) upward lie above the preloaded keys, so each put inserts a
        // new record.
        return tx.Bucket("kv")->Put(KeyOf(1000000000ull + i), Value());
      }),
            "durable put");
    }
  }
  void EventStore(int txs) override {
    std::string event(200, 'e');
    for (int t = 0; t < txs; ++t) {
      Check(db_->Update([&](kdb::Tx& tx) -> tarnwick::Status {
        kdb::Bucket* events = tx.Bucket("Events");
        kdb::Bucket* log = tx.Bucket("Log");
        // Transaction t writes aggregate t % 100: transactions 5, 105, 205 all grow the same
        // history.
        std::string agg = KeyOf(static_cast<uint64_t>(t % kAggregates));
        // The whole history is read, extended by one 200-byte event and written back, so its size
        // grows with each visit: at t = 999 aggregate 99 holds 10 events, 2000 bytes.
        std::string history(events->Get(agg).value_or(""));
        history += event;
        if (auto s = events->Put(agg, history); !s) return s;
        // The log's serial comes from the bucket's own sequence, and LastSerial is rewritten in
        // the same transaction, so both move together.
        auto seq = log->NextSequence();
        if (!seq) return tarnwick::Fail(seq.error());
        if (auto s = log->Put(KeyOf(*seq), event); !s) return s;
        return log->Put("LastSerial", KeyOf(*seq));
      }),
            "event");
    }
  }

 private:
  std::unique_ptr<kdb::DB> db_;
};

// Formats LMDB's return code as text when it is not zero, then exits through Check.
void MdbCheck(int rc, const char* what) {
  Check(rc == 0, fmt::format("{}: {}", what, mdb_strerror(rc)));
}

class Lmdb final : public Engine {
 public:
  explicit Lmdb(const std::string& path) {
    MdbCheck(mdb_env_create(&env_), "env");
    // The map size, 16 GiB, bounds how large the file may grow; maxdbs 4 leaves room for the three
    // named databases, and MDB_NOSUBDIR makes `path` a file instead of a directory.
    MdbCheck(mdb_env_set_mapsize(env_, size_t{16} << 30), "mapsize");
    MdbCheck(mdb_env_set_maxdbs(env_, 4), "maxdbs");
    MdbCheck(mdb_env_open(env_, path.c_str(), MDB_NOSUBDIR, 0600), "open");
    MDB_txn* txn;
    MdbCheck(mdb_txn_begin(env_, nullptr, 0, &txn), "begin");
    MdbCheck(mdb_dbi_open(txn, "kv", MDB_CREATE, &kv_), "dbi");
    MdbCheck(mdb_dbi_open(txn, "Events", MDB_CREATE, &events_), "dbi");
    MdbCheck(mdb_dbi_open(txn, "Log", MDB_CREATE, &log_), "dbi");
    MdbCheck(mdb_txn_commit(txn), "commit");
  }
  ~Lmdb() override { mdb_env_close(env_); }
  // Points at the string's bytes without copying them, so the string must outlive every LMDB call
  // that uses the value.
  static MDB_val Val(const std::string& s) {
    return MDB_val{s.size(), const_cast<char*>(s.data())};
  }
  void Load(const std::vector<std::string>& keys, size_t batch, bool sorted) override {
    for (size_t start = 0; start < keys.size(); start += batch) {
      size_t end = std::min(keys.size(), start + batch);
      MDB_txn* txn;
      MdbCheck(mdb_txn_begin(env_, nullptr, 0, &txn), "begin");
      for (size_t i = start; i < end; ++i) {
        MDB_val k = Val(keys[i]), v = Val(Value());
        // With MDB_APPEND each key must sort above the last one in the database, otherwise mdb_put
        // returns an error and Check ends the run; only the sorted load asks for it.
        MdbCheck(mdb_put(txn, kv_, &k, &v, sorted ? MDB_APPEND : 0), "put");
      }
      MdbCheck(mdb_txn_commit(txn), "commit");
    }
  }
  void Gets(const std::vector<std::string>& keys) override {
    MDB_txn* txn;
    MdbCheck(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn), "begin");
    size_t found = 0;
    for (const std::string& key : keys) {
      MDB_val k = Val(key), v;
      found += mdb_get(txn, kv_, &k, &v) == 0;
      benchmark::DoNotOptimize(v);
    }
    // The read transaction is aborted because it has nothing to commit.
    mdb_txn_abort(txn);
    Check(found == keys.size(), "all keys found");
  }
  size_t Scan() override {
    MDB_txn* txn;
    MdbCheck(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn), "begin");
    MDB_cursor* c;
    MdbCheck(mdb_cursor_open(txn, kv_, &c), "cursor");
    MDB_val k, v;
    size_t n = 0, bytes = 0;
    for (int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0;
         rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) {
      ++n;
      bytes += v.mv_size;
    }
    benchmark::DoNotOptimize(bytes);
    mdb_cursor_close(c);
    mdb_txn_abort(txn);
    return n;
  }
  void SeekNext10(const std::vector<std::string>& keys, size_t seeks) override {
    MDB_txn* txn;
    MdbCheck(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn), "begin");
    MDB_cursor* c;
    MdbCheck(mdb_cursor_open(txn, kv_, &c), "cursor");
    size_t n = 0;
    for (size_t i = 0; i < seeks; ++i) {
      MDB_val k = Val(keys[i]), v;
      // MDB_SET_RANGE positions at the first key not below keys[i], the same start as keeldb's
      // Seek.
      int rc = mdb_cursor_get(c, &k, &v, MDB_SET_RANGE);
      for (int j = 0; j < 10 && rc == 0; ++j) {
        rc = mdb_cursor_get(c, &k, &v, MDB_NEXT);
        ++n;
      }
    }
    benchmark::DoNotOptimize(n);
    mdb_cursor_close(c);
    mdb_txn_abort(txn);
  }
  void DurablePuts(int n) override {
    for (int i = 0; i < n; ++i) {
      MDB_txn* txn;
      MdbCheck(mdb_txn_begin(env_, nullptr, 0, &txn), "begin");
      std::string key = KeyOf(1000000000ull + i);
      MDB_val k = Val(key), v = Val(Value());
      MdbCheck(mdb_put(txn, kv_, &k, &v, 0), "put");
      MdbCheck(mdb_txn_commit(txn), "commit");
    }
  }
  void EventStore(int txs) override {
    std::string event(200, 'e');
    // LMDB keeps no per-database sequence, so the counter is stored as a record of its own in the
    // log database.
    std::string seq_key =
        "\xff"
        "sequence";
    for (int t = 0; t < txs; ++t) {
      MDB_txn* txn;
      MdbCheck(mdb_txn_begin(env_, nullptr, 0, &txn), "begin");
      std::string agg = KeyOf(static_cast<uint64_t>(t % kAggregates));
      MDB_val k = Val(agg), v;
      std::string history;
      if (mdb_get(txn, events_, &k, &v) == 0)
        history.assign(static_cast<char*>(v.mv_data), v.mv_size);
      history += event;
      v = Val(history);
      MdbCheck(mdb_put(txn, events_, &k, &v, 0), "put");
      MDB_val sk = Val(seq_key), sv;
      uint64_t seq = 0;
      // The counter is 8 bytes in native byte order; a missing record leaves it 0, so the first
      // serial is 1.
      if (mdb_get(txn, log_, &sk, &sv) == 0) std::memcpy(&seq, sv.mv_data, 8);
      ++seq;
      // The value points at the local seq, which stays alive until the commit below.
      sv = MDB_val{8, &seq};
      MdbCheck(mdb_put(txn, log_, &sk, &sv, 0), "put");
      std::string serial = KeyOf(seq);
      MDB_val lk = Val(serial), lv = Val(event);
      MdbCheck(mdb_put(txn, log_, &lk, &lv, 0), "put");
      std::string last = "LastSerial";
      MDB_val xk = Val(last), xv = Val(serial);
      MdbCheck(mdb_put(txn, log_, &xk, &xv, 0), "put");
      MdbCheck(mdb_txn_commit(txn), "commit");
    }
  }

 private:
  MDB_env* env_ = nullptr;
  MDB_dbi kv_ = 0, events_ = 0, log_ = 0;
};

class Sqlite final : public Engine {
 public:
  explicit Sqlite(const std::string& path) {
    Check(sqlite3_open(path.c_str(), &db_) == SQLITE_OK, "sqlite open");
    // WAL journal with synchronous=FULL makes each COMMIT wait for the log to reach disk, matching
    // the durable commits of the other two engines.
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=FULL");
    // WITHOUT ROWID stores each table as a tree keyed by the blob itself, like the key/value trees
    // of the other engines.
    Exec("CREATE TABLE IF NOT EXISTS kv(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID");
    Exec("CREATE TABLE IF NOT EXISTS events(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID");
    Exec("CREATE TABLE IF NOT EXISTS log(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID");
    // Statements are prepared once here and reused with rebinding, so the timed loops do not pay
    // for parsing SQL.
    put_ = Prepare("INSERT OR REPLACE INTO kv(k, v) VALUES(?, ?)");
    get_ = Prepare("SELECT v FROM kv WHERE k = ?");
    scan_ = Prepare("SELECT k, v FROM kv ORDER BY k");
    // LIMIT 11 returns the sought row and up to ten after it, the same span as the other engines'
    // seek plus ten Next steps.
    seek_ = Prepare("SELECT k, v FROM kv WHERE k >= ? ORDER BY k LIMIT 11");
    ev_get_ = Prepare("SELECT v FROM events WHERE k = ?");
    ev_put_ = Prepare("INSERT OR REPLACE INTO events(k, v) VALUES(?, ?)");
    log_get_ = Prepare("SELECT v FROM log WHERE k = ?");
    log_put_ = Prepare("INSERT OR REPLACE INTO log(k, v) VALUES(?, ?)");
    begin_ = Prepare("BEGIN");
    commit_ = Prepare("COMMIT");
  }
  ~Sqlite() override {
    for (sqlite3_stmt* s : stmts_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  void Exec(const char* sql) {
    Check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql);
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    Check(sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) == SQLITE_OK, sql);
    // Kept so the destructor finalizes every statement before the database is closed.
    stmts_.push_back(s);
    return s;
  }
  // For statements whose rows are not read; the reset lets the same statement be stepped again
  // after new binds.
  static void Run(sqlite3_stmt* s) {
    int rc = sqlite3_step(s);
    Check(rc == SQLITE_DONE || rc == SQLITE_ROW, "step");
    sqlite3_reset(s);
  }
  static void Bind(sqlite3_stmt* s, int i, const std::string& b) {
    // SQLITE_STATIC means SQLite does not copy the bytes, so the bound string has to stay alive
    // until the statement is stepped and reset; each caller binds strings that outlive that step.
    sqlite3_bind_blob(s, i, b.data(), static_cast<int>(b.size()), SQLITE_STATIC);
  }
  // The sorted flag is ignored: SQLite is given no hint that keys ascend.
  void Load(const std::vector<std::string>& keys, size_t batch, bool) override {
    for (size_t start = 0; start < keys.size(); start += batch) {
      size_t end = std::min(keys.size(), start + batch);
      Run(begin_);
      for (size_t i = start; i < end; ++i) {
        Bind(put_, 1, keys[i]);
        Bind(put_, 2, Value());
        Run(put_);
      }
      Run(commit_);
    }
  }
  void Gets(const std::vector<std::string>& keys) override {
    // The reads share one explicit transaction, like the single read transaction of the other
    // engines.
    Run(begin_);
    size_t found = 0;
    for (const std::string& k : keys) {
      Bind(get_, 1, k);
      if (sqlite3_step(get_) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_blob(get_, 0));
        ++found;
      }
      sqlite3_reset(get_);
    }
    Run(commit_);
    Check(found == keys.size(), "all keys found");
  }
  size_t Scan() override {
    Run(begin_);
    size_t n = 0, bytes = 0;
    while (sqlite3_step(scan_) == SQLITE_ROW) {
      ++n;
      bytes += static_cast<size_t>(sqlite3_column_bytes(scan_, 1));
    }
    sqlite3_reset(scan_);
    Run(commit_);
    benchmark::DoNotOptimize(bytes);
    return n;
  }
  void SeekNext10(const std::vector<std::string>& keys, size_t seeks) override {
    Run(begin_);
    size_t n = 0;
    for (size_t i = 0; i < seeks; ++i) {
      Bind(seek_, 1, keys[i]);
      while (sqlite3_step(seek_) == SQLITE_ROW) ++n;
      sqlite3_reset(seek_);
    }
    Run(commit_);
    benchmark::DoNotOptimize(n);
  }
  void DurablePuts(int n) override {
    for (int i = 0; i < n; ++i) {
      std::string key = KeyOf(1000000000ull + i);
      Run(begin_);
      Bind(put_, 1, key);
      Bind(put_, 2, Value());
      Run(put_);
      Run(commit_);
    }
  }
  void EventStore(int txs) override {
    std::string event(200, 'e');
    std::string seq_key =
        "\xff"
        "sequence";
    std::string last = "LastSerial";
    for (int t = 0; t < txs; ++t) {
      Run(begin_);
      std::string agg = KeyOf(static_cast<uint64_t>(t % kAggregates));
      std::string history;
      Bind(ev_get_, 1, agg);
      if (sqlite3_step(ev_get_) == SQLITE_ROW) {
        history.assign(static_cast<const char*>(sqlite3_column_blob(ev_get_, 0)),
                       static_cast<size_t>(sqlite3_column_bytes(ev_get_, 0)));
      }
      sqlite3_reset(ev_get_);
      history += event;
      Bind(ev_put_, 1, agg);
      Bind(ev_put_, 2, history);
      Run(ev_put_);
      uint64_t seq = 0;
      Bind(log_get_, 1, seq_key);
      if (sqlite3_step(log_get_) == SQLITE_ROW) {
        // Same 8-byte native counter as the LMDB engine, read back from the log table.
        std::memcpy(&seq, sqlite3_column_blob(log_get_, 0), 8);
      }
      sqlite3_reset(log_get_);
      ++seq;
      // The counter's bytes are copied into a string that stays alive through the bind and step
      // that follow.
      std::string seq_bytes(reinterpret_cast<const char*>(&seq), 8);
      Bind(log_put_, 1, seq_key);
      Bind(log_put_, 2, seq_bytes);
      Run(log_put_);
      std::string serial = KeyOf(seq);
      Bind(log_put_, 1, serial);
      Bind(log_put_, 2, event);
      Run(log_put_);
      Bind(log_put_, 1, last);
      Bind(log_put_, 2, serial);
      Run(log_put_);
      Run(commit_);
    }
  }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> stmts_;
  sqlite3_stmt *put_, *get_, *scan_, *seek_, *ev_get_, *ev_put_, *log_get_, *log_put_, *begin_,
      *commit_;
};

// ----- workloads -----
const char* kEngines[] = {"keeldb", "lmdb", "sqlite"};

// Any name other than keeldb or lmdb gives the SQLite engine.
std::unique_ptr<Engine> Make(const std::string& engine, const std::string& path) {
  if (engine == "keeldb") return std::make_unique<Keel>(path);
  if (engine == "lmdb") return std::make_unique<Lmdb>(path);
  return std::make_unique<Sqlite>(path);
}

// A loaded file per engine for the read workloads, made once.
Engine& Loaded(const std::string& engine) {
  // One loaded file per engine, kept for the whole process and shared by the read-only workloads
  // and their repetitions; it is loaded once with all keys ascending in a single transaction.
  static std::map<std::string, std::unique_ptr<Engine>> loaded;
  auto& e = loaded[engine];
  if (!e) {
    e = Make(engine, FreshPath("read-" + engine + ".db"));
    e->Load(SortedKeys(), SortedKeys().size(), true);
  }
  return *e;
}

// Median nanoseconds per operation of every (workload, engine).
std::map<std::string, std::map<std::string, std::vector<double>>> g_samples;
// Workload names in registration order, which the summary table follows.
std::vector<std::string> g_workloads;

void RunWorkload(benchmark::State& state, const std::string& workload, const std::string& engine,
                 const std::function<size_t(Clock::duration*)>& body) {
  // Register sets one iteration per repetition, so each pass through this loop is one run of the
  // workload.
  for (auto _ : state) {
    Clock::duration took{};
    // The body reports only its timed span through `took`, so opening files and preloading stay
    // outside the figure.
    size_t ops = body(&took);
    double seconds = std::chrono::duration<double>(took).count();
    state.SetIterationTime(seconds);
    // Per-operation time: 100,000 gets in 50 ms give 50e-3 * 1e9 / 100000 = 500 ns.
    double ns = seconds * 1e9 / static_cast<double>(ops);
    state.counters["ns/op"] = ns;
    g_samples[workload][engine].push_back(ns);
  }
}

void Register(const std::string& workload, const std::string& engine,
              std::function<size_t(Clock::duration*)> body, int runs) {
  // Each workload is registered once per engine, so its name is kept only the first time.
  if (std::find(g_workloads.begin(), g_workloads.end(), workload) == g_workloads.end()) {
    g_workloads.push_back(workload);
  }
  // Manual time makes Google Benchmark report the span from `took` instead of the whole body; each
  // repetition is one call of the body, and only the aggregates over the repetitions are printed.
  benchmark::RegisterBenchmark(
      (workload + "/" + engine).c_str(),
      [=](benchmark::State& st) { RunWorkload(st, workload, engine, body); })
      ->Iterations(1)
      ->Repetitions(runs)
      ->UseManualTime()
      ->ReportAggregatesOnly(true)
      ->Unit(benchmark::kMillisecond);
}

// Times f. Dirty pages of earlier workloads are flushed first (untimed), so
// that no engine pays for another's writeback.
template <typename F>
size_t Timed(Clock::duration* took, F&& f) {
  ::sync();
  // The clock starts only after sync returns, so the flush of earlier writes is not part of this
  // figure.
  auto start = Clock::now();
  size_t ops = f();
  *took = Clock::now() - start;
  return ops;
}

// Registration order sets run order: all engines of one workload run before the next workload
// starts.
void RegisterAll(int runs) {
  // Workload by workload, the engines one after another.
  std::vector<std::function<void(const std::string&)>> workloads;
  workloads.push_back([runs](const std::string& engine) {
    Register(
        "sequential load, one tx", engine,
        [engine](Clock::duration* took) {
          // A fresh file each repetition, so every load starts from an empty store.
          auto db = Make(engine, FreshPath("seq-" + engine + ".db"));
          return Timed(took, [&] {
            // The batch size equals the key count, so the whole sequential load is one
            // transaction.
            db->Load(SortedKeys(), SortedKeys().size(), true);
            return SortedKeys().size();
          });
        },
        runs);
  });
  workloads.push_back([runs](const std::string& engine) {
    Register(
        "random load, 10k per tx", engine,
        [engine](Clock::duration* took) {
          auto db = Make(engine, FreshPath("rand-" + engine + ".db"));
          return Timed(took, [&] {
            db->Load(ShuffledKeys(), kBatch, false);
            return ShuffledKeys().size();
          });
        },
        runs);
  });
  workloads.push_back([runs](const std::string& engine) {
    Register(
        "random get, one tx", engine,
        [engine](Clock::duration* took) {
          // Read workloads use the shared loaded file instead of loading one per repetition.
          Engine& db = Loaded(engine);
          return Timed(took, [&] {
            db.Gets(ShuffledKeys());
            return ShuffledKeys().size();
          });
        },
        runs);
  });
  workloads.push_back([runs](const std::string& engine) {
    Register(
        "full scan", engine,
        [engine](Clock::duration* took) {
          Engine& db = Loaded(engine);
          return Timed(took, [&] { return db.Scan(); });
        },
        runs);
  });
  workloads.push_back([runs](const std::string& engine) {
    Register(
        "seek + 10 next", engine,
        [engine](Clock::duration* took) {
          Engine& db = Loaded(engine);
          // One seek per ten records, at least one: 100,000 records give 10,000 seeks, and 5
          // records still give 1.
          size_t seeks = std::max<size_t>(1, g_records / 10);
          return Timed(took, [&] {
            db.SeekNext10(ShuffledKeys(), seeks);
            return seeks;
          });
        },
        runs);
  });
  workloads.push_back([runs](const std::string& engine) {
    Register(
        "durable single-put commit", engine,
        [engine](Clock::duration* took) {
          auto db = Make(engine, FreshPath("durable-" + engine + ".db"));
          // Untimed preload of at most 10,000 sorted keys, so the durable puts land in a store
          // that already has records.
          db->Load(
              std::vector<std::string>(SortedKeys().begin(),
                                       SortedKeys().begin() + std::min<size_t>(g_records, 10000)),
              kBatch, true);
          return Timed(took, [&] {
            db->DurablePuts(kDurableCommits);
            return static_cast<size_t>(kDurableCommits);
          });
        },
        runs);
  });
  workloads.push_back([runs](const std::string& engine) {
    Register(
        "event-store tx (durable)", engine,
        [engine](Clock::duration* took) {
          // The event store starts empty each repetition, so every run builds the same histories
          // from nothing.
          auto db = Make(engine, FreshPath("events-" + engine + ".db"));
          return Timed(took, [&] {
            db->EventStore(kEventTxs);
            return static_cast<size_t>(kEventTxs);
          });
        },
        runs);
  });
  for (const auto& add : workloads) {
    // Adds one benchmark per engine for this workload before the next workload's are added.
    for (const char* engine : kEngines) add(engine);
  }
}

double Median(std::vector<double> v) {
  // An even count averages the two middle values: runs 4, 2, 8, 6 sort to 2, 4, 6, 8 and give 5.
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Time(double ns) {
  // Picks the unit by size: 1500 ns prints as 1.50 us, and 2,500,000 ns as 2.50 ms.
  if (ns >= 1e6) return fmt::format("{:.2f} ms", ns / 1e6);
  if (ns >= 1e3) return fmt::format("{:.2f} us", ns / 1e3);
  return fmt::format("{:.0f} ns", ns);
}

void PrintSummary() {
  std::printf(
      "\nkeeldb vs LMDB and SQLite: %zu records, 16-byte keys, 100-byte values, "
      "%u cores; median time per operation\n\n",
      g_records, std::thread::hardware_concurrency());
  std::printf("%-28s %12s %12s %12s %10s %10s\n", "workload", "keeldb", "lmdb", "sqlite", "vs lmdb",
              "vs sqlite");
  for (const std::string& w : g_workloads) {
    double k = Median(g_samples[w]["keeldb"]);
    double l = Median(g_samples[w]["lmdb"]);
    double s = Median(g_samples[w]["sqlite"]);
    // A zero denominator, as for a workload an engine never ran, prints a ratio of 0 instead of
    // dividing by it.
    std::printf("%-28s %12s %12s %12s %9.2fx %9.2fx\n", w.c_str(), Time(k).c_str(), Time(l).c_str(),
                Time(s).c_str(), l > 0 ? k / l : 0, s > 0 ? k / s : 0);
  }
  std::printf("\nratios are keeldb time / other time: below 1 means keeldb is faster.\n");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::vector<char*> args;
  // The program's own flags are taken out here; all other arguments, argv[0] included, go on to
  // Google Benchmark.
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a.starts_with("--records=")) {
      // The text after the 10 characters of "--records=" is the count.
      g_records = std::stoull(a.substr(10));
    } else if (a.starts_with("--runs=")) {
      runs = std::stoi(a.substr(7));
    } else {
      args.push_back(argv[i]);
    }
  }
  // The array is writable because mkdtemp replaces the X's in place with the directory's name.
  char tmpl[] = "/tmp/keeldb-bench-XXXXXX";
  if (const char* d = std::getenv("KEELDB_BENCH_DIR")) {
    g_dir = d;
    std::filesystem::create_directories(g_dir);
  } else {
    Check(::mkdtemp(tmpl) != nullptr, "temporary directory");
    g_dir = tmpl;
  }
  // Keys are made before anything is timed.
  (void)SortedKeys();
  (void)ShuffledKeys();
  RegisterAll(runs);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  std::error_code ec;
  // The directory is removed even when it came from KEELDB_BENCH_DIR; the error_code form reports
  // a failure there instead of throwing.
  std::filesystem::remove_all(g_dir, ec);
  return 0;
}
