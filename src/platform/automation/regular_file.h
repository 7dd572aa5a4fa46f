// Opening files that must be regular files -- the run log, definition and
// script files -- without ever blocking: a FIFO, a socket or a device put
// where a file is expected is refused at once, not waited on.
#ifndef ZEPPROC_PLATFORM_AUTOMATION_REGULAR_FILE_H_
#define ZEPPROC_PLATFORM_AUTOMATION_REGULAR_FILE_H_

#include <sys/types.h>

#include <optional>
#include <string>

namespace zep::files {

// What a file of `mode` is, for messages: "a folder", "a FIFO", "a socket",
// "a character device", "a block device", or "not a regular file".
const char* KindOf(mode_t mode);

// Why `path` cannot name a regular file before anything is opened: a NUL
// character inside it (a C path would end there and name another file).
// Nothing when the name itself is usable.
std::optional<std::string> NameProblem(const std::string& path);

struct Opened {
  int fd = -1;          // open, blocking, close-on-exec; -1 on failure
  int error = 0;        // errno of a failed open; EISDIR, EINVAL or ENXIO for a refused kind
  std::string problem;  // on failure, why: "it is a FIFO, not a regular file", strerror, ...
};

// Opens `path` with `flags` (O_RDONLY, or O_WRONLY | O_APPEND | O_CREAT, ...)
// and `mode` for a new file. The open never waits on a FIFO or device, and
// anything but a regular file is refused -- save /dev/null when
// `allow_dev_null` (a log that is thrown away). The caller closes `fd`.
Opened OpenRegular(const std::string& path, int flags, mode_t mode = 0666,
                   bool allow_dev_null = false);

// The whole content of the regular file `path`, or nothing with `problem`
// set (to strerror or the refusal of OpenRegular).
std::optional<std::string> ReadRegular(const std::string& path, std::string* problem);

}  // namespace zep::files

#endif  // ZEPPROC_PLATFORM_AUTOMATION_REGULAR_FILE_H_
