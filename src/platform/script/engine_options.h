// The settings of a ScriptControl that its engines read: the Duktape
// engine of JScript and the VBScript interpreter alike. Each reads them at
// the moment they matter (a time-out when a call from the host starts, the
// others when a script asks).
#ifndef ZEPPROC_PLATFORM_SCRIPT_ENGINE_OPTIONS_H_
#define ZEPPROC_PLATFORM_SCRIPT_ENGINE_OPTIONS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace zep::script {

struct EngineOptions {
  std::string language = "VBScript";  // as the control reports it
  bool use_safe_subset = false;
  bool allow_ui = true;
  int32_t timeout_ms = 0;                 // 0 or less: none
  size_t memory_limit = size_t{1} << 30;  // the JScript heap's limit
};

}  // namespace zep::script

#endif  // ZEPPROC_PLATFORM_SCRIPT_ENGINE_OPTIONS_H_
