// The longest text a script may build. Past it an operation fails with out
// of memory (7) instead of asking the allocator for ever more: a loop that
// doubles a text stops with a clear error, not with the process killed.
#ifndef ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_TEXT_LIMIT_H_
#define ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_TEXT_LIMIT_H_

#include <cstddef>
#include <string>

#include "platform/script/vbscript/vb_error.h"

namespace zep::vbs {

inline constexpr size_t kMaxTextBytes = size_t{256} << 20;

inline void CheckTextLength(size_t bytes) {
  if (bytes > kMaxTextBytes) {
    throw VbError(rt::kOutOfMemory, "Out of memory: a text of " + std::to_string(bytes) +
                                        " bytes is longer than the 256 MB that scripts may build");
  }
}

}  // namespace zep::vbs

#endif  // ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_TEXT_LIMIT_H_
