#include "object_model/log_line.h"

#include "platform/automation/dates.h"

namespace zep {

namespace {

// "[<now>] " and the parts, in a buffer this thread keeps: a run writes two
// lines per task.
const std::string& StepLine(std::initializer_list<std::string_view> parts) {
  thread_local std::string buffer;
  std::string& line = buffer;  // one lookup of the thread's buffer
  line.clear();
  line.push_back('[');
  line += date::NowText();
  line += "] ";
  for (std::string_view part : parts) line += part;
  return line;
}

}  // namespace

std::string LogLine(std::string_view message) { return StepLine({message}); }

void LogStep(Application& app, std::string_view message) { LogStep(app, {message}); }

void LogStep(Application& app, std::initializer_list<std::string_view> parts) {
  if (app.HasLogFile()) app.WriteLogMessage(StepLine(parts));
}

}  // namespace zep
