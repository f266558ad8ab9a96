/*
 * Default decoding for any Database: ListDecoded decodes every value that ListJson returns for a
 * bucket, and GetDecoded decodes the single value that GetJson returns; the first error from
 * reading or decoding is returned unchanged.
 */
#include "store/database.h"

namespace tarnwick::store {

const Error ErrNoSuchBucket = Error::Sentinel("no such bucket");

Result<SharedRecordList> Database::ListDecoded(std::string_view bucket, const RecordType& type) {
  auto values = ListJson(bucket);
  if (!values) return std::unexpected(values.error());
  std::vector<SharedRecord> records;
  records.reserve(values->size());
  for (const Json& value : *values) {
    // ListJson returns values without their keys, so each record is decoded with an empty key.
    auto record = type.decode(std::string(), value);
    if (!record) return std::unexpected(record.error());
    records.push_back(std::move(*record));
  }
  // The result is an immutable shared vector, so other readers can hold the same list.
  return std::make_shared<const std::vector<SharedRecord>>(std::move(records));
}

Result<SharedRecord> Database::GetDecoded(std::string_view bucket, std::string_view key,
                                          const RecordType& type) {
  auto value = GetJson(bucket, key);
  if (!value) return std::unexpected(value.error());
  // Unlike the list case, the record here is decoded with its own key.
  return type.decode(std::string(key), *value);
}

}  // namespace tarnwick::store
