// Records decoded from a Database's JSON into their C++ types, in a form a
// database can keep between reads and hand to several readers at once.
//
// A DecodedRecord is immutable and shared (std::shared_ptr<const ...>); its
// type is known only to whoever asked for it, through a RecordType, one per
// C++ type:
//
//   const RecordType& type = RecordTypeOf<ClarifyItemListData>();
//   Result<SharedRecord> r = type.decode("key", json);   // like FromJson into T{}
//   const ClarifyItemListData& row = RecordValue<ClarifyItemListData>(**r);
//
// A decoded record holds the user's texts in clear, so it wipes its key and
// every text of its value when the last reader lets it go.
#ifndef TARNWICK_STORE_DECODED_RECORD_H_
#define TARNWICK_STORE_DECODED_RECORD_H_

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "crypto/key.h"

namespace tarnwick::store {

// One stored record and the key it is stored under (empty when the database
// did not say).
class DecodedRecord {
 public:
  DecodedRecord() = default;
  virtual ~DecodedRecord() = default;
  DecodedRecord(const DecodedRecord&) = delete;
  DecodedRecord& operator=(const DecodedRecord&) = delete;

  virtual std::string_view key() const = 0;
};

using SharedRecord = std::shared_ptr<const DecodedRecord>;
// A list of records, in key order, shared as a whole: readers of one list
// take it without a count taken of each record.
using SharedRecordList = std::shared_ptr<const std::vector<SharedRecord>>;

namespace record_internal {

// Zeroes the bytes of every text and number in `value` (a record listed with
// TARNWICK_JSON_FIELDS, or any field type base/json.h supports) and empties
// its lists and maps.
template <typename T>
void Wipe(T& value);

struct FieldWiper {
  template <typename F>
  void operator()(const char* /*name*/, F& field) {
    Wipe(field);
  }
};

template <typename T>
void Wipe(T& value) {
  using namespace json_internal;
  if constexpr (std::is_same_v<T, std::string>) {
    crypto::Wipe(value);
  } else if constexpr (std::is_same_v<T, Json>) {
    if (value.is_string()) {
      crypto::Wipe(value.template get_ref<std::string&>());
    } else if (value.is_array() || value.is_object()) {
      for (auto& element : value) Wipe(element);
    }
    value = nullptr;
  } else if constexpr (std::is_trivially_copyable_v<T>) {
    crypto::Wipe(std::span(reinterpret_cast<std::uint8_t*>(&value), sizeof value));
  } else if constexpr (IsOptional<T>::value) {
    if (value) Wipe(*value);
    value.reset();
  } else if constexpr (IsVector<T>::value) {
    for (auto& element : value) Wipe(element);
    value.clear();
  } else if constexpr (IsStringMap<T>::value) {
    while (!value.empty()) {
      auto node = value.extract(value.begin());
      Wipe(node.key());
      Wipe(node.mapped());
    }
  } else {
    FieldWiper wiper;
    value.VisitFields(wiper);
  }
}

template <typename T>
class Decoded final : public DecodedRecord {
 public:
  Decoded(std::string key, T value) : value_(std::move(value)) {
    // Most records are stored under their own identifier: the key is then
    // not kept twice.
    if constexpr (requires { value_.Id; }) {
      if (value_.Id == key) {
        key_is_id_ = true;
        crypto::Wipe(key);
        return;
      }
    }
    key_ = std::move(key);
  }
  ~Decoded() override {
    Wipe(value_);
    crypto::Wipe(key_);
  }

  std::string_view key() const override {
    if constexpr (requires { value_.Id; }) {
      if (key_is_id_) return value_.Id;
    }
    return key_;
  }
  const T& value() const { return value_; }

 private:
  T value_;
  std::string key_;
  bool key_is_id_ = false;
};

}  // namespace record_internal

// How records of one C++ type are read from JSON. RecordTypeOf<T>() gives
// the one object of T, whose address tells types apart.
struct RecordType {
  // FromJson into a default-made record; its error unchanged.
  Result<SharedRecord> (*decode)(std::string key, const Json& json);
};

template <typename T>
Result<SharedRecord> DecodeRecord(std::string key, const Json& json) {
  T value{};
  if (auto s = FromJson(json, value); !s) {
    record_internal::Wipe(value);
    return std::unexpected(s.error());
  }
  return std::make_shared<const record_internal::Decoded<T>>(std::move(key), std::move(value));
}

template <typename T>
const RecordType& RecordTypeOf() {
  static constexpr RecordType kType{&DecodeRecord<T>};
  return kType;
}

// The value of a record that was decoded as T (through RecordTypeOf<T>).
template <typename T>
const T& RecordValue(const DecodedRecord& record) {
  return static_cast<const record_internal::Decoded<T>&>(record).value();
}

// Records decoded as T, in key order, read without copying them:
//
//   for (const auto& [key, row] : records) ...   // std::string_view, const T&
template <typename T>
class SharedRecords {
 public:
  SharedRecords() = default;
  explicit SharedRecords(std::vector<SharedRecord> records)
      : list_(std::make_shared<const std::vector<SharedRecord>>(std::move(records))) {}
  // `list` must not be null.
  explicit SharedRecords(SharedRecordList list) : list_(std::move(list)) {}

  std::size_t size() const { return list_->size(); }
  bool empty() const { return list_->empty(); }
  const T& operator[](std::size_t i) const { return RecordValue<T>(*(*list_)[i]); }
  std::string_view key(std::size_t i) const { return (*list_)[i]->key(); }
  // The position of the first record whose key is not below `key`.
  std::size_t LowerBound(std::string_view key) const {
    auto it = std::partition_point(list_->begin(), list_->end(),
                                   [key](const SharedRecord& r) { return r->key() < key; });
    return static_cast<std::size_t>(it - list_->begin());
  }
  // The records themselves, for a reader that tells them apart by identity.
  const std::vector<SharedRecord>& shared() const { return *list_; }

  class Iterator {
   public:
    explicit Iterator(std::vector<SharedRecord>::const_iterator it) : it_(it) {}
    std::pair<std::string_view, const T&> operator*() const {
      return {(*it_)->key(), RecordValue<T>(**it_)};
    }
    Iterator& operator++() {
      ++it_;
      return *this;
    }
    bool operator==(const Iterator&) const = default;

   private:
    std::vector<SharedRecord>::const_iterator it_;
  };
  Iterator begin() const { return Iterator(list_->begin()); }
  Iterator end() const { return Iterator(list_->end()); }

 private:
  static const SharedRecordList& NoRecords() {
    static const SharedRecordList kNone = std::make_shared<const std::vector<SharedRecord>>();
    return kNone;
  }

  SharedRecordList list_ = NoRecords();
};

}  // namespace tarnwick::store

#endif  // TARNWICK_STORE_DECODED_RECORD_H_
