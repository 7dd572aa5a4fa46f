// JSON strings for the documents zepproc writes (the run report, zepproc
// check --json): one writer, so every document escapes alike and stays
// valid JSON whatever bytes a name or path holds.
#ifndef ZEPPROC_CORE_JSON_TEXT_H_
#define ZEPPROC_CORE_JSON_TEXT_H_

#include <string>
#include <string_view>

namespace zep::core {

// Appends `text` as a JSON string, quotes included. Quotes, backslashes and
// control characters are escaped; bytes that are not UTF-8 become U+FFFD, so
// a name read from a definition file in another code page still gives a
// valid document.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace zep::core

#endif  // ZEPPROC_CORE_JSON_TEXT_H_
