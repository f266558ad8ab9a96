// Opening a file where a regular file is expected (a data file, the key
// file, the scrub's record and the temporary files beside them), so that
// nothing else at that name can stop or mislead the program: a named pipe
// or a device is never waited on, a symbolic link at the name is never
// followed, and whatever is there instead of a file is named in the error.
//
//   auto fd = OpenRegularFileAt(dir_fd, "scrub.state", O_RDONLY, 0, shown);
//   if (!fd && fd.error().Is(ErrNoSuchFile)) ...   // nothing there
//   if (!fd && fd.error().Is(ErrNotRegularFile)) ...  // "<shown> is a folder, ..."
#ifndef TARNWICK_BASE_FILES_H_
#define TARNWICK_BASE_FILES_H_

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick {

// "not a regular file": a folder, a named pipe, a device, a socket or a
// symbolic link is where a regular file is expected.
extern const Error ErrNotRegularFile;
// "no such file": nothing is at the name (ENOENT).
extern const Error ErrNoSuchFile;

// What a file of `mode` (st_mode) is, in words for a message: "a folder",
// "a named pipe (FIFO)", "a device", "a socket", "a symbolic link", "a
// regular file", else "something other than a file".
std::string_view FileKind(mode_t mode);

// "<shown> is <kind>, not a regular file", which Is(ErrNotRegularFile).
Error NotRegularFileError(std::string_view shown, mode_t mode);

// Opens `name` in the folder open as `dir_fd` (AT_FDCWD: `name` is a path
// of its own) with open(2) `flags` (O_CLOEXEC is added) and, when it is
// created, `mode`:
// - a symbolic link at `name` itself is never followed (O_NOFOLLOW), nor
//   created through;
// - anything but a regular file at `name` is refused before it is opened
//   (NotRegularFileError, `shown` naming it), so a named pipe or a device
//   is never opened and nothing waits on one; should one take the name
//   between that look and the open, the open does not wait either
//   (O_NONBLOCK, cleared again for the regular file) and it is refused the
//   same way;
// - nothing at `name` without O_CREAT: "open <shown>: No such file or
//   directory", which Is(ErrNoSuchFile); other failures: "open <shown>:
//   <cause>".
// Returns the open descriptor, which the caller closes.
Result<int> OpenRegularFileAt(int dir_fd, const std::string& name, int flags, mode_t mode,
                              std::string_view shown);

}  // namespace tarnwick

#endif  // TARNWICK_BASE_FILES_H_
