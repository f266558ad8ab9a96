#include "app/scrub_record.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "crypto/key.h"
#include "store/event_record.h"
#include "store/event_store.h"

namespace tarnwick::app {
namespace {

constexpr int kFormat = 2;
// A record holds a few files' findings: anything far larger is not one.
constexpr size_t kMostBytes = size_t{16} << 20;

crypto::Digest RecordAssociatedData() {
  return crypto::HashByteVector({crypto::AsBytes(std::string_view(kScrubRecordFileName))});
}

struct OutcomeName {
  FileFinding::Outcome outcome;
  const char* name;
};
constexpr OutcomeName kOutcomes[] = {
    {FileFinding::Outcome::kSound, "sound"},
    {FileFinding::Outcome::kDamaged, "damaged"},
    {FileFinding::Outcome::kHealWaiting, "heal"},
    {FileFinding::Outcome::kUnreadable, "unreadable"},
    {FileFinding::Outcome::kOtherVersion, "other-version"},
};

const char* NameOf(FileFinding::Outcome outcome) {
  for (const OutcomeName& o : kOutcomes) {
    if (o.outcome == outcome) return o.name;
  }
  return "sound";
}

// Keys and bucket names of the data files are bytes: kept as base64.
std::string Bytes64(std::string_view bytes) { return store::EncodeStdBase64(bytes); }
std::string FromBytes64(const Json& j) {
  auto bytes = store::DecodeStdBase64(j.get<std::string>());
  if (!bytes) throw std::runtime_error(bytes.error().Message());
  return std::move(*bytes);
}

std::string TimeText(const Time& t) { return t.IsZero() ? std::string() : t.Rfc3339(); }
Time TimeFrom(const Json& j) {
  const std::string text = j.get<std::string>();
  if (text.empty()) return Time();
  auto t = Time::ParseRfc3339(text);
  if (!t) throw std::runtime_error(t.error().Message());
  return *t;
}

Json FindingToJson(const FileFinding& f) {
  Json unreadable = Json::array();
  for (const FileFinding::Item& item : f.unreadable) {
    unreadable.push_back(Json{{"Id", item.aggregate_id},
                              {"Serials", item.serials},
                              {"Name", item.name},
                              {"Uncounted", item.uncounted}});
  }
  Json out{{"Name", f.name},
           {"Outcome", NameOf(f.outcome)},
           {"Cause", f.cause},
           {"Unreadable", std::move(unreadable)},
           {"Type", f.type},
           {"Aggregate", f.aggregate},
           {"Bucket", Bytes64(f.bucket)},
           {"Key", Bytes64(f.key)},
           {"Pages", f.pages_damaged},
           {"Time", TimeText(f.at)}};
  if (!f.healed_as.empty()) out["HealedAs"] = f.healed_as;
  return out;
}

FileFinding FindingFromJson(const Json& j, int format) {
  FileFinding f;
  f.name = j.at("Name").get<std::string>();
  const std::string outcome = j.at("Outcome").get<std::string>();
  bool known = false;
  for (const OutcomeName& o : kOutcomes) {
    if (outcome == o.name) {
      f.outcome = o.outcome;
      known = true;
    }
  }
  if (!known) throw std::runtime_error("unknown outcome " + outcome);
  f.cause = j.at("Cause").get<std::string>();
  f.at = TimeFrom(j.at("Time"));
  if (format == 1) {
    // The first format kept the unreadable aggregates by id alone, and one
    // "damaged" for everything wrong with events.db: its heal sorts it out.
    for (const Json& id : j.at("Unreadable"))
      f.unreadable.push_back({id.get<std::string>(), {}, "", false});
    if (f.name == store::kEventStoreFileName && f.outcome == FileFinding::Outcome::kDamaged) {
      f.outcome = FileFinding::Outcome::kHealWaiting;
      f.pages_damaged = true;
    }
    if (f.outcome == FileFinding::Outcome::kOtherVersion) f.type = f.cause;
    return f;
  }
  for (const Json& item : j.at("Unreadable")) {
    f.unreadable.push_back({item.at("Id").get<std::string>(),
                            item.at("Serials").get<std::vector<uint64_t>>(),
                            item.at("Name").get<std::string>(), item.value("Uncounted", false)});
  }
  f.type = j.at("Type").get<std::string>();
  f.aggregate = j.at("Aggregate").get<std::string>();
  f.bucket = FromBytes64(j.at("Bucket"));
  f.key = FromBytes64(j.at("Key"));
  f.pages_damaged = j.at("Pages").get<bool>();
  f.healed_as = j.value("HealedAs", std::string());
  return f;
}

Json ProgressToJson(const ScrubProgress& p) {
  Json buckets = Json::array();
  for (const std::string& b : p.pages.buckets) buckets.push_back(Bytes64(b));
  return Json{{"Started", TimeText(p.started)},
              {"Done", p.done},
              {"Ended", TimeText(p.ended)},
              {"Step", p.step},
              {"PageBuckets", std::move(buckets)},
              {"PageKey", Bytes64(p.pages.key)},
              {"PagesDone", p.pages.done},
              {"RecordBucket", Bytes64(p.records.bucket)},
              {"RecordKey", Bytes64(p.records.key)},
              {"RecordsDone", p.records.done},
              {"CpuNs", p.cpu_ns},
              {"SliceDebtNs", p.slice_debt_ns}};
}

ScrubProgress ProgressFromJson(const Json& j) {
  ScrubProgress p;
  p.started = TimeFrom(j.at("Started"));
  p.done = j.at("Done").get<bool>();
  p.ended = TimeFrom(j.at("Ended"));
  p.step = j.at("Step").get<int>();
  for (const Json& b : j.at("PageBuckets")) p.pages.buckets.push_back(FromBytes64(b));
  p.pages.key = FromBytes64(j.at("PageKey"));
  p.pages.done = j.at("PagesDone").get<bool>();
  p.records.bucket = FromBytes64(j.at("RecordBucket"));
  p.records.key = FromBytes64(j.at("RecordKey"));
  p.records.done = j.at("RecordsDone").get<bool>();
  p.cpu_ns = j.at("CpuNs").get<uint64_t>();
  if (j.contains("SliceDebtNs")) p.slice_debt_ns = j.at("SliceDebtNs").get<uint64_t>();
  return p;
}

Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(strerror(errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

}  // namespace

ScrubRecord::ScrubRecord(std::shared_ptr<const DataFolder> folder)
    : folder_(std::move(folder)), path_(folder_->Join(kScrubRecordFileName)) {}

bool ScrubRecord::SetAsideOddFile(const char* name) const {
  struct stat st {};
  if (::fstatat(folder_->fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return true;  // nothing there
  }
  if (S_ISREG(st.st_mode)) return true;
  const std::string path = folder_->Join(name);
  const std::string aside = store::DamagedFileName(path);
  const std::string aside_name = aside.substr(aside.find_last_of('/') + 1);
  if (::renameat(folder_->fd(), name, folder_->fd(), aside_name.c_str()) != 0) {
    Logf("{} is {}, not a regular file, and could not be set aside: {}", path, FileKind(st.st_mode),
         strerror(errno));
    return false;
  }
  Logf("{} is {}, not a regular file: it was set aside as {}", path, FileKind(st.st_mode), aside);
  return true;
}

ScrubState ScrubRecord::Load(const crypto::Cipher& cipher) const {
  if (folder_->fd() < 0) return {};
  std::string sealed;
  {
    // Without following a link, and without waiting on a pipe: only a
    // regular file is read.
    auto opened = OpenRegularFileAt(folder_->fd(), kScrubRecordFileName, O_RDONLY, 0, path_);
    if (!opened) {
      if (opened.error().Is(ErrNoSuchFile)) return {};
      if (opened.error().Is(ErrNotRegularFile)) {
        (void)SetAsideOddFile(kScrubRecordFileName);
        return {};
      }
      Logf("failed to read {}: {}", path_, opened.error().Message());
      return {};
    }
    const int fd = *opened;
    char buffer[8192];
    while (true) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sealed.append(buffer, static_cast<size_t>(n));
      if (sealed.size() > kMostBytes) break;
    }
    ::close(fd);
  }
  auto ignore = [this](const Error& why) {
    Logf("{} is not used ({}): the data files are looked at afresh", path_, why.Message());
    return ScrubState{};
  };
  auto opened = cipher.Decrypt(crypto::AsBytes(sealed), RecordAssociatedData());
  if (!opened) return ignore(opened.error());
  auto json = ParseJson(crypto::AsText(*opened));
  crypto::Wipe(*opened);
  if (!json) return ignore(json.error());
  const int format = json->is_object() ? json->value("Format", 0) : 0;
  if ((format != 1 && format != kFormat) || !json->contains("Files") ||
      !(*json)["Files"].is_array()) {
    return ignore(Error("not a record of this version"));
  }
  ScrubState out;
  try {
    for (const Json& file : (*json)["Files"]) out.files.push_back(FindingFromJson(file, format));
    if (format == kFormat && json->contains("Scrub")) {
      out.progress = ProgressFromJson((*json)["Scrub"]);
    }
  } catch (const std::exception& e) {
    return ignore(Error(e.what()));
  }
  return out;
}

Status ScrubRecord::Write(const crypto::Cipher& cipher, const ScrubState& state, bool flush) const {
  if (Status s = folder_->CheckSame(kScrubRecordFileName); !s) return s;
  Json files = Json::array();
  for (const FileFinding& f : state.files) files.push_back(FindingToJson(f));
  std::string text;
  try {
    text = DumpJson(Json{{"Format", kFormat},
                         {"Files", std::move(files)},
                         {"Scrub", ProgressToJson(state.progress)}});
  } catch (const std::exception& e) {
    return Failf("failed to write {}: {}", path_, e.what());
  }
  auto sealed = cipher.Encrypt(crypto::AsBytes(text), RecordAssociatedData());
  crypto::Wipe(text);
  if (!sealed) return FailWrap(fmt::format("failed to write {}", path_), sealed.error());
  if (!SetAsideOddFile(kScrubRecordFileName)) {
    return Failf("failed to write {}: something else is at its name", path_);
  }
  // One writer per folder (the data files' locks keep a second process
  // out), so the temporary file has a fixed name and never piles up; what
  // else is at that name is set aside as at the record's own.
  const std::string temp = kScrubRecordTempName;
  const int dir = folder_->fd();
  auto fail = [&](std::string_view step, int err) {
    ::unlinkat(dir, temp.c_str(), 0);
    return Failf("failed to write {}: {}: {}", path_, step, strerror(err));
  };
  if (!SetAsideOddFile(kScrubRecordTempName)) {
    return Failf("failed to write {}: something else is at {}", path_, folder_->Join(temp));
  }
  auto opened =
      OpenRegularFileAt(dir, temp, O_WRONLY | O_CREAT | O_TRUNC, 0600, folder_->Join(temp));
  if (!opened) return FailWrap(fmt::format("failed to write {}", path_), opened.error());
  const int fd = *opened;
  Status written = WriteAll(fd, crypto::AsText(*sealed));
  if (written && flush && ::fsync(fd) != 0) written = Fail(strerror(errno));
  ::close(fd);
  if (!written) {
    ::unlinkat(dir, temp.c_str(), 0);
    return FailWrap(fmt::format("failed to write {}", path_), written.error());
  }
  if (::renameat(dir, temp.c_str(), dir, kScrubRecordFileName) != 0) return fail("rename", errno);
  // The rename reaches the disk with the folder.
  if (flush) (void)folder_->Sync();
  return Ok();
}

}  // namespace tarnwick::app
