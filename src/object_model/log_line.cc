#include "object_model/log_line.h"

#include "platform/automation/dates.h"

namespace zep {

std::string LogLine(std::string_view message) {
  std::string line = "[";
  line += date::ToTextShared(date::Now());
  line += "] ";
  line += message;
  return line;
}

void LogStep(Application& app, std::string_view message) {
  if (!app.HasLogFile()) return;
  // Built in a buffer this thread keeps: a run writes two lines per task.
  thread_local std::string line;
  line.clear();
  line.push_back('[');
  line += date::ToTextShared(date::Now());
  line += "] ";
  line += message;
  app.WriteLogMessage(line);
}

}  // namespace zep
