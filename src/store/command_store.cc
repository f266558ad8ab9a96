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
    Logf("{} is damaged ({}): kept as {}; a new command log is started", path_, s.error().Message(),
         *aside);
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

      auto number = (*log)->NextSequence();
      if (!number) return std::unexpected(number.error());
      serial = SerialText(*number);
      if (Status st = (*log)->Put(serial, id); !st) return st;
    }
    if (serial.empty()) return Ok();
    if (Status st = (*log)->Put(kLastSerialKey, serial); !st) return st;
    // Damage met on the way (a page that does not fit) fails the commit.
    if (tx.Err()) return std::unexpected(*tx.Err());
    return Ok();
  });
}

Status KeelCommandStore::Scrub(std::stop_token stop) {
  if (Status s = db_->CheckStructure(stop, kScrubResidentBudget); !s) return s;
  const crypto::CipherPtr cipher = cipher_.Get();
  std::optional<Error> spoiled;
  auto note = [&](std::string what, const Error& cause) {
    if (!spoiled) {
      spoiled = Error::Joined(fmt::format("{}: {}: {}", path_, what, cause.Message()),
                              {ErrSpoiledValue, cause});
    }
  };
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    size_t read = 0;
    auto walk = [&](const char* name, auto&& check) -> Status {
      keeldb::Bucket* bucket = tx.Bucket(name);
      if (bucket == nullptr) return Ok();
      return bucket->ForEach([&](std::string_view key, std::string_view value) -> Status {
        if (stop.stop_requested()) return Fail(keeldb::ErrCheckStopped);
        read += key.size() + value.size();
        if (read >= (size_t{8} << 20)) {
          tx.ReleaseMappedPagesOver(kScrubResidentBudget);
          read = 0;
        }
        if (!spoiled) check(key, value);
        return Ok();
      });
    };
    if (Status w = walk(kCommandsBucket,
                        [&](std::string_view id, std::string_view value) {
                          auto opened =
                              cipher->Decrypt(crypto::AsBytes(value), CommandAssociatedData(id));
                          if (!opened) return note(fmt::format("command {} does not open", id),
                                                   opened.error());
                          auto json = ParseJson(crypto::AsText(*opened));
                          crypto::Wipe(*opened);
                          if (!json) note(fmt::format("command {} does not read", id), json.error());
                        });
        !w) {
      return w;
    }
    return walk(kLogBucket, [&](std::string_view key, std::string_view value) {
      const std::string_view serial = key == kLastSerialKey ? value : key;
      if (auto n = Base64ToUint64(serial); !n) {
        note(fmt::format("log entry {} holds no serial", key), n.error());
      } else if (key != kLastSerialKey && value.empty()) {
        note(fmt::format("log entry {} names no command", key), Error("empty"));
      }
    });
  });
  db_->ReleaseMappedPages();
  if (!s) return s;
  if (spoiled) return Fail(*spoiled);
  return Ok();
}

Status KeelCommandStore::Close() { return db_->Close(); }

}  // namespace tarnwick::store
