/*
 * Keeps the scrub's findings and where it stands in one sealed record file of the data folder, so
 * a later run can resume. Format 3 lays the file out as a 16-byte head, then a fixed-size slot
 * holding the sealed progress, then the sealed findings, so progress can be rewritten in place
 * without touching the findings. Write builds the whole file in a temporary file and renames it
 * over the record, then notes the file's identity and slot size under slot_mu_. WriteProgress uses
 * that note to overwrite only the slot, and returns false when the caller must call Write instead.
 * Load reads formats 1 and 2 (sealed JSON alone) and format 3, and sets the same note.
 */
#include "app/scrub_record.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "crypto/key.h"
#include "store/event_record.h"
#include "store/event_store.h"

namespace tarnwick::app {
namespace {

// Formats 1 and 2: the sealed JSON alone. Format 3: a head, the progress's
// slot, then the sealed findings.
constexpr int kFormat = 3;
// The 8 bytes that begin a framed record; a file without them is read as format 1 or 2.
constexpr std::string_view kMagic = "TWSCRUB3";
// Head layout: bytes 0–7 the magic, 8–11 the slot size (little-endian), 12–15 zero.
constexpr size_t kHeadBytes = 16;  // the magic, the slot's size, 4 zero bytes
// A slot opens with the sealed progress's length in 4 little-endian bytes; the bytes after the
// sealed progress stay zero.
constexpr size_t kSlotLengthBytes = 4;
// The slot of a record written now: room for a position with long keys;
// twice as large, and again, when a position needs more.
constexpr size_t kSlotBytes = 2048;
// 1 MiB: Load refuses a head naming a larger slot, and Write refuses progress that would need one.
constexpr size_t kMostSlotBytes = size_t{1} << 20;
// A record holds a few files' findings: anything far larger is not one.
constexpr size_t kMostBytes = size_t{16} << 20;

// Binds the sealed findings to the record's name; the progress has its own associated data, so
// sealed bytes from the slot do not open as findings, nor the reverse.
crypto::Digest RecordAssociatedData() {
  return crypto::HashByteVector({crypto::AsBytes(std::string_view(kScrubRecordFileName))});
}
crypto::Digest ProgressAssociatedData() {
  return crypto::HashByteVector({crypto::AsBytes(std::string_view(kScrubRecordFileName)),
                                 crypto::AsBytes(std::string_view("progress"))});
}

// Little-endian: v = 0x01020304 stores 0x04, 0x03, 0x02, 0x01.
void PutU32(char* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
uint32_t GetU32(const char* at) {
  uint32_t v = 0;
  // The cast through unsigned char keeps a byte of 0x80 or more from sign-extending into the
  // higher bits.
  for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<unsigned char>(at[i])} << (8 * i);
  return v;
}

struct OutcomeName {
  FileFinding::Outcome outcome;
  const char* name;
};
// The names stored in the JSON; kHealWaiting is stored as "heal".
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
  // An outcome missing from kOutcomes is written as "sound".
  return "sound";
}

// Keys and bucket names of the data files are bytes: kept as base64.
std::string Bytes64(std::string_view bytes) { return store::EncodeStdBase64(bytes); }
std::string FromBytes64(const Json& j) {
  auto bytes = store::DecodeStdBase64(j.get<std::string>());
  // Throws; Load and ReadSlot catch it, and the record or slot is then not used.
  if (!bytes) throw std::runtime_error(bytes.error().Message());
  return std::move(*bytes);
}

// A zero time is stored as "", which TimeFrom turns back into Time().
std::string TimeText(const Time& t) { return t.IsZero() ? std::string() : t.Rfc3339(); }
Time TimeFrom(const Json& j) {
  const std::string text = j.get<std::string>();
  if (text.empty()) return Time();
  auto t = Time::ParseRfc3339(text);
  if (!t) throw std::runtime_error(t.error().Message());
  return *t;
}

// Gone and Changes are written only for gone items, and HealedAs, GoneUpTo and KeptAs only when
// set, so FindingFromJson reads them with defaults.
Json FindingToJson(const FileFinding& f) {
  Json unreadable = Json::array();
  for (const FileFinding::Item& item : f.unreadable) {
    Json one{{"Id", item.aggregate_id},
             {"Serials", item.serials},
             {"Name", item.name},
             {"Uncounted", item.uncounted}};
    if (item.gone) {
      one["Gone"] = true;
      one["Changes"] = item.changes;
    }
    unreadable.push_back(std::move(one));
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
  if (f.gone_up_to) out["GoneUpTo"] = true;
  if (!f.kept_as.empty()) out["KeptAs"] = f.kept_as;
  return out;
}

// Throws on a missing key (at) or an unknown outcome; format 1 stops early because it has none of
// the later fields.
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
  // An unknown outcome makes Load drop the whole record instead of reading it as some default.
  if (!known) throw std::runtime_error("unknown outcome " + outcome);
  f.cause = j.at("Cause").get<std::string>();
  f.at = TimeFrom(j.at("Time"));
  if (format == 1) {
    // The first format kept the unreadable aggregates by id alone, and one
    // "damaged" for everything wrong with events.db: its heal sorts it out.
    for (const Json& id : j.at("Unreadable"))
      f.unreadable.push_back({id.get<std::string>(), {}, "", false, false, {}});
    // A format-1 "damaged" events.db becomes a waiting heal with damaged pages.
    if (f.name == store::kEventStoreFileName && f.outcome == FileFinding::Outcome::kDamaged) {
      f.outcome = FileFinding::Outcome::kHealWaiting;
      f.pages_damaged = true;
    }
    // For format 1 the other version's type is taken from the cause text.
    if (f.outcome == FileFinding::Outcome::kOtherVersion) f.type = f.cause;
    return f;
  }
  // Uncounted, Gone and Changes default when absent, as FindingToJson leaves Gone and Changes out
  // for items that are not gone.
  for (const Json& item : j.at("Unreadable")) {
    f.unreadable.push_back({item.at("Id").get<std::string>(),
                            item.at("Serials").get<std::vector<uint64_t>>(),
                            item.at("Name").get<std::string>(), item.value("Uncounted", false),
                            item.value("Gone", false),
                            item.value("Changes", std::vector<std::string>())});
  }
  f.type = j.at("Type").get<std::string>();
  f.aggregate = j.at("Aggregate").get<std::string>();
  f.bucket = FromBytes64(j.at("Bucket"));
  f.key = FromBytes64(j.at("Key"));
  f.pages_damaged = j.at("Pages").get<bool>();
  f.healed_as = j.value("HealedAs", std::string());
  f.gone_up_to = j.value("GoneUpTo", false);
  f.kept_as = j.value("KeptAs", std::string());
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
  // SliceDebtNs may be absent; the field then keeps ScrubProgress's own default.
  if (j.contains("SliceDebtNs")) p.slice_debt_ns = j.at("SliceDebtNs").get<uint64_t>();
  return p;
}

// Loops over short writes and retries after EINTR, so all of `bytes` is written or an error
// returned.
Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(strerror(errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

// Moves the offset with each partial write; a return of 0 fails rather than looping forever.
Status PwriteAll(int fd, std::string_view bytes, off_t at) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(strerror(errno));
    if (n == 0) return Fail("nothing written");
    bytes.remove_prefix(static_cast<size_t>(n));
    at += n;
  }
  return Ok();
}

// The progress, sealed for its slot.
Result<crypto::Bytes> SealProgress(const crypto::Cipher& cipher, const ScrubProgress& progress) {
  std::string text;
  try {
    // Wrapped under "Scrub", so ReadSlot reads the same shape that format 2 kept inside the
    // record.
    text = DumpJson(Json{{"Scrub", ProgressToJson(progress)}});
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return cipher.Encrypt(crypto::AsBytes(text), ProgressAssociatedData());
}

// A slot of `slot_bytes` holding `sealed`.
std::string Slot(const crypto::Bytes& sealed, size_t slot_bytes) {
  // Zero-filled slot of the given size. Callers check first that 4 plus the sealed size fits in
  // slot_bytes, since std::copy does no bounds check.
  std::string slot(slot_bytes, '\0');
  PutU32(slot.data(), static_cast<uint32_t>(sealed.size()));
  const std::string_view text = crypto::AsText(sealed);
  std::copy(text.begin(), text.end(), slot.begin() + kSlotLengthBytes);
  return slot;
}

}  // namespace

ScrubRecord::ScrubRecord(std::shared_ptr<const DataFolder> folder)
    : folder_(std::move(folder)), path_(folder_->Join(kScrubRecordFileName)) {}

// True when nothing readable is at `name` (any fstatat failure counts) or a regular file is there.
// Anything else is renamed aside, and false is returned only when that rename fails.
bool ScrubRecord::SetAsideOddFile(const char* name) const {
  struct stat st {};
  if (::fstatat(folder_->fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return true;  // nothing there
  }
  if (S_ISREG(st.st_mode)) return true;
  const std::string path = folder_->Join(name);
  const std::string aside = store::DamagedFileName(path);
  // Only the last component of DamagedFileName's path is used, so renameat stays relative to the
  // opened folder.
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
  // Until a record of format 3 reads, progress is written whole.
  SlotWritten(std::nullopt, 0);
  // A folder that did not open yields an empty state.
  if (folder_->fd() < 0) return {};
  std::string sealed;
  std::optional<FileIdentity> loaded_at;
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
      // Reading stops once past kMostBytes, so a huge file is not read whole.
      if (sealed.size() > kMostBytes) break;
    }
    struct stat st {};
    // The identity of the file just read; WriteProgress writes its slot only into that same file.
    if (::fstat(fd, &st) == 0) loaded_at = FileIdentity{st.st_dev, st.st_ino};
    ::close(fd);
  }
  // Every failure after opening logs and returns an empty state, so the scrub looks at the files
  // afresh instead of Load failing.
  auto ignore = [this](const Error& why) {
    Logf("{} is not used ({}): the data files are looked at afresh", path_, why.Message());
    return ScrubState{};
  };
  // Format 3: the slot's progress, then the findings after it.
  std::string_view findings = sealed;
  std::string_view slot;
  const bool framed = sealed.starts_with(kMagic);
  if (framed) {
    // A file shorter than the head gives a size of 0, which the check below rejects. With a
    // 2048-byte slot, the file must hold at least 2064 bytes.
    const size_t slot_bytes = sealed.size() >= kHeadBytes ? GetU32(sealed.data() + 8) : 0;
    if (slot_bytes < kSlotLengthBytes || slot_bytes > kMostSlotBytes ||
        sealed.size() < kHeadBytes + slot_bytes) {
      return ignore(Error("its head does not read"));
    }
    slot = findings.substr(kHeadBytes, slot_bytes);
    findings.remove_prefix(kHeadBytes + slot_bytes);
  }
  // For an unframed record, `findings` is still the whole file.
  auto opened = cipher.Decrypt(crypto::AsBytes(findings), RecordAssociatedData());
  if (!opened) return ignore(opened.error());
  auto json = ParseJson(crypto::AsText(*opened));
  // The plaintext is wiped once parsed.
  crypto::Wipe(*opened);
  if (!json) return ignore(json.error());
  const int format = json->is_object() ? json->value("Format", 0) : 0;
  // A framed file must say format 3, and an unframed one 1 or 2; a framed file saying 2 is
  // refused.
  const bool known = framed ? format == kFormat : (format == 1 || format == 2);
  if (!known || !json->contains("Files") || !(*json)["Files"].is_array()) {
    return ignore(Error("not a record of this version"));
  }
  ScrubState out;
  try {
    for (const Json& file : (*json)["Files"]) out.files.push_back(FindingFromJson(file, format));
    // Only format 2 kept progress inside the JSON; format 1 leaves the default progress.
    if (format == 2 && json->contains("Scrub")) {
      out.progress = ProgressFromJson((*json)["Scrub"]);
    }
  } catch (const std::exception& e) {
    return ignore(Error(e.what()));
  }
  if (framed) {
    // A slot that does not read (a write of it cut short) costs only where
    // the scrub stood.
    auto progress = ReadSlot(cipher, slot);
    if (progress) {
      out.progress = std::move(*progress);
    } else {
      Logf("where the scrub stood in {} is not used ({}): its pass begins again", path_,
           progress.error().Message());
    }
    // Set even when the slot did not read, so WriteProgress may overwrite it in place. It stays
    // off when fstat failed (loaded_at empty).
    SlotWritten(loaded_at, slot.size());
  }
  return out;
}

// Load has already checked that the slot is at least 4 bytes, so the subtraction cannot wrap.
// Example: a 2048-byte slot admits a length of at most 2044.
Result<ScrubProgress> ScrubRecord::ReadSlot(const crypto::Cipher& cipher,
                                            std::string_view slot) const {
  const size_t length = GetU32(slot.data());
  if (length > slot.size() - kSlotLengthBytes) return Fail("its length does not fit");
  auto opened = cipher.Decrypt(crypto::AsBytes(slot.substr(kSlotLengthBytes, length)),
                               ProgressAssociatedData());
  if (!opened) return std::unexpected(opened.error());
  auto json = ParseJson(crypto::AsText(*opened));
  if (!json) return std::unexpected(json.error());
  try {
    return ProgressFromJson(json->at("Scrub"));
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

// The only writer of slot_file_ and slot_bytes_; WriteProgress reads both under the same mutex.
void ScrubRecord::SlotWritten(std::optional<FileIdentity> file, size_t slot_bytes) const {
  std::lock_guard lock(slot_mu_);
  slot_file_ = file;
  slot_bytes_ = slot_bytes;
}

// Order: check the folder, seal the findings and the progress, size the slot, clear odd files,
// write the temporary file, rename it, then note the slot.
Status ScrubRecord::Write(const crypto::Cipher& cipher, const ScrubState& state, bool flush) const {
  if (Status s = folder_->CheckSame(kScrubRecordFileName); !s) return s;
  Json files = Json::array();
  for (const FileFinding& f : state.files) files.push_back(FindingToJson(f));
  std::string text;
  try {
    text = DumpJson(Json{{"Format", kFormat}, {"Files", std::move(files)}});
  } catch (const std::exception& e) {
    return Failf("failed to write {}: {}", path_, e.what());
  }
  auto findings = cipher.Encrypt(crypto::AsBytes(text), RecordAssociatedData());
  crypto::Wipe(text);
  if (!findings) return FailWrap(fmt::format("failed to write {}", path_), findings.error());
  auto progress = SealProgress(cipher, state.progress);
  if (!progress) return FailWrap(fmt::format("failed to write {}", path_), progress.error());
  size_t slot_bytes = kSlotBytes;
  // Doubling from 2048: sealed progress of 3000 bytes needs 3004, so 2048 becomes 4096.
  while (slot_bytes < kSlotLengthBytes + progress->size() && slot_bytes < kMostSlotBytes) {
    slot_bytes *= 2;
  }
  // Doubling stops at kMostSlotBytes; progress still too large fails here.
  if (slot_bytes < kSlotLengthBytes + progress->size()) {
    return Failf("failed to write {}: where the scrub stands takes more than {} bytes", path_,
                 kMostSlotBytes);
  }
  // The head: the magic, the slot size at byte 8, and zeros to byte 16.
  std::string sealed(kHeadBytes, '\0');
  std::copy(kMagic.begin(), kMagic.end(), sealed.begin());
  PutU32(sealed.data() + 8, static_cast<uint32_t>(slot_bytes));
  sealed += Slot(*progress, slot_bytes);
  sealed += crypto::AsText(*findings);
  // Anything other than a regular file at the record's name is set aside, or the write stops.
  if (!SetAsideOddFile(kScrubRecordFileName)) {
    return Failf("failed to write {}: something else is at its name", path_);
  }
  // One writer per folder (the data files' locks keep a second process
  // out), so the temporary file has a fixed name and never piles up; what
  // else is at that name is set aside as at the record's own.
  const std::string temp = kScrubRecordTempName;
  const int dir = folder_->fd();
  // Removes the temporary file before reporting a failed step.
  auto fail = [&](std::string_view step, int err) {
    ::unlinkat(dir, temp.c_str(), 0);
    return Failf("failed to write {}: {}: {}", path_, step, strerror(err));
  };
  if (!SetAsideOddFile(kScrubRecordTempName)) {
    return Failf("failed to write {}: something else is at {}", path_, folder_->Join(temp));
  }
  // O_TRUNC clears a regular file left at the fixed temporary name by an earlier write.
  auto opened =
      OpenRegularFileAt(dir, temp, O_WRONLY | O_CREAT | O_TRUNC, 0600, folder_->Join(temp));
  if (!opened) return FailWrap(fmt::format("failed to write {}", path_), opened.error());
  const int fd = *opened;
  // Nothing is written in place until the record is whole at its name.
  SlotWritten(std::nullopt, 0);
  Status written = WriteAll(fd, sealed);
  // fsync runs only when `flush` is asked for; without it the data may still sit in caches when
  // the rename happens.
  if (written && flush && ::fsync(fd) != 0) written = Fail(strerror(errno));
  struct stat st {};
  // Taken before close: after the rename this descriptor's file is the record, so its identity is
  // the record's.
  const bool known = ::fstat(fd, &st) == 0;
  ::close(fd);
  // On failure the slot note stays cleared, so progress is written whole until a later Write
  // succeeds.
  if (!written) {
    ::unlinkat(dir, temp.c_str(), 0);
    return FailWrap(fmt::format("failed to write {}", path_), written.error());
  }
  // On a failed rename the old record stays at its name and `fail` removes the temporary file.
  if (::renameat(dir, temp.c_str(), dir, kScrubRecordFileName) != 0) return fail("rename", errno);
  // The rename reaches the disk with the folder.
  if (flush) (void)folder_->Sync();
  // When fstat failed, the note stays empty and later progress goes through Write.
  if (known) SlotWritten(FileIdentity{st.st_dev, st.st_ino}, slot_bytes);
  return Ok();
}

// True when the progress was written into the slot in place. False when the caller must write the
// record whole: no note, progress too large for the slot, or a file that is gone or different. An
// error otherwise.
Result<bool> ScrubRecord::WriteProgress(const crypto::Cipher& cipher,
                                        const ScrubProgress& progress) const {
  std::optional<FileIdentity> file;
  size_t slot_bytes = 0;
  {
    std::lock_guard lock(slot_mu_);
    file = slot_file_;
    slot_bytes = slot_bytes_;
  }
  // No record of this format read or written in this run: written whole.
  if (!file) return false;
  if (Status s = folder_->CheckSame(kScrubRecordFileName); !s) return std::unexpected(s.error());
  auto sealed = SealProgress(cipher, progress);
  if (!sealed) return FailWrap(fmt::format("failed to write {}", path_), sealed.error());
  // Progress that has grown past the slot needs a whole write, which picks a larger slot.
  if (kSlotLengthBytes + sealed->size() > slot_bytes) return false;
  auto opened = OpenRegularFileAt(folder_->fd(), kScrubRecordFileName, O_WRONLY, 0, path_);
  if (!opened) {
    // Gone, or something else at its name (set aside by the whole write).
    if (opened.error().Is(ErrNoSuchFile) || opened.error().Is(ErrNotRegularFile)) return false;
    return FailWrap(fmt::format("failed to write {}", path_), opened.error());
  }
  const int fd = *opened;
  // Only into the record this run read or wrote last (another file put at
  // its name meanwhile is written whole).
  struct stat st {};
  // Same device and inode as noted, and long enough to hold the whole slot; otherwise nothing is
  // written.
  if (::fstat(fd, &st) != 0 || st.st_dev != file->device || st.st_ino != file->inode ||
      static_cast<size_t>(st.st_size) < kHeadBytes + slot_bytes) {
    ::close(fd);
    return false;
  }
  // Overwrites only the slot at offset 16 and leaves the findings as they are. If this write is
  // cut short, Load finds the slot unreadable and drops only the progress.
  Status written = PwriteAll(fd, Slot(*sealed, slot_bytes), kHeadBytes);
  ::close(fd);
  if (!written) return FailWrap(fmt::format("failed to write {}", path_), written.error());
  return true;
}

}  // namespace tarnwick::app
