#include "app/user_words.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>

#include "app/health_texts.h"
#include "base/log.h"
#include "crypto/cipher.h"
#include "crypto/keydata.h"
#include "keeldb/keeldb.h"
#include "search/query_string.h"
#include "store/data_file.h"
#include "store/event_store.h"

namespace tarnwick::app {
namespace {

struct KnownDataFile {
  const char* name;
  const char* holds;
};

// Every file of a data folder that an error can name, with what it holds in
// a user's words.
constexpr std::array<KnownDataFile, 6> kKnownDataFiles{{
    {"events.db", "your items"},
    {"models.db", "the lists Tarnwick shows"},
    {"commands.db", "the log of past commands"},
    {"settings.db", "the sync settings"},
    {"data.key", "the key to your data"},
    {"scrub.state", "what Tarnwick found in the data files"},
}};

// What the system says for a full disk and a full quota (strerror(ENOSPC),
// strerror(EDQUOT)): the page store and the heal pass errno on as text.
constexpr std::array<const char*, 2> kDiskFullTexts{
    {"No space left on device", "Disk quota exceeded"}};

// Phrases of the page store, the cipher and the system that mean nothing to
// a user, for errors whose cause was passed on as text only. (Phrases, not
// single words: an error may quote what the user typed.)
constexpr std::array<const char*, 12> kInnerPhrases{{
    "assertion failed",
    "already freed",
    "freelist",
    "keeldb",
    "txid",
    "mmap",
    "flock",
    "chacha20poly1305",
    "Input/output error",
    "database file is damaged",
    "invalid database",
    "checksum error",
}};

bool WordsHasInnerPhrase(std::string_view text) {
  for (const char* phrase : kInnerPhrases) {
    if (text.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

// The folder of `path` ("." for a bare name).
std::string WordsFolderOf(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// What stands at a data file's name instead of the file, from "<path> is a
// named pipe (FIFO), not a regular file" ("something else" when not told).
std::string WordsWhatIsThere(const std::string& text) {
  const size_t end = text.find(", not a regular file");
  const size_t is = end == std::string::npos ? std::string::npos : text.rfind(" is ", end);
  if (is == std::string::npos || end <= is + 4) return "something else";
  return text.substr(is + 4, end - is - 4);
}

}  // namespace

bool IsDiskFull(const Error& error) {
  // A heal names the room it needs in its own words (store::ErrDiskFull).
  if (error.Is(store::ErrDiskFull) || error.Message().starts_with(store::ErrDiskFull.Message())) {
    return true;
  }
  for (const char* text : kDiskFullTexts) {
    if (error.Message().find(text) != std::string::npos) return true;
  }
  return false;
}

bool IsDataFileFault(const Error& error) {
  if (IsDiskFull(error) || store::IsDamage(error)) return true;
  for (const Error* kind :
       {&keeldb::ErrCorrupted, &keeldb::ErrInvalid, &keeldb::ErrChecksum,
        &keeldb::ErrVersionMismatch, &keeldb::ErrFileSizeTooSmall, &keeldb::ErrMmapTooLarge,
        &keeldb::ErrDatabaseNotOpen, &keeldb::ErrDatabaseNotMapped, &keeldb::ErrTxClosed,
        &keeldb::ErrHandleFailed, &keeldb::ErrMetaFault, &keeldb::ErrFreePagesNotLoaded,
        &keeldb::ErrCursorNotPositioned, &keeldb::ErrIncompatibleValue,
        &crypto::ErrAuthenticationFailed, &crypto::ErrCiphertextTooShort, &crypto::ErrBadKeyLength,
        &crypto::ErrInvalidKeyData, &crypto::ErrUnexpectedEndOfInput}) {
    if (error.Is(*kind)) return true;
  }
  // A query the user typed is no fault of the files, whatever it holds.
  if (error.Is(search::ErrInvalidQuery)) return false;
  // Passed on as text alone ("read <path>: Input/output error").
  return WordsHasInnerPhrase(error.Message());
}

std::string_view DataFileNamed(std::string_view text) {
  size_t first = std::string_view::npos;
  std::string_view named;
  for (const KnownDataFile& file : kKnownDataFiles) {
    const size_t at = text.find(file.name);
    if (at < first) {
      first = at;
      named = file.name;
    }
  }
  return named;
}

std::string FileForUser(std::string_view file_name) {
  for (const KnownDataFile& file : kKnownDataFiles) {
    if (file_name == file.name) return fmt::format("{} ({})", file.name, file.holds);
  }
  return std::string(file_name);
}

std::string Sentence(std::string_view text) {
  std::string out(text);
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
  if (out.empty()) return out;
  out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  const char last = out.back();
  if (last != '.' && last != '?' && last != '!') out += '.';
  return out;
}

std::string RoomText(uint64_t bytes) {
  constexpr uint64_t kMb = uint64_t{1} << 20;
  constexpr uint64_t kGb = uint64_t{1} << 30;
  if (bytes >= kGb) {
    // Tenths of a gigabyte, rounded up.
    const uint64_t tenths = (bytes * 10 + kGb - 1) / kGb;
    return fmt::format("{}.{} GB", tenths / 10, tenths % 10);
  }
  return fmt::format("{} MB", std::max<uint64_t>(1, (bytes + kMb - 1) / kMb));
}

std::string DiskFullWords(std::string_view folder, std::string_view what_failed, uint64_t room,
                          std::string_view then) {
  const std::string amount =
      room == 0 ? std::string() : fmt::format(" (at least {})", RoomText(room));
  return fmt::format(
      "The disk that holds the data folder {} is full: {}. Free some room on that "
      "disk{} and {}.",
      folder, what_failed, amount, then);
}

namespace {

// A data file as a part of a text: its name and what it holds, in words
// each catalogue has.
UserText FilePart(std::string_view file_name) {
  namespace text = user_words_text;
  for (const TextKey* key : {&text::kFileEvents, &text::kFileViews, &text::kFileCommands,
                             &text::kFileSettings, &text::kFileKey, &text::kFileScrub}) {
    if (std::string_view(key->other).starts_with(std::string(file_name) + " (")) {
      return UserText::Of(*key);
    }
  }
  return UserText::Words(std::string(file_name));
}

}  // namespace

UserText UserErrorText(const Error& error, std::string_view folder) {
  namespace text = user_words_text;
  if (!IsDataFileFault(error)) return UserText::Words(error.Message());
  std::string_view file = DataFileNamed(error.Message());
  // The key file's own errors do not name it.
  for (const Error* kind : {&crypto::ErrInvalidKeyData, &crypto::ErrUnexpectedEndOfInput,
                            &crypto::ErrEndOfInput, &crypto::ErrKeyFileNotFound}) {
    if (error.Is(*kind)) file = "data.key";
  }
  const TemplateValues in_folder = {{"Folder", std::string(folder)}};
  if (IsDiskFull(error)) return UserText::Of(text::kDiskFull, in_folder);
  if (file.empty()) return UserText::Of(text::kDataFiles, in_folder);
  const TextKey* key = &text::kFileFailed;
  TemplateValues values = in_folder;
  if (file == "data.key" && error.Is(store::ErrNotAFile)) {
    key = &text::kKeyFileNotAFile;
    values.emplace_back("What", WordsWhatIsThere(error.Message()));
  } else if (file == "data.key") {
    key = &text::kKeyFileUnreadable;
  } else if (file == "scrub.state") {
    key = &text::kScrubState;
  } else if (file == "events.db") {
    key = &text::kEventsUnreadable;
  } else if (store::IsDamage(error) || error.Is(keeldb::ErrCorrupted)) {
    key = &text::kFileDamaged;
  }
  return UserText::Of(*key, std::move(values)).With("File", FilePart(file));
}

Error UserError(const Error& error, std::string_view folder) {
  if (!IsDataFileFault(error)) return error;
  Logf("told the user in other words: {}", error.Message());
  return Error(UserErrorText(error, folder).English());
}

std::span<const TextKey> user_words_text::All() {
  static constexpr std::array kAll = {
      kDiskFull,         kDataFiles,    kKeyFileNotAFile, kKeyFileUnreadable, kScrubState,
      kEventsUnreadable, kFileDamaged,  kFileFailed,      kFileEvents,        kFileViews,
      kFileCommands,     kFileSettings, kFileKey,         kFileScrub};
  return kAll;
}

UserText HealFailureText(const Error& cause, const std::string& events_path, bool notice) {
  namespace text = health_text;
  // The heal writes its fresh file beside the file a link at events.db leads
  // to, on that file's disk.
  const std::string file = store::FollowDataFileLink(events_path).value_or(events_path);
  if (IsDiskFull(cause)) {
    // A fresh file of about the size of the damaged one, beside it.
    struct stat st {};
    const uint64_t room =
        ::stat(file.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : uint64_t{0};
    return UserText::Of(notice ? text::kRepairFailedDiskFull : text::kHealFailedDiskFull,
                        {{"Path", events_path},
                         {"Folder", WordsFolderOf(file)},
                         {"Room", RoomText(std::max<uint64_t>(room, 1))}});
  }
  // Short of memory: nothing is lost, and the next start tries again.
  if (cause.Is(store::ErrNoMemory) || cause.Message().starts_with(store::ErrNoMemory.Message())) {
    return UserText::Of(notice ? text::kRepairFailedNoMemory : text::kHealFailedNoMemory,
                        {{"Path", events_path}});
  }
  // The heal tells what it met at the name in words only.
  if (cause.Is(store::ErrNotAFile) ||
      cause.Message().find(", not a regular file") != std::string::npos) {
    return UserText::Of(text::kHealFailedNotAFile,
                        {{"Path", events_path}, {"What", WordsWhatIsThere(cause.Message())}});
  }
  return UserText::Of(notice ? text::kRepairFailed : text::kHealFailed, {{"Path", events_path}});
}

}  // namespace tarnwick::app
