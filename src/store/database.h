// The key-value database of JSON records, as the views, the queries and the
// settings use it.
//
// A Database keeps records under a bucket name and a key. Each value is the
// JSON of one record, sealed with the database's cipher under associated data
// made from the bucket name and the key, so a value copied to another key or
// bucket does not open there. Every operation is one transaction of its own:
// writes follow each other, reads run beside them and see the last commit.
// InTransaction joins the operations of one thread into one write
// transaction (the views of one event commit together).
//
// The virtual operations work on JSON values, or on records decoded into
// their C++ types (decoded_record.h), which a database may keep between reads
// instead of opening and decoding each value again; the typed helpers below
// turn records (types with a TARNWICK_JSON_FIELDS list, texts, numbers...)
// into JSON and back:
//
//   ClarifyItemDetailData d;
//   Status s = db.Get("ClarifyItemDetail", id, d);
//   if (!s && s.error().Is(ErrDataNotFound)) { ... }   // no record under id
//
// Errors: "no such bucket" (ErrNoSuchBucket) for Get, List, Update and Delete
// on a missing bucket; ErrDataNotFound with the key attached
// ("failed to find data: <key>") for Get of a missing key; the cipher's or the
// JSON reader's error for a value that does not open or decode; page-store
// errors as they come.
#ifndef TARNWICK_STORE_DATABASE_H_
#define TARNWICK_STORE_DATABASE_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "store/decoded_record.h"

namespace tarnwick::store {

// "no such bucket".
extern const Error ErrNoSuchBucket;

// Anything that owns a bucket of a Database (the views, the sync preferences).
class Createable {
 public:
  virtual ~Createable() = default;
  virtual std::string BucketName() const = 0;
};

// A record that a database holds decoded in memory for Update, in place of
// its stored JSON, until it writes it (KeelDatabase::HoldUpdates). Its texts
// are wiped when it goes.
class HeldRecord {
 public:
  virtual ~HeldRecord() = default;
  virtual const std::type_info& Type() const = 0;
  virtual Json Encode() const = 0;
  virtual std::unique_ptr<HeldRecord> Clone() const = 0;
};

template <typename T>
class HeldRecordOf final : public HeldRecord {
 public:
  ~HeldRecordOf() override { record_internal::Wipe(value); }
  const std::type_info& Type() const override { return typeid(T); }
  Json Encode() const override { return ToJson(value); }
  std::unique_ptr<HeldRecord> Clone() const override {
    auto copy = std::make_unique<HeldRecordOf<T>>();
    copy->value = value;
    return copy;
  }

  T value{};
};

class Database {
 public:
  virtual ~Database() = default;

  // Creates, in one write transaction and in the given order, the bucket of
  // each createable that does not exist yet. The first failure rolls the
  // whole call back: either every bucket exists afterwards or none of this
  // call's was made. Existing buckets and their records stay.
  virtual Status Create(const std::vector<const Createable*>& createables) = 0;

  // Removes the key; a missing key is no error, a missing bucket is
  // ErrNoSuchBucket.
  virtual Status Delete(std::string_view bucket, std::string_view key) = 0;

  // The value stored under the key.
  virtual Result<Json> GetJson(std::string_view bucket, std::string_view key) = 0;

  // Every value of the bucket, in key order (byte order of the keys). One
  // value that does not open or decode fails the whole call.
  virtual Result<std::vector<Json>> ListJson(std::string_view bucket) = 0;

  // Every record of the bucket decoded as `type`, in key order: ListJson's
  // errors first, then the first record that does not decode fails the
  // whole call with the decoder's error. The records, and the list itself,
  // are immutable and may be shared with other readers. The default decodes
  // ListJson's values (without their keys).
  virtual Result<SharedRecordList> ListDecoded(std::string_view bucket, const RecordType& type);

  // The record under the key decoded as `type`: GetJson's errors, then the
  // decoder's. The default decodes GetJson's value.
  virtual Result<SharedRecord> GetDecoded(std::string_view bucket, std::string_view key,
                                          const RecordType& type);

  // Stores the value under the key, creating the bucket when missing.
  virtual Status PutJson(std::string_view bucket, std::string_view key, const Json& value) = 0;

  // Turns syncing after each commit off (true) or on (false); when the flag
  // differs from the current one the file is flushed, closed and reopened.
  virtual Status SetNoSync(bool no_sync) = 0;

  // Read-modify-write in one write transaction: `change` gets the stored
  // value (null when there is none) and returns the value to store; an error
  // from it rolls back and is returned unchanged. A missing bucket is
  // ErrNoSuchBucket and `change` is not called.
  using JsonChange = std::function<Result<Json>(const Json* stored)>;
  virtual Status UpdateJson(std::string_view bucket, std::string_view key,
                            const JsonChange& change) = 0;

  // Runs `work` on the calling thread with every operation this thread makes
  // on this database meanwhile joined into one write transaction: they see
  // each other's writes, and the transaction commits once, after `work`
  // returned success. A failure of `work` rolls every one of them back and
  // is returned unchanged; a failed commit is returned. Other threads' reads
  // see the last commit, their writes wait for the end. A call inside
  // `work` joins the running transaction; it has no undo of its own, so a
  // failure of its work is undone only when the outer work fails too. A database without
  // transactions of its own (the default) runs `work` with each operation committing alone.
  virtual Status InTransaction(const std::function<Status()>& work) { return work(); }

  // Update of a record held decoded (HeldRecord): none (nullopt) when the
  // database holds no records now, which is the default; the typed Update
  // then goes through UpdateJson. Else the record under the key is made
  // held when it is not yet (`decode` gets its stored JSON, or null when
  // there is none; the errors are UpdateJson's), then `change` changes it in
  // place, told whether it was stored or held before. A record held as
  // another type is written first and decoded again.
  using HeldDecode = std::function<Result<std::unique_ptr<HeldRecord>>(const Json* stored)>;
  using HeldChange = std::function<Status(HeldRecord& record, bool exists)>;
  virtual std::optional<Status> UpdateHeld(std::string_view /*bucket*/, std::string_view /*key*/,
                                           const std::type_info& /*type*/,
                                           const HeldDecode& /*decode*/,
                                           const HeldChange& /*change*/) {
    return std::nullopt;
  }

  // Typed helpers.

  // Fills `value` from the stored record; on any error `value` is unchanged.
  template <typename T>
  Status Get(std::string_view bucket, std::string_view key, T& value) {
    auto json = GetJson(bucket, key);
    if (!json) return std::unexpected(json.error());
    T decoded = value;
    if (auto s = FromJson(*json, decoded); !s) return s;
    value = std::move(decoded);
    return {};
  }

  // The stored record decoded into a default-made T (what Get does for a
  // default-made `value`), or the error.
  template <typename T>
  Result<T> GetRecord(std::string_view bucket, std::string_view key) {
    auto record = GetDecoded(bucket, key, RecordTypeOf<T>());
    if (!record) return std::unexpected(record.error());
    return RecordValue<T>(**record);
  }

  // Replaces `list` with every record of the bucket, in key order, each
  // decoded into a default-made T; on any error `list` is unchanged.
  template <typename T>
  Status List(std::string_view bucket, std::vector<T>& list) {
    auto records = ListDecoded(bucket, RecordTypeOf<T>());
    if (!records) return std::unexpected(records.error());
    std::vector<T> out;
    out.reserve((*records)->size());
    for (const SharedRecord& r : **records) out.push_back(RecordValue<T>(*r));
    list = std::move(out);
    return {};
  }

  // Every record of the bucket as List decodes them, read in place without
  // copying (for a query that counts or picks a few).
  template <typename T>
  Result<SharedRecords<T>> ListShared(std::string_view bucket) {
    auto records = ListDecoded(bucket, RecordTypeOf<T>());
    if (!records) return std::unexpected(records.error());
    return SharedRecords<T>(std::move(*records));
  }

  template <typename T>
  Status Put(std::string_view bucket, std::string_view key, const T& value) {
    return PutJson(bucket, key, ToJson(value));
  }

  // Reads the stored record (if any) into `value`, which the caller may have
  // pre-filled for the case of no stored record, calls `change(value,
  // exists)` and stores what it left. `change` may be any callable (a
  // lambda included); T is taken from `value`.
  // Where the database holds records decoded (UpdateHeld), `change` works
  // on the held record in place and `value` is left as the caller gave it.
  template <typename T>
  Status Update(std::string_view bucket, std::string_view key, T& value,
                const std::type_identity_t<std::function<Status(T& value, bool exists)>>& change) {
    std::optional<Status> held = UpdateHeld(
        bucket, key, typeid(T),
        [&value](const Json* stored) -> Result<std::unique_ptr<HeldRecord>> {
          auto record = std::make_unique<HeldRecordOf<T>>();
          record->value = value;
          if (stored != nullptr) {
            if (auto s = FromJson(*stored, record->value); !s) return std::unexpected(s.error());
          }
          return std::unique_ptr<HeldRecord>(std::move(record));
        },
        [&](HeldRecord& record, bool exists) -> Status {
          // Swapped in and out: the held record is never copied.
          T& kept = static_cast<HeldRecordOf<T>&>(record).value;
          std::swap(value, kept);
          Status s = change(value, exists);
          std::swap(value, kept);
          return s;
        });
    if (held) return *held;
    return UpdateJson(bucket, key, [&](const Json* stored) -> Result<Json> {
      if (stored != nullptr) {
        if (auto s = FromJson(*stored, value); !s) return std::unexpected(s.error());
      }
      if (auto s = change(value, stored != nullptr); !s) return std::unexpected(s.error());
      return ToJson(value);
    });
  }
};

}  // namespace tarnwick::store

#endif  // TARNWICK_STORE_DATABASE_H_
