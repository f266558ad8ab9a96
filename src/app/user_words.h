// Words for users: what an error of the data files means to the person in
// front of either program. The page store, the cipher and the system say
// what failed inside ("page 28140 already freed", "message authentication
// failed", "write ...: No space left on device"); a user needs to know what
// happened to which file, whether anything was lost (only where that is
// known), and what to do. This is the one place that turns the one into the
// other; the technical cause goes to the log.
//
//   Error shown = UserError(error, folder);   // the start, the unlock, a read, a save
//   UserText why = HealFailureText(cause, events_path, /*notice=*/true);
//
// A full disk (ENOSPC or EDQUOT anywhere in an error's chain) is told as a
// full disk, naming the folder whose disk it is, and how much room to free
// where that is known (a heal needs about the size of events.db). Errors
// that are not of the data files (a wrong password, a usage error, a query
// that cannot run) are left as they are.
#ifndef TARNWICK_APP_USER_WORDS_H_
#define TARNWICK_APP_USER_WORDS_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/user_text.h"

namespace tarnwick::app {

// Whether a full disk (ENOSPC: "No space left on device", EDQUOT: "Disk
// quota exceeded") stands anywhere in the error's chain.
bool IsDiskFull(const Error& error);

// Whether the error comes from the data files below what a user sees: the
// page store, the cipher, a stored value that does not read, a failed read
// or write of the disk. Such errors are never shown as they are.
bool IsDataFileFault(const Error& error);

// The data file that `text` names first ("events.db", "models.db",
// "commands.db", "settings.db", "data.key" or "scrub.state"); "" for none.
std::string_view DataFileNamed(std::string_view text);

// A data file as the user is told of it: its name and what it holds, e.g.
// "models.db (the lists Tarnwick shows)"; an unknown name as it is.
std::string FileForUser(std::string_view file_name);

// `text` as a sentence: its first letter upper-case and a full stop at its
// end (kept where it ends with one, a question or an exclamation mark).
std::string Sentence(std::string_view text);

// Rounds `bytes` up to what a user frees: "12 MB", "1.3 GB".
std::string RoomText(uint64_t bytes);

// "The disk that holds the data folder <folder> is full: <what failed>.
// Free some room on that disk (at least <room>) and <then>." `room` 0:
// unknown (the amount is left out).
std::string DiskFullWords(std::string_view folder, std::string_view what_failed, uint64_t room,
                          std::string_view then);

// The error as a user is told it: a full disk as a full disk; any other
// fault of the data files as what happened to which file of `folder` and
// what to do, the technical cause logged; anything else as it is.
Error UserError(const Error& error, std::string_view folder);
// The same as a text with its key (user_words_text below), for a program
// that tells it in its own language; an error that is not of the data
// files as its words alone.
UserText UserErrorText(const Error& error, std::string_view folder);

// Why a heal of events.db at `events_path` failed, as the user is told it:
// as the refusal of saves, or (`notice`) as the notice when it failed. For
// a full disk, the disk's folder (that of the file a link at `events_path`
// leads to) and the room the heal needs (about the size of events.db); for
// something else at the name, what is there; else that the file is damaged,
// with what to do. The cause itself is for the log.
UserText HealFailureText(const Error& cause, const std::string& events_path, bool notice);

// The texts of UserErrorText, with their keys in the catalogues
// (resources/translations): what failed in which file, and what to do.
namespace user_words_text {

inline constexpr TextKey kDiskFull{
    "words.disk-full",
    "The disk that holds the data folder {{.Folder}} is full: nothing was saved. Free some room "
    "on that disk and try again."};
inline constexpr TextKey kDataFiles{
    "words.data-files",
    "Tarnwick could not read or write its data files in the data folder {{.Folder}}: nothing was "
    "saved. Try again; should this come back, close Tarnwick and start it again."};
inline constexpr TextKey kKeyFileNotAFile{
    "words.key-file.not-a-file",
    "The key file {{.File}} in {{.Folder}} is {{.What}}, not a regular file. Move it out of the "
    "folder, put the key file itself in its place and start Tarnwick again."};
inline constexpr TextKey kKeyFileUnreadable{
    "words.key-file.unreadable",
    "The key file {{.File}} in {{.Folder}} does not read. Close Tarnwick, put data.key back from "
    "a backup and start Tarnwick again."};
inline constexpr TextKey kScrubState{
    "words.scrub-state",
    "Tarnwick could not read or write {{.File}} in {{.Folder}}. Close Tarnwick, delete "
    "scrub.state (that is always safe) and start Tarnwick again."};
inline constexpr TextKey kEventsUnreadable{
    "words.events.unreadable",
    "Part of the file {{.File}} in {{.Folder}} does not read: nothing was saved. Try again; "
    "should this come back, close Tarnwick, put events.db back from a backup and start Tarnwick "
    "again."};
inline constexpr TextKey kFileDamaged{
    "words.file.damaged",
    "The file {{.File}} in {{.Folder}} is damaged: nothing was saved. Tarnwick sets it aside and "
    "makes it anew (nothing of your items is lost); try again in a moment."};
inline constexpr TextKey kFileFailed{
    "words.file.failed",
    "Tarnwick could not read or write the file {{.File}} in {{.Folder}}: nothing was saved. Try "
    "again; should this come back, close Tarnwick and start it again."};

// The files as the texts above name them.
inline constexpr TextKey kFileEvents{"words.file.events", "events.db (your items)"};
inline constexpr TextKey kFileViews{"words.file.views", "models.db (the lists Tarnwick shows)"};
inline constexpr TextKey kFileCommands{"words.file.commands",
                                       "commands.db (the log of past commands)"};
inline constexpr TextKey kFileSettings{"words.file.settings", "settings.db (the sync settings)"};
inline constexpr TextKey kFileKey{"words.file.key", "data.key (the key to your data)"};
inline constexpr TextKey kFileScrub{"words.file.scrub",
                                    "scrub.state (what Tarnwick found in the data files)"};

// Every text above.
std::span<const TextKey> All();

}  // namespace user_words_text

}  // namespace tarnwick::app

#endif  // TARNWICK_APP_USER_WORDS_H_
