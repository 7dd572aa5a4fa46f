// The run log's stream: a text file opened for appending (created when
// missing, never truncated), to which each line is handed to the operating
// system as it is written, so that a run that crashes or is killed keeps
// every line written before. Lines end with CR LF. The file is opened
// close-on-exec, so programs that a run starts never inherit it.
//
// One exception, for speed: the run loop may hold back the end line of a SQL
// task while only its own code runs until the next task's start line; the
// two lines then go to the system in one write. The loop writes a held line
// out (Flush) before anything else can run: event handlers, the user
// interface, the commit. A crash in between loses at most that end line,
// whose task's changes the crash rolls back anyway.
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
  // The same for a line that may wait for the next one (see above); a line
  // already waiting is written now, with this one.
  void WriteLineHeld(std::string_view text);
  // Writes a line that waits, if any.
  void Flush();
  // Closes the stream; never fails. The path is kept.
  void Close() noexcept;
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string path_;
  void Write(std::string_view text, bool hold);

  std::string line_;  // the lines being written (or one that waits), kept for its capacity
};

}  // namespace zep::core

#endif  // ZEPPROC_CORE_RUN_LOG_H_
