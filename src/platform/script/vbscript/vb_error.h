// The errors of the VBScript interpreter. A run-time error travels as a
// VbError (catchable by On Error Resume Next); a syntax error as a
// VbSyntaxError; a stop the script must not catch (time-out, out of stack)
// as a VbAbort. The engine turns each into a zep::Error for the host.
#ifndef ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_VB_ERROR_H_
#define ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_VB_ERROR_H_

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zep::vbs {

// The run-time error numbers the interpreter raises itself.
namespace rt {
inline constexpr int32_t kInvalidCall = 5;
inline constexpr int32_t kOverflow = 6;
inline constexpr int32_t kOutOfMemory = 7;
inline constexpr int32_t kSubscript = 9;
inline constexpr int32_t kFixedArray = 10;
inline constexpr int32_t kDivByZero = 11;
inline constexpr int32_t kTypeMismatch = 13;
inline constexpr int32_t kOutOfStack = 28;
inline constexpr int32_t kSubNotDefined = 35;
inline constexpr int32_t kPermission = 70;
inline constexpr int32_t kObjectRequired = 424;
inline constexpr int32_t kCannotCreate = 429;
inline constexpr int32_t kNotSupported = 438;
inline constexpr int32_t kWrongArgs = 450;
inline constexpr int32_t kObjectNotSet = 91;
inline constexpr int32_t kInvalidNull = 94;
inline constexpr int32_t kForLoopNotInit = 92;
inline constexpr int32_t kNotCollection = 451;
inline constexpr int32_t kUndefined = 500;
inline constexpr int32_t kIllegalAssign = 501;
inline constexpr int32_t kNameRedefined = 1041;
inline constexpr int32_t kClassNotDefined = 506;
inline constexpr int32_t kNotEnumerable = 451;
inline constexpr int32_t kSyntax = 1002;
inline constexpr int32_t kNotSupportedFeature = 445;
}  // namespace rt

// The usual description of a run-time error number ("Type mismatch").
const char* DescriptionOf(int32_t number);

struct VbError {
  int32_t number = 0;
  std::string description;
  std::string source;  // empty: the language's runtime
  int line = 0;        // 0 until the statement that failed is known
  int column = 0;

  VbError(int32_t n, std::string desc = {}, std::string src = {})
      : number(n),
        description(desc.empty() ? DescriptionOf(n) : std::move(desc)),
        source(std::move(src)) {}
};

// Stops the script whatever On Error says.
struct VbAbort {
  int32_t number;
  std::string description;
};

// Throws VbError `n` with its usual description and `detail` after it.
[[noreturn]] void Raise(int32_t n, const std::string& detail = {});

}  // namespace zep::vbs

#endif  // ZEPPROC_PLATFORM_SCRIPT_VBSCRIPT_VB_ERROR_H_
