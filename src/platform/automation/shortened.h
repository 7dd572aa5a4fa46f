// Names and values quoted in messages, kept to a readable length: a task
// named with a megabyte of text must not make every message that names it a
// megabyte long.
#ifndef ZEPPROC_PLATFORM_AUTOMATION_SHORTENED_H_
#define ZEPPROC_PLATFORM_AUTOMATION_SHORTENED_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace zep {

// How much of a quoted name a message shows.
inline constexpr size_t kQuotedNameLimit = 200;

// `text` itself when it has at most `limit` bytes; else its first `limit`
// bytes (never cutting a UTF-8 character) and "... (N bytes)".
inline std::string Shortened(std::string_view text, size_t limit = kQuotedNameLimit) {
  if (text.size() <= limit) return std::string(text);
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace zep

#endif  // ZEPPROC_PLATFORM_AUTOMATION_SHORTENED_H_
