// Character positions in UTF-8 text, for the string functions: the
// language counts characters (Len, Mid, InStr), the text holds bytes.
#ifndef ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_TEXT_H_
#define ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/automation/text.h"

namespace zep::vbs {

// Characters in `s` (bytes that do not start a UTF-8 sequence are skipped).
size_t CharCount(std::string_view s);
// The byte offset of character `n` (0-based); s.size() past the end.
size_t ByteOffset(std::string_view s, size_t n);
// The character index of byte offset `b`.
size_t CharIndex(std::string_view s, size_t b);
// The code point at byte `b` (advancing *b past it).
uint32_t DecodeAt(std::string_view s, size_t* b);
void AppendUtf8(std::string& out, uint32_t cp);
// Lower/upper case of ASCII letters (other characters are kept).
using zep::text::AsciiLower;
std::string AsciiUpper(std::string_view s);

}  // namespace zep::vbs

#endif  // ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_TEXT_H_
