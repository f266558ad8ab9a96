// The saves of this run, kept so that a file put back or replaced under the
// open store gets them back (RunSavesReport in event_store.h).
#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "base/log.h"
#include "crypto/key.h"
#include "domain/ids.h"
#include "store/event_copies.h"
#include "store/event_record.h"
#include "store/event_store.h"

namespace tarnwick::store {
namespace {

// The log copy `log_copy` under the number `number`: the body opened and
// sealed again under the new header (the number is part of what the body is
// sealed under).
Result<std::string> Renumbered(const crypto::Cipher& cipher, std::string_view log_copy,
                               uint64_t number) {
  auto raw = RawJsonEventRecordFromJson(log_copy);
  if (!raw) return std::unexpected(raw.error());
  copies::OpenedCopy opened = copies::OpenCopy(cipher, *raw);
  if (opened.state != copies::CopyState::kSound || !opened.event) {
    return Fail(opened.error.value_or(Error("the copy does not open")));
  }
  EventRecord record = raw->Record;
  record.Serial = SerialText(number);
  std::string body = DumpJson(opened.event->ToJson());
  auto sealed = cipher.Encrypt(crypto::AsBytes(body), EventRecordAssociatedData(record));
  crypto::Wipe(body);
  if (!sealed) return std::unexpected(sealed.error());
  return DumpJson(StoredEventRecordToJson(record, crypto::AsText(*sealed)));
}

// The element of an item's list that holds the event of `log_copy`.
Result<std::string> ListElementOf(std::string_view log_copy) {
  if (auto copy = copies::ReadPlainCopy(log_copy)) return copies::PlainListCopy(log_copy, *copy);
  auto raw = RawJsonEventRecordFromJson(log_copy);
  if (!raw) return std::unexpected(raw.error());
  return copies::ListCopy(*raw);
}

// The prefix of the files KeepRunSavesAside writes beside events.db.
constexpr std::string_view kSavedKind = "saved";

}  // namespace

// The event store's side of a write-back: an event is held where its log
// entry names it (or another event, where an earlier write-back gave it a
// new number) and its item's list holds it; the list it lacks it in gets it
// appended, and the log copy it lacks is put under its number, sealed anew
// where that is a new one.
class KeelEventStore::RunSaveEvents final : public RunSaveFile {
 public:
  RunSaveEvents(KeelEventStore& store, keeldb::Tx& tx, keeldb::Bucket& lists, keeldb::Bucket& log,
                const crypto::Cipher& cipher)
      : store_(store), tx_(tx), lists_(lists), log_(log), cipher_(cipher) {}

  Result<Holds> Look(uint64_t number, const RunSave* save) override {
    const std::string serial = SerialText(number);
    const std::optional<std::string_view> entry = log_.Get(serial);
    const bool entry_is_an_event = entry && copies::EntryNamesItsKey(serial, *entry);
    if (tx_.Err()) return Fail(store_.ReadFailure(*tx_.Err()));
    if (save == nullptr) return entry_is_an_event ? Holds::kOther : Holds::kNothing;
    ours_ = entry_is_an_event && copies::NamesEvent(*entry, save->id);
    list_ = ListOf(save->aggregate);
    if (tx_.Err()) return Fail(store_.ReadFailure(*tx_.Err()));
    listed_ = copies::NamesEvent(list_, save->id);
    // A list that holds it under another event's log entry holds it
    // renumbered by an earlier write-back.
    if (listed_ && entry_is_an_event) return Holds::kIt;
    return entry_is_an_event && !ours_ ? Holds::kOther : Holds::kNothing;
  }

  Result<bool> Write(uint64_t number, uint64_t at, const RunSave& save) override {
    std::string log_copy = save.copy;
    if (at != number) {
      // Another event holds its number (a file from elsewhere): it takes a
      // new one, sealed under the new header.
      auto moved = Renumbered(cipher_, log_copy, at);
      if (!moved) {
        Logf("{}: event {} of {} saved in this run could not be given a new number: {}",
             store_.path_, save.id, save.aggregate, moved.error().Message());
        return false;
      }
      log_copy = std::move(*moved);
      Logf(
          "{}: event {} of {} saved in this run as number {} is written back as number {}: the "
          "file holds another event under {}",
          store_.path_, save.id, save.aggregate, number, at, number);
    }
    if (!ours_ || at != number) {
      if (Status put = log_.Put(SerialText(at), log_copy); !put) return Fail(put.error());
    }
    if (listed_) return true;
    auto element = ListElementOf(log_copy);
    if (!element) {
      return Failf("event {} saved in this run does not read: {}", save.id,
                   element.error().Message());
    }
    std::string list = std::move(list_);
    if (list.empty()) list = "[]";
    if (list.size() < 2 || list.back() != ']') {
      // A list that does not read keeps its text: the log copy just written
      // is what a read of it puts back.
      Logf("{}: the list of {} does not read; event {} is written back to the log only",
           store_.path_, save.aggregate, save.id);
      return true;
    }
    list.pop_back();
    if (list.size() > 1) list.push_back(',');
    list.append(*element);
    list.push_back(']');
    changed_[save.aggregate] = std::move(list);
    return true;
  }

  Status Finish() override {
    for (const auto& [aggregate, list] : changed_) {
      if (Status put = lists_.Put(aggregate, list); !put) return put;
    }
    if (tx_.Err()) return Fail(store_.ReadFailure(*tx_.Err()));
    return Ok();
  }

 private:
  // The list of `aggregate` as this write-back has it so far.
  std::string ListOf(const std::string& aggregate) {
    if (auto it = changed_.find(aggregate); it != changed_.end()) return it->second;
    return std::string(lists_.Get(aggregate).value_or(std::string_view()));
  }

  KeelEventStore& store_;
  keeldb::Tx& tx_;
  keeldb::Bucket& lists_;
  keeldb::Bucket& log_;
  const crypto::Cipher& cipher_;
  // What Look found of the save it looked at last.
  bool ours_ = false;
  bool listed_ = false;
  std::string list_;
  // The lists as they are rewritten, by item.
  std::map<std::string, std::string, std::less<>> changed_;
};

Status KeelEventStore::WriteBackLocked(keeldb::Tx& tx, const crypto::Cipher& cipher,
                                       RunSavesReport* report) {
  if (run_saves_.Empty()) {
    report->file_newest = EventLogHead::Shown(tx.Bucket(kLogBucket)).newest_entry;
    if (tx.Err()) return Fail(ReadFailure(*tx.Err()));
    return Ok();
  }
  return WriteSavesLocked(run_saves_, tx, cipher, report);
}

Status KeelEventStore::WriteSavesLocked(const RunSaves& saves, keeldb::Tx& tx,
                                        const crypto::Cipher& cipher, RunSavesReport* report) {
  auto lists = tx.CreateBucketIfNotExists(kEventsBucket);
  if (!lists) return std::unexpected(lists.error());
  auto log = tx.CreateBucketIfNotExists(kLogBucket);
  if (!log) return std::unexpected(log.error());
  const LogCounters counters = EventLogHead::Shown(*log);
  if (tx.Err()) return Fail(ReadFailure(*tx.Err()));
  RunSaveEvents file(*this, tx, **lists, **log, cipher);
  return store::WriteBackRunSaves(saves, **log, counters, head_.NewestTaken(counters), file,
                                  report);
}

Status KeelEventStore::WriteBackRunSaves(const std::optional<FileReplaced>& replaced) {
  if (run_saves_.Empty() && !replaced) return Ok();
  if (replaced) {
    // A file whose events this folder's key does not open (another
    // folder's, or another password's) takes nothing of this run: its saves
    // are kept apart, unless the file the store held is kept whole.
    auto ours = ReadsUnderItsKey();
    if (ours && !*ours) {
      std::pair<std::string, uint64_t> kept;
      if (replaced->kept_as.empty()) {
        auto aside = KeepRunSavesAside();
        if (aside) {
          kept = *aside;
        } else {
          Logf("failed to keep this run's saves apart from {}: {}", path_,
               aside.error().Message());
        }
      }
      Logf("{} was replaced by a file whose events do not open under this folder's key: nothing "
           "is written into it",
           path_);
      if (EventStoreObserver* o = Observer()) o->ForeignFile(*replaced, kept.first, kept.second);
      return Ok();
    }
    if (EventStoreObserver* o = Observer()) o->ForeignFileGone();
  }
  // A damaged file takes no write; this run's saves are written back by the
  // first save it takes again.
  if (write_gate_) {
    if (Status gate = write_gate_(); !gate) {
      Logf("{}: this run's saves are written back once it takes saves again: {}", path_,
           gate.error().Message());
      write_back_owed_.fetch_add(1);
      if (replaced) {
        RunSavesReport report;
        report.replaced = replaced;
        if (auto shown = LogShown()) report.file_newest = shown->newest_entry;
        TellWrittenBack(report);
      }
      return gate;
    }
  }
  const crypto::CipherPtr cipher = cipher_.Get();
  RunSavesReport report;
  // No heal puts another file in place meanwhile (a save that writes back
  // holds the lock already).
  SwapHold swap(swap_mu_);
  uint64_t owed = write_back_owed_.load();
  Status s = db_->Update([&](keeldb::Tx& tx) -> Status {
    owed = write_back_owed_.load();
    report = RunSavesReport();
    report.replaced = replaced;
    return WriteBackLocked(tx, *cipher, &report);
  });
  if (!s) {
    Logf("failed to write this run's saves back into {}: {}", path_, s.error().Message());
    return s;
  }
  // What was refused meanwhile is still owed.
  if (owed > 0) write_back_owed_.compare_exchange_strong(owed, 0);
  if (report.newest > 0) head_.Drew(report.newest);
  if (replaced || report.lacked > 0) TellWrittenBack(report);
  return Ok();
}

Result<std::pair<std::string, uint64_t>> KeelEventStore::KeepRunSavesAside() {
  std::vector<std::pair<uint64_t, RunSave>> kept;
  run_saves_.ForEach([&](uint64_t n, const RunSave* save) {
    if (save != nullptr && !save->copy.empty()) kept.emplace_back(n, *save);
  });
  if (kept.empty()) return std::pair<std::string, uint64_t>();
  const std::string aside = AsideFileName(FollowDataFileLink(path_).value_or(path_), kSavedKind);
  auto db = keeldb::Open(aside, kDataFileMode);
  if (!db) return std::unexpected(db.error());
  Status s = (*db)->Update([&](keeldb::Tx& tx) -> Status {
    auto lists = tx.CreateBucketIfNotExists(kEventsBucket);
    if (!lists) return std::unexpected(lists.error());
    auto log = tx.CreateBucketIfNotExists(kLogBucket);
    if (!log) return std::unexpected(log.error());
    std::map<std::string, std::string> by_item;
    for (const auto& [n, save] : kept) {
      if (Status put = (*log)->Put(SerialText(n), save.copy); !put) return put;
      auto element = ListElementOf(save.copy);
      if (!element) return std::unexpected(element.error());
      std::string& list = by_item[save.aggregate];
      list.append(list.empty() ? "[" : ",").append(*element);
    }
    for (auto& [item, list] : by_item) {
      list.push_back(']');
      if (Status put = (*lists)->Put(item, list); !put) return put;
    }
    if (Status put = (*log)->Put(kLastSerialKey, SerialText(kept.back().first)); !put) return put;
    return (*log)->SetSequence(kept.back().first);
  });
  if (Status closed = (*db)->Close(); s && !closed) s = closed;
  if (!s) {
    ::unlink(aside.c_str());
    return std::unexpected(s.error());
  }
  Logf("{}: the {} events saved in this run are kept in {}", path_, kept.size(), aside);
  return std::pair<std::string, uint64_t>(aside, kept.size());
}

std::vector<std::string> KeelEventStore::SavedAsideFiles() const {
  const std::string target = FollowDataFileLink(path_).value_or(path_);
  const size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
  const std::string prefix = fmt::format(
      "{}.{}-", slash == std::string::npos ? target : target.substr(slash + 1), kSavedKind);
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && entry.is_regular_file(error)) {
      found.push_back(JoinPath(folder, name));
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

Result<RunSavesReport> KeelEventStore::TakeBackSavedAside(const std::string& saved) {
  const crypto::CipherPtr cipher = cipher_.Get();
  RunSaves loaded(SIZE_MAX, SIZE_MAX);
  {
    keeldb::OpenOptions read_only;
    read_only.OpenReadOnly = true;
    auto db = keeldb::Open(saved, kDataFileMode, read_only);
    if (!db) return std::unexpected(db.error());
    std::vector<std::pair<uint64_t, RunSave>> saves;
    Status s = (*db)->View([&](keeldb::Tx& tx) -> Status {
      keeldb::Bucket* log = tx.Bucket(kLogBucket);
      if (log == nullptr) return Ok();
      return log->ForEach([&](std::string_view key, std::string_view value) -> Status {
        std::optional<uint64_t> n = LogKeyNumber(key);
        if (!n) return Ok();
        auto raw = RawJsonEventRecordFromJson(value);
        if (!raw) return Ok();
        copies::OpenedCopy opened = copies::OpenCopy(*cipher, *raw);
        if (opened.state != copies::CopyState::kSound || !opened.event) return Ok();
        std::string name;
        const Json body = opened.event->ToJson();
        if (auto outcome = body.find("Outcome"); outcome != body.end() && outcome->is_string()) {
          name = outcome->get<std::string>();
        }
        saves.emplace_back(*n, RunSave{raw->Record.Id, raw->Record.AggregateId, std::string(value),
                                       std::move(name)});
        return Ok();
      });
    });
    if (!s) return std::unexpected(s.error());
    loaded.Keep(std::move(saves));
  }
  RunSavesReport report;
  if (!loaded.Empty()) {
    SwapHold swap(swap_mu_);
    Status s = db_->Update([&](keeldb::Tx& tx) -> Status {
      report = RunSavesReport();
      return WriteSavesLocked(loaded, tx, *cipher, &report);
    });
    if (!s) return std::unexpected(s.error());
    if (report.newest > 0) head_.Drew(report.newest);
    if (report.lacked > 0) TellWrittenBack(report);
  }
  if (::unlink(saved.c_str()) != 0) {
    Logf("failed to remove {} after its events went back into {}: {}", saved, path_,
         strerror(errno));
  }
  Logf("{}: took back {} of the {} events kept in {}", path_, report.written_back,
       report.lacked, saved);
  return report;
}

void KeelEventStore::TellWrittenBack(const RunSavesReport& report) {
  Logf("{}{}: it lacked {} of the events saved in this run; {} written back{}{}", path_,
       report.replaced ? (report.replaced->moved_over
                              ? " was replaced by another file"
                              : (report.replaced->older ? " was put back from an older copy"
                                                        : " was written over by another file"))
                       : "",
       report.lacked, report.written_back,
       report.renumbered > 0 ? fmt::format(" ({} under new numbers)", report.renumbered) : "",
       report.lost > 0 ? fmt::format(", {} no longer kept and lost", report.lost) : "");
  if (EventStoreObserver* o = Observer()) o->RunSavesWrittenBack(report);
}

}  // namespace tarnwick::store
