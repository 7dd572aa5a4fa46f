#include "platform/zepcpt/report_error.h"

#include <fmt/format.h>

#include "platform/automation/dates.h"
#include "platform/shell/user_interface.h"

namespace zep::zepcpt {
namespace {

constexpr int kCriticalOk = shell::box::kCritical | shell::box::kOkOnly;

// `text` on one line: each run of CR and LF becomes one blank.
std::string OneLine(const std::string& text) {
  std::string out;
  bool in_break = false;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      in_break = true;
      continue;
    }
    if (in_break && !out.empty()) out.push_back(' ');
    in_break = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string ErrorReportText(const Error& error, const std::string& operation) {
  return fmt::format("{} failed.\r\nError {} (0x{:08X}) from {}\r\n{}", operation, error.number(),
                     static_cast<uint32_t>(error.number()), OneLine(error.source()),
                     error.description());
}

void ReportError(const Error& error, const std::string& operation, const std::string& title,
                 const std::string& procedure, bool raise_again, Application* app) {
  try {
    shell::CurrentUserInterface().MessageBox(ErrorReportText(error, operation), kCriticalOk, title);
  } catch (...) {
    // The operator could not be told; the log below may still say it.
  }
  if (app != nullptr) {
    try {
      if (app->HasLogFile()) {
        app->WriteLogMessage(fmt::format(
            "[{}] Error in {} ({}): {} from {}: {}", date::ToText(date::Now()), operation,
            procedure, error.number(), OneLine(error.source()), OneLine(error.description())));
      }
    } catch (...) {
      // A log that cannot be written must not hide the error being reported.
    }
  }
  if (raise_again) throw error.WithSourceAppended(procedure);
}

}  // namespace zep::zepcpt
