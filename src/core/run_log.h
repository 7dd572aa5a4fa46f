// The run log's stream: a text file opened for appending (created when
// missing, never truncated), to which each line is handed to the operating
// system as it is written, so that a run that crashes or is killed keeps
// every line written before. Lines end with CR LF. The file is opened
// close-on-exec, so programs that a run starts never inherit it.
//
// A line costs one write(2) of the line and its CR LF on the descriptor
// opened once by Open; O_APPEND keeps each line whole at the end of the file.
// (Callers keep the rest cheap: the time stamp of a step line is made again
// only when the second changes, date::NowText.)
#ifndef ZEPPROC_CORE_RUN_LOG_H_
#define ZEPPROC_CORE_RUN_LOG_H_

#include <string>
#include <string_view>

namespace zep::core {

class RunLog {
 public:
  RunLog() = default;
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // Opens `path` for appending, replacing any stream held before. Throws
  // zep::Error naming the path when it cannot be opened or created.
  void Open(const std::string& path);
  // Writes `text` and CR LF. Throws "object not set" (91) when no stream is
  // open, and the system's error (naming the file) when the write fails.
  void WriteLine(std::string_view text);
  // Closes the stream; never fails. The path is kept.
  void Close() noexcept;
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string path_;

  std::string line_;  // the line being written, kept for its capacity
};

}  // namespace zep::core

#endif  // ZEPPROC_CORE_RUN_LOG_H_
