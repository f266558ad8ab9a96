#include "store/command_store.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/log.h"
#include "crypto/key.h"
#include "domain/ids.h"
#include "store/data_file.h"
#include "store/event_store.h"

namespace tarnwick::store {

crypto::Digest CommandAssociatedData(std::string_view command_id) {
  return crypto::HashByteVector({crypto::AsBytes(kCommandsBucket), crypto::AsBytes(command_id)});
}

KeelCommandStore::KeelCommandStore(std::string path, std::unique_ptr<DataFile> db)
    : path_(std::move(path)), db_(std::move(db)) {}

KeelCommandStore::~KeelCommandStore() {
  if (db_) (void)db_->Close();
}

Result<std::unique_ptr<KeelCommandStore>> NewKeelCommandStore(std::string_view directory,
                                                              const DataFileOptions& options) {
  std::string path = JoinPath(directory, kCommandStoreFileName);
  auto db = DataFile::Open(path, options, {kCommandsBucket, kLogBucket});
  if (!db) return std::unexpected(db.error());
  return std::unique_ptr<KeelCommandStore>(new KeelCommandStore(std::move(path), std::move(*db)));
}

void KeelCommandStore::Append(const Command& command) { pending_.push_back(command.Clone()); }

Status KeelCommandStore::Commit() {
  if (pending_.empty()) return Ok();
  Status s = WritePending();
  if (!s && IsDamage(s.error())) {
    auto aside = SetAside();
    if (!aside) return std::unexpected(aside.error());
    if (on_set_aside_) {
      on_set_aside_(s.error(), *aside);
    } else {
      Logf("{} is damaged ({}): kept as {}; a new command log is started", path_,
           s.error().Message(), *aside);
    }
    s = WritePending();
  }
  if (!s) return s;
  pending_.clear();
  return Ok();
}

Status KeelCommandStore::WritePending() {
  const crypto::CipherPtr cipher = cipher_.Get();
  return db_->Update([&](keeldb::Tx& tx) -> Status {
    auto commands = tx.CreateBucketIfNotExists(kCommandsBucket);
    if (!commands) return std::unexpected(commands.error());
    auto log = tx.CreateBucketIfNotExists(kLogBucket);
    if (!log) return std::unexpected(log.error());

    // Numbers are drawn above every number the log shows (its sequence,
    // "LastSerial" and its newest entry): one of them spoiled low must not
    // make a command take the number of another.
    uint64_t last = (*log)->Sequence();
    if (auto text = (*log)->Get(kLastSerialKey); text && text->size() == 11) {
      if (auto n = Base64ToUint64(*text)) last = std::max(last, *n);
    }
    {
      keeldb::Cursor c = (*log)->Cursor();
      int looked = 0;
      for (keeldb::KeyValue kv = c.Last(); kv && looked < 64; kv = c.Prev(), ++looked) {
        if (kv.bucket || kv.key.size() != 11) continue;
        if (auto n = Base64ToUint64(kv.key)) {
          last = std::max(last, *n);
          break;
        }
      }
    }
    std::string serial;
    for (const auto& command : pending_) {
      const std::string& id = command->Header().CommandId;
      if (id.empty()) {
        Logf("command without identifier not logged: {}", command->CommandName());
        continue;
      }
      std::string json = DumpJson(command->ToJson());
      auto sealed = cipher->Encrypt(crypto::AsBytes(json), CommandAssociatedData(id));
      crypto::Wipe(json);
      if (!sealed) return std::unexpected(sealed.error());
      if (Status st = (*commands)->Put(id, crypto::AsText(*sealed)); !st) return st;

      if (last == UINT64_MAX) return Fail("the command log has no number left to give");
      serial = SerialText(++last);
      if (Status st = (*log)->Put(serial, id); !st) return st;
    }
    if (serial.empty()) return Ok();
    if (Status st = (*log)->SetSequence(last); !st) return st;
    if (Status st = (*log)->Put(kLastSerialKey, serial); !st) return st;
    // Damage met on the way (a page that does not fit) fails the commit.
    if (tx.Err()) return std::unexpected(*tx.Err());
    return Ok();
  });
}

Result<RecordPosition> KeelCommandStore::ScrubRecords(const RecordPosition& from,
                                                      const std::function<bool()>& more) {
  const crypto::CipherPtr cipher = cipher_.Get();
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
        const std::string_view serial = key == kLastSerialKey ? value : key;
        if (auto n = Base64ToUint64(serial); !n) {
          return spoiled(fmt::format("log entry {} holds no serial", key), n.error());
        }
        if (key != kLastSerialKey && value.empty()) {
          return spoiled(fmt::format("log entry {} names no command", key), Error("empty"));
        }
        return Ok();
      },
      more);
}

Status KeelCommandStore::Close() { return db_->Close(); }

}  // namespace tarnwick::store
