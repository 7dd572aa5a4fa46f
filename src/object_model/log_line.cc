#include "object_model/log_line.h"

#include "platform/automation/dates.h"

namespace zep {

namespace {

// The buffer this thread builds its lines in: a run writes two lines per
// task. Reached through a function of its own because GCC looks a
// thread_local of a shared library up again (__tls_get_addr) after every
// call it cannot see into, which was nineteen lookups a line.
[[gnu::noinline]] std::string& LineBuffer() {
  thread_local std::string buffer;
  return buffer;
}

// "[<now>] " and the parts.
const std::string& StepLine(std::initializer_list<std::string_view> parts) {
  std::string& line = LineBuffer();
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
