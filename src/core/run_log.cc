#include "core/run_log.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zepproc/error.hpp"

namespace zep::core {

namespace {

Error SystemError(int e, const std::string& what) {
  int32_t number = err::kFail;
  switch (e) {
    case ENOENT: case ENOTDIR: number = err::kPathNotFound; break;
    case EACCES: case EPERM: case EROFS: number = err::kPermissionDenied; break;
    case EISDIR: number = err::kPermissionDenied; break;
    case ENOSPC: number = 61; break;  // "Disk full"
    default: break;
  }
  return Error(number, "ZEPPROC.Application.OpenLogFile", what + ": " + std::strerror(e));
}

}  // namespace

RunLog::~RunLog() { Close(); }

void RunLog::Open(const std::string& path) {
  Close();
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw SystemError(errno, "Cannot open the run log '" + path + "'");
  fd_ = fd;
  path_ = path;
}

void RunLog::WriteLine(std::string_view text) {
  if (fd_ < 0) {
    throw Error(err::kObjectNotSet, "ZEPPROC.Application.WriteLogMessage",
                "Object variable or With block variable not set: the run log is not open");
  }
  // One write per line (the text and its line end gathered): O_APPEND keeps
  // the line whole at the end of the file.
  static constexpr char kEnd[] = "\r\n";
  iovec parts[2] = {{const_cast<char*>(text.data()), text.size()},
                    {const_cast<char*>(kEnd), 2}};
  iovec* part = parts;
  int count = 2;
  while (count > 0) {
    ssize_t n = ::writev(fd_, part, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error e = SystemError(errno, "Cannot write to the run log '" + path_ + "'");
      throw Error(e.number(), "ZEPPROC.Application.WriteLogMessage", e.description());
    }
    // A short write leaves the rest for the next call.
    auto done = static_cast<size_t>(n);
    while (count > 0 && done >= part->iov_len) {
      done -= part->iov_len;
      ++part;
      --count;
    }
    if (count > 0) {
      part->iov_base = static_cast<char*>(part->iov_base) + done;
      part->iov_len -= done;
    }
  }
}

void RunLog::Close() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace zep::core
