// libFuzzer harness of the VBScript parser: any bytes are tokenised and
// parsed; the only outcome allowed besides a tree is a syntax error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/script/vbscript/interp.h"
#include "platform/script/vbscript/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    zep::vbs::Unit unit = zep::vbs::Parser(text).Parse();
  } catch (const zep::vbs::VbSyntaxError&) {
  }
  try {
    zep::vbs::Unit unit = zep::vbs::Parser(text, /*expression_only=*/true).Parse();
  } catch (const zep::vbs::VbSyntaxError&) {
  }
  return 0;
}
