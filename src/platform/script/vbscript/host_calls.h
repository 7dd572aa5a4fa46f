// The calls ScriptControl makes into a VBScript interpreter, with every
// failure turned into the zep::Error the control's callers expect: syntax
// errors as err::kSyntax with line and column, run-time errors with their
// number, source and description and the line, a time-out as err::kTimeout.
#ifndef ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_HOST_CALLS_H_
#define ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_HOST_CALLS_H_

#include <string>
#include <string_view>
#include <vector>

#include "zepproc/variant.hpp"

namespace zep::vbs {

class Interp;

// `file` names the code in syntax errors (may be empty).
void AddCodeForHost(Interp& in, std::string_view code, const std::string& file);
// Whether the code, parsed but never run, declares each of `procedures` as
// a global Sub or Function (names compare without regard to case). Syntax
// errors are raised as AddCodeForHost raises them.
std::vector<bool> DeclaredForHost(Interp& in, std::string_view code,
                                  const std::vector<std::string>& procedures);
// Trailing Missing parameters are left out of the call.
Variant RunForHost(Interp& in, const std::string& procedure, const std::vector<Variant>& params);

}  // namespace zep::vbs

#endif  // ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_HOST_CALLS_H_
