/*
 * Opens and reads files that must be regular files, refusing anything else without waiting on it.
 * OpenRegular first rejects an unusable name, then opens with O_NONBLOCK so that a FIFO or device
 * cannot stall the open, and checks the opened descriptor with fstat. Only after that check does
 * it clear O_NONBLOCK and hand the descriptor over. ReadRegular builds on OpenRegular to read a
 * whole file. KindOf supplies the wording that both use for a refusal.
 */
#include "platform/automation/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zep::files {

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a regular file";
}

std::optional<std::string> NameProblem(const std::string& path) {
  // A C path ends at its first NUL, so "a\0b" would open "a"; such a name is refused with EINVAL
  // before any system call.
  if (path.find('\0') != std::string::npos) return "the name holds a NUL character";
  return std::nullopt;
}

namespace {

bool IsDevNull(const struct stat& st) {
  struct stat null_st {};
  // /dev/null is recognised by its device number, so any other node of that same character device
  // also passes.
  return S_ISCHR(st.st_mode) && ::stat("/dev/null", &null_st) == 0 && S_ISCHR(null_st.st_mode) &&
         st.st_rdev == null_st.st_rdev;
}

}  // namespace

Opened OpenRegular(const std::string& path, int flags, mode_t mode, bool allow_dev_null) {
  Opened r;
  if (auto bad = NameProblem(path)) {
    r.error = EINVAL;
    r.problem = *bad;
    return r;
  }
  // O_NONBLOCK: an open of a FIFO waits for its other end, and a device's
  // open may wait on the device. The flag is dropped again below.
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) {
    r.error = errno;
    // ENXIO can also come from a device without a driver, so the kind message is used only when
    // stat shows the path is not a regular file; otherwise strerror is reported.
    if (r.error == ENXIO) {
      // A FIFO opened for writing without a reader answers ENXIO at once.
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        r.problem = std::string("it is ") + KindOf(st.st_mode) + ", not a regular file";
        return r;
      }
    }
    r.problem = std::strerror(r.error);
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    r.error = errno;
    r.problem = std::strerror(r.error);
    ::close(fd);
    return r;
  }
  if (!S_ISREG(st.st_mode) && !(allow_dev_null && IsDevNull(st))) {
    // A folder is reported as EISDIR and every other refused kind as EINVAL.
    r.error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    r.problem = S_ISDIR(st.st_mode)
                    ? std::string("it is a folder, not a file")
                    : std::string("it is ") + KindOf(st.st_mode) + ", not a regular file";
    ::close(fd);
    return r;
  }
  int fl = ::fcntl(fd, F_GETFL);
  // If F_GETFL fails, the descriptor is still handed over but stays non-blocking.
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  r.fd = fd;
  return r;
}

std::optional<std::string> ReadRegular(const std::string& path, std::string* problem) {
  Opened f = OpenRegular(path, O_RDONLY);
  if (f.fd < 0) {
    *problem = f.problem;
    return std::nullopt;
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t got = ::read(f.fd, buf, sizeof buf);
    if (got < 0) {
      // A read cut short by a signal is retried, not reported as a failure.
      if (errno == EINTR) continue;
      *problem = std::strerror(errno);
      ::close(f.fd);
      return std::nullopt;
    }
    if (got == 0) break;
    bytes.append(buf, static_cast<size_t>(got));
  }
  ::close(f.fd);
  return bytes;
}

}  // namespace zep::files
