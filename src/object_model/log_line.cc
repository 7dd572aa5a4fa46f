#include "object_model/log_line.h"

#include "platform/automation/dates.h"

namespace zep {

std::string LogLine(std::string_view message) {
  std::string line = "[";
  line += date::ToText(date::Now());
  line += "] ";
  line += message;
  return line;
}

void LogStep(Application& app, std::string_view message) {
  if (app.HasLogFile()) app.WriteLogMessage(LogLine(message));
}

}  // namespace zep
