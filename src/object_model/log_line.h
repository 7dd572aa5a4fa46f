// Step lines of the run log: "[" + the local date and time as text + "] " +
// the message, written only when the Application has a log configured.
#ifndef ZEPPROC_OBJECT_MODEL_LOG_LINE_H_
#define ZEPPROC_OBJECT_MODEL_LOG_LINE_H_

#include <initializer_list>
#include <string>
#include <string_view>

#include "zepproc/application.hpp"

namespace zep {

// "[<now>] <message>".
std::string LogLine(std::string_view message);

// Writes LogLine(message) through app.WriteLogMessage when app.HasLogFile().
void LogStep(Application& app, std::string_view message);
// The same for a message made of `parts`, joined without copies of their own.
void LogStep(Application& app, std::initializer_list<std::string_view> parts);

}  // namespace zep

#endif  // ZEPPROC_OBJECT_MODEL_LOG_LINE_H_
