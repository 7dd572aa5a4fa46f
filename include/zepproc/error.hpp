// Automation errors as they travel inside zepproc.
//
// Every failure inside the library is thrown as a zep::Error, which carries the
// five parts of an automation error: number, source, description, help file and
// help context. At the C interface (and at a plugin boundary) an Error becomes
// the result code 0x80020009 and an exception record; nothing else ever crosses.
#ifndef ZEPPROC_ERROR_HPP_
#define ZEPPROC_ERROR_HPP_

#include <cstdint>
#include <stdexcept>
#include <string>

#include "zepproc/export.h"

namespace zep {

// Error numbers used across the library. The runtime numbers are the classic
// automation runtime's, so that messages read the way users of such hosts know.
namespace err {
inline constexpr int32_t kInvalidArgument = 5;    // "Invalid procedure call or argument"
inline constexpr int32_t kOverflow = 6;           // "Overflow"
inline constexpr int32_t kOutOfMemory = 7;        // "Out of memory"
inline constexpr int32_t kDivisionByZero = 11;    // "Division by zero"
inline constexpr int32_t kTypeMismatch = 13;      // "Type mismatch"
inline constexpr int32_t kFileNotFound = 53;      // "File not found"
inline constexpr int32_t kPermissionDenied = 70;  // "Permission denied"
inline constexpr int32_t kPathNotFound = 76;      // "Path not found"
inline constexpr int32_t kObjectNotSet = 91;  // "Object variable or With block variable not set"
inline constexpr int32_t kInvalidUseOfNull = 94;     // "Invalid use of Null"
inline constexpr int32_t kCannotCreateObject = 429;  // "ActiveX component can't create object"
inline constexpr int32_t kNotSupported = 438;  // "Object doesn't support this property or method"
inline constexpr int32_t kWrongArgCount =
    450;  // "Wrong number of arguments or invalid property assignment"

// OLE result codes, as signed 32-bit values.
inline constexpr int32_t kNotImpl = static_cast<int32_t>(0x80004001u);
inline constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);
inline constexpr int32_t kMemberNotFound = static_cast<int32_t>(0x80020003u);
inline constexpr int32_t kParamNotFound = static_cast<int32_t>(0x80020004u);
inline constexpr int32_t kDispTypeMismatch = static_cast<int32_t>(0x80020005u);
inline constexpr int32_t kUnknownName = static_cast<int32_t>(0x80020006u);
inline constexpr int32_t kException = static_cast<int32_t>(0x80020009u);
inline constexpr int32_t kBadParamCount = static_cast<int32_t>(0x8002000Eu);
inline constexpr int32_t kClassNotRegistered = static_cast<int32_t>(0x80040154u);
inline constexpr int32_t kClassNotAvailable = static_cast<int32_t>(0x80040111u);
inline constexpr int32_t kWrongThread = static_cast<int32_t>(0x8001010Eu);
inline constexpr int32_t kNoInterface = static_cast<int32_t>(0x80004002u);
inline constexpr int32_t kPointer = static_cast<int32_t>(0x80004003u);
}  // namespace err

class ZEPPROC_API Error : public std::runtime_error {
 public:
  Error(int32_t number, std::string source, std::string description, std::string help_file = {},
        uint32_t help_context = 0);

  int32_t number() const { return number_; }
  const std::string& source() const { return source_; }
  const std::string& description() const { return description_; }
  const std::string& help_file() const { return help_file_; }
  uint32_t help_context() const { return help_context_; }

  // The same error with "\r\n" + `outer` appended to its source, the way an
  // operation that passes an error on records that it passed through.
  Error WithSourceAppended(const std::string& outer) const;

  // Shorthands for the runtime errors that conversions and objects raise.
  static Error TypeMismatch(const std::string& what = {});
  static Error InvalidArgument(const std::string& what = {});
  static Error ObjectNotSet(const std::string& what = {});
  static Error NotImplemented(const std::string& member);

 private:
  int32_t number_;
  std::string source_;
  std::string description_;
  std::string help_file_;
  uint32_t help_context_;
};

}  // namespace zep

#endif  // ZEPPROC_ERROR_HPP_
