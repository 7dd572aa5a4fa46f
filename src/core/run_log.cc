#include "core/run_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/automation/regular_file.h"
#include "zepproc/error.hpp"

namespace zep::core {

namespace {

Error SystemError(int e, const std::string& what) {
  int32_t number = err::kFail;
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      number = err::kPathNotFound;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      number = err::kPermissionDenied;
      break;
    case EISDIR:
      number = err::kPermissionDenied;
      break;
    case ENOSPC:
      number = 61;
      break;  // "Disk full"
    default:
      break;
  }
  return Error(number, "ZEPPROC.Application.OpenLogFile", what + ": " + std::strerror(e));
}

// The path as a message can show it: a NUL inside becomes "\0".
std::string Printable(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

RunLog::~RunLog() { Close(); }

void RunLog::Open(const std::string& path) {
  Close();
  // Never blocks on a FIFO or device; /dev/null stays usable to drop the log.
  files::Opened f = files::OpenRegular(path, O_WRONLY | O_APPEND | O_CREAT, 0666,
                                       /*allow_dev_null=*/true);
  if (f.fd < 0) {
    std::string what = "Cannot open the run log '" + Printable(path) + "' (LogFile of [Define])";
    if (f.error == EINVAL || f.error == ENXIO) {
      // A name with a NUL in it (52, "Bad file name or number"), or a FIFO,
      // socket or device where the log belongs (75, "Path/File access error").
      int32_t number = f.error == EINVAL && path.find('\0') != std::string::npos ? 52 : 75;
      throw Error(number, "ZEPPROC.Application.OpenLogFile", what + ": " + f.problem);
    }
    throw SystemError(f.error, what);
  }
  int fd = f.fd;
  fd_ = fd;
  path_ = path;
}

void RunLog::WriteLine(std::string_view text) {
  if (fd_ < 0) {
    throw Error(err::kObjectNotSet, "ZEPPROC.Application.WriteLogMessage",
                "Object variable or With block variable not set: the run log is not open");
  }
  line_.assign(text);
  line_.append("\r\n");
  // One write per line: O_APPEND keeps it whole at the end of the file.
  const char* p = line_.data();
  size_t left = line_.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error e = SystemError(errno, "Cannot write to the run log '" + path_ + "'");
      throw Error(e.number(), "ZEPPROC.Application.WriteLogMessage", e.description());
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void RunLog::Close() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace zep::core
