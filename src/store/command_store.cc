/*
 * Commands wait in a pending list until Commit, which writes them in one write transaction through
 * WritePending: each command's JSON is sealed with the current cipher under CommandAssociatedData
 * of its id and stored in "Commands", and the log gets its id under the next serial. A commit that
 * meets damage sets the file aside and tries once more in a new file. Each command written is kept
 * in run_commands_ with its number and sealed value; those are written back through
 * RunSaveCommands when the file is found replaced (the OnReplaced callback) or when a commit finds
 * the log showing fewer numbers than this run drew. The read methods each work inside one read
 * transaction of the file.
 */
#include "store/command_store.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/json.h"
#include "base/log.h"
#include "crypto/key.h"
#include "domain/ids.h"
#include "store/data_file.h"
#include "store/event_store.h"

namespace tarnwick::store {

// Binds the bucket name and the command id into the seal, so a sealed value copied under another
// id fails to decrypt; ScrubRecords and ForEachNewestCommand open values with the same data.
crypto::Digest CommandAssociatedData(std::string_view command_id) {
  return crypto::HashByteVector({crypto::AsBytes(kCommandsBucket), crypto::AsBytes(command_id)});
}

KeelCommandStore::KeelCommandStore(std::string path, std::unique_ptr<DataFile> db)
    : path_(std::move(path)), db_(std::move(db)) {
  // Runs whenever the data file reports it was put back or replaced; the status is dropped here
  // because WriteBackRunCommands already logs its failures.
  db_->OnReplaced([this](const FileReplaced& what) { (void)WriteBackRunCommands(what); });
}

namespace {

// A command log entry: the identifier of the command it numbers.
bool IsCommandEntry(std::string_view, std::string_view value) { return !value.empty(); }

}  // namespace

KeelCommandStore::~KeelCommandStore() {
  // A destructor cannot return the status, so a failing close goes unreported; Close called
  // earlier is the way to see it.
  if (db_) (void)db_->Close();
}

Result<std::unique_ptr<KeelCommandStore>> NewKeelCommandStore(std::string_view directory,
                                                              const DataFileOptions& options) {
  std::string path = JoinPath(directory, kCommandStoreFileName);
  DataFileOptions own = options;
  // Forced on whatever the caller passed.
  own.keep_replaced = true;
  auto db = DataFile::Open(path, own, {kCommandsBucket, kLogBucket});
  if (!db) return std::unexpected(db.error());
  // The status of the read is dropped: a failing read leaves 0, and numbering then rests on what
  // later commits read inside their transactions.
  uint64_t newest = 0;
  // The counters alone: a few pages at the log's end.
  (void)(*db)->View([&](keeldb::Tx& tx) -> Status {
    newest = ReadLogCounters(tx.Bucket(kLogBucket), IsCommandEntry).Highest();
    return Ok();
  });
  auto store =
      std::unique_ptr<KeelCommandStore>(new KeelCommandStore(std::move(path), std::move(*db)));
  // Feeds PendingNumber and NumbersKnown, which take the highest of this, the numbers drawn and
  // the floor.
  store->newest_at_open_ = newest;
  return store;
}

void KeelCommandStore::Append(const Command& command) {
  // A clone, so the caller's command need not outlive the commit; the atomic count mirrors the
  // vector for PendingNumber, which may run on any thread.
  pending_.push_back(command.Clone());
  pending_count_ = pending_.size();
}

uint64_t KeelCommandStore::PendingNumber() const {
  // Example: newest at open 10, drawn 12, floor 7, two pending gives 12 + 2 + 1 = 15.
  return std::max({newest_at_open_.load(), numbers_.Drawn(), numbers_.Floor()}) +
         pending_count_.load() + 1;
}

Status KeelCommandStore::Commit() {
  if (pending_.empty()) return Ok();
  Status s = WritePending();
  // Only damage triggers setting the file aside; any other failure returns with every command
  // still pending.
  if (!s && IsDamage(s.error())) {
    auto aside = SetAside();
    if (!aside) return std::unexpected(aside.error());
    if (on_set_aside_) {
      on_set_aside_(s.error(), *aside);
    } else {
      Logf("{} is damaged ({}): kept as {}; a new command log is started", path_,
           s.error().Message(), *aside);
    }
    // A single retry, into the new file; its failure is returned as is, with the commands still
    // pending.
    s = WritePending();
  }
  if (!s) return s;
  // Cleared only once the transaction has committed.
  pending_.clear();
  pending_count_ = 0;
  return Ok();
}

Status KeelCommandStore::WritePending() {
  const crypto::CipherPtr cipher = cipher_.Get();
  std::vector<std::pair<uint64_t, RunSave>> written;
  RunSavesReport back;
  uint64_t drew = 0;
  Status s = db_->Update([&](keeldb::Tx& tx) -> Status {
    // Reset each time the closure runs, so no output of an earlier run of it survives.
    written.clear();
    back = RunSavesReport();
    drew = 0;
    auto commands = tx.CreateBucketIfNotExists(kCommandsBucket);
    if (!commands) return std::unexpected(commands.error());
    auto log = tx.CreateBucketIfNotExists(kLogBucket);
    if (!log) return std::unexpected(log.error());
    // Read inside this transaction, so the numbers follow what the file shows now, even a file
    // replaced since open.
    LogCounters counters = ReadLogCounters(*log, IsCommandEntry);
    // The file shows fewer numbers than this run drew: this run's commands
    // it lacks are written back first.
    if (numbers_.Drawn() > counters.Highest()) {
      if (Status w = WriteBackLocked(tx, &back); !w) return w;
      // Read again because the write-back may have added entries.
      counters = ReadLogCounters(*log, IsCommandEntry);
    }
    uint64_t last = numbers_.NewestTaken(counters);
    std::string serial;
    for (const auto& command : pending_) {
      const std::string& id = command->Header().CommandId;
      // Such a command gets no number and no value; it is dropped with the list on success.
      if (id.empty()) {
        Logf("command without identifier not logged: {}", command->CommandName());
        continue;
      }
      std::string json = DumpJson(command->ToJson());
      auto sealed = cipher->Encrypt(crypto::AsBytes(json), CommandAssociatedData(id));
      // Wiped before the failure check, so the clear JSON is wiped either way.
      crypto::Wipe(json);
      if (!sealed) return std::unexpected(sealed.error());
      std::string value(crypto::AsText(*sealed));
      if (Status st = (*commands)->Put(id, value); !st) return st;

      // Checked before the increment so the counter cannot wrap to 0.
      if (last == UINT64_MAX) return Fail("the command log has no number left to give");
      serial = SerialText(++last);
      if (Status st = (*log)->Put(serial, id); !st) return st;
      // Keeps the number and the sealed value, for a later write-back into a file that lacks them.
      written.emplace_back(last, RunSave{id, std::string(), std::move(value), std::string()});
    }
    // Every pending command lacked an id: the sequence and "LastSerial" stay as they were and drew
    // stays 0.
    if (serial.empty()) return Ok();
    if (Status st = (*log)->SetSequence(last); !st) return st;
    if (Status st = (*log)->Put(kLastSerialKey, serial); !st) return st;
    drew = last;
    // Damage met on the way (a page that does not fit) fails the commit.
    if (tx.Err()) return std::unexpected(*tx.Err());
    return Ok();
  });
  if (!s) return s;
  // The number state and the kept commands change only after the transaction committed, so a
  // failed commit leaves them as before.
  if (back.newest > 0) numbers_.Drew(back.newest);
  if (drew > 0) {
    numbers_.Drew(drew);
    run_commands_.Keep(std::move(written));
  }
  if (back.lacked > 0) TellWrittenBack(back);
  return Ok();
}

namespace {

// The command log's side of a write-back: a command is held where the
// "Commands" bucket has it and the log names it under its number (or
// another command there, where an earlier write-back gave it a new one).
class RunSaveCommands final : public RunSaveFile {
 public:
  RunSaveCommands(keeldb::Bucket& commands, keeldb::Bucket& log)
      : commands_(commands), log_(log) {}

  // Example: the number's entry names another id and the save's id is stored gives kIt; not stored
  // gives kOther; no entry or an empty one and not stored gives kNothing. With no save, only
  // whether another command holds the number counts.
  Result<Holds> Look(uint64_t number, const RunSave* save) override {
    const std::optional<std::string_view> entry = log_.Get(SerialText(number));
    const bool other = entry && !entry->empty();
    if (save == nullptr) return other ? Holds::kOther : Holds::kNothing;
    // Cached for Write, which relies on Look having run for the same save just before.
    logged_ = entry && *entry == save->id;
    stored_ = commands_.Get(save->id).has_value();
    if (stored_ && (logged_ || other)) return Holds::kIt;
    return other && !logged_ ? Holds::kOther : Holds::kNothing;
  }

  // Stores the sealed copy only where Look found the id missing, and logs it under `at` unless
  // Look found it already logged under that same number.
  Result<bool> Write(uint64_t number, uint64_t at, const RunSave& save) override {
    if (!stored_) {
      if (Status put = commands_.Put(save.id, save.copy); !put) return Fail(put.error());
    }
    if (!logged_ || at != number) {
      if (Status put = log_.Put(SerialText(at), save.id); !put) return Fail(put.error());
    }
    return true;
  }

 private:
  keeldb::Bucket& commands_;
  keeldb::Bucket& log_;
  // What Look found of the command it looked at last.
  bool logged_ = false;
  bool stored_ = false;
};

}  // namespace

Status KeelCommandStore::WriteBackLocked(keeldb::Tx& tx, RunSavesReport* report) {
  // Nothing kept: the buckets are not even created.
  if (run_commands_.Empty()) return Ok();
  auto commands = tx.CreateBucketIfNotExists(kCommandsBucket);
  if (!commands) return std::unexpected(commands.error());
  auto log = tx.CreateBucketIfNotExists(kLogBucket);
  if (!log) return std::unexpected(log.error());
  const LogCounters counters = ReadLogCounters(*log, IsCommandEntry);
  RunSaveCommands file(**commands, **log);
  // The newest number taken is computed from the counters of this transaction.
  if (Status s = WriteBackRunSaves(run_commands_, **log, counters, numbers_.NewestTaken(counters),
                                   file, report);
      !s) {
    return s;
  }
  if (tx.Err()) return std::unexpected(*tx.Err());
  return Ok();
}

Status KeelCommandStore::WriteBackRunCommands(const std::optional<FileReplaced>& replaced) {
  // A replacement is reported even when nothing is kept to write back.
  if (run_commands_.Empty() && !replaced) return Ok();
  RunSavesReport report;
  Status s = db_->Update([&](keeldb::Tx& tx) -> Status {
    report = RunSavesReport();
    report.replaced = replaced;
    return WriteBackLocked(tx, &report);
  });
  if (!s) {
    Logf("failed to write this run's commands back into {}: {}", path_, s.error().Message());
    return s;
  }
  // Raised only after the transaction committed, like in WritePending.
  if (report.newest > 0) numbers_.Drew(report.newest);
  if (replaced || report.lacked > 0) TellWrittenBack(report);
  return Ok();
}

void KeelCommandStore::TellWrittenBack(const RunSavesReport& report) {
  // The parenthesised parts appear only when their counts are above 0.
  Logf("{}: it lacked {} of the commands logged in this run; {} written back{}{}", path_,
       report.lacked, report.written_back,
       report.renumbered > 0 ? fmt::format(" ({} under new numbers)", report.renumbered) : "",
       report.lost > 0 ? fmt::format(", {} no longer kept and lost", report.lost) : "");
  if (on_written_back_) on_written_back_(report);
}

Result<RecordPosition> KeelCommandStore::ScrubRecords(const RecordPosition& from,
                                                      const std::function<bool()>& more) {
  const crypto::CipherPtr cipher = cipher_.Get();
  // Joins ErrSpoiledValue with the cause, so callers can test for either.
  auto spoiled = [&](std::string what, const Error& cause) {
    return Fail(Error::Joined(fmt::format("{}: {}: {}", path_, what, cause.Message()),
                              {ErrSpoiledValue, cause}));
  };
  return db_->WalkRecords(
      from, {kCommandsBucket, kLogBucket},
      [&](keeldb::Tx&, std::string_view bucket, std::string_view key,
          std::string_view value) -> Status {
        if (bucket == kCommandsBucket) {
          auto opened = cipher->Decrypt(crypto::AsBytes(value), CommandAssociatedData(key));
          if (!opened) return spoiled(fmt::format("command {} does not open", key), opened.error());
          auto json = ParseJson(crypto::AsText(*opened));
          crypto::Wipe(*opened);
          if (!json) return spoiled(fmt::format("command {} does not read", key), json.error());
          return Ok();
        }
        // Under "LastSerial" the value is the serial to check; any other key is itself a serial.
        const std::string_view serial = key == kLastSerialKey ? value : key;
        if (auto n = Base64ToUint64(serial); !n) {
          return spoiled(fmt::format("log entry {} holds no serial", key), n.error());
        }
        // Every entry but "LastSerial" must name a command id.
        if (key != kLastSerialKey && value.empty()) {
          return spoiled(fmt::format("log entry {} names no command", key), Error("empty"));
        }
        return Ok();
      },
      more);
}

Result<std::string> KeelCommandStore::NewestCommandId() {
  std::string id;
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* log = tx.Bucket(kLogBucket);
    if (log == nullptr) return Ok();
    const LogCounters counters = ReadLogCounters(log, IsCommandEntry);
    // 0 means the log has no entry; an entry missing under that number also yields "".
    if (counters.newest_entry == 0) return Ok();
    id = std::string(log->Get(SerialText(counters.newest_entry)).value_or(std::string_view()));
    return Ok();
  });
  if (!s) return std::unexpected(s.error());
  return id;
}

Status KeelCommandStore::ForEachNewestCommand(
    const std::function<bool(uint64_t number, std::string_view id, const Json* command)>& fn) {
  const crypto::CipherPtr cipher = cipher_.Get();
  return db_->View([&](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* log = tx.Bucket(kLogBucket);
    keeldb::Bucket* commands = tx.Bucket(kCommandsBucket);
    if (log == nullptr) return Ok();
    keeldb::Cursor cursor = log->Cursor();
    for (keeldb::KeyValue kv = cursor.Last(); kv; kv = cursor.Prev()) {
      std::optional<uint64_t> number = LogKeyNumber(kv.key);
      // Skips nested buckets, keys that are not log numbers and entries naming no command.
      if (kv.bucket || !number || kv.value.empty()) continue;
      const std::string id(kv.value);
      std::optional<Json> json;
      std::optional<std::string_view> sealed =
          commands != nullptr ? commands->Get(id) : std::nullopt;
      // The JSON stays empty when the value is missing, does not decrypt or does not parse; `fn`
      // then gets null instead of an error.
      if (sealed) {
        if (auto opened = cipher->Decrypt(crypto::AsBytes(*sealed), CommandAssociatedData(id))) {
          if (auto parsed = ParseJson(crypto::AsText(*opened))) json = std::move(*parsed);
          crypto::Wipe(*opened);
        }
      }
      // Stops at the first false, leaving older entries unvisited.
      if (!fn(*number, id, json ? &*json : nullptr)) break;
    }
    if (tx.Err()) return Fail(*tx.Err());
    return Ok();
  });
}

Result<std::vector<uint64_t>> KeelCommandStore::NumbersWithoutEntry(uint64_t after,
                                                                     uint64_t through) {
  std::vector<uint64_t> without;
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    without = store::NumbersWithoutEntry(tx.Bucket(kLogBucket), after, through);
    if (tx.Err()) return Fail(*tx.Err());
    return Ok();
  });
  if (!s) return std::unexpected(s.error());
  return without;
}

Result<bool> KeelCommandStore::Holds(std::string_view id) {
  bool holds = false;
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* commands = tx.Bucket(kCommandsBucket);
    // A missing bucket counts as not holding the command.
    holds = commands != nullptr && commands->Get(id).has_value();
    if (tx.Err()) return Fail(*tx.Err());
    return Ok();
  });
  if (!s) return std::unexpected(s.error());
  return holds;
}

Result<LogCounters> KeelCommandStore::LogShown() {
  LogCounters counters;
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    counters = ReadLogCounters(tx.Bucket(kLogBucket), IsCommandEntry);
    if (tx.Err()) return Fail(*tx.Err());
    return Ok();
  });
  if (!s) return std::unexpected(s.error());
  return counters;
}

Status KeelCommandStore::Close() {
  // A file put back or replaced since the last commit gets this run's
  // commands before the store lets go of it.
  (void)db_->LookForReplacedFile();
  return db_->Close();
}

}  // namespace tarnwick::store
