#include "store/data_file.h"

#include <fmt/format.h>

#include <vector>

namespace tarnwick::store {

std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return std::string(rooted ? "/" : ".");
  std::string out;
  if (rooted) out.push_back('/');
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  return out;
}

std::string JoinPath(std::string_view directory, std::string_view name) {
  if (directory.empty()) return CleanPath(name);
  std::string joined(directory);
  joined += '/';
  joined += name;
  return CleanPath(joined);
}

Result<std::unique_ptr<keeldb::DB>> OpenDataFile(const std::string& path, bool no_sync) {
  keeldb::OpenOptions options;
  options.LockTimeout = kDataFileLockTimeout;
  options.NoSync = no_sync;
  auto db = keeldb::Open(path, kDataFileMode, options);
  if (db) return db;
  if (db.error().Is(keeldb::ErrTimeout)) {
    return FailWrap(fmt::format("failed to open {}: file is in use by another process", path),
                    db.error());
  }
  return FailWrap(fmt::format("failed to open {}", path), db.error());
}

namespace {

Status CreateBucketsIfMissing(keeldb::DB& db, std::initializer_list<const char*> names) {
  bool missing = false;
  Status s = db.View([&](keeldb::Tx& tx) -> Status {
    for (const char* name : names) missing = missing || tx.Bucket(name) == nullptr;
    return Ok();
  });
  if (!s) return s;
  if (!missing) return Ok();
  return db.Update([&](keeldb::Tx& tx) -> Status {
    for (const char* name : names) {
      if (auto b = tx.CreateBucketIfNotExists(name); !b) return std::unexpected(b.error());
    }
    return Ok();
  });
}

}  // namespace

Result<std::unique_ptr<keeldb::DB>> OpenDataFileWithBuckets(
    const std::string& path, std::initializer_list<const char*> buckets) {
  auto db = OpenDataFile(path);
  if (!db) return std::unexpected(db.error());
  Status s = CreateBucketsIfMissing(**db, buckets);
  if (!s) {
    (void)(*db)->Close();
    return FailWrap("create bucket", s.error());
  }
  return db;
}

}  // namespace tarnwick::store
