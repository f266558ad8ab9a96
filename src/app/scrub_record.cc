#include "app/scrub_record.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "base/json.h"
#include "base/log.h"
#include "crypto/key.h"

namespace tarnwick::app {
namespace {

constexpr int kFormat = 1;

crypto::Digest RecordAssociatedData() {
  return crypto::HashByteVector({crypto::AsBytes(std::string_view(kScrubRecordFileName))});
}

const char* OutcomeName(FileFinding::Outcome outcome) {
  switch (outcome) {
    case FileFinding::Outcome::kSound:
      return "sound";
    case FileFinding::Outcome::kDamaged:
      return "damaged";
    case FileFinding::Outcome::kOtherVersion:
      return "other-version";
  }
  return "sound";
}

Json FindingToJson(const FileFinding& f) {
  Json unreadable = Json::array();
  for (const std::string& id : f.unreadable) unreadable.push_back(id);
  return Json{{"Name", f.name},
              {"Device", static_cast<uint64_t>(f.state.identity.device)},
              {"Inode", static_cast<uint64_t>(f.state.identity.inode)},
              {"Txid", f.state.txid},
              {"Size", f.state.size},
              {"Modified", f.state.modified_ns},
              {"Outcome", OutcomeName(f.outcome)},
              {"Cause", f.cause},
              {"Unreadable", std::move(unreadable)},
              {"Time", f.at.Rfc3339()}};
}

Result<FileFinding> FindingFromJson(const Json& j) {
  try {
    FileFinding f;
    f.name = j.at("Name").get<std::string>();
    f.state.identity.device = static_cast<dev_t>(j.at("Device").get<uint64_t>());
    f.state.identity.inode = static_cast<ino_t>(j.at("Inode").get<uint64_t>());
    f.state.identity.known = true;
    f.state.txid = j.at("Txid").get<uint64_t>();
    f.state.size = j.at("Size").get<uint64_t>();
    f.state.modified_ns = j.at("Modified").get<int64_t>();
    const std::string outcome = j.at("Outcome").get<std::string>();
    if (outcome == "damaged") {
      f.outcome = FileFinding::Outcome::kDamaged;
    } else if (outcome == "other-version") {
      f.outcome = FileFinding::Outcome::kOtherVersion;
    } else if (outcome != "sound") {
      return Failf("unknown outcome {}", outcome);
    }
    f.cause = j.at("Cause").get<std::string>();
    for (const Json& id : j.at("Unreadable")) f.unreadable.push_back(id.get<std::string>());
    auto at = Time::ParseRfc3339(j.at("Time").get<std::string>());
    if (!at) return std::unexpected(at.error());
    f.at = *at;
    return f;
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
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

const FileFinding* Holding(const std::vector<FileFinding>& findings, std::string_view name,
                           const store::DataFileState& state) {
  for (const FileFinding& f : findings) {
    if (f.name != name) continue;
    if (!state.identity.known || f.state.identity.device != state.identity.device ||
        f.state.identity.inode != state.identity.inode) {
      return nullptr;
    }
    // The event store is never set aside: only its unchanged self is the
    // file the finding was made on (a damaged store takes no write).
    if (name == "events.db" && (f.state.txid != state.txid || f.state.size != state.size ||
                                f.state.modified_ns != state.modified_ns)) {
      return nullptr;
    }
    return &f;
  }
  return nullptr;
}

ScrubRecord::ScrubRecord(std::string directory)
    : directory_(std::move(directory)),
      path_(store::JoinPath(directory_, kScrubRecordFileName)) {}

std::vector<FileFinding> ScrubRecord::Load(const crypto::Cipher& cipher) const {
  std::lock_guard lock(mu_);
  std::string sealed;
  {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno != ENOENT) Logf("failed to read {}: {}", path_, strerror(errno));
      return {};
    }
    char buffer[8192];
    while (true) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sealed.append(buffer, static_cast<size_t>(n));
      // A record holds a few files' findings: anything far larger is not one.
      if (sealed.size() > (size_t{16} << 20)) break;
    }
    ::close(fd);
  }
  auto ignore = [this](const Error& why) {
    Logf("{} is not used ({}): the data files are looked at afresh", path_, why.Message());
    return std::vector<FileFinding>{};
  };
  auto opened = cipher.Decrypt(crypto::AsBytes(sealed), RecordAssociatedData());
  if (!opened) return ignore(opened.error());
  auto json = ParseJson(crypto::AsText(*opened));
  crypto::Wipe(*opened);
  if (!json) return ignore(json.error());
  std::vector<FileFinding> out;
  if (!json->is_object() || !json->contains("Files") || !(*json)["Files"].is_array() ||
      json->value("Format", 0) != kFormat) {
    return ignore(Error("not a record of this version"));
  }
  for (const Json& file : (*json)["Files"]) {
    auto finding = FindingFromJson(file);
    if (!finding) return ignore(finding.error());
    out.push_back(std::move(*finding));
  }
  return out;
}

Status ScrubRecord::Put(const crypto::Cipher& cipher, FileFinding finding) {
  std::vector<FileFinding> findings = Load(cipher);
  std::lock_guard lock(mu_);
  std::erase_if(findings, [&](const FileFinding& f) { return f.name == finding.name; });
  findings.push_back(std::move(finding));
  std::sort(findings.begin(), findings.end(),
            [](const FileFinding& a, const FileFinding& b) { return a.name < b.name; });
  return Write(cipher, findings);
}

Status ScrubRecord::Write(const crypto::Cipher& cipher,
                          const std::vector<FileFinding>& findings) const {
  Json files = Json::array();
  for (const FileFinding& f : findings) files.push_back(FindingToJson(f));
  std::string text = DumpJson(Json{{"Format", kFormat}, {"Files", std::move(files)}});
  auto sealed = cipher.Encrypt(crypto::AsBytes(text), RecordAssociatedData());
  crypto::Wipe(text);
  if (!sealed) return FailWrap(fmt::format("failed to write {}", path_), sealed.error());
  // One writer per folder (the data files' locks keep a second process
  // out), so the temporary file has a fixed name and never piles up.
  const std::string temp = path_ + ".new";
  auto fail = [&](std::string_view step, int err) {
    ::unlink(temp.c_str());
    return Failf("failed to write {}: {}: {}", path_, step, strerror(err));
  };
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail("create", errno);
  Status written = WriteAll(fd, crypto::AsText(*sealed));
  if (written && ::fsync(fd) != 0) written = Fail(strerror(errno));
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    return FailWrap(fmt::format("failed to write {}", path_), written.error());
  }
  if (::rename(temp.c_str(), path_.c_str()) != 0) return fail("rename", errno);
  // The rename reaches the disk with the folder.
  int dir = ::open(directory_.empty() ? "." : directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return Ok();
}

}  // namespace tarnwick::app
