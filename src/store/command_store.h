// KeelCommandStore: the command log in "commands.db".
//
// A write-only journal of every command whose events were saved. The command
// handlers Append a command after its save succeeded and then Commit; nothing
// in the system reads the journal back. Two top-level buckets:
//
//   "Commands"  command id   -> the command's JSON (header fields first),
//                               sealed with the log's cipher
//   "Log"       serial text  -> the command id
//   "Log"       "LastSerial" -> the serial text of the newest entry (bare)
//
// Commands hold the user's texts, so their JSON is sealed like the values of
// the other stores: associated data HashByteVector("Commands", command id),
// so a value moved to another key does not open. Keys, serials and
// "LastSerial" stay readable. The log starts with NullCipher (values in
// clear); the shell sets a ChachaCipher over the key set derived with
// crypto::kCommandLogKeyLabel at unlock. Log numbers come from the "Log"
// bucket's sequence: 1 for the first command ever written, one more per
// command. A command written again (same id) replaces its value and gets a
// second log entry.
//
// Numbers are drawn by the rule both logs share (log_numbers.h): above every
// number the log shows and every number this run drew. The commands this
// run wrote are kept (their sealed values, in memory, up to
// kRunCommandsBudget bytes), so that a commands.db put back older or
// replaced while the program runs gets them back (RunSavesReport): as soon
// as the file is found so, and in any commit that finds the log showing
// fewer numbers than this run drew.
//
// Nothing reads the log, so a damaged one is not worth keeping in place: a
// commit that finds the file damaged sets it aside
// ("commands.db.damaged-<date>-<time>", SetAsideDamagedFile), starts a new
// log and writes the pending commands there.
//
// Append and Commit run on the interface thread only (the pending list has
// no lock); SetCipher may be called from any thread.
#ifndef TARNWICK_STORE_COMMAND_STORE_H_
#define TARNWICK_STORE_COMMAND_STORE_H_

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "crypto/cipher.h"
#include "domain/command.h"
#include "domain/store_contracts.h"
#include "keeldb/keeldb.h"
#include "store/data_file.h"
#include "store/log_numbers.h"
#include "store/run_saves.h"

namespace tarnwick::store {

inline constexpr char kCommandStoreFileName[] = "commands.db";
inline constexpr char kCommandsBucket[] = "Commands";
// The log bucket and "LastSerial" share their names with the event store's
// (kLogBucket, kLastSerialKey in log_numbers.h).

// The associated data of a command's sealed JSON.
crypto::Digest CommandAssociatedData(std::string_view command_id);

class KeelCommandStore final : public CommandStore {
 public:
  ~KeelCommandStore() override;
  KeelCommandStore(const KeelCommandStore&) = delete;
  KeelCommandStore& operator=(const KeelCommandStore&) = delete;

  // Adds a copy of the command to the pending list. Writes nothing.
  void Append(const Command& command) override;

  // Writes every pending command, in order of appending, in one write
  // transaction, then "LastSerial". The pending list is emptied only after
  // the transaction has committed; on any failure the error is returned and
  // every command stays pending for the next Commit. A pending command
  // without identifier cannot be keyed: it is logged by name and dropped
  // rather than block the log. Nothing pending: nothing is written.
  Status Commit() override;

  // Told when Commit found the file damaged and set it aside (`aside`) to go
  // on in a new one, on the committing thread: the owner tells the user.
  // Set it before the first commit.
  void OnSetAside(std::function<void(const Error& cause, const std::string& aside)> observer) {
    on_set_aside_ = std::move(observer);
  }

  // Told when the file lacked commands of this run and what was written
  // back (RunSavesReport), on the thread that found it. Set it before the
  // first commit.
  void OnWrittenBack(std::function<void(const RunSavesReport& report)> observer) {
    on_written_back_ = std::move(observer);
  }

  // Commands appended and not yet written.
  size_t PendingCount() const { return pending_.size(); }

  // The identifier of the newest command logged ("" when none): the
  // causation of the events its save stored.
  Result<std::string> NewestCommandId();
  // Hands `fn` the logged commands from the newest back, each with its log
  // number, its identifier and its JSON (null where it does not open or
  // read), until `fn` says no more. One read transaction; `fn` may read
  // other files, not this one.
  Status ForEachNewestCommand(
      const std::function<bool(uint64_t number, std::string_view id, const Json* command)>& fn);
  // What the log shows of its newest number now.
  Result<LogCounters> LogShown();
  // Whether the log holds the command `id`.
  Result<bool> Holds(std::string_view id);
  // The numbers from `after` + 1 through `through` that the log holds no
  // entry under (the caller bounds the span).
  Result<std::vector<uint64_t>> NumbersWithoutEntry(uint64_t after, uint64_t through);
  // Follows a file put back or replaced since the last transaction
  // (DataFile::LookForReplacedFile).
  Status LookForReplacedFile() { return db_->LookForReplacedFile(); }
  // The newest number this run knew taken: at open, drawn, raised.
  uint64_t NumbersKnown() const {
    return std::max({newest_at_open_.load(), numbers_.Drawn(), numbers_.Floor()});
  }

  // The highest log number a commit of this run drew (0: none).
  uint64_t NumbersDrawn() const { return numbers_.Drawn(); }
  // The number the next commit gives the command whose save runs now (it
  // joins the pending list once its events are saved), as far as this run
  // knows the log: its newest number at open, what commits drew, what was
  // raised, and the commands pending before it. A save that no command made
  // (a sync's) counts one more than it takes, which only skips a number.
  // Any thread.
  uint64_t PendingNumber() const;
  // Numbers up to `number` were taken (the views' record of the numbers
  // taken): none is drawn again (LogNumbers::Raise).
  void RaiseNumbers(uint64_t number) { numbers_.Raise(number); }
  // How many bytes of this run's commands are kept to be written back.
  static constexpr size_t kRunCommandsBudget = size_t{16} << 20;
  // Other budgets (tests): the copies', and the rest's (RunSaves).
  void SetRunCommandsBudget(size_t copies, size_t rest = RunSaves::kRestBudget) {
    run_commands_.SetBudgets(copies, rest);
  }
  // What this run's commands take now.
  const RunSaves& RunCommandsKept() const { return run_commands_; }
  // Writes back every command of this run that the file lacks, in one write
  // transaction, and tells the observer (OnWrittenBack) when there was one
  // or `replaced` is given. Runs on its own when the file is found put back
  // or replaced. Any thread that holds no transaction of the file.
  Status WriteBackRunCommands(const std::optional<FileReplaced>& replaced = std::nullopt);

  // Seals with `cipher` from now on; null means NullCipher.
  void SetCipher(crypto::CipherPtr cipher) { cipher_.Set(std::move(cipher)); }
  crypto::CipherPtr Cipher() const { return cipher_.Get(); }

  // Closes the file. Later commits fail with keeldb::ErrDatabaseNotOpen.
  Status Close();

  // Checks the file's pages from `from` on (DataFile::CheckPages).
  Result<keeldb::PageWalkSlice> CheckPages(const keeldb::PageWalkPosition& from,
                                           const std::function<bool()>& more) {
    return db_->CheckPages(from, more);
  }
  // Opens and reads as JSON every logged command, and reads every log
  // entry, from `from` on, in one short read transaction
  // (DataFile::WalkRecords), and returns where the next slice goes on. The
  // first fault is returned as "<path>: command <id> does not open: <cause>"
  // / "<path>: log entry <serial> names no command" (Is(ErrSpoiledValue)).
  // Any thread.
  Result<RecordPosition> ScrubRecords(const RecordPosition& from,
                                      const std::function<bool()>& more);
  // DataFile::CheckInPlace and SetAside of the file.
  Status CheckInPlace() const { return db_->CheckInPlace(); }
  // DataFile::FollowReplacedFile of the file: this run's commands are
  // written into the file followed.
  Status FollowReplacedFile() { return db_->FollowReplacedFile(); }
  Result<std::string> SetAside() { return db_->SetAside(); }

  const std::string& Path() const { return path_; }

 private:
  friend Result<std::unique_ptr<KeelCommandStore>> NewKeelCommandStore(
      std::string_view directory, const DataFileOptions& options);
  KeelCommandStore(std::string path, std::unique_ptr<DataFile> db);
  // One write transaction of every pending command.
  Status WritePending();
  // Inside a write transaction: writes back the commands of this run that
  // the file lacks.
  Status WriteBackLocked(keeldb::Tx& tx, RunSavesReport* report);
  void TellWrittenBack(const RunSavesReport& report);

  std::string path_;
  std::unique_ptr<DataFile> db_;
  std::vector<std::unique_ptr<Command>> pending_;
  crypto::CipherSlot cipher_;
  std::function<void(const Error& cause, const std::string& aside)> on_set_aside_;
  std::function<void(const RunSavesReport& report)> on_written_back_;
  LogNumbers numbers_;
  // The newest number the log showed at open; the pending commands' count.
  std::atomic<uint64_t> newest_at_open_{0};
  std::atomic<uint64_t> pending_count_{0};
  // This run's commands: their sealed values while the budget lasts.
  RunSaves run_commands_{kRunCommandsBudget};
};

// Opens or creates "commands.db" in `directory` ("." by default: the working
// directory) with mode 0600, a one-second lock time-out and synced commits,
// and creates the buckets "Commands" and "Log" where missing ("create
// bucket: <cause>" on failure). Starts with NullCipher.
Result<std::unique_ptr<KeelCommandStore>> NewKeelCommandStore(std::string_view directory = ".",
                                                              const DataFileOptions& options = {});

}  // namespace tarnwick::store

#endif  // TARNWICK_STORE_COMMAND_STORE_H_
